#include "xtb/driver.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string_view>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/overlap.h"
#include "core/text.h"
#include "xtb/basis.h"
#include "xtb/dumps.h"
#include "xtb/hamiltonian.h"
#include "xtb/populations.h"
#include "xtb/repulsion.h"
#include "xtb/scc.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// An environment variable read into a field of `width` characters, trailing blanks removed; an
// unset variable reads as blank.
std::string env_field(const char* name, std::size_t width) {
    const char* v = std::getenv(name);
    if (v == nullptr) return {};
    std::string s(v);
    if (s.size() > width) s.resize(width);
    return trim_right(s);
}

bool env_is_one(const char* name) { return env_field(name, 8) == "1"; }

// The first list-directed item of a text as a real; false when blank or not a number.
bool env_real(const char* name, double& value) {
    return first_list_real(env_field(name, 32), value);
}

constexpr double kInvSqrt2 = 0.7071067811865476;
// Hartree per kelvin as the model reports the temperature back.
constexpr double kHartreePerKelvinOut = 3.1668154225431147e-06;

int electron_count(const wavefunction& wf) {
    const double zsum = std::accumulate(wf.nuclear_charges.begin(), wf.nuclear_charges.end(), 0.0);
    return static_cast<int>(nint(zsum)) - wf.charge;
}

void add_outer(Matrix& P, const std::vector<double>& v) {
    const int n = static_cast<int>(v.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) P(i, j) += v[i] * v[j];
}

// Start spin populations of a broken-symmetry singlet from the high-spin parent's orbitals C:
// each of the `pairs` magnetic pairs around the HOMO (taken from the outside in) is mixed into
// the two localised combinations a = (lo + hi)/sqrt 2 and b = (lo - hi)/sqrt 2, and the shell
// populations of a minus those of b give one pair's magnetisation, aligned with the sum so far.
std::vector<double> seed_from_parent(const wavefunction& wf, const Matrix& C, int h, int pairs) {
    const int n = wf.n_ao;
    std::vector<double> m(wf.n_shells, 0.0), a(n), b(n);
    std::vector<double> p_ao, p_a, p_b, p_atom, dq, q;
    for (int k = 1; k <= pairs; ++k) {
        const int lo = h - pairs + k - 1, hi = h + pairs - k;  // 0-based columns
        for (int i = 0; i < n; ++i) {
            a[i] = (C(i, lo) + C(i, hi)) * kInvSqrt2;
            b[i] = (C(i, lo) - C(i, hi)) * kInvSqrt2;
        }
        Matrix P(n, n);
        add_outer(P, a);
        gfn2_mulliken_populations(wf, P, p_ao, p_a, p_atom, dq, q);
        P.assign(n, n);
        add_outer(P, b);
        gfn2_mulliken_populations(wf, P, p_ao, p_b, p_atom, dq, q);
        std::vector<double> d(wf.n_shells);
        double dot = 0.0;
        for (int s = 0; s < wf.n_shells; ++s) {
            d[s] = p_a[s] - p_b[s];
            dot += m[s] * d[s];
        }
        const double sign = (k > 1 && dot < 0.0) ? -1.0 : 1.0;
        for (int s = 0; s < wf.n_shells; ++s) m[s] += sign * d[s];
    }
    return m;
}

// Sum of the k < n_occ outer products of the columns of C (first column col0).
Matrix occupied_density(const Matrix& C, int col0, int n_cols, int n_occ) {
    const int n = C.rows;
    Matrix part(n, n_cols);
    for (int j = 0; j < n_cols; ++j)
        for (int i = 0; i < n; ++i) part(i, j) = C(i, col0 + j);
    std::vector<double> f(n_cols, 0.0), zero(n_cols, 0.0);
    for (int k = 0; k < std::min(n_occ, n_cols); ++k) f[k] = 1.0;
    Matrix D(n, n);
    if (n_occ > 0) gfn2_density_matrix(part, f, zero, D);
    return D;
}

