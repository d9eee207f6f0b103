// Black-box runs of .49 archives: the input summary, the overlap test on the NAO density, the NAO
// recovery stage and its failure, the nvb -> nmb rule, and the agreement of a psi4 water archive
// with the FCHK file of the same calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// The rest of the first line holding label, without its leading blanks.
std::string text_after(const std::string& out, const std::string& label) {
    const std::size_t p = out.find(label);
    if (p == std::string::npos) return "";
    const std::size_t b = out.find_first_not_of(' ', p + label.size()), e = out.find('\n', p);
    return b < e ? out.substr(b, e - b) : "";
}

// The lines from the bond-orbital projections to the completion line, without the stage lines
// ("> ..." carry timings) and the BOP time.
std::vector<std::string> analysis_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out.substr(std::min(out.size(), out.find("> Performing multicenter bond-orbital"))));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> Calculation completed", 0) == 0) break;
        if (line.rfind("> ", 0) == 0 || contains(line, "BOP time:")) continue;
        lines.push_back(line);
    }
    return lines;
}

// Word by word: printed decimals agree to one unit of their last place, every other word exactly.
void expect_same_to_print_precision(const std::string& a, const std::string& f) {
    std::istringstream sa(a), sf(f);
    const std::vector<std::string> wa{std::istream_iterator<std::string>(sa), {}};
    const std::vector<std::string> wf{std::istream_iterator<std::string>(sf), {}};
    ASSERT_EQ(wa.size(), wf.size()) << a << "\n" << f;
    for (std::size_t i = 0; i < wa.size(); ++i) {
        char* end = nullptr;
        const double x = std::strtod(wa[i].c_str(), &end);
        const std::size_t dot = wa[i].find('.');
        if (dot == std::string::npos || *end != '\0') {
            EXPECT_EQ(wa[i], wf[i]) << a << "\n" << f;
            continue;
        }
        const double unit = std::pow(10.0, -static_cast<double>(wa[i].size() - dot - 1));
        EXPECT_NEAR(x, std::strtod(wf[i].c_str(), nullptr), 1.001 * unit) << a << "\n" << f;
    }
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

TEST(Nbo49Run, ArchiveOfTheProgramsOwnNaosReproducesTheFchkAnalysis) {
    // water_own_nao.49 holds the NAOs the program builds from h2o_hf_ccpvdz.fchk (seven printed
    // decimals) and that file's density in them. An archive carries no Cor / Val split and is
    // analysed in the natural minimal basis, so the FCHK file is run with -b nmb; the Cor / Val
    // counts and populations, the orbital count (an archive has none), the source and format lines
    // differ by design and are not compared. When the NAO construction changes, the archive is
    // rewritten with `make_fixtures.py --refresh-nao-export build/pravik` in tests/data/nbo49.
    const RunResult a = run49("water_own_nao.49", "-v");
    const RunResult f = pravik::test::run_pravik("-i " + shq(project_data("nbo49/h2o_hf_ccpvdz.fchk")) + " -v -b nmb",
                                                 "-u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET "
                                                 "PRAVIK_NO_REEXEC=1");
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(f.status, 0) << f.out;
    for (const char* label : {"Number of atoms:", "Number of basis functions:", "Number of contracted shells:",
                              "Number of primitives:", "Charge / multiplicity:", "Total electrons:", "Unrestricted:",
                              "Reference type:", "Target NAO representation:"})
        EXPECT_EQ(report_value(a.out, label), report_value(f.out, label)) << label;
    EXPECT_EQ(report_value(a.out, "Charge / multiplicity:"), "0 / 1");
    EXPECT_EQ(report_value(a.out, "Total electrons:"), "10");
    expect_same_to_print_precision(report_value(a.out, "Electron population (Tr[DMNAO]):"),
                                   report_value(f.out, "Electron population (Tr[D*S]):"));
    for (const char* label : {"Total electron population:", "- rydberg population:", "- NMB population:"}) {
        SCOPED_TRACE(label);
        ASSERT_NE(text_after(a.out, label), "");
        expect_same_to_print_precision(text_after(a.out, label), text_after(f.out, label));
    }
    // BOP settings, NOBD table, orbital and atom tables and the QORV summary.
    const std::vector<std::string> la = analysis_lines(a.out), lf = analysis_lines(f.out);
    ASSERT_FALSE(la.empty());
    ASSERT_EQ(la.size(), lf.size());
    for (std::size_t i = 0; i < la.size(); ++i) expect_same_to_print_precision(la[i], lf[i]);
    EXPECT_TRUE(contains(a.out, "        Total QORV_G population:            0.03524    per atom:     0.01175\n"));
}

}  // namespace
