#pragma once
// PDB files (".pdb", ".ent"): the ATOM and HETATM records of one MODEL out of several (the first
// alternate location only), element from columns 77-78 or else from the atom name, coordinates
// in Angstrom. Charge 0 and multiplicity 1 unless the command line gives them.
#include <string>

#include "core/types.h"

namespace pravik {

// Reader entry (format code 10). Status 0 success, 1 any failure (after its ERROR lines).
void parse_pdb_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
