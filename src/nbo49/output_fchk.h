#pragma once
// FCHK files of a .49 run on the archive's own basis: NAO basis vectors (the NAO, NMB or NVB
// export) and orbitals with a density (natural orbitals, NOBDs). Vectors and densities are carried
// from the NAO basis into the archive's AOs with the AO->NAO matrix and then into the lane's AO
// order, which is the FCHK order of each shell's functions.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// map[p] (1-based) = archive position of the function at lane position p, shell by shell from the
// archive's AO codes: pure d to the order 255, 252, 253, 254, 251 (m = 0, +1, -1, +2, -2), other
// pure shells by ascending code, Cartesian shells by the exponent triple of each code (NBO numbers
// the Cartesian components lexically: 201..206 = xx, xy, xz, yy, yz, zz), sp shells unchanged.
// needs = 1 when the map is not the identity. Always n_ao entries.
void build_reorder_map(const nbo49data& a, std::vector<int>& map, int& needs);

// C(i, :) <- C_old(map[i], :) and D(i, j) <- D_old(map[i], map[j]).
void permute_rows(Matrix& C, const std::vector<int>& map, int rows, int cols);
void permute_rows_and_columns(Matrix& D, const std::vector<int>& map, int n);

// NAO basis vectors idx (0-based NAOs) as orbitals; energies (optional, used when they hold at
// least idx.size() values) fill the orbital-energy record. status 0; 1 the file cannot be
// opened; 2 it cannot be written (the partial file is removed); 3 the archive holds no basis for
// the vectors; kFchkUnwritableValue (7) a value no FCHK field holds (nothing written).
void nbo49_write_fchk_nao_vectors(const std::string& file_name, const nbo49data& a, const std::vector<int>& idx,
                                  int K, const std::string& label, int& status,
                                  const std::vector<double>* energies = nullptr);

// Orbitals B (K x K, columns in the basis of the NAOs idx) with the density D_sub of that basis;
// energies one per orbital. Statuses as above.
void nbo49_write_fchk_orbitals(const std::string& file_name, const nbo49data& a, const Matrix& D_sub,
                               const Matrix& B, const std::vector<double>& energies, const std::vector<int>& idx,
                               int K, int& status);

}  // namespace pravik
