/*
 * Checks how electrons are shared out over orbital energies: whole numbers where the gap or the
 * channel size leaves no choice, fractions where levels lie within a few kT of each other.
 * set_occupations turns electron count and multiplicity into an alpha and a beta channel, and each
 * channel has to match a separate fermi_occupations call, with the two entropies added. Orbital
 * energies are passed in ascending order, and entropies are compared without a factor of kT.
 */
#include "xtb/occupations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace pravik {
namespace {

std::vector<double> ladder(int n, double gap = 0.1) {
    std::vector<double> e(n);
    for (int i = 0; i < n; ++i) e[i] = -1.0 + gap * i;
    return e;
}

double total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(Occupations, WholeElectronCasesAtLowTemperatureOrFullChannels) {
    struct Case {
        int n_mo, n_el, mult;
        double kT;
        // Expected channels follow n_a + n_b = n_el and n_a - n_b = mult - 1: 11 electrons with
        // multiplicity 2 give 6 and 5.
        int n_a, n_b;
    } cases[] = {
        {8, 10, 1, 1.0e-8, 5, 5},   // at the aufbau bound
        {8, 10, 1, 1.0e-9, 5, 5},
        {8, 0, 1, 0.00095, 0, 0},   // no electrons
        {8, 11, 2, 1.0e-9, 6, 5},
        {5, 10, 1, 0.00095, 5, 5},  // every orbital of a channel filled: no search
    };
    for (const Case& k : cases) {
        std::vector<double> a, b;
        // Start values that would fail the checks below, so an output left unset shows up.
        double s = -1.0;
        int status = -9;
        set_occupations(ladder(k.n_mo), k.n_el, k.mult, k.kT, a, b, s, status);
        ASSERT_EQ(status, 0);
        for (int i = 0; i < k.n_mo; ++i) {
            EXPECT_EQ(a[i], i < k.n_a ? 1.0 : 0.0) << k.n_el << " " << i;
            EXPECT_EQ(b[i], i < k.n_b ? 1.0 : 0.0) << k.n_el << " " << i;
        }
        EXPECT_EQ(s, 0.0);
    }
}

TEST(Occupations, ImpossibleElectronCountsAreRefused) {
    struct Case {
        // In order: ten electrons cannot form a doublet, the count is negative, the multiplicity
        // is below one, and five electrons per channel exceed four orbitals.
        int n_mo, n_el, mult;
    } cases[] = {{8, 10, 2}, {8, -2, 1}, {8, 3, 0}, {4, 10, 1}};
    for (const Case& k : cases) {
        // The 7.0 marks the arrays, to show that a refused call leaves them alone.
        std::vector<double> a(k.n_mo, 7.0), b(k.n_mo, 7.0);
        double s = 0.0;
        int status = 0;
        set_occupations(ladder(k.n_mo), k.n_el, k.mult, 0.00095, a, b, s, status);
        EXPECT_EQ(status, -3) << k.n_el << " " << k.mult;
        EXPECT_EQ(a[0], 7.0);
        int st2 = 0;
        // The four-orbital case is skipped: its count and multiplicity agree, and only the number
        // of orbitals rules it out.
        if (k.n_mo >= 8) {
            aufbau_occupations(k.n_el, k.mult, a, b, st2);
            EXPECT_EQ(st2, -3);
            EXPECT_EQ(b[0], 7.0);
        }
    }
}

TEST(Occupations, OpenShellChannelsAreSmearedSeparately) {
    const std::vector<double> e = {-1.0, -0.5, -0.30, -0.299, 0.2};
    std::vector<double> a, b;
    double s = 0.0;
    int status = 0;
    set_occupations(e, 5, 2, 0.01, a, b, s, status);  // 3 alpha, 2 beta
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(total(a), 3.0, 1e-9);
    EXPECT_NEAR(total(b), 2.0, 1e-9);
    std::vector<double> fa, fb;
    double sa = 0.0, sb = 0.0;
    fermi_occupations(e, 3, 0.01, fa, sa);
    fermi_occupations(e, 2, 0.01, fb, sb);
    EXPECT_EQ(a, fa);
    EXPECT_EQ(b, fb);
    EXPECT_DOUBLE_EQ(s, sa + sb);
    // The beta gap of 0.2 is 20 kT, so tails of roughly exp(-10) remain and the entropy is small
    // but not zero.
    EXPECT_GT(sb, 0.0);
}

TEST(Occupations, LargeGapGivesIntegerOccupationsAndNoEntropy) {
    const std::vector<double> e = {-2.0, -1.5, -0.5, 0.5};
    std::vector<double> f;
    double s = -1.0;
    fermi_occupations(e, 2, 0.00095, f, s);
    EXPECT_EQ(f, (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
    EXPECT_EQ(s, 0.0);
}

TEST(Occupations, DegenerateLevelsShareTheElectronEqually) {
    // The second electron falls on the pair at -0.4, half in each level; a half-filled level
    // contributes ln 2 to the entropy.
    const std::vector<double> e = {-1.0, -0.4, -0.4, 0.6};
    std::vector<double> f;
    double s = 0.0;
    fermi_occupations(e, 2, 0.00095, f, s);
    EXPECT_NEAR(f[0], 1.0, 1e-15);
    EXPECT_NEAR(f[1], 0.5, 1e-10);
    EXPECT_NEAR(f[2], 0.5, 1e-10);
    EXPECT_EQ(f[3], 0.0);
    EXPECT_NEAR(s, 2.0 * std::log(2.0), 1e-9);
    // A closed shell with equal channels doubles the entropy of one channel.
    std::vector<double> a, b;
    double s2 = 0.0;
    int status = 0;
    set_occupations(e, 4, 1, 0.00095, a, b, s2, status);
    EXPECT_EQ(a, b);
    EXPECT_NEAR(s2, 4.0 * std::log(2.0), 1e-9);
}

TEST(Occupations, FermiLevelMeetsTheElectronCountAtHighTemperature) {
    const std::vector<double> e = ladder(12, 0.02);
    // Stops at 11 because 12 electrons would fill every level and leave no entropy.
    for (int n = 1; n < 12; ++n) {
        std::vector<double> f;
        double s = 0.0;
        fermi_occupations(e, n, 0.05, f, s);
        EXPECT_NEAR(total(f), n, 1e-9) << n;
        for (std::size_t i = 1; i < f.size(); ++i) EXPECT_LE(f[i], f[i - 1]);
        EXPECT_GT(s, 0.0);
    }
}

}  // namespace
}  // namespace pravik
