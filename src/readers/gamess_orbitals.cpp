#include "readers/gamess_orbitals.h"

#include <algorithm>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

bool blank_line(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Cartesian functions of an L code: S 1, P 3, L (SP) 4, D..I (L+1)(L+2)/2; 0 for anything else.
int cart_count(int code) {
    if (code == -1) return 4;
    if (code < 0 || code > 6) return 0;
    return (code + 1) * (code + 2) / 2;
}

// Position (1-based, within the shell) of the printed row that becomes row i, for F, G, H, I.
// GAMESS-US prints F as XXX YYY ZZZ XXY XXZ YYX YYZ ZZX ZZY XYZ and G as XXXX YYYY ZZZZ XXXY
// XXXZ YYYX YYYZ ZZZX ZZZY XXYY XXZZ YYZZ XXYZ YYXZ ZZXY; the transformation takes F as XXX YYY
// ZZZ XYY XXY XXZ XZZ YZZ YYZ XYZ and G..I by ascending power of x and, for one power of x,
// ascending power of y (ZZZZ first, XXXX last).
const int kPermF[10] = {1, 2, 3, 6, 4, 5, 8, 9, 7, 10};
const int kPermG[15] = {3, 9, 12, 7, 2, 8, 15, 14, 6, 11, 13, 10, 5, 4, 1};
const int kPermH[21] = {3, 9, 15, 13, 7, 2, 8, 18, 21, 17, 6, 14, 20, 19, 12, 11, 16, 10, 5, 4, 1};
const int kPermI[28] = {3,  9,  15, 21, 13, 7,  2,  8,  18, 27, 25, 17, 6, 14,
                        26, 28, 24, 12, 20, 23, 22, 19, 11, 16, 10, 5,  4, 1};

const int* permutation(int code) {
    switch (code) {
        case 3: return kPermF;
        case 4: return kPermG;
        case 5: return kPermH;
        case 6: return kPermI;
        default: return nullptr;
    }
}

// The orbital header of RHF and ROHF runs.
int closed_shell_header(const gamess_text& text, int p, int& status) {
    status = 0;
    if (p >= 1) {
        const int h = gamess_find_line(text, "MOLECULAR ORBITALS", p);
        if (h == 0) {
            con_line("  gamess: 'MOLECULAR ORBITALS' header (post-OPT) not found.");
            status = 2;
        }
        return h;
    }
    const int h = gamess_find_line(text, "EIGENVECTORS", 1);
    if (h == 0) {
        con_line("  gamess: EIGENVECTORS section not found.");
        status = 2;
    }
    return h;
}

}  // namespace

bool gamess_column_line(std::string_view line, int& first, int& count) {
    if (blank_line(line)) return false;
    for (char ch : line)
        if (ch != ' ' && ch != '\t' && (ch < '0' || ch > '9')) return false;
    std::string_view it[6];
    const int n = list_items(line, it, 6);
    if (n < 1 || n > 5) return false;
    int v[5];
    for (int k = 0; k < n; ++k)
        if (!list_int(it[k], v[k])) return false;
    if (v[0] <= 0) return false;
    for (int k = 1; k < n; ++k)
        if (v[k] != v[k - 1] + 1) return false;
    first = v[0];
    count = n;
    return true;
}

void gamess_read_mo_block(const gamess_text& text, int h, int n_ao_cart, int n_mo_read, int n_needed,
                          gamess_orbital_set& set, int& last_line, int& status) {
    status = 0;
    set.c.assign(n_ao_cart, 0);
    set.values.clear();
    set.n_read = 0;
    last_line = h;
    int n = 0, s = h + 1, expect_first = 0;
    double vals[5];
    while (n < n_mo_read) {
        int r = 0, first = 0, c = 0;
        if (n == 0) {
            // The first block: the first column-number line after the header.
            for (int i = s; i <= text.n_lines && r == 0; ++i)
                if (gamess_column_line(gamess_line_view(text, i, 512), first, c)) r = i;
        } else {
            // A further block follows the previous one after blank lines only and continues its
            // numbering; anything else (another table, the next section) ends the orbitals.
            int i = s;
            while (i <= text.n_lines && blank_line(gamess_line_view(text, i, 512))) ++i;
            if (i <= text.n_lines && gamess_column_line(gamess_line_view(text, i, 512), first, c) &&
                first == expect_first)
                r = i;
        }
        if (r == 0) break;
        const int take = std::min(c, n_mo_read - n);
        int st = 0;
        parse_trailing_reals(gamess_line_view(text, r + 1, 512), c, vals, st);
        if (st != 0 || r + 1 > text.n_lines) {
            con_line("  gamess: failed to parse orbital-energies row.");
            status = 4;
            return;
        }
        // Room for this block's columns; the matrix grows only with columns the log holds.
        set.c.data.resize(static_cast<std::size_t>(n + take) * n_ao_cart, 0.0);
        set.c.cols = n + take;
        for (int k = 0; k < take; ++k) set.values.push_back(vals[k]);
        for (int j = 1; j <= n_ao_cart; ++j) {
            const int row = r + 2 + j;
            if (row > text.n_lines) {
                con_line("  gamess: ran out of lines reading AO row " + fmt_i0(j));
                status = 4;
                return;
            }
            parse_trailing_reals(gamess_line_view(text, row, 512), c, vals, st);
            if (st != 0) {
                con_line("  gamess: failed parsing AO row " + fmt_i0(j));
                status = 4;
                return;
            }
            for (int k = 0; k < take; ++k) set.c(j - 1, n + k) = vals[k];
        }
        n += take;
        last_line = r + 2 + n_ao_cart;
        s = last_line + 1;
        expect_first = first + c;
    }
    set.n_read = n;
    // A run that ended early is enough when it holds every orbital that is needed (the
    // occupied ones); no block at all never is.
    const int need = n == 0 ? n_mo_read : n_needed;
    if (n < n_mo_read && n < need) {
        con_line("  gamess: read " + fmt_i0(n) + " MOs, expected " + fmt_i0(need));
        status = 4;
    }
}

