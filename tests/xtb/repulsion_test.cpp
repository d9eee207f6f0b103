// The repulsion energy against xtb 6.5.1's own output for every reference molecule.
#include "xtb/repulsion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "test_support.h"
#include "xtb_molecules.h"

namespace pravik {
namespace {

double xtb_repulsion(const std::string& mol) {
    std::ifstream in(test::testdata("xtb/" + mol + "/" + mol + ".xtb.out"));
    std::string line;
    while (std::getline(in, line)) {
        const auto p = line.find(":: repulsion energy");
        if (p != std::string::npos) return std::stod(line.substr(p + 19));
    }
    ADD_FAILURE() << "no repulsion energy in the xtb output of " << mol;
    return 0.0;
}

TEST(Gfn2Repulsion, MatchesXtbForEveryReferenceMolecule) {
    for (const std::string& mol : test::xtb_molecules()) {
        const wavefunction wf = test::xtb_molden_atoms(mol);
        ASSERT_GT(wf.n_atoms, 1) << mol;
        EXPECT_NEAR(gfn2_repulsion_energy(wf), xtb_repulsion(mol), 1e-10) << mol;
    }
}

TEST(Gfn2Repulsion, PairRulesAndSkippedPairs) {
    // H-He decays with R, H-C with R^1.5 (R = 1 Angstrom in bohr).
    const double r = GFN2_BOHR_PER_ANGSTROM;
    const double hhe = gfn2_rep_zeff[1] * gfn2_rep_zeff[2] / r * std::exp(-std::sqrt(gfn2_rep_alpha[1] * gfn2_rep_alpha[2]) * r);
    EXPECT_NEAR(gfn2_repulsion_energy(test::atoms_at({1, 2}, {0, 0, 0, 1, 0, 0})), hhe, 1e-15);
    const double hc = gfn2_rep_zeff[1] * gfn2_rep_zeff[6] / r *
                      std::exp(-std::sqrt(gfn2_rep_alpha[1] * gfn2_rep_alpha[6]) * std::pow(r, 1.5));
    EXPECT_NEAR(gfn2_repulsion_energy(test::atoms_at({6, 1}, {0, 0, 0, 0, 0, 1})), hc, 1e-15);
    // Coincident atoms and elements outside H..Rn add nothing; one atom has no repulsion.
    EXPECT_EQ(gfn2_repulsion_energy(test::atoms_at({6, 6}, {0, 0, 0, 0, 0, 0})), 0.0);
    EXPECT_EQ(gfn2_repulsion_energy(test::atoms_at({87, 6}, {0, 0, 0, 1, 0, 0})), 0.0);
    EXPECT_EQ(gfn2_repulsion_energy(test::atoms_at({8}, {0, 0, 0})), 0.0);
}

}  // namespace
}  // namespace pravik
