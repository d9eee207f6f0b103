// Potentials, energies and Fock matrix of one SCC step, from the input shell charges and (with
// anisotropic electrostatics) the input atomic moments held in the loop state.
#include <numeric>

#include "xtb/aes.h"
#include "xtb/coulomb.h"
#include "xtb/scc.h"

namespace pravik {

void gfn2_scc_potentials(scc_state& st) {
    const wavefunction& wf = *st.wf;
    const bool aes = st.set.use_aes && st.have_cn;
    const bool d4 = st.set.use_d4 && st.have_cn;

    if (aes || st.set.use_d4) shell_to_atom_charges(wf, st.dq_shell, st.q_atom);

    gfn2_second_order_potential(st.gamma_shell, st.dq_shell, st.v2_shell);

    if (st.set.third_order) {
        gfn2_third_order(wf, st.dq_shell, st.v3_shell, st.e3);
    } else {
        st.v3_shell.assign(st.dq_shell.size(), 0.0);
        st.e3 = 0.0;
    }

    // Two-body dispersion with the current charges; the three-body part is charge-independent
    // and was computed once.
    if (d4) {
        gd4_dispersion_update(st.d4, wf.atomic_numbers, st.xyz_bohr, st.cn_d4, st.q_atom, st.d4_params, st.e_disp_at,
                              st.v_disp_atom, 0);
        st.e_disp = std::accumulate(st.e_disp_at.begin(), st.e_disp_at.end(), 0.0) +
                    std::accumulate(st.e_disp_3body_at.begin(), st.e_disp_3body_at.end(), 0.0);
    } else {
        st.e_disp = 0.0;
    }

    st.v_shell.resize(st.v2_shell.size());
    for (std::size_t s = 0; s < st.v2_shell.size(); ++s) st.v_shell[s] = st.v2_shell[s] + st.v3_shell[s];
    // The dispersion potential is a derivative with respect to the atomic charge q = -dq.
    if (d4)
        for (int s = 0; s < st.n_shells; ++s) st.v_shell[s] -= st.v_disp_atom[wf.shell_atom[s] - 1];

    gfn2_shell_potential(wf, *st.h0, st.v_shell, st.f);

    if (aes) {
        gfn2_aes_energy_potential(wf, st.set.cn, st.q_atom, st.mu_atom_arr, st.theta_atom_arr, st.v_q_aes,
                                  st.v_dip_aes, st.v_quad_aes, st.e_aes);
        gfn2_aes_fock(wf, wf.S_ao, st.dipole_ao, st.quadrupole_ao, st.v_q_aes, st.v_dip_aes, st.v_quad_aes, st.f);
    } else {
        st.e_aes = 0.0;
    }
}

}  // namespace pravik
