#include "xtb/eigensolver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "linalg/linalg.h"

namespace pravik {
namespace {

// c^T M c for the n x m coefficients c.
Matrix transform(const Matrix& M, const Matrix& c) {
    Matrix mc, out;
    blas_gemm('N', 'N', 1.0, M, c, 0.0, mc);
    blas_gemm('T', 'N', 1.0, c, mc, 0.0, out);
    return out;
}

TEST(FockEigen, DiagonalFockWithUnitOverlapComesOutAscending) {
    Matrix F(3, 3), S(3, 3);
    F(0, 0) = 3.0;
    F(1, 1) = 1.0;
    F(2, 2) = 2.0;
    for (int i = 0; i < 3; ++i) S(i, i) = 1.0;
    std::vector<double> eps;
    Matrix c;
    int n_keep = -1, status = -9;
    solve_fock_eigen(F, S, eps, c, n_keep, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(n_keep, 3);
    EXPECT_NEAR(eps[0], 1.0, 1e-14);
    EXPECT_NEAR(eps[1], 2.0, 1e-14);
    EXPECT_NEAR(eps[2], 3.0, 1e-14);
    // Unit columns on AOs 2, 3, 1.
    EXPECT_NEAR(std::abs(c(1, 0)), 1.0, 1e-14);
    EXPECT_NEAR(std::abs(c(2, 1)), 1.0, 1e-14);
    EXPECT_NEAR(std::abs(c(0, 2)), 1.0, 1e-14);
}

TEST(FockEigen, NonOrthogonalBasisGivesSOrthonormalOrbitalsThatDiagonaliseF) {
    const int n = 4;
    Matrix S(n, n), F(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            S(i, j) = std::exp(-0.7 * std::abs(i - j));
            F(i, j) = -1.0 / (1.0 + i + j) + (i == j ? 0.3 * i : 0.0);
        }
    std::vector<double> eps;
    Matrix c;
    int n_keep = 0, status = 0;
    solve_fock_eigen(F, S, eps, c, n_keep, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(n_keep, n);
    const Matrix cSc = transform(S, c), cFc = transform(F, c);
    for (int i = 0; i < n; ++i) {
        if (i > 0) EXPECT_LE(eps[i - 1], eps[i]);
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(cSc(i, j), i == j ? 1.0 : 0.0, 1e-12);
            EXPECT_NEAR(cFc(i, j), i == j ? eps[i] : 0.0, 1e-12);
        }
    }
}

TEST(FockEigen, OverlapEigenvalueOfExactlyTheBoundIsDropped) {
    // S = U diag(1, 1.5, 1e-6) U^T with a rotation U: one direction at the bound.
    const double c = std::cos(0.4), s = std::sin(0.4);
    const double U[3][3] = {{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}};
    const double lam[3] = {1.0, 1.5, 1.0e-6};
    Matrix S(3, 3), F(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) S(i, j) += U[i][k] * lam[k] * U[j][k];
            F(i, j) = (i == j) ? -1.0 - i : 0.1;
        }
    std::vector<double> eps;
    Matrix cm;
    int n_keep = 0, status = 0;
    solve_fock_eigen(F, S, eps, cm, n_keep, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(n_keep, 2);
    EXPECT_EQ(eps.size(), 2u);
    EXPECT_EQ(cm.cols, 2);
    EXPECT_EQ(cm.rows, 3);
}

TEST(FockEigen, WrongShapesAndEmptyProblemsFail) {
    struct Case {
        int fr, fc, sn, status;
    } cases[] = {{3, 4, 3, -1}, {3, 3, 2, -1}, {0, 0, 0, -2}};
    for (const Case& k : cases) {
        Matrix F(k.fr, k.fc), S(k.sn, k.sn);
        for (int i = 0; i < k.sn; ++i) S(i, i) = 1.0;
        std::vector<double> eps;
        Matrix c;
        int n_keep = 7, status = 0;
        solve_fock_eigen(F, S, eps, c, n_keep, status);
        EXPECT_EQ(status, k.status) << k.fr << "x" << k.fc << " S " << k.sn;
        EXPECT_TRUE(eps.empty());
        EXPECT_TRUE(c.empty());
        if (k.status == -1) EXPECT_EQ(n_keep, 7);
    }
}

}  // namespace
}  // namespace pravik
