#pragma once
// Tripos MOL2 files (".mol2"): one @<TRIPOS>MOLECULE record out of several, the element of each
// atom from its SYBYL atom type (C.3, N.am, Co.oh), coordinates in Angstrom. Charge 0 and
// multiplicity 1 unless the command line gives them; the file's partial charges are not used.
#include <string>

#include "core/types.h"

namespace pravik {

// Reader entry (format code 9). Status 0 success, 1 any failure (after its ERROR lines).
void parse_mol2_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
