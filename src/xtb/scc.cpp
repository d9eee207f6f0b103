/*
 * Runs the self-consistent charge cycle of the GFN2-xTB model on one shared scc_state. gfn2_scc
 * prepares the settings, the geometry-only quantities, the orthogonaliser and the start charges,
 * then repeats scc_iteration: potentials, Fock matrices, orbital energies, occupations, orbitals,
 * density, populations, residual. The mixer runs only between iterations that have not converged.
 * On convergence the energies are evaluated again with the output charges. The remaining orbitals
 * are then completed and the state is copied to the result, also when the iteration limit was
 * reached.
 */
#include "xtb/scc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "xtb/aes.h"
#include "xtb/coulomb.h"
#include "xtb/dumps.h"
#include "xtb/dumps_scc.h"
#include "xtb/eigensolver.h"
#include "xtb/gfn2_params.h"
#include "xtb/level_shift.h"
#include "xtb/multipole.h"
#include "xtb/occupations.h"
#include "xtb/populations.h"
#include "xtb/spin.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// A negative length gives an empty vector instead of wrapping to a huge unsigned size.
std::vector<double> zeros(int n) { return std::vector<double>(static_cast<std::size_t>(std::max(n, 0)), 0.0); }

double vec_sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Derived settings and working arrays; false with the status set when the settings are unusable.
bool scc_setup(scc_state& st, const wavefunction& wf, const Matrix& h0, int multiplicity, int charge,
               const scc_settings& set, int& status) {
    // The state keeps pointers to the caller's record and core Hamiltonian, so both must outlive
    // it; gfn2_scc holds the state as a local variable.
    st.wf = &wf;
    st.h0 = &h0;
    st.set = set;
    st.n_ao = wf.n_ao;
    st.n_shells = wf.n_shells;
    st.n_atoms = wf.n_atoms;
    st.multiplicity = multiplicity;
    // Water has a nuclear charge sum of 10; with charge +1 that leaves 9 electrons, and
    // multiplicity 2 gives n_alpha = 5 and n_beta = 4.
    st.n_el = static_cast<int>(nint(vec_sum(wf.nuclear_charges))) - charge;
    st.n_alpha = (st.n_el + multiplicity - 1) / 2;
    st.n_beta = st.n_el - st.n_alpha;
    // spin_pol implies unrestricted in each of these cases, and later steps rely on it when they
    // read d_alpha and d_beta. The reverse does not hold: an open shell may run unrestricted
    // without the spin potential.
    st.unrestricted = multiplicity >= 2 ? true : set.bs_singlet;
    st.spin_pol = multiplicity >= 2 ? (set.spin_request || set.bs_singlet) : set.bs_singlet;
    // An explicit use_broyden = true wins over DIIS, and false leaves DIIS to use_diis, so both
    // can be off. Without an explicit choice Broyden is used and use_diis has no effect.
    if (set.use_broyden.has_value()) {
        st.broyden = *set.use_broyden;
        st.diis = set.use_diis && !*set.use_broyden;
    } else {
        st.broyden = true;
        st.diis = false;
    }
    st.have_cn = !set.cn.empty();
    // A history without slots has nowhere to keep its vectors.
    if ((st.diis && set.diis_hist < 1) || (st.broyden && set.broyden_hist < 1)) {
        status = kSccBadSettings;
        return false;
    }

    const int ns = st.n_shells, nat = st.n_atoms;
    st.dq_shell = zeros(ns);
    st.dq_new = zeros(ns);
    st.q_atom = zeros(nat);
    st.p_atom = zeros(nat);
    st.v2_shell = zeros(ns);
    st.v3_shell = zeros(ns);
    st.err_vec = zeros(ns);
    if (st.unrestricted) {
        st.m_shell = zeros(ns);
        st.m_new = zeros(ns);
        st.v_spin = zeros(ns);
        if (set.bs_singlet && static_cast<int>(set.m_shell_start.size()) == ns) st.m_shell = set.m_shell_start;
    }

    // The Broyden vector holds the shell charges, then 3 dipole and 6 quadrupole components per
    // atom with AES, then the shell magnetisations. Ten shells on three atoms with both extras
    // give 10 + 27 + 10 = 47.
    st.n_mix = ns;
    if (st.broyden && set.use_aes) st.n_mix += 9 * nat;
    if (st.broyden && st.spin_pol) st.n_mix += ns;
    st.x_mix = zeros(st.n_mix);
    st.r_mix = zeros(st.n_mix);
    if (st.broyden) broyden_history_init(st.broyden_h, st.n_mix, set.broyden_hist);
    if (st.diis) {
        // DIIS stores one value per shell in each history column, without moments or
        // magnetisations.
        st.diis_vecs.assign(ns, set.diis_hist);
        st.diis_errs.assign(ns, set.diis_hist);
        st.diis_count = 0;
    }
    return true;
}

