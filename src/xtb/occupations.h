#pragma once
// Orbital occupations of one SCC iteration: whole electrons in the lowest orbitals (aufbau), or a
// Fermi-Dirac distribution at the electronic temperature kT (Hartree) with its dimensionless
// electronic entropy S = -sum[f ln f + (1-f) ln(1-f)]. Each occupation of one spin channel lies
// in [0, 1]. Orbital energies are ascending, as the Fock eigensolver returns them.
#include <vector>

namespace pravik {

// Below this temperature (Hartree) occupations are whole numbers.
inline constexpr double kAufbauTemperature = 1.0e-8;

// One spin channel with n_el electrons. occ is resized to eps.size().
void fermi_occupations(const std::vector<double>& eps, int n_el, double kT, std::vector<double>& occ,
                       double& entropy);

// n_alpha = (n_el + mult - 1)/2 and n_beta = n_el - n_alpha lowest orbitals filled with 1 (the
// lengths of occ_a and occ_b are kept). status -3 (occupations untouched) when n_el < 0,
// mult < 1 or n_el and mult have the same parity.
void aufbau_occupations(int n_el, int mult, std::vector<double>& occ_a, std::vector<double>& occ_b, int& status);

// Alpha and beta channels sharing one set of orbital energies: aufbau when kT <= 1e-8, otherwise
// Fermi smearing per channel (entropy summed). occ_a and occ_b are resized to eps.size().
// status -3 as aufbau_occupations, and also when there are fewer orbitals than electrons of one spin.
void set_occupations(const std::vector<double>& eps, int n_el, int mult, double kT, std::vector<double>& occ_a,
                     std::vector<double>& occ_b, double& entropy, int& status);

}  // namespace pravik
