/*
 * Checks the spin terms in the order they are used: shell spin populations give a potential and an
 * energy, and the potential then shifts the alpha and beta Fock matrices. Each shell's potential
 * sums spin constants times populations over its own atom, and the energy is half the sum of
 * population times potential.
 */
#include "xtb/spin.h"

#include <gtest/gtest.h>

#include "xtb/gfn2_params.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

TEST(SpinPolarisation, HydrogenAtomWithOneUnpairedElectron) {
    const wavefunction h = test::xtb_record({{1, 0.0, 0.0, 0.0}});
    std::vector<double> v;
    double e = 0.0;
    gfn2_spin_potential(h, {1.0}, v, e);
    EXPECT_DOUBLE_EQ(v[0], -0.071625);
    EXPECT_DOUBLE_EQ(e, -0.0358125);
    // Reuses v and e, so values added to the previous ones would show.
    gfn2_spin_potential(h, {0.0}, v, e);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(e, 0.0);
}

TEST(SpinPolarisation, ShellsCoupleOnlyWithinTheirAtom) {
    // C (s, p) next to H (s).
    const wavefunction ch = test::xtb_record({{6, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.1}});
    const std::vector<double> m = {0.3, 0.5, 0.0};
    std::vector<double> v;
    double e = 0.0;
    gfn2_spin_potential(ch, m, v, e);
    double W[3][3];
    gfn2_get_spin_constants(6, W);
    EXPECT_DOUBLE_EQ(v[0], W[0][0] * 0.3 + W[0][1] * 0.5);
    EXPECT_DOUBLE_EQ(v[1], W[1][0] * 0.3 + W[1][1] * 0.5);
    // Hydrogen has no spin of its own, so anything here would have leaked from carbon.
    EXPECT_EQ(v[2], 0.0);
    EXPECT_NEAR(e, 0.5 * (0.3 * v[0] + 0.5 * v[1]), 1e-16);

    // Alpha and beta Fock matrices move in opposite directions by 1/2 (v_i + v_j) S.
    Matrix fa(ch.n_ao, ch.n_ao), fb(ch.n_ao, ch.n_ao);
    gfn2_spin_fock(ch, v, fa, fb);
    for (int i = 0; i < ch.n_ao; ++i)
        for (int j = 0; j < ch.n_ao; ++j) {
            const double vi = v[ch.ao_shell[i] - 1], vj = v[ch.ao_shell[j] - 1];
            EXPECT_NEAR(fa(i, j), 0.5 * (vi + vj) * ch.S_ao(i, j), 1e-16);
            EXPECT_EQ(fb(i, j), -fa(i, j));
        }
}

}  // namespace
}  // namespace pravik