// The SCC's failure in the driver's terms, with the line that says what failed.
int report_scc_failure(const scc_result& r, const wavefunction& wf) {
    const std::string where = "  ERROR: GFN2 driver: SCC stopped in iteration " + fmt_i0(r.niter) + ": ";
    switch (r.status) {
        case kSccNotConverged:
            return kGfn2NotConverged;
        case kSccEigenFailed:
            con_line(where + "the Fock matrix could not be diagonalised (gfn2_scc status " + fmt_i0(r.status) + ").");
            return kGfn2EigensolverFailed;
        case kSccOccupationsFailed:
            con_line(where + "no occupations for " + fmt_i0(electron_count(wf)) + " electrons with multiplicity " +
                     fmt_i0(wf.multiplicity) + " (gfn2_scc status " + fmt_i0(r.status) + ").");
            return kGfn2OccupationsFailed;
        default:
            con_line("  ERROR: GFN2 driver: SCC set-up failed (gfn2_scc status " + fmt_i0(r.status) + ").");
            return kGfn2SccSetupFailed;
    }
}

// Stage dump hooks of the set-up: the dump, then the end of the program.
void stage_hook_b_to_d(const wavefunction& wf) {
    if (gfn2_stage_requested('B')) {
        gfn2_dump_stage_b(wf);
        gfn2_stage_stop();
    }
    if (gfn2_stage_requested('C')) {
        gfn2_dump_stage_c(wf);
        gfn2_stage_stop();
    }
    if (gfn2_stage_requested('D')) {
        gfn2_dump_stage_d(wf);
        gfn2_stage_stop();
    }
}

}  // namespace

gfn2_model_settings gfn2_resolve_settings(const wavefunction& wf, const gfn2_run_options& opt) {
    gfn2_model_settings s;
    if (opt.maxiter > 0) s.maxiter = opt.maxiter;
    if (opt.conv > 0.0) s.conv_thr = opt.conv;
    if (env_is_one("PRAVIK_TIGHT_CONV")) {
        s.conv_thr = 1.0e-9;
        s.conv_from_env = true;
    }
    s.kt = wf.bs_singlet != 0 ? 0.0 : 0.0009500425735;
    double t = 0.0;
    if (env_real("PRAVIK_ETEMP", t) && t >= 0.0) {
        s.kt = t / kGfn2KelvinPerHartree;
        s.etemp_from_env = true;
    }
    if (opt.etemp_k >= 0.0) {
        s.kt = opt.etemp_k / kGfn2KelvinPerHartree;
        s.etemp_from_env = false;
    }
    s.aes = opt.aes != 0;
    s.spin = opt.spin != 0;
    if (env_is_one("PRAVIK_NOSPIN")) {
        s.spin_from_env = s.spin;
        s.spin = false;
    }
    if (env_is_one("PRAVIK_SPIN")) {
        s.spin_from_env = s.spin_from_env || !s.spin;
        s.spin = true;
    }
    if (wf.bs_singlet != 0) s.spin = true;
    return s;
}

double gfn2_temperature_kelvin(double kt) { return kt / kHartreePerKelvinOut; }

std::string gfn2_electron_count_problem(const wavefunction& wf, int n_orbitals) {
    const int n_el = electron_count(wf);
    const int m = wf.multiplicity;
    const int unpaired = m - 1;
    const std::string what = fmt_i0(n_el) + " electrons with multiplicity " + fmt_i0(m);
    if (n_el < 0) return "negative electron count (" + what + ").";
    if (n_el - unpaired < 0) return what + ": more unpaired electrons than electrons.";
    if ((n_el - unpaired) % 2 != 0)
        return what + ": an " + std::string(n_el % 2 != 0 ? "odd" : "even") +
               " electron count cannot have multiplicity " + fmt_i0(m) + ".";
    const int n_alpha = (n_el + unpaired) / 2;
    const int n_beta = n_el - n_alpha;
    if (n_beta < 0 || n_beta > n_alpha || n_alpha > n_orbitals)
        return what + ": " + fmt_i0(n_alpha) + " alpha electrons do not fit into " + fmt_i0(n_orbitals) +
               " orbitals.";
    return {};
}

