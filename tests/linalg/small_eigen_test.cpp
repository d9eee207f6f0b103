#include "linalg/small_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "linalg/linalg.h"
#include "test_support.h"

namespace pravik {
namespace {

// Largest |A v_j - w_j v_j| and |V^T V - I| over all pairs.
void residual_and_orthogonality(const Matrix& A, const std::vector<double>& w, const Matrix& V, double& res,
                                double& orth) {
    const int n = A.rows;
    res = orth = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double av = 0.0;
            for (int k = 0; k < n; ++k) av += A(i, k) * V(k, j);
            res = std::max(res, std::fabs(av - w[j] * V(i, j)));
        }
        for (int l = 0; l < n; ++l) {
            double d = 0.0;
            for (int i = 0; i < n; ++i) d += V(i, j) * V(i, l);
            orth = std::max(orth, std::fabs(d - (j == l ? 1.0 : 0.0)));
        }
    }
}

// The small solver against DSYEVD (through sym_eigen) on the orders the bond-orbital projection
// meets, up to the hand-over order and one past it, for a spread spectrum, a density-like one with
// exact degeneracies at 0 and 2, a graded one over twelve decades, and the bipartite shape of a
// three-centre block (zero diagonal blocks, eigenvalues in +/- pairs). Eigenvalues agree to 1e-13
// of the norm and come in descending order; the vectors reproduce the matrix and are orthonormal.
TEST(SmallEigen, AgreesWithDsyevd) {
    for (const int n : {1, 2, 3, 5, 9, 14, 25, 26, 27, 32, 33}) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE("order " + std::to_string(n) + ", kind " + std::to_string(kind));
            Matrix A(n, n);
            if (kind < 3) {
                std::vector<double> lambda(n);
                for (int k = 0; k < n; ++k)
                    lambda[k] = kind == 0 ? std::sin(0.37 * k) * 3.0 + 0.01 * k
                                : kind == 1 ? (k % 3 == 0 ? 2.0 : 0.0)
                                            : std::pow(10.0, -12.0 * k / std::max(1, n - 1));
                A = test::symmetric_with_eigenvalues(test::pseudo_random_orthogonal(n, 777u + n), lambda);
            } else {
                const int a = std::max(1, n / 3);
                for (int j = 0; j < a; ++j)
                    for (int i = a; i < n; ++i) A(i, j) = A(j, i) = std::cos(0.3 * i + 1.7 * j) * 0.4;
            }
            double norm = 0.0;
            for (double v : A.data) norm = std::max(norm, std::fabs(v));
            norm = std::max(norm * n, 1e-300);

            Matrix work = A, V, ref_work = A, ref_V;
            std::vector<double> w, ref_w;
            int status = -1, ref_status = -1;
            sym_eigen_small(work, w, V, &status);
            sym_eigen(ref_work, ref_w, ref_V, &ref_status);
            ASSERT_EQ(status, 0);
            ASSERT_EQ(ref_status, 0);
            ASSERT_EQ(static_cast<int>(w.size()), n);
            ASSERT_EQ(V.rows, n);
            ASSERT_EQ(V.cols, n);
            for (int j = 0; j < n; ++j) EXPECT_NEAR(w[j], ref_w[j], 1e-13 * norm) << "eigenvalue " << j;
            EXPECT_TRUE(std::is_sorted(w.rbegin(), w.rend()));
            double res = 0.0, orth = 0.0;
            residual_and_orthogonality(A, w, V, res, orth);
            EXPECT_LT(res, 1e-13 * norm);
            EXPECT_LT(orth, 1e-13 * n);
        }
    }
}

// Only the upper triangle is read, as sym_eigen reads it; an empty matrix is a success.
TEST(SmallEigen, ReadsTheUpperTriangleAndAcceptsOrderZero) {
    Matrix A(3, 3);
    A(0, 0) = 2.0, A(0, 1) = 1.0, A(1, 1) = 2.0, A(1, 2) = 1.0, A(2, 2) = 2.0;
    A(1, 0) = A(2, 1) = 99.0;  // garbage below the diagonal
    std::vector<double> w;
    Matrix V;
    int status = -1;
    sym_eigen_small(A, w, V, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(w[0], 2.0 + std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(w[1], 2.0, 1e-14);
    EXPECT_NEAR(w[2], 2.0 - std::sqrt(2.0), 1e-14);

    Matrix empty(0, 0);
    sym_eigen_small(empty, w, V, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(w.empty());
}

// A matrix holding NaN (a damaged density) ends the QL iteration after its bounded number of
// sweeps: the call returns with a failure status or NaN eigenvalues, never a clean result.
TEST(SmallEigen, NanInputReturnsAFailureOrNan) {
    for (const int n : {2, 7, 20}) {
        Matrix A(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) A(i, j) = A(j, i) = 1.0 / (1.0 + i + j);
        A(0, n - 1) = A(n - 1, 0) = std::nan("");
        std::vector<double> w;
        Matrix V;
        int status = 0;
        sym_eigen_small(A, w, V, &status);
        const bool nan_values = std::any_of(w.begin(), w.end(), [](double v) { return std::isnan(v); });
        EXPECT_TRUE(status != 0 || nan_values) << "order " << n;
    }
}

// Every transpose combination against DGEMM, on operands with a leading dimension larger than
// their rows.
TEST(SmallEigen, SmallGemmMatchesDgemm) {
    const int m = 5, n = 4, k = 7, ld = 9;
    std::vector<double> A(static_cast<std::size_t>(ld) * 9), B(static_cast<std::size_t>(ld) * 9);
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = std::sin(0.7 * i);
        B[i] = std::cos(1.3 * i);
    }
    for (const char ta : {'N', 'T'})
        for (const char tb : {'N', 'T'}) {
            SCOPED_TRACE(std::string(1, ta) + tb);
            // Entries beyond the m rows of each column keep what they held.
            std::vector<double> C(static_cast<std::size_t>(ld) * n), ref(C.size());
            for (std::size_t i = 0; i < C.size(); ++i) C[i] = ref[i] = 0.1 * i;
            small_gemm(ta, tb, m, n, k, A.data(), ld, B.data(), ld, C.data(), ld);
            blas_gemm(ta, tb, m, n, k, 1.0, A.data(), ld, B.data(), ld, 0.0, ref.data(), ld);
            for (std::size_t i = 0; i < C.size(); ++i) EXPECT_NEAR(C[i], ref[i], 1e-13) << i;
        }
}

}  // namespace
}  // namespace pravik
