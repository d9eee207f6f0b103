#include "linalg/team_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "test_support.h"

namespace pravik {
namespace {
using test::pseudo_random_orthogonal;

// A large eigenproblem on teams of 1, 4, 5 and 8 threads (forced, however busy the machine is)
// gives the same bits, with eigenvectors that reproduce the matrix and stay orthonormal, for a
// spread spectrum and for a density-like one clustered at 0 and 2 with exact degeneracies.
TEST(Linalg, TeamEigenMatchesOneThread) {
    const int n = 457;  // above the team threshold, not a multiple of the block sizes
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "spread" : "clustered");
        // A = Q diag(lambda) Q^T with Q from the QR of a fixed pseudo-random matrix.
        const Matrix Q = pseudo_random_orthogonal(n, 12345u);
        std::vector<double> lambda(n);
        for (int k = 0; k < n; ++k)
            lambda[k] = kind == 0 ? std::sin(0.37 * k) * 3.0 + 0.01 * k : (k < n / 3 ? 2.0 : (k < n - 5 ? 0.0 : 0.1 * k / n));
        const Matrix A = test::symmetric_with_eigenvalues(Q, lambda);
        std::vector<double> w1(n);
        Matrix V1 = A;
        set_blas_threads(8);
        {
            const forced_team_scope forced(1);
            ASSERT_EQ(dsyevd_info_team('V', n, V1.ptr(), n, w1.data()), 0);
        }
        for (const int team : {4, 5, 8}) {
            std::vector<double> w(n);
            Matrix V = A;
            const forced_team_scope forced(team);
            ASSERT_EQ(dsyevd_info_team('V', n, V.ptr(), n, w.data()), 0);
            EXPECT_EQ(w, w1) << "team " << team;
            EXPECT_EQ(V.data, V1.data) << "team " << team;
        }
        set_blas_threads(1);
        double res = 0.0, orth = 0.0;
        for (int j = 0; j < n; j += 7) {
            for (int i = 0; i < n; ++i) {
                double av = 0.0;
                for (int k = 0; k < n; ++k) av += A(i, k) * V1(k, j);
                res = std::max(res, std::fabs(av - w1[j] * V1(i, j)));
            }
            for (int l = 0; l < n; l += 11) {
                double d = 0.0;
                for (int i = 0; i < n; ++i) d += V1(i, j) * V1(i, l);
                orth = std::max(orth, std::fabs(d - (j == l ? 1.0 : 0.0)));
            }
        }
        EXPECT_LT(res, 1e-12);
        EXPECT_LT(orth, 1e-12);
    }
}

