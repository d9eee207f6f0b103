// The element tables against the values quoted for the sample elements, bit for bit, and the
// lookups outside H..Rn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xtb/gfn2_params.h"

namespace pravik {
namespace {

// One electronvolt in hartree. The tests multiply by this reciprocal instead of dividing by
// 27.21138505, because EXPECT_EQ compares exactly and the two forms can round differently in the
// last bit.
constexpr double kEv = 1.0 / 27.21138505;

// Arrays here are indexed by shell position, the order in which the element's shells are stored,
// and not by l. Only the first nshell entries are compared; the rest are zero from the short
// initialisers.
struct ShellRow {
    int Z;
    int nshell;
    int n[3], l[3], nprim[3];
    double zeta[3];
    double level_ev[3];
};

TEST(Gfn2Params, ShellPositionTablesOfSampleElements) {
    const ShellRow rows[] = {
        {1, 1, {1}, {0}, {3}, {1.23}, {-10.707211}},
        {6, 2, {2, 2}, {0, 1}, {4, 4}, {2.096432, 1.8}, {-13.970922, -10.063292}},
        {26, 3, {3, 4, 4}, {2, 0, 1}, {3, 4, 4}, {1.911049, 1.022393, 1.294467}, {-10.035473, -5.402911, -3.308988}},
        {86, 3, {6, 6, 5}, {0, 1, 2}, {6, 6, 3}, {3.109394, 2.541934, 1.79}, {-21.0, -10.496406, -1.415056}},
    };
    for (const ShellRow& r : rows) {
        SCOPED_TRACE(r.Z);
        // The first index of each table is the atomic number itself, so H sits at 1 and no offset
        // is applied.
        EXPECT_EQ(gfn2_nshell[r.Z], r.nshell);
        for (int k = 0; k < r.nshell; ++k) {
            EXPECT_EQ(gfn2_shell_n[r.Z][k], r.n[k]);
            EXPECT_EQ(gfn2_shell_l[r.Z][k], r.l[k]);
            EXPECT_EQ(gfn2_shell_nprim[r.Z][k], r.nprim[k]);
            EXPECT_EQ(gfn2_slater_exp[r.Z][k], r.zeta[k]);
            // The quoted levels are in eV and the table is in hartree. For H, -10.707211 * kEv
            // gives about -0.39348.
            EXPECT_EQ(gfn2_level[r.Z][k], r.level_ev[k] * kEv);
        }
    }
    // These literals are already in hartree, so they pin the table without going through kEv; a
    // wrong conversion factor shared by table and test would still show up here.
    EXPECT_EQ(gfn2_level[1][0], -0.3934827639359724);
    // Fe: position 1 is the 3d level.
    EXPECT_EQ(gfn2_level[26][0], -0.3687968466713531);
}

// Unlike ShellRow, the columns here are l itself: 0 for s, 1 for p, 2 for d. For Fe the 6 d
// electrons are in column 2, although its d shell is stored first. Mixing up the two index kinds
// goes unnoticed for C or O, where position and l agree.
struct LRow {
    int Z;
    double ref_occ[3], kcn_ev[3], shpoly[3], shell_hardness[3];
};

TEST(Gfn2Params, AngularMomentumTablesOfSampleElements) {
    const LRow rows[] = {
        {1, {1, 0, 0}, {-0.05, 0, 0}, {-0.953618, 0, 0}, {1, 1, 1}},
        {6, {1, 3, 0}, {-0.0102144, 0.0161657, 0}, {-2.294321, -0.271102, 0}, {1, 1.1056358, 1}},
        {8, {2, 4, 0}, {0.0117826, -0.0145102, 0}, {-14.955291, -3.350819, 0}, {1, 1.149702, 1}},
        {26, {1, 1, 6}, {-0.4049876, -0.075648, -0.0274654}, {11.527794, 39.45989, -28.614961}, {1, 0.35, 1.4046615}},
        {86, {2, 6, 0}, {-0.0001712, -0.000528, -0.320602}, {-35.245372, -11.989735, 21.167024}, {1, 0.9697612, 0.77}},
    };
    for (const LRow& r : rows) {
        SCOPED_TRACE(r.Z);
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(gfn2_ref_occ[r.Z][l], r.ref_occ[l]);
            EXPECT_EQ(gfn2_kcn[r.Z][l], r.kcn_ev[l] * kEv);
            // The quoted polynomial coefficients are percentages, so -0.953618 for H is stored as
            // about -0.00953618.
            EXPECT_EQ(gfn2_shpoly[r.Z][l], r.shpoly[l] * 0.01);
            // Columns for which the element has no shell hold the neutral factor 1 and not 0, as p
            // and d do for H.
            EXPECT_EQ(gfn2_shell_hardness[r.Z][l], r.shell_hardness[l]);
        }
    }
}

// One scalar per element and table. The hubbard, dkernel and qkernel columns are quoted unscaled
// and are multiplied by 0.1 or 0.01 before the comparison.
struct ElementRow {
    int Z;
    double hardness, hubbard, zeff, alpha, vcn, rad, dkernel, qkernel, en, rcov, rcov_d3;
};

TEST(Gfn2Params, PerElementTablesOfSampleElements) {
    const ElementRow rows[] = {
        {1, 0.405771, 0.8, 1.105388, 2.213717, 1, 1.4, 5.563889, 0.027431, 2.2, 0.32, 0.32},
        {6, 0.538015, 1.5, 4.231078, 1.247655, 3, 3.0, -0.411674, 0.213583, 2.55, 0.75, 0.75},
        {8, 0.451896, -0.517134, 5.784415, 2.165712, 2, 1.8, -4.93567, -0.310828, 3.44, 0.64, 0.63},
        {26, 0.271594, -0.5, 20.360089, 1.113422, 6, 5.0, 0.412929, 0.267734, 1.83, 1.24, 1.04},
        {86, 0.3034, 0.097834, 128.13358, 0.965577, 1, 5.0, -0.167597, -0.111556, 2.2, 1.46, 1.42},
    };
    for (const ElementRow& r : rows) {
        SCOPED_TRACE(r.Z);
        EXPECT_EQ(gfn2_hardness[r.Z], r.hardness);
        EXPECT_EQ(gfn2_hubbard_deriv[r.Z], r.hubbard * 0.1);
        EXPECT_EQ(gfn2_rep_zeff[r.Z], r.zeff);
        EXPECT_EQ(gfn2_rep_alpha[r.Z], r.alpha);
        EXPECT_EQ(gfn2_aes_vcn[r.Z], r.vcn);
        EXPECT_EQ(gfn2_aes_rad[r.Z], r.rad);
        EXPECT_EQ(gfn2_aes_dkernel[r.Z], r.dkernel * 0.01);
        EXPECT_EQ(gfn2_aes_qkernel[r.Z], r.qkernel * 0.01);
        EXPECT_EQ(gfn2_en[r.Z], r.en);
        EXPECT_EQ(gfn2_rcov[r.Z], r.rcov);
        EXPECT_EQ(gfn2_rcov_d3[r.Z], r.rcov_d3);
        EXPECT_EQ(gfn2_get_en(r.Z), r.en);
        // The raw table stays in Angstrom and only the getter converts to bohr: 0.32 for H becomes
        // about 0.605.
        EXPECT_EQ(gfn2_get_rcov_bohr(r.Z), r.rcov * 1.8897261246204404);
        // The getter scales by 4/3 and the table does not, so 0.32 for H comes back as about
        // 0.427. Code that reads the table directly must apply the factor itself.
        EXPECT_EQ(gfn2_get_rcov_d3(r.Z), r.rcov_d3 * 1.3333333333333333);
    }
    // The trailing digits are what 0.8 * 0.1 gives in double precision; the literal 0.08 would
    // fail the exact comparison.
    EXPECT_EQ(gfn2_hubbard_deriv[1], 0.08000000000000002);
    // He and Ne are not among the sample rows, so their entries are pinned separately.
    EXPECT_EQ(gfn2_en[2], 3.0);
    EXPECT_EQ(gfn2_en[10], 4.5);
    EXPECT_EQ(gfn2_rcov_d3[2], 0.46);
    const double lfac[8] = {1.0, 0.5, 0.25, 0.25, 0.25, 0, 0, 0};
    const double kshell[8] = {1.85, 2.23, 2.23, 2.23, 2.23, 0, 0, 0};
    // Both tables are read for l = 0 to 7 and must hold zeros from l = 5 on.
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(gfn2_third_order_lfac[l], lfac[l]);
        EXPECT_EQ(gfn2_kshell[l], kshell[l]);
    }
}

