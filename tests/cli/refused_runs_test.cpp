// Black-box runs that once ended with status 0 and numbers that meant nothing, lost a file, or
// found a mistake only after the whole analysis. Each now gives its own ERROR line and status 1
// (a file lost after the analysis: its warning, the finished analysis, then status 1). The
// damaged inputs are made in the test from files of the test data, each changed in one place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik::test {
namespace {

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t k = s.find(from);
    EXPECT_NE(k, std::string::npos) << from;
    if (k != std::string::npos) s.replace(k, from.size(), to);
    return s;
}

// A cube header over an H2 molecule: origin, three axes (count and voxel vector each), one
// atom, then `values` (the reference value of every point).
std::string cube_text(const std::string& origin, const std::string axes[3], const std::string& values) {
    std::string s = "title\ncomment\n    1 " + origin + "\n";
    for (int a = 0; a < 3; ++a) s += axes[a] + "\n";
    return s + "    1    1.000000    0.000000    0.000000    0.000000\n" + values;
}

struct Case {
    const char* what;
    std::string args;
    std::vector<std::string> lines;  // each must appear in standard output
    std::string env = "";
};

// The case's run in dir: status 1, its lines, and no table printed.
void expect_refused(const Case& c, const std::string& dir) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_pravik(c.args, c.env, dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
    for (const std::string& l : c.lines) EXPECT_TRUE(contains(r.out, l)) << "no line " << l << "\n" << r.out;
    // Nothing analysed, nothing printed as a number table.
    EXPECT_FALSE(contains(r.out, "*****")) << r.out;
}

