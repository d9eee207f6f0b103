#pragma once
// Densities of the analysis basis: the orthonormal subset of the natural atomic orbitals on
// which every bond analysis works (all NAOs, the natural minimal basis of core and valence NAOs,
// or the natural valence basis), the block of the NAO density on it, and where each atom's
// functions sit inside the subset.
#include <cstdint>
#include <vector>

#include "core/matrix.h"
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

}  // namespace pravik