// Geometry-only quantities: orthogonaliser, dispersion model and three-body energies, AO
// multipoles, gamma.
int scc_geometry(scc_state& st) {
    const wavefunction& wf = *st.wf;
    const int nat = st.n_atoms;
    if (st.set.use_d4) {
        gd4_new_model(st.d4, wf.atomic_numbers);
        st.xyz_bohr.assign(nat, 3);
        for (int a = 0; a < nat; ++a)
            for (int k = 0; k < 3; ++k) st.xyz_bohr(a, k) = wf.coords(a, k) * GFN2_BOHR_PER_ANGSTROM;
        gd4_coordination_number(wf.atomic_numbers, st.xyz_bohr, st.cn_d4);
        st.v_disp_atom = zeros(nat);
        st.e_disp_at = zeros(nat);
        st.d4_params = gd4_gfn2_params;
        gd4_three_body_energy(st.d4, wf.atomic_numbers, st.xyz_bohr, st.cn_d4, st.d4_params, st.e_disp_3body_at);
    }
    if (st.set.use_aes) {
        int ierr = 0;
        // compute_ao_multipoles does not size its outputs and reports an error for other extents,
        // so both arrays get their shape here.
        st.dipole_ao.assign(3, st.n_ao * st.n_ao);
        st.quadrupole_ao.assign(6, st.n_ao * st.n_ao);
        compute_ao_multipoles(wf, st.dipole_ao, st.quadrupole_ao, ierr);
        if (ierr != 0) return kSccMultipolesFailed;
        st.mu_atom_arr = zeros(3 * nat);
        st.theta_atom_arr = zeros(6 * nat);
        st.mu_new = zeros(3 * nat);
        st.theta_new = zeros(6 * nat);
    }
    gfn2_build_gamma(wf, st.gamma_shell);
    return 0;
}

void print_table_header(const scc_state& st) {
    con_line(st.set.third_order ? "  iter   max|dq|       E_2[Ha]       E_3[Ha]" : "  iter   max|dq|       E_2[Ha]");
}

void print_table_row(const scc_state& st) {
    std::string line = fmt_i(st.iscf, 6) + "  " + fmt_es(st.max_dq, 13, 6) + "  " + fmt_es(st.e2, 13, 6);
    if (st.set.use_aes)
        line += "  " + fmt_es(st.e3, 13, 6) + "  " + fmt_es(st.e_aes, 13, 6);
    else if (st.set.third_order)
        line += "  " + fmt_es(st.e3, 13, 6);
    con_line(line);
    con_flush();
}

void report_progress(scc_state& st) {
    const double thr = st.set.conv_thr;
    // The first iteration fixes the start of the logarithmic scale. Taking at least thr keeps
    // log10 away from zero when the first change vanishes.
    if (st.iscf == 1) {
        st.log_first = std::log10(std::max(thr, st.max_dq));
        st.log_conv = std::log10(thr);
    }
    progress_set(scc_progress_percent(st.log_first, st.log_conv, st.max_dq, thr, st.set.progress_from,
                                      st.set.progress_to));
}

