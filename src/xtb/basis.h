#pragma once
// The minimal valence basis of the GFN2-xTB model (vSTO-nG): every shell of an element is one
// Slater-type orbital (n, l, zeta) expanded into N Gaussians by Stewart's least-squares STO-NG fits.
#include <vector>

#include "core/types.h"

namespace pravik {

// Stewart's STO-NG fits for a Slater exponent of 1: 15 rows per N (1s, 2s, 3s, 4s, 5s, 2p, 3p,
// 4p, 5p, 3d, 4d, 5d, 4f, 5f, 5g), N exponents (bohr^-2) and N coefficients each.
extern const double sto_ng_alpha_1[15][1], sto_ng_alpha_2[15][2], sto_ng_alpha_3[15][3],
    sto_ng_alpha_4[15][4], sto_ng_alpha_5[15][5], sto_ng_alpha_6[15][6];
extern const double sto_ng_coef_1[15][1], sto_ng_coef_2[15][2], sto_ng_coef_3[15][3],
    sto_ng_coef_4[15][4], sto_ng_coef_5[15][5], sto_ng_coef_6[15][6];

// Expands the Slater function (n, l, zeta) into N Gaussians: alpha[i] = a_i zeta^2 and the
// unnormalised coefficients coef[i] = c_i (i < N). info: 0 success; 1 N outside 1..6; 2 no fit
// for this (n, l); 3 n = 6 with N != 6. Nothing is written on failure.
void slater_to_gauss(int N, int n, int l, double zeta, double* alpha, double* coef, int& info);

// Counts the vSTO-nG basis of the atoms Z: n_ao = sum of (2l+1) over their shells, n_core =
// sum of Z - nint(sum of the reference occupations), status 0; status -1 at the first Z outside
// 1..86 (n_ao then holds the partial sum, n_core 0, the optional counts are not written).
void gfn2_count_basis(const std::vector<int>& Z, int& n_ao, int& n_core, int& status, int* n_shells = nullptr,
                      int* n_prims = nullptr);

// Writes the vSTO-nG basis of the record's atoms into the record (shells atom by atom, each atom in
// its element's shell order; coefficients with the primitive normalisation; nuclear_charges = the
// element's valence electron count) and builds the AO index. status: 0 success; -2 no atoms;
// -1 an element outside H..Rn (error line printed, record unchanged); -3 a failed STO-NG fit
// (error line printed).
void build_gfn2_basis(wavefunction& wf, int& status);

}  // namespace pravik