std::string gfn2_multiplicity_hint(const wavefunction& wf, int n_orbitals) {
    // 2S+1 has the parity opposite to the electron count; the unpaired electrons are at most all
    // of them, and the alpha ones must find orbitals.
    const int n_el = electron_count(wf);
    const auto fits = [&](long long n, long long m) { return n >= 0 && m - 1 <= n && (n + m - 1) / 2 <= n_orbitals; };
    std::vector<int> fit;
    for (int m = 1 + (n_el % 2 != 0 ? 1 : 0); fits(n_el, m); m += 2) fit.push_back(m);
    std::string list;
    const std::size_t n = fit.size();
    if (n > 5) {
        list = fmt_i0(fit[0]) + ", " + fmt_i0(fit[1]) + ", " + fmt_i0(fit[2]) + ", ... " + fmt_i0(fit[n - 1]);
    } else {
        for (std::size_t k = 0; k < n; ++k)
            list += (k == 0 ? "" : k + 1 == n ? " or " : ", ") + fmt_i0(fit[k]);
    }
    // Only an XYZ file states charge and multiplicity in its header; molfiles (format code 8),
    // MOL2 (9) and PDB files (10) take them from the command line (a molfile also from its M  CHG
    // and M  RAD lines).
    const int format = wf.input_format;
    const bool xyz_header = !(format == 8 || format == 9 || format == 10);
    const int m = wf.multiplicity;
    if (n_el >= 0 && m >= 1 && (n_el - (m - 1)) % 2 != 0) {
        // An electron count of the wrong parity: an ion given without its charge is as likely as
        // a radical given without its multiplicity, so both ways are named. A charge one above or
        // below the given one makes the count fit the multiplicity as it stands.
        std::vector<int> charges;
        for (const int dq : {-1, 1})
            if (fits(static_cast<long long>(n_el) - dq, m)) charges.push_back(wf.charge + dq);
        std::vector<std::string> lines;
        if (!charges.empty()) {
            std::string values = fmt_i0(charges[0]);
            if (charges.size() > 1) values += " or " + fmt_i0(charges[1]);
            lines.push_back("    For an ion, give its charge with --xyz-charge (" + values + " fit" +
                            (charges.size() == 1 ? "s" : "") + " multiplicity " + fmt_i0(m) + ").");
        }
        if (!fit.empty())
            lines.push_back("    For a radical or another spin state, give the multiplicity with --xyz-mult (" + list +
                            (n == 1 ? " fits " : " fit ") + fmt_i0(n_el) + " electrons).");
        if (xyz_header && !lines.empty())
            lines.push_back("    In the XYZ header line, both follow the atom count: " + fmt_i0(wf.n_atoms) +
                            " <charge> <multiplicity>.");
        std::string text;
        for (const std::string& l : lines) {
            if (!text.empty()) text += '\n';
            text += l;
        }
        return text;
    }
    if (fit.empty()) return {};
    const std::string header =
        xyz_header ? ", or as the third number of the XYZ header line (N charge multiplicity: " + fmt_i0(wf.n_atoms) +
                         " " + fmt_i0(wf.charge) + " " + fmt_i0(fit[0]) + ")."
                   : ".";
    return "    " + std::string(n == 1 ? "The multiplicity that fits " : "Multiplicities that fit ") + fmt_i0(n_el) +
           " electrons: " + list + (n == 1 ? ". Give it" : ". Give one") + " with --xyz-mult " + fmt_i0(fit[0]) + header;
}

