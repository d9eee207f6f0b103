/*
 * Composes formatted checkpoint (FCHK) text from a wavefunction record and passes it on for
 * writing. The record's shells are first regrouped into the file's shells, Cartesian where a full
 * set of sub-shells is found; those groups then drive the primitive tables and the
 * back-transformation of densities and orbital coefficients. A shared routine appends title, job
 * line and basis records, after which each export adds its own arrays. Helpers report through a
 * status that must be zero before their results are used, and a file is written only once the
 * complete text has been composed and accepted.
 */
#include "grid/output_fchk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/output_file.h"
#include "core/identity.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/overlap.h"
#include "core/fchk_basis.h"
#include "linalg/lapack.h"

namespace pravik {

// ---- record line formats ------------------------------------------------------------------

namespace {

// The title fills a field of 43 characters, so the type letter lands in column 44, where readers
// of the fixed-column format look for it.
void append_title(std::string& out, std::string_view title, char type) {
    out += fixed_field(std::string(title), 43);
    out += type;
}

// Columns add up to 43 for the title, 1 for the type, 5 for the N= mark and 12 for the count, 61
// in total. The values start on the next line.
void append_array_header(std::string& out, std::string_view title, char type, int n) {
    append_title(out, title, type);
    out += "  N= ";
    out += fmt_i(n, 12);
    out += '\n';
}

}  // namespace

// The value is right-aligned in 17 columns after the type letter, so a scalar record ends in
// column 61 just as an array header does.
void fchk_write_int_scalar(std::string& out, std::string_view title, int value) {
    append_title(out, title, 'I');
    out += fmt_i(value, 17);
    out += '\n';
}

void fchk_write_int_array(std::string& out, std::string_view title, const int* values, int n) {
    append_array_header(out, title, 'I', n);
    for (int i = 0; i < n; ++i) {
        out += fmt_i(values[i], 12);
        // A line closes after six values or after the last one. With n = 7 the breaks follow i = 5
        // and i = 6; with n = 6 both conditions meet at i = 5 and give a single break. With n = 0
        // only the header is written.
        if (i % 6 == 5 || i == n - 1) out += '\n';
    }
}

std::string fchk_real_field(double x) {
    // Below 1e-99 the exponent would need three digits; such a value is zero for every purpose
    // of the file and is written as zero.
    if (std::isfinite(x) && std::fabs(x) < 1e-99) x = 0.0;
    // Width 16 with 8 decimals. A non-finite value or one of 1e100 and beyond is not altered here;
    // fchk_write_real_array recognises it by the missing letter E.
    return fmt_es(x, 16, 8);
}

// Returns false when some value does not fit its field. The array is still appended to the end, so
// the caller has to drop the text itself, which the exports do through refuse_unwritable.
bool fchk_write_real_array(std::string& out, std::string_view title, const double* values, int n) {
    append_array_header(out, title, 'R', n);
    // Sixteen characters per value plus the line breaks: n = 7 reserves 7*16 + 1 + 1 = 114,
    // exactly the two lines written. A multiple of five reserves one character too many, which
    // does no harm.
    if (n > 0) out.reserve(out.size() + static_cast<std::size_t>(n) * 16 + n / 5 + 1);
    bool writable = true;
    for (int i = 0; i < n; ++i) {
        const std::string field = fchk_real_field(values[i]);
        // The test on writable limits the message to the first bad value, so an array full of NaN
        // prints one line instead of thousands.
        if (writable && field.find('E') == std::string::npos) {
            // The first value of the record that the field cannot hold, named once.
            writable = false;
            // The index is printed 1-based, and the value goes through the formatter with a
            // three-digit exponent because the ordinary field is the one that failed.
            con_line("  ERROR: value " + fmt_i0(i + 1) + " of \"" + std::string(title) + "\" is " +
                     trim(fmt_es_e3(values[i], 12, 4)) +
                     ", which no FCHK field holds (finite, below 1E+100 in magnitude); the file is not written.");
        }
        out += field;
        if (i % 5 == 4 || i == n - 1) out += '\n';
    }
    return writable;
}

// ---- shell regrouping and primitive tables -------------------------------------------------

namespace {

// An empty shell_radpow means that no shell of the record carries a radial factor, so the power is
// 0 throughout.
int radpow_of(const wavefunction& wf, int u) {  // u 0-based
    if (wf.shell_radpow.empty()) return 0;
    return wf.shell_radpow[u];
}

// Exponents of two shells agree primitive by primitive: absolute below 1, relative above.
bool same_exponents(const wavefunction& wf, int head, int other, int nprim) {
    // First-primitive entries are 1-based in the record, hence the -1 before they index prim_exp.
    const int ph = wf.shell_first_prim[head] - 1;
    const int po = wf.shell_first_prim[other] - 1;
    for (int p = 0; p < nprim; ++p) {
        const double a = wf.prim_exp[ph + p];
        const double b = wf.prim_exp[po + p];
        // The scale comes from the head shell's exponent: for a = 1000 a difference up to 1e-9
        // passes, for a = 0.1 the limit stays at 1e-12.
        if (std::fabs(a - b) > 1e-12 * std::max(std::fabs(a), 1.0)) return false;
    }
    return true;
}

// The group arrays are parallel and indexed by the same k, so they must grow together; adding
// groups only here keeps ngroups equal to their length. first_shell and ao_start are 1-based, and
// l_orig is 0 for a shell that was not regrouped.
void push_group(fchk_shell_tables& g, int type, int nprim, int atom, int l_orig, int first_shell, int n_sub,
                int ao_start, int n_ao) {
    g.fchk_shell_type.push_back(type);
    g.fchk_n_prims.push_back(nprim);
    g.fchk_shell_atom.push_back(atom);
    g.group_l_orig.push_back(l_orig);
    g.group_first_shell.push_back(first_shell);
    g.group_n_subshells.push_back(n_sub);
    g.group_ao_start.push_back(ao_start);
    g.group_n_ao.push_back(n_ao);
    ++g.ngroups;
}

}  // namespace

// Walks the shells once from the front, taking either a whole Cartesian set or a single shell at
// each step, so the groups keep the record's order. With status 6 the tables hold only the groups
// found before the offending shell and must not be used.
void fchk_shell_groups(const wavefunction& wf, fchk_shell_tables& g, int& status, std::string_view tag) {
    status = 0;
    g = fchk_shell_tables{};
    const int ns = wf.n_shells;
    // There are never more groups than shells, so ns bounds each array. The clamp to 0 keeps a
    // negative count from becoming a huge unsigned size.
    for (auto* v : {&g.fchk_shell_type, &g.fchk_n_prims, &g.fchk_shell_atom, &g.group_l_orig, &g.group_first_shell,
                    &g.group_n_subshells, &g.group_ao_start, &g.group_n_ao})
        v->reserve(ns > 0 ? ns : 0);

    int u = 0;
    while (u < ns) {
        const int l = wf.shell_l[u];
        const int atom = wf.shell_atom[u];
        const int nprim = wf.shell_nprim[u];
        const int rp = radpow_of(wf, u);
        const int first_ao = wf.shell_first_ao[u];

        // Only a shell without a radial factor can head a Cartesian set, and s and p need no
        // regrouping because their pure and Cartesian forms have the same number of functions.
        if (l >= 2 && rp == 0 && u + 1 < ns) {
            // Candidate Cartesian shell of L = l: members L-2, L-4, ... carrying r^2, r^4, ...
            int found = 1;
            // Members must follow the head directly and in falling l. For l = 4 that means l = 2
            // with r^2 at u + 1, then l = 0 with r^4 at u + 2; the first mismatch ends the search.
            for (int k = 1; l - 2 * k >= 0; ++k) {
                const int j = u + k;
                if (j >= ns) break;
                const bool member = wf.shell_atom[j] == atom && wf.shell_l[j] == l - 2 * k &&
                                    !wf.shell_radpow.empty() && wf.shell_radpow[j] == 2 * k &&
                                    wf.shell_nprim[j] == nprim && same_exponents(wf, u, j, nprim);
                if (!member) break;
                ++found;
            }
            // Only a complete set counts. For l = 2 it has 2 sub-shells with 5 + 1 = 6 functions,
            // for l = 3 also 2 with 7 + 3 = 10, matching (l+1)(l+2)/2. After an incomplete set the
            // head is stored as a pure shell, and its first sub-shell with a radial factor then
            // ends the run with status 6.
            if (found == l / 2 + 1) {
                push_group(g, l, nprim, atom, l, u + 1, found, first_ao, (l + 1) * (l + 2) / 2);
                u += found;
                continue;
            }
        }
        if (rp != 0) {
            // A sub-shell r^(2k) S_l written as a pure shell would drop its radial factor.
            con_line("  " + std::string(tag) + ": sub-shell " + fmt_i0(u + 1) + " (l=" + fmt_i0(l) + ", r^" +
                     fmt_i0(rp) + ") cannot be regrouped into a Cartesian shell");
            status = 6;
            return;
        }
        // The format marks pure shells from d upwards by a negative type, so a pure d is -2 and a
        // Cartesian d is 2. An s or p shell keeps 0 or 1; a type of -1 would announce a combined
        // SP shell.
        const int type = l <= 1 ? l : -l;
        push_group(g, type, nprim, atom, 0, u + 1, 1, first_ao, 2 * l + 1);
        ++u;
    }
}

// Fills both tables in group order and returns their common length. A regrouped shell contributes
// its primitives once, read from the head sub-shell; the other members have the same exponents, as
// fchk_shell_groups has checked.
int fchk_primitive_tables(const wavefunction& wf, const fchk_shell_tables& g, std::vector<double>& prim_exponents,
                          std::vector<double>& ctr_coef_raw) {
    int total = 0;
    for (int k = 0; k < g.ngroups; ++k) total += g.fchk_n_prims[k];
    prim_exponents.assign(total, 0.0);
    ctr_coef_raw.assign(total, 0.0);
    int pos = 0;
    for (int k = 0; k < g.ngroups; ++k) {
        const int h = g.group_first_shell[k] - 1;
        const int t = g.fchk_shell_type[k];
        // A Cartesian type is itself the angular momentum, while pure shells from d upwards have a
        // negative type, so theirs is read from the record.
        const int L = t >= 2 ? t : wf.shell_l[h];
        const int p0 = wf.shell_first_prim[h] - 1;
        for (int p = 0; p < g.fchk_n_prims[k]; ++p) {
            const double a = wf.prim_exp[p0 + p];
            prim_exponents[pos] = a;
            // The stored coefficient includes the factor for this exponent and L, and the file
            // takes it without. A stored 0.9 with a factor of 1.5 is written as 0.6.
            ctr_coef_raw[pos] = wf.prim_coef[p0 + p] / lorvi_norm_factor(a, L);
            ++pos;
        }
    }
    return total;
}

// ---- back-transformation to Cartesian components -------------------------------------------

namespace {

// T^-1 of the Cartesian decomposition block of L (order n). Status 0, 3, 4, 5 with the lines of
// the given texts.
struct inverse_texts {
    const char* block;
    const char* lu;
    const char* inverse;
};

constexpr inverse_texts kMatrixTexts{"  fchk-out: build_cart_decomp_block failed at L=",
                                     "  fchk-out: Cart-decomp T LU failed, info=",
                                     "  fchk-out: Cart-decomp T inverse failed, info="};
constexpr inverse_texts kCoefTexts{"  fchk-orb: build_cart_decomp_block failed at L=", "  fchk-orb: T LU failed, info=",
                                   "  fchk-orb: T inverse failed, info="};

// n must be the number of Cartesian components of L, 6 for L = 2. The inverse is formed in place
// in tinv, which holds something unusable whenever status is not 0.
void decomp_inverse(int L, int n, const inverse_texts& texts, Matrix& tinv, int& status) {
    status = 0;
    Matrix tblock(n, n);
    int info = 0;
    build_cart_decomp_block(L, tblock, info);
    if (info != 0) {
        con_line(texts.block + fmt_i0(L));
        status = 3;
        return;
    }
    tinv = tblock;
    std::vector<int> ipiv(n);
    // The object lives until the function returns, so it spans both the factorisation and the
    // inversion. The work passed in is 2n^3, or 432 for n = 6.
    const blas_work_threads threads(2.0 * n * n * static_cast<double>(n), blas_kind::reduction);
    // Replaces tinv by its LU factors. A positive info means an exactly zero pivot, in which case
    // no inverse exists and dgetri must not be reached.
    dgetrf_(&n, &n, tinv.ptr(), &n, ipiv.data(), &info);
    if (info != 0) {
        con_line(texts.lu + fmt_i0(info));
        status = 4;
        return;
    }
    double query = 0.0;
    int lwork = -1;
    // With lwork = -1 LAPACK only reports the best workspace size in query and leaves the matrix
    // alone.
    dgetri_(&n, tinv.ptr(), &n, ipiv.data(), &query, &lwork, &info);
    // dgetri needs at least n elements of workspace, whatever the query has returned.
    lwork = std::max(static_cast<int>(query), n);
    std::vector<double> work(lwork);
    dgetri_(&n, tinv.ptr(), &n, ipiv.data(), work.data(), &lwork, &info);
    if (info != 0) {
        con_line(texts.inverse + fmt_i0(info));
        status = 5;
    }
}

// Rows a0..a0+n-1 (0-based a0) of the nrow x ncol matrix m replaced by tinv times that strip.
void transform_rows(const Matrix& tinv, int n, int a0, Matrix& m, int ncol) {
    if (ncol <= 0) return;
    // The product needs its own input and output storage, since BLAS does not allow the result to
    // overlap an operand. The strip also packs rows that lie m.rows apart in the column-major
    // matrix.
    Matrix strip(n, ncol);
    for (int j = 0; j < ncol; ++j)
        for (int i = 0; i < n; ++i) strip(i, j) = m(a0 + i, j);
    Matrix out(n, ncol);
    blas_gemm('N', 'N', n, ncol, n, 1.0, tinv.ptr(), n, strip.ptr(), n, 0.0, out.ptr(), n);
    for (int j = 0; j < ncol; ++j)
        for (int i = 0; i < n; ++i) m(a0 + i, j) = out(i, j);
}

// Columns a0..a0+n-1 of the nrow-row matrix m replaced by that strip times tinv^T.
void transform_cols(const Matrix& tinv, int n, int a0, Matrix& m, int nrow) {
    if (nrow <= 0) return;
    Matrix out(nrow, n);
    // Neighbouring columns are contiguous in memory, so the strip is read directly from m with
    // m.rows as leading dimension. Only the result needs a buffer.
    blas_gemm('N', 'T', nrow, n, n, 1.0, m.col(a0), m.rows, tinv.ptr(), n, 0.0, out.ptr(), nrow);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < nrow; ++i) m(i, a0 + j) = out(i, j);
}

}  // namespace

