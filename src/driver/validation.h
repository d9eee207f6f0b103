#pragma once
// Diagnostic modes that check a loaded wavefunction against the program's own conventions
// before the analysis: the electron count of the density against the overlap matrix with
// fingerprints of the AO normalisation (--test-overlap), and the brute-force search for the
// order and signs of the functions of shells with l = 4..7 (--probe-conventions).
// They print their blocks at every verbosity; the driver decides where the run stops.
#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Largest |C^T S C - I| over all elements (0 when C has no columns).
double orthonormality_residual(const Matrix& C, const Matrix& S);

// The --test-overlap block. For .49 input (nbo49 true) the electron count is the sum of the
// diagonal of the archive's total NAO density (nbo49_count) and no fingerprints are printed;
// otherwise it is Tr(D_ao S_ao). Returns true for PASS (deviation below 1e-5).
bool print_overlap_test(const wavefunction& wf, bool nbo49, double nbo49_count);

// The --probe-conventions block: for l = 4..7 the permutation and signs of the functions of a
// shell under which the MOs are orthonormal, applied to wf.mo_coeffs. Returns the exit status:
// 0 when the final residual is below 1e-5, 1 otherwise or when S_ao or the MOs are missing
// (after the error line).
int run_convention_probe(wavefunction& wf);

}  // namespace pravik
