/*
 * Writes natural orbitals, NAO basis vectors and NOBDs to .fchk files, and prints the occupation
 * table and diagnostics of the natural orbitals. Each export opens a timed stage line, prepares
 * vectors and scaled occupations, calls a writer and turns a nonzero writer status into the return
 * value 1. Input format 4 goes to the nbo49 writers with nbo49_full_data and indices into the NAO
 * basis. The other formats need AO coefficients, whose signs are fixed before write_fchk_orbitals
 * gets them.
 */
#include "driver/fchk_exports.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/console.h"
#include "core/identity.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "driver/report.h"
#include "grid/output_fchk.h"
#include "nbo49/archive.h"
#include "nbo49/output_fchk.h"
#include "linalg/lapack.h"

namespace pravik {

namespace {

using steady = std::chrono::steady_clock;

long long whole_seconds(steady::time_point start) {
    return nint(std::chrono::duration<double>(steady::now() - start).count());
}

// An open stage line of an export: its printed text (cut to the given width) and its clock.
struct export_stage {
    // Kept after printing because end_export needs the length of the line.
    std::string text;
    steady::time_point start;
    bool quiet;
};

export_stage begin_export(const std::string& text, std::size_t cut, bool empty_line_before, bool quiet) {
    export_stage s{text.substr(0, cut), steady::now(), quiet};
    if (!quiet) print_stage_header(s.text, empty_line_before);
    // The clock restarts once the header is out, so console output is not counted in the stage
    // time.
    s.start = steady::now();
    return s;
}

// Closes the line that begin_export left open, so it has to run before a table or an error is
// printed.
void end_export(const export_stage& s) {
    if (!s.quiet) print_stage_time(static_cast<int>(trim_right(s.text).size()), whole_seconds(s.start));
}

std::vector<double> scaled_occupations(const std::vector<double>& occ, int n) {
    std::vector<double> out(n);
    // An occupation of 2.0 is stored as about 0.0735, which a viewer multiplies back to 2.0. The
    // vector occ must hold at least n values.
    for (int k = 0; k < n; ++k) out[k] = occ[k] / occupation_energy_scale;
    return out;
}

// The sign of each of the first ncol columns fixed by the vector alone, so that an exported file
// does not depend on the sign an eigensolver happened to give: the largest component positive
// (the first of the components within a relative 1e-8 of the largest, so that round-off in the
// last bits does not pick another one).
void fix_vector_signs(Matrix& C, int ncol) {
    // Negating a whole column leaves the orbital's density unchanged. A zero column gets lead = 0
    // but is not negated, since its entry is not below zero.
    for (int j = 0; j < ncol && j < C.cols; ++j) {
        double* c = C.col(j);
        double largest = 0.0;
        for (int i = 0; i < C.rows; ++i) largest = std::max(largest, std::fabs(c[i]));
        int lead = -1;
        // For the components -0.5 and 0.5, equal up to round-off, the first one leads, so the
        // column becomes 0.5 and -0.5 whichever of them is larger in the last bits.
        for (int i = 0; i < C.rows && lead < 0; ++i)
            if (std::fabs(c[i]) >= largest * (1.0 - 1e-8)) lead = i;
        if (lead >= 0 && c[lead] < 0.0)
            for (int i = 0; i < C.rows; ++i) c[i] = -c[i];
    }
}

// The first ncol columns of T_aonao times X (ncol x m): vectors of the NAO basis in the AO basis.
Matrix nao_to_ao(const naodata& nao, const Matrix& X, int ncol) {
    // Here ncol is the length of the sum over NAOs, not the number of vectors returned: X must
    // have at least ncol rows, and the result has as many columns as X.
    Matrix c(nao.n_ao, X.cols);
    blas_gemm('N', 'N', nao.n_ao, X.cols, ncol, 1.0, nao.T_aonao.ptr(), nao.T_aonao.rows, X.ptr(), X.rows, 0.0,
              c.ptr(), c.rows);
    return c;
}

// The text has to fit three characters. Rounding comes before the test, so 1.97 gives "2.0" and
// 9.96, which rounds to 10.0, gives "9.9".
std::string occupation_text(double n) {
    const double o = static_cast<double>(nint(10.0 * n)) / 10.0;
    return o < 10.0 ? fmt_f(o, 3, 1) : "9.9";
}

// A nearly empty orbital reports 0 instead of dividing by its tiny occupation; a share of 0.5 in
// an occupation of 2.0 gives 25.
int percent(double share, double n) { return n > 1e-12 ? static_cast<int>(nint(100.0 * share / n)) : 0; }

}  // namespace

noon_diagnostics compute_noon_diagnostics(const std::vector<double>& noon) {
    noon_diagnostics d;
    for (double n : noon) {
        // u is 0 for an empty or doubly occupied orbital and reaches its maximum of 1 at n = 1.
        const double u = n * (2.0 - n);
        d.n_u_mayer += u;
        d.n_u_hg += u * u;
        d.n_sum += n;
        if (n > 0.02 && n < 1.98) ++d.n_frac;
    }
    const long long n_int = nint(d.n_sum);
    // A sum of 10 electrons gives position 5, and so does a sum of 9, where the fifth orbital is
    // the singly occupied one. Picking by position requires the occupations in descending order.
    const long long h = (n_int + 1) / 2;  // 1-based HONO position
    const long long size = static_cast<long long>(noon.size());
    // Positions outside the spectrum count as empty orbitals, so a spectrum with no orbital above
    // the HONO still gives a result.
    const double hono = (h >= 1 && h <= size) ? noon[h - 1] : 0.0;
    const double luno = (h + 1 >= 1 && h + 1 <= size) ? noon[h] : 0.0;
    const double t = std::max(std::min((hono - luno) * 0.5, 1.0), 0.0);
    // HONO 2 and LUNO 0 give t = 1 and y0 = 0, while two orbitals with one electron each give t =
    // 0 and y0 = 1. For 1.8 and 0.2, t is 0.8 and y0 about 0.024.
    d.y0 = 1.0 - 2.0 * t / (1.0 + t * t);
    d.delta_idem = d.n_sum > 1e-8 ? d.n_u_mayer / d.n_sum : 0.0;
    return d;
}

int export_natural_orbitals(const wavefunction& wf, const naodata& nao, const std::string& file, bool quiet) {
    const std::string name = trim_right(file);
    const export_stage stage =
        begin_export("Exporting natural orbitals (NOs) of spinless 1-density to " + name + "...", 120, false, quiet);

    const int n = nao.n_nao;
    // The eigensolver works on a copy, so nao.D_nao keeps its values for the archive writer
    // further down.
    Matrix dnao_work(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) dnao_work(i, j) = nao.D_nao(i, j);
    std::vector<double> no_val;
    Matrix no_vec;
    int status = 0;
    sym_eigen(dnao_work, no_val, no_vec, &status);
    if (status != 0) {
        // The stage line is still open at this point; the empty line ends it before the error
        // text.
        con_line();
        con_line("  ERROR: NO diagonalization failed, info=" + fmt_i0(status));
        return 1;
    }

    // Core, valence and Rydberg shares of every NO's occupation.
    std::vector<double> cor(n, 0.0), val(n, 0.0), ryd(n, 0.0);
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < n; ++i) {
            // In an orthonormal NAO basis the squared components of a vector add up to 1, so they
            // act as weights. Weights of 0.25 core and 0.75 valence in an orbital with occupation
            // 2 become 0.5 and 1.5 electrons.
            const double w = no_vec(i, k) * no_vec(i, k);
            switch (nao.nao_type[i]) {
                case 1: cor[k] += w; break;
                case 2: val[k] += w; break;
                case 3: ryd[k] += w; break;
                default: break;
            }
        }
        cor[k] *= no_val[k];
        val[k] *= no_val[k];
        ryd[k] *= no_val[k];
    }
    const noon_diagnostics diag = compute_noon_diagnostics(no_val);

    // Spin contamination of an unrestricted density: <S^2> = Sz(Sz+1) + N_beta - Tr(Da S Db S).
    const bool spin = wf.unrestricted && !wf.D_alpha.empty() && !wf.D_beta.empty() && !wf.S_ao.empty();
    double s2_uhf = 0.0, s2_exact = 0.0, contamination = 0.0;
    if (spin) {
        Matrix das(wf.n_ao, wf.n_ao), dbs(wf.n_ao, wf.n_ao);
        blas_gemm('N', 'N', 1.0, wf.D_alpha, wf.S_ao, 0.0, das);
        blas_gemm('N', 'N', 1.0, wf.D_beta, wf.S_ao, 0.0, dbs);
        // The trace of a product needs only matching pairs of elements, so the product of das and
        // dbs is not formed.
        double t = 0.0;
        for (int i = 0; i < wf.n_ao; ++i)
            for (int j = 0; j < wf.n_ao; ++j) t += das(i, j) * dbs(j, i);
        // With 5 alpha and 4 beta electrons Sz is 0.5 and the exact value 0.75. A trace of 3.9
        // then gives <S^2> = 4 + 0.75 - 3.9 = 0.85, a contamination of 0.10; a trace equal to
        // n_beta gives none.
        const double sz = (wf.n_alpha - wf.n_beta) * 0.5;
        s2_exact = sz * (sz + 1.0);
        s2_uhf = wf.n_beta + s2_exact - t;
        contamination = s2_uhf - s2_exact;
    }
    end_export(stage);

    if (!quiet) {
        const std::string dashes = "   -----  ---    =======     -------  ---   -------  ---   -------  ---";
        con_line();
        con_line("   Index  Occ      NOON        Cor     %      Val     %      Ryd     %");
        con_line(dashes);
        // The loop ends at the first occupation below 1e-4, so it relies on descending eigenvalues
        // to list the orbitals above that limit.
        for (int k = 0; k < n && no_val[k] >= 1e-4; ++k) {
            const double nk = no_val[k];
            con_line(fmt_i(k + 1, 8) + "  " + occupation_text(nk) + fmt_f(nk, 11, 5) + fmt_f(cor[k], 12, 5) + "  " +
                     format_int3(percent(cor[k], nk)) + fmt_f(val[k], 10, 5) + "  " +
                     format_int3(percent(val[k], nk)) + fmt_f(ryd[k], 10, 5) + "  " +
                     format_int3(percent(ryd[k], nk)));
        }
        con_line(dashes);
        con_line();
        con_line("   Multireference-character diagnostics from the NOON spectrum:");
        con_line("       N_U^Mayer   (Sum n_i(2-n_i))         = " + fmt_f(diag.n_u_mayer, 10, 5) + "    [Mayer 1986]");
        con_line("       N_U^HG      (Sum n_i^2(2-n_i)^2)     = " + fmt_f(diag.n_u_hg, 10, 5) +
                 "    [Head-Gordon 2003]");
        con_line("       y_0         (Yamaguchi biradical)    = " + fmt_f(diag.y0, 10, 5) + "    [Yamaguchi 1986]");
        con_line("       delta_idem  (N_U^Mayer / N_e)        = " + fmt_f(diag.delta_idem, 10, 5) +
                 "    [Bofill-Pulay 1989]");
        con_line("       n_frac      (NOs with 0.02<n<1.98)   = " + fmt_i(diag.n_frac, 8) + "      [active-space hint]");
        if (spin) {
            con_line();
            con_line("   Spin-density diagnostics (open-shell / broken-symmetry):");
            con_line("       <S^2>       (UHF)                    = " + fmt_f(s2_uhf, 10, 5));
            con_line("       <S^2>_exact (Sz(Sz+1))               = " + fmt_f(s2_exact, 10, 5));
            con_line("       spin contamination  <S^2>-exact     = " + fmt_f(contamination, 10, 5) +
                     "    [~ unpaired pair count]");
        }
        con_line();
    }

    int ierr = 0;
    if (wf.input_format == 4) {
        // The archive lane writes the NAO-basis vectors on the archive's own basis.
        std::vector<int> id_basis_indices(static_cast<std::size_t>(n));
        // The natural orbitals span all n NAOs, so row i of a vector belongs to NAO i and the
        // index map is the identity.
        for (int i = 0; i < n; ++i) id_basis_indices[i] = i;
        nbo49_write_fchk_orbitals(name, nbo49_full_data, nao.D_nao, no_vec, scaled_occupations(no_val, n),
                                  id_basis_indices, n, ierr);
        if (ierr != 0) {
            con_line("  ERROR: NO .fchk write failed, ierr=" + fmt_i0(ierr));
            return 1;
        }
        return 0;
    }
    Matrix c_ao = nao_to_ao(nao, no_vec, n);
    fix_vector_signs(c_ao, n);
    write_fchk_orbitals(name, wf, wf.D_ao, c_ao, scaled_occupations(no_val, n), n, ierr,
                        std::string(program_signature) + ": NOs of spinless 1-density in NAO basis; Alpha Orbital Energies field carries "
                        "NOON / 27.2114 so Avogadro2 displays NOON in its eV column.");
    if (ierr != 0) {
        con_line("  ERROR: NO .fchk write failed, ierr=" + fmt_i0(ierr));
        return 1;
    }
    return 0;
}

