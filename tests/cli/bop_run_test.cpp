// Black-box runs through the projection stage: summary lines, the verbose BOP settings, the
// MO-resolved table and its failure, the ring index of a pathway and the thread count.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using pravik::test::project_data;
using pravik::test::read_file;
using pravik::test::run_pravik;
using pravik::test::RunResult;
using pravik::test::shq;
using pravik::test::testdata;

namespace {

using pravik::test::contains;

// The summary section up to its closing empty line.
std::string summary_of(const std::string& out) {
    const std::size_t a = out.find("> Printing summary of QORV calculations:");
    if (a == std::string::npos) return "";
    const std::size_t b = out.find("> Calculation completed", a);
    return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The number printed after a summary label.
std::string value_after(const std::string& out, const std::string& label) {
    const std::size_t p = out.find(label);
    if (p == std::string::npos) return "<missing " + label + ">";
    return out.substr(p + label.size(), 12);
}

RunResult run(const std::string& args) { return run_pravik(args); }

TEST(BopRun, DiatomicAndSinglePairPathwayHaveNoDelocalization) {
    const RunResult h2 = run("-i " + shq(testdata("psi4/fchk/n2_ccsd_ccpvdz.fchk")));
    ASSERT_EQ(h2.status, 0) << h2.out;
    EXPECT_EQ(value_after(h2.out, "Total QORV_G population:       "), "     0.00000") << h2.out;
    EXPECT_EQ(value_after(h2.out, "Total EDLB_G population:       "), value_after(h2.out, "Total   ED_G population:       "));

    const RunResult pair = run("-i " + shq(testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk")) + " --pathway 1-2 --verbose");
    ASSERT_EQ(pair.status, 0) << pair.out;
    EXPECT_EQ(value_after(pair.out, "Total QORV_P population:       "), "     0.00000") << pair.out;
    EXPECT_EQ(value_after(pair.out, "Total EDLB_P population:       "), value_after(pair.out, "Total   ED_P population:       "));
    EXPECT_TRUE(contains(pair.out, "    Atoms included in BOP:             2\n    Pairs included in BOP:             1\n")) << pair.out;
    EXPECT_TRUE(contains(pair.out, "\n    Cyclic Delocal. Index (CDI):            0.00000\n")) << pair.out;
}

TEST(BopRun, RestrictedAndUnrestrictedClosedShellPrintTheSameQorv) {
    const RunResult rhf = run("-i " + shq(testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk")) + " --verbose");
    const RunResult uhf = run("-i " + shq(project_data("bop/c2h4_uhf_ccpvdz.fchk")) + " --verbose");
    ASSERT_EQ(rhf.status, 0) << rhf.out;
    ASSERT_EQ(uhf.status, 0) << uhf.out;
    EXPECT_TRUE(contains(rhf.out, "    Number of BOP cycles:              1\n")) << rhf.out;
    EXPECT_TRUE(contains(uhf.out, "    Number of BOP cycles:              2\n")) << uhf.out;
    EXPECT_TRUE(contains(rhf.out, "    BOP algorithm:                     Standard BOP (HF/DFT 1-densities)\n"));
    const std::string label = "Total QORV_G population:       ";
    EXPECT_EQ(value_after(rhf.out, label), value_after(uhf.out, label));
    EXPECT_NE(value_after(rhf.out, label), "     0.00000");
    EXPECT_TRUE(contains(summary_of(uhf.out), "                   - alpha spin:       ")) << uhf.out;
    EXPECT_FALSE(contains(summary_of(rhf.out), "alpha spin")) << rhf.out;
}

TEST(BopRun, CorrelatedDensityUsesTheLayeredProjection) {
    const RunResult r = run("-i " + shq(testdata("psi4/fchk/h2o_mp2relaxed_df_ccpvdz.fchk")) + " --verbose");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    BOP algorithm:                     Layer-by-layer BOP (post-HF 1-densities)\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "    Number of BOP cycles:              1\n")) << r.out;
    EXPECT_NE(value_after(r.out, "Total QORV_G population:       "), "     0.00000");
}

TEST(BopRun, ClosedRingPathwayPrintsItsIndexAndThreadsAgree) {
    const std::string args = "-i " + shq(project_data("bop/benzene_d6h_hf_631g.fchk")) + " --pathway 1-2-3-4-5-6-1";
    const RunResult one = run(args + " -n 1");
    const RunResult eight = run(args + " -n 8");
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(eight.status, 0) << eight.out;
    const std::string cdi = value_after(one.out, "    Cyclic Delocal. Index (CDI):       ");
    EXPECT_GT(std::stod(cdi), 0.1) << one.out;
    EXPECT_EQ(summary_of(one.out), summary_of(eight.out));
}

TEST(BopRun, MoTableIsWrittenAndAnUnopenableFileStopsTheRun) {
    const std::string dir = pravik::test::make_temp_dir();
    const std::string file = dir + "/w.MOA.txt";
    const RunResult ok = run("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-moa " + shq(file));
    ASSERT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(contains(ok.out, "\n  MO-analysis table written: " + file + "\n\n")) << ok.out;
    const std::string table = read_file(file);
    EXPECT_TRUE(contains(table, "# Analysis basis : NVB\n")) << table;
    EXPECT_TRUE(contains(table, "\n     5   AB  ")) << table;  // five occupied MOs of water
    EXPECT_FALSE(contains(table, "\n     6   AB  ")) << table;

    const std::string bad = dir + "/missing/dir/w.txt";
    const RunResult fail = run("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-moa " + shq(bad));
    EXPECT_EQ(fail.status, 1) << fail.out;
    EXPECT_TRUE(contains(fail.out, "  ERROR: cannot open --output-moa file: " + bad + "\n")) << fail.out;
    EXPECT_FALSE(contains(fail.out, "Calculation completed")) << fail.out;
    EXPECT_EQ(fail.err, "STOP 1\n");
}

}  // namespace
