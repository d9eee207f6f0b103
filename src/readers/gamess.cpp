#include "readers/gamess.h"

#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "core/fchk_basis.h"
#include "readers/gamess_text.h"

namespace pravik {

namespace {

// Largest basis the reader accepts: the overlap and density matrices are dense n x n, and
// beyond this size they no longer fit in memory.
constexpr int kMaxBasis = 16384;

// Orbitals of the set that enter the record.
int kept_count(const gamess_orbital_set& set) {
    int n = 0;
    for (int j = 0; j < set.n_read; ++j)
        if (std::fabs(set.occ[j]) > 1e-12) ++n;
    return n;
}

// Orbitals printed with six decimals are orthonormal only to about 1e-6 each, which over tens of
// occupied orbitals moves the electron count of the density by 1e-5. When the columns
// first..first+n-1 of C are orthonormal in the metric S up to such rounding, they are replaced by
// their symmetric (Loewdin) orthonormalisation C (C^T S C)^(-1/2), the orthonormal set closest to
// the printed one. A set farther from orthonormal is left as printed.
void reorthonormalise_printed(const Matrix& S, Matrix& C, int first, int n) {
    if (n < 1) return;
    const int n_ao = C.rows;
    Matrix block(n_ao, n);
    std::copy(C.col(first), C.col(first) + static_cast<std::size_t>(n_ao) * n, block.ptr());
    Matrix SC, M;
    blas_gemm('N', 'N', 1.0, S, block, 0.0, SC);
    blas_gemm('T', 'N', 1.0, block, SC, 0.0, M);
    double dev = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) dev = std::max(dev, std::fabs(M(i, j) - (i == j ? 1.0 : 0.0)));
    if (!(dev <= 1e-3) || dev == 0.0) return;
    std::vector<double> w;
    Matrix V;
    int info = 0;
    sym_eigen(M, w, V, &info);
    if (info != 0 || !(w.back() > 0.0)) return;
    // (C^T S C)^(-1/2) = V diag(w^(-1/2)) V^T
    Matrix Vs = V;
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) Vs(i, k) /= std::sqrt(w[k]);
    Matrix X, out;
    blas_gemm('N', 'T', 1.0, Vs, V, 0.0, X);
    blas_gemm('N', 'N', 1.0, block, X, 0.0, out);
    std::copy(out.ptr(), out.ptr() + out.size(), C.col(first));
}

// False, after an ERROR line naming both counts, when the log occupies more orbitals of a spin
// than it printed.
bool occupied_orbitals_read(int n_occupied, int n_read, const char* spin) {
    if (n_occupied <= n_read) return true;
    con_line("  gamess: ERROR: NUMBER OF OCCUPIED ORBITALS (" + std::string(spin) + ") = " + fmt_i0(n_occupied) +
             " exceeds the " + fmt_i0(n_read) + " orbitals read.");
    return false;
}

}  // namespace

