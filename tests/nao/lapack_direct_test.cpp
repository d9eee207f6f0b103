#include "nao/lapack_direct.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "core/linalg.h"
#include "test_support.h"

namespace pravik {
namespace {

using nao_detail::dpotrf_team;

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);

int library_cholesky(Matrix& A) {
    int n = A.rows, info = 0;
    blas_threads_single();
    dpotrf_("U", &n, A.ptr(), &n, &info, 1);
    blas_threads_restore();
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

// The team factorisation passes or fails where the library's does, for the overlap-like test the
// NAO build makes (positive definite, or indefinite by a hair after a small diagonal shift); where
// both pass the factors agree to round-off. Orders and blocks leave a short last block.
TEST(NaoLapackDirect, TeamCholeskyAgreesWithLibrary) {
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
            for (const int team : {2, 4}) {
                Matrix U = A;
                const int info = dpotrf_team(n, U.ptr(), n, team, 32);
                EXPECT_EQ(info == 0, ref_info == 0) << "team " << team;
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
TEST(NaoLapackDirect, TeamCholeskyReportsTheFailingColumn) {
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
TEST(NaoLapackDirect, SymmetricProductByTiles) {
    for (const int n : {1, 127, 128, 129, 400}) {
        const int k = n + 17;
        Matrix A(k, n), B(k, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < k; ++i) {
                A(i, j) = std::sin(0.37 * i + 1.3 * j);
                B(i, j) = std::cos(0.11 * i - 0.7 * j);
            }
        const int saved = omp_get_max_threads();
        Matrix one, eight;
        omp_set_num_threads(1);
        nao_detail::symmetric_gemm_tn(n, k, A.ptr(), k, B.ptr(), k, one);
        omp_set_num_threads(8);
        nao_detail::symmetric_gemm_tn(n, k, A.ptr(), k, B.ptr(), k, eight);
        omp_set_num_threads(saved);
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
