// Layer-by-layer projection of natural-orbital densities, checked against the direct projection
// of the same cumulative densities.
#include "bop/bop_posthf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bop/bop_analysis.h"
#include "bop/density.h"
#include "linalg/linalg.h"

namespace pravik {
namespace {

// A chain molecule: atom function counts, bonds, lbat and pm, and an orthonormal orbital set
// from a random one-electron matrix coupling bonded atoms.
struct Frame {
    IntMatrix lbat;
    Matrix pm;
    Matrix C;  // columns = orbitals, lowest one-electron energy first
    int n = 0;
};

Frame make_frame(unsigned seed) {
    const std::vector<int> nfun{4, 1, 4, 3, 4, 1};
    const std::vector<std::pair<int, int>> bonds{{0, 1}, {0, 2}, {2, 3}, {3, 4}, {2, 4}, {4, 5}};
    const int n_atoms = static_cast<int>(nfun.size());
    Frame f;
    f.lbat.assign(n_atoms, 2);
    int pos = 1;
    for (int a = 0; a < n_atoms; ++a) {
        f.lbat(a, 0) = pos;
        f.lbat(a, 1) = pos + nfun[a] - 1;
        pos += nfun[a];
    }
    f.n = pos - 1;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix H(f.n, f.n);
    for (int i = 0; i < f.n; ++i) H(i, i) = 0.5 * u(rng);
    f.pm.assign(n_atoms, n_atoms);
    for (auto [a, b] : bonds) {
        for (int i = f.lbat(a, 0) - 1; i < f.lbat(a, 1); ++i)
            for (int j = f.lbat(b, 0) - 1; j < f.lbat(b, 1); ++j) H(i, j) = H(j, i) = -0.7 + 0.4 * u(rng);
        f.pm(a, b) = f.pm(b, a) = 1.0;
    }
    for (int a = 0; a < n_atoms; ++a) {
        double s = 0.0;
        for (int b = 0; b < n_atoms; ++b) s += f.pm(a, b);
        f.pm(a, a) = s;
    }
    std::vector<double> w;
    Matrix V;
    sym_eigen(H, w, V);
    f.C.assign(f.n, f.n);
    for (int k = 0; k < f.n; ++k)
        for (int i = 0; i < f.n; ++i) f.C(i, k) = V(i, f.n - 1 - k);
    return f;
}

// sum_k occ[k] c_k c_k^T over the first occ.size() orbitals.
Matrix density(const Frame& f, const std::vector<double>& occ) {
    Matrix D(f.n, f.n);
    for (std::size_t k = 0; k < occ.size(); ++k)
        for (int j = 0; j < f.n; ++j)
            for (int i = 0; i < f.n; ++i) D(i, j) += occ[k] * f.C(i, k) * f.C(j, k);
    return D;
}

Matrix scaled(const Matrix& M, double s) {
    Matrix r = M;
    for (double& v : r.data) v *= s;
    return r;
}

// Direct delocalized density of a cumulative density (spin: per-spin form).
Matrix direct_qorv(const Frame& f, const Matrix& D, bool spin) {
    Matrix P, d;
    bop_analysis(spin ? D : scaled(D, 0.5), f.pm, f.lbat, P);
    compute_d_del(D, P, d, spin);
    return d;
}

double max_abs_diff(const Matrix& A, const Matrix& B) {
    double d = 0.0;
    for (std::size_t i = 0; i < A.size(); ++i) d = std::max(d, std::fabs(A.data[i] - B.data[i]));
    return d;
}

double trace(const Matrix& M) {
    double t = 0.0;
    for (int i = 0; i < M.rows; ++i) t += M(i, i);
    return t;
}

TEST(BopPosthf, IdempotentDensityGivesTheDirectResult) {
    const Frame f = make_frame(4);
    const Matrix D = density(f, std::vector<double>(8, 2.0));
    const Matrix direct = direct_qorv(f, D, false);
    Matrix d_del;
    int n_cycles = -1;
    bop_posthf_restricted(D, f.pm, f.lbat, d_del, &n_cycles);
    EXPECT_EQ(n_cycles, 1);  // the zero occupations form a dropped group
    EXPECT_LT(max_abs_diff(d_del, direct), 1e-10);
    EXPECT_GT(trace(direct), 0.01);

    // The same determinant given as two spin densities: one layer per spin.
    const Matrix Pa = density(f, std::vector<double>(8, 1.0));
    Matrix dd, da, db;
    bop_posthf_unrestricted(Pa, Pa, f.pm, f.lbat, dd, da, db, &n_cycles);
    EXPECT_EQ(n_cycles, 2);
    EXPECT_LT(max_abs_diff(dd, direct), 1e-10);
    EXPECT_LT(max_abs_diff(da, db), 1e-12);
}

TEST(BopPosthf, LayersAreWeightedByTheirMeanOccupation) {
    const Frame f = make_frame(8);
    // Spinless natural occupations: 2.0 x5, 1.6 x2, 0.3, then a negligible and a negative one.
    const std::vector<double> occ{2.0, 2.0, 2.0, 2.0, 2.0, 1.6, 1.6, 0.3, 5e-7, -0.01};
    const Matrix D = density(f, occ);
    Matrix d_del;
    int n_cycles = 0;
    bop_posthf_restricted(D, f.pm, f.lbat, d_del, &n_cycles);
    EXPECT_EQ(n_cycles, 3);

    // Q_g from the direct projection of the cumulative doubly occupied densities.
    const Matrix Q1 = direct_qorv(f, density(f, std::vector<double>(5, 2.0)), false);
    const Matrix Q2 = direct_qorv(f, density(f, std::vector<double>(7, 2.0)), false);
    const Matrix Q3 = direct_qorv(f, density(f, std::vector<double>(8, 2.0)), false);
    Matrix expect(f.n, f.n);
    for (std::size_t i = 0; i < expect.size(); ++i)
        expect.data[i] = 1.0 * Q1.data[i] + 0.8 * (Q2.data[i] - Q1.data[i]) + 0.15 * (Q3.data[i] - Q2.data[i]);
    EXPECT_LT(max_abs_diff(d_del, expect), 1e-9);

    // Per-spin form: a group of occupation 0.5 adds 0.5 (Q_g - Q_{g-1}).
    const Matrix Da = density(f, {1.0, 1.0, 1.0, 1.0, 0.5});
    const Matrix Db = density(f, {1.0, 1.0, 1.0, 1.0});
    Matrix dd, da, db;
    bop_posthf_unrestricted(Da, Db, f.pm, f.lbat, dd, da, db, &n_cycles);
    EXPECT_EQ(n_cycles, 3);
    const Matrix S1 = direct_qorv(f, density(f, std::vector<double>(4, 1.0)), true);
    const Matrix S2 = direct_qorv(f, density(f, std::vector<double>(5, 1.0)), true);
    Matrix ea(f.n, f.n);
    for (std::size_t i = 0; i < ea.size(); ++i) ea.data[i] = S1.data[i] + 0.5 * (S2.data[i] - S1.data[i]);
    EXPECT_LT(max_abs_diff(da, ea), 1e-9);
    EXPECT_LT(max_abs_diff(db, S1), 1e-9);
    for (std::size_t i = 0; i < dd.size(); ++i) EXPECT_DOUBLE_EQ(dd.data[i], da.data[i] + db.data[i]);
}

TEST(BopPosthf, DensityWithoutLayersGivesZero) {
    const Frame f = make_frame(2);
    Matrix D(f.n, f.n);
    D(0, 0) = 5e-7;
    D(1, 1) = -0.2;
    Matrix d_del(3, 3);  // a previous result is released first
    int n_cycles = -1;
    bop_posthf_restricted(D, f.pm, f.lbat, d_del, &n_cycles);
    EXPECT_EQ(n_cycles, 0);
    ASSERT_EQ(d_del.rows, f.n);
    for (double v : d_del.data) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace pravik
