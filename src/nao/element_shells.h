#pragma once
// Per-element shell tables: how many sub-shells of each angular momentum (s, p, d, f) are
// occupied in the ground-state aufbau filling, and how many are core or valence for an atom
// whose effective nuclear charge may be lowered by an effective core potential.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pravik {

using ShellCounts = std::array<std::int32_t, 4>;  // indexed s, p, d, f

// Sub-shells of each l holding electrons in the aufbau filling of the neutral atom Z
// (Madelung order 1s..7p; a partly filled sub-shell counts). Z <= 0 gives zeros.
ShellCounts count_occupied_shells(std::int32_t Z);

// Core and valence shell counts of element Z with effective nuclear charge z_eff (Z minus the
// electrons an ECP replaces; z_eff = Z for an all-electron atom). Z <= 0 gives zeros.
void core_valence_shells(std::int32_t Z, double z_eff, ShellCounts& core, ShellCounts& valence);

// Whether an atom of element Z may lack ncore electrons: 0 (all-electron), or a core that the
// table of effective core potentials above knows for Z (at least one electron left outside).
bool ecp_core_known(std::int32_t Z, long long ncore);

// The core sizes ecp_core_known accepts for Z above 0, ascending.
std::vector<int> known_ecp_cores(std::int32_t Z);

// The same sizes as a message names them: "10, 28, 46", or "none".
std::string known_ecp_cores_text(std::int32_t Z);

}  // namespace pravik
