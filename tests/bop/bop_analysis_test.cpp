// Bond-orbital projection on small synthetic densities in an orthonormal basis: tight-binding
// models of rings and chains whose occupied orbitals give idempotent closed-shell densities.
#include "bop/bop_analysis.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bop/density.h"
#include "linalg/linalg.h"
#include "test_support.h"

namespace pravik {
namespace {

struct Model {
    Matrix D;        // spinless density (2 per occupied orbital)
    Matrix P_alpha;  // half of it
    IntMatrix lbat;  // 1-based first/last positions
    Matrix pm;       // pair matrix of the bonded neighbours
};

// Atoms with the given function counts; bonds lists atom pairs (0-based). A symmetric one-electron
// matrix couples the functions of bonded atoms; its n_occ lowest orbitals are doubly occupied.
Model tight_binding(const std::vector<int>& nfun, const std::vector<std::pair<int, int>>& bonds,
                    int n_occ, unsigned seed, bool uniform = false) {
    const int n_atoms = static_cast<int>(nfun.size());
    Model m;
    m.lbat.assign(n_atoms, 2);
    int pos = 1;
    for (int a = 0; a < n_atoms; ++a) {
        m.lbat(a, 0) = nfun[a] > 0 ? pos : 1;
        m.lbat(a, 1) = nfun[a] > 0 ? pos + nfun[a] - 1 : 0;
        pos += nfun[a];
    }
    const int n = pos - 1;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix H(n, n);
    for (int a = 0; a < n_atoms; ++a)
        for (int i = 0; i < nfun[a]; ++i) H(m.lbat(a, 0) - 1 + i, m.lbat(a, 0) - 1 + i) = uniform ? 0.3 * i : 0.5 * u(rng) + 0.4 * i;
    m.pm.assign(n_atoms, n_atoms);
    for (auto [a, b] : bonds) {
        for (int i = 0; i < nfun[a]; ++i)
            for (int j = 0; j < nfun[b]; ++j) {
                const double v = uniform ? -1.0 / (1.0 + i + j) : -0.8 + 0.5 * u(rng);
                H(m.lbat(a, 0) - 1 + i, m.lbat(b, 0) - 1 + j) = v;
                H(m.lbat(b, 0) - 1 + j, m.lbat(a, 0) - 1 + i) = v;
            }
        m.pm(a, b) = m.pm(b, a) = 1.0;
    }
    for (int a = 0; a < n_atoms; ++a) {
        double s = 0.0;
        for (int b = 0; b < n_atoms; ++b) s += m.pm(a, b);
        m.pm(a, a) = s;
    }
    std::vector<double> w;
    Matrix C;
    Matrix Hc = H;
    sym_eigen(Hc, w, C);
    m.D.assign(n, n);
    m.P_alpha.assign(n, n);
    for (int k = n - n_occ; k < n; ++k)  // lowest eigenvalues come last
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                m.D(i, j) += 2.0 * C(i, k) * C(j, k);
                m.P_alpha(i, j) += C(i, k) * C(j, k);
            }
    return m;
}

std::vector<std::pair<int, int>> ring(int n) {
    std::vector<std::pair<int, int>> b;
    for (int a = 0; a < n; ++a) b.emplace_back(std::min(a, (a + 1) % n), std::max(a, (a + 1) % n));
    return b;
}

Matrix scaled(const Matrix& M, double f) {
    Matrix r = M;
    for (double& v : r.data) v *= f;
    return r;
}

// Delocalized density of a spinless density as the driver forms it.
Matrix qorv_spinless(const Model& m) {
    Matrix P;
    bop_analysis(scaled(m.D, 0.5), m.pm, m.lbat, P);
    Matrix d_del;
    compute_d_del(m.D, P, d_del);
    return d_del;
}

double trace(const Matrix& M) {
    double t = 0.0;
    for (int i = 0; i < M.rows; ++i) t += M(i, i);
    return t;
}

double atom_trace(const Matrix& M, const IntMatrix& lbat, int a) {
    double t = 0.0;
    for (int i = lbat(a, 0) - 1; i <= lbat(a, 1) - 1; ++i) t += M(i, i);
    return t;
}

double max_abs_diff(const Matrix& A, const Matrix& B) {
    double d = 0.0;
    for (std::size_t i = 0; i < A.size(); ++i) d = std::max(d, std::fabs(A.data[i] - B.data[i]));
    return d;
}

double min_eigenvalue(const Matrix& M) {
    Matrix c = M;
    std::vector<double> w;
    Matrix V;
    sym_eigen(c, w, V);
    return w.empty() ? 0.0 : w.back();
}

const std::vector<int> kChainFun{4, 1, 4, 3, 0, 4, 1};
const std::vector<std::pair<int, int>> kChainBonds{{0, 1}, {0, 2}, {2, 3}, {3, 5}, {2, 5}, {5, 6}, {3, 4}};

TEST(BopProjectBlock, AddsVMVt) {
    const int n = 5, k = 3;
    Matrix V(n, k), M(k, k), T(n, n, 0.25);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < n; ++i) V(i, j) = std::sin(1.0 + i + 3.0 * j);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) M(i, j) = std::cos(i + 2.0 * j);
    Matrix expect = T;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int p = 0; p < k; ++p)
                for (int q = 0; q < k; ++q) expect(a, b) += V(a, p) * M(p, q) * V(b, q);
    bop_project_block(V.ptr(), n, n, k, M.ptr(), k, T.ptr(), n);
    EXPECT_LT(max_abs_diff(T, expect), 1e-13);
}

