#pragma once
// MDL molfiles and SD files (".mol", ".sdf"), V2000 connection tables: one record out of several
// separated by "$$$$" lines, atoms from the atom block, the charge from "M  CHG" lines or the
// atoms' charge codes, the multiplicity from "M  RAD" lines or the electron count. The bond lines
// are not used, but each must read as one (two different atoms of the record in columns 1-6, a
// bond type 1..8 in columns 7-9): an atom line in their place means a counts line one atom short.
#include <string>
#include <string_view>

#include "core/types.h"

namespace pravik {

// One "M  CHG" (mode 1) or "M  RAD" (mode 0) property line: after the first six columns a count n
// and n (atom, value) pairs. CHG adds the values to the accumulator; RAD adds the unpaired
// electrons (1 for a doublet value 2, 2 for a triplet value 3). A line without a count, or with a
// count below 1, adds nothing. A count that does not read, or pairs that are missing or do not
// read, make the line malformed: false, and nothing added (a charge or a spin silently dropped
// would give another molecule).
bool mol_read_property_ints(std::string_view line, long long& accumulator, int mode);

// Reader entry (format code 8). Status 0 success, 1 any failure (after its ERROR lines).
void parse_mol_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