void project_vector_valence_l(const wavefunction& wf, double* c, int atom, int lmax) {
    std::vector<int> target;  // 0-based AOs
    for (int m = 0; m < wf.n_ao; ++m)
        if (wf.ao_atom[m] == atom && wf.ao_l[m] <= lmax) target.push_back(m);
    // From here t is the size of the linear system; with no target AO the vector is left as it
    // came.
    const int t = static_cast<int>(target.size());
    if (t == 0) return;
    // The fallback keeps the target coefficients and zeroes the others, using no overlap
    // information.
    auto truncate = [&] {
        std::vector<char> keep(wf.n_ao, 0);
        for (int m : target) keep[m] = 1;
        for (int m = 0; m < wf.n_ao; ++m)
            if (!keep[m]) c[m] = 0.0;
    };
    if (wf.S_ao.empty()) {
        truncate();
        return;
    }
    // Least-squares projection in the overlap metric: S_sub x = S(:, targets)^T c.
    std::vector<double> b(t, 0.0);
    Matrix s_sub(t, t);
    for (int i = 0; i < t; ++i) {
        // The right-hand side runs over all AOs, so parts of the vector on other atoms or with
        // higher l still contribute through their overlap with the targets. With an identity
        // overlap the result equals plain truncation.
        for (int m = 0; m < wf.n_ao; ++m) b[i] += wf.S_ao(m, target[i]) * c[m];
        for (int k = 0; k < t; ++k) s_sub(i, k) = wf.S_ao(target[i], target[k]);
    }
    const int nrhs = 1;
    int info = 0;
    // The estimate t^3/3 is the leading operation count of a Cholesky factorization; starting in
    // double keeps the product from overflowing int.
    const blas_work_threads threads(static_cast<double>(t) * t * t / 3.0, blas_kind::reduction);
    // dposv overwrites s_sub with its factor and b with the solution. The vector c has not been
    // touched yet, so the fallback after a failure still starts from the original coefficients.
    dposv_("U", &t, &nrhs, s_sub.ptr(), &t, b.data(), &t, &info, 1);
    if (info != 0) {
        truncate();
        return;
    }
    std::fill(c, c + wf.n_ao, 0.0);
    // The solution goes back to the AO positions it was solved for. It is not normalized again, so
    // the projected vector can be shorter than the original.
    for (int i = 0; i < t; ++i) c[target[i]] = b[i];
}

