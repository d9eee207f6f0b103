/*
 * Reads orbital energies, coefficients and occupations from a tmol text held in memory. Each
 * reader starts on the line after the header it is given and walks forward until its section ends
 * or a line fails to read. tmol_read_nsaos looks up the basis size that tmol_read_mo_block must
 * know in advance as n_ao. The block reader stores coefficients in file order, and
 * tmol_fix_sph_convention then rearranges the rows, once per matrix. Failures print a line and set
 * status to 3, while success leaves status untouched, so the caller has to initialise it.
 */
#include "readers/turbomole_orbitals.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

constexpr std::string_view kEigen = "eigenvalue=";
constexpr int kField = 20;

std::string adjusted256(const tmol_text& t, int i) { return left_adjusted_padded(tmol_line256(t, i), kBlanksTabs); }

// This is the stored length, which can exceed the 256 characters of tmol_line256, so callers cap
// it before slicing that text.
std::int64_t line_len(const tmol_text& t, int i) { return t.line_lens[static_cast<std::size_t>(i - 1)]; }

// True when line i no longer belongs to an orbital section: a $ keyword in column 1 (other than
// the $scf... and $uhfm... lines an orbital file carries in its header) or the end keyword.
bool ends_mo_section(const tmol_text& t, int i) {
    const std::int64_t len = line_len(t, i);
    // line_starts holds 1-based offsets here, hence the extra - 1.
    const char* p = t.text.data() + t.line_starts[static_cast<std::size_t>(i - 1)] - 1;
    if (len >= 1 && p[0] == '$') {
        const std::string_view ln(p, static_cast<std::size_t>(std::min<std::int64_t>(len, 8)));
        if (ln.substr(0, 4) != "$scf" && ln.substr(0, 5) != "$uhfm") return true;
    }
    // A "$end" in column 1 has already returned above; this test adds one that is indented by
    // blanks or tabs.
    return adjusted256(t, i).compare(0, 4, "$end") == 0;
}

// Whether the first len characters of line cl are a line of coefficients: whole 20-character
// fields that each hold one number, nothing but blanks after the last of them.
bool coefficient_line(const std::string& cl, std::int64_t len) {
    // A length of 85 gives 4 whole fields and a tail of 5 characters that must be blank. len may
    // not exceed the 256 characters of cl, or the slices would run past its end.
    const std::size_t n_fields = static_cast<std::size_t>(len / kField);
    if (n_fields == 0 || !is_blank(std::string_view(cl).substr(n_fields * kField, static_cast<std::size_t>(len % kField)), kBlanksTabs))
        return false;
    double v = 0.0;
    for (std::size_t f = 0; f < n_fields; ++f)
        if (!list_real(trimmed(std::string_view(cl).substr(f * kField, kField), kBlanksTabs), v)) return false;
    return true;
}

}  // namespace

// Returns the number after the first "nsaos=" below the header. The result is 0 when a $ line or
// the end of the text comes first, and also when the number does not read, so 0 means no usable
// size.
int tmol_read_nsaos(const tmol_text& t, int header) {
    for (int i = header + 1; i <= t.n_lines; ++i) {
        const std::string ln = adjusted256(t, i);
        if (is_blank(ln, kBlanksTabs) || ln[0] == '#') continue;
        if (ln[0] == '$') return 0;
        const std::size_t p = ln.find("nsaos=");
        if (p == std::string::npos) continue;
        int v = 0;
        return first_list_int(std::string_view(ln).substr(p + 6), v) ? v : 0;
    }
    return 0;
}

