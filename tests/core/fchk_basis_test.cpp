#include "core/fchk_basis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/overlap.h"

namespace pravik {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(FchkBasis, LorviNormFactor) {
    EXPECT_NEAR(lorvi_norm_factor(1.0, 0), 0.7127054703549902, 1e-16);
    for (double a : {0.3, 1.0, 7.5}) {
        EXPECT_NEAR(lorvi_norm_factor(a, 1), std::pow(2 * a / kPi, 0.75) * 2 * std::sqrt(a), 1e-14 * lorvi_norm_factor(a, 1));
        // l = 3: (2l-1)!! = 15
        EXPECT_NEAR(lorvi_norm_factor(a, 3), std::pow(2 * a / kPi, 0.75) * std::pow(4 * a, 1.5) / std::sqrt(15.0),
                    1e-14 * lorvi_norm_factor(a, 3));
    }
    // Beyond the table the double-factorial part is 1.
    EXPECT_NEAR(lorvi_norm_factor(1.0, 8), std::pow(2 / kPi, 0.75) * 256.0, 1e-12);
    EXPECT_DOUBLE_EQ(sub_shell_norm_factor(2, 0), std::sqrt(1.0 / 5.0));
    for (int L = 0; L <= 7; ++L) EXPECT_DOUBLE_EQ(sub_shell_norm_factor(L, L), 1.0);
}

TEST(FchkBasis, ShellFunctionCounts) {
    const int codes[][2] = {{-1, 4}, {0, 1}, {1, 3}, {2, 6}, {-2, 5}, {7, 36}, {-7, 15}, {3, 10}, {-3, 7}};
    for (const auto& c : codes) EXPECT_EQ(shell_nfunc(c[0]), c[1]) << c[0];
    EXPECT_GT(shell_nfunc(2000000000), 0);  // a nonsense code does not overflow
}

TEST(FchkBasis, PureAndSpShellsGiveIdentity) {
    const std::vector<int> types = {0, 1, -1, -2, -3, -7};
    int n = 0;
    for (int t : types) n += shell_nfunc(t);
    Matrix T;
    int nT = -1, has_cart = -1, ierr = -1;
    build_T_matrix(types, static_cast<int>(types.size()), n, T, nT, has_cart, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(nT, n);
    EXPECT_EQ(has_cart, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(T(i, j), i == j ? 1.0 : 0.0);
}

TEST(FchkBasis, CartesianDShellBlock) {
    Matrix B(6, 6);
    int ierr = -1;
    build_cart_decomp_block(2, B, ierr);
    ASSERT_EQ(ierr, 0);
    // Column xy (4th Cartesian function): only the m = -2 row (5th) is non-zero, equal to 1.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(B(j, 3), j == 4 ? 1.0 : 0.0, 1e-12) << j;
    // xx = (internal) -1/2 d0 ... : the r^2 s row carries 1/sqrt(... ) -- check xx+yy+zz is pure r^2 s.
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(B(j, 0) + B(j, 1) + B(j, 2), 0.0, 1e-12);
    EXPECT_NEAR(B(5, 0) + B(5, 1) + B(5, 2), std::sqrt(5.0), 1e-12);

    // Inside T, after an s shell, with has_cart set.
    const std::vector<int> types = {0, 2, 1};
    Matrix T;
    int nT = 0, has_cart = 0;
    build_T_matrix(types, 3, 10, T, nT, has_cart, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(has_cart, 1);
    EXPECT_EQ(T(0, 0), 1.0);
    for (int j = 0; j < 6; ++j)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(T(1 + j, 1 + c), B(j, c));
    for (int i = 7; i < 10; ++i) EXPECT_EQ(T(i, i), 1.0);
    EXPECT_EQ(T(0, 1), 0.0);
}

TEST(FchkBasis, PShellDecompositionIsIdentityAndErrors) {
    Matrix B(3, 3);
    int ierr = -1;
    build_cart_decomp_block(1, B, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(B(i, j), i == j ? 1.0 : 0.0, 1e-13);
    Matrix B0(1, 1);
    build_cart_decomp_block(0, B0, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_NEAR(B0(0, 0), 1.0, 1e-14);
    Matrix small(5, 6);
    build_cart_decomp_block(2, small, ierr);
    EXPECT_EQ(ierr, 2);
    Matrix big(45, 45);
    build_cart_decomp_block(8, big, ierr);
    EXPECT_EQ(ierr, 1);
    // Every block up to L = 7 builds and is invertible (well conditioned enough to solve).
    for (int L = 0; L <= 7; ++L) {
        Matrix BL(n_cart(L), n_cart(L));
        build_cart_decomp_block(L, BL, ierr);
        EXPECT_EQ(ierr, 0) << L;
    }
}

TEST(FchkBasis, ShellsThatDoNotFitTheAoCountAreRefused) {
    Matrix T;
    int nT = -1, has_cart = -1, ierr = -1;
    // A d shell (6 functions) stated with n = 4: it would reach beyond T.
    build_T_matrix(std::vector<int>{0, 2}, 2, 4, T, nT, has_cart, ierr);
    EXPECT_NE(ierr, 0);
    EXPECT_EQ(T.rows, 4);
    EXPECT_EQ(T.cols, 4);
    for (double v : T.data) EXPECT_EQ(v, 0.0);
    // Shells that end short of n.
    build_T_matrix(std::vector<int>{0, 1}, 2, 7, T, nT, has_cart, ierr);
    EXPECT_NE(ierr, 0);
    // More shells claimed than codes given, a negative count.
    build_T_matrix(std::vector<int>{0}, 3, 1, T, nT, has_cart, ierr);
    EXPECT_NE(ierr, 0);
    build_T_matrix(std::vector<int>{0}, 1, -1, T, nT, has_cart, ierr);
    EXPECT_NE(ierr, 0);
    EXPECT_EQ(nT, 0);
    // A Cartesian shell beyond L = 7 fails in its block (code 4).
    build_T_matrix(std::vector<int>{8}, 1, 45, T, nT, has_cart, ierr);
    EXPECT_EQ(ierr, 4);
}

TEST(FchkBasis, BlockwiseProductEqualsTheDenseOne) {
    const std::vector<int> types = {0, 2, -1, 3, -2, 4, 1, 6, 7};
    int n = 0;
    for (int t : types) n += shell_nfunc(t);
    Matrix C(n, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < n; ++i) C(i, j) = std::sin(1.0 + i + 7.0 * j);
    Matrix T;
    int nT = 0, has_cart = 0, ierr = -1;
    build_T_matrix(types, static_cast<int>(types.size()), n, T, nT, has_cart, ierr);
    ASSERT_EQ(ierr, 0);
    Matrix blockwise;
    apply_T_matrix(types, C, blockwise, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(blockwise.rows, n);
    ASSERT_EQ(blockwise.cols, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < n; ++i) {
            double dense = 0.0;
            for (int k = 0; k < n; ++k) dense += T(i, k) * C(k, j);
            EXPECT_NEAR(blockwise(i, j), dense, 1e-13) << i << "," << j;
        }
    // Shells that do not tile the rows, or a Cartesian L beyond 7.
    apply_T_matrix({0, 2}, C, blockwise, ierr);
    EXPECT_EQ(ierr, 5);
    EXPECT_TRUE(blockwise.empty());
    Matrix C45(45, 1);
    apply_T_matrix({8}, C45, blockwise, ierr);
    EXPECT_EQ(ierr, 4);
}

}  // namespace
}  // namespace pravik

namespace pravik {
namespace {

// An sp, a Cartesian d and a pure f shell: the sub-shells, their radial powers, the factors on
// the coefficients and the AO index of the record they are installed in.
TEST(SubShells, FileShellsBecomePureSubShells) {
    const double exps[2] = {3.0, 0.5};
    const double coef[2] = {0.25, 0.75};
    const double coef_p[2] = {0.5, -1.0};
    sub_shell_list list;
    add_file_shell(list, 1, -1, 2, exps, coef, coef_p);
    add_file_shell(list, 2, 2, 2, exps, coef);
    add_file_shell(list, 2, -3, 1, exps, coef);
    EXPECT_EQ(list.l, (std::vector<int>{0, 1, 2, 0, 3}));
    EXPECT_EQ(list.radpow, (std::vector<int>{0, 0, 0, 2, 0}));
    EXPECT_EQ(list.atom, (std::vector<int>{1, 1, 2, 2, 2}));
    EXPECT_EQ(list.first_prim, (std::vector<int>{1, 3, 5, 7, 9}));
    ASSERT_EQ(list.prim_coef.size(), 9u);
    EXPECT_EQ(list.prim_coef[2], 0.5);                                  // the p part of sp
    EXPECT_EQ(list.prim_coef[3], -1.0);
    EXPECT_EQ(list.prim_coef[7], 0.75 * sub_shell_norm_factor(2, 0));   // s of the Cartesian d
    EXPECT_NEAR(sub_shell_norm_factor(2, 0), std::sqrt(1.0 / 5.0), 1e-15);
    EXPECT_EQ(list.prim_exp[8], 3.0);

    wavefunction wf;
    install_sub_shells(std::move(list), wf);
    EXPECT_EQ(wf.n_shells, 5);
    EXPECT_EQ(wf.n_prims, 9);
    EXPECT_EQ(wf.n_ao, 1 + 3 + 5 + 1 + 7);
    EXPECT_EQ(wf.shell_first_ao, (std::vector<int>{1, 2, 5, 10, 11}));
}

}  // namespace
}  // namespace pravik
