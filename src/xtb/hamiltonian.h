#pragma once
// Coordination numbers and the zeroth-order (core) Hamiltonian H0 of the GFN2-xTB model.
// Distances in bohr (Angstrom x GFN2_BOHR_PER_ANGSTROM), energies in Hartree.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Double-exponential coordination number of every atom over all atom pairs (no cut-off), with
// the D3 covalent radii scaled by 4/3. cn is resized to n_atoms when shorter and zeroed first.
void gfn2_coordination_number(const wavefunction& wf, std::vector<double>& cn);

// Position k = 1, 2, 3 of every shell among the shells of its atom, in storage order.
std::vector<int> gfn2_shell_positions(const wavefunction& wf);

// Shell self energies h_i = level(Z, k_i) - kcn(Z, l_i) * CN_A (level by shell position, CN shift
// by angular momentum). h is resized to n_shells.
void gfn2_shell_self_energies(const wavefunction& wf, const std::vector<double>& cn, const std::vector<int>& shell_pos,
                              std::vector<double>& h);

// H0 (n_ao x n_ao, must already have that shape) from the record's basis, S_ao and cn.
// ierr: 0 success; -2 H0 or S_ao not n_ao x n_ao, cn shorter than n_atoms, or a shell that is not
// one of its element's model shells; -1 an atom outside H..Rn. H0 is unchanged on failure.
void build_h0_gfn2(const wavefunction& wf, const std::vector<double>& cn, Matrix& H0, int& ierr);

}  // namespace pravik
