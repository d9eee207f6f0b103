/*
 * Builds and checks the derived parts of the shared records: the AO index maps, the density
 * matrices made from orbitals, the electron-count trace and the printed summaries. Shells come
 * first: expand_sp_shells splits combined shells and ends in build_ao_index, which sets the n_ao
 * that build_D_from_MOs and trace_DS compare matrix shapes with. build_D_from_MOs turns
 * occupations into alpha and beta weights, forms the densities through BLAS or, for non-finite
 * coefficients, element by element, and then sets has_D, which trace_DS requires. Functions with
 * an ierr argument reset it to 0 and report bad input through it, so callers must test it before
 * using the result.
 */
#include "core/wavefunction.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "platform/large_pages.h"

namespace pravik {

namespace {

template <typename T>
void release(std::vector<T>& v) {
    // clear alone keeps the capacity; shrink_to_fit asks for the memory itself to be given back.
    v.clear();
    v.shrink_to_fit();
}

// Contiguous block [first, last) of n items owned by thread t of nt: floor(n/nt) each, the
// first n mod nt threads one more.
void static_block(std::size_t n, int t, int nt, std::size_t& first, std::size_t& last) {
    // With n = 10 and nt = 4, base is 2 and rem is 2, which gives the blocks [0,3), [3,6), [6,8)
    // and [8,10). They cover the range without gap or overlap, so threads can write their own
    // block without locking.
    std::size_t base = n / static_cast<std::size_t>(nt);
    std::size_t rem = n % static_cast<std::size_t>(nt);
    std::size_t ut = static_cast<std::size_t>(t);
    first = ut * base + std::min(ut, rem);
    last = first + base + (ut < rem ? 1 : 0);
}

// D = sum over the listed columns q of w_q c_q c_q^T (columns of C with w_q == 0 add nothing),
// as one BLAS-3 call: DSYRK on C when every weight is the same positive number, DSYRK on the
// columns scaled by sqrt(w_q) when all are positive, else DGEMM of the weighted columns against
// the plain ones. D (n x n, allocated) receives the lower triangle and its exact mirror image.
void weighted_outer_product(const Matrix& C, const std::vector<int>& cols, const std::vector<double>& w,
                            Matrix& D) {
    const int n = C.rows;
    // Holds positions within cols and w, not column numbers of C; the column itself is
    // cols[use[j]].
    std::vector<int> use;
    for (std::size_t q = 0; q < cols.size(); ++q)
        if (w[q] != 0.0) use.push_back(static_cast<int>(q));
    const int m = static_cast<int>(use.size());
    // Nothing is written to D on this path, so the caller must pass it zeroed if no weighted
    // column is to mean a zero density.
    if (m == 0 || n == 0) return;
    bool equal = true, positive = true;
    for (int q : use) {
        equal = equal && w[q] == w[use[0]];
        positive = positive && w[q] > 0.0;
    }
    // The used columns side by side (C itself when they are its first m columns).
    bool leading = true;
    for (int j = 0; j < m; ++j) leading = leading && cols[use[j]] == j;
    Matrix sel;
    // C can go to BLAS without a copy when the used columns are its first m and one common
    // positive weight can serve as the scale factor. Otherwise sel takes the gathered columns; an
    // empty sel is the later sign that C is used directly.
    if (!leading || !(equal && positive)) {
        sel.assign(n, m);
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(n) * m))
        for (int j = 0; j < m; ++j) {
            const double* src = C.col(cols[use[j]]);
            double* dst = sel.col(j);
            // Equal positive weights are applied later as the DSYRK factor, so they must not be
            // applied here too. Mixed positive weights enter as square roots because the column is
            // multiplied by itself: weight 1.96 scales it by 1.4. With a negative weight present
            // the full weight goes on this side alone, and the other DGEMM factor stays plain.
            const double f = equal && positive ? 1.0 : positive ? std::sqrt(w[use[j]]) : w[use[j]];
            if (f == 1.0) std::copy(src, src + n, dst);
            else for (int i = 0; i < n; ++i) dst[i] = f * src[i];
        }
    }
    const double* a = sel.empty() ? C.ptr() : sel.ptr();
    if (positive) {
        // DSYRK fills just the lower triangle, and the zero beta makes it overwrite what D held.
        // The upper triangle is not valid until the mirroring below.
        blas_syrk('L', 'N', n, m, equal ? w[use[0]] : 1.0, a, n, 0.0, D.ptr(), n);
    } else {
        // Weighted columns against the plain ones: the plain ones are needed side by side too.
        Matrix plain(n, m);
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(n) * m))
        for (int j = 0; j < m; ++j) std::copy(C.col(cols[use[j]]), C.col(cols[use[j]]) + n, plain.col(j));
        blas_gemm('N', 'T', n, n, m, 1.0, a, n, plain.ptr(), n, 0.0, D.ptr(), n);
    }
    // After DGEMM both triangles are filled but may differ in their last bits; copying one over
    // the other makes D exactly symmetric.
    mirror_lower_triangle(D);
}

