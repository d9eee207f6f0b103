/*
 * Pins the D4 element and reference tables to known numbers, mostly with exact equality, so that a
 * changed digit or a shifted row fails. The lookup functions take the atomic number Z, while the
 * raw tables are indexed by Z - 1 and by a reference slot counted from 0. The tests go from single
 * values per element to the reference systems of each element and then to the lookups that copy a
 * whole column into the caller's array.
 */
#include "xtb/d4_params.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace pravik {
namespace {

constexpr int H = 1, C = 6, O = 8, Fe = 26, Rn = 86, Og = 118;

// Element rows for H, C, O, Fe, Rn, Og; the radii and r4r2 factors are derived in double
// precision from the published values and must match to the last bit.
TEST(D4Params, ElementTablesMatchPublishedRows) {
    struct Row {
        const char* name;
        double (*get)(int);
        std::array<double, 6> want;
    };
    // The six values of a row follow the order of Zs. Three effective charges agree although the
    // elements differ: 26 for iron, 86 - 60 for radon and 118 - 92 for the last element.
    const Row rows[] = {
        {"rcov", gd4_get_rcov,
         {0.8062831465047213, 1.8897261246204402, 1.5873699446811698, 2.620420226140344, 3.5778814626147004,
          3.9558266875387886}},
        {"en", gd4_get_en, {2.2, 2.55, 3.44, 1.83, 2.2, 1.5}},
        {"zeff", gd4_get_zeff, {1, 6, 8, 26, 26, 26}},
        {"hardness", gd4_get_hardness, {0.47259288, 0.42195412, 0.58691863, 0.24665638, 0.21240778, 0}},
        {"r4r2", gd4_get_r4r2,
         {2.00734899805689, 3.104928220612981, 2.5936168242020377, 5.584156058385277, 6.095279657044429,
          6.859891269320811}},
    };
    const int Zs[6] = {H, C, O, Fe, Rn, Og};
    for (const Row& r : rows)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.get(Zs[i]), r.want[i]) << r.name << " Z=" << Zs[i];

    // Noble gases and the super-heavy elements.
    const int noble[5] = {2, 10, 18, 36, 54};
    const double noble_en[5] = {3.0, 4.5, 3.5, 3.0, 2.6};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gd4_get_en(noble[i]), noble_en[i]);
    // From Z = 104 on the tables hold one shared electronegativity and no hardness, so a hardness
    // of 0 also occurs for valid elements and does not by itself mean an unknown Z.
    for (int Z = 104; Z <= 118; ++Z) {
        EXPECT_EQ(gd4_get_en(Z), 1.5) << Z;
        EXPECT_EQ(gd4_get_hardness(Z), 0.0) << Z;
    }
    // Effective charge: Z minus the core electrons of the row.
    for (int Z = 1; Z <= 118; ++Z) {
        int core = 0;
        // The ranges are tested from the heaviest down and the first match wins, so the order
        // matters. The core does not grow steadily: it is 60 at Z = 86, 78 at Z = 87 and 60 again
        // at Z = 90, which gives charges of 26, 9 and 30. Up to Z = 36 nothing is removed.
        if (Z >= 104) core = 92;
        else if (Z >= 90) core = 60;
        else if (Z >= 87) core = 78;
        else if (Z >= 72) core = 60;
        else if (Z >= 58) core = 28;
        else if (Z >= 55) core = 46;
        else if (Z >= 37) core = 28;
        EXPECT_EQ(gd4_get_zeff(Z), Z - core) << Z;
    }
    // Outside the periodic table every lookup gives 0.
    for (int Z : {0, -3, 119}) {
        // Zero, a negative number and one past the end cover both sides of the valid range 1..118.
        EXPECT_EQ(gd4_get_rcov(Z), 0.0);
        EXPECT_EQ(gd4_get_en(Z), 0.0);
        EXPECT_EQ(gd4_get_zeff(Z), 0.0);
        EXPECT_EQ(gd4_get_hardness(Z), 0.0);
        EXPECT_EQ(gd4_get_r4r2(Z), 0.0);
        EXPECT_EQ(gd4_get_nref(Z), 0);
    }
}

