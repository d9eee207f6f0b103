#pragma once
// Densities and Mulliken populations of the GFN2-xTB model.
//  - Shell charge dq_shell(s): Mulliken population of shell s minus the element's reference
//    occupation of that shell (positive = more electrons than the neutral reference).
//  - Atomic charge q_atom(A) = nuclear_charges(A) - population(A) (positive = fewer electrons),
//    which equals minus the sum of the atom's shell charges.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// D = C diag(f_a) C^T + C diag(f_b) C^T (n x n from C of n x m; f_a, f_b of m entries). An
// occupation vector without a positive normal entry adds nothing and costs no product. work: an
// optional scratch matrix kept by a caller that builds many densities.
void gfn2_density_matrix(const Matrix& C, const std::vector<double>& f_a, const std::vector<double>& f_b, Matrix& D,
                         Matrix* work = nullptr);

// Mulliken populations of P with the record's S_ao: per AO (diagonal of P S), shell and atom,
// shell charges and atomic charges. Outputs are resized to n_ao, n_shells, n_atoms.
void gfn2_mulliken_populations(const wavefunction& wf, const Matrix& P, std::vector<double>& p_ao,
                               std::vector<double>& p_shell, std::vector<double>& p_atom,
                               std::vector<double>& dq_shell, std::vector<double>& q_atom);

// Start shell charges of the SCC: zero for a neutral molecule, otherwise the charge spread evenly
// over the atoms and within an atom in proportion to the shells' reference occupations.
// dq_shell keeps its length (the caller makes it n_shells).
void gfn2_reference_populations(const wavefunction& wf, int charge, std::vector<double>& dq_shell);

// Reference occupation of every shell of the record (electrons).
std::vector<double> gfn2_shell_reference_occupations(const wavefunction& wf);

}  // namespace pravik
