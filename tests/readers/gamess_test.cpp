#include "readers/gamess.h"

#include <gtest/gtest.h>

#include <string>

#include "readers/gamess_fixtures.h"
#include "readers/reader_test_util.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_log;
using pravik::test::h2_log;
using pravik::test::Parsed;
using pravik::test::testdata;
using pravik::test::write_temp;

namespace {

Parsed parse(const std::string& path) { return test::parse_with(parse_gamess_file, path); }

}  // namespace

TEST(GamessReader, CorrelatedRunsAreRefusedAndTheRecordKeepsItsSource) {
    for (const char* f : {"water_mp2.gms", "water_ccsd.gms"}) {
        const std::string path = testdata(std::string("external/cclib/gamess/") + f);
        Parsed p = parse(path);
        EXPECT_EQ(p.ierr, 99) << f;
        EXPECT_EQ(p.out, "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n");
        EXPECT_EQ(p.wf.input_format, 6);
        EXPECT_EQ(p.wf.source_file, path);
        EXPECT_EQ(p.wf.n_atoms, 0);
    }
}

TEST(GamessReader, DamagedLogsEndWithTheReadersStatus) {
    const std::string good = h2_log(gms_log{});
    const std::string real = test::read_file(testdata("external/cclib/gamess/dvb_sp.gms"));
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string line;
    } cases[] = {
        {"empty", "", 1, "  gamess: empty file: "},
        {"binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0=\xff\xfe\n\n", 15), 2,
         "  gamess: $CONTRL OPTIONS block not found"},
        {"truncated before the echo", real.substr(0, real.find("$CONTRL OPTIONS")), 2,
         "  gamess: $CONTRL OPTIONS block not found"},
        {"no atoms", good.substr(good.find(" TOTAL NUMBER OF BASIS")), 2,
         "  gamess: 'COORDINATES (BOHR)' header not found"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(write_temp("damaged.gms", c.text));
        EXPECT_EQ(p.ierr, c.status) << c.what << "\n" << p.out;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << c.what << "\n" << p.out;
        EXPECT_EQ(p.wf.input_format, 6);
    }
    Parsed dir = parse(test::make_temp_dir());
    EXPECT_EQ(dir.ierr, 1);
}