// Works in two passes: the first counts the header lines to size eps and C, the second fills one
// column of C per record. A failure in the second pass leaves n_mo set and the arrays partly
// filled, so the outputs count only if status was not set to 3.
void tmol_read_mo_block(const tmol_text& t, int header, int n_ao, int& n_mo, std::vector<double>& eps, Matrix& C,
                        int& status) {
    n_mo = 0;
    eps.clear();
    C.assign(std::max(n_ao, 0), 0);
    int count = 0;
    for (int i = header + 1; i <= t.n_lines && !ends_mo_section(t, i); ++i)
        if (tmol_line256(t, i).find(kEigen) != std::string::npos) ++count;
    if (count == 0) {
        con_line("  tmol: MO block contains no orbital records");
        status = 3;
        return;
    }
    // Each record needs its header and at least one line per 12 coefficients: a block the rest of
    // the file cannot hold is refused before its coefficient matrix is allocated.
    const std::int64_t lines_per_mo = 1 + (static_cast<std::int64_t>(std::max(n_ao, 0)) + 11) / 12;
    // With n_ao = 30 a record takes at least 1 + 41 / 12 = 4 lines, so 5 records need 20 lines
    // after the header. The 12 is the number of whole 20-character fields in 256 characters. The
    // product is formed in 64 bits because count and n_ao both come from the file.
    if (static_cast<std::int64_t>(count) * lines_per_mo > static_cast<std::int64_t>(t.n_lines) - header) {
        con_line("  tmol/MO: unexpected EOF inside coefficient block");
        status = 3;
        return;
    }
    n_mo = count;
    eps.assign(static_cast<std::size_t>(n_mo), 0.0);
    C.assign(n_ao, n_mo, 0.0);

    // Every line of the section is a comment, a blank line, a $scf.../$uhfm... keyword, an MO
    // header or one of the coefficient lines its header announces; anything else (a header that
    // lost a byte of its keyword, coefficients beyond nsaos) would let one MO's numbers land in
    // another's column, so it ends the read.
    auto refuse = [&](const std::string& what) {
        // Only reports and sets the status; each call has to be followed by a return.
        con_line("  tmol/MO: " + what);
        status = 3;
    };
    auto quoted = [](std::string_view s) {
        return std::string(1, '\'').append(trimmed(s, kBlanksTabs)).append(1, '\'');
    };
    std::vector<std::pair<std::string, int>> last_number;   // per irrep label: the last MO number read
    std::string last_mo;                                     // "MO 5 a": the record read last
    int k = 0;
    // The coefficient loop below advances the same i, so after a complete record the next step
    // lands on the line behind its last coefficients.
    for (int i = header + 1; i <= t.n_lines && !ends_mo_section(t, i); ++i) {
        const std::string hl = tmol_line256(t, i);
        const std::size_t p = hl.find(kEigen);
        if (p == std::string::npos) {
            const std::string_view a = left_adjusted(hl, kBlanksTabs);
            if (a.empty() || a[0] == '#' || a.substr(0, 4) == "$scf" || a.substr(0, 5) == "$uhfm") continue;
            // Numbers that still form a valid coefficient line after a finished record are
            // reported as surplus; before the first record they can belong to no MO and get the
            // general message.
            if (!last_mo.empty() && coefficient_line(hl, std::min<std::int64_t>(line_len(t, i), 256)))
                refuse(last_mo + " has more coefficients than nsaos=" + fmt_i0(n_ao) + " (line " + fmt_i0(i) + ")");
            else
                refuse("line " + fmt_i0(i) + " is neither an MO header nor a line of coefficients: " + quoted(hl));
            return;
        }
        if (k == n_mo) break;   // (pass 1 counted every header)
        // "  number  label  eigenvalue=value  nsaos=count": the numbers of each label run 1, 2, 3, ...
        const std::string_view head(hl.data(), p);
        std::size_t pos = 0;
        int number = 0;
        std::string label, extra;
        // The third call has to fail: a further word between the label and the eigenvalue makes
        // the header invalid.
        if (!next_list_int(head, pos, number) || !next_list_word(head, pos, 8, label) ||
            next_list_word(head, pos, 1, extra)) {
            refuse("MO header on line " + fmt_i0(i) + " does not start with an MO number and a label: " + quoted(hl));
            return;
        }
        auto it = std::find_if(last_number.begin(), last_number.end(), [&](const auto& e) { return e.first == label; });
        // A new label starts at 0, so its first MO must be number 1. After "5 a" only "6 a"
        // continues that label, while "1 b" may start another one in between.
        if (it == last_number.end()) it = last_number.insert(last_number.end(), {label, 0});
        if (number != it->second + 1) {
            refuse("MO " + fmt_i0(number) + " " + label + " on line " + fmt_i0(i) + " follows MO " + fmt_i0(it->second) +
                   " " + label + " (a gap or a repeat in the MO numbers)");
            return;
        }
        it->second = number;
        last_mo = "MO " + fmt_i0(number) + " " + label;
        const std::string_view rest = std::string_view(hl).substr(p + kEigen.size());
        std::size_t rp = 0;
        std::string_view value;
        double e = 0.0;
        if (!next_list_item(rest, rp, value) || !list_real(value, e)) {
            refuse("MO " + fmt_i0(number) + " on line " + fmt_i0(i) + ": unreadable eigenvalue " + quoted(value));
            return;
        }
        eps[static_cast<std::size_t>(k)] = e;
        // The count is optional on an MO header, but one that is present must agree with n_ao,
        // which decides how many coefficients are read below.
        const std::size_t q = hl.find("nsaos=");
        if (q != std::string::npos) {
            int nsaos = 0;
            if (!first_list_int(std::string_view(hl).substr(q + 6), nsaos) || nsaos != n_ao) {
                refuse("MO " + fmt_i0(number) + " on line " + fmt_i0(i) + " states " +
                       quoted(std::string_view(hl).substr(q, 16)) + ", the section has nsaos=" + fmt_i0(n_ao));
                return;
            }
        }

        int j = 0;
        // j counts the coefficients stored so far and is also the next row of column k. It carries
        // over from line to line, so the number of fields per line may vary.
        while (j < n_ao) {
            if (++i > t.n_lines) {
                con_line("  tmol/MO: unexpected EOF inside coefficient block");
                status = 3;
                return;
            }
            const std::int64_t len = std::min<std::int64_t>(line_len(t, i), 256);
            const std::string cl = tmol_line256(t, i);
            if (is_blank(cl, kBlanksTabs)) continue;
            // Fixed fields: neighbouring numbers may touch ("-.66D-040.29D-03"). Each field holds
            // one number; what follows the last whole field, and every field after the record's
            // last coefficient, must be blank.
            const int n_fields = static_cast<int>(len / kField);
            // A last line without its line end: the text was cut inside it.
            if (i == t.n_lines && !t.text.empty() && t.text.back() != '\n' && !coefficient_line(cl, len)) {
                // A final line that lacks only its line end but consists of whole, readable fields
                // does not get here and is read normally.
                con_line("  tmol/MO: unexpected EOF inside coefficient block");
                status = 3;
                return;
            }
            // A header met here means the record stopped short. Without this test the next MO's
            // header would be taken for coefficients of the current one.
            if (n_fields == 0 || cl.find(kEigen) != std::string::npos) {
                refuse(last_mo + " lists " + fmt_i0(j) + " of its nsaos=" + fmt_i0(n_ao) + " coefficients; line " + fmt_i0(i) +
                       " is no line of coefficients: " + quoted(cl));
                return;
            }
            for (int f = 0; f < n_fields; ++f) {
                const std::string_view field = std::string_view(cl).substr(static_cast<std::size_t>(f * kField), kField);
                // With n_ao = 30 and four fields per line, the eighth line supplies two numbers
                // and its other two fields must be blank.
                if (j == n_ao) {
                    if (is_blank(field, kBlanksTabs)) continue;
                    refuse(last_mo + " has more coefficients than nsaos=" + fmt_i0(n_ao) + " (line " + fmt_i0(i) + ")");
                    return;
                }
                double v = 0.0;
                if (!list_real(trimmed(field, kBlanksTabs), v)) {
                    con_line("  tmol/MO: malformed coefficient: '" + std::string(trimmed_right(field, kBlanksTabs)) + "'");
                    status = 3;
                    return;
                }
                C(j, k) = v;
                ++j;
            }
            const std::string_view tail = std::string_view(cl).substr(static_cast<std::size_t>(n_fields * kField),
                                                                      static_cast<std::size_t>(len % kField));
            // Characters beyond the last whole field are an error, not ignored, since they may be
            // part of a number that lost some of its width.
            if (!is_blank(tail, kBlanksTabs)) {
                con_line("  tmol/MO: malformed coefficient: '" + std::string(trimmed_right(tail, kBlanksTabs)) +
                         "' (line " + fmt_i0(i) + " ends inside a 20-character field)");
                status = 3;
                return;
            }
        }
        ++k;
    }
}

