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

}  // namespace
}  // namespace pravik
