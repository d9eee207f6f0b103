#include "bop/connectivity.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "bop/alloc_guard.h"
#include "bop/layer_decomp.h"
#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "linalg/linalg.h"

namespace pravik {

namespace {

using bop_detail::require_unallocated;

// ---------------------------------------------------------------------------------------------
// Bond orders
// ---------------------------------------------------------------------------------------------

// Sum of P(mu,nu)^2 over the functions of atom A (rows, inner) and atom B (columns, outer);
// 0 when either atom has no functions (lbat first > last).
double pair_square_sum(const Matrix& P, const IntMatrix& lbat, int a, int b) {
    const int a1 = lbat(a, 0), a2 = lbat(a, 1);
    const int b1 = lbat(b, 0), b2 = lbat(b, 1);
    if (a1 > a2 || b1 > b2) return 0.0;
    double s = 0.0;
    for (int nu = b1 - 1; nu < b2; ++nu) {
        const double* col = P.col(nu);
        for (int mu = a1 - 1; mu < a2; ++mu) s += col[mu] * col[mu];
    }
    return s;
}

bool atom_has_functions(const IntMatrix& lbat, int a) { return lbat(a, 0) <= lbat(a, 1); }

bool spin_blocks_usable(bool spin, const Matrix* d_alpha, const Matrix* d_beta) {
    return spin && d_alpha != nullptr && d_beta != nullptr && !d_alpha->empty() && !d_beta->empty();
}

// pair_mask (created here) from a symmetric bond-order matrix: 1 where strictly above threshold.
// A not-a-number bond order compares false and leaves the pair out.
void mask_from_bond_orders(const Matrix& bo, double threshold, IntMatrix& pair_mask) {
    const int n_atoms = bo.rows;
    pair_mask.assign(n_atoms, n_atoms, 0);
    for (int a = 0; a < n_atoms; ++a)
        for (int b = a + 1; b < n_atoms; ++b)
            if (bo(a, b) > threshold) pair_mask(a, b) = pair_mask(b, a) = 1;
}

// ---------------------------------------------------------------------------------------------
// List and pathway texts
// ---------------------------------------------------------------------------------------------

constexpr std::size_t kTokenWidth = 256;  // work field of one token; longer tokens are cut

bool is_read_blank(char c) { return c == ' ' || c == '\t'; }

// Reads one integer in free form from a field: surrounding blanks ignored, optional sign, then
// digits ending at a blank, a '/' or the end of the field. An empty field, anything else after
// the digits, or a value outside the 32-bit range is a failure.
bool read_free_int(const std::string& field, long long& value) {
    std::size_t p = 0;
    const std::size_t n = field.size();
    while (p < n && is_read_blank(field[p])) ++p;
    if (p == n) return false;
    bool negative = false;
    if (field[p] == '+' || field[p] == '-') {
        negative = field[p] == '-';
        ++p;
    }
    const std::size_t digits_start = p;
    long long v = 0;
    while (p < n && field[p] >= '0' && field[p] <= '9') {
        v = v * 10 + (field[p] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
        ++p;
    }
    if (p == digits_start) return false;
    if (p < n && !is_read_blank(field[p]) && field[p] != '/') return false;
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = v;
    return true;
}

// Text of the field without trailing blanks (as the messages print it).
std::string without_trailing_blanks(const std::string& s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
}

// Left-adjusted work field of a token: leading blanks removed, cut to kTokenWidth characters.
std::string token_field(const std::string& s) { return std::string(left_adjusted(s).substr(0, kTokenWidth)); }

// Parser message in free-form list output: a leading blank, then the text.
void list_message(const std::string& text) { con_line(" " + text); }
void list_message(const std::string& text, long long value) {
    con_line(" " + text + fmt_list_int(value));
}

// Reads one 1-based index from a field and checks it against 1..n_max. On failure prints the
// parser's message (bad_text + the field, or range_text + the value) and sets ierr to the
// matching code.
bool read_checked_index(const std::string& field, long long n_max, const char* bad_text, int bad_code,
                        const char* range_text, int range_code, long long& value, int& ierr) {
    if (!read_free_int(field, value)) {
        list_message(bad_text + without_trailing_blanks(field));
        ierr = bad_code;
        return false;
    }
    if (value <= 0 || value > n_max) {
        list_message(range_text, value);
        ierr = range_code;
        return false;
    }
    return true;
}

// Splits a list text into its comma-separated tokens: blanks and commas before a token are
// skipped, a token runs to the next comma (or the last non-blank character), and blank tokens
// are dropped. Each token is returned left-adjusted in its work field. Calls visit(token) in
// order until it returns false.
template <typename Visit>
void for_each_token(const std::string& text, Visit&& visit) {
    const std::size_t last = trim_right(text).size();  // one past the last non-blank
    std::size_t p = 0;
    for (;;) {
        while (p < last && (text[p] == ' ' || text[p] == ',')) ++p;
        if (p >= last) return;
        std::size_t q = text.find(',', p);
        if (q == std::string::npos || q > last) q = last;
        const std::string token = token_field(text.substr(p, q - p));
        p = q;
        if (trim_right(token).empty()) continue;
        if (!visit(token)) return;
    }
}

}  // namespace

void compute_bond_orders_direct(const Matrix& D, const IntMatrix& lbat, double threshold,
                                IntMatrix& pair_mask, bool spin, const Matrix* d_alpha,
                                const Matrix* d_beta, Matrix* wiberg_bo_matrix) {
    require_unallocated(pair_mask, "pair_mask");
    if (wiberg_bo_matrix) require_unallocated(*wiberg_bo_matrix, "wiberg_bo_matrix");
    const int n_atoms = lbat.rows;
    const bool use_spin = spin_blocks_usable(spin, d_alpha, d_beta);
    pair_mask.assign(n_atoms, n_atoms, 0);
    if (wiberg_bo_matrix) wiberg_bo_matrix->assign(n_atoms, n_atoms, 0.0);
    // Every pair on its own (about a nanosecond per element of the density's upper triangle),
    // atoms shared out over a team for a large basis.
    const double work = 0.5 * static_cast<double>(D.rows) * D.rows * (use_spin ? 2.0 : 1.0);
#pragma omp parallel for schedule(dynamic, 8) num_threads(team_for_work(work, n_atoms))
    for (int a = 0; a < n_atoms; ++a) {
        for (int b = a + 1; b < n_atoms; ++b) {
            // Closed shell D = 2 Pa: 0.5 sum D^2 = sum Pa^2 + sum Pb^2, so both forms agree.
            const double w = use_spin ? pair_square_sum(*d_alpha, lbat, a, b) +
                                            pair_square_sum(*d_beta, lbat, a, b)
                                      : 0.5 * pair_square_sum(D, lbat, a, b);
            if (wiberg_bo_matrix) (*wiberg_bo_matrix)(a, b) = (*wiberg_bo_matrix)(b, a) = w;
            if (w > threshold) pair_mask(a, b) = pair_mask(b, a) = 1;
        }
    }
}

void wiberg_by_layers(const Matrix& density, const IntMatrix& lbat, int n_atoms, bool spin,
                      Matrix& bo) {
    bo.fill(0.0);
    const int n = density.rows;
    std::vector<double> eigenvalues;
    Matrix eigenvectors;
    std::vector<eigen_group> groups;
    diagonalize_and_group(density, n, eigenvalues, eigenvectors, groups);
    if (groups.empty()) return;

    const double f = spin ? 1.0 : 2.0;  // occupation of a fully occupied layer orbital
    const double s = spin ? 1.0 : 0.5;  // pair scale of the index
    Matrix p_cum(n, n, 0.0);
    Matrix w_prev(n_atoms, n_atoms, 0.0);
    Matrix w_cur(n_atoms, n_atoms, 0.0);
    for (const eigen_group& g : groups) {
        const int m = g.last - g.first + 1;
        // p_cum += f * C_g C_g^T, C_g = the group's eigenvector columns (contiguous in storage).
        const double* c_g = eigenvectors.col(g.first - 1);
        blas_gemm('N', 'T', n, n, m, f, c_g, n, c_g, n, 1.0, p_cum.ptr(), n);

        w_cur.fill(0.0);
        for (int a = 0; a < n_atoms; ++a) {
            if (!atom_has_functions(lbat, a)) continue;
            for (int b = a + 1; b < n_atoms; ++b) {
                if (!atom_has_functions(lbat, b)) continue;
                w_cur(a, b) = w_cur(b, a) = s * pair_square_sum(p_cum, lbat, a, b);
            }
        }
        const double w = spin ? g.mean : 0.5 * g.mean;
        for (std::size_t k = 0; k < bo.data.size(); ++k)
            bo.data[k] += (w_cur.data[k] - w_prev.data[k]) * w;
        w_prev = w_cur;
    }
}

void compute_wiberg_bond_orders(const Matrix& D, const IntMatrix& lbat, double threshold,
                                IntMatrix& pair_mask, bool spin, const Matrix* d_alpha,
                                const Matrix* d_beta, Matrix* wiberg_bo_matrix) {
    require_unallocated(pair_mask, "pair_mask");
    if (wiberg_bo_matrix) require_unallocated(*wiberg_bo_matrix, "wiberg_bo_matrix");
    const int n_atoms = lbat.rows;
    Matrix bo(n_atoms, n_atoms, 0.0);
    if (spin_blocks_usable(spin, d_alpha, d_beta)) {
        Matrix bo_alpha(n_atoms, n_atoms, 0.0), bo_beta(n_atoms, n_atoms, 0.0);
        wiberg_by_layers(*d_alpha, lbat, n_atoms, true, bo_alpha);
        wiberg_by_layers(*d_beta, lbat, n_atoms, true, bo_beta);
        for (std::size_t k = 0; k < bo.data.size(); ++k)
            bo.data[k] = bo_alpha.data[k] + bo_beta.data[k];
    } else {
        wiberg_by_layers(D, lbat, n_atoms, false, bo);
    }
    mask_from_bond_orders(bo, threshold, pair_mask);
    if (wiberg_bo_matrix) *wiberg_bo_matrix = std::move(bo);
}

void pair_mask_to_matrix(const IntMatrix& pair_mask, Matrix& pm) {
    require_unallocated(pm, "pm");
    const int n = pair_mask.rows;
    pm.assign(n, pair_mask.cols, 0.0);
    for (std::size_t k = 0; k < pm.data.size(); ++k) pm.data[k] = pair_mask.data[k];
    for (int i = 0; i < n; ++i) {
        double row = 0.0;
        for (int j = 0; j < pm.cols; ++j) row += pm(i, j);
        pm(i, i) = row;
    }
}

void parse_atom_list(const std::string& text, int n_max, std::vector<std::int32_t>& indices,
                     int& n_indices, int& ierr, const std::string& item) {
    require_unallocated(indices, "indices");
    // The messages name what the list numbers: "atom" in mid-sentence, "Atom" at its start.
    std::string Item = item;
    if (!Item.empty() && Item[0] >= 'a' && Item[0] <= 'z') Item[0] = static_cast<char>(Item[0] - 'a' + 'A');
    ierr = 0;
    n_indices = 0;
    // Collected in growing storage: repeats and overlapping ranges may name more than n_max.
    std::vector<std::int32_t> collected;
    for_each_token(text, [&](const std::string& token) {
        const std::size_t c = token.find(':');
        if (c != std::string::npos) {
            const std::string start_field = token.substr(0, c);
            const std::string end_field = token.substr(c + 1);
            long long start = 0, end = 0;
            if (!read_free_int(start_field, start)) {
                list_message("ERROR: Invalid range start: " + without_trailing_blanks(start_field));
                ierr = 1;
                return false;
            }
            if (!read_free_int(end_field, end)) {
                list_message("ERROR: Invalid range end: " + without_trailing_blanks(end_field));
                ierr = 2;
                return false;
            }
            if (start <= 0 || end <= 0) {
                list_message("ERROR: " + Item + " indices must be >= 1");
                ierr = 3;
                return false;
            }
            if (std::max(start, end) > n_max) {
                list_message("ERROR: " + Item + " index out of range");
                ierr = 4;
                return false;
            }
            // A backward range is empty.
            for (long long v = start; v <= end; ++v) collected.push_back(static_cast<std::int32_t>(v - 1));
        } else {
            long long v = 0;
            const std::string bad_text = "ERROR: Invalid " + item + " index: ";
            const std::string range_text = "ERROR: " + Item + " index out of range: ";
            if (!read_checked_index(token, n_max, bad_text.c_str(), 5, range_text.c_str(), 6, v, ierr))
                return false;
            collected.push_back(static_cast<std::int32_t>(v - 1));
        }
        n_indices = static_cast<int>(collected.size());
        return true;
    });
    n_indices = static_cast<int>(collected.size());
    if (ierr == 0) indices = std::move(collected);
}

void parse_pathway(const std::string& text, int n_atoms, IntMatrix& bonds, int& n_bonds,
                   int& ierr) {
    require_unallocated(bonds, "bonds");
    ierr = 0;
    n_bonds = 0;
    // Growing storage: a closed ring through every atom holds n_atoms + 1 atoms in one chain.
    std::vector<std::int32_t> pair_first, pair_second;
    std::vector<std::int32_t> chain;
    for_each_token(text, [&](const std::string& token) {
        chain.clear();
        const std::size_t last = trim_right(token).size();
        std::size_t p = 0;
        for (;;) {
            // A '-' only separates: leading, doubled and trailing dashes add nothing.
            while (p < last && token[p] == '-') ++p;
            if (p >= last) break;
            std::size_t q = token.find('-', p);
            if (q == std::string::npos || q > last) q = last;
            const std::string field = token_field(token.substr(p, q - p));
            p = q;
            long long v = 0;
            if (!read_checked_index(field, n_atoms, "ERROR: Invalid atom index in pathway: ", 1,
                                    "ERROR: Atom index out of range in pathway: ", 2, v, ierr))
                return false;
            chain.push_back(static_cast<std::int32_t>(v - 1));
        }
        for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
            pair_first.push_back(std::min(chain[k], chain[k + 1]));
            pair_second.push_back(std::max(chain[k], chain[k + 1]));
            n_bonds = static_cast<int>(pair_first.size());
        }
        return true;
    });
    n_bonds = static_cast<int>(pair_first.size());
    if (ierr != 0) return;
    bonds.assign(n_bonds, 2, 0);
    for (int k = 0; k < n_bonds; ++k) {
        bonds(k, 0) = pair_first[k];
        bonds(k, 1) = pair_second[k];
    }
}

void pathway_pair_mask(const IntMatrix& bonds, int n_bonds, int n_atoms, Matrix& pm,
                       IntMatrix& pair_mask) {
    require_unallocated(pm, "pm");
    require_unallocated(pair_mask, "pair_mask");
    pm.assign(n_atoms, n_atoms, 0.0);
    pair_mask.assign(n_atoms, n_atoms, 0);
    const int count = std::min(n_bonds, bonds.rows);
    for (int k = 0; k < count; ++k) {
        const int a = bonds(k, 0), b = bonds(k, 1);
        if (a < 0 || a >= n_atoms || b < 0 || b >= n_atoms) continue;
        pm(a, b) = pm(b, a) = 1.0;
        pair_mask(a, b) = pair_mask(b, a) = 1;
    }
    for (int i = 0; i < n_atoms; ++i) {
        double row = 0.0;
        for (int j = 0; j < n_atoms; ++j) row += pm(i, j);
        pm(i, i) = row;
    }
}

void fragment_pair_mask(Matrix& pm, IntMatrix& pair_mask, const std::vector<std::int32_t>& indices,
                        int n_atoms) {
    std::vector<char> inside(static_cast<std::size_t>(std::max(n_atoms, 0)), 0);
    for (std::int32_t k : indices)
        if (k >= 0 && k < n_atoms) inside[k] = 1;
    for (int i = 0; i < n_atoms; ++i) {
        if (inside[i]) continue;
        for (int j = 0; j < n_atoms; ++j) {
            pm(i, j) = pm(j, i) = 0.0;
            pair_mask(i, j) = pair_mask(j, i) = 0;
        }
    }
    for (int i = 0; i < n_atoms; ++i) {
        if (!inside[i]) continue;
        double row = 0.0;
        for (int j = 0; j < n_atoms; ++j) row += pm(i, j);
        pm(i, i) = row - pm(i, i);
    }
}

}  // namespace pravik