int export_nao_vectors(const wavefunction& wf, const naodata& nao, const analysis_arrays& a, int basis_code,
                       const std::string& file, bool quiet) {
    static const char* const kLabels[] = {"NAO", "NMB", "NVB"};
    // A code outside 1 to 3 gets the label NVB.
    const std::string label = kLabels[(basis_code >= 1 && basis_code <= 3) ? basis_code - 1 : 2];
    const std::string name = trim_right(file);
    if (wf.input_format == 4) {
        // The archive lane exports the NAO vectors as they are, on the archive's basis.
        const export_stage stage = begin_export("Exporting " + label + " orbitals to " + name + "...", 120, false, quiet);
        std::vector<double> ao_occs_49(static_cast<std::size_t>(a.n_sub));
        // k counts within the analysis basis, and basis_indices[k] names the NAO it stands for;
        // the occupation is the diagonal element of d_sub.
        for (int k = 0; k < a.n_sub; ++k) ao_occs_49[k] = a.d_sub(k, k) / occupation_energy_scale;
        int ierr = 0;
        nbo49_write_fchk_nao_vectors(name, nbo49_full_data, a.basis_indices, a.n_sub, label, ierr, &ao_occs_49);
        end_export(stage);
        if (ierr != 0) {
            con_line("  ERROR: " + label + " .fchk write (.49 lane) failed, ierr=" + fmt_i0(ierr));
            return 1;
        }
        return 0;
    }
    const export_stage stage =
        begin_export("Exporting L_val-projected " + label + " orbitals to " + name + "...", 120, false, quiet);

    // Valence angular momentum of every atom: the largest l of its core or valence NAOs.
    std::vector<int> l_val(std::max(wf.n_atoms, 0), 0);
    // A carbon atom with core s and valence s and p NAOs gets 1, so its d functions are dropped by
    // the projection. An atom without core or valence NAOs stays at 0 and keeps only s functions.
    for (int j = 0; j < nao.n_nao; ++j) {
        const int at = nao.nao_atom[j];
        if ((nao.nao_type[j] == 1 || nao.nao_type[j] == 2) && at >= 1 && at <= wf.n_atoms)
            l_val[at - 1] = std::max(l_val[at - 1], nao.nao_l[j]);
    }

    const int n_sel = a.n_sub;
    Matrix ao_t_sub(wf.n_ao, n_sel);
    std::vector<double> ao_occs(n_sel);
    for (int k = 0; k < n_sel; ++k) {
        const int j = a.basis_indices[k];  // 0-based NAO
        // The full AO column is copied first because the projection works in place and nao must
        // stay unchanged.
        std::copy(nao.T_aonao.col(j), nao.T_aonao.col(j) + wf.n_ao, ao_t_sub.col(k));
        ao_occs[k] = a.d_sub(k, k) / occupation_energy_scale;
        const int at = nao.nao_atom[j];
        project_vector_valence_l(wf, ao_t_sub.col(k), at, (at >= 1 && at <= wf.n_atoms) ? l_val[at - 1] : 0);
    }
    const std::string title = (std::string(program_signature) + ": " + label +
                               " basis vectors in AO (HLRL-projected for visualisation; "
                               "Alpha Orbital Energies = NAO occupations / 27.2114, so Avogadro2's "
                               "eV display reads back as the unscaled NAO population).")
                                  .substr(0, 120);
    // Signs are fixed after the projection, since it can change which component is the largest.
    fix_vector_signs(ao_t_sub, n_sel);
    int ierr = 0;
    write_fchk_orbitals(name, wf, wf.D_ao, ao_t_sub, ao_occs, n_sel, ierr, title);
    end_export(stage);
    if (ierr != 0) {
        con_line("  ERROR: " + label + " .fchk write failed, ierr=" + fmt_i0(ierr));
        return 1;
    }
    return 0;
}