// Occupations of the iteration; false when the restricted occupations fail.
bool scc_occupations(scc_state& st) {
    const double kT = st.set.etemp;
    // The unrestricted channels have their own orbital energies, so each is filled separately;
    // set_occupations covers only two channels sharing one set.
    if (st.unrestricted) {
        if (kT <= kAufbauTemperature) {
            st.occ_a = zeros(st.n_mo);
            st.occ_b = zeros(st.n_mo_b);
            // The clamp keeps the fill inside the vectors when the electron count exceeds the
            // number of orbitals.
            std::fill_n(st.occ_a.begin(), std::clamp(st.n_alpha, 0, st.n_mo), 1.0);
            std::fill_n(st.occ_b.begin(), std::clamp(st.n_beta, 0, st.n_mo_b), 1.0);
            // Negative zero is also what -(kT * s) yields for zero entropy, so both aufbau paths
            // return the same value.
            st.ts = -0.0;
        } else {
            double s_a = 0.0, s_b = 0.0;
            fermi_occupations(st.eps, st.n_alpha, kT, st.occ_a, s_a);
            fermi_occupations(st.eps_b, st.n_beta, kT, st.occ_b, s_b);
            st.ts = -(kT * (s_a + s_b));
        }
        return true;
    }
    double s = 0.0;
    int status = 0;
    // This path has a multiplicity below 2, so an odd electron count fails the parity test here
    // and ends the SCC.
    set_occupations(st.eps, st.n_el, st.multiplicity, kT, st.occ_a, st.occ_b, s, status);
    if (status != 0) return false;
    st.ts = -(kT * s);
    return true;
}

// Number of leading orbitals with a positive (normal) occupation in f or g: the density needs
// no others, since the Fermi occupations of all orbitals above them are exactly zero.
int occupied_prefix(const std::vector<double>& f, const std::vector<double>& g) {
    // The threshold is the one add_spin_part uses, so the orbitals computed are exactly those the
    // density reads. For f = {1, 1, 0} and g = {1, 0, 0} the result is 2; an empty g leaves the
    // decision to f.
    const double tiny = std::numeric_limits<double>::min();
    int k = static_cast<int>(std::max(f.size(), g.size()));
    while (k > 0 && !(static_cast<std::size_t>(k) <= f.size() && f[k - 1] > tiny) &&
           !(static_cast<std::size_t>(k) <= g.size() && g[k - 1] > tiny))
        --k;
    return k;
}

// The MO coefficients of the iteration from the reduced Fock matrices: the occupied orbitals;
// every orbital when the level shift needs the virtual ones, and in the first iteration of a
// broken-symmetry singlet, whose seeded orbitals may be the results. Returns the eigensolver's
// status.
int scc_orbitals(scc_state& st) {
    // seed_broken_symmetry reads the orbital just above the occupied ones, which a run limited to
    // occupied orbitals would not provide.
    const bool all = st.set.level_shift > 0.0 || (st.iscf == 1 && st.set.bs_singlet && st.set.m_shell_start.empty());
    int status = 0;
    if (!st.unrestricted) {
        // Both spins use the same orbitals here, so the prefix must cover whichever channel
        // reaches higher.
        const int k = all ? st.n_mo : occupied_prefix(st.occ_a, st.occ_b);
        fock_eigenvectors_orth(st.orth, st.eigen_work, k, st.c, status);
        return status;
    }
    const int k_a = all ? st.n_mo : occupied_prefix(st.occ_a, {});
    const int k_b = all ? st.n_mo_b : occupied_prefix(st.occ_b, {});
    fock_eigenvectors_orth(st.orth, st.eigen_work, k_a, st.c, status);
    if (status != 0) return status;
    fock_eigenvectors_orth(st.orth, st.eigen_work_b, k_b, st.c_b, status);
    return status;
}

// Every orbital of the last iteration, for the results: the empty ones are added to the occupied
// ones of the iteration (those of an iteration that computed them all, such as a seeded one, stay
// as they are).
int scc_all_orbitals(scc_state& st) {
    int status = 0;
    // With no iteration done, as for maxiter = 0, the eigenvalue workspace is empty and there is
    // nothing to complete.
    if (st.eigen_work.d.empty()) return 0;
    // The last argument passes the number of columns already present, so that only the missing
    // ones are added.
    if (st.c.cols != st.n_mo) fock_eigenvectors_orth(st.orth, st.eigen_work, st.n_mo, st.c, status, st.c.cols);
    if (status == 0 && st.unrestricted && st.c_b.cols != st.n_mo_b)
        fock_eigenvectors_orth(st.orth, st.eigen_work_b, st.n_mo_b, st.c_b, status, st.c_b.cols);
    return status;
}