TEST(BopAnalysis, SinglePairHasNoCentralAtomAndZeroProjection) {
    // A diatomic, or any single-pair pathway: both diagonals are 1, nothing is central.
    Model m = tight_binding({4, 3}, {{0, 1}}, 3, 7);
    Matrix d_del = qorv_spinless(m);
    for (double v : d_del.data) EXPECT_EQ(v, 0.0);
    // The same for a single pair cut out of a larger molecule.
    Model c = tight_binding(kChainFun, kChainBonds, 9, 3);
    Matrix pm(c.pm.rows, c.pm.cols);
    pm(2, 3) = pm(3, 2) = 1.0;
    pm(2, 2) = pm(3, 3) = 1.0;
    Matrix P;
    bop_analysis(scaled(c.D, 0.5), pm, c.lbat, P);
    for (double v : P.data) EXPECT_EQ(v, 0.0);
}

TEST(BopAnalysis, ProjectionIsAtomBlockDiagonalSymmetricAndPositive) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Model m = tight_binding(kChainFun, kChainBonds, 9, seed);
        Matrix P;
        bop_analysis(scaled(m.D, 0.5), m.pm, m.lbat, P);
        const int n_atoms = m.lbat.rows;
        double largest = 0.0;
        for (int a = 0; a < n_atoms; ++a)
            for (int b = 0; b < n_atoms; ++b)
                for (int i = m.lbat(a, 0) - 1; i <= m.lbat(a, 1) - 1; ++i)
                    for (int j = m.lbat(b, 0) - 1; j <= m.lbat(b, 1) - 1; ++j) {
                        largest = std::max(largest, std::fabs(P(i, j)));
                        if (a != b) {
                            EXPECT_NEAR(P(i, j), 0.0, 1e-13) << "seed " << seed;
                        }
                        EXPECT_NEAR(P(i, j), P(j, i), 1e-13);
                    }
        EXPECT_GT(largest, 1e-3) << "the chain has central atoms with coupled partners";
        EXPECT_GE(min_eigenvalue(P), -1e-12);
        Matrix d_del;
        compute_d_del(m.D, P, d_del);
        EXPECT_GE(min_eigenvalue(d_del), -1e-12);
        const double qorv = trace(d_del);
        EXPECT_GT(qorv, 0.0);
        EXPECT_LT(qorv, trace(m.D));
    }
}

TEST(BopAnalysis, SpinBlocksOfAClosedShellGiveTheSpinlessResult) {
    Model m = tight_binding(kChainFun, kChainBonds, 9, 11);
    const Matrix spinless = qorv_spinless(m);
    Matrix Pa, Pb, da, db;
    bop_analysis(m.P_alpha, m.pm, m.lbat, Pa);
    bop_analysis(m.P_alpha, m.pm, m.lbat, Pb);
    compute_d_del(m.P_alpha, Pa, da, true);
    compute_d_del(m.P_alpha, Pb, db, true);
    Matrix sum = da;
    for (std::size_t i = 0; i < sum.size(); ++i) sum.data[i] += db.data[i];
    EXPECT_LT(max_abs_diff(sum, spinless), 1e-12);
    EXPECT_GT(trace(spinless), 0.01);
}