// The six quoted values are the lower triangle row by row: ss, sp, pp, sd, pd, dd. For Fe the s-d
// value -0.003288 is w[3] and must appear at both W[0][2] and W[2][0].
TEST(Gfn2Params, SpinConstantsUnpackSymmetrically) {
    struct Row {
        int Z;
        double w[6];
    };
    const Row rows[] = {
        {1, {-0.071625, 0, 0, 0, 0, 0}},
        {6, {-0.0305, -0.025025, -0.022675, 0, 0, 0}},
        {26, {-0.0154, -0.012025, -0.01775, -0.003288, -0.001163, -0.017125}},
        {86, {-0.0139, -0.009738, -0.01065, -0.002875, -0.007812, -0.013}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Z);
        // W starts uninitialised, so the call has to write all nine entries, including the zeros
        // for angular momenta that H or C lack.
        double W[3][3];
        gfn2_get_spin_constants(r.Z, W);
        const double expect[3][3] = {{r.w[0], r.w[1], r.w[3]}, {r.w[1], r.w[2], r.w[4]}, {r.w[3], r.w[4], r.w[5]}};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) EXPECT_EQ(W[a][b], expect[a][b]);
    }
}

// 0 and 87 lie just outside the valid range 1 to 86, and -1 would index before the tables. The
// electronegativity getter signals failure with -1.0, while the radius getters return 0.0, so
// callers cannot test all of them in the same way.
TEST(Gfn2Params, LookupsOutsideTheElementRange) {
    for (int Z : {0, 87, -1}) {
        SCOPED_TRACE(Z);
        EXPECT_FALSE(gfn2_element_ok(Z));
        EXPECT_EQ(gfn2_get_en(Z), -1.0);
        EXPECT_EQ(gfn2_get_rcov_bohr(Z), 0.0);
        EXPECT_EQ(gfn2_get_rcov_d3(Z), 0.0);
        double W[3][3];
        // The value 7.0 makes an early return without writing visible: the zeros expected below
        // must come from the call.
        for (auto& row : W)
            for (double& x : row) x = 7.0;
        gfn2_get_spin_constants(Z, W);
        for (auto& row : W)
            for (double x : row) EXPECT_EQ(x, 0.0);
    }
    EXPECT_TRUE(gfn2_element_ok(1));
    EXPECT_TRUE(gfn2_element_ok(86));
}