// The old element-by-element sums, for coefficient tables holding infinities or NaNs: every
// density element is the weighted dot product of two rows of the kept orbitals.
void density_elementwise(wavefunction& wf, const std::vector<int>& kept, const std::vector<double>& wa,
                         const std::vector<double>& wb, bool open_shell) {
    const int n = wf.n_ao;
    const int nk = static_cast<int>(kept.size());
    // The transposed coefficients: the nk kept orbitals of one AO lie next to each other, so the
    // dot products below run through consecutive memory.
    std::vector<double> ct(static_cast<std::size_t>(n) * nk);
    for (int q = 0; q < nk; ++q) {
        const double* c = wf.mo_coeffs.col(kept[q]);
        for (int i = 0; i < n; ++i) ct[static_cast<std::size_t>(i) * nk + q] = c[i];
    }
    const std::size_t total = static_cast<std::size_t>(n) * n;
    double* dao = wf.D_ao.ptr();
    double* dal = open_shell ? wf.D_alpha.ptr() : nullptr;
    double* dbe = open_shell ? wf.D_beta.ptr() : nullptr;
    const double* ctp = ct.data();
    const double* wap = wa.data();
    const double* wbp = wb.data();
    const int team = team_for_work((open_shell ? 2.0 : 1.0) * static_cast<double>(total) * nk);
#pragma omp parallel default(none) shared(total, n, nk, dao, dal, dbe, ctp, wap, wbp, open_shell) num_threads(team)
    {
        std::size_t first, last;
        static_block(total, omp_get_thread_num(), omp_get_num_threads(), first, last);
        for (std::size_t e = first; e < last; ++e) {
            // e counts down the columns: with n = 3, e = 5 is row 2, column 1. A thread handles
            // whole elements and sums over q in order, so the values do not depend on the team
            // size.
            std::size_t i = e % static_cast<std::size_t>(n);  // row index fastest
            std::size_t j = e / static_cast<std::size_t>(n);
            const double* ci = ctp + i * nk;
            const double* cj = ctp + j * nk;
            if (!open_shell) {
                double s = 0.0;
                for (int q = 0; q < nk; ++q) s += wap[q] * ci[q] * cj[q];
                dao[e] = s;
            } else {
                double sa = 0.0, sb = 0.0;
                for (int q = 0; q < nk; ++q) {
                    double p = ci[q] * cj[q];
                    // Zero weights are multiplied in, not skipped. An orbital of one spin with an
                    // infinite product therefore puts a NaN into the other spin's block as well,
                    // since 0 times infinity is undefined.
                    sa += wap[q] * p;
                    sb += wbp[q] * p;
                }
                dal[e] = sa;
                dbe[e] = sb;
                dao[e] = sa + sb;
            }
        }
    }
}

}  // namespace

