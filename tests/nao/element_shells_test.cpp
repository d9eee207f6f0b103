#include "nao/element_shells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xtb/gfn2_params.h"

namespace pravik {
namespace {

struct CvCase {
    int Z;
    double z_eff;
    ShellCounts core;
    ShellCounts valence;
};

TEST(ElementShells, AllElectronRanges) {
    // (first Z, last Z, core, valence) of the all-electron table.
    struct Range {
        int z0, z1;
        ShellCounts core, val;
    };
    const Range ranges[] = {
        {1, 2, {0, 0, 0, 0}, {1, 0, 0, 0}},       {3, 4, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {5, 10, {1, 0, 0, 0}, {1, 1, 0, 0}},      {11, 12, {2, 1, 0, 0}, {1, 0, 0, 0}},
        {13, 18, {2, 1, 0, 0}, {1, 1, 0, 0}},     {19, 20, {3, 2, 0, 0}, {1, 0, 0, 0}},
        {21, 30, {3, 2, 0, 0}, {1, 0, 1, 0}},     {31, 36, {3, 2, 1, 0}, {1, 1, 0, 0}},
        {37, 38, {4, 3, 1, 0}, {1, 0, 0, 0}},     {39, 48, {4, 3, 1, 0}, {1, 0, 1, 0}},
        {49, 54, {4, 3, 2, 0}, {1, 1, 0, 0}},     {55, 56, {5, 4, 2, 0}, {1, 0, 0, 0}},
        {57, 70, {5, 4, 2, 0}, {1, 0, 1, 1}},     {71, 80, {5, 4, 2, 1}, {1, 0, 1, 0}},
        {81, 86, {5, 4, 3, 1}, {1, 1, 0, 0}},     {87, 88, {6, 5, 3, 1}, {1, 0, 0, 0}},
        {89, 102, {6, 5, 3, 1}, {1, 0, 1, 1}},    {103, 112, {6, 5, 3, 2}, {1, 0, 1, 0}},
        {113, 118, {6, 5, 4, 2}, {1, 1, 0, 0}},
    };
    int covered = 0;
    for (const Range& r : ranges) {
        for (int Z = r.z0; Z <= r.z1; ++Z) {
            ShellCounts core, val;
            core_valence_shells(Z, Z, core, val);
            EXPECT_EQ(core, r.core) << "Z=" << Z;
            EXPECT_EQ(val, r.val) << "Z=" << Z;
            ++covered;
        }
    }
    EXPECT_EQ(covered, 118);
}

TEST(ElementShells, EcpAndEdgeCases) {
    const CvCase cases[] = {
        {37, 9.0, {1, 1, 0, 0}, {1, 0, 0, 0}},    // 28-electron ECP
        {74, 14.0, {1, 1, 0, 0}, {1, 0, 1, 0}},   // 60
        {56, 10.0, {1, 1, 0, 0}, {1, 0, 0, 0}},   // 46
        {65, 11.0, {0, 0, 0, 0}, {1, 0, 1, 1}},   // 54 (in the table)
        {58, 30.0, {2, 2, 1, 0}, {1, 0, 1, 1}},   // 28
        {60, 10.0, {1, 1, 0, 0}, {1, 0, 1, 0}},   // 50: lanthanide 4f-in-core rule, f leaves valence
        {70, 3.0, {0, 0, 0, 0}, {1, 0, 1, 0}},    // 67 = Z - 3: [Xe] 4f14 in the core (GFN2-xTB basis)
        {58, 3.0, {0, 0, 0, 0}, {1, 0, 1, 0}},    // 55 = Z - 3 likewise, 5s 5p included
        {8, 5.6, {0, 0, 0, 0}, {1, 1, 0, 0}},     // rounds to 2 core electrons
        {8, 5.4, {1, 0, 0, 0}, {1, 1, 0, 0}},     // rounds to 3: no row, full core stays
        {8, 5.5, {1, 0, 0, 0}, {1, 1, 0, 0}},     // 2.5 rounds away from zero to 3
        {8, 9.0, {1, 0, 0, 0}, {1, 1, 0, 0}},     // Z_eff > Z: all-electron
        {8, -2.0, {0, 0, 0, 0}, {0, 0, 0, 0}},    // ncore 10 eats the valence
        {0, 0.0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {-3, -3.0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {119, 119.0, {0, 0, 0, 0}, {8, 6, 4, 2}},
    };
    for (const CvCase& c : cases) {
        ShellCounts core{9, 9, 9, 9}, val{9, 9, 9, 9};
        core_valence_shells(c.Z, c.z_eff, core, val);
        EXPECT_EQ(core, c.core) << "Z=" << c.Z << " Zeff=" << c.z_eff;
        EXPECT_EQ(val, c.valence) << "Z=" << c.Z << " Zeff=" << c.z_eff;
    }
}

TEST(ElementShells, OccupiedShells) {
    EXPECT_EQ(count_occupied_shells(0), (ShellCounts{0, 0, 0, 0}));
    EXPECT_EQ(count_occupied_shells(-1), (ShellCounts{0, 0, 0, 0}));
    EXPECT_EQ(count_occupied_shells(1), (ShellCounts{1, 0, 0, 0}));
    EXPECT_EQ(count_occupied_shells(2), (ShellCounts{1, 0, 0, 0}));
    EXPECT_EQ(count_occupied_shells(3), (ShellCounts{2, 0, 0, 0}));
    EXPECT_EQ(count_occupied_shells(5), (ShellCounts{2, 1, 0, 0}));
    EXPECT_EQ(count_occupied_shells(8), (ShellCounts{2, 1, 0, 0}));
    EXPECT_EQ(count_occupied_shells(21), (ShellCounts{4, 2, 1, 0}));
    EXPECT_EQ(count_occupied_shells(57), (ShellCounts{6, 4, 2, 1}));  // aufbau puts La in 4f
    EXPECT_EQ(count_occupied_shells(118), (ShellCounts{7, 6, 4, 2}));
    EXPECT_EQ(count_occupied_shells(119), (ShellCounts{7, 6, 4, 2}));  // stops at 7p
}

// The cores an atom may lack: none, a tabulated ECP core of the element, and every core of the
// GFN2-xTB valence basis (its own exports and xtb's files with [Pseudo] blocks); nothing else.
TEST(ElementShells, KnownCores) {
    for (int z = 1; z <= 86; ++z) {
        const double valence = gfn2_ref_occ[z][0] + gfn2_ref_occ[z][1] + gfn2_ref_occ[z][2];
        EXPECT_TRUE(ecp_core_known(z, std::llround(z - valence))) << z;
        EXPECT_TRUE(ecp_core_known(z, 0)) << z;
    }
    struct Case {
        int z;
        long long core;
        bool known;
    } cases[] = {
        {46, 28, true}, {53, 46, true}, {78, 60, true}, {58, 47, true}, {64, 61, true},  // Gd: Z - 3
        {17, 16, false}, {53, 39, false}, {20, 14, false}, {80, 79, false},  // no potential has these
        {10, 10, false}, {8, 10, false}, {1, 1, false}, {64, 62, false}, {8, -1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ecp_core_known(c.z, c.core), c.known) << c.z << " " << c.core;
    EXPECT_EQ(known_ecp_cores(17), (std::vector<int>{2, 10}));
}

}  // namespace
}  // namespace pravik
