#pragma once
// GAMESS-US output logs (format code 6, ".gms"): the reader entry that loads the log, reads the
// run metadata and applies its gates, reads the atoms with their effective nuclear charges, the
// basis table and the orbitals, and fills the wavefunction record.
#include <string>

#include "core/types.h"

namespace pravik {

// Status 0 on success; otherwise the status of the first step that failed, after that step's
// "  gamess: ..." lines: 1 file problem; 2 missing section or metadata, unconverged search,
// MCSCF without core/active counts; 3 unknown shell letter; 4 inconsistent counts or data;
// 99 unsupported method (correlated or other SCF types). wf is cleared first and keeps the file
// name and format code 6 on every path.
void parse_gamess_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
