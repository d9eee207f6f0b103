// Black-box runs of the NAO stage: --test-nao, the NAO options and the debug trace.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using pravik::test::contains;
using pravik::test::RunResult;
using pravik::test::shq;
using pravik::test::testdata;

namespace {

// Single-threaded runs without the re-execution, unless a test asks for threads.
RunResult run_nao(const std::string& args, const std::string& env = "") {
    return pravik::test::run_pravik(
        args, "-u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET PRAVIK_NO_REEXEC=1 " + env);
}

// The TOT values of the per-atom population block printed after the given debug label.
std::vector<double> debug_totals(const std::string& out, const std::string& label) {
    std::vector<double> tot;
    const std::string head = "  [DEBUG] per-atom populations \u2014 " + label + ":\n";
    std::size_t pos = out.find(head);
    if (pos == std::string::npos) return tot;
    std::istringstream in(out.substr(pos + head.size()));
    std::string line;
    while (std::getline(in, line) && line.rfind("    atom ", 0) == 0) {
        const std::size_t t = line.find("TOT=");
        if (t != std::string::npos) tot.push_back(std::stod(line.substr(t + 4)));
    }
    return tot;
}

// Every FCHK, Molden and JSON file below the given test data folders that loads: the self-test
// passes and the run goes on to the NAO stage and the completion line. Returns how many loaded.
// (The damaged inputs pass the self-test too but are refused after it, by design: not here.)
int self_test_every_file(std::initializer_list<const char*> folders) {
    int reached = 0;
    for (const char* folder : folders)
        for (const std::string& p : pravik::test::testdata_files(folder, {".fchk", ".fch", ".molden", ".json"}, true)) {
            if (contains(p, ".ref.json")) continue;
            const RunResult r = run_nao("-q --test-nao -i " + shq(p));
            if (!contains(r.out, "  NAO driver test (--test-nao)")) continue;  // the reader refused it
            ++reached;
            EXPECT_TRUE(contains(r.out, "  NAO data:\n")) << p;
            EXPECT_TRUE(contains(r.out, "\n  RESULT: PASS\n")) << p << "\n" << r.out;
            // psi4's FCHK files that store an ECP atom as a lighter element pass the self-test, but
            // the element's empty core shells refuse them after the NAO build.
            if (contains(p, "psi4/ecp/hi_hf_def2tzvp.fchk") || contains(p, "psi4/ecp/xef2_hf_def2svp.fchk")) {
                EXPECT_EQ(r.status, 1) << p << "\n" << r.out;
                EXPECT_TRUE(contains(r.out, "ERROR! - the density leaves the core shells of this atom empty")) << r.out;
                continue;
            }
            EXPECT_EQ(r.status, 0) << p << "\n" << r.out;
            EXPECT_TRUE(contains(r.out, "> Calculation completed")) << p;
        }
    return reached;
}

TEST(NaoRun, SelfTestPassesOnEveryReadableWavefunctionFile) {
    EXPECT_GE(self_test_every_file({"psi4", "nwchem", "xtb"}), 90);
}

TEST(NaoRun, SelfTestPassesOnEveryReadableExternalWavefunctionFile) {
    EXPECT_GE(self_test_every_file({"external"}), 45);
}

TEST(NaoRun, SummaryCountsOfWater) {
    struct Case {
        const char* file;
        const char* rank;
        const char* cvr;
    };
    const Case cases[] = {
        {"psi4/fchk/h2o_hf_ccpvdz.fchk", "    n_nao / n_ao:          24 / 24 (full rank)            \n",
         "    Cor / Val / Ryd:       1 / 6 / 17\n"},
        {"psi4/fchk/h2o_hf_631gd_cart.fchk", "    n_nao / n_ao:          19 / 19 (full rank)            \n",
         "    Cor / Val / Ryd:       1 / 6 / 12\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_nao("--test-nao -i " + shq(testdata(c.file)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, c.rank)) << r.out;
        EXPECT_TRUE(contains(r.out, c.cvr)) << r.out;
        EXPECT_TRUE(contains(r.out, "    fixdm applied: n_neg=0 n_pauli=0 |\u0394trace|=")) << r.out;
        EXPECT_TRUE(contains(r.out, "\n> Building natural atomic orbitals (NAO)...")) << r.out;
    }
}

TEST(NaoRun, DebugPopulationsSumToElectronCountAndAgreeOverThreads) {
    const std::string file = shq(testdata("psi4/fchk/benzene_hf_ccpvdz.fchk"));
    const RunResult r1 = run_nao("-q --no-nrep --nao-debug -i " + file);
    ASSERT_EQ(r1.status, 0) << r1.out;
    const std::vector<double> tot = debug_totals(r1.out, "post-finalize");
    ASSERT_EQ(tot.size(), 12u);
    double sum = 0.0;
    for (double t : tot) sum += t;
    EXPECT_NEAR(sum, 42.0, 12 * 5e-6);  // printed with five decimals
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(tot[i], tot[0], 1.1e-5);
    // Eight threads print the same trace.
    const RunResult r8 = pravik::test::run_pravik("-q --no-nrep --nao-debug -n 8 -i " + file,
                                                  "-u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET "
                                                  "-u PRAVIK_NO_REEXEC");
    ASSERT_EQ(r8.status, 0);
    EXPECT_EQ(debug_totals(r8.out, "post-finalize"), tot);
    EXPECT_EQ(debug_totals(r8.out, "post-fixdm"), debug_totals(r1.out, "post-fixdm"));
}

TEST(NaoRun, UnsolvableBlockFailsTheSelfTestAndTheStage) {
    // A hand-written FCHK of H2 whose first atom carries two identical s shells: stage 1 cannot
    // solve that atom's s block, so the build fails instead of going on with missing NAOs.
    const std::string file = shq(pravik::test::project_data("nao/h2_duplicate_shell.fchk"));
    const RunResult t = run_nao("--test-nao -i " + file);
    EXPECT_EQ(t.status, 1);
    EXPECT_TRUE(contains(t.out, "  stage_atdiag: S_avg not SPD (intra-atomic LD); info=")) << t.out;
    EXPECT_TRUE(contains(t.out, "  stage1 (regular): atom 1 L=0 atdiag ierr=2\n"));
    EXPECT_TRUE(contains(t.out, "  RESULT: FAIL   (compute_nao ierr = 2)\n"));
    EXPECT_EQ(t.err, "STOP 1\n");

    const RunResult r = run_nao("-i " + file);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "> Building natural atomic orbitals (NAO)...  stage_atdiag: S_avg not SPD")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  ERROR: compute_nao ierr=2\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "> Calculation completed"));
}

