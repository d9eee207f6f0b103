#include "xtb/aes.h"

#include <gtest/gtest.h>

#include <cmath>

#include <omp.h>

#include "xtb/coulomb.h"
#include "xtb/gfn2_params.h"
#include "xtb/populations.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

struct Moments {
    std::vector<double> q, mu, theta;
};

double aes_energy(const wavefunction& wf, const std::vector<double>& cn, const Moments& m) {
    std::vector<double> vq, vd, vt;
    double e = 0.0;
    gfn2_aes_energy_potential(wf, cn, m.q, m.mu, m.theta, vq, vd, vt, e);
    return e;
}

TEST(AnisotropicElectrostatics, OneAtomHasOnlyTheOnSiteKernels) {
    const wavefunction o = test::xtb_record({{8, 0.3, -0.2, 0.1}});
    const Moments m{{0.4}, {0.1, -0.2, 0.3}, {0.05, -0.02, -0.03, 0.01, 0.02, -0.04}};
    const double d = gfn2_aes_dkernel[8], g = gfn2_aes_qkernel[8];
    const double expect = d * (0.01 + 0.04 + 0.09) + g * (0.0025 + 0.0004 + 0.0009) + 2.0 * g * (0.0001 + 0.0004 + 0.0016);
    EXPECT_NEAR(aes_energy(o, {0.0}, m), expect, 1e-16);
}

TEST(AnisotropicElectrostatics, ChargesWithoutMomentsGiveNoEnergyButFieldPotentials) {
    const wavefunction wf = test::xtb_water();
    const Moments m{{-0.5, 0.25, 0.25}, std::vector<double>(9, 0.0), std::vector<double>(18, 0.0)};
    std::vector<double> vq, vd, vt;
    double e = 1.0;
    gfn2_aes_energy_potential(wf, {1.6, 0.8, 0.8}, m.q, m.mu, m.theta, vq, vd, vt, e);
    EXPECT_EQ(e, 0.0);
    for (double v : vq) EXPECT_EQ(v, 0.0);
    double sd = 0.0, st = 0.0;
    for (double v : vd) sd += std::abs(v);
    for (double v : vt) st += std::abs(v);
    EXPECT_GT(sd, 1e-3);
    EXPECT_GT(st, 1e-3);
}

TEST(AnisotropicElectrostatics, PotentialsAreTheDerivativesOfTheEnergy) {
    const wavefunction wf = test::xtb_record({{8, 0.0, 0.0, 0.1}, {1, 0.1, 0.75, -0.45}, {6, -0.2, -1.3, -0.5}});
    const std::vector<double> cn = {1.7, 0.9, 3.6};
    Moments m{{-0.4, 0.2, 0.15},
              {0.1, -0.05, 0.2, 0.03, 0.04, -0.06, -0.1, 0.02, 0.05},
              {0.05, -0.02, -0.03, 0.01, 0.02, -0.04, 0.02, 0.01, -0.03, -0.01, 0.03, 0.02, 0.04, -0.05, 0.01,
               0.02, -0.02, 0.03}};
    std::vector<double> vq, vd, vt;
    double e = 0.0;
    gfn2_aes_energy_potential(wf, cn, m.q, m.mu, m.theta, vq, vd, vt, e);
    const double h = 1e-6;
    auto check = [&](std::vector<double>& x, const std::vector<double>& v, const char* what) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double x0 = x[i];
            x[i] = x0 + h;
            const double ep = aes_energy(wf, cn, m);
            x[i] = x0 - h;
            const double em = aes_energy(wf, cn, m);
            x[i] = x0;
            EXPECT_NEAR(v[i], (ep - em) / (2 * h), 1e-8) << what << " " << i;
        }
    };
    check(m.q, vq, "q");
    check(m.mu, vd, "mu");
    check(m.theta, vt, "theta");
}

