/*
 * Runs apply_virtual_level_shift on a 3x3 matrix with identities as the other two, so orbital i is
 * basis function i and the shift shows directly on the diagonal.
 */
#include "xtb/level_shift.h"

#include <gtest/gtest.h>

namespace pravik {
namespace {

Matrix identity(int n) {
    Matrix m(n, n);
    for (int i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

Matrix sample_fock() {
    Matrix F(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) F(i, j) = i == j ? 1.0 + i : 0.1 * (i + j);
    return F;
}

TEST(LevelShift, ShiftsOnlyTheVirtualOrbitals) {
    struct Case {
        int n_occ;
        double sigma;
    } cases[] = {{1, 0.5}, {1, -0.25}, {2, 1.0}};
    for (const Case& k : cases) {
        Matrix F = sample_fock();
        apply_virtual_level_shift(F, identity(3), identity(3), k.n_occ, k.sigma);
        const Matrix F0 = sample_fock();
        // For {1, 0.5} the diagonal 1, 2, 3 becomes 1, 2.5, 3.5.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_DOUBLE_EQ(F(i, j), F0(i, j) + (i == j && i >= k.n_occ ? k.sigma : 0.0)) << k.n_occ << k.sigma;
    }
}

TEST(LevelShift, ZeroShiftOrNoVirtualsLeaveFUntouched) {
    for (int n_occ : {1, 3}) {
        Matrix F = sample_fock();
        // One occupied orbital is paired with zero shift, three with 0.7 and no virtuals.
        apply_virtual_level_shift(F, identity(3), identity(3), n_occ, n_occ == 1 ? 0.0 : 0.7);
        EXPECT_EQ(F.data, sample_fock().data);
    }
}

}  // namespace
}  // namespace pravik