TEST(NaoRun, DebugAtomOutsideTheMoleculeRunsWithoutItsDumps) {
    // No range check: the trace runs, and the dumps of one atom find no NAO of it.
    for (const char* atom : {"4", "0", "-2"}) {
        const RunResult r = run_nao(std::string("-q --nao-debug-atom ") + atom + " -i " +
                                    shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")));
        EXPECT_EQ(r.status, 0) << atom << "\n" << r.out;
        EXPECT_EQ(r.err, "") << atom;
        EXPECT_TRUE(contains(r.out, "  [DEBUG] per-atom populations")) << r.out;
        EXPECT_FALSE(contains(r.out, "[DEBUG] T_aonao columns for atom")) << r.out;
        EXPECT_FALSE(contains(r.out, "[DEBUG] D_nao for atom")) << r.out;
    }
    const RunResult ok = run_nao("-q --nao-debug-atom 3 -i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")));
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(contains(ok.out, "  [DEBUG] T_aonao columns for atom 3 \u2014 post-Stage 1:\n"));
}

TEST(NaoRun, CorrelatedDensityReportOnlyUnlessForced) {
    // A CIS density with a negative natural occupation (read in place from the external data).
    const std::string file = shq(testdata("external/iodata/fchk/2h-azirine-ci.fchk"));
    const RunResult r = run_nao("--test-nao --nao-debug -i " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    Reference type:        post-HF / NO density\n"));
    EXPECT_FALSE(contains(r.out, "    fixdm applied:"));
    EXPECT_TRUE(contains(r.out, "  nrep (post-HF, total): occ range [ -5.34E-03,   2.00E+00]  |dtrace|="))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  nrep (post-HF, total): NOT modifying D_ao  (pass --force-nrep to override)\n"));

    // Forced: the self-test's build corrects the density, so the NAO stage after it finds
    // nothing left to fix.
    const RunResult f = run_nao("--test-nao --force-nrep --nao-debug -i " + file);
    ASSERT_EQ(f.status, 0) << f.out;
    EXPECT_TRUE(contains(f.out, "    fixdm applied: n_neg=8 n_pauli=7 |\u0394trace|=  3.79E-04\n")) << f.out;
    EXPECT_TRUE(contains(f.out, "  nrep (total): n_neg=8 n_pauli=7 |dtrace|=  3.79E-04   D_ao re-built\n")) << f.out;
    EXPECT_TRUE(contains(f.out, "   D_ao re-built\n")) << f.out;
    EXPECT_TRUE(contains(f.out, "   no fix needed\n")) << f.out;

    const RunResult s = run_nao("--test-nao --no-nrep -i " + file);
    ASSERT_EQ(s.status, 0);
    EXPECT_FALSE(contains(s.out, "    fixdm applied:"));
}

}  // namespace
