#pragma once
// Dipole and second-moment integrals between the AO functions of the record's basis, about the
// coordinate origin (bohr), for the anisotropic electrostatics of the GFN2-xTB model.
//
// Storage: a component-first array of extents (ncomp, n_ao, n_ao) held as a Matrix of ncomp rows
// and n_ao * n_ao columns, element (c, mu + n_ao * nu) for AOs mu, nu (0-based) -- the same memory
// order as a column-major three-index array. Dipole components x, y, z (3); second moments
// xx, yy, zz, xy, xz, yz (6), raw Cartesian moments (not traceless).
#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Column of AO pair (mu, nu), 0-based, in a multipole array of n_ao AOs.
inline int multipole_col(int mu, int nu, int n_ao) { return mu + n_ao * nu; }

// Fills dipole_ao (3 x n_ao^2) and quadrupole_ao (6 x n_ao^2), which must already have those
// extents. ierr: 0 success; 1 an array has other extents, or a shell reaches beyond the AO count,
// the primitives or the atoms (nothing written). The shell pairs are
// computed in one OpenMP region. Shells whose l + 2k (radial power r^(2k)) exceeds 7 keep zero
// blocks.
void compute_ao_multipoles(const wavefunction& wf, Matrix& dipole_ao, Matrix& quadrupole_ao, int& ierr);

// The blocks of shell pair (i, j), 1-based, i <= j, in all nine components, and for i != j their
// transposes. Needs ensure_overlap_tables() to have run.
void compute_shell_pair_multipoles(const wavefunction& wf, int i, int j, Matrix& dipole_ao, Matrix& quadrupole_ao);

}  // namespace pravik
