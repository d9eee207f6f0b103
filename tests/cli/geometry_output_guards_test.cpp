// Black-box runs of the geometry and output guards. Each damaged input (the reproducers of the
// test data's damaged folder, or a file made here from a real one) once ended with status 0 and a
// nonsense model or a file no reader takes back; each now ends with its ERROR line and status 1.
// The same runs on the undamaged files go through unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik::test {
namespace {

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

struct Case {
    const char* what;
    std::string args;
    std::vector<std::string> lines;  // each must appear in standard output
    std::vector<std::string> absent;  // files that must not exist afterwards
};

TEST(GeometryOutputGuards, DamagedInputsByKind) {
    const std::string dir = make_temp_dir();
    const std::string h2 = shq(testdata("psi4/fchk/h2_hf_ccpvdz.fchk"));
    // H2 moved 600 Angstrom along -y: fine for the model, but its cube atom lines would fill
    // their fields ("-1133.835593").
    write_text(dir + "/far_h2.xyz", "2\n\nH 0 -600 0\nH 0 -600 0.74\n");
    // A reference cube over H2 holding one value of 1e19.
    write_text(dir + "/ref.cube", "t\nc\n    2   -0.5 -0.5 -0.5\n    2 1.0 0 0\n    2 0 1.0 0\n    2 0 0 1.4\n"
                                  "    1 1.0 0 0 0\n    1 1.0 0 0 1.4\n 0.1 1e19 0.1 0.1 0.1 0.1\n 0.1 0.1\n");
    const Case cases[] = {
        {"one atom 1e7 Angstrom away", "-i " + shq(testdata("damaged/xyz_atom_far_away.xyz")),
         {"  ERROR: atom 2 (O) lies at z = 1.000000E+07 Angstrom, beyond the 1E+04 Angstrom from the origin within "
          "which the model computes sensibly.\n"},
         {}},
        {"template voxel of 10000 bohr",
         "-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " -c 0 " +
             shq(testdata("damaged/cube_template_voxel_10000.cube")) + " --output-ed e.cube",
         {"  ERROR: template cube voxel vector of axis 3, y = 10000.000000 bohr does not fit its CUBE header field ",
          "  ERROR: failed to load cube template, ierr = 15\n"},
         {"e.cube"}},
        {"reference value 1e19", "-i " + h2 + " --output-ded ref.cube d.cube",
         {"  ERROR: reference cube value 2 is 1.0000E+19, beyond the 1E+09 e/bohr^3 that no electron density reaches, "
          "in ref.cube\n",
          "  ERROR: differential ED cube write failed, ierr=16\n"},
         {"d.cube"}},
        {"cube atom lines beyond their fields", "-i far_h2.xyz -c 10 --output-ed e.cube",
         {"  ERROR: atom 1 (y = -1133.835593 bohr) does not fit its CUBE atom-line field"},
         {"e.cube"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run_pravik(c.args, "", dir);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
        for (const std::string& l : c.lines) EXPECT_TRUE(contains(r.out, l)) << "no line " << l << "\n" << r.out;
        for (const std::string& f : c.absent) EXPECT_FALSE(exists(dir + "/" + f)) << f;
    }
}

// Two atoms 0.02 Angstrom apart: a warning naming them, also under --quiet and not counted, and
// the run goes on.
TEST(GeometryOutputGuards, CloseAtomsAreWarnedAndRun) {
    const std::string dir = make_temp_dir();
    write_text(dir + "/close.xyz", "3\n\nH 0 0 0\nH 0 0 0.02\nO 1 0 0\n");
    const RunResult r = run_pravik("-i close.xyz -q", "", dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  WARNING: atom 1 (H) and atom 2 (H) are 0.020000 Angstrom apart, closer than any "
                                "bond (0.5 Angstrom); check the geometry.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "> Calculation completed on ")) << r.out;
}

// The undamaged files with the same exports: no guard fires, every file is written.
TEST(GeometryOutputGuards, RealFilesPass) {
    const std::string dir = make_temp_dir();
    struct Run {
        std::string args;
        std::vector<std::string> files;
    };
    const Run runs[] = {
        {"-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " -c 10 --output-ed e.cube --output-qorv q.cube "
         "--output-nobd n.fchk --output-no o.fchk",
         {"e.cube", "q.cube", "n.fchk", "o.fchk"}},
        {"-i " + shq(project_data("nbo49/h2.49")) + " -c 10 --output-ed a.cube --output-nobd a.fchk", {"a.cube", "a.fchk"}},
        {"-i " + shq(testdata("obabel/single/water.xyz")) + " -c 10 --output-ed w.cube --output-xtb w.fchk",
         {"w.cube", "w.fchk"}},
    };
    for (const Run& run : runs) {
        const RunResult r = run_pravik(run.args, "", dir);
        EXPECT_EQ(r.status, 0) << run.args << "\n" << r.out;
        for (const char* word : {"ERROR", "WARNING", "NOTE:"}) EXPECT_FALSE(contains(r.out, word)) << r.out;
        for (const std::string& f : run.files) EXPECT_TRUE(exists(dir + "/" + f)) << f;
    }
    // The difference map of a density against its own cube: the reference values pass.
    const RunResult r = run_pravik("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-ded e.cube d.cube",
                                   "", dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(exists(dir + "/d.cube"));
}

}  // namespace
}  // namespace pravik
