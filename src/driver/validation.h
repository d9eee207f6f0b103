#pragma once
// Diagnostic modes that check a loaded wavefunction against the program's own conventions
// before the analysis: the electron count of the density against the overlap matrix with
// fingerprints of the AO normalisation (--test-overlap), and the brute-force search for the
// order and signs of the functions of shells with l = 4..7 (--probe-conventions).
// They print their blocks at every verbosity; the driver decides where the run stops.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Largest |C^T S C - I| over all elements (0 when C has no columns).
double orthonormality_residual(const Matrix& C, const Matrix& S);

// The --test-overlap block. For .49 input (nbo49 true) the electron count is the sum of the
// diagonal of the archive's total NAO density (nbo49_count) and no fingerprints are printed;
// otherwise it is Tr(D_ao S_ao). Returns true for PASS (deviation below 1e-5).
bool print_overlap_test(const wavefunction& wf, bool nbo49, double nbo49_count);

// The electron count the density holds against the count the input states. Given the density's
// count (Tr(D_ao S_ao), or the archive's NAO-density trace), returns the error lines when the two
// differ by more than 1e-3 electrons per 100 electrons (and at least 1e-3), or when the count is
// not a finite number; an empty list when they agree.
std::vector<std::string> electron_count_mismatch(double density_count, int n_electrons);

// Two atoms closer than 0.01 Angstrom: the error lines naming the first such pair and their
// distance; an empty list when every pair is farther apart. Atoms are sorted along x so that only
// neighbours within the tolerance in x are compared (linear in practice for large systems).
std::vector<std::string> coincident_atoms(const wavefunction& wf);

// An atom with a coordinate beyond 1e4 Angstrom from the origin (or not finite): the error lines
// naming the first such atom and the coordinate; an empty list when every atom lies within.
std::vector<std::string> far_atoms(const wavefunction& wf);

// Pairs of atoms between 0.01 and 0.5 Angstrom apart (nearer than any bond, not near enough to be
// refused): one warning line per pair naming both atoms and their distance, pairs in atom order,
// at most max_lines of them and then a line counting the rest; an empty list when there are none.
std::vector<std::string> close_atoms(const wavefunction& wf, int max_lines = 10);

// The --probe-conventions block: for l = 4..7 the permutation and signs of the functions of a
// shell under which the MOs are orthonormal, applied to wf.mo_coeffs. Returns the exit status:
// 0 when the final residual is below 1e-5, 1 otherwise or when S_ao or the MOs are missing
// (after the error line).
int run_convention_probe(wavefunction& wf);

}  // namespace pravik
