#include "xtb/teams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <omp.h>

#include "test_support.h"
#include "linalg/linalg.h"
#include "core/overlap.h"
#include "readers/xyz.h"
#include "xtb/aes.h"
#include "xtb/basis.h"
#include "xtb/d4.h"
#include "xtb/gfn2_params.h"
#include "xtb_fixtures.h"
#include "xtb_single_point.h"

namespace pravik {
namespace {

bool same_bits(const Matrix& a, const Matrix& b) {
    return a.rows == b.rows && a.cols == b.cols && std::memcmp(a.ptr(), b.ptr(), sizeof(double) * a.size()) == 0;
}

// Runs f with the given OpenMP and BLAS thread counts and every team forced to that size (however
// busy the machine is), and restores one thread afterwards.
template <class F>
void with_threads(int n, F f) {
    omp_set_num_threads(n);
    set_blas_threads(n);
    {
        const forced_team_scope forced(n);
        f();
    }
    omp_set_num_threads(1);
    set_blas_threads(1);
}

TEST(ModelTeams, IdleCoresAreBetweenOneAndTheProcessorCount) {
    const int idle = idle_cores();
    EXPECT_GE(idle, 1);
    EXPECT_LE(idle, omp_get_num_procs());
}

// Inside the model's scope BLAS is on one thread and the thread count is restored afterwards.
TEST(ModelTeams, ModelScopeRestoresTheThreadCounts) {
    with_threads(8, [] {
        {
            const model_threads_scope outer;
            EXPECT_TRUE(xtb_blas_single());
            {
                const model_threads_scope inner;
                EXPECT_TRUE(xtb_blas_single());
            }
            EXPECT_TRUE(xtb_blas_single());
        }
        EXPECT_FALSE(xtb_blas_single());
        EXPECT_EQ(omp_get_max_threads(), 8);
        EXPECT_EQ(saved_blas_threads(), 8);
    });
}

// Panels of the result shared out over three threads and over eight give the same bits, and those
// of one BLAS call wherever the library's kernels round alike however a product is cut (else the
// same up to round-off), for every transposition the model uses and with beta 0 and 1.
TEST(ModelTeams, PanelProductsMatchOneBlasCallBitForBit) {
    struct Case {
        char ta, tb;
        int m, n, k;
        double alpha, beta;
    };
    const Case cases[] = {{'N', 'N', 360, 360, 360, 1.0, 0.0},
                          {'T', 'N', 301, 333, 290, 1.0, 0.0},
                          {'N', 'T', 420, 420, 97, -0.3, 1.0},
                          {'N', 'N', 1100, 1100, 40, 1.0, 0.0}};
    for (const Case& c : cases) {
        const int ar = c.ta == 'N' ? c.m : c.k, ac = c.ta == 'N' ? c.k : c.m;
        const int br = c.tb == 'N' ? c.k : c.n, bc = c.tb == 'N' ? c.n : c.k;
        Matrix A(ar, ac), B(br, bc), C0(c.m, c.n), C1;
        for (std::size_t i = 0; i < A.size(); ++i) A.data[i] = std::sin(0.37 * i);
        for (std::size_t i = 0; i < B.size(); ++i) B.data[i] = std::cos(0.11 * i);
        for (std::size_t i = 0; i < C0.size(); ++i) C0.data[i] = std::sin(0.05 * i);
        C1 = C0;
        Matrix C3 = C0;
        with_threads(1, [&] {
            blas_gemm(c.ta, c.tb, c.m, c.n, c.k, c.alpha, A.ptr(), ar, B.ptr(), br, c.beta, C0.ptr(), c.m);
        });
        for (int team : {3, 8})
            with_threads(team, [&] {
                const model_threads_scope model_threads;
                xtb_gemm(c.ta, c.tb, c.m, c.n, c.k, c.alpha, A.ptr(), ar, B.ptr(), br, c.beta,
                         (team == 3 ? C3 : C1).ptr(), c.m);
            });
        SCOPED_TRACE(std::string(1, c.ta) + c.tb + " " + std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                     std::to_string(c.k));
        EXPECT_TRUE(same_bits(C3, C1));
        if (test::blas_products_cut_invariant()) {
            EXPECT_TRUE(same_bits(C0, C1));
        }
        for (std::size_t i = 0; i < C0.size(); ++i)
            ASSERT_NEAR(C1.data[i], C0.data[i], 1e-12 * (1.0 + std::fabs(C0.data[i])));
    }
}

// Teams of the sizes the invariance tests force: even and uneven shares of the parts.
constexpr int kForcedTeams[] = {1, 4, 5, 8};

// The atomic moments of a 608-AO record carry the same bits on teams of 1, 4, 5 and 8 threads.
TEST(ModelTeams, AtomicMomentsDoNotDependOnTheThreadCount) {
    const wavefunction wf = test::carbon_grid_record();
    ASSERT_GT(wf.n_ao, 0);
    Matrix P, dip, quad;
    test::smooth_moment_inputs(wf, P, dip, quad);
    std::vector<double> mu[4], theta[4];
    for (int t = 0; t < 4; ++t)
        with_threads(kForcedTeams[t], [&] { gfn2_atomic_multipoles(wf, P, wf.S_ao, dip, quad, mu[t], theta[t]); });
    for (int t = 1; t < 4; ++t) {
        EXPECT_EQ(mu[0], mu[t]) << kForcedTeams[t] << " threads";
        EXPECT_EQ(theta[0], theta[t]) << kForcedTeams[t] << " threads";
    }
}

// The AES Fock terms (each AO pair formed once for both elements) and the D4 three-body sum of
// the 152-atom carbon grid carry the same bits on teams of 1, 4, 5 and 8 threads.
TEST(ModelTeams, AesFockAndThreeBodySumDoNotDependOnTheThreadCount) {
    const wavefunction wf = test::carbon_grid_record();
    ASSERT_GT(wf.n_ao, 0);
    Matrix P, dip, quad;
    test::smooth_moment_inputs(wf, P, dip, quad);
    std::vector<double> vq(wf.n_atoms), vd(3 * wf.n_atoms), vt(6 * wf.n_atoms);
    for (int a = 0; a < wf.n_atoms; ++a) {
        vq[a] = 0.01 * std::sin(a);
        for (int c = 0; c < 3; ++c) vd[3 * a + c] = 0.02 * std::cos(a + c);
        for (int c = 0; c < 6; ++c) vt[6 * a + c] = 0.03 * std::sin(2 * a + c);
    }
    Matrix xyz(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int c = 0; c < 3; ++c) xyz(a, c) = wf.coords(a, c) * GFN2_BOHR_PER_ANGSTROM;
    std::vector<double> cn;
    gd4_coordination_number(wf.atomic_numbers, xyz, cn);
    Matrix f[4];
    std::vector<double> e3[4];
    for (int t = 0; t < 4; ++t)
        with_threads(kForcedTeams[t], [&] {
            f[t] = P;  // any start: the terms are subtracted from it
            gfn2_aes_fock(wf, wf.S_ao, dip, quad, vq, vd, vt, f[t]);
            gd4_model model;
            gd4_new_model(model, wf.atomic_numbers);
            gd4_three_body_energy(model, wf.atomic_numbers, xyz, cn, gd4_gfn2_params, e3[t]);
        });
    for (int t = 1; t < 4; ++t) {
        EXPECT_TRUE(same_bits(f[0], f[t])) << kForcedTeams[t] << " threads";
        EXPECT_EQ(e3[0], e3[t]) << kForcedTeams[t] << " threads";
    }
    EXPECT_FALSE(same_bits(f[0], P));
    for (int mu = 0; mu < wf.n_ao; ++mu)  // P is symmetric, and both elements of a pair get the same terms
        for (int nu = 0; nu < mu; ++nu) ASSERT_EQ(f[0](mu, nu), f[0](nu, mu));
}

// A whole single point of coronene (108 AOs; the overlap and multipole set-up run on teams) gives
// the same energy and density bits on teams of 1, 4, 5 and 8 threads.
TEST(ModelTeams, CoroneneSinglePointDoesNotDependOnTheThreadCount) {
    wavefunction atoms;
    int status = 0;
    parse_xyz_file(test::testdata("bench/coronene.xyz"), atoms, status);
    ASSERT_EQ(status, 0);
    test::SinglePoint sp[4];
    for (int t = 0; t < 4; ++t)
        with_threads(kForcedTeams[t], [&] {
            wavefunction wf = atoms;
            sp[t] = test::gfn2_single_point(wf, 1.0e-6);
        });
    ASSERT_EQ(sp[0].status, 0);
    for (int t = 1; t < 4; ++t) {
        SCOPED_TRACE(std::to_string(kForcedTeams[t]) + " threads");
        ASSERT_EQ(sp[t].status, 0);
        EXPECT_EQ(sp[0].energy, sp[t].energy);
        EXPECT_TRUE(same_bits(sp[0].scc.dmat, sp[t].scc.dmat));
        EXPECT_TRUE(same_bits(sp[0].scc.c, sp[t].scc.c));
    }
}

}  // namespace
}  // namespace pravik
