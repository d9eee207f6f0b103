// NOBD eigensystem, pi selection, subset densities and the AO back-transformation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "bop/density.h"

namespace pravik {
namespace {

orbitalinfo fn(int index, int atom, int l, int component, int n) { return orbitalinfo{index, atom, l, 1, component, 1, n}; }

Matrix coords_of(const std::vector<std::array<double, 3>>& xyz) {
    Matrix c(static_cast<int>(xyz.size()), 3);
    for (std::size_t a = 0; a < xyz.size(); ++a)
        for (int x = 0; x < 3; ++x) c(static_cast<int>(a), x) = xyz[a][x];
    return c;
}

TEST(NobdEigensystem, DescendingAndEmpty) {
    Matrix d(3, 3, 0.0);
    d(0, 0) = 1.0;
    d(1, 1) = 3.0;
    d(2, 2) = 2.0;
    Matrix vec;
    std::vector<double> val;
    int info = 99;
    compute_nobd_eigensystem(d, vec, val, info);
    EXPECT_EQ(info, 0);
    EXPECT_NEAR(val[0], 3.0, 1e-14);
    EXPECT_NEAR(val[2], 1.0, 1e-14);
    EXPECT_NEAR(std::fabs(vec(1, 0)), 1.0, 1e-14);

    Matrix empty, vec2;
    std::vector<double> val2;
    compute_nobd_eigensystem(empty, vec2, val2, info);
    EXPECT_EQ(info, -1);
    EXPECT_TRUE(vec2.empty());
    EXPECT_TRUE(val2.empty());
}

// Planar ethylene in the xy plane: C1, C2, H3..H6. Basis: per C 2s, 2px, 2py, 2pz and one d;
// per H 1s, and H3 also carries a 2p shell.
TEST(SelectNobds, PlanarEthylene) {
    const Matrix xyz = coords_of({{0, 0, 0}, {1.33, 0, 0}, {-0.56, 0.92, 0}, {-0.56, -0.92, 0},
                                  {1.89, 0.92, 0}, {1.89, -0.92, 0}});
    Matrix bo(6, 6, 0.0);
    auto bond = [&](int a, int b, double w) { bo(a, b) = bo(b, a) = w; };
    bond(0, 1, 2.0);
    bond(0, 2, 0.95);
    bond(0, 3, 0.95);
    bond(1, 4, 0.95);
    bond(1, 5, 0.95);
    bond(2, 3, 0.3);  // not above 0.3: no neighbour
    std::vector<orbitalinfo> info;
    for (int c = 0; c < 2; ++c) {
        const int base = static_cast<int>(info.size());
        info.push_back(fn(base, c, 0, 1, 2));
        for (int q = 1; q <= 3; ++q) info.push_back(fn(base + q, c, 1, q, 2));
        info.push_back(fn(base + 4, c, 2, 1, 3));
    }
    for (int h = 2; h < 6; ++h) info.push_back(fn(static_cast<int>(info.size()), h, 0, 1, 1));
    for (int q = 1; q <= 3; ++q) info.push_back(fn(static_cast<int>(info.size()), 2, 1, q, 2));
    const int n = static_cast<int>(info.size());  // 17
    const int s1 = 0, px1 = 1, pz1 = 3, d1 = 4, s2 = 5, px2 = 6, pz2 = 8, h3px = 14, h3py = 15;

    Matrix vec(n, n, 0.0);
    std::vector<double> val(n, 0.0);
    const double r = std::sqrt(0.5);
    // 0: pi bond (p normal to the plane on both carbons): flagged.
    vec(pz1, 0) = r; vec(pz2, 0) = r; val[0] = 0.4;
    // 1: in-plane p on both carbons: not pi.
    vec(px1, 1) = r; vec(px2, 1) = -r; val[1] = 0.3;
    // 2: pi shape but occupation below 1e-4.
    vec(pz1, 2) = 1.0; val[2] = 0.99e-4;
    // 3: s only.
    vec(s1, 3) = r; vec(s2, 3) = r; val[3] = 0.2;
    // 4: d only (no s or p weight).
    vec(d1, 4) = 1.0; val[4] = 0.2;
    // 5: terminal H3 next to the planar C1: p perpendicular to the bond but in the plane is not
    // pi; 9: its p along C1's plane normal is.
    const double ax = -0.56, ay = 0.92, norm = std::hypot(ax, ay);
    vec(h3px, 5) = -ay / norm; vec(h3py, 5) = ax / norm; val[5] = 0.1;
    vec(h3py + 1, 9) = 1.0; val[9] = 0.1;
    // 6: H3 p along its bond: not pi.
    vec(h3px, 6) = ax / norm; vec(h3py, 6) = ay / norm; val[6] = 0.1;
    // 7: pi with too much s (s share 0.2).
    vec(pz1, 7) = std::sqrt(0.8); vec(s1, 7) = std::sqrt(0.2); val[7] = 0.1;
    // 8: negative occupation.
    vec(pz1, 8) = 1.0; val[8] = -0.1;

    std::vector<std::int32_t> sel;
    int n_sel = -1;
    select_nobds(vec, val, info, xyz, 6, n, bo, sel, n_sel);
    std::vector<std::int32_t> expected(n, 0);
    expected[0] = 1;
    expected[9] = 1;
    EXPECT_EQ(sel, expected);
    EXPECT_EQ(n_sel, 2);
}

// A terminal atom (one neighbour) takes the plane normal of a planar neighbour and keeps its bond
// axis otherwise. One NOBD: a unit p on the terminal atom T (the last atom), along `p`.
TEST(SelectNobds, TerminalAtomFollowsItsNeighbour) {
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> xyz;  // the last atom is T, bonded to atom 0 only
        std::vector<std::array<int, 2>> bonds;
        std::array<double, 3> p;
        bool pi;
    };
    // Formaldehyde-like: C at the origin with two H in the xy plane and O along +x.
    const std::vector<std::array<double, 3>> h2co = {{0, 0, 0}, {-0.6, 0.95, 0}, {-0.6, -0.95, 0}, {1.21, 0, 0}};
    const std::vector<std::array<int, 2>> h2co_bonds = {{0, 1}, {0, 2}, {0, 3}};
    // A methyl-like tetrahedral centre: its best plane is arbitrary, so T keeps its bond axis.
    const std::vector<std::array<double, 3>> ch3x = {
        {0, 0, 0}, {-0.36, 1.03, 0}, {-0.36, -0.51, 0.89}, {-0.36, -0.51, -0.89}, {1.78, 0, 0}};
    const std::vector<std::array<int, 2>> ch3x_bonds = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    const Case cases[] = {
        {"carbonyl O, in-plane p across the bond", h2co, h2co_bonds, {0, 1, 0}, false},
        {"carbonyl O, p along the plane normal", h2co, h2co_bonds, {0, 0, 1}, true},
        {"carbonyl O, p along the bond", h2co, h2co_bonds, {1, 0, 0}, false},
        {"nitrile N beyond a linear C", {{0, 0, 0}, {-1.06, 0, 0}, {1.16, 0, 0}}, {{0, 1}, {0, 2}}, {0, 1, 0}, true},
        {"diatomic", {{0, 0, 0}, {1.1, 0, 0}}, {{0, 1}}, {0, 0.6, 0.8}, true},
        {"halogen on a tetrahedral C, p across the bond", ch3x, ch3x_bonds, {0, 0.8, 0.6}, true},
        {"halogen on a tetrahedral C, p along the bond", ch3x, ch3x_bonds, {1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const int n_atoms = static_cast<int>(c.xyz.size());
        Matrix bo(n_atoms, n_atoms, 0.0);
        for (const auto& b : c.bonds) bo(b[0], b[1]) = bo(b[1], b[0]) = 1.0;
        std::vector<orbitalinfo> info;
        for (int q = 1; q <= 3; ++q) info.push_back(fn(q - 1, n_atoms - 1, 1, q, 2));
        Matrix vec(3, 3, 0.0);
        for (int x = 0; x < 3; ++x) vec(x, 0) = c.p[x];
        std::vector<std::int32_t> sel;
        int n_sel = 0;
        select_nobds(vec, {1.0, 0.0, 0.0}, info, coords_of(c.xyz), n_atoms, 3, bo, sel, n_sel);
        EXPECT_EQ(n_sel, c.pi ? 1 : 0) << c.what;
    }
}

TEST(SelectNobds, CollinearCentreIsAnAxisAndHalfIsNotEnough) {
    // Atoms on the x axis: the middle one has two neighbours on a line.
    const Matrix xyz = coords_of({{-1.2, 0, 0}, {0, 0, 0}, {1.2, 0, 0}});
    Matrix bo(3, 3, 0.0);
    bo(0, 1) = bo(1, 0) = bo(1, 2) = bo(2, 1) = 1.0;
    std::vector<orbitalinfo> info;
    for (int q = 1; q <= 3; ++q) info.push_back(fn(q - 1, 1, 1, q, 2));
    Matrix vec(3, 3, 0.0);
    vec(1, 0) = 1.0;                  // p_y on the centre: perpendicular to the line
    vec(0, 1) = 1.0;                  // p_x: along the line
    vec(0, 2) = 0.5; vec(1, 2) = 0.5; // exactly half perpendicular: pi/D = 0.5 is not enough
    const std::vector<double> val = {1.0, 1.0, 1.0};
    std::vector<std::int32_t> sel;
    int n_sel = 0;
    select_nobds(vec, val, info, xyz, 3, 3, bo, sel, n_sel);
    EXPECT_EQ(sel, (std::vector<std::int32_t>{1, 0, 0}));
    EXPECT_EQ(n_sel, 1);
}

TEST(SelectNobds, NoNeighboursNoDirection) {
    const Matrix xyz = coords_of({{0, 0, 0}, {3, 0, 0}});
    const Matrix bo(2, 2, 0.1);
    std::vector<orbitalinfo> info = {fn(0, 0, 1, 3, 2)};
    Matrix vec(1, 1, 1.0);
    std::vector<std::int32_t> sel;
    int n_sel = 0;
    select_nobds(vec, {1.0}, info, xyz, 2, 1, bo, sel, n_sel);
    EXPECT_EQ(n_sel, 0);
}

Matrix rotation3(double t) {
    Matrix v(3, 3, 0.0);
    v(0, 0) = std::cos(t); v(1, 0) = std::sin(t);
    v(0, 1) = -std::sin(t); v(1, 1) = std::cos(t);
    v(2, 2) = 1.0;
    return v;
}

TEST(NobdSubsetDensity, AllSelectedGivesBackTheDensity) {
    const Matrix v = rotation3(0.4);
    Matrix m(3, 3, 0.0);
    m(0, 0) = 1.2; m(1, 1) = 0.7; m(2, 2) = 0.3; m(0, 1) = m(1, 0) = 0.2; m(1, 2) = m(2, 1) = -0.1;
    Matrix r;
    nobd_subset_density(m, v, {1, 1, 1}, r);
    for (std::size_t k = 0; k < m.size(); ++k) EXPECT_NEAR(r.data[k], m.data[k], 1e-14);
}

TEST(NobdSubsetDensity, ShortMaskLeavesTheRestOut) {
    // M diagonal in the NOBD basis: keeping NOBD 1 alone gives 2 v1 v1^T.
    const Matrix v = rotation3(0.4);
    const double occ[] = {2.0, 1.0, 0.5};
    Matrix m(3, 3, 0.0);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) m(i, j) += occ[k] * v(i, k) * v(j, k);
    Matrix r;
    nobd_subset_density(m, v, {1}, r);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r(i, j), 2.0 * v(i, 0) * v(j, 0), 1e-14);
    nobd_subset_density(m, v, {0, 1, 0, 1}, r);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r(i, j), 1.0 * v(i, 1) * v(j, 1), 1e-14);
}

TEST(DensityToAo, SubsetColumns) {
    // T: 3 AOs x 3 NAOs; the subset takes NAOs 0 and 2.
    Matrix t(3, 3, 0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) t(i, j) = 1.0 + i + 3 * j;
    Matrix d(2, 2, 0.0);
    d(0, 0) = 2.0; d(1, 1) = 1.0; d(0, 1) = d(1, 0) = 0.5;
    Matrix d_ao;
    density_to_ao(t, d, {0, 2}, 2, 3, d_ao);
    for (int mu = 0; mu < 3; ++mu)
        for (int nu = 0; nu < 3; ++nu) {
            const double a[2] = {t(mu, 0), t(mu, 2)}, b[2] = {t(nu, 0), t(nu, 2)};
            double want = 0.0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) want += a[i] * d(i, j) * b[j];
            EXPECT_NEAR(d_ao(mu, nu), want, 1e-12);
        }
}

}  // namespace
}  // namespace pravik
