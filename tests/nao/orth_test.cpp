/*
 * Exercises two routines that orthogonalise matrix columns in the metric S, nao_owso and cgs2, on
 * small dense matrices. The helpers supply the metric, the starting vectors and the overlap matrix
 * of a chosen column set, so orthonormality reads as the identity. Column sets are passed as
 * 1-based numbers, while the matrices are indexed from 0. Columns a routine must not change are
 * compared exactly, and computed ones within a tolerance.
 */
#include "nao/orth.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/console.h"

namespace pravik {
namespace {

// A small symmetric positive-definite metric.
Matrix metric(int n) {
    Matrix S(n, n);
    // Off-diagonals are 0.15 for neighbours, 0.1 two apart, then 0.075 and 0.06. For n = 5 no
    // row's off-diagonals sum to more than 0.5, below the unit diagonal, so S is positive
    // definite.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) S(i, j) = (i == j) ? 1.0 : 0.3 / (1.0 + std::abs(i - j));
    return S;
}

// Entry (a, b) is the S-inner product of columns set[a] and set[b] of T.
Matrix gram(const Matrix& T, const Matrix& S, const std::vector<int>& set) {
    const int n = static_cast<int>(set.size());
    Matrix G(n, n);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double v = 0.0;
            for (int i = 0; i < T.rows; ++i)
                for (int j = 0; j < T.rows; ++j) v += T(i, set[a] - 1) * S(i, j) * T(j, set[b] - 1);
            G(a, b) = v;
        }
    return G;
}

// The sine term alone has rank two at most, since sin(u + v) splits into two products; the 1 added
// on the diagonal lets three or more columns be independent.
Matrix sample_T(int n_ao, int n) {
    Matrix T(n_ao, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n_ao; ++i) T(i, j) = std::sin(1.0 + i * 0.7 + j * 1.3) + (i == j ? 1.0 : 0.0);
    return T;
}

TEST(NaoOrth, OwsoMakesSetOrthonormalAndLeavesOthers) {
    const Matrix S = metric(5);
    Matrix T = sample_T(5, 5);
    const Matrix T0 = T;
    const std::vector<double> occ = {1.9, 0.5, -0.2, 1.0, 0.0};
    const std::vector<int> sel = {1, 2, 4};
    int ierr = -1;
    nao_owso(T, S, sel, 3, occ, 5, ierr);
    EXPECT_EQ(ierr, 0);
    const Matrix G = gram(T, S, sel);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(G(a, b), a == b ? 1.0 : 0.0, 1e-12);
    // Columns 3 and 5 are not in sel, so they must keep their exact values.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(T(i, 2), T0(i, 2));
        EXPECT_EQ(T(i, 4), T0(i, 4));
    }
}

TEST(NaoOrth, OwsoSingleVectorAndEqualWeightsIsLowdin) {
    const Matrix S = metric(4);
    Matrix T = sample_T(4, 3);
    const Matrix T0 = T;
    int ierr = -1;
    nao_owso(T, S, {2}, 1, {1.0, 1.0, 1.0}, 4, ierr);  // one vector: untouched, not normalised
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(T.data, T0.data);

    // Equal occupations and all-zero occupations both give the same (Loewdin) result.
    Matrix Ta = T0, Tb = T0;
    nao_owso(Ta, S, {1, 2, 3}, 3, {0.7, 0.7, 0.7}, 4, ierr);
    EXPECT_EQ(ierr, 0);
    nao_owso(Tb, S, {1, 2, 3}, 3, {0.0, 0.0, 0.0}, 4, ierr);
    EXPECT_EQ(ierr, 0);
    for (std::size_t i = 0; i < Ta.size(); ++i) EXPECT_NEAR(Ta.data[i], Tb.data[i], 1e-10);
}

TEST(NaoOrth, OwsoSingularSetReportsAndKeepsT) {
    const Matrix S = metric(4);
    Matrix T = sample_T(4, 3);
    for (int i = 0; i < 4; ++i) T(i, 2) = T(i, 0);  // two identical columns
    const Matrix T0 = T;
    int ierr = 0;
    testing::internal::CaptureStdout();
    nao_owso(T, S, {1, 2, 3}, 3, {1.0, 1.0, 1.0}, 4, ierr);
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 1);
    // rfind with position 0 is a prefix test; the eigenvalue printed after it is left uncompared.
    EXPECT_EQ(out.rfind("  nao_owso: singular weighted overlap, eig(1) = ", 0), 0u) << out;
    EXPECT_EQ(T.data, T0.data);
}

TEST(NaoOrth, Cgs2ProjectsOutSpan) {
    const Matrix S = metric(5);
    Matrix T = sample_T(5, 4);
    int ierr = 0;
    nao_owso(T, S, {1, 2}, 2, {1.0, 1.0}, 5, ierr);
    ASSERT_EQ(ierr, 0);
    // Column 3 := a combination of 1 and 2 (inside their span); column 4 stays general.
    for (int i = 0; i < 5; ++i) T(i, 2) = 0.4 * T(i, 0) - 1.7 * T(i, 1);
    const Matrix T0 = T;
    // Column 3 has no part outside the span, so it must vanish; column 4 only has to become
    // S-orthogonal to both.
    cgs2(T, S, {1, 2}, 2, {3, 4}, 2, 5);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(T(i, 2), 0.0, 1e-12);
    const Matrix G = gram(T, S, {1, 2, 4});
    EXPECT_NEAR(G(0, 2), 0.0, 1e-12);
    EXPECT_NEAR(G(1, 2), 0.0, 1e-12);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(T(i, 0), T0(i, 0));  // the fixed set is untouched
    }
    // Empty sets: nothing changes.
    Matrix T1 = T;
    cgs2(T1, S, {}, 0, {3, 4}, 2, 5);
    cgs2(T1, S, {1}, 1, {}, 0, 5);
    EXPECT_EQ(T1.data, T.data);
}

}  // namespace
}  // namespace pravik
