#pragma once
// Anisotropic electrostatics (AES) of GFN2-xTB: atom-centred dipole and traceless quadrupole
// moments of the density interact with the charges and dipoles of the other atoms through
// damped multipole kernels, plus on-site exchange-correlation kernels on the moments.
//
// Moment arrays are column-major with the component first: mu (3 x n_atoms: x, y, z), theta
// (6 x n_atoms: xx, yy, zz, xy, xz, yz). Electron charge counts negative. AO multipole integrals
// are about the coordinate origin in bohr, component first: dipole_ao (3 x n_ao^2) holds
// component c of AO pair (mu, nu) at (c, mu + n_ao nu), quadrupole_ao (6 x n_ao^2) likewise.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Atomic moments of the density P: mu_A = -sum_{mu in A, nu} P <mu|r - R_A|nu>, theta_A the
// traceless 1/2 (3 r_a r_b - r^2 delta_ab) about R_A with the same sign.
void gfn2_atomic_multipoles(const wavefunction& wf, const Matrix& P, const Matrix& S,
                            const Matrix& dipole_ao, const Matrix& quadrupole_ao,
                            std::vector<double>& mu_atom, std::vector<double>& theta_atom);

// E_AES and its derivatives with respect to the atomic charges (v_q), dipoles (v_dip, 3 x n_atoms)
// and quadrupoles (v_quad, 6 x n_atoms; off-diagonal components counted with both orderings).
// The damping radii follow the coordination numbers cn.
void gfn2_aes_energy_potential(const wavefunction& wf, const std::vector<double>& cn,
                               const std::vector<double>& q_atom, const std::vector<double>& mu_atom,
                               const std::vector<double>& theta_atom, std::vector<double>& v_q,
                               std::vector<double>& v_dip, std::vector<double>& v_quad, double& e_aes);

// F += the AES potential carried through S and the AO moments, Mulliken-symmetric in the two atoms.
// Between different shells S and the moment integrals must be exact transposes, as the integral
// routines store them (those pairs are read once, at mu > nu).
void gfn2_aes_fock(const wavefunction& wf, const Matrix& S, const Matrix& dipole_ao,
                   const Matrix& quadrupole_ao, const std::vector<double>& v_q,
                   const std::vector<double>& v_dip, const std::vector<double>& v_quad, Matrix& F);

}  // namespace pravik