TEST(RefusedRuns, EveryCaseGivesItsLineAndStatus1) {
    const std::string dir = make_temp_dir();
    const std::string h2 = testdata("psi4/fchk/h2_hf_ccpvdz.fchk");

    // Two carbon atoms on one point; water with both hydrogens on one point.
    write_text(dir + "/c2.xyz", "2\nC2 at R = 0\nC 0.0 0.0 0.0\nC 0.0 0.0 0.0\n");
    write_text(dir + "/water.xyz", "3\n\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 0.757 0.5871\n");
    // The user's input, in the working directory.
    write_text(dir + "/w.fchk", read_file(h2));
    // A density entry of 1e300; a Molden occupation of 1e308.
    write_text(dir + "/dens.fchk", replaced(read_file(h2), "  3.19080630e-01  1.45613733e-01",
                                            "  1.00000000e+300  1.45613733e-01"));
    write_text(dir + "/occ.molden", replaced(read_file(testdata("psi4/molden/h2_hf_ccpvdz.molden")),
                                             "Occup=  2.00000000000000000e+00", "Occup= 1e308"));
    // Template and reference cubes, a few hundred bytes each.
    const std::string ok_axes[3] = {"    2    0.500000    0.000000    0.000000", "    2    0.000000    0.500000    0.000000",
                                    "    2    0.000000    0.000000    0.500000"};
    const std::string zero_axes[3] = {"900000    0.000000    0.000000    0.000000", ok_axes[1], ok_axes[2]};
    const std::string flat_axes[3] = {ok_axes[0], "    2    1.000000    0.000000    0.000000", ok_axes[2]};
    const std::string wide_axes[3] = {"100000    0.000100    0.000000    0.000000", ok_axes[1], ok_axes[2]};
    const std::string eight = " 0.1 0.1 0.1 0.1 0.1 0.1\n 0.1 0.1\n";
    write_text(dir + "/zero.cube", cube_text("-0.5 -0.5 -0.5", zero_axes, ""));
    write_text(dir + "/flat.cube", cube_text("-0.5 -0.5 -0.5", flat_axes, ""));
    write_text(dir + "/wide.cube", cube_text("-5.0 -0.5 -0.5", wide_axes, ""));
    write_text(dir + "/far.cube", cube_text("2.0e6 0.0 0.0", ok_axes, eight));
    write_text(dir + "/nan.cube", cube_text("-0.5 -0.5 -0.5", ok_axes, " 0.1 NaN 0.1 0.1 0.1 0.1\n 0.1 0.1\n"));

    const std::string in = " -i " + shq(h2);
    const Case cases[] = {
        {"two atoms at R = 0", "-i c2.xyz --output-xtb",
         {"  ERROR: atom 1 (C) and atom 2 (C) are 0.000000 Angstrom apart (less than 0.01 Angstrom).\n"}},
        {"hydrogens on one point", "-i water.xyz",
         {"  ERROR: atom 2 (H) and atom 3 (H) are 0.000100 Angstrom apart (less than 0.01 Angstrom).\n"}},
        {"output replaces the input", "-i w.fchk --output-no w.fchk",
         {"  ERROR: --output-no would overwrite the input file: w.fchk\n"}},
        {"output replaces the input by another spelling", "-i w.fchk --output-nobd ./w.fchk",
         {"  ERROR: --output-nobd would overwrite the input file: ./w.fchk\n"}},
        {"output equal to another output", in + " --output-ed x.cube --output-qorv ./x.cube",
         {"  ERROR: --output-ed and --output-qorv name the same file: ./x.cube\n"}},
        {"output over a reference cube", in + " --output-ded zero.cube zero.cube",
         {"  ERROR: --output-ded would overwrite the --output-ded reference cube: zero.cube\n"}},
        {"output in a missing directory", in + " --output-qorv /missing/dir/x.cube",
         {"  ERROR: the directory of --output-qorv does not exist: /missing/dir\n"}},
        {"output names a directory", in + " --output-bdf " + shq(dir),
         {"  ERROR: --output-bdf names a directory, not a file: " + dir + "\n"}},
        {"unreadable reference cube", in + " --output-ded absent.cube",
         {"  ERROR: --output-ded reference cube is not a readable regular file: absent.cube\n"}},
        {"directory as template cube", in + " --cube-size 0 " + shq(dir) + " -o",
         {"  ERROR: --cube-size 0 template cube is not a readable regular file: " + dir + "\n"}},
        {"NOBD list that is no list", in + " -s abc", {"  ERROR: Invalid --select-nobd specification\n"}},
        {"fragment beyond the atoms", in + " -f 1:3", {"  ERROR: Invalid --fragment specification\n"}},
        {"pathway beyond the atoms", in + " -p 1-3", {"  ERROR: Invalid --pathway specification\n"}},
        {"xtb file in a missing directory", "-i " + shq(testdata("obabel/single/water.xyz")) + " --output-xtb /missing/dir/x.fchk",
         {"  ERROR: the directory of --output-xtb does not exist: /missing/dir\n"}},
        {"zero voxel vector", in + " --cube-size 0 zero.cube --output-ed",
         {"  ERROR: template cube voxel vectors are zero or span no volume (lines 4-6) in zero.cube\n",
          "  ERROR: failed to load cube template, ierr = 13\n"}},
        {"coplanar voxel vectors", in + " --cube-size 0 flat.cube --output-ed",
         {"  ERROR: template cube voxel vectors are zero or span no volume (lines 4-6) in flat.cube\n"}},
        {"count beyond the count field", in + " --cube-size 0 wide.cube --output-ed",
         {"  ERROR: template cube grid of 100000 x 2 x 2 points does not fit the CUBE header fields (at most 99999 "
          "points per axis) in wide.cube\n",
          "  ERROR: failed to load cube template, ierr = 15\n"}},
        {"origin beyond the limit", in + " --cube-size 0 far.cube --output-ed",
         {"  ERROR: template cube origin lies beyond 1e6 bohr (line 3) in far.cube\n"}},
        {"NaN in the reference cube", in + " --output-ded nan.cube d.cube",
         {"  ERROR: reference cube value 2 is not a finite number in nan.cube\n",
          "  ERROR: differential ED cube write failed, ierr=14\n"}},
        {"density entry of 1e300", "-i dens.fchk", {"  ERROR: the density holds ", " electrons (Tr(D*S)), but the input states 2 electrons.\n"}},
        {"occupation of 1e308", "-i occ.molden", {"  ERROR: the density holds "}},
        // An 'Atomic numbers' entry damaged from 1 to 17 (the nuclear charge kept at 1): chlorine on a
        // 16-electron core, which no ECP has; a Molden label lighter than its atomic number.
        {"core no ECP has", "-i " + shq(testdata("damaged/fchk_h2_atomic_number_17_only.fchk")),
         {"  ERROR: atom 2 (Cl): atomic number 17 with effective nuclear charge 1 leaves a core of 16 electrons,\n"
          "         which no effective core potential of Cl has (cores: 2, 10).\n"}},
        {"label lighter than the atomic number", "-i " + shq(testdata("damaged/molden_nh4_H_label_Z_column_3.molden")),
         {"  molden: [Atoms] line 5 'H 3 3 ...': the label names H, lighter than the atomic number 3; no effective "
          "core potential explains that\n",
          "  ERROR: Failed to parse input file.\n"}},
    };
    for (const Case& c : cases) expect_refused(c, dir);
}

