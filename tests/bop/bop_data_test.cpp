// The projection on real wavefunctions: FCHK files read, NAOs built, natural valence basis,
// bond orders and pair matrix, then the projection as the driver runs it.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bop/bop_analysis.h"
#include "bop/bop_posthf.h"
#include "bop/density.h"
#include "core/console.h"
#include "linalg/linalg.h"
#include "driver/analysis.h"
#include "driver/bop_stage.h"
#include "driver/input.h"
#include "nao/driver.h"
#include "test_support.h"

namespace pravik {
namespace {

struct Analysis {
    wavefunction wf;
    naodata nao;
    analysis_arrays a;
};

// Load, NAOs and projection inputs; then the BOP stage (quiet).
void analyse(const std::string& file, Analysis& r, const std::string& pathway = "", int basis_code = 3) {
    const bool quiet = console_flags.quiet;
    console_flags.quiet = true;
    int status = 0;
    testing::internal::CaptureStdout();
    read_input_file(file, r.wf, status);
    ASSERT_EQ(status, 0) << testing::internal::GetCapturedStdout();
    naoopts opts;
    compute_nao(r.wf, r.nao, opts, status);
    ASSERT_EQ(status, 0) << testing::internal::GetCapturedStdout();
    ASSERT_EQ(build_analysis_inputs(r.a, r.wf, r.nao, basis_code, pathway, ""), 0) << testing::internal::GetCapturedStdout();
    run_bop_stage(r.a, pathway, "");
    testing::internal::GetCapturedStdout();
    console_flags.quiet = quiet;
}

std::string summary_text(const Analysis& r, const std::string& pathway = "") {
    testing::internal::CaptureStdout();
    print_summary(r.a, scope_label(pathway, ""), !pathway.empty());
    con_flush();
    return testing::internal::GetCapturedStdout();
}

double atom_qorv(const Analysis& r, int atom) {
    double q = 0.0;
    for (int i = r.a.atom_ranges(atom, 0) - 1; i <= r.a.atom_ranges(atom, 1) - 1; ++i) q += r.a.d_del(i, i);
    return q;
}

double min_eigenvalue(const Matrix& M) {
    Matrix c = M;
    std::vector<double> w;
    Matrix V;
    sym_eigen(c, w, V);
    return w.empty() ? 0.0 : w.back();
}

double max_abs(const Matrix& M) {
    double m = 0.0;
    for (double v : M.data) m = std::max(m, std::fabs(v));
    return m;
}

Matrix halved(const Matrix& M) {
    Matrix h = M;
    for (double& v : h.data) v *= 0.5;
    return h;
}

TEST(BopData, DiatomicsAndSinglePairsHaveNoDelocalizedDensity) {
    for (const char* f : {"psi4/fchk/h2_hf_ccpvdz.fchk", "psi4/fchk/n2_ccsd_ccpvdz.fchk",
                          "psi4/fchk/o2_uhf_ccpvdz.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        EXPECT_EQ(max_abs(r.a.d_del), 0.0) << f;
        const std::string s = summary_text(r);
        EXPECT_NE(s.find("Total QORV_G population:            0.00000"), std::string::npos) << f << "\n" << s;
    }
    Analysis r;
    analyse(test::testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk"), r, "1-2");
    EXPECT_EQ(max_abs(r.a.d_del), 0.0);
    const std::string s = summary_text(r, "1-2");
    EXPECT_NE(s.find("Total QORV_P population:            0.00000"), std::string::npos) << s;
    // EDLB equals ED: the two population lines carry the same numbers.
    const std::size_t ed = s.find("Total   ED_P population:"), edlb = s.find("Total EDLB_P population:");
    ASSERT_NE(ed, std::string::npos);
    EXPECT_EQ(s.substr(ed + 24, 40), s.substr(edlb + 24, 40));
}

TEST(BopData, ProjectionIsAtomBlockDiagonalAndPositive) {
    for (const char* f : {"psi4/fchk/c2h4_b3lyp_ccpvdz.fchk", "psi4/fchk/ch3_uhf_ccpvdz.fchk",
                          "psi4/fchk/h2o_mp2relaxed_df_ccpvdz.fchk", "psi4/fchk/nh3_hf_631gd_cart.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        Matrix P;
        bop_analysis(r.a.spin ? r.a.d_tot_alpha : halved(r.a.d_sub), r.a.pm, r.a.atom_ranges, P);
        const int n_atoms = r.a.pm.rows;
        for (int a = 0; a < n_atoms; ++a)
            for (int b = 0; b < n_atoms; ++b) {
                if (a == b) continue;
                for (int i = r.a.atom_ranges(a, 0) - 1; i <= r.a.atom_ranges(a, 1) - 1; ++i)
                    for (int j = r.a.atom_ranges(b, 0) - 1; j <= r.a.atom_ranges(b, 1) - 1; ++j)
                        ASSERT_NEAR(P(i, j), 0.0, 1e-12) << f;
            }
        EXPECT_GE(min_eigenvalue(P), -1e-12) << f;
        EXPECT_GE(min_eigenvalue(r.a.d_del), -1e-12) << f;
        double q = 0.0;
        for (int i = 0; i < r.a.d_del.rows; ++i) q += r.a.d_del(i, i);
        EXPECT_GT(q, 1e-3) << f;
    }
}

TEST(BopData, ClosedShellAsRhfAndAsUhfPrintsTheSameSummary) {
    Analysis rhf, uhf;
    analyse(test::testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk"), rhf);
    analyse(test::project_data("bop/c2h4_uhf_ccpvdz.fchk"), uhf);
    EXPECT_EQ(rhf.a.bop_cycles, 1);
    EXPECT_EQ(uhf.a.bop_cycles, 2);
    ASSERT_TRUE(uhf.a.spin);
    for (int atom = 0; atom < 6; ++atom) EXPECT_NEAR(atom_qorv(rhf, atom), atom_qorv(uhf, atom), 1e-8);
    // The spinless lines of the unrestricted summary are those of the restricted one.
    const std::string s_rhf = summary_text(rhf), s_uhf = summary_text(uhf);
    for (const char* label : {"Total   ED_G", "Total EDLB_G", "Total QORV_G"}) {
        const std::size_t a = s_rhf.find(label), b = s_uhf.find(label);
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        EXPECT_EQ(s_rhf.substr(a, s_rhf.find('\n', a) - a), s_uhf.substr(b, s_uhf.find('\n', b) - b));
    }
}

TEST(BopData, IdempotentDensityThroughTheLayeredPathGivesTheHfResult) {
    // The valence block of a determinant's NAO density is not idempotent; the projector onto its
    // leading eigenvectors (occupation 2) is, and has the molecule's bonding pattern.
    for (const char* f : {"psi4/fchk/c2h4_hf_ccpvdz.fchk", "psi4/fchk/h2o_hf_ccpvdz.fchk",
                          "psi4/fchk/ch4_b3lyp_ccpvdz.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        const int n = r.a.d_sub.rows;
        Matrix c = r.a.d_sub, V;
        std::vector<double> w;
        sym_eigen(c, w, V);
        Matrix D(n, n);
        for (int k = 0; k < n && w[k] > 1.0; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) D(i, j) += 2.0 * V(i, k) * V(j, k);

        Matrix P, direct;
        bop_analysis(halved(D), r.a.pm, r.a.atom_ranges, P);
        compute_d_del(D, P, direct);
        Matrix layered;
        int cycles = 0;
        bop_posthf_restricted(D, r.a.pm, r.a.atom_ranges, layered, &cycles);
        EXPECT_EQ(cycles, 1) << f;
        double diff = 0.0, q = 0.0;
        for (std::size_t i = 0; i < direct.size(); ++i) diff = std::max(diff, std::fabs(direct.data[i] - layered.data[i]));
        for (int i = 0; i < n; ++i) q += direct(i, i);
        EXPECT_LT(diff, 1e-10) << f;
        EXPECT_GT(q, 1e-3) << f;
    }
}

TEST(BopData, CorrelatedDensityRunsLayerByLayer) {
    Analysis r;
    analyse(test::testdata("psi4/fchk/h2o_ccsd_ccpvdz.fchk"), r);
    ASSERT_TRUE(r.a.post_hf);
    EXPECT_GT(r.a.bop_cycles, 1);
    EXPECT_GE(min_eigenvalue(r.a.d_del), -1e-12);
    EXPECT_GT(atom_qorv(r, 0), 1e-3);
    EXPECT_NEAR(atom_qorv(r, 1), atom_qorv(r, 2), 1e-6);  // the two hydrogens
}

TEST(BopData, BenzeneAtomsAreEqualAndTheRingPrintsItsIndex) {
    Analysis r;
    analyse(test::project_data("bop/benzene_d6h_hf_631g.fchk"), r);
    for (int atom = 1; atom < 6; ++atom) {
        EXPECT_NEAR(atom_qorv(r, atom), atom_qorv(r, 0), 1e-6) << "C" << atom + 1;
        EXPECT_NEAR(atom_qorv(r, atom + 6), atom_qorv(r, 6), 1e-6) << "H" << atom + 7;
    }
    EXPECT_GT(atom_qorv(r, 0), 0.5);

    Analysis ring;
    analyse(test::project_data("bop/benzene_d6h_hf_631g.fchk"), ring, "1-2-3-4-5-6-1");
    const std::string s = summary_text(ring, "1-2-3-4-5-6-1");
    const std::size_t cdi = s.find("    Cyclic Delocal. Index (CDI):       ");
    ASSERT_NE(cdi, std::string::npos) << s;
    const double index = std::stod(s.substr(cdi + 39, 12));
    EXPECT_NEAR(index, atom_qorv(ring, 0), 1e-5);
    EXPECT_GT(index, 0.1);
}

TEST(BopData, OneAndEightThreadsAgree) {
    const int saved = omp_get_max_threads();
    Analysis one, eight;
    omp_set_num_threads(1);
    analyse(test::testdata("psi4/fchk/benzene_b3lyp_ccpvdz.fchk"), one);
    omp_set_num_threads(8);
    analyse(test::testdata("psi4/fchk/benzene_b3lyp_ccpvdz.fchk"), eight);
    omp_set_num_threads(saved);
    double diff = 0.0;
    for (std::size_t i = 0; i < one.a.d_del.size(); ++i)
        diff = std::max(diff, std::fabs(one.a.d_del.data[i] - eight.a.d_del.data[i]));
    EXPECT_LT(diff, 1e-10);
    EXPECT_EQ(summary_text(one), summary_text(eight));
}

}  // namespace
}  // namespace pravik