void scc_density(scc_state& st) {
    if (!st.unrestricted) {
        gfn2_density_matrix(st.c, st.occ_a, st.occ_b, st.dmat, &st.density_work);
        return;
    }
    // The empty second occupation vector contributes nothing, so each call yields the density of
    // one spin.
    gfn2_density_matrix(st.c, st.occ_a, {}, st.d_alpha, &st.density_work);
    gfn2_density_matrix(st.c_b, st.occ_b, {}, st.d_beta, &st.density_work);
    if (st.dmat.rows != st.n_ao || st.dmat.cols != st.n_ao) st.dmat.assign(st.n_ao, st.n_ao);
    for (std::size_t i = 0; i < st.dmat.data.size(); ++i) st.dmat.data[i] = st.d_alpha.data[i] + st.d_beta.data[i];
}

void scc_populations(scc_state& st) {
    const wavefunction& wf = *st.wf;
    gfn2_mulliken_populations(wf, st.dmat, st.p_ao, st.p_shell, st.p_atom, st.dq_new, st.q_atom);
    if (st.spin_pol) {
        Matrix& spin = st.spin_density;
        // Alpha minus beta density, contracted like a normal density, gives the shell
        // magnetisations in m_new. The other outputs go to throwaway locals, because the reference
        // occupations and nuclear charges they include have no meaning for a spin difference.
        spin = st.d_alpha;
        for (std::size_t i = 0; i < spin.data.size(); ++i) spin.data[i] -= st.d_beta.data[i];
        std::vector<double> p_ao, p_atom, dq, q;
        gfn2_mulliken_populations(wf, spin, p_ao, st.m_new, p_atom, dq, q);
    }
}

// Seeds a broken-symmetry singlet from the first orbitals: the highest alpha orbital becomes
// (H + L)/sqrt2 and the beta one (H - L)/sqrt2.
void seed_broken_symmetry(scc_state& st) {
    const int h = st.n_alpha;
    // Mixing needs an occupied orbital, an empty one above it and a beta column to write to;
    // otherwise the orbitals stay as they are.
    if (h < 1 || h >= st.n_mo || st.c_b.cols < h) return;
    const double r = 0.7071067811865476;
    double* ch = st.c.col(h - 1);
    const double* cl = st.c.col(h);
    double* bh = st.c_b.col(h - 1);
    for (int i = 0; i < st.n_ao; ++i) {
        // Both values are read before ch is overwritten, since the beta orbital needs the original
        // H too. The factor 1/sqrt2 keeps the norms, and the two densities together give HH + LL
        // while their difference is the cross term 2HL.
        const double H = ch[i], L = cl[i];
        ch[i] = (L + H) * r;
        bh[i] = (H - L) * r;
    }
}

// Energies once more with the unmixed charges and moments of the converged density.
void scc_final_energies(scc_state& st) {
    const wavefunction& wf = *st.wf;
    // The iteration's own energies belong to the input charges dq_shell; here potential and
    // charges both come from dq_new.
    gfn2_second_order_potential(st.gamma_shell, st.dq_new, st.v2_shell);
    st.e2 = 0.5 * std::inner_product(st.dq_new.begin(), st.dq_new.end(), st.v2_shell.begin(), 0.0);
    if (st.set.third_order)
        gfn2_third_order(wf, st.dq_new, st.v3_shell, st.e3);
    else
        st.e3 = 0.0;
    // e_elec collects only the charge-dependent terms; neither a core Hamiltonian energy nor the
    // entropy term ts is added to it.
    st.e_elec = st.e2 + st.e3;
    if (st.set.use_aes && st.have_cn) {
        shell_to_atom_charges(wf, st.dq_new, st.q_atom);
        gfn2_aes_energy_potential(wf, st.set.cn, st.q_atom, st.mu_new, st.theta_new, st.v_q_aes, st.v_dip_aes,
                                  st.v_quad_aes, st.e_aes);
        st.e_elec += st.e_aes;
        st.mu_atom_arr = st.mu_new;
        st.theta_atom_arr = st.theta_new;
    }
    if (st.set.use_d4 && st.have_cn) {
        shell_to_atom_charges(wf, st.dq_new, st.q_atom);
        gd4_dispersion_update(st.d4, wf.atomic_numbers, st.xyz_bohr, st.cn_d4, st.q_atom, st.d4_params, st.e_disp_at,
                              st.v_disp_atom);
        st.e_disp = vec_sum(st.e_disp_at);
        st.e_elec += st.e_disp;
    }
    if (st.spin_pol) {
        st.m_shell = st.m_new;
        gfn2_spin_potential(wf, st.m_shell, st.v_spin, st.e_spin);
        st.e_elec += st.e_spin;
    }
    // Done last so that the returned charges are the ones the energies above were computed from.
    st.dq_shell = st.dq_new;
}