// Converts the first n columns of C in place from the file's order and signs to the internal ones,
// for shells with L of 2 or more. Calling it twice does not restore the input for L = 4, because
// there the negation of row 4 follows a swap of that row.
void tmol_fix_sph_convention(const wavefunction& wf, Matrix& C, int n) {
    n = std::min(n, C.cols);
    auto row_ok = [&](int r) { return r >= 0 && r < C.rows; };
    for (int s = 0; s < wf.n_shells; ++s) {
        const int L = wf.shell_l[static_cast<std::size_t>(s)];
        if (L < 2) continue;
        // shell_first_ao and c both count from 1, so a shell starting at AO 6 has base 4 and its
        // component 1 is row 5.
        const int base = wf.shell_first_ao[static_cast<std::size_t>(s)] - 2;   // row of component c is base + c
        // A shell that does not fit wholly inside C is left unchanged; the swaps below reach at
        // most component 2L + 1.
        if (!row_ok(base + 1) || !row_ok(base + 2 * L + 1)) continue;
        // Components 4 and 5 trade places for L = 2 and 3, and for L = 4 also 8 and 9.
        for (int k = 1; k <= L / 2; ++k)
            for (int j = 0; j < n; ++j) std::swap(C(base + 4 * k, j), C(base + 4 * k + 1, j));
        // These are positions after the swap, so the order matters: for L = 4, component 4 becomes
        // the negative of the file's fifth function.
        std::vector<int> negate;
        if (L == 3) negate = {7};
        if (L == 4) negate = {4, 7};
        for (int c : negate)
            for (int j = 0; j < n; ++j) C(base + c, j) = -C(base + c, j);
    }
}

