#pragma once
// Self-consistent-charge (SCC) iterations of GFN2-xTB for one molecule.
//
// gfn2_scc is given the record with the vSTO-nG basis and S_ao, the core Hamiltonian H0, the
// charge and multiplicity and the settings below; it iterates
//   potentials and Fock matrix from the input charges and moments -> spin terms -> level shift
//   -> diagonalisation -> occupations -> density and Mulliken populations -> atomic moments
//   -> energies, convergence test on max|dq| -> mixing of the next inputs
// and returns the orbitals, density, charges and electronic energy terms of the last iteration.
// E_elec holds neither the band energy sum D*H0 nor the repulsion; the caller adds both.
//
// Everything that depends on the geometry alone (S and its orthogonaliser, H0, gamma, the AO
// multipole integrals, the D4 model and three-body energies) is built once per call.
#include <optional>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "xtb/d4.h"
#include "xtb/eigensolver.h"
#include "xtb/mixing.h"

namespace pravik {

// Statuses of gfn2_scc.
inline constexpr int kSccEigenFailed = -1;
inline constexpr int kSccOccupationsFailed = -2;
inline constexpr int kSccNotConverged = -3;
inline constexpr int kSccMultipolesFailed = -4;
inline constexpr int kSccBadSettings = -5;   // a mixing history length below 1

struct scc_settings {
    int maxiter = 100;
    double conv_thr = 1.0e-6;        // on max|dq|
    double mixing = 0.3;             // simple damping and Broyden factor
    double level_shift = 0.0;        // Hartree; acts only when > 0
    int print_level = 0;             // >= 1 prints the iteration table
    bool third_order = true;
    bool use_diis = true;
    int diis_hist = 6;
    // Absent: Broyden on, DIIS off. Given: Broyden = value, DIIS = use_diis && !value.
    std::optional<bool> use_broyden;
    int broyden_hist = 12;
    bool use_aes = true;
    bool use_d4 = true;
    bool spin_request = false;       // spin polarisation for open shells
    bool bs_singlet = false;         // broken-symmetry singlet
    std::vector<double> m_shell_start;   // start shell magnetisations (used with n_shells entries)
    bool show_progress = false;
    double progress_from = 0.0;
    double progress_to = 100.0;
    std::vector<double> dq_shell_start;  // start shell charges (used with n_shells entries)
    std::vector<double> cn;              // GFN2 coordination numbers; empty = absent
    double etemp = 0.0009500425735;      // kT in Hartree
};

struct scc_result {
    int status = 0;
    int niter = 0;
    bool converged = false;
    std::vector<double> eps;   // alpha orbital energies, ascending (n_mo)
    Matrix c;                  // alpha MO coefficients, n_ao x n_mo
    Matrix dmat;               // total density of the last iteration
    std::vector<double> dq_shell;
    std::vector<double> p_atom;
    std::vector<double> q_atom;
    double E_elec = 0.0;
    double E_2 = 0.0;
    double E_3 = 0.0;
    double E_aes = 0.0;
    double E_disp = 0.0;
    double ts_term = 0.0;      // -kT S
    double E_spin = 0.0;
    std::vector<double> mu_atom;     // 3 x n_atoms (AES only)
    std::vector<double> theta_atom;  // 6 x n_atoms (AES only)
    bool unrestricted = false;
    std::vector<double> eps_b;       // beta results, unrestricted only
    Matrix c_b;
    Matrix d_alpha;
    Matrix d_beta;
};

// Working variables of one gfn2_scc call, shared by the potentials step, the mixing step and
// the stage dumps.
struct scc_state {
    const wavefunction* wf = nullptr;
    const Matrix* h0 = nullptr;
    scc_settings set;

    // Derived settings.
    int n_el = 0, n_alpha = 0, n_beta = 0, multiplicity = 1;
    bool unrestricted = false, spin_pol = false, broyden = false, diis = false, have_cn = false;
    int n_ao = 0, n_shells = 0, n_atoms = 0;
    int iscf = 0;
    int niter = 0;
    bool converged = false;

    // Geometry-only quantities.
    fock_orthogonaliser orth;    // orthogonaliser of S
    int x_status = 0;
    Matrix gamma_shell;
    Matrix dipole_ao, quadrupole_ao;  // 3 x n_ao^2 and 6 x n_ao^2
    gd4_model d4;
    gd4_bj_params d4_params;
    Matrix xyz_bohr;
    std::vector<double> cn_d4, e_disp_at, v_disp_atom, e_disp_3body_at;

    // Charges, potentials, energies.
    std::vector<double> dq_shell, dq_new, q_atom, p_atom, p_ao, p_shell;
    std::vector<double> v2_shell, v3_shell, v_shell;
    double e2 = 0.0, e3 = 0.0, e_aes = 0.0, e_disp = 0.0, e_spin = 0.0, ts = 0.0, e_elec = 0.0;
    double max_dq = 0.0;
    Matrix f, f_b;

    // Orbitals and densities.
    std::vector<double> eps, eps_b, occ_a, occ_b;
    Matrix c, c_b, c_prev, c_b_prev, dmat, d_alpha, d_beta;
    fock_eigen_work eigen_work, eigen_work_b;   // reduced Fock matrices and scratch, kept over the iterations
    Matrix density_work, spin_density;
    int n_mo = 0, n_mo_b = 0;

    // Spin polarisation.
    std::vector<double> m_shell, m_new, v_spin;

    // Anisotropic electrostatics: moments entering the potentials, those of the new density, potentials.
    std::vector<double> mu_atom_arr, theta_atom_arr, mu_new, theta_new, v_q_aes, v_dip_aes, v_quad_aes;

    // Mixing: vector and residual of the vector path, histories.
    int n_mix = 0;
    std::vector<double> x_mix, r_mix, err_vec;
    broyden_history broyden_h;
    Matrix diis_vecs, diis_errs;
    int diis_count = 0;

    // Progress line reference.
    double log_first = 0.0, log_conv = 0.0;
};

// Runs the iterations; returns the status (also in out.status).
int gfn2_scc(const wavefunction& wf, const Matrix& h0, int multiplicity, int charge, const scc_settings& settings,
             scc_result& out);

// Percent of the progress line: from + (to - from) (L1 - log10 max(thr, max|dq|)) / (L1 - Lc) with
// L1 the log10 of the first iteration's measure and Lc that of the threshold; `to` when L1 <= Lc.
// A NaN measure (not converged, no progress) gives `from`.
int scc_progress_percent(double log_first, double log_conv, double max_dq, double conv_thr, double from, double to);

// Potentials, energies and Fock matrix st.f of the current input charges and moments.
void gfn2_scc_potentials(scc_state& st);

// max|dq| of the current iteration (residual vector of the vector path filled on the way).
void gfn2_scc_residual(scc_state& st);
// Next input charges, moments and magnetisations from the current inputs and outputs.
void gfn2_scc_mix(scc_state& st);

}  // namespace pravik