TEST(AnisotropicElectrostatics, DampingRadiusOfHydrogenFollowsItsCoordination) {
    // Two hydrogens 2 bohr apart with unit dipoles along the axis: with the radius
    // R0 = 1.4 + 3.6 / (1 + e^4.8) at CN 1 the dipole-dipole coupling is f5 (1/R^3 - 3/R^3).
    const double R = 2.0;
    const wavefunction h2 = test::xtb_record({{1, 0.0, 0.0, 0.0}, {1, R / GFN2_BOHR_PER_ANGSTROM, 0.0, 0.0}});
    const Moments m{{0.0, 0.0}, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, std::vector<double>(12, 0.0)};
    const double r0 = 1.4 + 3.6 / (1.0 + std::exp(4.8));
    EXPECT_NEAR(r0, 1.4294, 1e-4);
    const double rho = r0 / R;
    const double f5 = 1.0 / (1.0 + 6.0 * std::pow(rho, 4));
    const double onsite = 2.0 * gfn2_aes_dkernel[1];
    EXPECT_NEAR(aes_energy(h2, {1.0, 1.0}, m), f5 * (1.0 / 8.0 - 3.0 / 8.0) + onsite, 1e-13);
}

// The AO-pair kernels of one SCC step on a record large enough for their parallel regions give
// the same bits on one and on eight threads.
TEST(AnisotropicElectrostatics, LargeRecordKernelsDoNotDependOnTheThreadCount) {
    const wavefunction wf = test::carbon_grid_record();
    ASSERT_GT(wf.n_ao, 0);
    ASSERT_EQ(wf.n_ao, 608);
    Matrix P, dip, quad;
    test::smooth_moment_inputs(wf, P, dip, quad);
    std::vector<double> vq(wf.n_atoms), vd(3 * wf.n_atoms), vt(6 * wf.n_atoms), vs(wf.n_shells);
    for (int a = 0; a < wf.n_atoms; ++a) {
        vq[a] = 0.01 * std::sin(a);
        for (int c = 0; c < 3; ++c) vd[3 * a + c] = 0.02 * std::cos(a + c);
        for (int c = 0; c < 6; ++c) vt[6 * a + c] = 0.03 * std::sin(2 * a + c);
    }
    for (int s = 0; s < wf.n_shells; ++s) vs[s] = 0.1 * std::cos(s);
    Matrix f[2];
    std::vector<double> pops[2];
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(t == 0 ? 1 : 8);
        gfn2_shell_potential(wf, wf.S_ao, vs, f[t]);
        gfn2_aes_fock(wf, wf.S_ao, dip, quad, vq, vd, vt, f[t]);
        std::vector<double> p_shell, p_atom, dq, q;
        gfn2_mulliken_populations(wf, P, pops[t], p_shell, p_atom, dq, q);
    }
    omp_set_num_threads(1);
    EXPECT_EQ(f[0].data, f[1].data);
    EXPECT_EQ(pops[0], pops[1]);
}

// Within a shell the integral blocks are symmetric only to round-off, and each element of the
// Fock matrix takes its own integrals: a change of D(mu, nu) alone moves F(mu, nu) and not
// F(nu, mu). Between shells the blocks are exact transposes and both elements follow the pair.
TEST(AnisotropicElectrostatics, FockElementsTakeTheirOwnIntegralsWithinAShell) {
    const wavefunction wf = test::carbon_grid_record();
    ASSERT_GT(wf.n_ao, 5);
    ASSERT_EQ(wf.ao_shell[1], wf.ao_shell[2]);  // the p shell of the first carbon
    ASSERT_NE(wf.ao_shell[0], wf.ao_shell[1]);
    Matrix P, dip, quad;
    test::smooth_moment_inputs(wf, P, dip, quad);
    const int n = wf.n_ao;
    std::vector<double> vq(wf.n_atoms, 0.02), vd(3 * wf.n_atoms, 0.03), vt(6 * wf.n_atoms, 0.01);
    const auto fock = [&](const Matrix& d) {
        Matrix f(n, n, 0.0);
        gfn2_aes_fock(wf, wf.S_ao, d, quad, vq, vd, vt, f);
        return f;
    };
    const Matrix f0 = fock(dip);
    Matrix within = dip, between = dip;
    within(0, 2 + n * 1) += 0.5;  // D_x(2, 1) only
    between(0, 1 + n * 0) += 0.5;
    between(0, 0 + n * 1) += 0.5;  // D_x(1, 0) and D_x(0, 1)
    const Matrix f1 = fock(within), f2 = fock(between);
    EXPECT_NE(f1(2, 1), f0(2, 1));
    EXPECT_EQ(f1(1, 2), f0(1, 2));
    EXPECT_NE(f2(1, 0), f0(1, 0));
    EXPECT_EQ(f2(1, 0), f2(0, 1));
}

}  // namespace
}  // namespace pravik
