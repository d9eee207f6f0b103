#include "linalg/products.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/threads.h"
#include "test_support.h"

namespace pravik {
namespace {
// A product large enough for a team is computed in tiles of C fixed by its shape: teams of one,
// three and eight give the same bits, and those of one library call wherever the library's kernels
// round alike however a product is cut (else the same up to round-off), whatever the transposes,
// leading dimensions and shape (thin products are cut into narrower tiles), with beta applied once
// and the rows of C beyond m untouched.
TEST(Linalg, ThreadedProductIsTheOneThreadProduct) {
    struct Case {
        char ta, tb;
        int m, n, k;
    };
    const Case cases[] = {
        {'N', 'N', 1089, 229, 1089}, {'T', 'N', 229, 860, 1089}, {'N', 'T', 517, 700, 229},
        {'T', 'T', 300, 1001, 613},  {'N', 'N', 40, 3000, 900},   {'t', 'n', 2500, 40, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.ta) + c.tb + " " + std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                     std::to_string(c.k));
        const bool ta = c.ta != 'N' && c.ta != 'n', tb = c.tb != 'N' && c.tb != 'n';
        const int lda = (ta ? c.k : c.m) + 3, ldb = (tb ? c.n : c.k) + 5, ldc = c.m + 2;
        std::vector<double> A(static_cast<std::size_t>(lda) * (ta ? c.m : c.k));
        std::vector<double> B(static_cast<std::size_t>(ldb) * (tb ? c.k : c.n));
        std::vector<double> C0(static_cast<std::size_t>(ldc) * c.n);
        unsigned seed = 99u;
        for (std::vector<double>* v : {&A, &B, &C0})
            for (double& x : *v) {
                seed = seed * 1103515245u + 12345u;
                x = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
            }
        std::vector<double> C1 = C0, C3 = C0, C8 = C0;
        std::vector<double> Cone = C0;  // one library call on one thread
        {
            const blas_work_threads one_thread(0.0);
            const double alpha = 0.7, beta = -1.3;
            dgemm_(&c.ta, &c.tb, &c.m, &c.n, &c.k, &alpha, A.data(), &lda, B.data(), &ldb, &beta, Cone.data(), &ldc,
                   1, 1);
        }
        for (const int team : {1, 3, 8}) {
            const forced_team_scope forced(team);
            blas_gemm(c.ta, c.tb, c.m, c.n, c.k, 0.7, A.data(), lda, B.data(), ldb, -1.3,
                      (team == 1 ? C1 : team == 3 ? C3 : C8).data(), ldc);
        }
        EXPECT_EQ(std::memcmp(C1.data(), C8.data(), C1.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(C3.data(), C8.data(), C3.size() * sizeof(double)), 0);
        if (test::blas_products_cut_invariant()) {
            EXPECT_EQ(std::memcmp(Cone.data(), C8.data(), Cone.size() * sizeof(double)), 0);
        }
        for (std::size_t i = 0; i < Cone.size(); ++i) ASSERT_NEAR(C8[i], Cone[i], 1e-12 * (1.0 + std::fabs(Cone[i])));
        // Spot checks against plain sums, and the padding rows of C left alone.
        for (int j = 0; j < c.n; j += 97)
            for (int i = 0; i < c.m; i += 89) {
                double s = 0.0;
                for (int l = 0; l < c.k; ++l)
                    s += (ta ? A[i * static_cast<std::size_t>(lda) + l] : A[l * static_cast<std::size_t>(lda) + i]) *
                         (tb ? B[l * static_cast<std::size_t>(ldb) + j] : B[j * static_cast<std::size_t>(ldb) + l]);
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                EXPECT_NEAR(C8[at], 0.7 * s - 1.3 * C0[at], 1e-10);
            }
        for (int j = 0; j < c.n; ++j)
            for (int i = c.m; i < ldc; ++i) {
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                EXPECT_EQ(C8[at], C0[at]);
            }
    }
}

// A large DSYRK is formed in tiles of its triangle at every thread count: the same bits on one
// thread and on eight, DSYRK's result up to round-off, beta applied once, and the other triangle
// and the padding rows of C untouched, for both triangles and both transposes.
TEST(Linalg, TiledSymmetricRankKUpdate) {
    const double half = 0.5, two = 2.0;
    const int n = 700, k = 300;
    for (const char* ut : {"LN", "lt", "UN", "UT"}) {
        SCOPED_TRACE(ut);
        const char uplo = ut[0], trans = ut[1];
        const bool plain = trans == 'N' || trans == 'n', lower = uplo == 'L' || uplo == 'l';
        const int lda = (plain ? n : k) + 3, ldc = n + 2;
        std::vector<double> A(static_cast<std::size_t>(lda) * (plain ? k : n)), C0(static_cast<std::size_t>(ldc) * n);
        unsigned seed = 7u;
        for (std::vector<double>* v : {&A, &C0})
            for (double& x : *v) {
                seed = seed * 1103515245u + 12345u;
                x = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
            }
        std::vector<double> C1 = C0, C8 = C0, Cref = C0;
        for (const int team : {1, 8}) {
            const forced_team_scope forced(team);
            blas_syrk(uplo, trans, n, k, 0.5, A.data(), lda, 2.0, (team == 1 ? C1 : C8).data(), ldc);
        }
        {
            const blas_work_threads one_thread(0.0);
            dsyrk_(&uplo, &trans, &n, &k, &half, A.data(), &lda, &two, Cref.data(), &ldc, 1, 1);
        }
        EXPECT_EQ(std::memcmp(C1.data(), C8.data(), C1.size() * sizeof(double)), 0);
        double dev = 0.0;
        int touched = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < ldc; ++i) {
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                const bool stored = i < n && (lower ? i >= j : i <= j);
                if (stored) dev = std::max(dev, std::fabs(C8[at] - Cref[at]));
                else touched += C8[at] != C0[at];
            }
        EXPECT_LT(dev, 1e-11);
        EXPECT_EQ(touched, 0);
        // Members of a team calling it at once each get the same bits, and the program-wide
        // thread setting is the same afterwards.
        set_blas_threads(4);
        int differ = 0;
#pragma omp parallel num_threads(4) reduction(+ : differ)
        {
            std::vector<double> Ct = C0;
            blas_syrk(uplo, trans, n, k, 0.5, A.data(), lda, 2.0, Ct.data(), ldc);
            differ += std::memcmp(Ct.data(), C1.data(), Ct.size() * sizeof(double)) != 0;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(saved_blas_threads(), 4);
        {
            const forced_team_scope forced(4);
            EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
        }
        set_blas_threads(1);
    }
}

int library_cholesky(Matrix& A) {
    int n = A.rows, info = 0;
    const blas_work_threads one_thread(0.0);
    dpotrf_("U", &n, A.ptr(), &n, &info, 1);
    return info;
}

// Q diag(lambda) Q^T, with lambda spread geometrically over [lo, 1] and its first entry replaced
// by `smallest`.
Matrix with_spectrum(int n, double lo, double smallest) {
    const Matrix Q = test::pseudo_random_orthogonal(n, 4242u);
    std::vector<double> lambda(n);
    for (int k = 0; k < n; ++k) lambda[k] = lo * std::pow(1.0 / lo, static_cast<double>(k) / (n - 1));
    lambda[0] = smallest;
    return test::symmetric_with_eigenvalues(Q, lambda);
}

// The team factorisation passes or fails where the library's does, with the same bits on every
// team, for the overlap-like test the NAO build makes (positive definite, or indefinite by a hair
// after a small diagonal shift); where both pass the factors agree to round-off. Orders and blocks leave a short last block.
TEST(Products, TeamCholeskyAgreesWithLibrary) {
    struct Case {
        const char* name;
        double lo, smallest;
        bool passes;
    };
    const Case cases[] = {
        {"well conditioned", 1e-2, 1e-2, true},
        {"condition 1e9", 1e-3, 1e-9, true},
        {"smallest -1e-10", 1e-3, -1e-10, false},
        {"overlap shifted below zero", 1e-4, 1e-6 - 2e-6, false},
        {"strongly indefinite", 1e-2, -0.5, false},
    };
    for (const int n : {203, 96}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", n = " + std::to_string(n));
            const Matrix A = with_spectrum(n, c.lo, c.smallest);
            Matrix ref = A;
            const int ref_info = library_cholesky(ref);
            EXPECT_EQ(ref_info == 0, c.passes);
            Matrix U1 = A;
            const int info1 = dpotrf_team(n, U1.ptr(), n, 1, 32);
            for (const int team : {2, 4, 5, 8}) {
                Matrix U = A;
                const int info = dpotrf_team(n, U.ptr(), n, team, 32);
                EXPECT_EQ(info == 0, ref_info == 0) << "team " << team;
                // The parts are fixed by the order and the block: every team the same bits.
                EXPECT_EQ(info, info1) << "team " << team;
                if (info == 0) {
                    EXPECT_EQ(U.data, U1.data) << "team " << team;
                }
                if (info != 0 || ref_info != 0) continue;
                double worst = 0.0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i <= j; ++i) worst = std::max(worst, std::fabs(U(i, j) - ref(i, j)));
                EXPECT_LT(worst, 1e-8) << "team " << team;
            }
        }
    }
}

