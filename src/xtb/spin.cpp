/*
 * Turns shell magnetisations into a shell potential and an energy, atom by atom, then adds that
 * potential to the two spin Fock matrices with opposite signs.
 */
#include "xtb/spin.h"

#include <cstddef>

#include "xtb/coulomb.h"
#include "xtb/gfn2_params.h"

namespace pravik {

void gfn2_spin_potential(const wavefunction& wf, const std::vector<double>& m_shell, std::vector<double>& v_spin,
                         double& e_spin) {
    const int ns = wf.n_shells;
    v_spin.assign(static_cast<std::size_t>(ns), 0.0);
    double W[3][3];
    for (int i = 0; i < ns; ++i) {
        const int li = wf.shell_l[i];
        // W covers l = 0 to 2 only; higher shells keep a zero potential and so add no energy.
        if (li > 2) continue;
        const int atom = wf.shell_atom[i];
        gfn2_get_spin_constants(wf.atomic_numbers[atom - 1], W);
        for (int j = 0; j < ns; ++j) {
            if (wf.shell_atom[j] != atom || wf.shell_l[j] > 2) continue;
            v_spin[i] += W[li][wf.shell_l[j]] * m_shell[j];
        }
    }
    e_spin = 0.0;
    // With one shell, m = 1 and W = -0.02 give v = -0.02 and an energy of -0.01.
    for (int i = 0; i < ns; ++i) e_spin += m_shell[i] * v_spin[i];
    e_spin *= 0.5;
}

void gfn2_spin_fock(const wavefunction& wf, const std::vector<double>& v_spin, Matrix& f_alpha, Matrix& f_beta) {
    add_shell_potential(wf, v_spin, 1.0, f_alpha);
    add_shell_potential(wf, v_spin, -1.0, f_beta);
}

}  // namespace pravik
