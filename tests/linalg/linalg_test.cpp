/*
 * Checks the dense linear algebra wrappers on small matrices whose results are known or can be
 * recomputed with plain loops. Eigenvectors and singular vectors are judged by their defining
 * equation against a saved copy of the input, which the calls may overwrite. A failure takes one
 * of two routes: with a status pointer the code returns to the caller, without one the wrapper
 * prints an error line and ends the process, so those calls run in a death-test child whose output
 * is read from a file. The BLAS thread setting is shared by the whole program, and its test leaves
 * it at 1.
 */
#include "linalg/linalg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {
TEST(Linalg, SymEigenDescendingWithVectors) {
    // diag(1, 3, 2): eigenvalues 3, 2, 1 with the unit vectors e2, e3, e1.
    Matrix A(3, 3);
    A(0, 0) = 1.0;
    A(1, 1) = 3.0;
    A(2, 2) = 2.0;
    std::vector<double> w;
    Matrix V;
    int status = -1;
    sym_eigen(A, w, V, &status);
    ASSERT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(w[0], 3.0);
    EXPECT_DOUBLE_EQ(w[1], 2.0);
    EXPECT_DOUBLE_EQ(w[2], 1.0);
    // Row of the single nonzero entry in each column of V, counted from 0: the value 3 stands in
    // row 1 of A, 2 in row 2 and 1 in row 0. Signs of eigenvectors are arbitrary, hence the
    // absolute values.
    const int expected_row[3] = {1, 2, 0};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(std::fabs(V(i, j)), i == expected_row[j] ? 1.0 : 0.0);
    // A keeps LAPACK's ascending order: its first column belongs to the eigenvalue 1.
    EXPECT_DOUBLE_EQ(std::fabs(A(0, 0)), 1.0);
    EXPECT_DOUBLE_EQ(std::fabs(A(1, 2)), 1.0);
}

TEST(Linalg, SymEigenReconstructsGeneralMatrix) {
    const int n = 5;
    Matrix A(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) A(i, j) = 1.0 / (1.0 + i + j) + (i == j ? 0.1 * i : 0.0);
    Matrix A0 = A;
    std::vector<double> w(n);
    Matrix V(n, n);
    sym_eigen(A.ptr(), w.data(), V.ptr(), n);  // no status: success must pass silently
    for (int j = 1; j < n; ++j) EXPECT_GE(w[j - 1], w[j]);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Tests A v = w v for each column, which holds whichever sign the solver picks.
            double av = 0.0;
            for (int k = 0; k < n; ++k) av += A0(i, k) * V(k, j);
            EXPECT_NEAR(av, w[j] * V(i, j), 1e-13);
        }
    Matrix B = A0;
    std::vector<double> wv;
    sym_eigenvalues(B, wv);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(wv[j], w[j], 1e-13);
}

TEST(Linalg, SymEigenvaluesOneByOne) {
    Matrix A(1, 1, 4.25);
    std::vector<double> w;
    int status = -1;
    sym_eigenvalues(A, w, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_DOUBLE_EQ(w[0], 4.25);
}

TEST(Linalg, SymEigenFailureReturnedThroughStatus) {
    // A negative order is refused by DSYEVD's argument check (INFO = -3).
    double a = 1.0, w = 0.0, v = 0.0;
    int status = 0;
    sym_eigen(&a, &w, &v, -1, &status);
    EXPECT_EQ(status, -3);
    status = 0;
    sym_eigenvalues(&a, &w, -1, &status);
    EXPECT_EQ(status, -3);
}

// Runs a failing wrapper in a (forked) death-test child with standard output sent to a file;
// returns that output. The wrappers fail in LAPACK's argument check, before any BLAS thread works.
template <typename F>
std::string failure_output(F call) {
    const std::string path = test::make_temp_dir() + "/stdout.txt";
    // EXPECT_EXIT looks at the exit code and standard error only, so standard output has to reach
    // the parent through the file. If the redirection fails, abort ends the child by a signal,
    // which does not count as exit code 1.
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
            call();
        },
        ::testing::ExitedWithCode(1), "STOP 1");
    return test::read_file(path);
}

bool has_line(const std::string& text, const std::string& line) {
    // The newline put in front lets the first line match like the others. The whole line must
    // agree, blanks included, and must itself end in a newline.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(LinalgDeathTest, FailureWithoutStatusPrintsListLineAndStops) {
    double a = 1.0, w = 0.0, v = 0.0;
    // DSYEVD rejects the order in its workspace query (INFO = -3).
    const std::string eig = failure_output([&] { sym_eigen(&a, &w, &v, -1); });
    EXPECT_TRUE(has_line(eig, " ERROR: DSYEVD workspace query failed, info =          -3")) << eig;
    const std::string val = failure_output([&] { sym_eigenvalues(&a, &w, -1); });
    EXPECT_TRUE(has_line(val, " ERROR: DSYEVD (values only) workspace query failed")) << val;
    const std::string svd = failure_output([&] { svd_with_fallback(&a, -1, 1, &v, &w, &v); });
    EXPECT_TRUE(has_line(svd, " ERROR: SVD (dgesdd + dgesvd fallback) failed, info =          -3")) << svd;
}