// A randomised property test of the team path against DSYEVD: random orders between 400 and 1200,
// random eigenvectors, and each kind of spectrum that strains the divide and conquer: tight
// clusters, exact degeneracies (a density's 0 and 2) and a graded spectrum over twelve decades.
// The eigenvalues agree with DSYEVD's to 1e-13 of the norm, and the eigenvectors reproduce the
// matrix and are orthonormal to 1e-12 of it, on a team whose size is drawn too. The seed is
// printed; PRAVIK_TEST_SEED repeats a run.
TEST(Linalg, TeamEigenAgreesWithDsyevdOnRandomSpectra) {
    unsigned seed = std::random_device{}();
    if (const char* fixed = std::getenv("PRAVIK_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    SCOPED_TRACE("PRAVIK_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const char* kinds[] = {"clustered", "exactly degenerate", "graded"};
    for (int kind = 0; kind < 3; ++kind) {
        const int n = std::uniform_int_distribution<int>(kTeamEigenMinOrder, 1200)(rng);
        const int team = std::vector<int>{1, 4, 5, 8}[std::uniform_int_distribution<int>(0, 3)(rng)];
        SCOPED_TRACE(std::string(kinds[kind]) + ", n = " + std::to_string(n) + ", team " + std::to_string(team));
        std::vector<double> lambda(n);
        for (int k = 0; k < n; ++k) {
            if (kind == 0) {
                // Five clusters of width 1e-10 around random centres.
                lambda[k] = std::floor(uniform(0.0, 5.0)) * 1.7 - 3.0 + uniform(-1e-10, 1e-10);
            } else if (kind == 1) {
                // Occupations 2 and 0 repeated exactly, a few fractional ones between.
                const double u = uniform(0.0, 1.0);
                lambda[k] = u < 0.4 ? 2.0 : (u < 0.95 ? 0.0 : uniform(0.0, 2.0));
            } else {
                lambda[k] = (uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * std::pow(10.0, -12.0 * k / n);
            }
        }
        // A = Q diag(lambda) Q^T, exactly symmetric.
        const Matrix Q = pseudo_random_orthogonal(n, static_cast<unsigned>(rng()));
        Matrix QL = Q, A;
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) QL(i, k) *= lambda[k];
        blas_gemm('N', 'T', 1.0, QL, Q, 0.0, A);
        for (int j = 0; j < n; ++j)
            for (int i = j + 1; i < n; ++i) A(i, j) = A(j, i);
        double norm = 0.0;
        for (double l : lambda) norm = std::max(norm, std::fabs(l));

        Matrix R = A, V = A;
        std::vector<double> w_ref(n), w(n);
        ASSERT_EQ(dsyevd_info('V', n, R.ptr(), n, w_ref.data()), 0);
        ASSERT_EQ(team_sym_eigen(n, V.ptr(), n, w.data(), team), 0);
        double dw = 0.0;
        for (int k = 0; k < n; ++k) dw = std::max(dw, std::fabs(w[k] - w_ref[k]));
        EXPECT_LE(dw, 1e-13 * norm);
        // A V - V diag(w) and V^T V - I, all columns.
        Matrix AV, G;
        blas_gemm('N', 'N', 1.0, A, V, 0.0, AV);
        blas_gemm('T', 'N', 1.0, V, V, 0.0, G);
        double res = 0.0, orth = 0.0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                res = std::max(res, std::fabs(AV(i, j) - w[j] * V(i, j)));
                orth = std::max(orth, std::fabs(G(i, j) - (i == j ? 1.0 : 0.0)));
            }
        EXPECT_LE(res, 1e-12 * norm);
        EXPECT_LE(orth, 1e-12);
    }
}

// Tridiagonal of order n: diagonal d, off-diagonal e (n - 1 entries used).
struct Tridiagonal {
    std::vector<double> d, e;
};

Tridiagonal random_tridiagonal(int n, unsigned seed) {
    Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 0.0)};
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        t.d[i] = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        seed = seed * 1103515245u + 12345u;
        if (i + 1 < n) t.e[i] = static_cast<double>((seed >> 8) & 0xffff) / 65536.0 + 0.05;
    }
    return t;
}

// The tridiagonal form (DSYTRD) of Q diag(lambda) Q^T for a fixed pseudo-random orthogonal Q:
// repeated eigenvalues leave tiny off-diagonals and make the merges deflate heavily.
Tridiagonal reduced_tridiagonal(const std::vector<double>& lambda) {
    const int n = static_cast<int>(lambda.size());
    const Matrix Q = pseudo_random_orthogonal(n, 777u);
    Matrix QL = Q, A(n, n);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) QL(i, k) *= lambda[k];
    blas_gemm('N', 'T', 1.0, QL, Q, 0.0, A);
    Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 0.0)};
    std::vector<double> tau(n), work(64 * static_cast<std::size_t>(n));
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    dsytrd_("L", &n, A.ptr(), &n, t.d.data(), t.e.data(), tau.data(), work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return t;
}

