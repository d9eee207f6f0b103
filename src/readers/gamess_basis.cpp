#include "readers/gamess_basis.h"

#include <algorithm>
#include <climits>
#include <map>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

// Largest number of primitives a symmetry expansion may produce: far beyond any real basis
// (ten thousand atoms of thirty primitives each stay below a third of a million), small
// enough that a damaged table cannot make the copies exhaust the memory.
constexpr long long kMaxExpandedPrims = 1LL << 24;

int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Blank/tab-separated tokens of s (commas are part of a token here).
int count_tokens(std::string_view s, int stop_at) {
    int n = 0;
    std::size_t i = 0;
    while (n < stop_at) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        ++n;
    }
    return n;
}

}  // namespace

int gamess_shell_code(char letter) {
    // Indexed by the offset from 'D': D E F G H I J K L M N O P Q R S.
    static const int table[16] = {2, -99, 3, 4, 5, 6, -99, -99, -1, -99, -99, -99, 1, -99, -99, 0};
    if (letter < 'D' || letter > 'S') return -99;
    return table[letter - 'D'];
}

void gamess_read_basis_table(const gamess_text& text, gamess_shell_table& table, int& status) {
    status = 0;
    table = gamess_shell_table{};
    const int h = gamess_find_line(text, "ATOMIC BASIS SET", 1);
    if (h == 0) {
        con_line("  gamess: ATOMIC BASIS SET table not found");
        status = 2;
        return;
    }
    // The printed totals size the table; a total larger than the log has lines cannot be true
    // and counts only as far as the lines go.
    int t_sh = 0, t_pr = 0;
    gamess_find_int_after_eq(text, "TOTAL NUMBER OF BASIS SET SHELLS", t_sh);
    gamess_find_int_after_eq(text, "NUMBER OF PRIMITIVE GAUSSIAN", t_pr);
    const int shell_cap = std::max(std::min(t_sh, text.n_lines), 1024);
    const int prim_cap = std::max(std::min(t_pr, text.n_lines), 4096);

    gamess_shell_table t;
    int current_atom = 0;
    long long last_shell = -1;
    for (int i = h + 5; i <= text.n_lines; ++i) {
        const std::string_view line = gamess_line_view(text, i, 256);
        if (line.find("TOTAL NUMBER OF BASIS SET SHELLS") != std::string_view::npos) break;
        // An atom label: the line's only token, and not a number ("C", "C1", "OXYGEN", "H12").
        const int n_tok = count_tokens(line, 6);
        if (n_tok == 1) {
            const std::string_view label = trimmed(line, kBlanksTabs);
            double x = 0.0;
            if (!first_list_real(label, x)) {
                ++current_atom;
                last_shell = -1;
                t.block_labels.emplace_back(label.substr(0, std::min<std::size_t>(label.size(), 8)));
                continue;
            }
        }
        // A primitive line: shell number, type letter, primitive number, exponent, one or two
        // coefficients. Before the first atom label anything else is a heading; after it, the
        // first line that is neither blank, a label nor a primitive line ends the table (the
        // orbital blocks further down must never read as primitives).
        std::string_view it[6];
        const int n_items = n_tok >= 5 ? list_items(line, it, 6) : 0;
        int shell = 0, prim_no = 0;
        double expo = 0.0, c1 = 0.0, c2 = 0.0;
        const bool primitive_line =
            n_items >= 5 && list_int(it[0], shell) && !it[1].empty() &&
            ((it[1][0] >= 'A' && it[1][0] <= 'Z') || (it[1][0] >= 'a' && it[1][0] <= 'z')) &&
            list_int(it[2], prim_no) && list_real(it[3], expo) && list_real(it[4], c1) &&
            !(n_items >= 6 && n_tok >= 6 && !list_real(it[5], c2));
        if (current_atom == 0) continue;
        if (!primitive_line) {
            if (n_tok == 0) continue;
            break;
        }
        if (shell != last_shell) {
            if (t.n_shells + 1 > shell_cap) {
                con_line("  gamess: shell array overflow at cap=" + fmt_i0(shell_cap));
                status = 4;
                return;
            }
            const std::string_view type = it[1].substr(0, std::min<std::size_t>(it[1].size(), 4));
            const int code = gamess_shell_code(type[0]);
            if (code == -99) {
                con_line("  gamess: unknown shell type: " + std::string(type));
                status = 3;
                return;
            }
            ++t.n_shells;
            t.sh_atom.push_back(current_atom);
            t.sh_type.push_back(code);
            t.sh_nprim.push_back(0);
            t.sh_prim_start.push_back(t.n_prims + 1);
            t.sh_global_idx.push_back(shell);
            if (code == -1) t.has_sp_shell = true;
            last_shell = shell;
        }
        if (t.n_prims + 1 > prim_cap) {
            con_line("  gamess: primitive array overflow at cap=" + fmt_i0(prim_cap));
            status = 4;
            return;
        }
        ++t.n_prims;
        ++t.sh_nprim.back();
        t.prim_exp.push_back(expo);
        t.prim_coef.push_back(c1);
        t.prim_coef_sp_p.push_back(c2);
    }
    if (t.n_shells == 0) {
        con_line("  gamess: no shells parsed in ATOMIC BASIS SET table.");
        status = 2;
        return;
    }
    // The table ends with the last atom block that holds a shell; single words printed after
    // it (headings, rules) are not atoms.
    t.block_labels.resize(static_cast<std::size_t>(t.sh_atom.back()));
    table = std::move(t);
}