namespace {

// Every Cartesian group carried back: rows by T^-1 over ncol columns and, for a matrix, columns
// by T^-T over its rows as well.
void back_transform_groups(const fchk_shell_tables& g, Matrix& m, int ncol, bool columns_too,
                           const inverse_texts& texts, int& status) {
    status = 0;
    for (int k = 0; k < g.ngroups; ++k) {
        // Types below 2 are s, p and pure shells, whose rows and columns stay as they are.
        if (g.fchk_shell_type[k] < 2) continue;
        const int n = g.group_n_ao[k];
        const int a0 = g.group_ao_start[k] - 1;
        Matrix tinv;
        decomp_inverse(g.group_l_orig[k], n, texts, tinv, status);
        // Groups handled before the failure have already been changed in m, so after a non-zero
        // status the matrix is a mixture and has to be discarded.
        if (status != 0) return;
        transform_rows(tinv, n, a0, m, ncol);
        // A density is a product of coefficients in both indices, so it becomes T^-1 D T^-T,
        // whereas coefficients need only the row step. For a d group with a0 = 2 and n = 6, rows 2
        // to 7 change over the full width, then columns 2 to 7 over the full height, which also
        // covers the blocks shared with other groups.
        if (columns_too) transform_cols(tinv, n, a0, m, m.rows);
    }
}

}  // namespace

