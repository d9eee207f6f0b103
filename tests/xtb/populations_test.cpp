/*
 * Follows electrons from orbitals to atoms: coefficients and occupations give a density matrix,
 * which together with the overlap gives populations per AO, shell and atom. Differences from the
 * reference atoms carry two signs: the shell values dq count extra electrons, so they are negative
 * in a cation, while the atomic q is the usual charge. The start charges and the density are
 * checked alone before water runs through the whole chain.
 */
#include "xtb/populations.h"

#include <gtest/gtest.h>

#include <numeric>

#include "xtb/eigensolver.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

double total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(Populations, StartChargesSpreadTheMolecularChargeOverAtomsAndShells) {
    const wavefunction wf = test::xtb_record({{1, 0.0, 0.0, 0.0}, {8, 0.0, 0.0, 0.97}});
    ASSERT_EQ(wf.n_shells, 3);  // H 1s; O 2s, 2p
    std::vector<double> dq(3, 9.0);
    gfn2_reference_populations(wf, 0, dq);
    EXPECT_EQ(dq, (std::vector<double>{0.0, 0.0, 0.0}));
    gfn2_reference_populations(wf, 1, dq);
    // Charge +1 takes half an electron from each atom; oxygen splits its half by its 2 and 4
    // reference electrons out of 6, giving -1/6 and -1/3.
    EXPECT_DOUBLE_EQ(dq[0], -0.5);
    EXPECT_DOUBLE_EQ(dq[1], -0.5 * 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(dq[2], -0.5 * 4.0 / 6.0);
    EXPECT_NEAR(total(dq), -1.0, 1e-15);
}

TEST(Populations, DensityIsTheOccupationWeightedSumOfOrbitalProducts) {
    Matrix C(3, 2);
    for (int i = 0; i < 3; ++i) {
        C(i, 0) = 0.5 + i;
        C(i, 1) = 1.0 - 0.7 * i;
    }
    Matrix D;
    gfn2_density_matrix(C, {1.0, 0.25}, {0.0, 0.0}, D);
    Matrix D2;
    // The same totals per orbital, 1.0 and 0.25, divided differently between the spins, must give
    // the same density.
    gfn2_density_matrix(C, {0.5, 0.0}, {0.5, 0.25}, D2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double expect = C(i, 0) * C(j, 0) + 0.25 * C(i, 1) * C(j, 1);
            EXPECT_NEAR(D(i, j), expect, 1e-14);
            EXPECT_NEAR(D2(i, j), expect, 1e-14);
        }
    // Starts at 5.0 to show that old contents are cleared even when no orbital is occupied.
    Matrix Z(3, 3, 5.0);
    gfn2_density_matrix(C, {0.0, 0.0}, {0.0, 0.0}, Z);
    for (double v : Z.data) EXPECT_EQ(v, 0.0);
}

TEST(Populations, ClosedShellDensityConservesElectronsAndCharge) {
    const wavefunction wf = test::xtb_water();
    ASSERT_EQ(wf.n_ao, 6);
    // Any S-orthonormal orbitals will do: those of a made-up Fock matrix.
    Matrix F(6, 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) F(i, j) = (i == j ? -1.0 + 0.3 * i : 0.0) - 0.2 * wf.S_ao(i, j);
    std::vector<double> eps;
    Matrix C, D;
    int n_keep = 0, status = 0;
    solve_fock_eigen(F, wf.S_ao, eps, C, n_keep, status);
    ASSERT_EQ(status, 0);
    // Four orbitals filled in both spins hold 8 electrons. With S-orthonormal orbitals the trace
    // of D times S equals the sum of occupations, whatever F was.
    const std::vector<double> occ = {1, 1, 1, 1, 0, 0};
    gfn2_density_matrix(C, occ, occ, D);
    std::vector<double> p_ao, p_shell, p_atom, dq, q;
    gfn2_mulliken_populations(wf, D, p_ao, p_shell, p_atom, dq, q);
    EXPECT_NEAR(total(p_ao), 8.0, 1e-12);
    EXPECT_NEAR(total(p_shell), 8.0, 1e-12);
    EXPECT_NEAR(total(p_atom), 8.0, 1e-12);
    EXPECT_NEAR(total(dq), 0.0, 1e-12);  // 8 electrons against 8 reference electrons
    EXPECT_NEAR(total(q), 0.0, 1e-12);
    // Atomic charge = minus the sum of the atom's shell charges.
    EXPECT_NEAR(q[0], -(dq[0] + dq[1]), 1e-12);
    EXPECT_NEAR(q[1], -dq[2], 1e-12);
}

}  // namespace
}  // namespace pravik
