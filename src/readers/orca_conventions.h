#pragma once
// ORCA's phase convention for pure shells, shared by the ORCA JSON reader and the ORCA dialect
// of the Molden reader. ORCA writes the functions of a pure shell in the order
// m = 0, +1, -1, +2, -2, ... like the internal basis, but with the opposite sign for m = +-3
// (l >= 3), m = +-4 (l >= 4) and m = +-7 (l = 7).
#include "core/matrix.h"

namespace pravik {

// True when in-shell position pos (1-based, order m = 0, +1, -1, ...) of a pure shell of l
// carries ORCA's opposite sign.
bool orca_sign_flipped(int l, int pos);

// Negates, in every column of c, the rows of the flipped functions of the pure shell of l whose
// first function sits in row first_row (0-based).
void orca_sign_convention(Matrix& c, int first_row, int l);

}  // namespace pravik
