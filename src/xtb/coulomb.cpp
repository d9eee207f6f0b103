/*
 * Builds the shell-resolved Coulomb kernel, turns shell charges into second- and third-order
 * potentials, and adds such potentials to a Fock matrix. The kernel depends only on geometry and
 * elements, so it can be built once and reused while the charges change. Potentials are held per
 * shell and spread over AOs only when add_shell_potential combines them with the overlap. Shell
 * charges count electrons as positive; shell_to_atom_charges flips the sign for atomic charges.
 */
#include "xtb/coulomb.h"

#include <cmath>
#include <cstddef>

#include "xtb/eigensolver.h"
#include "xtb/gfn2_params.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// Coordinates are held in angstrom, so each difference is converted before squaring; the kernel
// adds R^2 to an inverse squared hardness in atomic units.
double atom_distance_bohr(const wavefunction& wf, int a, int b) {
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = (wf.coords(a, k) - wf.coords(b, k)) * GFN2_BOHR_PER_ANGSTROM;
        r2 += d * d;
    }
    return std::sqrt(r2);
}

// The shell potential spread over the AOs of each shell.
std::vector<double> ao_potential(const wavefunction& wf, const std::vector<double>& v_shell) {
    std::vector<double> v(static_cast<std::size_t>(wf.n_ao), 0.0);
    for (int s = 0; s < wf.n_shells; ++s) {
        const int first = wf.shell_first_ao[s] - 1;
        for (int k = 0; k < 2 * wf.shell_l[s] + 1; ++k) v[first + k] = v_shell[s];
    }
    return v;
}

}  // namespace

void gfn2_build_gamma(const wavefunction& wf, Matrix& gamma_shell) {
    const int ns = wf.n_shells;
    gamma_shell.assign(ns, ns);
    std::vector<double> eta(static_cast<std::size_t>(ns), 0.0);
    for (int i = 0; i < ns; ++i) {
        const int z = wf.atomic_numbers[wf.shell_atom[i] - 1];
        // The shell factor is looked up by element and angular momentum, not by the shell's
        // position within the atom.
        eta[i] = gfn2_hardness[z] * gfn2_shell_hardness[z][wf.shell_l[i]];
    }
    for (int j = 0; j < ns; ++j) {
        for (int i = 0; i <= j; ++i) {
            const double eta_mean = 0.5 * (eta[i] + eta[j]);
            const int a = wf.shell_atom[i] - 1, b = wf.shell_atom[j] - 1;
            // The same-atom value is the R = 0 limit of the formula below, so the kernel has no
            // jump or pole there. With a mean hardness of 0.5 and R = 3 bohr it gives 1 / sqrt(9 +
            // 4) = 0.277, against 0.5 on site and 0.333 for bare point charges.
            double g = eta_mean;
            if (a != b) {
                const double r = atom_distance_bohr(wf, a, b);
                g = 1.0 / std::sqrt(r * r + 1.0 / (eta_mean * eta_mean));
            }
            gamma_shell(i, j) = g;
            gamma_shell(j, i) = g;
        }
    }
}

void gfn2_second_order_potential(const Matrix& gamma_shell, const std::vector<double>& dq_shell,
                                 std::vector<double>& v2_shell) {
    // The kernel must have at least as many rows and columns as dq has entries; its size is not
    // checked.
    const int n = static_cast<int>(dq_shell.size());
    v2_shell.assign(dq_shell.size(), 0.0);
    // gamma is symmetric: v2(i) = sum_j gamma(j, i) dq(j) runs down contiguous columns.
    for (int i = 0; i < n; ++i) {
        const double* g = gamma_shell.col(i);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += g[j] * dq_shell[j];
        v2_shell[i] = sum;
    }
}

void gfn2_third_order(const wavefunction& wf, const std::vector<double>& dq_shell, std::vector<double>& v3_shell,
                      double& e3) {
    const int ns = static_cast<int>(dq_shell.size());
    v3_shell.assign(dq_shell.size(), 0.0);
    e3 = 0.0;
    for (int i = 0; i < ns; ++i) {
        const int z = wf.atomic_numbers[wf.shell_atom[i] - 1];
        const double g = gfn2_hubbard_deriv[z] * gfn2_third_order_lfac[wf.shell_l[i]];
        const double dq = dq_shell[i];
        // This is the derivative of the energy term -1/3 g dq^3 with respect to dq, so potential
        // and energy must keep the same g and sign. The potential is even in dq while the energy
        // changes sign with it.
        v3_shell[i] = -g * dq * dq;
        e3 += g * dq * dq * dq;
    }
    e3 *= -1.0 / 3.0;
}

void shell_to_atom_charges(const wavefunction& wf, const std::vector<double>& dq_shell, std::vector<double>& q_atom) {
    q_atom.assign(static_cast<std::size_t>(wf.n_atoms), 0.0);
    for (int s = 0; s < wf.n_shells; ++s) q_atom[wf.shell_atom[s] - 1] -= dq_shell[s];
}

void add_shell_potential(const wavefunction& wf, const std::vector<double>& v_shell, double sign, Matrix& F) {
    const int n = wf.n_ao;
    const std::vector<double> v = ao_potential(wf, v_shell);
    const Matrix& S = wf.S_ao;
    // Columns are independent: each element gets exactly one update, whatever the thread count.
    // About 2 ns of serial work per element (a read of S, a read-modify-write of F).
    const int team = xtb_team_size(2.0 * n * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 8) default(none) shared(F, S, v, n, sign) num_threads(team)
    for (int j = 0; j < n; ++j) {
        double* f = F.col(j);
        const double* s = S.col(j);
        const double vj = v[j];
        // Averaging the two AO potentials keeps F symmetric when S is. A potential equal to a
        // constant c on all shells adds just sign * c * S.
        for (int i = 0; i < n; ++i) f[i] += sign * (0.5 * (v[i] + vj)) * s[i];
    }
}

void gfn2_shell_potential(const wavefunction& wf, const Matrix& h0, const std::vector<double>& v_shell, Matrix& F) {
    // The assignment discards whatever F held, so other potential terms have to be added after
    // this call.
    F = h0;
    add_shell_potential(wf, v_shell, 1.0, F);
}

}  // namespace pravik
