/*
 * Checks how a descending list of eigenvalues is cut into groups of near-equal values, and how a
 * matrix is diagonalized and grouped in one call. The first three tests feed group_eigenvalues
 * plain arrays, so the cutting rule is tested apart from the solver. The last two run
 * diagonalize_and_group on a small matrix with a known spectrum and on an empty one. Group bounds
 * are 1-based and inclusive.
 */
#include "bop/layer_decomp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pravik {
namespace {

struct GroupCase {
    const char* name;
    std::vector<double> values;
    std::vector<eigen_group> expected;
};

TEST(GroupEigenvalues, Table) {
    // Neighbours are compared, not the ends of a chain: 1.0, 1.0 - 6e-7 and 1.0 - 1.2e-6 span more
    // than the tolerance, but each step is 6e-7, so they form group 1..3.
    const std::vector<GroupCase> cases = {
        {"empty", {}, {}},
        {"degenerate pair, zero and negative dropped",
         {2.0, 2.0, 1.9, 0.0, -1e-5},
         {{1, 2, 2.0}, {3, 3, 1.9}}},
        {"chain longer than tol is one group",
         {1.0, 1.0 - 6e-7, 1.0 - 1.2e-6},
         {{1, 3, (1.0 + (1.0 - 6e-7) + (1.0 - 1.2e-6)) / 3.0}}},
        {"mean equal to tol is kept", {1e-6}, {{1, 1, 1e-6}}},
        {"mean just below tol is dropped", {9.99e-7}, {}},
        {"gap of tol or more closes", {1.0, 0.5, 0.25}, {{1, 1, 1.0}, {2, 2, 0.5}, {3, 3, 0.25}}},
        {"dropped group leaves a gap", {1.0, 1e-8, -0.5, -0.5}, {{1, 1, 1.0}}},
    };
    for (const GroupCase& c : cases) {
        std::vector<eigen_group> groups;
        group_eigenvalues(c.values.data(), static_cast<int>(c.values.size()), kEigenGroupTol, groups);
        ASSERT_EQ(groups.size(), c.expected.size()) << c.name;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].first, c.expected[g].first) << c.name;
            EXPECT_EQ(groups[g].last, c.expected[g].last) << c.name;
            EXPECT_DOUBLE_EQ(groups[g].mean, c.expected[g].mean) << c.name;
        }
    }
}

TEST(GroupEigenvalues, DifferenceEqualToTolCloses) {
    // Values whose computed difference is exactly the tolerance (powers of two are exact).
    const double tol = std::ldexp(1.0, -20);
    // The first gap is tol and closes group 1..1; the second is tol / 2 and keeps values 2 and 3
    // together.
    const double v[] = {1.0, 1.0 - tol, 1.0 - tol - tol / 2};
    std::vector<eigen_group> groups;
    group_eigenvalues(v, 3, tol, groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].last, 1);
    EXPECT_EQ(groups[1].first, 2);
    EXPECT_EQ(groups[1].last, 3);
}

TEST(GroupEigenvalues, Stride) {
    const double v[] = {2.0, 99.0, 2.0, 99.0, 1.0, 99.0};
    std::vector<eigen_group> groups;
    // The count is of values read, not of array slots: stride 2 picks 2.0, 2.0, 1.0, and the
    // bounds number those three.
    group_eigenvalues(v, 3, kEigenGroupTol, groups, 2);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].last, 2);
    EXPECT_EQ(groups[1].first, 3);
}

TEST(DiagonalizeAndGroup, DescendingPairsAndRebuildOfGroups) {
    // diag(1, 2, 2) in a rotated frame: eigenvalues 2, 2, 1.
    const int n = 3;
    Matrix a(n, n, 0.0);
    const double c = std::cos(0.3), s = std::sin(0.3);
    Matrix r(n, n, 0.0);
    r(0, 0) = c; r(0, 1) = -s; r(1, 0) = s; r(1, 1) = c; r(2, 2) = 1.0;
    const double d[] = {1.0, 2.0, 2.0};
    // Builds R diag(d) R^T, so column k of r is the eigenvector of d[k]; d is ascending, which
    // makes the descending order of w a real check.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) a(i, j) += r(i, k) * d[k] * r(j, k);
    const Matrix a_copy = a;

    std::vector<eigen_group> groups = {{7, 9, 3.0}, {10, 10, 1.0}};  // a previous list
    std::vector<double> w;
    Matrix v;
    // The old entries must be replaced: appending would leave four groups.
    diagonalize_and_group(a, n, w, v, groups);
    EXPECT_EQ(a.data, a_copy.data);  // the input is not touched
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0], 2.0, 1e-12);
    EXPECT_NEAR(w[1], 2.0, 1e-12);
    EXPECT_NEAR(w[2], 1.0, 1e-12);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, 1);
    EXPECT_EQ(groups[0].last, 2);
    EXPECT_NEAR(groups[0].mean, 2.0, 1e-12);
    EXPECT_EQ(groups[1].first, 3);
    // A v_j = w_j v_j
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The vectors of the degenerate pair are fixed only up to a rotation, so the
            // eigenvalue equation is tested instead of their elements.
            double av = 0.0;
            for (int k = 0; k < n; ++k) av += a(i, k) * v(k, j);
            EXPECT_NEAR(av, w[j] * v(i, j), 1e-12);
        }
}

TEST(DiagonalizeAndGroup, EmptyMatrix) {
    Matrix a;
    std::vector<double> w;
    Matrix v;
    std::vector<eigen_group> groups = {{1, 1, 1.0}};
    diagonalize_and_group(a, 0, w, v, groups);
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(groups.empty());
}

}  // namespace
}  // namespace pravik