TEST(D4Params, ReferenceCountsAndTellingRows) {
    // Expected reference counts in order of Z, put together in pieces. This first list covers Z =
    // 1 to 58, and the pieces below must be appended in order because the position gives the
    // element.
    std::vector<int> want = {2, 1, 3, 4, 5, 7, 5, 4, 2, 1, 3, 4, 4, 5, 4, 3, 2, 1, 3, 4, 4, 4, 4, 4, 3, 3, 4, 4, 2, 2,
                             3, 5, 4, 3, 2, 1, 3, 4, 3, 4, 4, 4, 3, 3, 4, 3, 2, 2, 4, 5, 4, 3, 2, 1, 3, 4, 3, 1};
    // Z = 59 to 71 have two references each, and the 32 counts after them belong to Z = 72 to 103.
    want.insert(want.end(), 13, 2);
    for (int n : {4, 4, 3, 3, 3, 5, 3, 2, 2, 4, 5, 4, 3, 2, 1, 2, 3, 7, 5, 6, 7, 7, 7, 7, 7, 5, 7, 7, 7, 5, 7, 7})
        want.push_back(n);
    // Z = 104 to 111 have no references at all, and the last seven elements have one each.
    want.insert(want.end(), 8, 0);
    want.insert(want.end(), 7, 1);
    ASSERT_EQ(want.size(), 118u);
    int total = 0;
    for (int Z = 1; Z <= 118; ++Z) {
        EXPECT_EQ(gd4_get_nref(Z), want[Z - 1]) << Z;
        total += d4_ref_count[Z - 1];
        // Slots past an element's count must be zero, so code that runs over all D4_MAX_REF slots
        // picks up nothing from them.
        for (int r = d4_ref_count[Z - 1]; r < D4_MAX_REF; ++r) {
            EXPECT_EQ(d4_ref_cn[Z - 1][r], 0.0);
            EXPECT_EQ(d4_ref_scale[Z - 1][r], 0.0);
            EXPECT_EQ(d4_ref_alpha[Z - 1][r][0], 0.0);
        }
    }
    EXPECT_EQ(total, 372);

    struct Slots {
        const char* name;
        // Points to the first row of a table. The tables listed below share this row type, so one
        // loop can check them all; the integer table d4_ref_sec is checked separately.
        const double (*table)[D4_MAX_REF];
        int Z;
        std::vector<double> want;
    };
    const Slots rows[] = {
        {"cn", d4_ref_cn, H, {0, 0.8942243654604}},
        {"cn", d4_ref_cn, C,
         {0, 0.91894761153698, 1.90786062124811, 2.83122393221341, 3.74870030209262, 2.91832701804388,
          0.85560990866661}},
        {"cn", d4_ref_cn, O, {0, 0.80416789582615, 1.6112394067227, 0.97984400975835}},
        {"cn_bin", d4_ref_cn_bin, C,
         {0, 0.98678926403687, 1.99847658843687, 2.99872598643336, 3.984398944151, 3.14177128194115,
          0.99995005170393}},
        {"q", d4_ref_q, C,
         {-1e-14, -0.12994792301999, -0.0788520089433, -0.07676292658733, -0.09463126916388, -0.02858894127595,
          0.05061953301341}},
        {"q", d4_ref_q, O, {1e-14, -0.33069420009468, -0.5637671674311, -2e-14}},
        {"sec_q", d4_ref_sec_q, C,
         {0, 0.12994792301999, 0.0788520089433, 0.03838146329367, 0.03154375638796, 0.02858894127595,
          -0.05061953301341}},
        {"sec_q", d4_ref_sec_q, O, {0, 0.33069420009468, 0.28188358371555, 0}},
        {"sec_count", d4_ref_sec_count, C, {0, 1, 2, 4, 6, 6, 1}},
        {"scale", d4_ref_scale, H, {1.0, 0.5}},
        {"scale", d4_ref_scale, C, {1.0, 1.0, 0.5, 0.5, 0.5, 0.16666666666667, 1.0}},
    };
    for (const Slots& s : rows)
        for (std::size_t r = 0; r < s.want.size(); ++r)
            EXPECT_EQ(s.table[s.Z - 1][r], s.want[r]) << s.name << " Z=" << s.Z << " slot " << r + 1;
    // Numbers of the secondary systems, counted from 1, since 0 stands for none. Carbon uses
    // system 1 in six slots and system 2 in the last.
    const int sec_c[7] = {1, 1, 1, 1, 1, 1, 2};
    for (int r = 0; r < 7; ++r) EXPECT_EQ(d4_ref_sec[C - 1][r], sec_c[r]);

    // Polarisabilities at the first and last frequency.
    EXPECT_EQ(d4_ref_alpha[H - 1][0][0], 5.054016);
    EXPECT_EQ(d4_ref_alpha[H - 1][0][22], 0.009925);
    EXPECT_EQ(d4_ref_alpha[H - 1][1][0], 5.441516);
    EXPECT_EQ(d4_ref_alpha[C - 1][5][0], 68.583259);
    EXPECT_EQ(d4_ref_alpha[C - 1][5][22], 0.324202);
    EXPECT_EQ(d4_ref_alpha[O - 1][0][22], 0.057923);
    const double sec_scale[17] = {0.5, 0, 0, 0, 0, 0.1666667, 1.0, 1.0, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0.5};
    for (int s = 0; s < 17; ++s) EXPECT_EQ(d4_sec_scale[s], sec_scale[s]);
    // Secondary system 1 has the same first polarisability as hydrogen's second reference,
    // 5.441516, but its own value at the last frequency.
    EXPECT_EQ(d4_sec_alpha[0][0], 5.441516);
    EXPECT_EQ(d4_sec_alpha[0][22], 0.019788);
    EXPECT_EQ(d4_sec_alpha[16][0], 30.5968154);
    EXPECT_EQ(d4_sec_alpha[16][22], 0.1870572);
    // The systems are numbered from 1 here, hence s - 1. All eight also have a scale of 0 in the
    // list above.
    for (int s : {3, 4, 5, 12, 13, 14, 15, 16}) EXPECT_EQ(d4_sec_alpha[s - 1][0], 0.0) << s;
    // The three references without a secondary system carry nothing.
    for (auto [Z, r] : {std::pair{92, 3}, std::pair{95, 5}, std::pair{98, 6}}) {
        // Both Z and r count from 1 in the pairs, so each is reduced by one for the tables.
        EXPECT_EQ(d4_ref_sec[Z - 1][r - 1], 0);
        EXPECT_EQ(d4_ref_scale[Z - 1][r - 1], 0.0);
    }
}

