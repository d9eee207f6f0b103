/*
 * Checks how shell charges turn into potentials, energies and a Fock matrix, using cases with a
 * closed-form answer. Small records supply the shells, gamma is built from them, the second-order
 * and third-order terms take the shell charges, and the shell potential is added to a Hamiltonian
 * through the overlap.
 */
#include "xtb/coulomb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "xtb/gfn2_params.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

TEST(Coulomb, ZeroShellChargesGiveNoPotentialAndFEqualsH0) {
    const wavefunction wf = test::xtb_water();
    Matrix gamma;
    gfn2_build_gamma(wf, gamma);
    const std::vector<double> dq(wf.n_shells, 0.0);
    std::vector<double> v2, v3, q;
    // Starts at 1 so that the later check for 0 proves the energy was written.
    double e3 = 1.0;
    gfn2_second_order_potential(gamma, dq, v2);
    gfn2_third_order(wf, dq, v3, e3);
    shell_to_atom_charges(wf, dq, q);
    for (double v : v2) EXPECT_EQ(v, 0.0);
    for (double v : v3) EXPECT_EQ(v, 0.0);
    for (double v : q) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(e3, 0.0);
    Matrix h0(wf.n_ao, wf.n_ao);
    for (int i = 0; i < wf.n_ao; ++i) h0(i, i) = -0.5 - i;
    Matrix F;
    std::vector<double> v(wf.n_shells, 0.0);
    gfn2_shell_potential(wf, h0, v, F);
    EXPECT_EQ(F.data, h0.data);
    // A constant shell potential adds c S.
    v.assign(wf.n_shells, 0.125);
    gfn2_shell_potential(wf, h0, v, F);
    for (std::size_t k = 0; k < F.data.size(); ++k) EXPECT_NEAR(F.data[k], h0.data[k] + 0.125 * wf.S_ao.data[k], 1e-15);
}

TEST(Coulomb, GammaOnOneAtomAndAtLargeDistance) {
    const wavefunction c = test::xtb_record({{6, 1.0, 2.0, 3.0}});
    Matrix g;
    gfn2_build_gamma(c, g);
    const double eta_s = gfn2_hardness[6] * gfn2_shell_hardness[6][0];
    const double eta_p = gfn2_hardness[6] * gfn2_shell_hardness[6][1];
    EXPECT_DOUBLE_EQ(g(0, 0), eta_s);
    EXPECT_DOUBLE_EQ(g(0, 1), 0.5 * (eta_s + eta_p));
    EXPECT_DOUBLE_EQ(g(1, 1), eta_p);

    const double R = 1000.0;  // bohr
    const wavefunction far = test::xtb_record({{1, 0.0, 0.0, 0.0}, {1, R / GFN2_BOHR_PER_ANGSTROM, 0.0, 0.0}});
    gfn2_build_gamma(far, g);
    // Far apart, the hardnesses drop out and the point-charge law 1/R = 0.001 remains.
    EXPECT_NEAR(g(0, 1), 1.0 / R, 1e-8);
    EXPECT_EQ(g(0, 1), g(1, 0));
}

TEST(Coulomb, ThirdOrderOfACarbonPShell) {
    const wavefunction c = test::xtb_record({{6, 0.0, 0.0, 0.0}});
    std::vector<double> v3;
    double e3 = 0.0;
    gfn2_third_order(c, {0.0, 0.1}, v3, e3);
    // For a factor k the energy is k q^3 / 3 and the potential its derivative k q^2. With k =
    // -0.075 and q = 0.1 this gives -0.00075 here and -0.000025 for the energy.
    EXPECT_NEAR(v3[1], -0.00075, 1e-17);
    EXPECT_EQ(v3[0], 0.0);
    EXPECT_NEAR(e3, -0.000025, 1e-18);
}

}  // namespace
}  // namespace pravik