// A GAMESS-US log (cclib's divinylbenzene) occupying more orbitals than it prints.
TEST(RefusedRuns, GamessLogOccupyingMoreOrbitalsThanItPrints) {
    const std::string dir = make_temp_dir();
    write_text(dir + "/over.gms",
               replaced(read_file(testdata("external/cclib/gamess/dvb_sp.gms")),
                        "NUMBER OF OCCUPIED ORBITALS (ALPHA)          =   35",
                        "NUMBER OF OCCUPIED ORBITALS (ALPHA)          =   75"));
    expect_refused({"occupied orbitals beyond those printed", "-i over.gms",
                    {"  gamess: ERROR: NUMBER OF OCCUPIED ORBITALS (ALPHA) = 75 exceeds the ",
                     "  ERROR: Failed to parse input file.\n"}},
                   dir);
}

// A requested file that cannot be written once the analysis is done: its warning, the complete
// analysis, then status 1 so that a script learns the file is missing. The write fails as on a
// full disk: a 16 KB limit on the size of any file the run writes (the report is smaller, the
// model's FCHK file of benzene about 29 KB).
TEST(RefusedRuns, UnwrittenFileEndsWithStatus1AfterTheAnalysis) {
    const std::string dir = make_temp_dir();
    RunResult r;
    {
        const FileSizeLimit limit(16384);
        r = run_pravik("-i " + shq(testdata("obabel/single/benzene.xyz")) + " --output-xtb b.fchk", "", dir);
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "  fchk-xtb: write failed on file b.fchk\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  WARNING: --output-xtb failed (error code 2); continuing.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "> Printing summary of QORV calculations:")) << r.out;
    EXPECT_TRUE(contains(r.out, "> Calculation completed on ")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

// The geometry road tests the model's memory before the model runs: a bare geometry of more
// hydrogen atoms than the machine's memory can model is refused at once.
TEST(RefusedRuns, GeometryTooLargeForMemoryIsRefusedBeforeTheModel) {
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const int n = static_cast<int>(std::sqrt(memory / 8.0 / 24.0) * 1.1) + 1;
    if (n > 200000) GTEST_SKIP() << "this machine's memory would need a very large test geometry";
    const int edge = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    std::string xyz = std::to_string(n) + "\nhydrogen lattice\n";
    for (int k = 0; k < n; ++k)
        xyz += "H " + std::to_string(1.5 * (k % edge)) + " " + std::to_string(1.5 * (k / edge % edge)) + " " +
               std::to_string(1.5 * (k / edge / edge)) + "\n";
    const std::string dir = make_temp_dir();
    write_text(dir + "/many.xyz", xyz);
    const RunResult r = run_pravik("-i many.xyz", "", dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "  ERROR: GFN2-xTB: a basis of ")) << r.out;
    EXPECT_FALSE(contains(r.out, "Modelling one-electron density")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

// Stage dumps are read by other programs: a value with a three-digit exponent (the overlap of
// two hydrogen atoms 30 Angstrom apart, about 1e-117) keeps its exponent letter, and the last
// field of every dump line reads back as a whole number.
TEST(RefusedRuns, StageDumpWritesThreeDigitExponentsWithTheirLetter) {
    const std::string dir = make_temp_dir();
    write_text(dir + "/far.xyz", "2\n\nH 0 0 0\nH 0 0 30\n");
    const RunResult r = run_pravik("-i far.xyz", "PRAVIK_STAGE=E", dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nSTAGE_E S 1 2 2.21057445750229827E-117\n")) << r.out;
    std::size_t start = 0, values = 0;
    while (start < r.out.size()) {
        const std::size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? r.out.size() : end + 1;
        if (line.rfind("STAGE_E S ", 0) != 0 && line.rfind("STAGE_E D ", 0) != 0 && line.rfind("STAGE_E Q ", 0) != 0)
            continue;
        const std::string field = line.substr(line.find_last_of(' ') + 1);
        char* rest = nullptr;
        std::strtod(field.c_str(), &rest);
        EXPECT_EQ(*rest, '\0') << line;
        ++values;
    }
    EXPECT_GT(values, 10u);
}

}  // namespace
}  // namespace pravik::test