TEST(D4Params, ColumnLookupsAndGaussianCounts) {
    std::array<int, 7> ngw{};
    gd4_get_ngw(ngw, H);
    // Hydrogen has two references, so the entries from the third on are the default 1. Carbon
    // fills all seven.
    EXPECT_EQ(ngw, (std::array<int, 7>{3, 1, 1, 1, 1, 1, 1}));
    gd4_get_ngw(ngw, C);
    EXPECT_EQ(ngw, (std::array<int, 7>{3, 3, 1, 3, 1, 3, 3}));
    gd4_get_ngw(ngw, O);
    EXPECT_EQ(ngw, (std::array<int, 7>{3, 3, 1, 3, 1, 1, 1}));
    // No references or no element: the initial fill stays.
    for (int Z : {0, 105, 119}) {
        // The 7 here and the 9.0 below must vanish, which shows that the lookup overwrites the
        // caller's whole array even when it finds nothing. Z = 105 is a real element without
        // references, while 0 and 119 are no elements.
        ngw.fill(7);
        gd4_get_ngw(ngw, Z);
        EXPECT_EQ(ngw, (std::array<int, 7>{1, 1, 1, 1, 1, 1, 1})) << Z;
        std::array<double, 7> col;
        col.fill(9.0);
        gd4_get_ref_cn(col, Z);
        EXPECT_EQ(col, (std::array<double, 7>{})) << Z;
    }
    // A column shorter than the reference count takes the leading entries only.
    std::array<double, 2> shortcol{};
    // Carbon has seven references but the array holds two, so the copy has to stop at the array's
    // size or it would write past the end.
    gd4_get_ref_q(shortcol, C);
    EXPECT_EQ(shortcol[1], -0.12994792301999);
    std::array<double, 7> q{};
    gd4_get_ref_q(q, O);
    EXPECT_EQ(q[2], -0.5637671674311);
    // Oxygen has four references, so index 4 is the first slot beyond them and reads as zero.
    EXPECT_EQ(q[4], 0.0);

    // Trapezoid-rule grid: only the differences of the frequencies matter.
    EXPECT_EQ(d4_frequencies[0], 0.000001);
    // The weight of an inner grid point is half the distance between its two neighbours. For the
    // second point that is (0.1 - 0.000001) / 2 = 0.0499995. The literal in the next check keeps
    // its trailing digits because the comparison is exact and includes the rounding.
    EXPECT_EQ((d4_frequencies[2] - d4_frequencies[0]) / 2, 0.0499995);
    EXPECT_EQ((d4_frequencies[3] - d4_frequencies[1]) / 2, 0.07500000000000001);
    EXPECT_EQ(d4_frequencies[22], 10.0);
}

}  // namespace
}  // namespace pravik
