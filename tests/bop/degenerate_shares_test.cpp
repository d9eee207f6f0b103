// Shares of degenerate bond orbitals: the groups, the whole eigenvalue sets at the cut of the
// three-centre block, and the basis that maximises a group's total share, which must not depend
// on the basis the solvers returned inside the group.
#include "bop/degenerate_shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "linalg/linalg.h"
#include "test_support.h"

namespace pravik {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(DegenerateGroups, SquaredSingularValuesOfOnePair) {
    struct Case {
        std::vector<double> s2;
        std::vector<int> sizes;
        const char* what;
    };
    const Case cases[] = {
        {{0.30, 0.20, 0.20, 0.01}, {1, 2, 1}, "an exact pi pair"},
        {{0.30, 0.20 * (1 + 5.5e-8), 0.20, 0.01}, {1, 2, 1}, "a pair split as a formatted checkpoint splits it"},
        {{0.30, 0.20 * (1 + 3.7e-6), 0.20}, {1, 1, 1}, "a genuine gap of 3.7e-6"},
        {{0.30, 2e-7, 1e-7}, {1, 1, 1}, "two small, different values (gap far below 1e-6 of the largest)"},
        {{0.30, 0.1, 0.1, 0.1}, {1, 3}, "a triple"},
        {{0.30, 0.1 + 2e-7, 0.1 + 1e-7, 0.1}, {1, 3}, "a chain of neighbours"},
        {{0.30, 0.0, 0.0}, {1, 1, 1}, "vanishing values stay apart"},
        {{0.5}, {1}, "one value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(degenerate_group_sizes(c.s2.data(), static_cast<int>(c.s2.size())), c.sizes) << c.what;
    EXPECT_TRUE(degenerate_group_sizes(nullptr, 0).empty());
    // Read with a stride, as the diagonal of a square matrix.
    const double diag[] = {0.3, 9, 9, 9, 0.2, 9, 9, 9, 0.2};
    EXPECT_EQ(degenerate_group_sizes(diag, 3, 4), (std::vector<int>{1, 2}));
}

TEST(DegenerateGroups, CutOfTheThreeCentreEigenvalues) {
    struct Case {
        std::vector<double> e;
        int n_A, expect;
        const char* what;
    };
    const Case cases[] = {
        {{0.9, 0.5, 0.2, 0.0, -0.2, -0.5, -0.9}, 3, 3, "no set at the cut"},
        {{0.9, 0.5, 1e-17, -2e-17, 3e-18, -0.5, -0.9}, 3, 5, "zeros spread by round-off are one set"},
        {{0.9, 0.5, 0.5 * (1 - 4e-8), 0.1, -0.1}, 2, 3, "a pair of equal values"},
        {{0.9, 0.5, 0.5 * (1 - 4e-6), 0.1}, 2, 2, "a genuine gap"},
        {{0.9, 0.5, 0.2}, 3, 3, "everything taken"},
    };
    for (const Case& c : cases) EXPECT_EQ(whole_eigenvalue_groups(c.e, c.n_A), c.expect) << c.what;
}

// Total share and projector of one basis (columns of B), computed independently of the solver.
double total_share(const degenerate_group& g, const Matrix& B, Matrix* S = nullptr) {
    const int k = g.size;
    double f = 0.0;
    if (S) S->assign(k, k);
    for (int r = 0; r < k; ++r) {
        double best = 0.0;
        for (const Matrix& M : g.couplings) {
            double a = 0.0;
            for (int i = 0; i < k; ++i)
                for (int l = 0; l < k; ++l) a += B(i, r) * M(i, l) * B(l, r);
            best = std::max(best, a);
        }
        const double s = std::min(best, g.cap);
        f += s;
        if (S)
            for (int i = 0; i < k; ++i)
                for (int l = 0; l < k; ++l) (*S)(i, l) += s * B(i, r) * B(l, r);
    }
    return f;
}

double trace(const Matrix& S) {
    double t = 0.0;
    for (int i = 0; i < S.rows; ++i) t += S(i, i);
    return t;
}

double max_abs_diff(const Matrix& a, const Matrix& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return d;
}

// Q^T M Q: the group seen from the basis rotated by Q.
Matrix rotated(const Matrix& M, const Matrix& Q) {
    Matrix MQ, R;
    blas_gemm('N', 'N', 1.0, M, Q, 0.0, MQ);
    blas_gemm('T', 'N', 1.0, Q, MQ, 0.0, R);
    return R;
}

Matrix plane(double t) {
    Matrix B(2, 2);
    B(0, 0) = std::cos(t);
    B(1, 0) = std::sin(t);
    B(0, 1) = -std::sin(t);
    B(1, 1) = std::cos(t);
    return B;
}

TEST(DegenerateGroupShares, TwoOrbitalsReachTheTopOfADenseAngleScan) {
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        degenerate_group g;
        g.size = 2;
        g.cap = 0.2 + 0.3 * std::fabs(u(rng));
        const int n_T = 1 + trial % 5;
        for (int t = 0; t < n_T; ++t) {
            Matrix M(2, 2);
            M(0, 0) = 0.4 * u(rng) + 0.1;
            M(1, 1) = 0.4 * u(rng) + 0.1;
            M(0, 1) = M(1, 0) = 0.3 * u(rng);
            g.couplings.push_back(M);
        }
        Matrix S;
        degenerate_group_shares(g, S);
        double scan = 0.0;
        for (int i = 0; i < 20000; ++i) scan = std::max(scan, total_share(g, plane(0.5 * kPi * i / 20000)));
        EXPECT_GE(trace(S), scan - 1e-12) << "trial " << trial;
        EXPECT_LE(trace(S), scan + 2e-4) << "trial " << trial;  // maxima at kinks lie between scan points
        EXPECT_NEAR(S(0, 1), S(1, 0), 1e-15);

        // The same group seen from any other basis gives the same projector.
        for (unsigned seed : {1u, 2u}) {
            const Matrix Q = test::pseudo_random_orthogonal(2, seed + 10 * trial);
            degenerate_group h = g;
            for (Matrix& M : h.couplings) M = rotated(M, Q);
            Matrix SQ;
            degenerate_group_shares(h, SQ);
            EXPECT_LT(max_abs_diff(SQ, rotated(S, Q)), 1e-10) << "trial " << trial;
        }
    }
}

TEST(DegenerateGroupShares, TieRules) {
    // One triple dominates every direction: every basis reaches the cap twice; the projector is
    // the cap on the whole group.
    degenerate_group all;
    all.size = 2;
    all.cap = 0.3;
    Matrix big(2, 2);
    big(0, 0) = big(1, 1) = 0.8;
    big(0, 1) = big(1, 0) = 0.05;
    Matrix small(2, 2);
    small(0, 0) = 0.2;
    small(1, 1) = -0.1;
    all.couplings = {big, small};
    Matrix S;
    degenerate_group_shares(all, S);
    EXPECT_NEAR(S(0, 0), 0.3, 1e-14);
    EXPECT_NEAR(S(1, 1), 0.3, 1e-14);
    EXPECT_NEAR(S(0, 1), 0.0, 1e-14);

    // One triple below the cap: every basis gives the same total (its trace); the largest sum of
    // squared shares picks the triple's own eigenbasis, so the projector is the coupling itself.
    degenerate_group one;
    one.size = 2;
    one.cap = 1.0;
    Matrix M(2, 2);
    M(0, 0) = 0.3;
    M(1, 1) = 0.1;
    M(0, 1) = M(1, 0) = 0.07;
    one.couplings = {M};
    degenerate_group_shares(one, S);
    EXPECT_LT(max_abs_diff(S, M), 1e-13);

    // Two triples that are mirror images about the direction at 30 degrees: the best bases come
    // as mirror images too, with equal totals and equal sums of squares but different
    // projectors; their mean is symmetric about the mirror whatever basis the group is given in.
    const Matrix reflect = [] {
        Matrix R(2, 2);
        R(0, 0) = std::cos(kPi / 3);
        R(1, 1) = -std::cos(kPi / 3);
        R(0, 1) = R(1, 0) = std::sin(kPi / 3);
        return R;
    }();
    Matrix M1(2, 2);
    M1(0, 0) = -0.14;
    M1(1, 1) = -0.21;
    M1(0, 1) = M1(1, 0) = 0.45;
    degenerate_group mirror;
    mirror.size = 2;
    mirror.cap = 1.0;
    mirror.couplings = {M1, rotated(M1, reflect)};
    degenerate_group_shares(mirror, S);
    EXPECT_LT(max_abs_diff(rotated(S, reflect), S), 1e-12);
    double scan = 0.0;
    Matrix one_best;
    for (int i = 0; i < 20000; ++i) {
        Matrix Si;
        const double f = total_share(mirror, plane(0.5 * kPi * i / 20000), &Si);
        if (f > scan) scan = f, one_best = Si;
    }
    EXPECT_NEAR(trace(S), scan, 1e-6);
    EXPECT_GT(max_abs_diff(one_best, rotated(one_best, reflect)), 1e-3) << "a single best basis is not symmetric";
    for (unsigned seed : {3u, 4u, 5u}) {
        const Matrix Q = test::pseudo_random_orthogonal(2, seed);
        degenerate_group h = mirror;
        for (Matrix& C : h.couplings) C = rotated(C, Q);
        Matrix SQ;
        degenerate_group_shares(h, SQ);
        EXPECT_LT(max_abs_diff(SQ, rotated(S, Q)), 1e-10);
    }
}

TEST(DegenerateGroupShares, LargerGroupBeatsRandomBasesAndKeepsTheCap) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    degenerate_group g;
    g.size = 3;
    g.cap = 0.25;
    for (int t = 0; t < 3; ++t) {
        Matrix M(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int l = 0; l <= i; ++l) M(i, l) = M(l, i) = 0.3 * u(rng) + (i == l ? 0.1 : 0.0);
        g.couplings.push_back(M);
    }
    Matrix S;
    degenerate_group_shares(g, S);
    double best_random = 0.0;
    for (unsigned seed = 0; seed < 200; ++seed)
        best_random = std::max(best_random, total_share(g, test::pseudo_random_orthogonal(3, seed)));
    EXPECT_GE(trace(S), best_random - 1e-12);
    EXPECT_LE(trace(S), 3 * g.cap + 1e-14);
    std::vector<double> w;
    Matrix V, c = S;
    sym_eigen(c, w, V);
    EXPECT_GE(w.back(), -1e-14);
    EXPECT_LE(w.front(), g.cap + 1e-14);

    // Without couplings nothing is shared.
    degenerate_group none;
    none.size = 3;
    none.cap = 0.25;
    degenerate_group_shares(none, S);
    for (double v : S.data) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace pravik
