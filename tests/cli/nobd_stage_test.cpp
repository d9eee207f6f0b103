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

// A bare geometry of tests/data/bop (heavy atoms in the xy plane).
std::string geometry(const char* name) { return shq(testdata(std::string("bop/") + name + ".xyz")); }

double summary_value(const std::string& out, const std::string& label) {
    const std::string s = summary(out);
    const std::size_t q = s.find(label);
    return q == std::string::npos ? -1.0 : std::stod(s.substr(q + label.size()));
}

// Electron population of one function of the orbital table (-v): atom index and label.
double orbital_population(const std::string& out, int atom, const std::string& label) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        int a = 0, index = 0;
        std::string sym, lab, del, dash1, dash2, pop;
        if (row >> a >> sym >> index >> lab >> del >> dash1 >> dash2 >> pop && a == atom && lab == label &&
            dash1 == "-")
            return std::stod(pop);
    }
    return -1.0;
}

// The pi density of -a: a carbonyl oxygen counts only its p along the plane normal (z here), so
// formamide holds 4 pi electrons (the C=O pi pair and the nitrogen lone pair) and caffeine 14;
// rings and the allyl radical, whose terminal atoms are hydrogens, keep their pi counts.
TEST(NobdStage, AutoPiCountsTheTerminalOxygenAlongThePlaneNormal) {
    const struct {
        const char* molecule;
        double pi_electrons;
    } cases[] = {{"formamide", 4.0}, {"caffeine", 14.0}, {"pyridine", 6.0}, {"allyl", 3.0}};
    for (const auto& c : cases) {
        const RunResult r = run("-i " + geometry(c.molecule) + " -a -v");
        ASSERT_EQ(r.status, 0) << c.molecule << "\n" << r.out;
        EXPECT_NEAR(summary_value(r.out, "Total   ED_G population:"), c.pi_electrons, 0.01) << c.molecule;
        EXPECT_EQ(r.out.find("NOTE: --auto-pi"), std::string::npos) << c.molecule;
    }
    // Formamide's oxygen (atom 3): nothing in the plane, the pi pair along z.
    const RunResult formamide = run("-i " + geometry("formamide") + " -a -v");
    EXPECT_NEAR(orbital_population(formamide.out, 3, "2p1"), 0.0, 1e-3) << formamide.out;
    EXPECT_NEAR(orbital_population(formamide.out, 3, "2p2"), 0.0, 1e-3) << formamide.out;
    EXPECT_GT(orbital_population(formamide.out, 3, "2p3"), 1.0) << formamide.out;
    // Caffeine's two carbonyl oxygens (atoms 8 and 12) alike.
    const RunResult caffeine = run("-i " + geometry("caffeine") + " -a -v");
    const double o8 = orbital_population(caffeine.out, 8, "2p3"), o12 = orbital_population(caffeine.out, 12, "2p3");
    EXPECT_GT(o8, 1.0) << caffeine.out;
    EXPECT_NEAR(o8, o12, 0.3) << caffeine.out;
    EXPECT_NEAR(orbital_population(caffeine.out, 8, "2p1") + orbital_population(caffeine.out, 8, "2p2"), 0.0, 1e-3);
}

// Without a pi system over three or more atoms -a keeps every NOBD, as a run without it, and says
// so (formaldehyde's oxygen lone pair in the plane is no pi NOBD; ethylene's pi bond has no third
// centre).
TEST(NobdStage, AutoPiWithoutPiNobdKeepsEverythingAndSaysSo) {
    const std::string note = "  NOTE: --auto-pi found no pi-type NOBD (no pi system delocalized over three or more\n"
                             "        atoms): every NOBD is kept, and the numbers below are those of all NOBDs.\n";
    for (const std::string& in : {input("c2h4_b3lyp_ccpvdz"), geometry("formaldehyde")}) {
        const RunResult plain = run("-i " + in);
        for (const char* flags : {"-a", "-a -v"}) {
            const RunResult r = run("-i " + in + " " + flags);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(note), std::string::npos) << flags << "\n" << r.out;
            EXPECT_EQ(summary(r.out), summary(plain.out)) << flags;
        }
        EXPECT_EQ(run("-i " + in + " -a -q").out.find("NOTE:"), std::string::npos);
        // A list decides the selection: no note.
        EXPECT_EQ(run("-i " + in + " -a -s 1").out.find("NOTE:"), std::string::npos);
    }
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
    EXPECT_NE(r.out.find("\n ERROR: NOBD index out of range:            7\n"
                         "  ERROR: Invalid --select-nobd specification\n"
                         "         NOBDs are numbered 1 to 6 here (one per function of the analysis basis).\n"),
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
