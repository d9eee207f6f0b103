#pragma once
// Densities of the analysis basis: the orthonormal subset of the natural atomic orbitals on
// which every bond analysis works (all NAOs, the natural minimal basis of core and valence NAOs,
// or the natural valence basis), the block of the NAO density on it, and where each atom's
// functions sit inside the subset.
#include <cstdint>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "nao/types.h"

namespace pravik {

// Analysis-basis codes of --basis.
inline constexpr int kBasisNao = 1;  // every NAO
inline constexpr int kBasisNmb = 2;  // core and valence NAOs (natural minimal basis)
inline constexpr int kBasisNvb = 3;  // valence NAOs (natural valence basis)

// Cuts the analysis basis out of the NAO record. indices_out = the 0-based NAO numbers of the
// subset in ascending order (n_sub of them); d_out (n_sub x n_sub) = the NAO density on them
// (alpha + beta for an unrestricted record with both spin densities, else D_nao). A missing
// density or an unknown code prints one line and gives n_sub = 0 with empty outputs. d_out and
// indices_out must be empty on entry.
void extract_basis_density(const naodata& nao, int basis_code, Matrix& d_out,
                           std::vector<std::int32_t>& indices_out, int& n_sub);

// The block of a full NAO-basis matrix at the subset positions (used for the spin blocks).
Matrix subset_block(const Matrix& full, const std::vector<std::int32_t>& indices);

// lbat (created here, n_atoms x 2): first and last 1-based position in the subset of each atom's
// functions, (1, 0) for an atom with none. atom_map_0based holds the 0-based atom of every NAO.
void subset_atom_ranges(const std::vector<std::int32_t>& atom_map_0based,
                        const std::vector<std::int32_t>& indices_out, int n_atoms, IntMatrix& lbat);

// 1-based position of the real solid harmonic (l, m) inside its shell in the internal AO order
// (l = 1: x, y, z = m +1, -1, 0; l != 1: m = 0, +1, -1, +2, -2, ...); 0 for an invalid l = 1 m.
int lm_to_shell_position(int l, int m);

// Natural orbitals for bond delocalization (NOBD): eigenvalues of d_del in descending order
// (nobd_val) and the unit eigenvectors as columns of nobd_vec (both created here, empty on
// entry). info: 0 success, -1 for an empty matrix (nothing created), else the eigen-solver's.
void compute_nobd_eigensystem(const Matrix& d_del, Matrix& nobd_vec, std::vector<double>& nobd_val, int& info);

// Flags the pi-type NOBDs from the local geometry of every atom. Neighbours are the atoms with
// a bond order above 0.3; one neighbour gives a bond axis, several give an axis when they lie
// on a line and otherwise the normal of their best plane. A NOBD with occupation >= 1e-4 is
// flagged when its p weight perpendicular to the axes / along the normals exceeds half of its
// s + p weight and its s share is below 0.1 (d and higher functions are ignored).
// sub_orb_info describes every analysis-basis function (atom, l, shell position, label n);
// coords are n_atoms x 3. nobd_selected (created here, n entries of 0/1) and n_selected out.
void select_nobds(const Matrix& nobd_vec, const std::vector<double>& nobd_val,
                  const std::vector<orbitalinfo>& sub_orb_info, const Matrix& coords, int n_atoms, int n,
                  const Matrix& bond_orders, std::vector<std::int32_t>& nobd_selected, int& n_selected);

// result = V P (V^T M V) P V^T: the part of the density M in the span of the selected NOBDs
// (P clears every NOBD whose mask entry is 0 or that lies beyond the mask). result is
// overwritten with an n x n matrix.
void nobd_subset_density(const Matrix& M, const Matrix& nobd_vec, const std::vector<std::int32_t>& mask,
                         Matrix& result);

// AO-basis form of an analysis-basis density: d_ao = T_sub D T_sub^T, T_sub = the columns of
// T_aonao named by the 0-based NAO list indices (n_sub of them). d_ao (n_ao x n_ao) is created
// here and must be empty on entry.
void density_to_ao(const Matrix& T_aonao, const Matrix& d_sub, const std::vector<std::int32_t>& indices,
                   int n_sub, int n_ao, Matrix& d_ao);

// Delocalized bond density D_del = f * D * P * D from a density D and its projection matrix P
// (both n x n). f = 2 when spin is true (a per-spin density, projected unscaled), else 1 (a
// spinless density, projected as 0.5 * D). d_del must be empty on entry and is created n x n.
void compute_d_del(const Matrix& D, const Matrix& P, Matrix& d_del, bool spin = false);

}  // namespace pravik