TEST(Linalg, TridiagonalEigenOnTeamMatchesDstedc) {
    const blas_work_threads one_thread(0.0);  // the reference and the set-up on one thread
    struct Case {
        std::string name;
        Tridiagonal t;
    };
    std::vector<Case> cases;
    cases.push_back({"one leaf", random_tridiagonal(64, 1u)});
    cases.push_back({"just above one leaf", random_tridiagonal(65, 2u)});
    cases.push_back({"odd order, shared merge", random_tridiagonal(257, 3u)});
    cases.push_back({"several heights", random_tridiagonal(1031, 4u)});
    {
        // Zero couplings split off blocks of orders 1, 2, 5, 150 and larger ones.
        Tridiagonal t = random_tridiagonal(700, 5u);
        for (int cut : {99, 100, 102, 107, 257, 407}) t.e[cut] = 0.0;
        cases.push_back({"split at zero off-diagonals", t});
    }
    {
        // A coupling too small to matter at the top cut, yet above the splitting threshold:
        // the top merge deflates completely.
        Tridiagonal t = random_tridiagonal(512, 6u);
        t.d[255] = t.d[256] = 1e-3;
        t.e[255] = 1e-18;
        cases.push_back({"negligible coupling at the cut", t});
    }
    {
        // Wilkinson's matrix: pairs of eigenvalues equal to many digits deflate.
        const int n = 515;
        Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 1.0)};
        for (int i = 0; i < n; ++i) t.d[i] = std::fabs(i - (n - 1) / 2.0);
        cases.push_back({"close pairs", t});
    }
    {
        // A density-like spectrum: most eigenvalues exactly 0 or 2.
        const int n = 613;
        std::vector<double> lambda(n);
        for (int k = 0; k < n; ++k) lambda[k] = k < 250 ? 2.0 : (k < n - 9 ? 0.0 : 0.05 * (k - n + 10));
        cases.push_back({"exact degeneracies", reduced_tridiagonal(lambda)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.t.d.size());
        // Reference: DSTEDC on one thread.
        std::vector<double> d_ref = c.t.d, e_ref = c.t.e;
        Matrix Z_ref(n, n);
        const int lwork = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
        std::vector<double> work(lwork);
        std::vector<int> iwork(liwork);
        int info = -1;
        dstedc_("I", &n, d_ref.data(), e_ref.data(), Z_ref.ptr(), &n, work.data(), &lwork, iwork.data(), &liwork,
                &info, 1);
        ASSERT_EQ(info, 0);
        // The team solve, with a leading dimension above the order, on one and on three threads.
        const int ldz = n + 3;
        std::vector<double> d1 = c.t.d, e1 = c.t.e, d3 = c.t.d, e3 = c.t.e;
        std::vector<double> Z1(static_cast<std::size_t>(ldz) * n, -7.0), Z3 = Z1;
        std::vector<int> col1(n), col3(n);
        ASSERT_EQ(tridiagonal_eigen_on_team(n, d1.data(), e1.data(), Z1.data(), ldz, 1, col1.data()), 0);
        ASSERT_EQ(tridiagonal_eigen_on_team(n, d3.data(), e3.data(), Z3.data(), ldz, 3, col3.data()), 0);
        EXPECT_EQ(d1, d3);
        EXPECT_EQ(Z1, Z3);
        EXPECT_EQ(col1, col3);
        // Eigenvalue j's vector is column col3[j]; every column is used once.
        std::vector<int> used(n, 0);
        for (int j = 0; j < n; ++j) ++used[col3[j]];
        EXPECT_EQ(used, std::vector<int>(n, 1));
        double norm = 0.0;
        for (int i = 0; i < n; ++i)
            norm = std::max(norm, std::fabs(c.t.d[i]) + (i > 0 ? std::fabs(c.t.e[i - 1]) : 0.0) +
                                      (i + 1 < n ? std::fabs(c.t.e[i]) : 0.0));
        double dw = 0.0, res = 0.0, orth = 0.0;
        for (int j = 0; j < n; ++j) {
            dw = std::max(dw, std::fabs(d3[j] - d_ref[j]));
            const double* z = Z3.data() + static_cast<std::size_t>(col3[j]) * ldz;
            for (int i = 0; i < n; ++i) {
                const double tz = c.t.d[i] * z[i] + (i > 0 ? c.t.e[i - 1] * z[i - 1] : 0.0) +
                                  (i + 1 < n ? c.t.e[i] * z[i + 1] : 0.0);
                res = std::max(res, std::fabs(tz - d3[j] * z[i]));
            }
        }
        Matrix G(n, n);  // the columns are orthonormal in whatever order they stand
        blas_gemm('T', 'N', n, n, n, 1.0, Z3.data(), ldz, Z3.data(), ldz, 0.0, G.ptr(), n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) orth = std::max(orth, std::fabs(G(i, j) - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(dw, 1e-13 * norm);
        EXPECT_LT(res, 1e-13 * norm);
        EXPECT_LT(orth, 1e-13);
    }
}

}  // namespace
}  // namespace pravik