void cart_decomp_back_transform_matrix(const fchk_shell_tables& g, int nbf, Matrix& d, int& status) {
    back_transform_groups(g, d, nbf, true, kMatrixTexts, status);
}

void cart_decomp_back_transform_coefs(const fchk_shell_tables& g, int nbf, int n_mo, Matrix& c, int& status) {
    (void)nbf;  // the row count of c
    back_transform_groups(g, c, n_mo, false, kCoefTexts, status);
}

// Works on a copy, so the caller's density stays in the record's basis. On failure d_ltri is left
// empty. Only the lower triangle is kept, which represents the whole matrix only if d is
// symmetric.
void density_to_fchk_ltri(const Matrix& d, const fchk_shell_tables& g, int nbf, std::vector<double>& d_ltri,
                          int& status) {
    d_ltri.clear();
    Matrix d_fchk = d;
    cart_decomp_back_transform_matrix(g, nbf, d_fchk, status);
    if (status != 0) return;
    // The cast comes before the multiplication, because nbf * (nbf + 1) no longer fits a 32-bit
    // int from nbf = 46341 on.
    d_ltri.resize(static_cast<std::size_t>(nbf) * (nbf + 1) / 2);
    std::size_t pos = 0;
    // Row by row up to the diagonal: nbf = 3 gives (1,1), (2,1), (2,2), (3,1), (3,2), (3,3), six
    // values.
    for (int i = 0; i < nbf; ++i)
        for (int j = 0; j <= i; ++j) d_ltri[pos++] = d_fchk(i, j);
}

