// Black-box runs on what a run writes and how a failed run ends: the MO-resolved table only for
// orbitals that give the analysed density, written files that complete or go, and the "  ERROR: "
// line of every run that ends with status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::FileSizeLimit;
using test::make_temp_dir;
using test::run_pravik;
using test::RunResult;
using test::shq;
using test::testdata;

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Orbitals whose occupations do not give the density: the table would split another density
// than the one analysed, so it is refused before anything is written.
TEST(WrittenFiles, MoTableRefusedWhenTheOrbitalsDoNotGiveTheDensity) {
    struct Case {
        const char* what;
        const char* file;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"occupied MO 4 and virtual MO 6 swapped, density untouched", "damaged/fchk_h2o_mo4_mo6_swapped.fchk",
         "  ERROR: --output-moa: the occupied orbitals do not give the analysed density:\n"
         "         |sum occ C C^T - D| = 2.828427 electrons in the AO overlap metric (tolerance 0.001000);\n"},
        // An FCHK file stores no occupations: the counts put the beta electron into the 1s orbital
        // that the core-hole state leaves empty.
        {"core-hole UHF state, aufbau occupations from the counts", "psi4/corehole/h2o_o1s_hole_uhf_ccpvdz.fchk",
         "  ERROR: --output-moa: the occupied beta orbitals do not give the analysed beta density:\n"
         "         |sum occ C C^T - D| = 1.414214 electrons"},
    };
    for (const Case& c : cases) {
        const std::string dir = make_temp_dir();
        const RunResult r = run_pravik("-i " + shq(testdata(c.file)) + " --output-moa t.txt", "", dir);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << c.what << "\n" << r.out;
        EXPECT_FALSE(contains(r.out, "MO-analysis table written")) << c.what;
        EXPECT_FALSE(file_exists(dir + "/t.txt")) << c.what;
        EXPECT_EQ(r.err, "STOP 1\n") << c.what;
    }
}

// The real file where the orbitals stand farthest from the density (9.2e-5 electrons: an NH3
// Molden file with Cartesian d shells and coefficients of few digits) writes its table.
TEST(WrittenFiles, MoTableOfTheRealFileClosestToTheToleranceIsWritten) {
    const std::string dir = make_temp_dir();
    const RunResult r =
        run_pravik("-i " + shq(testdata("external/iodata/molden/nh3_molden_cart.molden")) + " --output-moa t.txt", "",
                   dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  MO-analysis table written: t.txt\n")) << r.out;
    EXPECT_TRUE(contains(test::read_file(dir + "/t.txt"), "# TOTAL (occupied MOs)"));
}

// A write that fails part of the way (a file-size limit acts as a full disk on a regular file):
// status 1, an error naming the file, and no partial file left.
TEST(WrittenFiles, FullDiskLeavesNoPartialFile) {
    struct Case {
        const char* what;
        std::string args;
        unsigned long long limit;  // bytes: the quiet report fits, the written file does not
        const char* file;
        std::vector<std::string> lines;
    };
    const std::string benzene = shq(testdata("psi4/fchk/benzene_b3lyp_def2svp.fchk"));
    const std::string water = shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    const std::vector<Case> cases = {
        {"MO table (about 2.4 KB)", "-q -i " + benzene + " --output-moa t.txt", 1500, "t.txt",
         {"  output-moa: write failed on file t.txt\n", "  ERROR: cannot write --output-moa file: t.txt\n"}},
        {"ED cube", "-q -i " + water + " -c 20 --output-ed e.cube", 4096, "e.cube",
         {"ERROR: Cannot write CUBE file: e.cube\n", "  ERROR: ED cube write failed, ierr = 2\n"}},
        {"BDF cube", "-q -i " + water + " -c 20 --output-bdf b.cube", 4096, "b.cube",
         {"ERROR: Cannot write CUBE file: b.cube\n", "  ERROR: BDF cube write failed, ierr=2\n"}},
    };
    for (const Case& c : cases) {
        const std::string dir = make_temp_dir();
        RunResult r;
        {
            const FileSizeLimit limit(c.limit);
            r = run_pravik(c.args, "", dir);
        }
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << c.what << "\n" << r.out;
        EXPECT_FALSE(file_exists(dir + "/" + c.file)) << c.what;
        EXPECT_EQ(r.err, "STOP 1\n") << c.what;
    }
}

// A device named as the output fails its writes the same way, and is never removed.
TEST(WrittenFiles, WriteErrorOnADeviceStopsTheRunAndKeepsTheDevice) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    const std::string water = shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    for (const std::string& option : {std::string("--output-moa"), std::string("-c 12 --output-qorv")}) {
        const RunResult r = run_pravik("-i " + water + " " + option + " /dev/full");
        EXPECT_EQ(r.status, 1) << option << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "/dev/full\n")) << option << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "\n  ERROR: ")) << option << "\n" << r.out;
        struct stat st {};
        ASSERT_EQ(::stat("/dev/full", &st), 0) << option;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << option;
    }
}

// Every run that ends with status 1 says so in a line beginning "  ERROR:": after a boxed
// refusal, the box's title (the GFN2-xTB model that does not converge: XtbRoad tests).
TEST(WrittenFiles, EveryFailedRunPrintsAnErrorLine) {
    struct Case {
        const char* what;
        std::string args;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"boxed refusal of a valence-only basis", "-i " + shq(testdata("xtb/h2o/h2o.xtb.molden")),
         "-~-~\n\n  ERROR: the basis set cannot describe the electrons the file gives this atom\n\n"},
        {"boxed refusal, verbose", "-v -i " + shq(testdata("xtb/h2o/h2o.xtb.molden")),
         "\n  ERROR: the basis set cannot describe the electrons the file gives this atom\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_pravik(c.args);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << c.what << "\n" << r.out;
        EXPECT_EQ(r.err, "STOP 1\n") << c.what;
    }
}

}  // namespace
}  // namespace pravik
