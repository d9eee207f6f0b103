#pragma once
// Isotropic shell-resolved electrostatics of GFN2-xTB and the on-site third-order term.
//  - gamma_shell(i, j): Coulomb kernel between shells, (R^2 + eta^-2)^(-1/2) with eta the mean of
//    the two shell hardnesses (on one atom simply that mean); Hartree per electron^2.
//  - second order: v2 = gamma dq, E2 = 1/2 dq . v2 (formed by the SCC loop);
//  - third order: v3(i) = -Gamma_i dq_i^2, E3 = -1/3 sum Gamma_i dq_i^3 with Gamma_i the Hubbard
//    derivative of the atom scaled per angular momentum.
// A shell potential enters the Fock matrix in the Mulliken-symmetric form 1/2 (v_i + v_j) S(mu, nu).
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

void gfn2_build_gamma(const wavefunction& wf, Matrix& gamma_shell);

// v2 = gamma dq; v2 takes the length of dq.
void gfn2_second_order_potential(const Matrix& gamma_shell, const std::vector<double>& dq_shell,
                                 std::vector<double>& v2_shell);

void gfn2_third_order(const wavefunction& wf, const std::vector<double>& dq_shell, std::vector<double>& v3_shell,
                      double& e3);

// q_atom(A) = -sum of the shell charges of atom A (resized to n_atoms).
void shell_to_atom_charges(const wavefunction& wf, const std::vector<double>& dq_shell, std::vector<double>& q_atom);

// F = H0 + 1/2 (v_i + v_j) S over all shell pairs.
void gfn2_shell_potential(const wavefunction& wf, const Matrix& h0, const std::vector<double>& v_shell, Matrix& F);

// F += sign * 1/2 (v_i + v_j) S over all shell pairs (the spin term uses +1 for alpha, -1 for beta).
void add_shell_potential(const wavefunction& wf, const std::vector<double>& v_shell, double sign, Matrix& F);

}  // namespace pravik
