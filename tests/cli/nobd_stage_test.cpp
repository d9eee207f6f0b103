// Black-box runs of the NOBD stage: pi selection on benzene, explicit selections, the bad-list
// stop and which tables each verbosity prints.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using pravik::test::run_pravik;
using pravik::test::RunResult;
using pravik::test::shq;
using pravik::test::testdata;

namespace {

RunResult run(const std::string& args) { return run_pravik(args, "PRAVIK_NO_REEXEC=1"); }

std::string input(const char* job) { return shq(testdata(std::string("psi4/fchk/") + job + ".fchk")); }

// The rows of the NOBD table (the lines between the two dashed rules).
std::vector<std::string> nobd_rows(const std::string& out) {
    const std::string rule = "   -----  ---    =======     -------  ---   -------  ---   -------  ---   -------  ---";
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    int rules = 0;
    while (std::getline(in, line)) {
        if (line == rule) {
            ++rules;
            continue;
        }
        if (rules == 1) rows.push_back(line);
    }
    return rows;
}

std::string summary(const std::string& out) {
    const std::size_t p = out.find("> Printing summary of QORV calculations:");
    return p == std::string::npos ? "" : out.substr(p, out.find("per atom", out.find("QORV_", p)) - p);
}

TEST(NobdStage, AutoPiOnBenzeneSelectsThePiNobds) {
    const RunResult r = run("-i " + input("benzene_hf_ccpvdz") + " --auto-pi");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> rows = nobd_rows(r.out);
    ASSERT_GE(rows.size(), 6u) << r.out;
    double selected_sum = 0.0;
    int n_selected = 0;
    for (const std::string& row : rows) {
        ASSERT_GE(row.size(), 24u);
        if (row[11] != '*') continue;
        ++n_selected;
        selected_sum += std::stod(row.substr(12, 12));
        // Built from p functions only: no s share.
        EXPECT_EQ(row.substr(24, 17), "     0.00000   0 ") << row;
    }
    // The three occupied pi NOBDs of benzene (one and a degenerate pair).
    EXPECT_EQ(n_selected, 3) << r.out;
    EXPECT_EQ(rows[1].substr(12, 12), rows[2].substr(12, 12));
    // After the dissection the delocalized density is the selected NOBDs' span: QORV = their sum.
    const std::string s = summary(r.out);
    const std::size_t q = s.find("Total QORV_G population:");
    ASSERT_NE(q, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(s.substr(q + 24)), selected_sum, 2e-5) << s;
}

TEST(NobdStage, SelectingEveryNobdChangesNothing) {
    // Water in the valence basis has six functions, so six NOBDs.
    const RunResult all = run("-i " + input("h2o_hf_ccpvdz") + " --select-nobd 1:6");
    const RunResult none = run("-i " + input("h2o_hf_ccpvdz"));
    ASSERT_EQ(all.status, 0) << all.out;
    EXPECT_FALSE(summary(all.out).empty());
    EXPECT_EQ(summary(all.out), summary(none.out));
}

TEST(NobdStage, BadSelectionListStops) {
    const RunResult r = run("-i " + input("h2o_hf_ccpvdz") + " --select-nobd 7");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n ERROR: Atom index out of range:            7\n"
                         "  ERROR: Invalid --select-nobd specification\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

TEST(NobdStage, TablesByVerbosity) {
    const std::string nobd = "in NOBD resolution...", orbital = "in orbital resolution...",
                      atomic = "in atomic resolution...";
    const std::string nobd_box = "|  NOBD (*) | Occupancy |", orbital_box = "|    Atom    |   Orbital   |",
                      atomic_box = "|    Atom    |      Electron delocalization      |";
    struct Case {
        const char* flags;
        bool nobd_header, nobd_table, orbital_header, orbital_table, atomic_table;
    };
    const Case cases[] = {
        {"", false, false, false, false, true},
        {"-v", true, true, true, true, true},
        {"-q", false, false, false, false, false},
        {"-q -v", false, true, false, true, false},
        {"--select-nobd", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        const RunResult r = run("-i " + input("h2o_hf_ccpvdz") + " " + c.flags);
        ASSERT_EQ(r.status, 0) << c.flags << "\n" << r.out;
        auto has = [&](const std::string& t) { return r.out.find(t) != std::string::npos; };
        EXPECT_EQ(has(nobd), c.nobd_header) << c.flags;
        EXPECT_EQ(has(nobd_box), c.nobd_table) << c.flags;
        EXPECT_EQ(has(orbital), c.orbital_header) << c.flags;
        EXPECT_EQ(has(orbital_box), c.orbital_table) << c.flags;
        EXPECT_EQ(has(atomic_box), c.atomic_table) << c.flags;
        EXPECT_EQ(has(atomic), c.atomic_table) << c.flags;
    }
}

}  // namespace
