#include "nao/driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numeric>

#include "core/console.h"
#include "nao/debug.h"
#include "nao_fixtures.h"

namespace pravik {
namespace {

using test::make_s_wavefunction;
using test::SAtom;

struct Built {
    int ierr = -1;
    std::string out;
};

Built build(wavefunction& wf, naodata& nao, naoopts opts = {}) {
    Built b;
    testing::internal::CaptureStdout();
    compute_nao(wf, nao, opts, b.ierr);
    con_flush();
    b.out = testing::internal::GetCapturedStdout();
    return b;
}

double trace_ds(const wavefunction& wf) {
    double t = 0.0;
    for (int i = 0; i < wf.n_ao; ++i)
        for (int j = 0; j < wf.n_ao; ++j) t += wf.D_ao(i, j) * wf.S_ao(j, i);
    return t;
}

void expect_orthonormal(const naodata& nao, double tol) {
    for (int i = 0; i < nao.n_nao; ++i)
        for (int j = 0; j < nao.n_nao; ++j) EXPECT_NEAR(nao.S_nao(i, j), i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

// LiH: Li with three s functions (1s core, 2s valence, a Rydberg), H with two.
wavefunction lih() {
    return make_s_wavefunction({{3, 0, 0, 0, {16.0, 0.6, 0.04}}, {1, 0, 0, 3.0, {1.2, 0.15}}});
}

TEST(NaoDriver, LiHLabelsPopulationsAndOrthonormality) {
    wavefunction wf = lih();
    const double ne = trace_ds(wf);
    ASSERT_NEAR(ne, 4.0, 1e-10);
    naodata nao;
    const Built b = build(wf, nao);
    ASSERT_EQ(b.ierr, 0) << b.out;
    EXPECT_EQ(b.out, "");  // no debug: silent
    EXPECT_EQ(nao.n_nao, 5);
    EXPECT_EQ(nao.nao_type, (std::vector<int>{1, 2, 3, 2, 3}));
    EXPECT_EQ(nao.nao_n, (std::vector<int>{1, 2, 3, 1, 2}));
    EXPECT_EQ(nao.nao_atom, (std::vector<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(nao.atom_first_nao, (std::vector<int>{1, 4}));
    EXPECT_EQ(nao.atom_last_nao, (std::vector<int>{3, 5}));
    EXPECT_EQ(nao.atom_nao_count, (std::vector<int>{3, 2}));
    expect_orthonormal(nao, 1e-10);
    const double pop = std::accumulate(nao.nao_occ.begin(), nao.nao_occ.begin() + nao.n_nao, 0.0);
    EXPECT_NEAR(pop, 4.0, 1e-8);
    EXPECT_GT(nao.nao_occ[0], 1.99);  // Li 1s core
    EXPECT_TRUE(nao.fixdm_applied);   // automatic mode on an SCF density
    EXPECT_EQ(nao.fixdm_n_neg[0], 0);
    EXPECT_EQ(nao.fixdm_n_pauli[0], 0);
}

TEST(NaoDriver, LoneVectorsOfACascadeSetAreNormalised) {
    // One occupied and one empty Rydberg NAO: the empty one is projected against the occupied
    // one, which shortens it; as the only member of its set it must still come out
    // S-normalised, or its share of the density is lost from the populations.
    wavefunction wf;
    wf.n_ao = 2;
    wf.S_ao.assign(2, 2);
    wf.S_ao(0, 0) = wf.S_ao(1, 1) = 1.0;
    naodata nao;
    nao.n_nao = nao.n_ao = 2;
    nao.n_atoms = 1;
    nao.T_aonao.assign(2, 2);
    nao.T_aonao(0, 0) = 1.0;
    nao.T_aonao(0, 1) = 0.6;
    nao.T_aonao(1, 1) = 0.8;
    nao.nao_occ = {0.5, 0.0};
    nao.nao_type = {3, 3};
    nao.nao_atom = {1, 1};
    nao.nao_l = {0, 0};
    EXPECT_EQ(ryd_orth(wf, nao), 0);
    EXPECT_NEAR(nao.T_aonao(0, 1), 0.0, 1e-15);
    EXPECT_NEAR(nao.T_aonao(1, 1), 1.0, 1e-15);
    EXPECT_EQ(nao.T_aonao(0, 0), 1.0);
    EXPECT_EQ(nao.nao_occ[1], 1.0);
}

TEST(NaoDriver, SymmetryEquivalentAtomsAgree) {
    // H6 ring (closed shell): all six atoms equivalent.
    std::vector<SAtom> ring;
    for (int i = 0; i < 6; ++i)
        ring.push_back({1, 1.7 * std::cos(i * M_PI / 3), 1.7 * std::sin(i * M_PI / 3), 0.0, {1.2, 0.15}});
    wavefunction wf = make_s_wavefunction(ring);
    naodata nao;
    ASSERT_EQ(build(wf, nao).ierr, 0);
    std::vector<double> per_atom(6, 0.0);
    for (int k = 0; k < nao.n_nao; ++k) per_atom[nao.nao_atom[k] - 1] += nao.nao_occ[k];
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(per_atom[i], per_atom[0], 1e-10);
    EXPECT_NEAR(per_atom[0], 1.0, 1e-10);
}

TEST(NaoDriver, ThreadCountDoesNotChangeResult) {
    wavefunction wf1 = lih(), wf8 = lih();
    naodata n1, n8;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    ASSERT_EQ(build(wf1, n1).ierr, 0);
    omp_set_num_threads(8);
    ASSERT_EQ(build(wf8, n8).ierr, 0);
    omp_set_num_threads(saved);
    for (int k = 0; k < n1.n_nao; ++k) EXPECT_NEAR(n1.nao_occ[k], n8.nao_occ[k], 1e-12);
}

TEST(NaoDriver, MissingInputs) {
    naodata nao;
    {
        wavefunction wf;
        const Built b = build(wf, nao);
        EXPECT_EQ(b.ierr, 1);
        EXPECT_EQ(b.out, "  nao: Wavefunction has no AOs (n_ao = 0)\n");
    }
    {
        wavefunction wf = lih();
        wf.has_S = false;
        const Built b = build(wf, nao);
        EXPECT_EQ(b.ierr, 1);
        EXPECT_EQ(b.out, "  nao: Wavefunction has no S_ao (call compute_overlap_ao first)\n");
    }
    {
        wavefunction wf = lih();
        wf.has_D = false;
        const Built b = build(wf, nao);
        EXPECT_EQ(b.ierr, 1);
        EXPECT_EQ(b.out, "  nao: Wavefunction has no D_ao\n");
        EXPECT_EQ(nao.n_nao, 0);
        EXPECT_TRUE(nao.T_aonao.empty());
    }
}

TEST(NaoDriver, UnsolvableStage1BlockFailsTheBuild) {
    // Two identical s shells on hydrogen: the averaged overlap is singular.
    wavefunction wf = make_s_wavefunction({{1, 0, 0, 0, {1.2, 1.2}}, {1, 0, 0, 1.4, {1.2}}});
    naodata nao;
    const Built b = build(wf, nao);
    EXPECT_EQ(b.ierr, NAO_ERR_STAGE1);
    EXPECT_NE(b.out.find("  stage_atdiag: S_avg not SPD (intra-atomic LD); info="), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("  stage1 (regular): atom 1 L=0 atdiag ierr=2\n"), std::string::npos) << b.out;
}

TEST(NaoDriver, DiscardDropsDependentRydbergOnly) {
    // Two hydrogens 0.005 bohr apart: their diffuse functions are linearly dependent,
    // their valence functions are not.
    wavefunction wf = make_s_wavefunction({{1, 0, 0, 0, {1.2, 0.01}}, {1, 0, 0, 0.005, {1.2, 0.01}}});
    naodata nao;
    nao_set_debug(true, 1);
    const Built b = build(wf, nao);
    nao_set_debug(false);
    ASSERT_EQ(b.ierr, 0) << b.out;
    EXPECT_EQ(nao.n_nao, 3);
    EXPECT_EQ(nao.n_discrd_rounds, 1);
    int n_val = 0, n_ryd = 0;
    for (int k = 0; k < nao.n_nao; ++k) (nao.nao_type[k] == 2 ? n_val : n_ryd) += 1;
    EXPECT_EQ(n_val, 2);
    EXPECT_EQ(n_ryd, 1);
    EXPECT_EQ(nao.nao_type[3], 0);  // entries beyond n_nao are cleared
    for (int i = 0; i < wf.n_ao; ++i) EXPECT_EQ(nao.T_aonao(i, 3), 0.0);
    EXPECT_NE(b.out.find("  discrd: dropped 1 Rydberg NAOs; n_nao = 3\n"), std::string::npos) << b.out;
    const double pop = std::accumulate(nao.nao_occ.begin(), nao.nao_occ.begin() + nao.n_nao, 0.0);
    EXPECT_NEAR(pop, 2.0, 1e-8);
}

TEST(NaoDriver, ValenceDependenceIsNotPinnedOnRydbergs) {
    // Two coincident valence functions; the only Rydberg functions sit on a molecule far away and
    // take no part in the dependency. The discard stops with its message instead of dropping
    // them, keeps every NAO, and the valence orthogonalisation then fails the build.
    wavefunction wf = make_s_wavefunction({{1, 0, 0, 0, {1.2}},
                                           {1, 0, 0, 1e-7, {1.2}},
                                           {1, 60.0, 0, 0, {1.2, 0.1}},
                                           {1, 61.4, 0, 0, {1.2, 0.1}}});
    naodata nao;
    const Built b = build(wf, nao);
    EXPECT_NE(b.out.find(" but no Rydberg NAO carries weight; aborting (likely a Cor/Val LD)\n"), std::string::npos)
        << b.out;
    EXPECT_EQ(nao.n_nao, 6);
    EXPECT_EQ(b.ierr, NAO_ERR_CASCADE) << b.out;
    EXPECT_NE(b.out.find("  cascade: OWSO(val) reported singularity\n"), std::string::npos) << b.out;
}

TEST(NaoDriver, DebugTraceOnlyWhenSwitchedOn) {
    wavefunction wf = lih();
    naodata nao;
    nao_set_debug(true, 2);
    const Built b = build(wf, nao);
    nao_set_debug(false, 1);
    ASSERT_EQ(b.ierr, 0);
    auto count = [&](const std::string& s) {
        std::size_t n = 0, pos = 0;
        while ((pos = b.out.find(s, pos)) != std::string::npos) ++n, ++pos;
        return n;
    };
    EXPECT_EQ(count("  [DEBUG STAGE] "), 15u);
    EXPECT_NE(b.out.find("  nao: atdiag form = (S D S) v = n S v   [renormalized]\n"), std::string::npos);
    EXPECT_NE(b.out.find("  [DEBUG STAGE] Cascade step 6.2 \u2014 cgs2(val \u27c2 core) DONE\n"), std::string::npos);
    EXPECT_NE(b.out.find("  [DEBUG] T_aonao columns for atom 2 \u2014 post-Stage 1:\n"), std::string::npos);
    EXPECT_NE(b.out.find("  [DEBUG] ATDIAG atom=2 L=0 (2 regular) shells:\n"), std::string::npos);
    EXPECT_EQ(b.out.find("ATDIAG atom=1"), std::string::npos);
    EXPECT_NE(b.out.find("  [DEBUG] D_nao for atom 2 (NAO range 4..5) \u2014 post-fixdm:\n"), std::string::npos);
    EXPECT_NE(b.out.find("  nrep (total): n_neg=0 n_pauli=0 |dtrace|="), std::string::npos);
    EXPECT_NE(b.out.find("    atom   1 (Li): NMB="), std::string::npos);

    // A debug atom beyond the molecule: no per-atom dumps, no failure.
    nao_set_debug(true, 7);
    const Built b7 = build(wf, nao);
    nao_set_debug(false, 1);
    EXPECT_EQ(b7.ierr, 0);
    EXPECT_EQ(b7.out.find("T_aonao columns"), std::string::npos);
    EXPECT_EQ(b7.out.find("D_nao for atom"), std::string::npos);
}

TEST(NaoDriver, BuildNaoBlocks) {
    naodata nao;
    nao.n_nao = 5;
    nao.nao_atom = {1, 1, 1, 2, 2};
    nao.nao_l = {0, 0, 1, 0, 0};
    int nb = 0;
    std::vector<int> s, e, a, l;
    build_nao_blocks(nao, nb, s, e, a, l);
    EXPECT_EQ(nb, 3);
    EXPECT_EQ(s, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(e, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(a, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(l, (std::vector<int>{0, 1, 0}));
}

TEST(NaoDriver, NewrydSingleRydbergAndRediagSingleRadial) {
    // A p block with one valence and one Rydberg function per m (6 NAOs, n_ao = 6).
    naodata nao;
    nao.n_nao = nao.n_ao = 6;
    nao.T_aonao.assign(6, 6);
    for (int i = 0; i < 6; ++i) nao.T_aonao(i, i) = 1.0;
    nao.nao_occ.assign(6, 0.5);
    nao.nao_atom.assign(6, 1);
    nao.nao_l.assign(6, 1);
    nao.nao_type = {2, 3, 2, 3, 2, 3};
    Matrix D(6, 6), S(6, 6);
    for (int i = 0; i < 6; ++i) {
        S(i, i) = 4.0;
        D(i, i) = 0.2 * (i + 1);
    }
    ASSERT_TRUE(newryd(nao, D, S, 1, 6, 1));
    // Rydberg positions 2, 4, 6: occupation = mean D / mean S, columns divided by sqrt(S) = 2.
    const double occ = (0.4 + 0.8 + 1.2) / 3.0 / 4.0;
    for (int p : {2, 4, 6}) {
        EXPECT_NEAR(nao.nao_occ[p - 1], occ, 1e-14);
        EXPECT_NEAR(nao.T_aonao(p - 1, p - 1), 0.5, 1e-14);
    }
    for (int p : {1, 3, 5}) EXPECT_EQ(nao.nao_occ[p - 1], 0.5);

    // rediag leaves a block with one radial function untouched.
    const Matrix T0 = nao.T_aonao;
    ASSERT_TRUE(rediag(nao, D, 1, 3, 1));
    EXPECT_EQ(nao.T_aonao.data, T0.data);
}

// An SCF-like density with a negative natural occupation (as from a correlated calculation).
wavefunction h2_with_fractional() {
    wavefunction wf = make_s_wavefunction({{1, 0, 0, 0, {1.2, 0.15}}, {1, 0, 0, 1.4, {1.2, 0.15}}});
    // Natural orbitals: S-orthonormal vectors from the Loewdin basis; occupations chosen by hand.
    const int n = wf.n_ao;
    Matrix Sc = wf.S_ao, U;
    std::vector<double> s;
    sym_eigen(Sc, s, U);
    Matrix X(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0.0;
            for (int k = 0; k < n; ++k) v += U(i, k) * U(j, k) / std::sqrt(s[k]);
            X(i, j) = v;
        }
    const double occ[4] = {1.95, 0.04, 0.02, -0.01};
    wf.D_ao.assign(n, n);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) wf.D_ao(i, j) += occ[k] * X(i, k) * X(j, k);
    wf.post_hf_density = true;
    return wf;
}

TEST(NaoDriver, PostHfDensityIsReportedNotChanged) {
    wavefunction wf = h2_with_fractional();
    const Matrix D0 = wf.D_ao;
    naodata nao;
    nao_set_debug(true, 1);
    const Built b = build(wf, nao);
    nao_set_debug(false, 1);
    ASSERT_EQ(b.ierr, 0);
    EXPECT_EQ(wf.D_ao.data, D0.data);
    EXPECT_FALSE(nao.fixdm_applied);
    EXPECT_EQ(nao.fixdm_n_neg[0], 1);
    EXPECT_NE(b.out.find("  nrep (post-HF, total): NOT modifying D_ao  (pass --force-nrep to override)\n"),
              std::string::npos)
        << b.out;
}

TEST(NaoDriver, ForcedCorrectionRebuildsDensity) {
    wavefunction wf = h2_with_fractional();
    naodata nao;
    naoopts opts;
    opts.nrep_mode = 2;
    const Built b = build(wf, nao, opts);
    ASSERT_EQ(b.ierr, 0);
    EXPECT_TRUE(nao.fixdm_applied);
    EXPECT_EQ(nao.fixdm_n_neg[0], 1);
    EXPECT_NEAR(nao.fixdm_dtrace, 0.01, 1e-9);
    EXPECT_NEAR(trace_ds(wf), 2.0, 1e-10);  // the integer trace is restored
    const double pop = std::accumulate(nao.nao_occ.begin(), nao.nao_occ.begin() + nao.n_nao, 0.0);
    EXPECT_NEAR(pop, 2.0, 1e-10);

    // Skipped correction: nothing changes, not applied.
    wavefunction wf2 = h2_with_fractional();
    const Matrix D0 = wf2.D_ao;
    opts.nrep_mode = 1;
    ASSERT_EQ(build(wf2, nao, opts).ierr, 0);
    EXPECT_FALSE(nao.fixdm_applied);
    EXPECT_EQ(wf2.D_ao.data, D0.data);
}

TEST(NaoDriver, OpenShellCorrectionKeepsTotalConsistent) {
    // Spin densities: alpha = the fractional density / 2 plus an overshoot, beta = the rest.
    wavefunction wf = h2_with_fractional();
    wf.unrestricted = true;
    wf.post_hf_density = false;
    const int n = wf.n_ao;
    wf.D_alpha.assign(n, n);
    wf.D_beta.assign(n, n);
    for (std::size_t i = 0; i < wf.D_ao.size(); ++i) {
        wf.D_alpha.data[i] = 0.5 * wf.D_ao.data[i];
        wf.D_beta.data[i] = 0.5 * wf.D_ao.data[i];
    }
    naodata nao;
    ASSERT_EQ(build(wf, nao).ierr, 0);
    EXPECT_TRUE(nao.fixdm_applied);
    EXPECT_EQ(nao.fixdm_n_neg[0], 1);
    EXPECT_EQ(nao.fixdm_n_neg[1], 1);
    for (std::size_t i = 0; i < wf.D_ao.size(); ++i)
        EXPECT_NEAR(wf.D_ao.data[i], wf.D_alpha.data[i] + wf.D_beta.data[i], 1e-14);
    // Total NAO occupations follow the corrected AO density.
    double pop = 0.0, pa = 0.0, pb = 0.0;
    for (int k = 0; k < nao.n_nao; ++k) {
        pop += nao.nao_occ[k];
        pa += nao.nao_occ_alpha[k];
        pb += nao.nao_occ_beta[k];
        EXPECT_NEAR(nao.nao_occ[k], nao.nao_occ_alpha[k] + nao.nao_occ_beta[k], 1e-12);
    }
    EXPECT_NEAR(pop, trace_ds(wf), 1e-10);
    EXPECT_NEAR(pa, 1.0, 1e-10);
    EXPECT_NEAR(pb, 1.0, 1e-10);
}

}  // namespace
}  // namespace pravik
