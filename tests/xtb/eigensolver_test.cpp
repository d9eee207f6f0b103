#include "xtb/eigensolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <omp.h>

#include "linalg/linalg.h"
#include "linalg/team_eigen.h"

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
        if (i > 0) {
            EXPECT_LE(eps[i - 1], eps[i]);
        }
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

// A Fock matrix of order 300 with a known spectrum (a threefold degenerate level among the
// lowest ones, a gap above orbital 150) in a non-orthogonal basis: the eigenvectors of the lowest
// `count` orbitals alone are S-orthonormal, solve F c = S c eps, and span what the first `count`
// columns of the whole solution span; the eigenvalues do not depend on how many vectors follow.
TEST(FockEigen, LowestOrbitalsAloneMatchTheWholeSolution) {
    const int n = 300;
    Matrix Q(n, n), S(n, n);
    unsigned state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    for (double& x : Q.data) x = next();
    int rank = 0;
    qr_orthonormalize(Q.ptr(), n, n, rank);
    ASSERT_EQ(rank, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) S(i, j) = (i == j ? 1.0 : 0.0) + 0.2 * std::exp(-0.5 * std::abs(i - j));
    std::vector<double> lam(n);
    for (int i = 0; i < n; ++i) lam[i] = -2.0 + 0.01 * i + (i >= 150 ? 0.5 : 0.0);
    lam[40] = lam[41] = lam[42];
    // F = S Q diag(lam) Q^T S has the eigenpairs (lam, Q) of F c = S c eps only when Q^T S Q = 1;
    // with C = S^(-1/2) Q instead: F = S C diag(lam) C^T S = S^(1/2) Q diag(lam) Q^T S^(1/2).
    Matrix U = S, V;
    std::vector<double> sv;
    sym_eigen(U, sv, V);
    Matrix half(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) half(i, j) += V(i, k) * std::sqrt(sv[k]) * V(j, k);
    Matrix QL(n, n), A, F;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) QL(i, j) = Q(i, j) * lam[j];
    blas_gemm('N', 'T', 1.0, QL, Q, 0.0, A);
    Matrix HA;
    blas_gemm('N', 'N', 1.0, half, A, 0.0, HA);
    blas_gemm('N', 'N', 1.0, HA, half, 0.0, F);

    Matrix X;
    int n_keep = 0, status = 0;
    build_fock_orthogonaliser(S, X, n_keep, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(n_keep, n);
    std::vector<double> eps_all;
    Matrix c_all;
    solve_fock_eigen_orth(F, X, eps_all, c_all, status);
    ASSERT_EQ(status, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(eps_all[i], lam[i], 1e-11);

    for (int count : {1, 43, 150, 300}) {
        fock_eigen_work work;
        std::vector<double> eps;
        Matrix c;
        fock_eigenvalues_orth(F, X, eps, work, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(eps, eps_all) << count;
        fock_eigenvectors_orth(X, work, count, c, status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(c.rows, n);
        ASSERT_EQ(c.cols, count);
        const Matrix cSc = transform(S, c), cFc = transform(F, c);
        // The projector S c c^T S onto the occupied space, against the whole solution's.
        Matrix cs, csa;
        blas_gemm('T', 'N', 1.0, c, S, 0.0, cs);
        Matrix head(n, count);
        std::copy(c_all.ptr(), c_all.ptr() + static_cast<std::size_t>(n) * count, head.ptr());
        blas_gemm('T', 'N', 1.0, head, S, 0.0, csa);
        Matrix P, Pa;
        blas_gemm('T', 'N', 1.0, cs, cs, 0.0, P);
        blas_gemm('T', 'N', 1.0, csa, csa, 0.0, Pa);
        double worst_orth = 0.0, worst_f = 0.0, worst_p = 0.0;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j) {
                worst_orth = std::max(worst_orth, std::abs(cSc(i, j) - (i == j ? 1.0 : 0.0)));
                worst_f = std::max(worst_f, std::abs(cFc(i, j) - (i == j ? eps[i] : 0.0)));
            }
        for (std::size_t k = 0; k < P.data.size(); ++k) worst_p = std::max(worst_p, std::abs(P.data[k] - Pa.data[k]));
        EXPECT_LT(worst_orth, 1e-12) << count;
        EXPECT_LT(worst_f, 1e-12) << count;
        EXPECT_LT(worst_p, 1e-11) << count;
        // The empty orbitals added later: the first columns stay, the whole set is the one-call set.
        const Matrix head_before(c);
        fock_eigenvectors_orth(X, work, n, c, status, count);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(c.cols, n);
        EXPECT_TRUE(std::equal(head_before.data.begin(), head_before.data.end(), c.data.begin())) << count;
        double worst_c = 0.0;
        for (std::size_t k = 0; k < c.data.size(); ++k) worst_c = std::max(worst_c, std::abs(c.data[k] - c_all.data[k]));
        EXPECT_LT(worst_c, 1e-12) << count;
    }
}

// Which orthogonaliser an overlap gets: the triangular one only when tr(S^-1) proves every
// eigenvalue above twice the bound; a direction at the bound is dropped by the canonical one, a
// direction just above it kept by the canonical one.
TEST(FockEigen, TriangularOrthogonaliserOnlyWhenNoDirectionCanBeDropped) {
    struct Case {
        double smallest;
        bool triangular;
        int n_keep;
    } cases[] = {{0.3, true, 3}, {1.0e-4, true, 3}, {1.5e-6, false, 3}, {1.0e-6, false, 2}};
    const double c = std::cos(0.4), s = std::sin(0.4);
    const double U[3][3] = {{c, -s, 0.0}, {s * 0.6, c * 0.6, 0.8}, {-s * 0.8, -c * 0.8, 0.6}};
    for (const Case& k : cases) {
        const double lam[3] = {1.0, 1.5, k.smallest};
        Matrix S(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int m = 0; m < 3; ++m) S(i, j) += U[m][i] * lam[m] * U[m][j];
        fock_orthogonaliser orth;
        int status = -9;
        build_fock_orthogonaliser(S, orth, status);
        ASSERT_EQ(status, 0) << k.smallest;
        EXPECT_EQ(orth.triangular, k.triangular) << k.smallest;
        EXPECT_EQ(orth.n_keep, k.n_keep) << k.smallest;
        if (!k.triangular) continue;
        // X = L^-T: X^T S X = 1 with L^-1 lower triangular.
        const Matrix& Li = orth.X;
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) EXPECT_EQ(Li(i, j), 0.0);
        Matrix LS, LSL;
        blas_gemm('N', 'N', 1.0, Li, S, 0.0, LS);
        blas_gemm('N', 'T', 1.0, LS, Li, 0.0, LSL);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(LSL(i, j), i == j ? 1.0 : 0.0, 1e-10 / k.smallest);
    }
}

// A Fock matrix of order 500 in a non-orthogonal basis, four tiles of the triangular transforms
// wide: against the triangular orthogonaliser the eigenvalues are those of the canonical one, the
// lowest orbitals are S-orthonormal and diagonalise F, and teams of 1, 4, 5 and 8 threads (forced,
// however busy the machine) give the same bits; PRAVIK_EIGENSOLVER=lapack's plain DSYEVD agrees.
TEST(FockEigen, TriangularOrthogonaliserMatchesCanonicalOnAnyTeam) {
    const int n = 500, count = 230;
    Matrix S(n, n), F(n, n);
    unsigned state = 777u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            S(i, j) = S(j, i) = (i == j ? 1.0 : 0.0) + 0.2 * std::exp(-0.5 * std::abs(i - j));
            F(i, j) = F(j, i) = -1.0 / (1.0 + std::abs(i - j)) + 0.05 * next() + (i == j ? 0.004 * i : 0.0);
        }
    Matrix X;
    int n_keep = 0, status = 0;
    build_fock_orthogonaliser(S, X, n_keep, status);
    ASSERT_EQ(status, 0);
    std::vector<double> eps_canonical;
    Matrix c_canonical;
    solve_fock_eigen_orth(F, X, eps_canonical, c_canonical, status);
    ASSERT_EQ(status, 0);

    fock_orthogonaliser orth;
    build_fock_orthogonaliser(S, orth, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(orth.triangular);
    const int teams[] = {1, 4, 5, 8};
    std::vector<double> eps[4];
    Matrix c[4];
    for (int t = 0; t < 4; ++t) {
        omp_set_num_threads(teams[t]);
        set_blas_threads(teams[t]);
        {
            const forced_team_scope forced(teams[t]);
            fock_eigen_work work;
            fock_eigenvalues_orth(F, orth, eps[t], work, status);
            ASSERT_EQ(status, 0);
            fock_eigenvectors_orth(orth, work, count, c[t], status);
            ASSERT_EQ(status, 0);
        }
        omp_set_num_threads(1);
        set_blas_threads(1);
    }
    for (int t = 1; t < 4; ++t) {
        EXPECT_EQ(eps[0], eps[t]) << teams[t] << " threads";
        EXPECT_EQ(std::memcmp(c[0].ptr(), c[t].ptr(), sizeof(double) * c[0].size()), 0) << teams[t] << " threads";
    }
    for (int i = 0; i < n; ++i) EXPECT_NEAR(eps[0][i], eps_canonical[i], 1e-12) << i;
    const Matrix cSc = transform(S, c[0]), cFc = transform(F, c[0]);
    double worst_orth = 0.0, worst_f = 0.0;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            worst_orth = std::max(worst_orth, std::abs(cSc(i, j) - (i == j ? 1.0 : 0.0)));
            worst_f = std::max(worst_f, std::abs(cFc(i, j) - (i == j ? eps[0][i] : 0.0)));
        }
    EXPECT_LT(worst_orth, 1e-12);
    EXPECT_LT(worst_f, 1e-12);

    // The library's solver alone: canonical orthogonaliser and DSYEVD.
    force_lapack_eigensolver(1);
    std::vector<double> eps_lapack;
    Matrix c_lapack;
    solve_fock_eigen(F, S, eps_lapack, c_lapack, n_keep, status);
    force_lapack_eigensolver(-1);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(n_keep, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(eps_lapack[i], eps_canonical[i], 1e-12) << i;
    const Matrix lSl = transform(S, c_lapack), lFl = transform(F, c_lapack);
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            worst = std::max({worst, std::abs(lSl(i, j) - (i == j ? 1.0 : 0.0)),
                              std::abs(lFl(i, j) - (i == j ? eps_lapack[i] : 0.0))});
    EXPECT_LT(worst, 1e-12);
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
        if (k.status == -1) {
            EXPECT_EQ(n_keep, 7);
        }
    }
}

}  // namespace
}  // namespace pravik
