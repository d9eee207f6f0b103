/*
 * Prints console dumps of NAO transformation columns, orthonormality errors, populations, density
 * blocks and small eigenproblems, changing nothing but its own two settings. nao_set_debug
 * switches the dumps on and can choose the atom that the per-atom ones show. Most dumps return at
 * once while the switch is off, but nao_debug_matrix and nao_debug_atdiag do not test it. Atom and
 * NAO numbers are 1-based in the data and the output, so one is subtracted wherever they index an
 * array.
 */
#include "nao/debug.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/console.h"
#include "core/fortran_format.h"
#include "nao/lapack_direct.h"

namespace pravik {

namespace {

bool g_debug = false;
int g_debug_atom = 1;

const std::string kRule = "  " + std::string(60, '=');

// An atom number out of range gives an empty symbol, so callers may pass 0 for an unknown atom.
std::string atom_symbol(const wavefunction& wf, int atom) {
    if (atom < 1 || atom > static_cast<int>(wf.atom_symbols.size())) return "";
    return trim_right(wf.atom_symbols[atom - 1]);
}

// Code 3 is also the one nao_debug_populations sums apart; the others differ only in this text.
const char* type_text(int t) {
    switch (t) {
        case 1: return "Cor";
        case 2: return "Val";
        case 3: return "Ryd";
        default: return "?";
    }
}

// Largest |G_ii - 1| and |G_ij| (i != j) of G = X^T S X over the listed columns of T_aonao.
void orth_measure(const naodata& nao, const wavefunction& wf, const std::vector<int>& set, int count,
                  double& dd, double& od) {
    // The first count entries of set are 1-based column numbers and must exist in T_aonao; both
    // callers have already turned away count < 1.
    const int n_ao = nao.n_ao;
    Matrix X(n_ao, count);
    // The listed columns need not be adjacent, so they are gathered into one block that gemm can
    // take.
    for (int j = 0; j < count; ++j)
        std::memcpy(X.col(j), nao.T_aonao.col(set[j] - 1), sizeof(double) * static_cast<std::size_t>(n_ao));
    Matrix SX(n_ao, count), G(count, count);
    nao_detail::gemm('N', 'N', n_ao, count, n_ao, 1.0, wf.S_ao.ptr(), wf.S_ao.rows, X.ptr(), n_ao, 0.0,
                     SX.ptr(), n_ao);
    nao_detail::gemm('T', 'N', count, count, n_ao, 1.0, X.ptr(), n_ao, SX.ptr(), n_ao, 0.0, G.ptr(), count);
    // With G = (1.0002, -0.003; -0.003, 0.9999), dd becomes 2e-4 and od 3e-3.
    dd = 0.0;
    od = 0.0;
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < count; ++i) {
            if (i == j) dd = std::max(dd, std::fabs(G(i, i) - 1.0));
            else od = std::max(od, std::fabs(G(i, j)));
        }
}

std::string value_list(const double* v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt_f(v[i], 12, 6);
    return s;
}

}  // namespace

void nao_set_debug(bool on) { g_debug = on; }
// The atom is stored unchecked: for a number outside the molecule the per-atom dumps find nothing
// to match and print nothing.
void nao_set_debug(bool on, int atom) {
    g_debug = on;
    g_debug_atom = atom;
}
bool nao_debug_enabled() { return g_debug; }
int nao_debug_atom() { return g_debug_atom; }

void nao_debug_stage(const std::string& label) {
    if (!g_debug) return;
    con_line();
    con_line(kRule);
    con_line("  [DEBUG STAGE] " + label);
    con_line(kRule);
}

void nao_debug_taonao(const std::string& label, const naodata& nao, const wavefunction& wf) {
    if (!g_debug || nao.n_nao < 1) return;
    const int a = g_debug_atom;
    // Looks for a match first, so that an atom without NAOs does not leave a heading with nothing
    // under it.
    bool any = false;
    for (int p = 0; p < nao.n_nao; ++p)
        if (nao.nao_atom[p] == a) any = true;
    if (!any) return;
    con_line("  [DEBUG] T_aonao columns for atom " + fmt_i0(a) + " \u2014 " + trim_right(label) + ":");
    for (int p = 0; p < nao.n_nao; ++p) {
        if (nao.nao_atom[p] != a) continue;
        con_line("    NAO " + fmt_i(p + 1, 3) + "  L=" + fmt_i(nao.nao_l[p], 2) + " m=" + fmt_i(nao.nao_m[p], 3) +
                 " n=" + fmt_i(nao.nao_n[p], 3) + " " + type_text(nao.nao_type[p]) + " occ=" +
                 fmt_f(nao.nao_occ[p], 10, 5));
        for (int j = 0; j < nao.n_ao; ++j) {
            const double t = nao.T_aonao(j, p);
            // Hides coefficients below 1e-6 in magnitude; a NaN fails the comparison and is
            // therefore still printed.
            if (std::fabs(t) < 1e-6) continue;
            // The AO label arrays may be shorter than n_ao; missing labels print as 0 and an empty
            // symbol.
            const int ao_atom = j < static_cast<int>(wf.ao_atom.size()) ? wf.ao_atom[j] : 0;
            const int ao_l = j < static_cast<int>(wf.ao_l.size()) ? wf.ao_l[j] : 0;
            const int ao_m = j < static_cast<int>(wf.ao_m.size()) ? wf.ao_m[j] : 0;
            con_line("      AO " + fmt_i(j + 1, 3) + " (atom=" + atom_symbol(wf, ao_atom) + " L=" + fmt_i(ao_l, 2) +
                     " m=" + fmt_i(ao_m, 3) + "):  T = " + fmt_f(t, 12, 7));
        }
    }
}