void wf_clear(wavefunction& wf) {
    // The total orbital count is the one field that survives; the other fields, the has_S and
    // has_D flags among them, return to their defaults.
    int keep_mo_total = wf.n_mo_total;
    wf = wavefunction{};
    wf.n_mo_total = keep_mo_total;
}

void build_ao_index(wavefunction& wf) {
    int n_shells = std::max(wf.n_shells, 0);
    int n_ao = 0;
    // This counting pass must use the same loop bounds and the same clamp of l as the filling pass
    // below, or the writes would run past the arrays sized from n_ao. A combined shell marked l =
    // -1 counts as a single s function here, so expand_sp_shells has to split it first.
    for (int s = 0; s < n_shells && s < static_cast<int>(wf.shell_l.size()); ++s)
        n_ao += 2 * std::max(wf.shell_l[s], 0) + 1;
    wf.n_ao = n_ao;
    wf.ao_atom.assign(n_ao, 0);
    wf.ao_l.assign(n_ao, 0);
    wf.ao_m.assign(n_ao, 0);
    wf.ao_shell.assign(n_ao, 0);
    wf.shell_first_ao.assign(n_shells, 0);
    int t = 0;
    for (int s = 0; s < n_shells && s < static_cast<int>(wf.shell_l.size()); ++s) {
        int l = std::max(wf.shell_l[s], 0);
        // A shell without an atom entry gets 0, which is no valid atom in the 1-based numbering.
        int atom = s < static_cast<int>(wf.shell_atom.size()) ? wf.shell_atom[s] : 0;
        // Shells with l = 0, 1, 2 start at AOs 1, 2 and 5 and give n_ao = 9. Shells beyond the end
        // of shell_l keep the 0 set above.
        wf.shell_first_ao[s] = t + 1;
        for (int k = 0; k < 2 * l + 1; ++k) {
            int m;
            // The p functions follow x, y, z and so need their own table; the general rule would
            // give 0, 1, -1. For l = 2 that rule yields 0, 1, -1, 2, -2.
            if (l == 1) {
                static const int pm[3] = {1, -1, 0};  // x, y, z
                m = pm[k];
            } else {
                // 0, +1, -1, +2, -2, ..., +l, -l
                m = (k == 0) ? 0 : ((k % 2 == 1) ? (k + 1) / 2 : -(k / 2));
            }
            wf.ao_atom[t + k] = atom;
            wf.ao_l[t + k] = l;
            wf.ao_m[t + k] = m;
            wf.ao_shell[t + k] = s + 1;
        }
        t += 2 * l + 1;
    }
}

