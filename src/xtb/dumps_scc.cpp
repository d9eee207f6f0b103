/*
 * Prints snapshots of the self-consistent-charge loop state and computes the molecular dipole from
 * its atomic charges and moments. The three dump functions only read the state and write line by
 * line to the console, without a buffer of their own. Small helpers fix the line layout and turn
 * 0-based positions into printed indices that start at 1. None of them ends the program or flushes
 * the console, so that is left to the caller.
 */
#include "xtb/dumps_scc.h"

#include <string>

#include "core/console.h"
#include "core/fortran_format.h"
#include "xtb/gfn2_params.h"

namespace pravik {

namespace {

// ES24.17; a three-digit exponent keeps its letter so that every reader can parse it.
std::string es(double x) { return fmt_es_e3(x, 24, 17); }

// The index is printed as given, so callers add the 1 themselves.
void indexed_real(const std::string& text, int i, double x) { con_line(text + fmt_i0(i) + " = " + es(x)); }

void pair_real(const std::string& text, int i, int j, double x) {
    con_line(text + fmt_i0(i) + " " + fmt_i0(j) + " " + es(x));
}

// The orbital energies that exist: n_mo lines, fewer than n_ao when near-dependencies of the
// basis were dropped.
void orbital_energies(const std::string& text, const scc_state& st) {
    // The loop runs over the size of eps rather than n_ao, so it cannot read past the energies
    // that are there.
    for (std::size_t i = 0; i < st.eps.size(); ++i) indexed_real(text, static_cast<int>(i) + 1, st.eps[i]);
}

// The shell of each AO comes first so that a reader can assign the density elements to shells.
// Only the upper triangle with its diagonal follows: 3 AOs give 6 lines.
void ao_shells_and_density(const std::string& tag, const scc_state& st) {
    const wavefunction& wf = *st.wf;
    for (int i = 0; i < st.n_ao; ++i) con_line(tag + " ao " + fmt_i0(i + 1) + " sh= " + fmt_i0(wf.ao_shell[i]));
    for (int i = 0; i < st.n_ao; ++i)
        for (int j = i; j < st.n_ao; ++j) pair_real(tag + " D ", i + 1, j + 1, st.dmat(i, j));
}

}  // namespace

void scc_dump_stage_h(const scc_state& st) {
    con_line();
    con_line("STAGE_H_BEGIN Pravik");
    con_line("STAGE_H iscf= " + fmt_i0(st.iscf));
    con_line("STAGE_H nsh= " + fmt_i0(st.n_shells));
    con_line("STAGE_H nao= " + fmt_i0(st.n_ao));
    for (int s = 0; s < st.n_shells; ++s) indexed_real("STAGE_H vsh ", s + 1, st.v_shell[s]);
    for (int s = 0; s < st.n_shells; ++s) indexed_real("STAGE_H qsh ", s + 1, st.dq_new[s]);
    orbital_energies("STAGE_H emo ", st);
    ao_shells_and_density("STAGE_H", st);
    con_line("STAGE_H_END");
}

// The converged flag is printed along with the results, so a reader can tell a converged loop from
// one that stopped without converging.
void scc_dump_stage_i(const scc_state& st) {
    con_line();
    con_line("STAGE_I_BEGIN Pravik");
    con_line("STAGE_I niter= " + fmt_i0(st.niter));
    con_line("STAGE_I conv= " + fmt_l1(st.converged));
    con_line("STAGE_I nsh= " + fmt_i0(st.n_shells));
    con_line("STAGE_I nao= " + fmt_i0(st.n_ao));
    con_line("STAGE_I E_elec= " + es(st.e_elec));
    for (int s = 0; s < st.n_shells; ++s) indexed_real("STAGE_I qsh ", s + 1, st.dq_shell[s]);
    orbital_energies("STAGE_I emo ", st);
    ao_shells_and_density("STAGE_I", st);
    con_line("STAGE_I_END");
}

void scc_molecular_dipole(const scc_state& st, double d[3]) {
    const wavefunction& wf = *st.wf;
    // Moments count only when the anisotropic terms are on and the array holds exactly three
    // values per atom; otherwise the dipole comes from the point charges alone.
    const bool moments = st.set.use_aes && st.mu_atom_arr.size() == static_cast<std::size_t>(3 * st.n_atoms);
    for (int k = 0; k < 3; ++k) d[k] = 0.0;
    // Coordinates are in Angstrom and are converted to bohr here, while the atomic moments are
    // added unscaled and so must already be in atomic units. For a charged system the sum depends
    // on where the coordinate origin lies.
    for (int a = 0; a < st.n_atoms; ++a)
        for (int k = 0; k < 3; ++k)
            d[k] += st.q_atom[a] * wf.coords(a, k) * GFN2_BOHR_PER_ANGSTROM + (moments ? st.mu_atom_arr[3 * a + k] : 0.0);
}

void scc_dump_stage_j(const scc_state& st) {
    // The same condition as in scc_molecular_dipole, so the printed mu lines are the ones that
    // enter D_total. It also guards theta_atom_arr, which must hold six values per atom whenever
    // it is true.
    const bool moments = st.set.use_aes && st.mu_atom_arr.size() == static_cast<std::size_t>(3 * st.n_atoms);
    con_line();
    con_line("STAGE_J_BEGIN Pravik");
    con_line("STAGE_J nat= " + fmt_i0(st.n_atoms));
    con_line("STAGE_J conv= " + fmt_l1(st.converged));
    for (int a = 0; a < st.n_atoms; ++a) indexed_real("STAGE_J qat ", a + 1, st.q_atom[a]);
    for (int a = 0; a < st.n_atoms; ++a)
        for (int k = 0; k < 3; ++k) pair_real("STAGE_J mu ", a + 1, k + 1, moments ? st.mu_atom_arr[3 * a + k] : 0.0);
    // Printed in the order xx, xy, yy, xz, yz, zz of the stored xx, yy, zz, xy, xz, yz.
    static const int order[6] = {0, 3, 1, 4, 5, 2};
    // For example k = 1 is printed as component 2 and reads stored position 3, which is xy.
    for (int a = 0; a < st.n_atoms; ++a)
        for (int k = 0; k < 6; ++k)
            pair_real("STAGE_J theta ", a + 1, k + 1, moments ? st.theta_atom_arr[6 * a + order[k]] : 0.0);
    double d[3];
    scc_molecular_dipole(st, d);
    for (int k = 0; k < 3; ++k) con_line("STAGE_J D_total " + fmt_i0(k + 1) + " " + es(d[k]));
    con_line("STAGE_J_END");
}

}  // namespace pravik
