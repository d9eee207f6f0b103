#pragma once
// Sanity check for Molden input whose ECP information is missing: a Molden file describes ECP
// cores only through an optional [Pseudo] block, so without it an atom keeps its full atomic
// number while the density holds only its valence electrons. Such an atom shows a Mulliken
// charge far above any oxidation state its element can reach.
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace pravik {

// Highest formal oxidation state of the element; 7 for every number outside the table.
int max_oxidation_state(std::int32_t z);

// The rule line of the boxed messages of the checks after loading: four blanks and "-~" 42 times.
std::string fatal_box_rule();
// Stores the lines, joined by line feeds (none after the last), as wf's fatal message.
void store_fatal_box(wavefunction& wf, const std::vector<std::string>& lines);

// Computes per-atom Mulliken charges from D_ao and S_ao and, when some atom's charge exceeds
// its element's highest oxidation state by more than 2, replaces wf.fatal_message with a boxed
// explanation. Returns without checking when an input array is missing.
void check_ecp_by_mulliken(wavefunction& wf);

}  // namespace pravik