void run_gfn2_xtb(wavefunction& wf, int& status, const gfn2_run_options& opt, gfn2_run_result* result) {
    status = 0;
    // Products of the model run as panels on the OpenMP team; BLAS stays on one thread, and the
    // teams keep to the idle cores.
    const model_threads_scope model_threads;
    // 1. Settings.
    const gfn2_model_settings set = gfn2_resolve_settings(wf, opt);

    // 2. A multiplicity is at least 1.
    if (wf.multiplicity < 1) {
        con_line("  ERROR: GFN2 driver: invalid multiplicity=" + fmt_i0(wf.multiplicity) + " (must be >= 1).");
        status = kGfn2BadMultiplicity;
        return;
    }

    // 3. vSTO-nG basis.
    build_gfn2_basis(wf, status);
    if (status != 0) {
        con_line("  ERROR: GFN2 driver: build_gfn2_basis ierr=" + fmt_i0(status));
        return;
    }
    stage_hook_b_to_d(wf);

    // Electrons and multiplicity must make a state the orbitals can hold, restricted or not.
    if (const std::string problem = gfn2_electron_count_problem(wf, wf.n_ao); !problem.empty()) {
        con_line("  ERROR: GFN2 driver: " + problem);
        if (const std::string hint = gfn2_multiplicity_hint(wf, wf.n_ao); !hint.empty()) con_line(hint);
        status = kGfn2ElectronCount;
        return;
    }

    // 4. Overlap, on a team sized by its shell pairs (about a microsecond each).
    int ierr = 0;
    {
        const omp_team_scope team(xtb_team_size(500.0 * wf.n_shells * static_cast<double>(wf.n_shells + 1)));
        compute_overlap_ao(wf, ierr);
    }
    if (ierr != 0) {
        con_line("  ERROR: GFN2 driver: compute_overlap_ao ierr=" + fmt_i0(ierr));
        status = kGfn2OverlapFailed;
        return;
    }
    if (gfn2_stage_requested('E')) {
        if (gfn2_dump_stage_e(wf) != 0) stop_program(1);
        gfn2_stage_stop();
    }

    // 5. Coordination numbers.
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    if (gfn2_stage_requested('F')) {
        gfn2_dump_stage_f(wf, cn);
        gfn2_stage_stop();
    }

    // 6. Core Hamiltonian.
    Matrix h0(wf.n_ao, wf.n_ao);
    build_h0_gfn2(wf, cn, h0, ierr);
    if (ierr != 0) {
        con_line("  ERROR: GFN2 driver: build_h0_gfn2 ierr=" + fmt_i0(ierr));
        status = kGfn2CoreHamiltonianFailed;
        return;
    }
    if (gfn2_stage_requested('G')) {
        gfn2_dump_stage_g(wf, cn, h0);
        gfn2_stage_stop();
    }

    scc_settings base;
    base.maxiter = set.maxiter;
    base.conv_thr = set.conv_thr;
    base.etemp = set.kt;
    base.cn = cn;
    base.show_progress = true;

    // 8. Broken-symmetry singlet: a high-spin parent whose magnetic orbital pairs seed the singlet.
    std::vector<double> seed;
    bool parent_ran = false;
    if (wf.bs_singlet != 0) {
        int M = wf.bs_parent_mult;
        if (M <= 2) M = 3;
        const int pairs = (M - 1) / 2;
        scc_settings ps = base;
        ps.print_level = 0;
        ps.use_aes = true;
        ps.spin_request = true;
        ps.progress_from = 0.0;
        ps.progress_to = 50.0;
        scc_result parent;
        gfn2_scc(wf, h0, M, wf.charge, ps, parent);
        parent_ran = true;
        const int h = electron_count(wf) / 2;
        const int n_parent = parent.c.cols;
        if (parent.status == 0 && parent.converged && n_parent > 0 && h - pairs >= 1 && h + pairs <= n_parent) {
            seed = seed_from_parent(wf, parent.c, h, pairs);
            con_line("  NOTE: broken-symmetry singlet seeded from the " + fmt_i0(M) + "-multiplicity parent (" +
                     fmt_i0(pairs) + " magnetic pair(s) flipped).");
        }
    }

    // 9. The SCC of the record's state.
    scc_settings ss = base;
    ss.print_level = opt.print_level;
    ss.third_order = true;
    ss.use_broyden = true;
    ss.use_aes = set.aes;
    ss.spin_request = set.spin;
    ss.bs_singlet = wf.bs_singlet != 0;
    ss.m_shell_start = seed;
    ss.progress_from = parent_ran ? 50.0 : 0.0;
    ss.progress_to = 100.0;
    scc_result r;
    gfn2_scc(wf, h0, wf.multiplicity, wf.charge, ss, r);
    if (r.status != 0 || !r.converged) {
        status = r.status != 0 ? report_scc_failure(r, wf) : kGfn2NotConverged;
        return;
    }
    if (!set.aes)
        con_line("  NOTE: GFN2 SCC ran with AES OFF (--xtb-noaes) in " + fmt_i0(r.niter) +
                 " iter; charges are NOT QORV-grade for lone-pair / heteroaromatic systems.");

    // 10. Energies: electronic terms of the SCC + band energy sum D*H0 + repulsion.
    const double e_band = std::inner_product(r.dmat.data.begin(), r.dmat.data.end(), h0.data.begin(), 0.0);
    const double e_total = r.E_elec + e_band + gfn2_repulsion_energy(wf);

    // 11. Electron counts and spin flags.
    wf.n_electrons = electron_count(wf);
    wf.n_alpha = (wf.n_electrons + wf.multiplicity - 1) / 2;
    wf.n_beta = wf.n_electrons - wf.n_alpha;
    const bool open = wf.multiplicity > 1 || wf.bs_singlet != 0;
    const int N = static_cast<int>(r.eps.size());
    const bool spin_polarised = set.spin && (wf.multiplicity > 1 || wf.bs_singlet != 0);
    const bool separate_beta = open && spin_polarised && r.c_b.cols == N && static_cast<int>(r.eps_b.size()) == N;
    wf.unrestricted = open;
    wf.rohf = open && !separate_beta;

    // 12. Orbitals: alpha columns first, then the beta ones (or copies of the alpha ones).
    const int n_a_occ = std::min(wf.n_alpha, N), n_b_occ = std::min(wf.n_beta, N);
    const int ncol = open ? 2 * N : N;
    wf.n_mo = wf.n_mo_total = ncol;
    wf.mo_coeffs.assign(wf.n_ao, ncol);
    wf.mo_occ.assign(ncol, 0.0);
    wf.mo_energy.assign(ncol, 0.0);
    wf.mo_spin.assign(ncol, 1);
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < wf.n_ao; ++i) wf.mo_coeffs(i, j) = r.c(i, j);
        wf.mo_energy[j] = r.eps[j];
        wf.mo_occ[j] = j < n_a_occ ? (open ? 1.0 : 2.0) : 0.0;
        if (!open) continue;
        const Matrix& cb = separate_beta ? r.c_b : r.c;
        for (int i = 0; i < wf.n_ao; ++i) wf.mo_coeffs(i, N + j) = cb(i, j);
        wf.mo_energy[N + j] = separate_beta ? r.eps_b[j] : r.eps[j];
        wf.mo_spin[N + j] = 2;
        wf.mo_occ[N + j] = j < n_b_occ ? 1.0 : 0.0;
    }

    // 13. Densities of the integer occupations of the stored orbitals.
    wf.D_alpha = occupied_density(wf.mo_coeffs, 0, N, wf.n_alpha);
    if (!separate_beta && wf.n_alpha == wf.n_beta)
        wf.D_beta = wf.D_alpha;
    else
        wf.D_beta = occupied_density(wf.mo_coeffs, open ? N : 0, N, wf.n_beta);
    wf.D_ao = wf.D_alpha;
    for (std::size_t i = 0; i < wf.D_ao.size(); ++i) wf.D_ao.data[i] += wf.D_beta.data[i];

    // 14. Labels.
    wf.post_hf_density = false;
    wf.has_S = true;
    wf.has_D = true;
    wf.density_source = "GFN2-xTB SCC (vSTO-nG)";
    if (result != nullptr) {
        result->niter = r.niter;
        result->e_elec = r.E_elec;
        result->e_total = e_total;
        result->e_2 = r.E_2;
        result->e_3 = r.E_3;
        result->e_aes = r.E_aes;
        result->q_atom = r.q_atom;
        result->etemp_k = gfn2_temperature_kelvin(set.kt);
        result->aes_used = set.aes ? 1 : 0;
        result->seeded = !seed.empty();
    }
}

}  // namespace pravik
