#pragma once
// The archive's basis as the lane uses it. The lane's AO order is the archive's shells in order
// and, within a shell, the FCHK order of its functions (Cartesian xx, yy, zz, xy, xz, yz, ...;
// pure m = 0, +1, -1, +2, -2, ...). The archive's contraction coefficients already carry each
// primitive's normalisation (2a/pi)^(3/4) (4a)^(L/2) / sqrt((2L-1)!!) divided by c_L, the
// factor that clears the denominator of the m = 0 solid harmonic (1, 1, 2, 2, 8, 8 for
// L = 0..5), so that c_L times the solid harmonic (or the normalised Cartesian monomial) times the
// contraction is a normalised function.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// c_L of the lane's polynomials (L = 0..7).
double nbo49_lane_factor(int L);

// Highest angular momentum the lane evaluates and exports as a CUBE (h).
inline constexpr int nbo49_lane_max_l = 5;

// AOs of the lane's shell-type code (sp 4, s 1, p 3, Cartesian (L+1)(L+2)/2, pure 2L+1).
int nbo49_shell_nfunc(int type);

// Contraction coefficients in the FCHK convention (without the primitive normalisation and c_L):
// coef for each primitive's own shell (the s part of sp shells), sp_coef the p part of sp shells
// (0 elsewhere). Primitives are taken shell after shell.
void nbo49_fchk_coefficients(const nbo49data& a, std::vector<double>& coef, std::vector<double>& sp_coef);

// The archive's basis as a wavefunction basis (atoms, internal pure sub-shells, AO index) and the
// matrix T carrying lane-ordered AO matrices into it (D_internal = T D T^T). status 0; 1 the
// archive has no usable basis (no shells, counts that disagree, an atom or primitive outside the
// archive's tables, a shell beyond L = 7).
void nbo49_internal_basis(const nbo49data& a, wavefunction& w, Matrix& T, int& status);

}  // namespace pravik