void build_D_from_MOs(wavefunction& wf, int& ierr) {
    // On any error return below, the densities and has_D keep their earlier values, because the
    // checks come before the first write to them.
    ierr = 0;
    // Absent orbitals: a coefficient table never shaped, or occupations missing for the stored
    // orbitals. A table of n_ao rows and no column is present, with an orbital count of 0.
    if ((wf.mo_coeffs.rows == 0 && wf.mo_coeffs.cols == 0) || (wf.mo_occ.empty() && wf.n_mo > 0)) {
        ierr = 1;
        return;
    }
    const int n = wf.n_ao;
    const int nmo = wf.n_mo;
    // The table may hold more columns than n_mo; the extra ones are ignored. Fewer columns or
    // occupations than n_mo would mean reading past the end.
    if (n < 1 || nmo < 1 || wf.mo_coeffs.rows != n || wf.mo_coeffs.cols < nmo ||
        static_cast<int>(wf.mo_occ.size()) < nmo) {
        ierr = 2;
        return;
    }

    enum { closed, restricted_open, unrestricted } kind = closed;
    // The rohf flag wins when both flags are set. An unrestricted record without spin labels is
    // handled as closed, with its occupations going straight into the total density.
    if (wf.rohf) kind = restricted_open;
    else if (wf.unrestricted && !wf.mo_spin.empty()) kind = unrestricted;
    if (kind == unrestricted && static_cast<int>(wf.mo_spin.size()) < nmo) {
        ierr = 2;
        return;
    }

    // Occupied orbitals (|n_k| >= 1e-14) with their alpha/beta weights (closed shell: wa only).
    std::vector<int> kept;
    // The test is on the absolute value, so the negative occupations that natural orbitals can
    // have are kept and later lead to the DGEMM path.
    for (int k = 0; k < nmo; ++k)
        if (std::fabs(wf.mo_occ[k]) >= 1e-14) kept.push_back(k);
    const int nk = static_cast<int>(kept.size());
    std::vector<double> wa(nk, 0.0), wb(nk, 0.0);
    bool finite = true;
    for (int q = 0; q < nk; ++q) {
        const int k = kept[q];
        const double occ = wf.mo_occ[k];
        switch (kind) {
            case closed: wa[q] = occ; break;
            case restricted_open:
                // The first electron goes to alpha and the excess to beta: 2 gives 1 and 1, 1
                // gives 1 and 0, 1.5 gives 1 and 0.5. The two weights add up to the occupation, so
                // the total density is preserved.
                wa[q] = std::min(occ, 1.0);
                wb[q] = std::max(occ - 1.0, 0.0);
                break;
            case unrestricted:
                // Any label other than 1 puts the orbital into the beta density.
                if (wf.mo_spin[k] == 1) wa[q] = occ;
                else wb[q] = occ;
                break;
        }
        const double* c = wf.mo_coeffs.col(k);
        // The scan covers the kept orbitals, so a NaN in an unoccupied column does not force the
        // slow path.
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(c[i]);
    }

    // The matrices must have their n x n shape before either builder runs, since both write
    // through raw pointers and do not allocate D themselves.
    assign_matrix_on_large_pages(wf.D_ao, n, n);
    if (kind == closed) {
        // No spin blocks belong to a closed-shell density: drop any left from earlier builds.
        wf.D_alpha.clear();
        wf.D_beta.clear();
    } else {
        assign_matrix_on_large_pages(wf.D_alpha, n, n);
        assign_matrix_on_large_pages(wf.D_beta, n, n);
    }
    if (!finite) {
        // An infinite or undefined coefficient spreads through every element it meets, as the
        // element-wise sums have it.
        density_elementwise(wf, kept, wa, wb, kind != closed);
        wf.has_D = true;
        return;
    }
    if (kind == closed) {
        weighted_outer_product(wf.mo_coeffs, kept, wa, wf.D_ao);
    } else {
        weighted_outer_product(wf.mo_coeffs, kept, wa, wf.D_alpha);
        weighted_outer_product(wf.mo_coeffs, kept, wb, wf.D_beta);
        double* dao = wf.D_ao.ptr();
        const double* dal = wf.D_alpha.ptr();
        const double* dbe = wf.D_beta.ptr();
        const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(n) * n;
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(total)))
        // The total is the sum of the finished spin blocks, so D_ao agrees with D_alpha + D_beta
        // to the last bit.
        for (std::ptrdiff_t e = 0; e < total; ++e) dao[e] = dal[e] + dbe[e];
    }
    wf.has_D = true;
}

double trace_DS(const wavefunction& wf, int& ierr) {
    ierr = 0;
    const int n = wf.n_ao;
    if (!wf.has_D || !wf.has_S || wf.D_ao.empty() || wf.S_ao.empty() || n < 1 ||
        wf.D_ao.rows != n || wf.D_ao.cols != n || wf.S_ao.rows != n || wf.S_ao.cols != n) {
        // The returned 0.0 is no usable trace here; ierr is what tells it from a real zero.
        ierr = 1;
        return 0.0;
    }
    double total = 0.0;
    const Matrix& D = wf.D_ao;
    const Matrix& S = wf.S_ao;
    // One running sum in column order, whatever the thread count: the printed trace must not
    // depend on how a team would split and add it up.
    double part = 0.0;
    for (int i = 0; i < n; ++i) {
        // Column i of D against row i of S (= column i of S^T).
        const double* dcol = D.col(i);
        // Pairing D(j,i) with S(j,i) sums to the trace of DS as long as one of the two matrices is
        // symmetric. For orbitals orthonormal over S the result equals the sum of their
        // occupations.
        for (int j = 0; j < n; ++j) part += dcol[j] * S(j, i);
    }
    total += part;
    return total;
}

