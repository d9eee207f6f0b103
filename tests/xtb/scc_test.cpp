/*
 * Runs the self-consistent charge loop on lone atoms, whose core Hamiltonian can be written down
 * directly, and checks energies, return codes and the progress scale. The multiplicity and charge
 * passed to gfn2_scc decide the electron count and channels. E_elec leaves out the core
 * Hamiltonian part, so the energy test adds it from the final density matrix.
 */
#include "xtb/scc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "xtb/gfn2_params.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

// Core Hamiltonian of a lone atom: the shell levels on the overlap diagonal.
Matrix lone_atom_h0(const wavefunction& wf) {
    Matrix h0(wf.n_ao, wf.n_ao);
    const int z = wf.atomic_numbers[0];
    for (int i = 0; i < wf.n_ao; ++i) {
        // ao_shell counts from 1 over the whole record; only with a single atom is that also the
        // shell's place within its element's levels.
        const int s = wf.ao_shell[i] - 1;
        h0(i, i) = wf.S_ao(i, i) * gfn2_level[z][s];
    }
    return h0;
}

double band_energy(const Matrix& D, const Matrix& h0) {
    // The elementwise sum equals the trace of D times h0 because h0 is symmetric.
    return std::inner_product(D.data.begin(), D.data.end(), h0.data.begin(), 0.0);
}

scc_settings tight() {
    scc_settings s;
    s.maxiter = 1500;
    s.conv_thr = 1.0e-9;
    s.use_broyden = true;
    return s;
}

TEST(SccLoop, LoneHydrogenAtomWithAndWithoutSpinPolarisation) {
    const wavefunction h = test::xtb_record({{1, 0.0, 0.0, 0.0}}, 0, 2);
    const Matrix h0 = lone_atom_h0(h);
    struct Case {
        bool spin;
        double energy;
    } cases[] = {{false, -0.393482763936}, {true, -0.429295263936}};
    for (const Case& k : cases) {
        scc_settings s = tight();
        // A lone atom has no neighbours, hence coordination number zero.
        s.cn = {0.0};
        s.spin_request = k.spin;
        scc_result r;
        ASSERT_EQ(gfn2_scc(h, h0, 2, 0, s, r), 0);
        EXPECT_TRUE(r.converged);
        EXPECT_TRUE(r.unrestricted);
        EXPECT_NEAR(r.E_elec + band_energy(r.dmat, h0), k.energy, 1e-9) << k.spin;
        EXPECT_NEAR(r.q_atom[0], 0.0, 1e-12);
    }
}

TEST(SccLoop, NoIterationsEndsUnconvergedWithZeroEnergies) {
    const wavefunction h = test::xtb_record({{1, 0.0, 0.0, 0.0}}, 0, 2);
    scc_settings s = tight();
    s.maxiter = 0;
    s.use_aes = false;
    scc_result r;
    EXPECT_EQ(gfn2_scc(h, lone_atom_h0(h), 2, 0, s, r), kSccNotConverged);
    EXPECT_EQ(r.niter, 0);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.E_2, 0.0);
    EXPECT_EQ(r.E_3, 0.0);
}

TEST(SccLoop, MixingHistoryWithoutSlotsIsRefused) {
    const wavefunction h = test::xtb_record({{1, 0.0, 0.0, 0.0}}, 0, 2);
    struct Case {
        bool broyden;
        int diis_hist, broyden_hist;
    } cases[] = {{false, 0, 12}, {false, -3, 12}, {true, 6, 0}};
    for (const Case& k : cases) {
        scc_settings s;
        s.use_broyden = k.broyden;
        s.diis_hist = k.diis_hist;
        s.broyden_hist = k.broyden_hist;
        s.use_aes = false;
        scc_result r;
        EXPECT_EQ(gfn2_scc(h, lone_atom_h0(h), 2, 0, s, r), kSccBadSettings);
    }
}

TEST(SccLoop, ElectronCountThatDoesNotFitTheMultiplicityFailsInTheOccupations) {
    const wavefunction he = test::xtb_record({{2, 0.0, 0.0, 0.0}});
    scc_settings s;
    s.use_aes = false;
    scc_result r;
    // Two electrons cannot form a doublet; a restricted run is asked for by multiplicity 1 with charge 1.
    EXPECT_EQ(gfn2_scc(he, lone_atom_h0(he), 1, 1, s, r), kSccOccupationsFailed);
    // Occupations are formed inside the first iteration, so the counter already stands at 1 when
    // they fail.
    EXPECT_EQ(r.niter, 1);
}

TEST(SccLoop, ProgressPercentOnTheLogarithmicScale) {
    // Progress is the share of decades covered from the first measure to the threshold, mapped
    // onto from..to: 1e-1 to 1e-3 is 2 of 5 decades, so 40, or 50 + 0.4 * 50 = 70 in the second
    // half. When the first measure is itself at the threshold the span is zero, and the end of the
    // range is expected.
    const double thr = 1.0e-6, l1 = std::log10(1.0e-1), lc = std::log10(thr);
    struct Case {
        double first_log, max_dq, from, to;
        int percent;
    } cases[] = {
        {l1, 1.0e-1, 0.0, 100.0, 0},      // first iteration
        {l1, 1.0e-6, 0.0, 100.0, 100},    // at the threshold
        {l1, 1.0e-9, 0.0, 100.0, 100},    // below it
        {l1, 1.0e-3, 0.0, 100.0, 40},     // 2 of 5 decades
        {l1, 1.0e-3, 50.0, 100.0, 70},    // second half of a two-part run
        {lc, 1.0e-7, 0.0, 50.0, 50},      // converged at once: the end of the range
        {l1, std::nan(""), 0.0, 100.0, 0},  // a NaN measure is no progress
        {l1, std::nan(""), 50.0, 100.0, 50},
    };
    for (const Case& k : cases)
        EXPECT_EQ(scc_progress_percent(k.first_log, lc, k.max_dq, thr, k.from, k.to), k.percent) << k.max_dq;
}

}  // namespace
}  // namespace pravik
