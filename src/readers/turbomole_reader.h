#pragma once
// Turbomole reader entry (format code 5): one ".tmol" file that concatenates control, coord,
// basis and mos (or alpha and beta for an unrestricted run), Turbomole's default spherical basis
// and C1 symmetry only. Sections that control names with "file=" are found in the concatenated
// parts; no other file is ever opened.
#include <string>

#include "core/types.h"

namespace pravik {

// Fills atoms, pure shells, the AO index, S_ao, every orbital with its occupation, the electron
// counts and the densities. The record is not reset first. status 0; 1 the file cannot be opened,
// is 2 GiB or larger, or is empty; 2 $coord / $basis or the orbital section missing; 3 a content
// error (after the parser's own line); 4 symmetry other than C1.
void parse_turbomole_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