// The model's valence electron counts: 11 for the coinage metals, 3 for every lanthanide, 8 for
// the noble gases Ne..Rn; and every element's shell layout is consistent with its occupations.
TEST(Gfn2Params, ReferenceOccupationSums) {
    auto sum = [](int Z) { return gfn2_ref_occ[Z][0] + gfn2_ref_occ[Z][1] + gfn2_ref_occ[Z][2]; };
    for (int Z : {29, 47, 79}) EXPECT_EQ(sum(Z), 11.0) << Z;
    for (int Z = 57; Z <= 71; ++Z) EXPECT_EQ(sum(Z), 3.0) << Z;
    for (int Z : {10, 18, 36, 54, 86}) EXPECT_EQ(sum(Z), 8.0) << Z;
    for (int Z = 1; Z <= GFN2_NZ; ++Z) {
        // The check runs one way only: an occupied l needs a shell, but a shell may be empty. Rn
        // has a d shell with reference occupation 0, which is allowed.
        bool has_l[3] = {false, false, false};
        for (int k = 0; k < gfn2_nshell[Z]; ++k) has_l[gfn2_shell_l[Z][k]] = true;
        for (int l = 0; l < 3; ++l) {
            if (gfn2_ref_occ[Z][l] != 0.0) {
                EXPECT_TRUE(has_l[l]) << "Z=" << Z << " l=" << l;
            }
        }
    }
}

}  // namespace
}  // namespace pravik