void gamess_read_closed_shell_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_needed, int p,
                                  gamess_orbital_set& set, int& status) {
    const int h = closed_shell_header(text, p, status);
    if (status != 0) return;
    int last = 0;
    gamess_read_mo_block(text, h, n_ao_cart, n_mo_read, n_needed, set, last, status);
}

void gamess_read_uhf_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_alpha, int n_beta, int p,
                         gamess_orbital_set& alpha, gamess_orbital_set& beta, int& status) {
    status = 0;
    const char* header = p >= 1 ? "MOLECULAR ORBITALS" : "EIGENVECTORS";
    const int ma = gamess_find_line(text, "ALPHA SET", p >= 1 ? p : 1);
    if (ma == 0) {
        con_line("  gamess: '----- ALPHA SET -----' marker not found.");
        status = 2;
        return;
    }
    const int ha = gamess_find_line(text, header, ma + 1);
    if (ha == 0) {
        con_line("  gamess: orbital-block header not found after ALPHA SET.");
        status = 2;
        return;
    }
    int last = 0;
    gamess_read_mo_block(text, ha, n_ao_cart, n_mo_read, std::min(n_alpha, n_mo_read), alpha, last, status);
    if (status != 0) return;
    const int mb = gamess_find_line(text, "BETA SET", last + 1);
    if (mb == 0) {
        con_line("  gamess: '----- BETA SET -----' marker not found.");
        status = 2;
        return;
    }
    const int hb = gamess_find_line(text, header, mb + 1);
    if (hb == 0) {
        con_line("  gamess: orbital-block header not found after BETA SET.");
        status = 2;
        return;
    }
    gamess_read_mo_block(text, hb, n_ao_cart, n_mo_read, std::min(n_beta, n_mo_read), beta, last, status);
}

void gamess_read_rohf_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_alpha, int n_beta, int p,
                          gamess_orbital_set& set, int& status) {
    gamess_read_closed_shell_mos(text, n_ao_cart, n_mo_read, std::min(n_alpha, n_mo_read), p, set, status);
    if (status != 0) return;
    set.occ.assign(set.n_read, 0.0);
    for (int j = 0; j < set.n_read; ++j) {
        if (j < n_beta) set.occ[j] = 2.0;
        else if (j < n_alpha) set.occ[j] = 1.0;
    }
}

void gamess_read_mcscf_nos(const gamess_text& text, int n_ao_cart, int n_mo_read, int ncore, int nact, int p,
                           gamess_orbital_set& set, int& status) {
    status = 0;
    const int h = gamess_find_line(text, "MCSCF NATURAL ORBITALS", p >= 1 ? p : 1);
    if (h == 0) {
        con_line("  gamess: 'MCSCF NATURAL ORBITALS' header not found.");
        status = 2;
        return;
    }
    int last = 0;
    gamess_read_mo_block(text, h, n_ao_cart, n_mo_read, n_mo_read, set, last, status);
    if (status != 0) return;
    set.occ.assign(set.n_read, 0.0);
    for (int j = 0; j < set.n_read; ++j) {
        if (j < ncore) {
            set.occ[j] = 2.0;
        } else if (j < ncore + nact) {
            // The printed row holds the natural occupation; natural orbitals have no energy.
            set.occ[j] = set.values[j];
            set.values[j] = 0.0;
        }
    }
}

void gamess_reorder_ao_rows(Matrix& c, const std::vector<int>& shell_codes, int n_ao_cart, int& status) {
    status = 0;
    long long total = 0;
    for (int code : shell_codes) total += cart_count(code);
    if (total != n_ao_cart || c.rows != n_ao_cart) {
        con_line("  gamess: reorder offset mismatch off=" + fmt_i0(total) + "  n_ao_cart=" + fmt_i0(n_ao_cart));
        status = 4;
        return;
    }
    std::vector<double> scratch;
    int o = 0;
    for (int code : shell_codes) {
        const int k = cart_count(code);
        const int* perm = permutation(code);
        if (perm != nullptr) {
            scratch.resize(static_cast<std::size_t>(k));
            for (int m = 0; m < c.cols; ++m) {
                for (int i = 0; i < k; ++i) scratch[i] = c(o + perm[i] - 1, m);
                for (int i = 0; i < k; ++i) c(o + i, m) = scratch[i];
            }
        }
        o += k;
    }
}

}  // namespace pravik