// A negative diagonal entry is found at its own column, in the first block, on a block boundary
// and in the short last block.
TEST(Products, TeamCholeskyReportsTheFailingColumn) {
    const int n = 150;
    for (const int bad : {0, 5, 63, 64, 130, 149}) {
        Matrix A(n, n);
        for (int i = 0; i < n; ++i) A(i, i) = 2.0;
        for (int i = 0; i + 1 < n; ++i) A(i, i + 1) = A(i + 1, i) = 0.5;
        A(bad, bad) = -1.0;
        Matrix ref = A;
        const int ref_info = library_cholesky(ref);
        EXPECT_GT(ref_info, 0);
        Matrix U = A;
        EXPECT_EQ(dpotrf_team(n, U.ptr(), n, 4, 32), ref_info) << "negative entry at " << bad;
    }
}

// X^T (M X) in tiles: every element of the lower triangle is the plain dot product to round-off,
// the upper triangle is its exact mirror, and one thread and eight give the same bits. Orders
// below, at and between tile multiples, with a short last tile.
TEST(Products, SymmetricProductByTiles) {
    for (const int n : {1, 127, 128, 129, 400}) {
        const int k = n + 17;
        Matrix A(k, n), B(k, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < k; ++i) {
                A(i, j) = std::sin(0.37 * i + 1.3 * j);
                B(i, j) = std::cos(0.11 * i - 0.7 * j);
            }
        Matrix one(n, n), eight(n, n);
        {
            const forced_team_scope forced(1);
            symmetric_gemm_tn(n, k, A.ptr(), k, B.ptr(), k, one);
        }
        {
            const forced_team_scope forced(8);
            symmetric_gemm_tn(n, k, A.ptr(), k, B.ptr(), k, eight);
        }
        ASSERT_EQ(one.rows, n);
        ASSERT_EQ(one.cols, n);
        EXPECT_EQ(one.data, eight.data) << "n = " << n;
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) {
                double dot = 0.0;
                for (int r = 0; r < k; ++r) dot += A(r, i) * B(r, j);
                EXPECT_NEAR(one(i, j), dot, 1e-12 * k) << "n = " << n << " at " << i << "," << j;
                EXPECT_EQ(one(j, i), one(i, j));
            }
    }
}

}  // namespace
}  // namespace pravik