void append_basis_block(const gamess_shell_table& printed, int first_shell, int n_block_shells, int expected_prims,
                        int target_atom, int shell_cap, int prim_cap, gamess_shell_table& expanded, int& status) {
    status = 0;
    if (static_cast<long long>(expanded.n_shells) + n_block_shells > shell_cap) {
        con_line("  gamess: expand_symmetry_basis shell capacity overflow");
        status = 4;
        return;
    }
    if (static_cast<long long>(expanded.n_prims) + expected_prims > prim_cap) {
        con_line("  gamess: expand_symmetry_basis primitive capacity overflow");
        status = 4;
        return;
    }
    int copied = 0;
    for (int k = 0; k < n_block_shells; ++k) {
        const int s = first_shell - 1 + k;
        const int np = printed.sh_nprim[s];
        const int p0 = printed.sh_prim_start[s] - 1;
        expanded.sh_atom.push_back(target_atom);
        expanded.sh_type.push_back(printed.sh_type[s]);
        expanded.sh_nprim.push_back(np);
        expanded.sh_prim_start.push_back(expanded.n_prims + 1);
        for (int q = 0; q < np; ++q) {
            expanded.prim_exp.push_back(printed.prim_exp[p0 + q]);
            expanded.prim_coef.push_back(printed.prim_coef[p0 + q]);
            expanded.prim_coef_sp_p.push_back(printed.prim_coef_sp_p[p0 + q]);
        }
        expanded.n_prims += np;
        copied += np;
        if (printed.sh_type[s] == -1) expanded.has_sp_shell = true;
    }
    expanded.n_shells += n_block_shells;
    if (copied != expected_prims) {
        con_line("  gamess: append_basis_block prim count mismatch (got " + fmt_i0(copied) + " expected " +
                 fmt_i0(expected_prims));
        status = 4;
    }
}

