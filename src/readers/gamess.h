#pragma once
// GAMESS-US output logs (format code 6, ".gms"): the reader entry that loads the log, reads the
// run metadata and applies its gates, reads the atoms with their effective nuclear charges, the
// basis table and the orbitals, and fills the wavefunction record.
#include <string>

#include "core/types.h"
#include "readers/gamess_atoms.h"
#include "readers/gamess_basis.h"
#include "readers/gamess_metadata.h"
#include "readers/gamess_orbitals.h"

namespace pravik {

// Status 0 on success; otherwise the status of the first step that failed, after that step's
// "  gamess: ..." lines: 1 file problem; 2 missing section or metadata, unconverged search,
// MCSCF without core/active counts; 3 unknown shell letter; 4 inconsistent counts or data;
// 99 unsupported method (correlated or other SCF types). wf is cleared first and keeps the file
// name and format code 6 on every path.
void parse_gamess_file(const std::string& file_name, wavefunction& wf, int& status);

// Fills wf (cleared beforehand) from what the reader collected: the atoms (charges already
// reduced by ECP cores), the expanded shell table (every shell split into pure sub-shells with
// the primitive normalisation folded into the coefficients), the orbitals with Cartesian rows in
// the order of the basis transformation (alpha, or the only set, and beta for UHF), the spin
// flags and the counts of meta. Orbitals with |occupation| > 1e-12 are kept; densities, overlap,
// self-overlap check and the fractional-occupation test follow. status 0 or 4 (or the
// transformation's status) after a "  gamess: ..." line.
void gamess_build_wavefunction(wavefunction& wf, const gamess_atoms& atoms, const gamess_shell_table& shells,
                               int n_ao_cart, const gamess_orbital_set& alpha, const gamess_orbital_set& beta,
                               bool uhf, bool open_shell, const gamess_metadata& meta, int& status);

}  // namespace pravik