void detect_fractional_occupations(wavefunction& wf, double tol, int* count, double* max_dev) {
    int nmo = std::min(wf.n_mo, static_cast<int>(wf.mo_occ.size()));
    if (wf.mo_occ.empty() || wf.n_mo < 1) {
        // Without occupations the flag is cleared but density_source keeps what the reader stored.
        wf.post_hf_density = false;
        if (count) *count = 0;
        if (max_dev) *max_dev = 0.0;
        return;
    }
    const bool spin_orbitals = wf.unrestricted && !wf.rohf;
    int cnt = 0;
    double dmax = 0.0;
    for (int k = 0; k < nmo; ++k) {
        double occ = wf.mo_occ[k];
        double d = std::min(std::fabs(occ), std::fabs(occ - 1.0));
        // The deviation is the distance to the nearest whole occupation, and 2 is allowed just for
        // spatial orbitals. An occupation of 1.98 deviates by 0.02 there, but by 0.98 when
        // orbitals carry one spin, ROHF being treated as spatial.
        if (!spin_orbitals) d = std::min(d, std::fabs(occ - 2.0));
        if (d > tol) ++cnt;
        dmax = std::max(dmax, d);
    }
    wf.post_hf_density = cnt > 0;
    // This replaces any earlier source text, so a label that has to survive must be set after this
    // call.
    wf.density_source = cnt > 0 ? "NO" : "SCF";
    if (count) *count = cnt;
    if (max_dev) *max_dev = dmax;
}

void print_wavefunction_summary(const wavefunction& wf) {
    const char* format = "unknown";
    switch (wf.input_format) {
        case 1: format = "Gaussian FCHK"; break;
        case 2: format = "ORCA JSON"; break;
        case 3: format = "Molden"; break;
        case 5: format = "Turbomole native (.tmol)"; break;
        default: break;
    }
    con_line("  Wavefunction:");
    con_line(std::string("    Format:               ") + format);
    con_line("    Source file:          " + trim(wf.source_file));
    con_line("    Atoms:                " + fmt_i0(wf.n_atoms));
    con_line("    Shells:               " + fmt_i0(wf.n_shells));
    con_line("    Primitives:           " + fmt_i0(wf.n_prims));
    con_line("    AO functions:         " + fmt_i0(wf.n_ao));
    if (wf.n_mo > 0) con_line("    MOs:                  " + fmt_i0(wf.n_mo));
    con_line("    Electrons (total):    " + fmt_i0(wf.n_electrons));
    if (wf.unrestricted)
        con_line("    alpha / beta:         " + fmt_i0(wf.n_alpha) + " / " + fmt_i0(wf.n_beta));
    con_line("    Density source:       " + trim(wf.density_source));
    con_line(wf.unrestricted ? "    Spin:                 unrestricted"
                             : "    Spin:                 restricted");
    if (wf.post_hf_density) con_line("    post-HF / NO density: yes");
    if (wf.has_S) con_line("    S_ao:                 computed");
    // has_D is also set by build_D_from_MOs, so "loaded" covers a density computed from the
    // orbitals too.
    if (wf.has_D) con_line("    D_ao:                 loaded");
}

