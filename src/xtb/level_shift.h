#pragma once
// Virtual level shift: F + sigma * (S C_v)(S C_v)^T raises every virtual orbital C_v of the
// previous iteration by sigma while the occupied orbitals keep their energies, which damps
// occupied-virtual oscillations of a small-gap SCC.
#include "core/matrix.h"

namespace pravik {

// C: n x n_mo coefficients of the previous iteration (ascending energies); the virtual orbitals
// are the columns after the first n_occ. F is unchanged for sigma = 0 or without virtual orbitals.
void apply_virtual_level_shift(Matrix& F, const Matrix& S, const Matrix& C, int n_occ, double sigma);

}  // namespace pravik