// One iteration up to the convergence test; returns 0, or the failure status.
int scc_iteration(scc_state& st) {
    const wavefunction& wf = *st.wf;
    gfn2_scc_potentials(st);

    // The beta matrix is copied before the spin potential is applied, so both channels start from
    // the same spin-independent part.
    if (st.unrestricted) st.f_b = st.f;
    if (st.spin_pol) {
        gfn2_spin_potential(wf, st.m_shell, st.v_spin, st.e_spin);
        gfn2_spin_fock(wf, st.v_spin, st.f, st.f_b);
    } else {
        st.e_spin = 0.0;
    }

    // The shift is built from the orbitals of the previous iteration, so the first iteration runs
    // without it.
    if (st.iscf >= 2 && st.set.level_shift > 0.0) {
        if (!st.c_prev.empty()) apply_virtual_level_shift(st.f, wf.S_ao, st.c_prev, st.n_alpha, st.set.level_shift);
        if (st.unrestricted && !st.c_b_prev.empty())
            apply_virtual_level_shift(st.f_b, wf.S_ao, st.c_b_prev, st.n_beta, st.set.level_shift);
    }

    if (st.x_status != 0) return kSccEigenFailed;
    int es = 0;
    fock_eigenvalues_orth(st.f, st.orth, st.eps, st.eigen_work, es);
    if (es != 0) return kSccEigenFailed;
    // The orbital count is what the orthogonaliser kept, which need not equal n_ao. It must be set
    // before the occupations and orbitals, which are sized by it.
    st.n_mo = st.orth.n_keep;
    if (st.unrestricted) {
        fock_eigenvalues_orth(st.f_b, st.orth, st.eps_b, st.eigen_work_b, es);
        if (es != 0) return kSccEigenFailed;
        st.n_mo_b = st.orth.n_keep;
    }

    // The occupations need the orbital energies only; the orbitals follow, as far as they are
    // occupied.
    if (!scc_occupations(st)) return kSccOccupationsFailed;
    if (scc_orbitals(st) != 0) return kSccEigenFailed;

    // Seeding sits between orbitals and density so that the mixed pair enters the density and
    // makes the two spins differ.
    if (st.iscf == 1 && st.set.bs_singlet && st.set.m_shell_start.empty()) seed_broken_symmetry(st);

    scc_density(st);
    scc_populations(st);

    if (st.iscf == 1 && gfn2_stage_requested('H')) {
        scc_dump_stage_h(st);
        gfn2_stage_stop();
    }

    if (st.set.use_aes)
        gfn2_atomic_multipoles(wf, st.dmat, wf.S_ao, st.dipole_ao, st.quadrupole_ao, st.mu_new, st.theta_new);

    gfn2_scc_residual(st);

    // Uses the input charges that went into this iteration's potentials, not dq_new, so the
    // printed energies match the Fock matrix just solved.
    st.e2 = 0.5 * std::inner_product(st.dq_shell.begin(), st.dq_shell.end(), st.v2_shell.begin(), 0.0);
    st.e_elec = st.e2 + st.e3;
    if (st.set.use_aes) st.e_elec += st.e_aes;
    if (st.set.use_d4 && st.have_cn) st.e_elec += st.e_disp;
    if (st.spin_pol) st.e_elec += st.e_spin;

    if (st.set.print_level >= 1)
        print_table_row(st);
    else if (st.set.show_progress)
        report_progress(st);
    return 0;
}

void copy_results(const scc_state& st, scc_result& out) {
    out.niter = st.niter;
    out.converged = st.converged;
    out.eps = st.eps;
    out.c = st.c;
    out.dmat = st.dmat;
    out.dq_shell = st.dq_shell;
    out.p_atom = st.p_atom;
    out.q_atom = st.q_atom;
    out.E_elec = st.e_elec;
    out.E_2 = st.e2;
    out.E_3 = st.e3;
    // Terms that are switched off are reported as zero. Moments and beta quantities that were not
    // computed keep the defaults from the reset of out in gfn2_scc.
    out.E_aes = st.set.use_aes ? st.e_aes : 0.0;
    out.E_disp = st.set.use_d4 ? st.e_disp : 0.0;
    out.ts_term = st.ts;
    out.E_spin = st.e_spin;
    out.unrestricted = st.unrestricted;
    if (st.set.use_aes) {
        out.mu_atom = st.mu_atom_arr;
        out.theta_atom = st.theta_atom_arr;
    }
    if (st.unrestricted) {
        out.eps_b = st.eps_b;
        out.c_b = st.c_b;
        out.d_alpha = st.d_alpha;
        out.d_beta = st.d_beta;
    }
}

}  // namespace

