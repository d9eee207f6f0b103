// Coordination numbers and the core Hamiltonian.
#include "xtb/hamiltonian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/overlap.h"
#include "xtb/basis.h"
#include "xtb_molecules.h"

namespace pravik {
namespace {

using test::with_gfn2_basis_and_overlap;

// Against an independent numpy evaluation over the full distance matrix (tests/data/xtb/cn_reference.py).
TEST(Gfn2CoordinationNumber, MatchesIndependentEvaluation) {
    // Each line holds a molecule name, an atom number and a value. The atom number is read but not
    // used, so the lines of a molecule must be in atom order.
    std::ifstream in(test::project_data("xtb/cn_reference.txt"));
    std::map<std::string, std::vector<double>> ref;
    std::string mol;
    int atom = 0;
    double cn = 0;
    while (in >> mol >> atom >> cn) ref[mol].push_back(cn);
    // If the file cannot be opened, ref stays empty and the loop would compare nothing; asserting
    // the molecule count first turns that into a failure.
    ASSERT_EQ(ref.size(), test::xtb_molecules().size());
    for (const auto& [name, expect] : ref) {
        const wavefunction wf = test::xtb_molden_atoms(name);
        std::vector<double> got;
        gfn2_coordination_number(wf, got);
        ASSERT_EQ(got.size(), expect.size()) << name;
        for (std::size_t a = 0; a < got.size(); ++a) EXPECT_NEAR(got[a], expect[a], 1e-12) << name << " atom " << a + 1;
    }
}

TEST(Gfn2CoordinationNumber, LoneAndCoincidentAtoms) {
    // The vector is longer than the atom list on purpose: it keeps its four entries, and the stale
    // fives must not survive or be added to.
    std::vector<double> cn = {5, 5, 5, 5};
    gfn2_coordination_number(test::atoms_at({26}, {1, 2, 3}), cn);
    EXPECT_EQ(cn, (std::vector<double>{0, 0, 0, 0}));  // zeroed in full, nothing added
    // Two carbons at one place count nothing for each other, but both count the hydrogen.
    gfn2_coordination_number(test::atoms_at({6, 6, 1}, {0, 0, 0, 0, 0, 0, 1.09, 0, 0}), cn);
    EXPECT_GT(cn[0], 0.9);
    EXPECT_EQ(cn[0], cn[1]);
    // A pair adds the same amount to both of its atoms, so the hydrogen collects one equal share
    // from each carbon.
    EXPECT_NEAR(cn[2], 2.0 * cn[0], 1e-15);
}

// With no neighbour the coordination number is 0, so the shift vanishes and the self energies are
// the bare table levels.
TEST(Gfn2Hamiltonian, LoneIronAtomIsDiagonalWithShellLevels) {
    const wavefunction wf = with_gfn2_basis_and_overlap(test::atoms_at({26}, {0.3, -0.2, 0.1}));
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    EXPECT_EQ(gfn2_shell_positions(wf), (std::vector<int>{1, 2, 3}));
    std::vector<double> h;
    gfn2_shell_self_energies(wf, cn, gfn2_shell_positions(wf), h);
    EXPECT_EQ(h[0], -0.3687968466713531);  // 3d level at position 1
    // The fill value 9.0 shows that the zeros off the diagonal are written by the build and not
    // left over from the caller.
    Matrix H0(wf.n_ao, wf.n_ao, 9.0);
    int ierr = 7;
    build_h0_gfn2(wf, cn, H0, ierr);
    ASSERT_EQ(ierr, 0);
    for (int mu = 0; mu < wf.n_ao; ++mu)
        for (int nu = 0; nu < wf.n_ao; ++nu) {
            // ao_shell counts from 1 over the whole molecule. With a single atom that number is
            // also the shell position, hence k - 1 for the table.
            const int k = wf.ao_shell[mu];
            const double expect = mu == nu ? wf.S_ao(mu, mu) * gfn2_level[26][k - 1] : 0.0;
            EXPECT_EQ(H0(mu, nu), expect) << mu << "," << nu;
        }
}

// Self energies shift with CN by the angular-momentum column; the d-first metal reads its level
// by position and its shift by l.
TEST(Gfn2Hamiltonian, SelfEnergiesUseBothIndexKinds) {
    wavefunction wf = with_gfn2_basis_and_overlap(test::atoms_at({26, 8}, {0, 0, 0, 0, 0, 1.7}));
    // Coordination numbers are set by hand, which makes the shifts exact and different for the two
    // atoms.
    const std::vector<double> cn = {1.5, 0.5};
    std::vector<double> h;
    gfn2_shell_self_energies(wf, cn, gfn2_shell_positions(wf), h);
    // Three Fe shells come first and two O shells follow, so h[4] is position 1 of oxygen.
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0], gfn2_level[26][0] - gfn2_kcn[26][2] * 1.5);  // 3d
    EXPECT_EQ(h[1], gfn2_level[26][1] - gfn2_kcn[26][0] * 1.5);  // 4s
    EXPECT_EQ(h[2], gfn2_level[26][2] - gfn2_kcn[26][1] * 1.5);  // 4p
    EXPECT_EQ(h[4], gfn2_level[8][1] - gfn2_kcn[8][1] * 0.5);    // O 2p
}