void expand_sp_shells(wavefunction& wf, const std::vector<double>& sp_coefs, int& ierr) {
    ierr = 0;
    // Shells beyond the end of shell_l are left out, and n_shells is corrected to the new list at
    // the end.
    const int ns = std::min<int>(wf.n_shells, static_cast<int>(wf.shell_l.size()));
    auto sized = [&](const auto& v) { return static_cast<int>(v.size()) >= ns; };
    if (ns < 1) return;
    if (!sized(wf.shell_atom) || !sized(wf.shell_nprim) || !sized(wf.shell_first_prim)) {
        ierr = 1;
        return;
    }
    const bool has_radpow = !wf.shell_radpow.empty();
    if (has_radpow && !sized(wf.shell_radpow)) {
        ierr = 1;
        return;
    }
    // Validate every primitive range before touching the record.
    for (int s = 0; s < ns; ++s) {
        // end is the number of primitives the arrays must reach: first = 4 with np = 3 reads
        // indices 3 to 5 and needs 6 entries. For an l = -1 shell sp_coefs must reach as far,
        // because it is indexed like prim_coef.
        long first = wf.shell_first_prim[s], np = wf.shell_nprim[s];
        long end = first - 1 + np;
        if (first < 1 || np < 0 || end > static_cast<long>(wf.prim_exp.size()) ||
            end > static_cast<long>(wf.prim_coef.size()) ||
            (wf.shell_l[s] == -1 && end > static_cast<long>(sp_coefs.size()))) {
            ierr = 1;
            return;
        }
    }
    std::vector<int> atom, l, nprim, first_prim, radpow;
    std::vector<double> pexp, pcoef;
    // Appends one shell together with its own copy of its primitives. The new first index is taken
    // before the copies are added, which makes it their 1-based start.
    auto add_shell = [&](int s, int lval, const std::vector<double>& coefs) {
        atom.push_back(wf.shell_atom[s]);
        l.push_back(lval);
        nprim.push_back(wf.shell_nprim[s]);
        first_prim.push_back(static_cast<int>(pexp.size()) + 1);
        if (has_radpow) radpow.push_back(wf.shell_radpow[s]);
        for (int p = 0; p < wf.shell_nprim[s]; ++p) {
            int idx = wf.shell_first_prim[s] - 1 + p;
            pexp.push_back(wf.prim_exp[idx]);
            pcoef.push_back(coefs[idx]);
        }
    };
    for (int s = 0; s < ns; ++s) {
        // An l = -1 shell with three primitives, first in the list, becomes an s shell on
        // primitives 1 to 3 and a p shell on 4 to 6. The exponents are repeated; the p shell takes
        // its coefficients from sp_coefs.
        if (wf.shell_l[s] == -1) {
            add_shell(s, 0, wf.prim_coef);
            add_shell(s, 1, sp_coefs);
        } else {
            add_shell(s, wf.shell_l[s], wf.prim_coef);
        }
    }
    // The counts and shell arrays must be replaced before build_ao_index runs, as it reads
    // n_shells, shell_l and shell_atom. A split shell now yields four AOs, so the earlier AO maps
    // no longer fit.
    wf.n_shells = static_cast<int>(l.size());
    wf.n_prims = static_cast<int>(pexp.size());
    wf.shell_atom = std::move(atom);
    wf.shell_l = std::move(l);
    wf.shell_nprim = std::move(nprim);
    wf.shell_first_prim = std::move(first_prim);
    if (has_radpow) wf.shell_radpow = std::move(radpow);
    wf.prim_exp = std::move(pexp);
    wf.prim_coef = std::move(pcoef);
    build_ao_index(wf);
}

Matrix get_dmnao(const nbo49data& nbo) {
    // The spin blocks are preferred for an open shell and need equal shapes, since they are added
    // straight through their storage. Failing that the stored total is returned, or an empty
    // matrix when there is none.
    if (nbo.open_shell && !nbo.dmnao_alpha.empty() && !nbo.dmnao_beta.empty() &&
        nbo.dmnao_alpha.rows == nbo.dmnao_beta.rows && nbo.dmnao_alpha.cols == nbo.dmnao_beta.cols) {
        Matrix d = nbo.dmnao_alpha;
        for (std::size_t e = 0; e < d.data.size(); ++e) d.data[e] += nbo.dmnao_beta.data[e];
        return d;
    }
    if (!nbo.dmnao_total.empty()) return nbo.dmnao_total;
    return Matrix{};
}