int scc_progress_percent(double log_first, double log_conv, double max_dq, double conv_thr, double from, double to) {
    // A NaN measure is no progress beyond the start of the range.
    if (std::isnan(max_dq)) return static_cast<int>(nint(from));
    // A first measure already at the threshold makes both logarithms equal; returning the end of
    // the range avoids dividing by zero.
    if (!(log_first > log_conv)) return static_cast<int>(nint(to));
    // With a range of 0 to 100, a threshold of 1e-6 and a first measure of 1e-2, a change of 1e-4
    // gives 100 * 2 / 4 = 50. A change larger than the first falls below from, as there is no
    // lower limit.
    const double pct = from + (to - from) * (log_first - std::log10(std::max(conv_thr, max_dq))) / (log_first - log_conv);
    return static_cast<int>(nint(pct));
}

int gfn2_scc(const wavefunction& wf, const Matrix& h0, int multiplicity, int charge, const scc_settings& settings,
             scc_result& out) {
    // Clears whatever an earlier run left, so a failure return carries just its status and, from
    // within the cycle, the iteration number.
    out = scc_result{};
    // Products run as panels on the OpenMP team, so BLAS keeps to one thread; the teams keep to
    // the idle cores.
    const model_threads_scope model_threads;
    scc_state st;
    int status = 0;
    if (!scc_setup(st, wf, h0, multiplicity, charge, settings, status)) {
        out.status = status;
        return status;
    }
    status = scc_geometry(st);
    if (status != 0) {
        out.status = status;
        return status;
    }
    // The overlap and hence its orthogonaliser are the same in every iteration; a failure shows
    // in the first diagonalisation.
    build_fock_orthogonaliser(wf.S_ao, st.orth, st.x_status);

    // Start charges are taken over only with one value per shell; any other length falls back to
    // the reference guess.
    if (static_cast<int>(settings.dq_shell_start.size()) == st.n_shells)
        st.dq_shell = settings.dq_shell_start;
    else
        gfn2_reference_populations(wf, charge, st.dq_shell);

    if (settings.print_level >= 1) print_table_header(st);
    st.e2 = st.e3 = 0.0;
    st.ts = 0.0;

    for (st.iscf = 1; st.iscf <= settings.maxiter; ++st.iscf) {
        status = scc_iteration(st);
        if (status != 0) {
            out.niter = st.iscf;
            out.status = status;
            return status;
        }
        // A NaN measure never converges.
        if (st.max_dq < settings.conv_thr) {
            // The break skips the mixer, so the final charges are those of the converged density
            // and iscf stays at this iteration.
            scc_final_energies(st);
            st.converged = true;
            st.niter = st.iscf;
            break;
        }
        gfn2_scc_mix(st);
        if (settings.level_shift > 0.0) {
            // Saved for the level shift of the next iteration, which overwrites c with its own
            // orbitals.
            st.c_prev = st.c;
            if (st.unrestricted) st.c_b_prev = st.c_b;
        }
    }
    // The empty orbitals too, for the results.
    if (scc_all_orbitals(st) != 0) {
        out.niter = st.iscf;
        out.status = kSccEigenFailed;
        return kSccEigenFailed;
    }
    // Reaching the limit is not treated as a hard failure: the last state is still copied out,
    // together with kSccNotConverged. The loop leaves iscf one past the limit, so it is set back
    // for the stage dumps.
    if (!st.converged) {
        status = kSccNotConverged;
        st.niter = settings.maxiter;
        st.iscf = std::max(settings.maxiter, 0);
    } else {
        status = 0;
    }

    if (gfn2_stage_requested('I')) {
        scc_dump_stage_i(st);
        gfn2_stage_stop();
    }
    if (gfn2_stage_requested('J')) {
        scc_dump_stage_j(st);
        gfn2_stage_stop();
    }
    copy_results(st, out);
    out.status = status;
    return status;
}

}  // namespace pravik
