// Black-box runs of the CUBE exports: ED against psi4's own density cubes, template grids,
// the result cubes, --cube-size 0 without a template, and the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik::test {
namespace {

// Holds a cube written by psi4 or by this program, so that both can be compared by index.
// header[0] and header[1] are the comment lines, header[2] has the atom count and the origin,
// header[3] to header[5] the point count and step vector of each axis; the atoms follow. The
// values keep the order of the file.
struct CubeFile {
    std::vector<std::string> header;  // lines 1 to 6 and the atom lines
    std::vector<double> values;
};

CubeFile load_cube(const std::string& path) {
    CubeFile c;
    std::istringstream in(read_file(path));
    std::string line;
    for (int k = 0; k < 6 && std::getline(in, line); ++k) c.header.push_back(line);
    // The cube format allows a negative atom count, hence the absolute value. A file with fewer
    // than three lines makes at(2) throw, which fails the test instead of comparing empty data.
    const int n_atoms = std::abs(std::stoi(c.header.at(2)));
    for (int k = 0; k < n_atoms && std::getline(in, line); ++k) c.header.push_back(line);
    // Reading by >> ignores line breaks, so files with a different number of values per line load
    // alike.
    double v;
    while (in >> v) c.values.push_back(v);
    return c;
}

// The numbers of a header line (psi4 and this program lay them out in different columns).
std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> out;
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// The path is already quoted for the command line. To open the same file from the test itself, use
// testdata() directly, as load_cube() is called below; the quotes would otherwise become part of
// the name.
std::string psi4(const std::string& rel) { return shq(testdata("psi4/" + rel)); }

// The program's own density is subtracted from psi4's on psi4's grid, so the result should be zero
// up to the rounding of the reference file. The jobs cover a closed shell, a Cartesian basis and
// an open shell.
TEST(CubeRun, DifferenceAgainstPsi4Cubes) {
    for (const std::string job : {"h2o_hf_ccpvdz", "h2o_hf_631gd_cart", "ch3_uhf_ccpvdz"}) {
        SCOPED_TRACE(job);
        const std::string dir = make_temp_dir();
        const std::string ref = psi4("cube/" + job + ".Dt.coarse.cube");
        const auto r = run_pravik("-i " + psi4("fchk/" + job + ".fchk") + " --output-ded " + ref + " d.cube", "", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos);
        EXPECT_NE(r.out.find("> Exporting differential ED to d.cube..."), std::string::npos);
        const CubeFile d = load_cube(dir + "/d.cube");
        const CubeFile p = load_cube(testdata("psi4/cube/" + job + ".Dt.coarse.cube"));
        // Fatal, because the loop below indexes both arrays with the same k.
        ASSERT_EQ(d.values.size(), p.values.size());
        EXPECT_EQ(d.header[1], "Differential ED (dED) = ED(this) - ED(reference)");
        for (int k = 2; k < 6; ++k) EXPECT_EQ(numbers(d.header[k]), numbers(p.header[k]));
        // top and worst are the largest absolute values of the reference and of the difference.
        // sum keeps the sign, as the printed integral does, while ref_sum adds absolute values and
        // serves as the scale for its bound.
        double top = 0.0, worst = 0.0, sum = 0.0, ref_sum = 0.0;
        for (std::size_t k = 0; k < d.values.size(); ++k) {
            top = std::max(top, std::fabs(p.values[k]));
            worst = std::max(worst, std::fabs(d.values[k]));
            sum += d.values[k];
            ref_sum += std::fabs(p.values[k]);
        }
        EXPECT_LE(worst, 1e-5 * top);
        // psi4 prints six significant digits: each value is rounded by at most 5e-6 of itself, so
        // the integrated difference stays within 5e-6 of the integrated density.
        const double voxel = numbers(p.header[3])[1] * numbers(p.header[4])[2] * numbers(p.header[5])[3];
        EXPECT_LT(std::fabs(sum), 5e-6 * ref_sum);
        const std::size_t at = r.out.find("Integrated difference:");
        ASSERT_NE(at, std::string::npos);
        // The number begins 35 characters after the start of the label and is read from a field of
        // 12. A change in the column layout of the output has to be followed here.
        EXPECT_LT(std::fabs(std::stod(r.out.substr(at + 35, 12))), 5e-6 * ref_sum * voxel + 1e-6);
    }
}

// --cube-size 0 with a file name takes over origin, axes and point counts from that file. The
// template has 22 x 17 x 20 = 7480 points, and these must show up in the log, the header and the
// number of values.
TEST(CubeRun, TemplateGridReproducesHeader) {
    const std::string dir = make_temp_dir();
    const std::string ref = testdata("psi4/cube/h2o_hf_ccpvdz.Dt.coarse.cube");
    const auto r = run_pravik("-i " + psi4("fchk/h2o_hf_ccpvdz.fchk") + " --cube-size 0 " + shq(ref) +
                                  " --output-ed ed.cube --fragment 1:2",
                              "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("> Exporting ED_F to ed.cube..."), std::string::npos);
    EXPECT_NE(r.out.find("    Grid scope:                        Cloned (template cube)\n"
                         "    Grid size:                         22x17x20\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  grid dimensions:   22 x 17 x 20\n  integrated rho:    "), std::string::npos);
    const CubeFile ours = load_cube(dir + "/ed.cube");
    const CubeFile theirs = load_cube(ref);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(numbers(ours.header[k]), numbers(theirs.header[k]));
    // The fragment changes the label in the progress line to ED_F but not the title inside the
    // cube.
    EXPECT_EQ(ours.header[1], "ED");
    EXPECT_EQ(ours.values.size(), theirs.values.size());
}

TEST(CubeRun, ResultCubesIntegrateToTheirTraces) {
    const std::string dir = make_temp_dir();
    // -o is followed by another option, so it has no file name and falls back to one built from
    // the input's name. The other two cubes are named explicitly.
    const auto r = run_pravik("-i " + psi4("fchk/h2o_hf_ccpvdz.fchk") +
                                  " --cube-size 60 -o --output-edlb e.cube --output-bdf b.cube",
                              "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // -o writes the QORV cube under the default name.
    EXPECT_NE(r.out.find("> Exporting QORV_G to h2o_hf_ccpvdz.QORV.cube..."), std::string::npos) << r.out;
    EXPECT_EQ(load_cube(dir + "/h2o_hf_ccpvdz.QORV.cube").header[1], "QORV");
    EXPECT_EQ(load_cube(dir + "/e.cube").header[1], "EDLB");
    EXPECT_EQ(load_cube(dir + "/b.cube").header[1], "BDF");
    // "Integrated density:" value "(p% of trace)": the grid integral within 1 % of the trace.
    std::size_t at = 0;
    int seen = 0;
    while ((at = r.out.find("    Integrated density:", at)) != std::string::npos) {
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        // The label is searched with its four leading blanks here, so the value starts at 4 + 35 =
        // 39.
        const double value = std::stod(line.substr(39, 12));
        // Skips the 5 characters of "% of "; stod then stops at the closing bracket.
        const double trace = std::stod(line.substr(line.find("% of ") + 5));
        // The absolute 1e-4 keeps the tolerance usable when a trace is close to zero, where 1 %
        // would allow almost nothing.
        EXPECT_NEAR(value, trace, 0.01 * std::fabs(trace) + 1e-4) << line;
        ++seen;
        ++at;
    }
    // Without this count the test would also pass if the label were never found and the loop never
    // ran.
    EXPECT_EQ(seen, 3);
}

TEST(CubeRun, CubeSizeZeroWithoutTemplateWarnsPerCube) {
    const std::string dir = make_temp_dir();
    const std::string ref = psi4("cube/h2o_hf_ccpvdz.Dt.coarse.cube");
    const auto r = run_pravik("-i " + psi4("fchk/h2o_hf_ccpvdz.fchk") +
                                  " --cube-size 0 --output-ed ed.cube --output-qorv q.cube --output-ded " + ref +
                                  " d.cube",
                              "", dir);
    // The analysis completes, but two requested files are missing: status 1.
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
    EXPECT_NE(r.out.find("  WARNING: --cube-size 0 without a template cube: the ED cube ed.cube is not written.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  WARNING: --cube-size 0 without a template cube: the QORV cube q.cube is not written.\n"),
              std::string::npos);
    // One warning for each of the two cubes left out; the difference map adds none.
    EXPECT_NE(r.out.find("> Calculation completed (with 2 warnings!)"), std::string::npos);
    EXPECT_FALSE(std::ifstream(dir + "/ed.cube").good());
    EXPECT_FALSE(std::ifstream(dir + "/q.cube").good());
    EXPECT_TRUE(std::ifstream(dir + "/d.cube").good());  // the difference map has its own grid
}

TEST(CubeRun, Failures) {
    const std::string dir = make_temp_dir();
    const std::string fchk = psi4("fchk/h2o_hf_ccpvdz.fchk");
    // args is appended to a valid input, so the cube options alone cause the failure. The names
    // are relative to the fresh temporary directory, where none of them exists.
    struct Case {
        std::string args;
        std::vector<std::string> lines;
    };
    // Found before the input is loaded: nothing is analysed.
    const std::vector<Case> cases = {
        {"--cube-size 0 missing.cube --output-ed",
         {"  ERROR: --cube-size 0 template cube is not a readable regular file: missing.cube"}},
        {"--output-ed no/such/dir/x.cube --cube-size 10",
         {"  ERROR: the directory of --output-ed does not exist: no/such/dir"}},
        {"--output-ded missing.cube d.cube",
         {"  ERROR: --output-ded reference cube is not a readable regular file: missing.cube"}},
    };
    for (const Case& c : cases) {
        const auto r = run_pravik("-i " + fchk + " " + c.args, "", dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_FALSE(contains(r.out, "Loading and parsing")) << r.out;
        std::size_t at = 0;
        for (const std::string& l : c.lines) {
            // The search continues from the previous match, so several lines would have to appear
            // in the given order. The appended line end rejects a message that goes on after the
            // expected text.
            at = r.out.find(l + "\n", at);
            EXPECT_NE(at, std::string::npos) << c.args << "\n" << r.out;
        }
    }
}

// The two runs differ in the thread count and the output name alone. Equal bytes require that the
// result does not depend on how the work is divided, and that the file does not contain its own
// name. On a machine with fewer than 8 cores the second count is capped.
TEST(CubeRun, SameBytesWithOneAndEightThreads) {
    const std::string dir = make_temp_dir();
    const std::string args = "-i " + psi4("fchk/benzene_b3lyp_ccpvdz.fchk") + " --cube-size 50 --output-ed ";
    const auto r1 = run_pravik(args + "one.cube -n 1", "", dir);
    const auto r8 = run_pravik(args + "eight.cube -n 8", "", dir);
    ASSERT_EQ(r1.status, 0);
    ASSERT_EQ(r8.status, 0);
    const std::string a = read_file(dir + "/one.cube"), b = read_file(dir + "/eight.cube");
    // Two empty or truncated files could be equal as well; the minimum size rules that out.
    EXPECT_GT(a.size(), 100000u);
    // EXPECT_TRUE instead of EXPECT_EQ, which would print both large files on a mismatch.
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace pravik::test