void nbo49_data_free(nbo49data& nbo) {
    // The name is moved aside first because assigning a fresh record wipes it along with the
    // arrays.
    std::string keep = std::move(nbo.source_file);
    nbo = nbo49data{};
    nbo.source_file = std::move(keep);
}

void results_allocate(qorvresults& res, int n_atoms, int n_basis) {
    res.n_atoms = n_atoms;
    res.n_basis = n_basis;
    // Negative sizes give empty arrays, while the counts stored above keep the values passed in.
    // The bond_orders and pair_delocalization matrices are not shaped here.
    int na = std::max(n_atoms, 0), nb = std::max(n_basis, 0);
    res.density.assign(nb, nb, 0.0);
    res.qorv_density.assign(nb, nb, 0.0);
    res.lewis_density.assign(nb, nb, 0.0);
    res.atom_labels.assign(na, std::string());
    res.atom_qorv.assign(na, 0.0);
    res.atom_lewis.assign(na, 0.0);
    res.atom_total.assign(na, 0.0);
    res.atom_in_scope.assign(na, true);
    res.pair_mask.assign(na, na, 0);
}

void results_free(qorvresults& res) {
    // Counts, populations and basis_type stay as they were. A summary printed afterwards still
    // shows them but lists no atoms, because its loop is limited by the emptied arrays.
    res.density.clear();
    res.qorv_density.clear();
    res.lewis_density.clear();
    release(res.atom_labels);
    release(res.atom_qorv);
    release(res.atom_lewis);
    release(res.atom_total);
    release(res.atom_in_scope);
    res.pair_mask.clear();
    res.bond_orders.clear();
    res.pair_delocalization.clear();
}

void print_results_summary(const qorvresults& res) {
    const std::string rule(70, '=');
    con_line(rule);
    con_line("QORV Analysis Results");
    con_line("  Basis type:            " + trim(res.basis_type));
    con_line("  Number of atoms:       " + fmt_i0(res.n_atoms));
    con_line("  Number of basis funcs: " + fmt_i0(res.n_basis));
    con_line("  Total electrons:       " + fmt_f(res.total_electrons, 12, 5));
    con_line();
    con_line("  QORV population:       " + fmt_f(res.qorv_population, 12, 5) + " e");
    con_line("  Lewis population:      " + fmt_f(res.lewis_population, 12, 5) + " e");
    con_line("  Delocalization index:  " + fmt_f(res.delocalization_index, 12, 5));
    con_line();
    con_line("  Per-atom QORV populations:");
    // The shortest of the arrays read without a check in the loop sets the limit, so a partly
    // filled record is not read past its end. Labels are left out and tested per atom.
    std::size_t na = std::min({static_cast<std::size_t>(std::max(res.n_atoms, 0)), res.atom_qorv.size(),
                               res.atom_lewis.size(), res.atom_in_scope.size()});
    for (std::size_t a = 0; a < na; ++a) {
        // Skipped atoms keep their place in the numbering, so the printed number is the atom's
        // 1-based position, not a running count.
        if (!res.atom_in_scope[a]) continue;
        double q = res.atom_qorv[a], lw = res.atom_lewis[a], tot = q + lw;
        // With q = 0.5 and lw = 1.5 the share is 25.0 percent. A total of zero or less prints 0
        // instead of dividing; the total is formed here from both parts, not taken from
        // atom_total.
        double pct = tot > 0.0 ? 100.0 * q / tot : 0.0;
        std::string label = a < res.atom_labels.size() ? trim(res.atom_labels[a]) : std::string();
        con_line("    " + fmt_i(static_cast<long long>(a) + 1, 3) + "  " + pad_left(label, 8) +
                 "   QORV: " + fmt_f(q, 8, 5) + "  Lewis: " + fmt_f(lw, 8, 5) + "  Total: " +
                 fmt_f(tot, 8, 5) + "  (" + fmt_f(pct, 5, 1) + "% deloc)");
    }
    con_line(rule);
}

}  // namespace pravik
