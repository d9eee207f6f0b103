// Runs of the program on GAMESS-US logs: refused methods, and logs that load and pass the
// overlap test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::shq;
using test::testdata;

TEST(GamessRun, CorrelatedDensitiesStopTheRun) {
    // Both methods must end at the same message. The run has to fail rather than go on with a
    // density that lacks the correlation.
    for (const char* f : {"water_mp2.gms", "water_ccsd.gms"}) {
        SCOPED_TRACE(f);
        const auto r = run_pravik("-i " + shq(testdata(std::string("external/cclib/gamess/") + f)));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
}

TEST(GamessRun, DamagedLogsStopWithStatusOne) {
    const std::string real = test::read_file(testdata("external/cclib/gamess/dvb_sp.gms"));
    const std::string dir = test::make_temp_dir();
    const struct {
        const char* name;
        // A std::string, not a C string, because the binary case contains zero bytes. It is built
        // with an explicit length of 10; without it the text would end at the first zero.
        std::string text;
        // Only the start of the reader's message, since what follows depends on the run, such as
        // the path after "empty file: ". The truncated log is cut at the first line end at least
        // 5000 characters behind "EIGENVECTORS", so it stops after a whole line and the reader
        // runs out of rows, not in the middle of a number.
        const char* line;
    } cases[] = {
        {"empty.gms", "", "  gamess: empty file: "},
        {"binary.gms", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0", 10), "  gamess: $CONTRL OPTIONS block not found"},
        {"truncated.gms", real.substr(0, real.find('\n', real.find("EIGENVECTORS") + 5000) + 1),
         "  gamess: ran out of lines reading AO row "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        const auto r = run_pravik("-i " + shq(path));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        EXPECT_TRUE(contains(r.out, "  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
    // A directory named like a log.
    const std::string sub = dir + "/folder.gms";
    std::filesystem::create_directory(sub);
    const auto d = run_pravik("-i " + shq(sub));
    EXPECT_EQ(d.status, 1);
    // A directory yields no lines, so it is reported with the same message as an empty file.
    EXPECT_TRUE(contains(d.out, "  gamess: empty file: " + sub + "\n")) << d.out;
}

TEST(GamessRun, RealLogsPassTheOverlapTestAndTheAnalysis) {
    const struct {
        const char* file;
        // Kept as text because it is compared with the printed line. The newline added in the
        // check ends the number, so "6" can't match a count such as 69.
        const char* electrons;
    } cases[] = {
        {"MoOCl4-sp.gms", "52"},   // D and L shells, pseudopotentials
        {"C_bigbasis.gms", "6"},   // F and G rows, fewer MOs than AOs
        {"dvb_un_sp.gms", "69"},   // UHF
        {"dvb_sp.gms", "70"},      // symmetry expansion
        {"dvb_gopt_a.gms", "70"},  // converged optimisation, partial orbital print
        {"dvb_td_trplet.gms", "70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = testdata(std::string("external/cclib/gamess/") + c.file);
        const auto r = run_pravik("--test-overlap -i " + shq(path));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("    N_electrons   = ") + c.electrons + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "  RESULT: PASS   (deviation ")) << r.out;
        EXPECT_EQ(r.err, "STOP 0\n");
        // The overlap mode stops after its own report, so a second run without the option is
        // needed to take the same log through the whole analysis.
        const auto a = run_pravik("-i " + shq(path));
        EXPECT_EQ(a.status, 0) << a.out;
        EXPECT_TRUE(contains(a.out, "> Calculation completed")) << a.out;
    }
    // The note on the converged-geometry line is printed at every verbosity.
    const auto q = run_pravik("--quiet --test-overlap -i " + shq(testdata("external/cclib/gamess/dvb_gopt_a.gms")));
    EXPECT_TRUE(contains(q.out, "  gamess: RUNTYP=OPTIMIZE; reading converged-geometry data after line 3265 "
                                "(***** EQUILIBRIUM GEOMETRY LOCATED *****).\n"))
        << q.out;
}

}  // namespace
}  // namespace pravik