void nao_debug_orth_check(const std::string& label, const naodata& nao, const wavefunction& wf,
                          const std::vector<int>& set, int count) {
    if (!g_debug || count < 1) return;
    double dd = 0.0, od = 0.0;
    orth_measure(nao, wf, set, count, dd, od);
    con_line("  [DEBUG] orth check (" + trim_right(label) + ", n=" + fmt_i0(count) + "):  max|diag-1|=" +
             fmt_es(dd, 10, 2) + "  max|off|=" + fmt_es(od, 10, 2));
}

// Takes the same measure as nao_debug_orth_check and obeys the same switch, but prints under the
// caller's title without the debug mark.
void nao_orth_report(const wavefunction& wf, const naodata& nao, const std::vector<int>& set, int count,
                     const std::string& title) {
    if (!g_debug || count < 1) return;
    double dd = 0.0, od = 0.0;
    orth_measure(nao, wf, set, count, dd, od);
    con_line("  " + trim_right(title) + " (n=" + fmt_i0(count) + "):  max|diag\u22121| = " + fmt_es(dd, 10, 2) +
             "  max|off-diag| = " + fmt_es(od, 10, 2));
}

void nao_debug_populations(const std::string& label, const naodata& nao, const wavefunction& wf) {
    if (!g_debug || nao.D_nao.empty()) return;
    // The clamp keeps a negative atom count from turning into a huge unsigned size.
    std::vector<double> nmb(static_cast<std::size_t>(std::max(nao.n_atoms, 0)), 0.0);
    std::vector<double> ryd(nmb.size(), 0.0);
    for (int i = 0; i < nao.n_nao && i < nao.D_nao.rows && i < nao.D_nao.cols; ++i) {
        const int a = nao.nao_atom[i];
        if (a < 1 || a > nao.n_atoms) continue;
        // Diagonal entries 1.99 (type 1), 1.20 (type 2) and 0.01 (type 3) on one atom give
        // NMB=3.19, RYD=0.01 and TOT=3.20. An unknown type counts as NMB.
        if (nao.nao_type[i] == 3) ryd[a - 1] += nao.D_nao(i, i);
        else nmb[a - 1] += nao.D_nao(i, i);
    }
    con_line("  [DEBUG] per-atom populations \u2014 " + trim_right(label) + ":");
    for (int a = 1; a <= nao.n_atoms; ++a) {
        con_line("    atom " + fmt_i(a, 3) + " (" + atom_symbol(wf, a) + "): NMB=" + fmt_f(nmb[a - 1], 10, 5) +
                 "  RYD=" + fmt_f(ryd[a - 1], 10, 5) + "  TOT=" + fmt_f(nmb[a - 1] + ryd[a - 1], 10, 5));
    }
}

void nao_debug_dnao_atom(const std::string& label, const naodata& nao) {
    if (!g_debug) return;
    if (nao.D_nao.empty()) {
        con_line("  [DEBUG] D_nao not yet built \u2014 " + trim_right(label));
        return;
    }
    const int a = g_debug_atom;
    // A debug atom outside the molecule has no NAO range to show.
    if (a < 1 || a > nao.n_atoms || a > static_cast<int>(nao.atom_first_nao.size())) return;
    // The range is inclusive: f=4 and l=6 read rows and columns 3 to 5 of D_nao. The test below
    // drops an empty range or one that reaches past the matrix.
    const int f = nao.atom_first_nao[a - 1];
    const int l = nao.atom_last_nao[a - 1];
    if (f < 1 || l < f || l > nao.D_nao.rows || l > nao.D_nao.cols) return;
    con_line("  [DEBUG] D_nao for atom " + fmt_i0(a) + " (NAO range " + fmt_i0(f) + ".." + fmt_i0(l) + ") \u2014 " +
             trim_right(label) + ":");
    con_line("        Diagonal:");
    for (int i = f; i <= l; ++i)
        con_line("          NAO " + fmt_i(i, 3) + " D_diag = " + fmt_f(nao.D_nao(i - 1, i - 1), 12, 7));
    con_line("        Off-diagonal (within atom, |D|>1e-5):");
    // Reads the upper triangle only, so each pair appears once and a difference in the lower
    // triangle would not show.
    for (int j = f; j <= l; ++j)
        for (int i = f; i < j; ++i) {
            const double v = nao.D_nao(i - 1, j - 1);
            if (std::fabs(v) >= 1e-5)
                con_line("          D(" + fmt_i(i, 3) + "," + fmt_i(j, 3) + ") = " + fmt_f(v, 12, 7));
        }
}