TEST(Linalg, SvdThin) {
    const int m = 4, n = 3;
    Matrix A(m, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) A(i, j) = std::sin(1.0 + i + 2.0 * j) + (i == j ? 2.0 : 0.0);
    Matrix A0 = A;
    Matrix U, VT;
    std::vector<double> s;
    int status = -1;
    svd_with_fallback(A, U, s, VT, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(U.rows, m);
    ASSERT_EQ(U.cols, n);
    ASSERT_EQ(VT.rows, n);
    ASSERT_EQ(VT.cols, n);
    for (int j = 1; j < n; ++j) EXPECT_GE(s[j - 1], s[j]);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double r = 0.0;
            for (int k = 0; k < n; ++k) r += U(i, k) * s[k] * VT(k, j);
            EXPECT_NEAR(r, A0(i, j), 1e-13);
        }
}

TEST(Linalg, SvdEmptyReturnsAtOnce) {
    int status = -1;
    svd_with_fallback(nullptr, 0, 3, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
    status = -1;
    svd_with_fallback(nullptr, 3, 0, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
    // Negative dimensions are a failure, not an empty success.
    svd_with_fallback(nullptr, -1, 3, nullptr, nullptr, nullptr, &status);
    // DGESVD has the row count as its third argument and the column count as its fourth, matching
    // -3 here and -4 below; in DGESDD they are second and third.
    EXPECT_EQ(status, -3);
    svd_with_fallback(nullptr, 2, -5, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, -4);
}

TEST(Linalg, SvdOfNonFiniteMatrixFailsInsteadOfHanging) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Matrix A(3, 2, 1.0);
        A(1, 1) = bad;
        Matrix U, VT;
        std::vector<double> s;
        int status = 0;
        svd_with_fallback(A, U, s, VT, &status);
        EXPECT_NE(status, 0);
    }
}

TEST(Linalg, GemmAndRank1) {
    Matrix A(2, 3), B(3, 2);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) A(i, j) = 1.0 + i + 2 * j;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) B(i, j) = 1.0 - i + j;
    Matrix C;
    blas_gemm('N', 'N', 1.0, A, B, 0.0, C);
    ASSERT_EQ(C.rows, 2);
    ASSERT_EQ(C.cols, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double r = 0.0;
            for (int k = 0; k < 3; ++k) r += A(i, k) * B(k, j);
            EXPECT_DOUBLE_EQ(C(i, j), r);
        }
    // A^T A via the transposed form, then a rank-1 update x y^T.
    Matrix G;
    blas_gemm('T', 'N', 1.0, A, A, 0.0, G);
    ASSERT_EQ(G.rows, 3);
    const double x[3] = {1, 2, 3}, y[3] = {-1, 0, 1};
    Matrix G0 = G;
    // Adds 2 x y^T: element (2, 0) changes by 2 * 3 * -1 = -6 but (0, 2) by 2 * 1 * 1 = 2, so
    // swapped vectors would show.
    rank1_update(3, 3, 2.0, x, 1, y, 1, G.ptr(), 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(G(i, j), G0(i, j) + 2.0 * x[i] * y[j]);
}

TEST(Linalg, QrOrthonormalizeAndRank) {
    const int m = 4, n = 3;
    Matrix A(m, n);
    for (int i = 0; i < m; ++i) {
        A(i, 0) = 1.0 + i;
        A(i, 1) = 2.0 * (1.0 + i);  // dependent on the first column
        A(i, 2) = (i % 2) ? 1.0 : -1.0;
    }
    int rank = -1;
    qr_orthonormalize(A.ptr(), m, n, rank);
    EXPECT_EQ(rank, 2);
    // The dependent column lowers the rank but is still replaced by a unit vector orthogonal to
    // the others, so all three columns are tested, not just two.
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double d = 0.0;
            for (int i = 0; i < m; ++i) d += A(i, a) * A(i, b);
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-13);
        }
}

TEST(Linalg, BlasThreadCount) {
    blas_threads_restore();  // before any set: applies the initial 1
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(0);
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(-4);
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(3);
    EXPECT_EQ(saved_blas_threads(), 3);
    // Going to one thread leaves the saved count alone, so the restore call below still has the 3
    // to go back to.
    blas_threads_single();
    EXPECT_EQ(saved_blas_threads(), 3);
    blas_threads_restore();
    set_blas_threads(1);
}

TEST(Linalg, PairSwapPermutation) {
    struct Case {
        int mask, n, n_perm;
        std::vector<int> perm;
    };
    // Bit b of mask swaps entries 2b + 2 and 2b + 3, counting from 1, and entry 1 stays put. Mask
    // 5 with n = 7 has bits 0 and 2 set, so 2 and 3 swap, and 6 and 7. n_perm is 2 to the number
    // of complete pairs, (n - 1) / 2 in integers: 8 for n = 7, 4 for n = 5, and 1 for n = 2, where
    // mask 1 finds no pair to swap.
    const std::vector<Case> cases = {
        {0, 5, 4, {1, 2, 3, 4, 5}}, {1, 5, 4, {1, 3, 2, 4, 5}}, {2, 5, 4, {1, 2, 3, 5, 4}},
        {3, 5, 4, {1, 3, 2, 5, 4}}, {0, 1, 1, {1}},             {1, 2, 1, {1, 2}},
        {5, 7, 8, {1, 3, 2, 4, 5, 7, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int> perm;
        int n_perm = -1;
        pair_swap_permutation(c.mask, c.n, perm, n_perm);
        EXPECT_EQ(n_perm, c.n_perm) << "n=" << c.n << " mask=" << c.mask;
        EXPECT_EQ(perm, c.perm) << "n=" << c.n << " mask=" << c.mask;
    }
    std::vector<int> perm;
    int n_perm = -1;
    pair_swap_permutation(0, -3, perm, n_perm);
    EXPECT_EQ(n_perm, 0);
    EXPECT_TRUE(perm.empty());
}

}  // namespace
}  // namespace pravik