std::string nobd_file_title(bool dissected, const std::string& select_list) {
    const std::string tail = "; energies = NOBD occupations / 27.2114 (Avogadro2 eV display reads back as occupation)";
    const std::string by = std::string(program_signature) + ": ";
    // Without dissection the selection list is ignored, even when one was given.
    if (!dissected) return by + "NOBD orbitals (eigvecs of D_del)" + tail;
    // A list of blanks counts as no list and names the pi-only block; "3,5" gives "selected NOBDs
    // only (--select-nobd 3,5)".
    const std::string list = trim(select_list);
    const std::string block =
        list.empty() ? "pi-only (--auto-pi)" : "selected NOBDs only (--select-nobd " + list + ")";
    return by + "NOBD orbitals (eigvecs of full D_del); density block = " + block + tail;
}

int export_nobd_orbitals(const wavefunction& wf, const naodata& nao, const analysis_arrays& a, const Matrix& d_del_ao,
                         const std::string& file, const std::string& select_list, bool quiet) {
    const std::string name = trim_right(file);
    const export_stage stage = begin_export("Exporting NOBD orbitals to " + name + "...", 140, true, quiet);
    const int n_sub = a.n_sub;
    if (wf.input_format == 4) {
        int ierr = 0;
        // This writer takes the short vectors over the analysis basis together with basis_indices,
        // so they need no expansion to all NAOs.
        nbo49_write_fchk_orbitals(name, nbo49_full_data, a.d_del, a.nobd_vec, scaled_occupations(a.nobd_val, n_sub),
                                  a.basis_indices, n_sub, ierr);
        end_export(stage);
        if (ierr != 0) {
            con_line("  ERROR: NOBD .fchk write (.49 lane) failed, ierr=" + fmt_i0(ierr));
            return 1;
        }
        return 0;
    }
    // Rows are spread to their NAO positions and the rest stay zero: with basis_indices {2, 5},
    // row 0 of nobd_vec lands in row 2 and row 1 in row 5. The zero fill is required because the
    // product below sums over all NAOs.
    Matrix X(nao.n_nao, n_sub, 0.0);
    for (int j = 0; j < n_sub; ++j)
        for (int i = 0; i < n_sub; ++i) X(a.basis_indices[i], j) = a.nobd_vec(i, j);
    Matrix c_ao = nao_to_ao(nao, X, nao.n_nao);
    fix_vector_signs(c_ao, n_sub);
    int ierr = 0;
    // The density written is d_del_ao instead of wf.D_ao, and the title says whether it was cut to
    // a selection.
    write_fchk_orbitals(name, wf, d_del_ao, c_ao, scaled_occupations(a.nobd_val, n_sub), n_sub, ierr,
                        nobd_file_title(a.dissected == 1, select_list));
    end_export(stage);
    if (ierr != 0) {
        con_line("  ERROR: NOBD .fchk write failed, ierr=" + fmt_i0(ierr));
        return 1;
    }
    return 0;
}

}  // namespace pravik