TEST(BopAnalysis, ThreadCountDoesNotChangeTheResult) {
    Model m = tight_binding({4, 4, 4, 4, 1, 1, 4, 4, 1, 4, 1, 1}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {6, 7}, {7, 3}, {6, 8}, {7, 9}, {9, 10}, {9, 11}}, 14, 5);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const Matrix one = qorv_spinless(m);
    omp_set_num_threads(8);
    const Matrix eight = qorv_spinless(m);
    omp_set_num_threads(saved);
    EXPECT_LT(max_abs_diff(one, eight), 1e-12);
    EXPECT_GT(trace(one), 0.01);
}

TEST(BopAnalysis, ProjectionIsBitwiseTheSameForAnyThreadCount) {
    // The ring above, and a chain of 40 one-function atoms each bonded to its next three
    // neighbours: its central atoms do not fit one batch of blocks, so the merge runs in several.
    std::vector<std::pair<int, int>> chain_bonds;
    for (int a = 0; a < 40; ++a)
        for (int b = a + 1; b <= a + 3 && b < 40; ++b) chain_bonds.push_back({a, b});
    const Model models[] = {
        tight_binding({4, 4, 4, 4, 1, 1, 4, 4, 1, 4, 1, 1}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {6, 7}, {7, 3}, {6, 8}, {7, 9}, {9, 10}, {9, 11}}, 14, 5),
        tight_binding(std::vector<int>(40, 1), chain_bonds, 20, 8)};
    const int saved = omp_get_max_threads();
    for (const Model& m : models) {
        const Matrix half = scaled(m.D, 0.5);
        Matrix P1;
        omp_set_num_threads(1);
        bop_analysis(half, m.pm, m.lbat, P1);
        EXPECT_GT(trace(P1), 0.01);
        for (int threads : {2, 3, 8}) {
            Matrix P;
            omp_set_num_threads(threads);
            bop_analysis(half, m.pm, m.lbat, P);
            ASSERT_EQ(P.data.size(), P1.data.size());
            for (std::size_t i = 0; i < P.data.size(); ++i) ASSERT_EQ(P.data[i], P1.data[i]) << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

TEST(BopAnalysis, SymmetricRingGivesEqualAtoms) {
    // Six equal atoms on a ring, each with an s-like and a p-like function.
    Model m = tight_binding({2, 2, 2, 2, 2, 2}, ring(6), 6, 0, true);
    const Matrix d_del = qorv_spinless(m);
    const double first = atom_trace(d_del, m.lbat, 0);
    EXPECT_GT(first, 1e-3);
    for (int a = 1; a < 6; ++a) EXPECT_NEAR(atom_trace(d_del, m.lbat, a), first, 1e-6) << "atom " << a + 1;
}

TEST(BopAnalysis, AtomWithoutFunctionsAndDroppedPairs) {
    // Atom 5 (index 4) has no functions: as a partner its pair is dropped and adds nothing; a
    // central atom whose partners are all empty adds nothing either.
    Model m = tight_binding({3, 0, 0, 3}, {{0, 1}, {0, 2}, {0, 3}}, 2, 9);
    Matrix P;
    bop_analysis(scaled(m.D, 0.5), m.pm, m.lbat, P);
    for (double v : P.data) EXPECT_EQ(v, 0.0);  // atom 1 has one live partner: no triple

    Model e = tight_binding({0, 3, 3, 3}, {{0, 1}, {0, 2}, {0, 3}}, 2, 9);
    bop_analysis(scaled(e.D, 0.5), e.pm, e.lbat, P);
    for (double v : P.data) EXPECT_EQ(v, 0.0);
}

TEST(BopThreeCentreCoupling, SharesStayWithinTheirSquaredSingularValues) {
    Model m = tight_binding({3, 4, 3}, {{0, 1}, {1, 2}}, 4, 21);
    // Central atom 2 (1-based) with partners 1 and 3, bond orbitals built as in the projection.
    const int n = m.D.rows, A = 2;
    std::vector<int> nb{0, 3, 0, 3}, col_offset{0, 3, 3, 6};
    const int k = 6;
    Matrix bond_cols(n, k), sigma_sq(k, k), share(k, k);
    const Matrix half = scaled(m.D, 0.5);
    for (int X : {1, 3}) {
        const int fx = m.lbat(X - 1, 0) - 1, nx = 3, fa = m.lbat(A - 1, 0) - 1, na = 4;
        Matrix d_ax(nx, na), U, VT;
        std::vector<double> s;
        for (int j = 0; j < na; ++j)
            for (int i = 0; i < nx; ++i) d_ax(i, j) = half(fx + i, fa + j);
        svd_with_fallback(d_ax, U, s, VT);
        for (int j = 0; j < nb[X]; ++j) {
            const int r = col_offset[X - 1] + j;
            sigma_sq(r, r) = s[j] * s[j];
            for (int i = 0; i < nx; ++i) bond_cols(fx + i, r) = 0.7071067811865475 * U(i, j);
            for (int i = 0; i < na; ++i) bond_cols(fa + i, r) = 0.7071067811865475 * VT(j, i);
        }
    }
    bop_three_centre_coupling(A, 1, 3, half, m.lbat, nb, col_offset, bond_cols, sigma_sq, share);
    double total = 0.0;
    for (int r = 0; r < k; ++r) {
        EXPECT_GE(share(r, r), 0.0);
        EXPECT_LE(share(r, r), sigma_sq(r, r));
        total += share(r, r);
        for (int c = 0; c < k; ++c) {
            if (c != r) {
                EXPECT_EQ(share(r, c), 0.0);
            }
        }
    }
    EXPECT_GT(total, 0.0);
    // A second pass cannot lower a share, and a share that reached its s^2 stays there.
    Matrix again = share;
    bop_three_centre_coupling(A, 1, 3, half, m.lbat, nb, col_offset, bond_cols, sigma_sq, again);
    for (int r = 0; r < k; ++r) EXPECT_EQ(again(r, r), share(r, r));
}

TEST(ComputeDDel, FactorOneOrTwo) {
    Matrix D(2, 2), P(2, 2);
    D(0, 0) = 1.0; D(0, 1) = D(1, 0) = 0.5; D(1, 1) = 2.0;
    P(0, 0) = 0.25; P(1, 1) = 0.5;
    Matrix a, b;
    compute_d_del(D, P, a);
    compute_d_del(D, P, b, true);
    // D P D by hand.
    EXPECT_DOUBLE_EQ(a(0, 0), 1.0 * 0.25 * 1.0 + 0.5 * 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(a(0, 1), 1.0 * 0.25 * 0.5 + 0.5 * 0.5 * 2.0);
    EXPECT_DOUBLE_EQ(a(1, 1), 0.5 * 0.25 * 0.5 + 2.0 * 0.5 * 2.0);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_DOUBLE_EQ(b.data[i], 2.0 * a.data[i]);
}


TEST(BopAnalysis, NonFinitePairBlockIsReportedAndDropped) {
    // Atom 2 is central with partners 1 and 3; the 1-2 block holds a NaN.
    Matrix D(3, 3);
    D(0, 0) = D(1, 1) = D(2, 2) = 1.0;
    D(0, 1) = D(1, 0) = std::nan("");
    D(1, 2) = D(2, 1) = 0.3;
    IntMatrix lbat(3, 2);
    for (int a = 0; a < 3; ++a) lbat(a, 0) = lbat(a, 1) = a + 1;
    Matrix pm(3, 3);
    pm(0, 1) = pm(1, 0) = pm(1, 2) = pm(2, 1) = 1.0;
    pm(0, 0) = pm(2, 2) = 1.0;
    pm(1, 1) = 2.0;
    Matrix P;
    testing::internal::CaptureStdout();
    bop_analysis(D, pm, lbat, P);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "  bop: dgesdd failed for pair (X=2, A=1); skipping. info=-4\n");
    for (double v : P.data) EXPECT_EQ(v, 0.0);  // one partner left: no triple
}

// A central atom A (two functions, a p-like pair) with partners X and Y (two functions each)
// whose blocks with A are multiples of orthogonal matrices, so that both pairs have a degenerate
// pair of bond orbitals, and a weakly bonded one-function partner Z that prefers one direction of
// A. The triple X-A-Y is symmetric about the axis and dominates every direction of X's group.
struct DegenerateModel {
    Matrix D, pm;
    IntMatrix lbat;
};

DegenerateModel degenerate_model() {
    DegenerateModel m;
    const int n = 7;  // A: 0-1, X: 2-3, Y: 4-5, Z: 6
    m.D.assign(n, n);
    for (int i = 0; i < n; ++i) m.D(i, i) = 0.5;
    const Matrix QX = test::pseudo_random_orthogonal(2, 11), QY = test::pseudo_random_orthogonal(2, 12);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            m.D(2 + i, j) = m.D(j, 2 + i) = 0.40 * QX(i, j);
            m.D(4 + i, j) = m.D(j, 4 + i) = 0.45 * QY(i, j);
        }
    m.D(6, 0) = m.D(0, 6) = 0.10;
    m.D(6, 1) = m.D(1, 6) = 0.02;
    m.lbat.assign(4, 2);
    const int first[] = {1, 3, 5, 7}, last[] = {2, 4, 6, 7};
    for (int a = 0; a < 4; ++a) m.lbat(a, 0) = first[a], m.lbat(a, 1) = last[a];
    m.pm.assign(4, 4);
    for (int p = 1; p < 4; ++p) m.pm(0, p) = m.pm(p, 0) = m.pm(p, p) = 1.0;
    m.pm(0, 0) = 3.0;
    return m;
}

TEST(BopAnalysis, BasisInsideADegenerateGroupDoesNotChangeTheProjection) {
    const DegenerateModel m = degenerate_model();
    Matrix P;
    bop_analysis(m.D, m.pm, m.lbat, P);
    int groups = 0;
    for (unsigned seed : {1u, 2u, 3u}) {
        // Another orthonormal basis of every degenerate group: U -> U Q, VT -> Q^T VT.
        auto rotate = [&](int, int X, Matrix& U, std::vector<double>& s, Matrix& VT) {
            if (s.size() != 2 || std::fabs(s[0] - s[1]) > 1e-12) return;
#pragma omp atomic
            ++groups;
            const Matrix Q = test::pseudo_random_orthogonal(2, seed * 10 + X);
            const Matrix U0 = U, VT0 = VT;
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < U.rows; ++i) U(i, c) = U0(i, 0) * Q(0, c) + U0(i, 1) * Q(1, c);
                for (int i = 0; i < VT.cols; ++i) VT(c, i) = Q(0, c) * VT0(0, i) + Q(1, c) * VT0(1, i);
            }
        };
        Matrix R;
        bop_analysis(m.D, m.pm, m.lbat, R, rotate);
        EXPECT_LT(max_abs_diff(P, R), 1e-10) << "seed " << seed;
    }
    EXPECT_EQ(groups, 6);  // the groups of X and Y (from A's side), three times
    // The symmetric triple gives X's bond orbitals the same share in every basis, above what the
    // triple with Z gives any direction: all bases tie, and X's block of P is a multiple of the
    // identity.
    EXPECT_GT(P(2, 2), 0.01);
    EXPECT_NEAR(P(3, 3), P(2, 2), 1e-12);
    EXPECT_NEAR(P(2, 3), 0.0, 1e-12);
}

TEST(BopAnalysis, WithoutDegeneracyTheGroupsChangeNoBit) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Model m = tight_binding(kChainFun, kChainBonds, 9, seed);
        const Matrix half = scaled(m.D, 0.5);
        Matrix P, per_orbital;
        bop_analysis(half, m.pm, m.lbat, P);
        bop_analysis(half, m.pm, m.lbat, per_orbital, pair_svd_hook{}, true);
        for (std::size_t i = 0; i < P.size(); ++i) ASSERT_EQ(P.data[i], per_orbital.data[i]) << "seed " << seed;
    }
}

}  // namespace
}  // namespace pravik