void expand_symmetry_basis(const gamess_shell_table& printed, int n_atoms_total,
                           const std::vector<std::string>& atom_labels, const std::vector<double>& nuclear_charges,
                           int t_sh, gamess_shell_table& expanded, int& status) {
    status = 0;
    expanded = gamess_shell_table{};
    const int n_printed = static_cast<int>(printed.block_labels.size());
    if (n_printed == n_atoms_total) {
        expanded = printed;
        expanded.sh_global_idx.clear();
        expanded.block_labels.clear();
        return;
    }
    if (n_printed > n_atoms_total) {
        con_line("  gamess: basis section lists more atoms than molecule has (n_printed=" + fmt_i0(n_printed) +
                 ", n_atoms_total=" + fmt_i0(n_atoms_total));
        con_line("          Refusing to second-guess; check $DATA / COORD setting.");
        status = 4;
        return;
    }

    // Per printed block: first shell, shell count, first printed shell number, primitive count.
    // A block may hold no shell (an atom label with nothing under it).
    std::vector<int> first(n_printed, 0), count(n_printed, 0), g1(n_printed, -1), nprim(n_printed, 0);
    for (int s = 0; s < printed.n_shells; ++s) {
        const int u = printed.sh_atom[s] - 1;
        if (count[u] == 0) {
            first[u] = s + 1;
            g1[u] = printed.sh_global_idx[s];
        }
        ++count[u];
        nprim[u] += printed.sh_nprim[s];
    }
    const long long copies = n_atoms_total / n_printed + 2;
    const int shell_cap = clamp_int(printed.n_shells * copies);
    const int prim_cap = clamp_int(std::min(printed.n_prims * copies, kMaxExpandedPrims));

    // The printed shell numbers are those of the last atom of each set of symmetry-equivalent
    // atoms, which follow one another in the coordinate list. Walking the atoms with a running
    // shell number, the atom whose first shell carries a block's first printed number owns it;
    // the atoms before it in its set take the block of their label that comes next in the table.
    std::map<long long, int> block_at;   // first printed shell number -> block
    for (int u = 0; u < n_printed; ++u)
        if (count[u] > 0) block_at.emplace(g1[u], u);
    std::vector<int> charge_ref(n_printed, -1);   // first atom that took the block
    long long running = 1;
    for (int a = 0; a < n_atoms_total; ++a) {
        int b = -1;
        const auto owned = block_at.find(running);
        if (owned != block_at.end()) b = owned->second;
        if (b < 0) {
            // The first block printed after the running shell number, then search forward and
            // back from it for the atom's label.
            const auto after = block_at.upper_bound(running);
            const int next = after == block_at.end() ? n_printed : after->second;
            for (int u = next; u < n_printed && b < 0; ++u)
                if (printed.block_labels[u] == atom_labels[a]) b = u;
            for (int u = std::min(next, n_printed) - 1; u >= 0 && b < 0; --u)
                if (printed.block_labels[u] == atom_labels[a]) b = u;
            if (b < 0) {
                con_line("  gamess: atom " + fmt_i0(a + 1) + " (" + atom_labels[a] +
                         ") has no basis block of its label in the ATOMIC BASIS SET table.");
                status = 4;
                return;
            }
        }
        if (printed.block_labels[b] != atom_labels[a]) {
            con_line("  gamess: atom " + fmt_i0(a + 1) + " (" + atom_labels[a] + ") meets the basis block of " +
                     printed.block_labels[b] + " at shell " + fmt_i0(running) + ".");
            status = 4;
            return;
        }
        if (charge_ref[b] < 0) {
            charge_ref[b] = a;
        } else if (nuclear_charges[a] != nuclear_charges[charge_ref[b]]) {
            con_line("  gamess: atoms " + fmt_i0(charge_ref[b] + 1) + " and " + fmt_i0(a + 1) + " (" +
                     atom_labels[a] + ") share a basis block but not their nuclear charge.");
            status = 4;
            return;
        }
        if (count[b] > 0) {
            append_basis_block(printed, first[b], count[b], nprim[b], a + 1, shell_cap, prim_cap, expanded, status);
            if (status != 0) return;
        }
        running += count[b];
    }
    if (t_sh > 0 && expanded.n_shells != t_sh) {
        con_line("  gamess: expanded shell count " + fmt_i0(expanded.n_shells) +
                 " does not match TOTAL NUMBER OF BASIS SET SHELLS=" + fmt_i0(t_sh));
        status = 4;
    }
}

}  // namespace pravik
