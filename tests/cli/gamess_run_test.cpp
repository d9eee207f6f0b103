// Runs of the program on GAMESS-US logs: refused methods, and logs that load and pass the
// overlap test.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::shq;
using test::testdata;

TEST(GamessRun, CorrelatedDensitiesStopTheRun) {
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

TEST(GamessRun, RealLogsPassTheOverlapTestAndTheAnalysis) {
    const struct {
        const char* file;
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