// Sets occ for the MOs listed on each line: "a 1-5,8 ( 2 )" gives MOs 1 to 5 and 8 the value 2.
// Entries that no line names keep the caller's values, and those set before a failure stay set.
void tmol_read_shell_occupations(const tmol_text& t, int header, int n_mo, std::vector<double>& occ, int& status) {
    for (int i = header + 1; i <= t.n_lines; ++i) {
        const std::string ln = adjusted256(t, i);
        if (is_blank(ln, kBlanksTabs) || ln[0] == '#') continue;
        if (ln[0] == '$') return;
        const std::size_t h = ln.find('(');
        const std::size_t e = ln.rfind(')');
        if (h == std::string::npos || e == std::string::npos || e <= h) {
            con_line("  tmol/shells: missing (occ) on line: " + std::string(trimmed_right(ln, kBlanksTabs)));
            status = 3;
            return;
        }
        double value = 0.0;
        if (!first_list_real(std::string_view(ln).substr(h + 1, e - h - 1), value)) {
            con_line("  tmol/shells: malformed occupation: " + std::string(trimmed_right(ln, kBlanksTabs)));
            status = 3;
            return;
        }
        // The text before "(": the irreducible-representation label, then the ranges.
        const std::string head = left_adjusted_padded(std::string_view(ln).substr(0, h), kBlanksTabs);
        // Without a blank or tab after the label the list is empty, and the line sets nothing.
        std::size_t cut = head.find_first_of(" \t");
        const std::string list = cut == std::string::npos ? std::string() : std::string(trimmed(std::string_view(head).substr(cut), kBlanksTabs));
        std::size_t b = 0;
        // For "1-5,8" b goes 0, 4, 6 and the loop ends past the length 5. Empty pieces, as after a
        // trailing comma, are skipped.
        while (b <= list.size()) {
            std::size_t comma = list.find(',', b);
            if (comma == std::string::npos) comma = list.size();
            const std::string piece = std::string(trimmed(std::string_view(list).substr(b, std::min<std::size_t>(comma - b, 64)), kBlanksTabs));
            b = comma + 1;
            if (piece.empty()) continue;
            int lo = 0, hi = 0;
            const std::size_t d = piece.find('-');
            const bool ok = d == std::string::npos
                                ? first_list_int(piece, lo) && ((hi = lo), true)
                                : first_list_int(std::string_view(piece).substr(0, d), lo) &&
                                      first_list_int(std::string_view(piece).substr(d + 1), hi);
            // A single number has set hi = lo, so "8" is handled below as the range 8-8.
            if (!ok) {
                con_line("  tmol/shells: bad range token: " + piece);
                status = 3;
                return;
            }
            if (lo < 1 || hi > n_mo || hi < lo) {
                con_line("  tmol/shells: range " + fmt_i0(lo) + "-" + fmt_i0(hi) + " out of bounds for n_mo=" + fmt_i0(n_mo));
                status = 3;
                return;
            }
            // The second bound protects an occ shorter than n_mo: MOs beyond its end are passed
            // over without an error.
            for (int m = lo; m <= hi && m <= static_cast<int>(occ.size()); ++m) occ[static_cast<std::size_t>(m - 1)] = value;
        }
    }
}

}  // namespace pravik