void gamess_build_wavefunction(wavefunction& wf, const gamess_atoms& atoms, const gamess_shell_table& shells,
                               int n_ao_cart, const gamess_orbital_set& alpha, const gamess_orbital_set& beta,
                               bool uhf, bool open_shell, const gamess_metadata& meta, int& status) {
    status = 0;
    wf.n_atoms = atoms.n_atoms;
    wf.atomic_numbers = atoms.atomic_numbers;
    wf.nuclear_charges = atoms.nuclear_charges;
    wf.coords = atoms.xyz_ang;
    wf.atom_symbols = atoms.labels;

    // Every file shell becomes pure sub-shells on its primitives: an L shell an s and a p
    // shell; a Cartesian shell of L the sub-shells L, L-2, ..., the one of L-2k carrying r^(2k)
    // and the factor sqrt((2l+1)/(2L+1)). The primitive normalisation is that of the file
    // shell's L, also for the sub-shells split off it.
    sub_shell_list subs;
    std::vector<double> coef, coef_p;
    for (int s = 0; s < shells.n_shells; ++s) {
        const int t = shells.sh_type[s], np = shells.sh_nprim[s], p0 = shells.sh_prim_start[s] - 1;
        coef.assign(static_cast<std::size_t>(np), 0.0);
        coef_p.assign(static_cast<std::size_t>(np), 0.0);
        for (int q = 0; q < np; ++q) {
            const double a = shells.prim_exp[p0 + q];
            coef[q] = shells.prim_coef[p0 + q] * lorvi_norm_factor(a, t == -1 ? 0 : std::abs(t));
            if (t == -1) coef_p[q] = shells.prim_coef_sp_p[p0 + q] * lorvi_norm_factor(a, 1);
        }
        add_file_shell(subs, shells.sh_atom[s], t, np, shells.prim_exp.data() + p0, coef.data(), coef_p.data());
    }
    install_sub_shells(std::move(subs), wf);

    // Cartesian rows into the internal pure basis, shell block by shell block.
    Matrix c_int, c_int_beta;
    int st = 0;
    apply_T_matrix(shells.sh_type, alpha.c, c_int, st);
    if (st == 0 && uhf) apply_T_matrix(shells.sh_type, beta.c, c_int_beta, st);
    if (st == 5) {
        con_line("  gamess: AO-count mismatch after T-build: n_final=" + fmt_i0(n_ao_cart) +
                 "  wf%n_ao=" + fmt_i0(wf.n_ao));
        status = 4;
        return;
    }
    if (st != 0) {
        con_line("  gamess: build_T_matrix failed.");
        status = st;
        return;
    }
    if (wf.n_ao != n_ao_cart || c_int.rows != wf.n_ao) {
        con_line("  gamess: AO-count mismatch after T-build: n_final=" + fmt_i0(n_ao_cart) +
                 "  wf%n_ao=" + fmt_i0(wf.n_ao));
        status = 4;
        return;
    }

    // The occupied orbitals: the first set (spin 1), then for UHF the beta set (spin 2).
    const int n_keep_a = kept_count(alpha), n_keep_b = uhf ? kept_count(beta) : 0;
    wf.n_mo = n_keep_a + n_keep_b;
    wf.n_mo_total = alpha.n_read + (uhf ? beta.n_read : 0);
    wf.mo_coeffs.assign(wf.n_ao, wf.n_mo);
    wf.mo_occ.assign(wf.n_mo, 0.0);
    wf.mo_energy.assign(wf.n_mo, 0.0);
    wf.mo_spin.assign(wf.n_mo, 1);
    int k = 0;
    auto keep = [&](const gamess_orbital_set& set, const Matrix& c, int spin) {
        for (int j = 0; j < set.n_read; ++j) {
            if (!(std::fabs(set.occ[j]) > 1e-12)) continue;
            std::copy(c.col(j), c.col(j) + wf.n_ao, wf.mo_coeffs.col(k));
            wf.mo_occ[k] = set.occ[j];
            wf.mo_energy[k] = set.values[j];
            wf.mo_spin[k] = spin;
            ++k;
        }
    };
    keep(alpha, c_int, 1);
    if (uhf) keep(beta, c_int_beta, 2);

    wf.unrestricted = uhf || open_shell;
    wf.rohf = open_shell;
    wf.multiplicity = meta.mult;
    wf.n_electrons = meta.n_electrons;
    wf.n_alpha = meta.n_alpha;
    wf.n_beta = meta.n_beta;
    wf.charge = meta.icharg;
    wf.charge_stated = true;
    wf.stated_charge = meta.icharg;
    wf.multiplicity_stated = true;

    if (wf.n_mo < 1) {
        // No orbital is occupied: the density cannot be built.
        build_D_from_MOs(wf, st);
        con_line("  gamess: build_D_from_MOs failed, ierr=" + fmt_i0(st));
        status = 4;
        return;
    }
    compute_overlap_ao(wf, st);
    if (st != 0) {
        con_line("  gamess: compute_overlap_ao failed, ierr=" + fmt_i0(st));
        status = 4;
        return;
    }
    reorthonormalise_printed(wf.S_ao, wf.mo_coeffs, 0, n_keep_a);
    reorthonormalise_printed(wf.S_ao, wf.mo_coeffs, n_keep_a, n_keep_b);
    build_D_from_MOs(wf, st);
    if (st != 0) {
        con_line("  gamess: build_D_from_MOs failed, ierr=" + fmt_i0(st));
        status = 4;
        return;
    }
    check_ao_self_overlap(wf, st, 1e-6, "gamess");
    if (st != 0) {
        status = 4;
        return;
    }
    detect_fractional_occupations(wf);
}

