#pragma once
// The NAO data record of a .49 run, taken from the archive's NAOs instead of being built: the
// AO->NAO matrix and NAO densities as the archive gives them, and per NAO its atom, l, m, a
// principal-number label and its type (valence for natural-minimal-basis NAOs, Rydberg for the
// others; the archive tells no core/valence split).
#include "nao/types.h"

namespace pravik {

// Fills nao (released first) from the archive cache. status 0, or 7 after its "  nbo49: " line
// when no archive was read, the archive has no NAOs or atoms, or a NAO sits outside the atoms;
// on failure the record is left empty.
void populate_naodata_from_nbo49(naodata& nao, int& status);

}  // namespace pravik