// Water and an iron complex fragment: H0 is symmetric, zero between different shells of one atom,
// and each off-atom block is the overlap block times the closed-form shell-pair factor.
TEST(Gfn2Hamiltonian, BlocksAreSymmetricAndFollowThePairFactor) {
    for (const wavefunction& geo : {test::xtb_molden_atoms("h2o"),
                                    test::atoms_at({26, 6, 8, 1}, {0, 0, 0, 0, 0, 1.8, 0, 0, 2.95, 1.6, 0.2, -0.3})}) {
        const wavefunction wf = with_gfn2_basis_and_overlap(geo);
        std::vector<double> cn;
        gfn2_coordination_number(wf, cn);
        Matrix H0(wf.n_ao, wf.n_ao);
        int ierr = 7;
        build_h0_gfn2(wf, cn, H0, ierr);
        ASSERT_EQ(ierr, 0);
        const std::vector<int> pos = gfn2_shell_positions(wf);
        std::vector<double> h;
        gfn2_shell_self_energies(wf, cn, pos, h);
        for (int mu = 0; mu < wf.n_ao; ++mu)
            for (int nu = 0; nu < wf.n_ao; ++nu) {
                EXPECT_EQ(H0(mu, nu), H0(nu, mu));
                // The shell and atom maps count from 1, while h, pos and the coordinate rows count
                // from 0.
                const int i = wf.ao_shell[mu] - 1, j = wf.ao_shell[nu] - 1;
                const int a = wf.ao_atom[mu] - 1, b = wf.ao_atom[nu] - 1;
                if (a == b) {
                    if (mu != nu) {
                        EXPECT_EQ(H0(mu, nu), 0.0);
                    }
                    continue;
                }
                const int za = wf.atomic_numbers[a], zb = wf.atomic_numbers[b];
                const int li = wf.shell_l[i], lj = wf.shell_l[j];
                double d2 = 0;
                for (int c = 0; c < 3; ++c) d2 += std::pow(wf.coords(a, c) - wf.coords(b, c), 2);
                // Distance and radii are both in bohr, so s has no unit. C and O at 1.15 Angstrom,
                // with radii 0.75 and 0.64, give sqrt(1.15 / 1.39), about 0.91.
                const double s = std::sqrt(std::sqrt(d2) * GFN2_BOHR_PER_ANGSTROM /
                                           (gfn2_get_rcov_bohr(za) + gfn2_get_rcov_bohr(zb)));
                const double zi = gfn2_slater_exp[za][pos[i] - 1], zj = gfn2_slater_exp[zb][pos[j] - 1];
                // A pair with exactly one d shell takes the fixed value 2.0. Other pairs take the
                // mean: s with p gives 0.5 * (1.85 + 2.23) = 2.04, and d with d gives 2.23.
                const double K = (li == 2) != (lj == 2) ? 2.0 : 0.5 * (gfn2_kshell[li] + gfn2_kshell[lj]);
                // The electronegativity term raises C-O by 0.02 * 0.89^2, about 1.6 percent. The
                // exponent term is 1 for equal exponents and smaller otherwise.
                const double expect = 0.5 * (h[i] + h[j]) * wf.S_ao(mu, nu) *
                                      (1 + 0.02 * std::pow(gfn2_en[za] - gfn2_en[zb], 2)) *
                                      std::sqrt(2 * std::sqrt(zi * zj) / (zi + zj)) * K *
                                      (1 + gfn2_shpoly[za][li] * s) * (1 + gfn2_shpoly[zb][lj] * s);
                EXPECT_NEAR(H0(mu, nu), expect, 1e-14) << mu << "," << nu;
            }
    }
}

// Arguments are checked before anything is written: -2 reports a wrong size, -1 an unsupported
// element. H0 goes through two refused calls and must still hold 3.0 everywhere.
TEST(Gfn2Hamiltonian, SizeAndElementErrorsLeaveH0Alone) {
    wavefunction wf = with_gfn2_basis_and_overlap(test::xtb_molden_atoms("h2o"));
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    int ierr = 0;
    Matrix wide(wf.n_ao + 1, wf.n_ao, 3.0);
    build_h0_gfn2(wf, cn, wide, ierr);
    EXPECT_EQ(ierr, -2);
    EXPECT_EQ(wide.data, std::vector<double>(wide.size(), 3.0));
    Matrix H0(wf.n_ao, wf.n_ao, 3.0);
    // Two values for the three atoms of water.
    const std::vector<double> short_cn = {0.0, 0.0};
    build_h0_gfn2(wf, short_cn, H0, ierr);
    EXPECT_EQ(ierr, -2);
    wavefunction bad = wf;
    bad.atomic_numbers[1] = 87;
    build_h0_gfn2(bad, cn, H0, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(H0.data, std::vector<double>(H0.size(), 3.0));
}

}  // namespace
}  // namespace pravik