void coefs_to_fchk_flat(const Matrix& c, int n_mo, const fchk_shell_tables& g, int nbf, std::vector<double>& c_flat,
                        int& status) {
    c_flat.clear();
    // Only the first n_mo columns are taken, so c may hold more orbitals than are exported, and it
    // is not modified.
    Matrix work(nbf, n_mo);
    for (int j = 0; j < n_mo; ++j)
        for (int i = 0; i < nbf; ++i) work(i, j) = c(i, j);
    cart_decomp_back_transform_coefs(g, nbf, n_mo, work, status);
    if (status != 0) return;
    // Column-major storage already is the file's order, one orbital after another: with nbf = 10
    // the second orbital starts at index 10.
    c_flat = std::move(work.data);
}

// ---- exports -------------------------------------------------------------------------------

namespace {

// The basis of the record in the file's terms: output shells and primitive tables.
struct fchk_basis_tables {
    fchk_shell_tables groups;
    std::vector<double> prim_exponents;
    std::vector<double> ctr_coef_raw;
    // Length of both primitive tables. A Cartesian d made of two sub-shells with 3 primitives each
    // adds 3, not 6.
    int nprim = 0;
};

void build_basis_tables(const wavefunction& wf, fchk_basis_tables& b, int& status, std::string_view tag) {
    // The groups must exist before the primitive tables, which read their head shells and types
    // from them.
    fchk_shell_groups(wf, b.groups, status, tag);
    if (status != 0) return;
    b.nprim = fchk_primitive_tables(wf, b.groups, b.prim_exponents, b.ctr_coef_raw);
}

// Title line, job line and records "Number of atoms" .. "IROHF" shared by every export.
// n_indep is the "Number of independent functions"; iopcl the "IOpCl" value.
bool append_header_and_basis(std::string& out, const wavefunction& wf, const fchk_basis_tables& b,
                             std::string_view title, int n_indep, int iopcl,
                             std::string_view job_line = "SP        RHF") {
    const fchk_shell_tables& g = b.groups;
    const int nat = wf.n_atoms;

    std::vector<double> nuclear(nat);
    // The choice holds for the whole molecule: unless there is a nuclear charge for every atom,
    // the atomic numbers are used throughout.
    for (int a = 0; a < nat; ++a)
        nuclear[a] = static_cast<int>(wf.nuclear_charges.size()) >= nat ? wf.nuclear_charges[a]
                                                                         : static_cast<double>(wf.atomic_numbers[a]);
    int charge = wf.charge;
    // A stored 0 is checked against the nuclei and electrons: nuclear charges adding up to 10 with
    // 9 electrons give +1, with 10 electrons 0. A non-zero stored charge is taken as it is.
    if (charge == 0) {
        double zsum = 0.0;
        for (double z : nuclear) zsum += z;
        charge = static_cast<int>(nint(zsum)) - wf.n_electrons;
    }
    const int mult = wf.multiplicity > 0 ? wf.multiplicity : 1;

    std::vector<double> xyz(3 * static_cast<std::size_t>(nat));
    for (int a = 0; a < nat; ++a)
        for (int c = 0; c < 3; ++c) xyz[3 * a + c] = wf.coords(a, c) * fchk_bohr_per_angstrom;

    // Gaussian's convention: 0 pure, 1 Cartesian.
    int pure_cart_d = 0, pure_cart_f = 0, highest_l = 0, largest_contraction = 0;
    std::vector<double> shell_xyz(3 * static_cast<std::size_t>(g.ngroups));
    for (int k = 0; k < g.ngroups; ++k) {
        const int t = g.fchk_shell_type[k];
        // One Cartesian d group is enough to set the flag. The type of each shell is still
        // recorded individually under "Shell types".
        if (t == 2) pure_cart_d = 1;
        if (t == 3) pure_cart_f = 1;
        // Pure shells have negative types, so without the absolute value a basis whose highest
        // shell is a pure f (-3) would report too low a momentum.
        highest_l = std::max(highest_l, std::abs(t));
        largest_contraction = std::max(largest_contraction, g.fchk_n_prims[k]);
        const int a = g.fchk_shell_atom[k] - 1;
        for (int c = 0; c < 3; ++c) shell_xyz[3 * k + c] = xyz[3 * a + c];
    }

    out += title;
    out += '\n';
    out += job_line;
    out += '\n';
    fchk_write_int_scalar(out, "Number of atoms", nat);
    fchk_write_int_scalar(out, "Charge", charge);
    fchk_write_int_scalar(out, "Multiplicity", mult);
    fchk_write_int_scalar(out, "Number of electrons", wf.n_electrons);
    fchk_write_int_scalar(out, "Number of alpha electrons", wf.n_alpha);
    fchk_write_int_scalar(out, "Number of beta electrons", wf.n_beta);
    fchk_write_int_scalar(out, "Number of basis functions", wf.n_ao);
    fchk_write_int_scalar(out, "Number of independent functions", n_indep);
    fchk_write_int_array(out, "Atomic numbers", wf.atomic_numbers.data(), nat);
    bool writable = fchk_write_real_array(out, "Nuclear charges", nuclear.data(), nat);
    // The call stands to the left of && so that it is executed even after an earlier failure; the
    // other way round, short-circuiting would skip the record. The same order is kept for the
    // arrays that follow.
    writable = fchk_write_real_array(out, "Current cartesian coordinates", xyz.data(), 3 * nat) && writable;
    fchk_write_int_scalar(out, "Number of contracted shells", g.ngroups);
    fchk_write_int_scalar(out, "Number of primitive shells", b.nprim);
    fchk_write_int_scalar(out, "Pure/Cartesian d shells", pure_cart_d);
    fchk_write_int_scalar(out, "Pure/Cartesian f shells", pure_cart_f);
    fchk_write_int_scalar(out, "Highest angular momentum", highest_l);
    fchk_write_int_scalar(out, "Largest degree of contraction", largest_contraction);
    fchk_write_int_array(out, "Shell types", g.fchk_shell_type.data(), g.ngroups);
    fchk_write_int_array(out, "Number of primitives per shell", g.fchk_n_prims.data(), g.ngroups);
    fchk_write_int_array(out, "Shell to atom map", g.fchk_shell_atom.data(), g.ngroups);
    writable = fchk_write_real_array(out, "Primitive exponents", b.prim_exponents.data(), b.nprim) && writable;
    writable = fchk_write_real_array(out, "Contraction coefficients", b.ctr_coef_raw.data(), b.nprim) && writable;
    writable = fchk_write_real_array(out, "Coordinates of each shell", shell_xyz.data(), 3 * g.ngroups) && writable;
    fchk_write_int_scalar(out, "IOpCl", iopcl);
    fchk_write_int_scalar(out, "IROHF", 0);
    return writable;
}

// Default titles of the written files.
const std::string kDefaultTitle = "Generated by " + std::string(program_signature);
// Must stay below kDefaultTitle, since objects at namespace scope are initialised in the order of
// their definition within a file.
const std::string kDefaultOrbitalTitle = kDefaultTitle + " \u2014 orbital export";

// Only an absent title selects the fallback; a title of blanks becomes an empty line. The result
// is a view, so the text behind it has to outlive its use.
std::string_view title_or(std::optional<std::string_view> title, std::string_view fallback) {
    if (!title) return fallback;
    std::string_view t = *title;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// D_alpha - D_beta of an unrestricted record.
Matrix spin_density(const wavefunction& wf) {
    Matrix d_spin(wf.n_ao, wf.n_ao);
    // Runs over the flat storage, so both spin matrices must have the n_ao x n_ao shape of the
    // result.
    for (std::size_t i = 0; i < d_spin.size(); ++i) d_spin.data[i] = wf.D_alpha.data[i] - wf.D_beta.data[i];
    return d_spin;
}

// A composed text holding a value that no field can hold is dropped: status kFchkUnwritableValue.
void refuse_unwritable(bool writable, std::string& text, int& ierr) {
    if (writable) return;
    text.clear();
    ierr = kFchkUnwritableValue;
}

// A matrix present with exactly the given shape.
bool matrix_is(const Matrix& m, int rows, int cols) { return m.rows == rows && m.cols == cols && !m.empty(); }

}  // namespace

// The text is non-empty only on success. ierr is 1 without a density, 3 to 5 when a Cartesian
// block cannot be inverted, 6 when a sub-shell cannot be regrouped, and kFchkUnwritableValue when
// a number does not fit.
void fchk_wavefunction_text(const wavefunction& wf, std::optional<std::string_view> title, std::string& text,
                            int& ierr) {
    ierr = 0;
    text.clear();
    if (wf.D_ao.empty()) {
        con_line("  fchk-out: wf%D_ao not allocated \u2014 nothing to write");
        ierr = 1;
        return;
    }
    fchk_basis_tables b;
    build_basis_tables(wf, b, ierr, "fchk-out");
    if (ierr != 0) return;
    const int nbf = wf.n_ao;
    std::vector<double> d_ltri;
    density_to_fchk_ltri(wf.D_ao, b.groups, nbf, d_ltri, ierr);
    if (ierr != 0) return;

    const int iopcl = wf.unrestricted ? 1 : 0;
    bool writable = append_header_and_basis(text, wf, b, title_or(title, kDefaultTitle), nbf, iopcl);
    writable =
        fchk_write_real_array(text, "Total SCF Density", d_ltri.data(), static_cast<int>(d_ltri.size())) && writable;

    if (wf.unrestricted && !wf.D_alpha.empty() && !wf.D_beta.empty()) {
        const Matrix d_spin = spin_density(wf);
        std::vector<double> s_ltri;
        // A status of its own keeps a failure of the spin density out of ierr, so the total
        // density is still exported.
        int spin_status = 0;
        density_to_fchk_ltri(d_spin, b.groups, nbf, s_ltri, spin_status);
        // The total density passed the same blocks; a failure here only leaves the record out.
        if (spin_status == 0)
            writable = fchk_write_real_array(text, "Spin SCF Density", s_ltri.data(), static_cast<int>(s_ltri.size())) &&
                       writable;
    }
    refuse_unwritable(writable, text, ierr);
}

// The text is finished before the file name is used, so a refused record does not touch a file
// already present under that name.
void write_fchk_from_wavefunction(const std::string& filename, const wavefunction& wf, int& ierr,
                                  std::optional<std::string_view> title) {
    std::string text;
    fchk_wavefunction_text(wf, title, text, ierr);
    if (ierr != 0) return;
    write_output_text(filename, text, "fchk-out", ierr);
}

// Exports a density and orbitals supplied by the caller; wf provides only the basis, atoms and
// electron counts. The shapes are checked first because the later loops index by nbf and n_mo
// without checks.
void write_fchk_orbitals(const std::string& filename, const wavefunction& wf, const Matrix& density_emit,
                         const Matrix& mo_coefs_ao, const std::vector<double>& mo_occupations, int n_mo, int& ierr,
                         std::optional<std::string_view> title) {
    ierr = 0;
    const int nbf = wf.n_ao;
    if (!matrix_is(density_emit, nbf, nbf)) {
        con_line("  fchk-orb: density_emit has wrong shape");
        ierr = 1;
        return;
    }
    // Surplus columns are accepted and ignored, and n_mo = 0 is valid.
    if (n_mo < 0 || mo_coefs_ao.rows != nbf || mo_coefs_ao.cols < n_mo) {
        con_line("  fchk-orb: mo_coefs_ao has wrong shape");
        ierr = 1;
        return;
    }
    if (static_cast<int>(mo_occupations.size()) < n_mo) {
        con_line("  fchk-orb: mo_occupations too short");
        ierr = 1;
        return;
    }
    fchk_basis_tables b;
    build_basis_tables(wf, b, ierr, "fchk-orb");
    if (ierr != 0) return;
    std::vector<double> d_ltri;
    density_to_fchk_ltri(density_emit, b.groups, nbf, d_ltri, ierr);
    if (ierr != 0) return;
    std::vector<double> c_flat;
    coefs_to_fchk_flat(mo_coefs_ao, n_mo, b.groups, nbf, c_flat, ierr);
    if (ierr != 0) return;

    std::string text;
    // The number of orbitals goes out as the number of independent functions, which tells a reader
    // how many orbitals to expect in the coefficient array.
    bool writable = append_header_and_basis(text, wf, b, title_or(title, kDefaultOrbitalTitle), n_mo, 0);
    // The values under this title are the occupations passed in, not energies, one for each
    // exported orbital.
    writable = fchk_write_real_array(text, "Alpha Orbital Energies", mo_occupations.data(), n_mo) && writable;
    writable = fchk_write_real_array(text, "Alpha MO coefficients", c_flat.data(), static_cast<int>(c_flat.size())) &&
               writable;
    writable =
        fchk_write_real_array(text, "Total SCF Density", d_ltri.data(), static_cast<int>(d_ltri.size())) && writable;
    refuse_unwritable(writable, text, ierr);
    if (ierr != 0) return;
    write_output_text(filename, text, "fchk-orb", ierr);
}

// Adds the record's own orbitals to the density, with separate beta records for an unrestricted
// case. The checks and transformations come before any text is appended, so their failures leave
// text empty.
void fchk_xtb_text(const wavefunction& wf, std::optional<std::string_view> title, std::string& text, int& ierr) {
    ierr = 0;
    text.clear();
    if (wf.D_ao.empty()) {
        con_line("  fchk-xtb: wf%D_ao not allocated -- nothing to write");
        ierr = 1;
        return;
    }
    if (wf.mo_coeffs.empty() || wf.mo_energy.empty()) {
        con_line("  fchk-xtb: wf MO arrays not allocated -- nothing to write");
        ierr = 1;
        return;
    }
    const int nbf = wf.n_ao;
    // Alpha orbitals first, then beta; the spin labels only give the two counts.
    int n_a = 0, n_b = 0;
    // Without spin labels each stored column counts as an alpha orbital.
    if (wf.mo_spin.empty()) {
        n_a = wf.mo_coeffs.cols;
    } else {
        for (int s : wf.mo_spin) {
            if (s == 1) ++n_a;
            if (s == 2) ++n_b;
        }
    }
    // Never read past the stored columns or energies, whatever the labels claim.
    const int n_cols = std::min(wf.mo_coeffs.cols, static_cast<int>(wf.mo_energy.size()));
    // With 20 columns but 18 energies n_cols is 18, so labels giving 10 alpha and 10 beta orbitals
    // are refused, as 20 exceeds 18.
    if (wf.mo_coeffs.rows != nbf || n_a > n_cols || n_a + n_b > n_cols) {
        con_line("  fchk-xtb: wf MO arrays do not match the orbital count -- nothing to write");
        ierr = 1;
        return;
    }
    // Beta labels in a restricted record still count in the check above, but no beta records are
    // written for them.
    const bool write_beta = wf.unrestricted && n_b > 0;

    fchk_basis_tables b;
    build_basis_tables(wf, b, ierr, "fchk-out");
    if (ierr != 0) return;
    std::vector<double> d_ltri, s_ltri;
    density_to_fchk_ltri(wf.D_ao, b.groups, nbf, d_ltri, ierr);
    if (ierr != 0) return;
    const bool write_spin = wf.unrestricted && !wf.D_alpha.empty() && !wf.D_beta.empty();
    if (write_spin) {
        // Here a failed spin transformation ends the export, whereas fchk_wavefunction_text only
        // leaves the record out.
        density_to_fchk_ltri(spin_density(wf), b.groups, nbf, s_ltri, ierr);
        if (ierr != 0) return;
    }
    std::vector<double> ca_flat, cb_flat;
    coefs_to_fchk_flat(wf.mo_coeffs, n_a, b.groups, nbf, ca_flat, ierr);
    if (ierr != 0) return;
    if (write_beta) {
        // Beta orbitals follow the alpha block: with n_a = 5 and n_b = 4 they are columns 5 to 8,
        // counted from 0. They are copied out because coefs_to_fchk_flat starts at column 0.
        Matrix cb(nbf, n_b);
        for (int j = 0; j < n_b; ++j)
            for (int i = 0; i < nbf; ++i) cb(i, j) = wf.mo_coeffs(i, n_a + j);
        coefs_to_fchk_flat(cb, n_b, b.groups, nbf, cb_flat, ierr);
        if (ierr != 0) return;
    }

    const std::string_view job = wf.unrestricted ? "SP        UGFN2-xTB  vSTO-nG" : "SP        RGFN2-xTB  vSTO-nG";
    bool writable =
        append_header_and_basis(text, wf, b,
                                title_or(title, "GFN2-xTB vSTO-nG wavefunction (Pravik --output-xtb); valence-only "
                                                "effective-core density -- DFT guess / visualisation, NOT an "
                                                "all-electron wavefunction"),
                                n_a, wf.unrestricted ? 1 : 0, job);
    writable = fchk_write_real_array(text, "Alpha Orbital Energies", wf.mo_energy.data(), n_a) && writable;
    writable = fchk_write_real_array(text, "Alpha MO coefficients", ca_flat.data(), static_cast<int>(ca_flat.size())) &&
               writable;
    if (write_beta) {
        // The energies have the same layout as the columns, so the beta part starts n_a entries
        // in; the check against n_cols guarantees that n_b entries follow.
        writable = fchk_write_real_array(text, "Beta Orbital Energies", wf.mo_energy.data() + n_a, n_b) && writable;
        writable =
            fchk_write_real_array(text, "Beta MO coefficients", cb_flat.data(), static_cast<int>(cb_flat.size())) &&
            writable;
    }
    writable =
        fchk_write_real_array(text, "Total SCF Density", d_ltri.data(), static_cast<int>(d_ltri.size())) && writable;
    if (write_spin)
        writable =
            fchk_write_real_array(text, "Spin SCF Density", s_ltri.data(), static_cast<int>(s_ltri.size())) && writable;
    refuse_unwritable(writable, text, ierr);
}

void write_fchk_xtb(const std::string& filename, const wavefunction& wf, int& ierr,
                    std::optional<std::string_view> title) {
    std::string text;
    fchk_xtb_text(wf, title, text, ierr);
    if (ierr != 0) return;
    write_output_text(filename, text, "fchk-xtb", ierr);
}

}  // namespace pravik