namespace pravik {
namespace {

// The shell layout (n l / N per position) of every element, by ranges of atomic numbers.
TEST(Gfn2Params, ShellLayoutOfEveryElement) {
    struct Shell {
        int n, l, N;
    };
    // Both ends are inclusive, and the shells are listed in storage order, so d comes first for 21
    // to 29 but last for 31 to 36.
    struct Range {
        int z_first, z_last;
        std::vector<Shell> shells;
    };
    const Range ranges[] = {
        {1, 1, {{1, 0, 3}}},
        {2, 2, {{1, 0, 3}, {2, 1, 4}}},
        {3, 9, {{2, 0, 4}, {2, 1, 4}}},
        {10, 10, {{2, 0, 4}, {2, 1, 4}, {3, 2, 3}}},
        {11, 11, {{3, 0, 4}, {3, 1, 4}}},
        {12, 18, {{3, 0, 4}, {3, 1, 4}, {3, 2, 3}}},
        {19, 19, {{4, 0, 4}, {4, 1, 4}}},
        {20, 20, {{4, 0, 4}, {4, 1, 4}, {3, 2, 3}}},
        {21, 29, {{3, 2, 3}, {4, 0, 4}, {4, 1, 4}}},
        {30, 30, {{4, 0, 4}, {4, 1, 4}}},
        {31, 36, {{4, 0, 4}, {4, 1, 4}, {4, 2, 3}}},
        {37, 37, {{5, 0, 4}, {5, 1, 4}}},
        {38, 38, {{5, 0, 4}, {5, 1, 4}, {4, 2, 3}}},
        {39, 47, {{4, 2, 3}, {5, 0, 4}, {5, 1, 4}}},
        {48, 48, {{5, 0, 4}, {5, 1, 4}}},
        {49, 54, {{5, 0, 4}, {5, 1, 4}, {5, 2, 3}}},
        {55, 55, {{6, 0, 6}, {6, 1, 6}}},
        {56, 56, {{6, 0, 6}, {6, 1, 6}, {5, 2, 3}}},
        {57, 79, {{5, 2, 3}, {6, 0, 6}, {6, 1, 6}}},
        {80, 84, {{6, 0, 6}, {6, 1, 6}}},
        {85, 86, {{6, 0, 6}, {6, 1, 6}, {5, 2, 3}}},
    };
    // The ranges follow one another without a gap from 1 to 86, so the count ends at GFN2_NZ.
    // Extending the tables without extending this list makes the final check fail.
    int covered = 0;
    for (const Range& r : ranges)
        for (int Z = r.z_first; Z <= r.z_last; ++Z, ++covered) {
            // This has to stop the test on a mismatch, since the loop below would otherwise read
            // positions that the element does not use.
            ASSERT_EQ(gfn2_nshell[Z], static_cast<int>(r.shells.size())) << Z;
            for (std::size_t k = 0; k < r.shells.size(); ++k) {
                EXPECT_EQ(gfn2_shell_n[Z][k], r.shells[k].n) << Z;
                EXPECT_EQ(gfn2_shell_l[Z][k], r.shells[k].l) << Z;
                EXPECT_EQ(gfn2_shell_nprim[Z][k], r.shells[k].N) << Z;
                EXPECT_GT(gfn2_slater_exp[Z][k], 0.0) << Z;
            }
        }
    EXPECT_EQ(covered, GFN2_NZ);
}

}  // namespace
}  // namespace pravik
