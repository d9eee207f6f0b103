/*
 * Reads the AOINFO section of a .49 archive into the atom, shell and primitive tables of the
 * parser state. The cursor, a 1-based line number, starts on the section title and is moved
 * forward by each block, so the blocks must be read in file order: the header counts size the
 * tables, shell types come from the codes, and those types then choose which coefficient block
 * each primitive keeps. A failure prints one line, sets status 2 and returns at once, leaving the
 * tables partly filled; have_aoinfo is set only at the very end.
 */
#include "nbo49/basis_section.h"

#include <algorithm>
#include <string>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "platform/number_parse.h"

namespace pravik {

namespace {

// Serves both as the number of codes stored per shell and as the length of the line buffer, so the
// codes taken from one line fit into the buffer.
constexpr int kCodesPerShell = 20;
constexpr int kValuesPerLine = 20;

bool contains(std::string_view s, std::string_view key) { return s.find(key) != std::string_view::npos; }

// Free-form read of n integers from a line.
bool read_ints(std::string_view line, int n, int* out) {
    // The position carries over from one integer to the next. Further items on the line are
    // ignored, and after a failure the first entries of out may already be overwritten.
    std::size_t pos = 0;
    for (int k = 0; k < n; ++k)
        if (!next_list_int(line, pos, out[k])) return false;
    return true;
}

// Header counts beyond what the file could possibly describe come from a damaged archive; they
// are refused before anything is sized by them.
bool counts_fit_file(const parser_state& ps) {
    // An atom or shell takes at least one line, and an exponent at least a digit and a separator,
    // hence half the byte count as the limit for primitives.
    const long long lines = ps.n_lines, bytes = static_cast<long long>(ps.text.size());
    return ps.n_atoms >= 0 && ps.n_shells >= 0 && ps.n_prims >= 0 && ps.n_atoms <= lines &&
           ps.n_shells <= lines && ps.n_prims <= bytes / 2;
}

void fail(const std::string& message, int& status) {
    con_line("  nbo49: " + message);
    status = 2;
}

// Whether the m values the number-list parser read from a line (asked for at most maxn) are all
// of the line's items up to maxn; otherwise item m is a value that does not read, and a block
// read on past it would take the following lines' numbers into the wrong places.
bool read_whole(std::string_view line, int m, int maxn, std::string& bad) {
    const auto items = list_items(line, static_cast<std::size_t>(maxn));
    // The number of values read is also the index of the first item that was not, which is why m
    // picks out the text to quote.
    if (m >= static_cast<int>(items.size())) return true;
    bad.assign(1, '\'').append(items[static_cast<std::size_t>(m)]).append(1, '\'');
    return false;
}

}  // namespace

nbo49_code nbo49_decode_code(int code) {
    nbo49_code c;
    // The hundreds give l, and a remainder above 50 marks a pure function: 253 becomes l = 2,
    // pure, component 3, while 203 is the Cartesian component 3 of the same l.
    c.l = code / 100;
    const int rest = code - 100 * c.l;
    c.pure = rest > 50 ? 1 : 0;
    c.component = rest - 50 * c.pure;
    return c;
}

bool nbo49_code_shell(int code, int& type, int& n_ao) {
    const nbo49_code c = nbo49_decode_code(code);
    // s and p codes are refused here because the caller has to tell s, p and combined sp shells
    // apart by looking at several codes. On a refusal type and n_ao keep their old values.
    if (c.l < 2 || c.l > 6 || c.component < 1) return false;
    // Code 255 gives n = 5 and type -2, code 206 gives n = 6 and type 2, and 256 is refused
    // because component 6 exceeds the 5 pure d functions.
    const int n = c.pure ? 2 * c.l + 1 : (c.l + 1) * (c.l + 2) / 2;
    if (c.component > n) return false;
    type = c.pure ? -c.l : c.l;
    n_ao = n;
    return true;
}

int nbo49_type_nfunc(int type) {
    // The sp type must be caught before the general formula for negative types, which would give 3
    // instead of 4; type -2 gives 5 and type 2 gives 6.
    if (type == -1) return 4;
    if (type == 0) return 1;
    if (type == 1) return 3;
    if (type >= 2) return (type + 1) * (type + 2) / 2;
    return 2 * -type + 1;
}

void nbo49_read_aoinfo(parser_state& ps, int& status) {
    status = 0;
    const int title = ps.cursor;

    // Header: n_atoms, n_shells, n_prims and a fourth value that is not kept.
    ps.cursor = title + 1;
    if (ps.cursor > ps.n_lines) return fail("unexpected EOF in AOINFO header", status);
    // The dashed line under the title is optional, so the header is looked for one line further
    // down only when there is one.
    if (nbo49_is_dash_line(nbo49_get_line(ps, ps.cursor))) {
        ps.cursor = title + 2;
        if (ps.cursor > ps.n_lines) return fail("unexpected EOF in AOINFO header", status);
    }
    int header[4];
    if (!read_ints(nbo49_get_line(ps, ps.cursor), 4, header))
        return fail("AOINFO header expected 4 integers (NBO7)", status);
    ps.n_atoms = header[0];
    ps.n_shells = header[1];
    ps.n_prims = header[2];
    if (!counts_fit_file(ps)) {
        const std::string counts = fmt_i0(ps.n_atoms) + " " + fmt_i0(ps.n_shells) + " " + fmt_i0(ps.n_prims);
        // The rejected counts go into the message first and are then zeroed, so that nothing can
        // later loop over tables that were never sized.
        ps.n_atoms = ps.n_shells = ps.n_prims = 0;
        return fail("AOINFO header counts out of range: " + counts, status);
    }
    ps.cursor += 1;
    nbo49_skip_dashes(ps);

    // Atoms: Z and x, y, z as written.
    ps.atom_z.assign(static_cast<std::size_t>(ps.n_atoms), 0);
    ps.atom_xyz.assign(ps.n_atoms, 3);
    for (int a = 0; a < ps.n_atoms; ++a) {
        if (ps.cursor > ps.n_lines) return fail("unexpected EOF in XYZ table", status);
        const std::string_view line = nbo49_get_line(ps, ps.cursor);
        std::size_t pos = 0;
        const bool ok = next_list_int(line, pos, ps.atom_z[a]) && next_list_real(line, pos, ps.atom_xyz(a, 0)) &&
                        next_list_real(line, pos, ps.atom_xyz(a, 1)) && next_list_real(line, pos, ps.atom_xyz(a, 2));
        if (!ok) return fail("XYZ parse error on atom " + fmt_i0(a + 1), status);
        ++ps.cursor;
    }

    // Shells: an info line (atom, number of codes, first primitive, primitives), then code lines.
    nbo49_skip_dashes(ps);
    const std::size_t ns = static_cast<std::size_t>(ps.n_shells);
    ps.shell_atom.assign(ns, 0);
    ps.shell_type.assign(ns, 0);
    ps.shell_nprim.assign(ns, 0);
    ps.shell_first_prim.assign(ns, 0);
    ps.shell_ncodes.assign(ns, 0);
    ps.shell_codes.assign(kCodesPerShell, ps.n_shells, 0);
    long long n_basis = 0;
    for (int s = 0; s < ps.n_shells; ++s) {
        if (ps.cursor > ps.n_lines) return fail("EOF in shell-info block", status);
        int info[4];
        if (!read_ints(nbo49_get_line(ps, ps.cursor), 4, info))
            return fail("shell-info parse error at shell " + fmt_i0(s + 1), status);
        ps.shell_atom[s] = info[0];
        const int ncomp = info[1];
        ps.shell_first_prim[s] = info[2];
        ps.shell_nprim[s] = info[3];
        ++ps.cursor;

        // total counts the codes read and decides when the shell is complete, while kept counts
        // those stored. A shell of 28 codes on lines of 20 and 8 therefore uses up both lines,
        // stores the first 20 and records 28 in shell_ncodes. Stopping at the stored codes would
        // leave the cursor on a code line where the next info line is expected.
        long long total = 0;
        int kept = 0;
        while (total < ncomp) {
            if (ps.cursor > ps.n_lines) return fail("EOF in NBO codes", status);
            std::int32_t buf[kCodesPerShell] = {};
            const std::string_view line = nbo49_get_line(ps, ps.cursor);
            std::string bad;
            if (!read_whole(line, fast_parse_ints(line, buf, kCodesPerShell), kCodesPerShell, bad))
                return fail("NBO code " + bad + " of shell " + fmt_i0(s + 1) + " on line " + fmt_i0(ps.cursor) +
                                " is not an integer",
                            status);
            // The buffer starts out zeroed, so the first zero marks the end of the line's codes; a
            // blank line contributes none and is simply passed.
            int m = 0;
            while (m < kCodesPerShell && buf[m] != 0) ++m;
            for (int k = 0; k < m && kept < kCodesPerShell; ++k) ps.shell_codes(kept++, s) = buf[k];
            total += m;
            ++ps.cursor;
        }
        ps.shell_ncodes[s] = static_cast<int>(std::min<long long>(total, INT32_MAX));

        // Type: the first code of l >= 2 decides; otherwise the s and p codes seen.
        bool seen_s = false, seen_p = false, decided = false;
        int type = 0, nfunc = 0;
        for (int k = 0; k < kept && !decided; ++k) {
            const int code = ps.shell_codes(k, s);
            if (code == 1 || code == 51) seen_s = true;
            else if ((code >= 101 && code <= 103) || (code >= 151 && code <= 153)) seen_p = true;
            else decided = nbo49_code_shell(code, type, nfunc);
        }
        // Codes 1, 101, 102, 103 set both flags and give the combined sp type -1 with 4 functions,
        // and 101 to 103 alone give type 1 with 3. A shell with no recognised code adds nothing to
        // n_basis.
        if (!decided) {
            if (seen_s && seen_p) type = -1, nfunc = 4;
            else if (seen_p) type = 1, nfunc = 3;
            else if (seen_s) type = 0, nfunc = 1;
            else type = 0, nfunc = 0;
        }
        ps.shell_type[s] = type;
        n_basis += nfunc;
    }
    ps.n_basis = static_cast<int>(std::min<long long>(n_basis, INT32_MAX));
    nbo49_skip_dashes(ps);

    // Exponents.
    const std::size_t np = static_cast<std::size_t>(ps.n_prims);
    ps.prim_exp.assign(np, 0.0);
    long long count = 0;
    double vals[kValuesPerLine];
    while (count < ps.n_prims && ps.cursor <= ps.n_lines) {
        const std::string_view line = nbo49_get_line(ps, ps.cursor);
        if (is_blank(line, kBlanksTabs)) {
            ++ps.cursor;
            continue;
        }
        // A dashed line or one with a colon belongs to the next block, so reading stops there and
        // the count check below reports any shortage.
        if (nbo49_is_dash_line(line) || contains(line, ":")) break;
        const int m = fast_parse_reals(line, vals, kValuesPerLine);
        std::string bad;
        if (!read_whole(line, m, kValuesPerLine, bad))
            return fail("exponent " + bad + " on line " + fmt_i0(ps.cursor) + " is not a number", status);
        // The second bound drops values beyond n_prims on the last line, which would otherwise be
        // written past the end of the table.
        for (int i = 0; i < m && count + i < ps.n_prims; ++i) ps.prim_exp[count + i] = vals[i];
        count += m;
        ++ps.cursor;
    }
    if (count < ps.n_prims)
        return fail("only read " + fmt_i0(count) + " of " + fmt_i0(ps.n_prims) + " exponents", status);

    // Shell type of each primitive (a later shell overwrites an earlier one).
    std::vector<int> prim_type(np, 0);
    for (int s = 0; s < ps.n_shells; ++s) {
        // First primitives are numbered from 1. The sum is formed in 64 bits so that a huge start
        // or length cannot overflow, and numbers outside 1..n_prims are skipped.
        const long long first = ps.shell_first_prim[s];
        for (long long k = first; k < first + ps.shell_nprim[s]; ++k)
            if (k >= 1 && k <= ps.n_prims) prim_type[k - 1] = ps.shell_type[s];
    }

    // Seven coefficient blocks, l = 0..6; each primitive keeps the block of its own shell's l.
    ps.prim_coef.assign(np, 0.0);
    ps.prim_coef_p.assign(np, 0.0);
    std::vector<double> block;
    // The whole block is read for each l even if no shell uses it, because the blocks follow one
    // another and the cursor has to pass them in order.
    for (int l = 0; l <= 6; ++l) {
        while (ps.cursor <= ps.n_lines && ps.line_len[ps.cursor - 1] == 0) ++ps.cursor;
        if (ps.n_prims < 1) continue;
        block.assign(np, 0.0);
        long long sum = 0;
        while (sum < ps.n_prims && ps.cursor <= ps.n_lines) {
            const std::string_view line = nbo49_get_line(ps, ps.cursor);
            if (line.empty()) {
                ++ps.cursor;
                continue;
            }
            // A colon alone does not end the block: a line that also has a decimal point goes on
            // to the number parser, which reports text it cannot read.
            if ((contains(line, ":") && !contains(line, ".")) || contains(line, "NAOs in")) break;
            const int m = fast_parse_reals(line, vals, kValuesPerLine);
            std::string bad;
            if (!read_whole(line, m, kValuesPerLine, bad))
                return fail("contraction coefficient " + bad + " (L=" + fmt_i0(l) + ") on line " + fmt_i0(ps.cursor) +
                                " is not a number",
                            status);
            for (int i = 0; i < m && sum + i < ps.n_prims; ++i) block[sum + i] = vals[i];
            sum += m;
            ++ps.cursor;
        }
        if (sum < ps.n_prims) return fail("short coefficient block at L=" + fmt_i0(l), status);
        for (std::size_t k = 0; k < np; ++k) {
            // Each type matches a single l for prim_coef, so the additions onto zero act as
            // assignments. A pure d primitive (type -2) takes its value from the l = 2 block; an
            // sp primitive takes its s value at l = 0 and its p value at l = 1.
            const int t = prim_type[k];
            if (l == 0 && (t == 0 || t == -1)) ps.prim_coef[k] += block[k];
            else if (l == 1 && t == 1) ps.prim_coef[k] += block[k];
            else if (l == 1 && t == -1) ps.prim_coef_p[k] = block[k];
            else if (l >= 2 && t != 0 && t != -1 && std::abs(t) == l) ps.prim_coef[k] += block[k];
        }
    }

    // On to the next section title.
    while (ps.cursor <= ps.n_lines) {
        // The cursor is left on the title itself, ready for whatever reads that section; running
        // to the end of the file without finding one is not an error here.
        const std::string_view line = nbo49_get_line(ps, ps.cursor);
        if (contains(line, "NAOs in the AO basis") || contains(line, "NAO density matrix") ||
            contains(line, "Density matrix in the NAO basis"))
            break;
        ++ps.cursor;
    }
    ps.have_aoinfo = true;
}

}  // namespace pravik
