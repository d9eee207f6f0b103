#pragma once
// What a read NBO7 .49 archive leaves for the rest of the run: the wavefunction record (atoms,
// effective nuclear charges, electron counts, spin and post-HF flags; no basis), the NAO cache
// from which the NAO data record is filled, and the archive record nbo49_full_data that the
// archive lane's grid, CUBE and FCHK writers read. The cache and the record live until the
// process ends; each successful read replaces them as a whole.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "nbo49/parser.h"

namespace pravik {

// NAO cache (absent arrays are empty).
extern Matrix nbo49_aonao;                      // n_ao x n_nao
extern Matrix nbo49_dmnao_total;                // n_nao x n_nao
extern Matrix nbo49_dmnao_alpha;                // open-shell archives only
extern Matrix nbo49_dmnao_beta;
extern std::vector<int> nbo49_nao_atom_map;     // 1-based atom of each NAO
extern std::vector<int> nbo49_nao_type_codes;   // NBO label code of each NAO
extern std::vector<bool> nbo49_nmb_mask;
extern std::vector<int> nbo49_atomic_numbers;
extern int nbo49_n_nao;
extern bool nbo49_cache_valid;

// The archive record of the lane.
extern nbo49data nbo49_full_data;

// Sum of the diagonal over min(rows, columns) entries; 0 for an empty matrix.
double nbo49_matrix_trace(const Matrix& m);

// "Z" followed by z ("Z26"), for atoms beyond the built-in symbol table.
std::string nbo49_z_label(int z);

// Symbol of Z = 1..18, otherwise nbo49_z_label(Z).
std::string nbo49_atom_symbol(int z);

// Fills wf from a completely read archive; status is always 0.
void nbo49_build_wavefunction(const std::string& file_name, const parser_state& ps, wavefunction& wf, int& status);

// Replaces the NAO cache and nbo49_full_data by the contents of ps.
void nbo49_cache_archive(const parser_state& ps);

// Sum of the diagonal of the cached total NAO density; false when the archive has none.
bool nbo49_dmnao_trace(double& trace);

}  // namespace pravik