// Expects column-major storage without padding, leading dimension equal to rows: with 3 rows,
// element (2,4) is a[10]. Columns go out five at a time, so 12 columns print as 1-5, 6-10 and
// 11-12.
void nao_debug_matrix(const std::string& title, const double* a, int rows, int cols) {
    con_line("  [DEBUG] " + trim_right(title) + ":");
    for (int c0 = 1; c0 <= cols; c0 += 5) {
        const int c1 = std::min(c0 + 4, cols);
        std::string head = "        col->";
        for (int c = c0; c <= c1; ++c) head += fmt_i(c, 12);
        con_line(head);
        for (int i = 1; i <= rows; ++i) {
            std::string row = "        row " + fmt_i(i, 3) + " ";
            for (int c = c0; c <= c1; ++c)
                row += fmt_f(a[static_cast<std::size_t>(c - 1) * rows + (i - 1)], 12, 6);
            con_line(row);
        }
        con_line();
    }
}

// eval and evec are the caller's solution and are printed as given; only the D·S eigenvalues are
// computed here, as a second view of the same matrices.
void nao_debug_atdiag(int atom, int l, const std::string& tag, const double* d_avg, const double* s_avg,
                      const double* eval, const double* evec, int n) {
    if (atom != g_debug_atom) return;
    if (n > 8) {
        con_line("  [DEBUG] ATDIAG atom=" + fmt_i0(atom) + " L=" + fmt_i0(l) + " (" + fmt_i0(n) +
                 " shells, dump skipped \u2014 too large)");
        return;
    }
    con_line("  [DEBUG] ATDIAG atom=" + fmt_i0(atom) + " L=" + fmt_i0(l) + " (" + fmt_i0(n) + " " + tag +
             ") shells:");
    nao_debug_matrix("D_avg (atom-block, m-averaged)", d_avg, n, n);
    nao_debug_matrix("S_avg (atom-block, m-averaged)", s_avg, n, n);
    con_line("        GEP eigvals (D v = u S v): " + value_list(eval, n));

    // Eigenvalues of D.S, from the symmetric form S^1/2 D S^1/2.
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    // D·S is not symmetric in general, but S^1/2 D S^1/2 is, and has the same eigenvalues because
    // AB and BA share theirs. For n=1, D=0.5 and S=4 this gives 2·0.5·2 = 2, while the GEP value
    // is 0.125. U is a copy because dsyevd overwrites its input with the eigenvectors.
    std::vector<double> U(s_avg, s_avg + nn), s(static_cast<std::size_t>(n)), ds(static_cast<std::size_t>(n));
    int ierr = 0;
    if (nao_detail::dsyevd('V', n, U.data(), n, s.data(), nullptr) != 0) {
        ierr = 1;
    } else {
        // S^1/2 = U diag(sqrt(max(s,0))) U^T
        std::vector<double> Us(U);
        for (int k = 0; k < n; ++k) {
            // Rounding can leave a zero eigenvalue slightly negative, say -1e-17; without the
            // clamp its root would be NaN and spread through Sh.
            const double f = std::sqrt(std::max(s[k], 0.0));
            for (int i = 0; i < n; ++i) Us[static_cast<std::size_t>(k) * n + i] *= f;
        }
        std::vector<double> Sh(nn), tmp(nn), M(nn);
        nao_detail::gemm('N', 'T', n, n, n, 1.0, Us.data(), n, U.data(), n, 0.0, Sh.data(), n);
        nao_detail::gemm('N', 'N', n, n, n, 1.0, Sh.data(), n, d_avg, n, 0.0, tmp.data(), n);
        nao_detail::gemm('N', 'N', n, n, n, 1.0, tmp.data(), n, Sh.data(), n, 0.0, M.data(), n);
        if (nao_detail::dsyevd('N', n, M.data(), n, ds.data(), nullptr) != 0) ierr = 2;
        // dsyevd returns ascending eigenvalues; the list is printed largest first.
        std::reverse(ds.begin(), ds.end());
    }
    // Code 1 means that diagonalising S failed, code 2 that the solve for the D·S eigenvalues did.
    // Either way the caller's eigenvectors are still printed.
    if (ierr != 0) con_line("        (D\u00b7S) eigval computation failed, ierr=" + fmt_i0(ierr));
    else con_line("        (D\u00b7S) eigvals (sum-rep NO): " + value_list(ds.data(), n));
    nao_debug_matrix("eigenvectors (col i = eigvec for eval(i))", evec, n, n);
}

}  // namespace pravik
