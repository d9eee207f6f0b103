#pragma once
// Classical repulsion energy of the GFN2-xTB model (Hartree).
#include "core/types.h"

namespace pravik {

// Sum over atom pairs A > B, both in H..Rn, of zeff_A zeff_B / R exp(-sqrt(alpha_A alpha_B) R^k),
// R in bohr, k = 1 for pairs of H/He atoms and 1.5 otherwise; coincident atoms are skipped.
double gfn2_repulsion_energy(const wavefunction& wf);

}  // namespace pravik
