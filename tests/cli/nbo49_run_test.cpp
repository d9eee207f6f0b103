// Black-box runs of .49 archives: the input summary, the overlap test on the NAO density, the NAO
// recovery stage and its failure, the nvb -> nmb rule, and the agreement of a psi4 water archive
// with the FCHK file of the same calculation.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using pravik::test::contains;
using pravik::test::project_data;
using pravik::test::RunResult;
using pravik::test::shq;

namespace {

RunResult run49(const std::string& file, const std::string& args = "") {
    return pravik::test::run_pravik("-i " + shq(project_data("nbo49/" + file)) + " " + args,
                                    "-u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET PRAVIK_NO_REEXEC=1");
}

// The value after a report label ("    label" padded to 35 characters).
std::string report_value(const std::string& out, const std::string& label) {
    const std::size_t p = out.find("    " + label);
    if (p == std::string::npos) return "";
    const std::size_t b = p + 39, e = out.find('\n', p);
    return b < e ? out.substr(b, e - b) : "";
}

TEST(Nbo49Run, H2ArchiveRunsTheAnalysis) {
    const RunResult r = run49("h2.49", "-v");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(report_value(r.out, "File format:"), "NBO7 archive (.49)");
    EXPECT_EQ(report_value(r.out, "Electron population (Tr[DMNAO]):"), "2.00000");
    EXPECT_TRUE(contains(r.out, "> Recovering natural atomic orbitals (NAO) from .49 archive..."));
    EXPECT_EQ(report_value(r.out, "Target NAO representation:"), "Natural minimal basis (NMB = Cor + Val)");
    EXPECT_FALSE(contains(r.out, "(.49 archives carry no Cor / Val split)"));
    EXPECT_TRUE(contains(r.out, "> Calculation completed"));
}

TEST(Nbo49Run, ExplicitNvbIsAnalysedAsNmbWithANote) {
    const RunResult r = run49("h2.49", "-b nvb -v");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    Target NAO representation:         Natural minimal basis (NMB = Cor + Val)\n" +
                                    std::string(39, ' ') + "(.49 archives carry no Cor / Val split)\n"));
    EXPECT_TRUE(contains(r.out, "  NMB  "));
}

TEST(Nbo49Run, OverlapTestUsesTheNaoDensity) {
    const RunResult r = run49("h2.49", "--test-overlap");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  Overlap validation:  Tr(DMNAO)  vs  N_electrons\n"));
    EXPECT_TRUE(contains(r.out, "    Tr(DMNAO)    =      2.000000\n"));
    EXPECT_TRUE(contains(r.out, "  RESULT: PASS"));
    EXPECT_FALSE(contains(r.out, "fingerprints"));
}

TEST(Nbo49Run, RoundTripIsSwitchedOff) {
    const RunResult r = run49("h2.49", "--test-roundtrip");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "round-trip"));
    EXPECT_TRUE(contains(r.out, "> Calculation completed"));
}

TEST(Nbo49Run, FailuresStopWithStatus1) {
    RunResult r = run49("h2_noaoinfo.49");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "  nbo49: cached NAO data is empty\n"));
    EXPECT_TRUE(contains(r.out, "  ERROR: populate_naodata_from_nbo49 ierr=7\n"));
    r = run49("err_dmnao_short.49");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "  nbo49: DMNAO short"));
    EXPECT_TRUE(contains(r.out, "  ERROR: Failed to parse input file.\n"));
    r = run49("h2.49", "--output-moa");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "--output-moa is not supported for legacy NBO7 .49 input"));
}

TEST(Nbo49Run, OpenShellAndEcpArchives) {
    RunResult r = run49("h2_open.49", "-v");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(report_value(r.out, "Charge / multiplicity:"), "1 / 2");
    EXPECT_EQ(report_value(r.out, "Unrestricted:"), "Yes");
    r = run49("ag.49", "-v");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(report_value(r.out, "Effective core potential:"), "Yes (28e core)");
    EXPECT_EQ(report_value(r.out, "Charge / multiplicity:"), "0 / 2");
}

TEST(Nbo49Run, WaterArchiveAgreesWithItsFchk) {
    const RunResult a = run49("water.49", "-v");
    const RunResult f = pravik::test::run_pravik("-i " + shq(project_data("nbo49/h2o_hf_ccpvdz.fchk")) + " -v",
                                                 "PRAVIK_NO_REEXEC=1");
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(f.status, 0) << f.out;
    for (const char* label : {"Number of atoms:", "Charge / multiplicity:", "Total electrons:", "Unrestricted:",
                              "Reference type:"})
        EXPECT_EQ(report_value(a.out, label), report_value(f.out, label)) << label;
    EXPECT_EQ(report_value(a.out, "Electron population (Tr[DMNAO]):"), "10.00000");
}

}  // namespace