void parse_gamess_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 0;
    wf_clear(wf);
    const std::string name = trim_right(file_name);
    wf.source_file = name.substr(0, 512);
    wf.input_format = 6;

    gamess_text text;
    gamess_read_lines(name, text, status);
    if (status != 0) return;

    gamess_metadata meta;
    gamess_read_metadata(text, meta, status);
    if (status != 0) return;
    int p = 0;
    gamess_run_type_gate(text, meta, p, status);
    if (status != 0) return;
    gamess_scf_type_gate(meta, status);
    if (status != 0) return;
    gamess_check_counts(text, meta, status);
    if (status != 0) return;
    if (meta.n_ao_cart > kMaxBasis) {
        con_line("  gamess: basis of " + fmt_i0(meta.n_ao_cart) + " functions exceeds the supported " +
                 fmt_i0(kMaxBasis));
        status = 4;
        return;
    }
    // Before any n x n matrix: the run as a whole must fit.
    if (!basis_fits_in_memory(meta.n_ao_cart, "gamess")) {
        status = 4;
        return;
    }

    gamess_atoms atoms;
    gamess_read_coordinates(text, p, atoms, status);
    if (status != 0) return;
    // Effective nuclear charges: Z minus the core electrons a pseudopotential replaces.
    std::vector<int> n_core;
    gamess_read_ecp_zcore(text, atoms.n_atoms, n_core, status);
    for (int a = 0; a < atoms.n_atoms; ++a)
        if (n_core[a] > 0) atoms.nuclear_charges[a] -= n_core[a];

    gamess_shell_table printed, shells;
    gamess_read_basis_table(text, printed, status);
    if (status != 0) return;
    int t_sh = 0;
    gamess_find_int_after_eq(text, "TOTAL NUMBER OF BASIS SET SHELLS", t_sh);
    expand_symmetry_basis(printed, atoms.n_atoms, atoms.labels, atoms.nuclear_charges, t_sh, shells, status);
    if (status != 0) return;
    printed = gamess_shell_table{};

    // Orbitals by SCF type (the gates leave these four).
    const bool mcscf = meta.scftyp == "MCSCF", uhf = meta.scftyp == "UHF";
    const int n_mo_read = mcscf ? meta.ncore + meta.nact : meta.n_mo;
    gamess_orbital_set alpha, beta;
    if (uhf) {
        gamess_read_uhf_mos(text, meta.n_ao_cart, n_mo_read, meta.n_alpha, meta.n_beta, p, alpha, beta, status);
        if (status != 0) return;
        alpha.occ.assign(alpha.n_read, 0.0);
        beta.occ.assign(beta.n_read, 0.0);
        for (int j = 0; j < std::min(meta.n_alpha, alpha.n_read); ++j) alpha.occ[j] = 1.0;
        for (int j = 0; j < std::min(meta.n_beta, beta.n_read); ++j) beta.occ[j] = 1.0;
    } else if (meta.scftyp == "ROHF") {
        gamess_read_rohf_mos(text, meta.n_ao_cart, n_mo_read, meta.n_alpha, meta.n_beta, p, alpha, status);
    } else if (mcscf) {
        gamess_read_mcscf_nos(text, meta.n_ao_cart, n_mo_read, meta.ncore, meta.nact, p, alpha, status);
    } else {
        gamess_read_closed_shell_mos(text, meta.n_ao_cart, n_mo_read, std::min(meta.n_alpha, n_mo_read), p, alpha,
                                     status);
        if (status == 0) {
            alpha.occ.assign(alpha.n_read, 0.0);
            for (int j = 0; j < std::min(meta.n_alpha, alpha.n_read); ++j) alpha.occ[j] = 2.0;
        }
    }
    if (status != 0) return;
    text = gamess_text{};
    // Every occupied orbital must be among those read: a log that prints fewer orbitals than it
    // occupies would otherwise give a density of the wrong electron count without a word.
    // (MCSCF natural orbitals take their occupations from the printed rows, all of which are read.)
    if (!mcscf && (!occupied_orbitals_read(meta.n_alpha, alpha.n_read, "ALPHA") ||
                   !occupied_orbitals_read(meta.n_beta, uhf ? beta.n_read : alpha.n_read, "BETA"))) {
        status = 4;
        return;
    }

    gamess_reorder_ao_rows(alpha.c, shells.sh_type, meta.n_ao_cart, status);
    if (status == 0 && uhf) gamess_reorder_ao_rows(beta.c, shells.sh_type, meta.n_ao_cart, status);
    if (status != 0) return;

    const bool open_shell = meta.scftyp == "ROHF" || (mcscf && meta.mult >= 2);
    gamess_build_wavefunction(wf, atoms, shells, meta.n_ao_cart, alpha, beta, uhf, open_shell, meta, status);
}

}  // namespace pravik
