#pragma once
// Stage dumps of the GFN2-xTB set-up: the basis (B), electron counts (C), start populations (D),
// overlap and multipole integrals (E), coordination numbers (F) and the core Hamiltonian (G),
// printed on standard output one value per line between "STAGE_x_BEGIN Pravik" and "STAGE_x_END"
// (indices 1-based, reals as ES24.17), for number-by-number comparison with a reference code.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// True when PRAVIK_STAGE, read into 8 characters, is the one-letter code (trailing blanks ignored).
bool gfn2_stage_requested(char code);
// Ends the run after a dump: standard output flushed, exit status 0, nothing on standard error.
[[noreturn]] void gfn2_stage_stop();

// Each prints its dump (with the leading empty line).
void gfn2_dump_stage_b(const wavefunction& wf);
void gfn2_dump_stage_c(const wavefunction& wf);
// Start shell charges from the record's charge, and the atomic charges from them.
void gfn2_dump_stage_d(const wavefunction& wf);
// Computes the AO multipole integrals; on their failure prints "  ERROR: STAGE_E
// compute_ao_multipoles <ierr>" alone and returns 1 (the caller stops with status 1), else 0.
int gfn2_dump_stage_e(const wavefunction& wf);
void gfn2_dump_stage_f(const wavefunction& wf, const std::vector<double>& cn);
// Shell self energies (from cn) and the upper triangle of H0.
void gfn2_dump_stage_g(const wavefunction& wf, const std::vector<double>& cn, const Matrix& H0);

}  // namespace pravik
