/*
 * Reads a .49 archive into a parser_state and passes it on to build a wavefunction. The text is
 * loaded whole and split into an index of lines; one loop then looks for section titles and hands
 * the matching line to a section reader. Loop and readers share a 1-based cursor, and a reader
 * that succeeds leaves it on the first line it did not consume. The density section needs the NAO
 * count from the AONAO section, so it must come later in the archive. Final checks run on the
 * complete state, and the first non-zero status ends the work.
 */
#include "nbo49/parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/console.h"
#include "core/fortran_format.h"
#include "nbo49/archive.h"
#include "nbo49/basis_section.h"
#include "platform/number_parse.h"

namespace pravik {

namespace {

// Line positions are 32-bit, so an archive must stay below 2 GiB.
constexpr long long kMaxFileBytes = static_cast<long long>(std::numeric_limits<std::int32_t>::max());

// Titles are matched as substrings of a line, so indentation or further words around them do no
// harm. The density section is accepted under either of its two titles.
constexpr std::string_view kTitleAoinfo = "Basis set information needed for plotting";
constexpr std::string_view kTitleAonao = "NAOs in the AO basis";
constexpr std::string_view kTitleDmnao1 = "NAO density matrix";
constexpr std::string_view kTitleDmnao2 = "Density matrix in the NAO basis";

bool contains(std::string_view s, std::string_view key) { return s.find(key) != std::string_view::npos; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_letter(std::string_view s) { return std::any_of(s.begin(), s.end(), is_ascii_letter); }

// The whole file into text; a named pipe or a directory is refused without blocking.
bool load_file(const std::string& name, std::string& text, int& status) {
    // The first stat only serves to tell a missing file from one that cannot be opened. Type and
    // size are taken again from the descriptor, so they belong to the file actually opened.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        con_line("  nbo49: file not found: " + name);
        status = 1;
        return false;
    }
    // With O_NONBLOCK, opening a named pipe for reading returns at once instead of waiting for a
    // writer; S_ISREG then refuses it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        con_line("  nbo49: cannot open: " + name);
        status = 1;
        return false;
    }
    const long long size = static_cast<long long>(st.st_size);
    if (size < 1) {
        ::close(fd);
        con_line("  nbo49: empty file: " + name);
        status = 1;
        return false;
    }
    if (size >= kMaxFileBytes) {
        ::close(fd);
        con_line("  nbo49: file too large (2 GiB or more): " + name);
        status = 1;
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < text.size()) {
        // read may return fewer bytes than asked or be interrupted by a signal, hence the loop. An
        // end of file before the expected size leaves done short and is reported as a read error.
        const ssize_t r = ::read(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (done != text.size()) {
        text.clear();
        con_line("  nbo49: read error: " + name);
        status = 1;
        return false;
    }
    return true;
}

// Line index: a line ends at LF; a CR right before the LF is not part of it.
void index_lines(parser_state& ps) {
    // Starts are stored 1-based and lengths exclude the line end. The text "ab\r\ncd" gives starts
    // 1 and 5 with lengths 2 and 2.
    const std::string& t = ps.text;
    const std::size_t n_lf = static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    ps.line_start.clear();
    ps.line_len.clear();
    ps.line_start.reserve(n_lf + 1);
    ps.line_len.reserve(n_lf + 1);
    std::size_t p = 0;  // 0-based start of the current line
    for (std::size_t j = 0; j < t.size(); ++j) {
        if (t[j] != '\n') continue;
        std::size_t len = j - p;
        if (len > 0 && t[j - 1] == '\r') --len;
        ps.line_start.push_back(static_cast<std::int32_t>(p + 1));
        ps.line_len.push_back(static_cast<std::int32_t>(len));
        p = j + 1;
    }
    // A last line without LF still counts; a text that ends in LF gets no extra empty line.
    if (p < t.size()) {
        ps.line_start.push_back(static_cast<std::int32_t>(p + 1));
        ps.line_len.push_back(static_cast<std::int32_t>(t.size() - p));
    }
    // Lines run from 1 to n_lines, and a cursor of n_lines + 1 means the text is used up.
    ps.n_lines = static_cast<int>(ps.line_start.size());
    ps.cursor = 1;
}

// The full text of line i, without its line end.
std::string_view full_line(const parser_state& ps, int i) {
    return std::string_view(ps.text).substr(static_cast<std::size_t>(ps.line_start[i - 1] - 1),
                                            static_cast<std::size_t>(ps.line_len[i - 1]));
}

// AONAO: the coefficient matrix NAO by NAO, then three integer tables (NAO atom, label code,
// minimal-basis flag).
void read_aonao(parser_state& ps, int& status) {
    // The cursor stands on the title. The matrix comes before the integer tables that reveal its
    // shape, so the values are held in a flat list until n_nao is known.
    const int title = ps.cursor;
    ps.cursor = title + 1;
    if (ps.cursor <= ps.n_lines && nbo49_is_dash_line(nbo49_get_line(ps, ps.cursor))) ps.cursor = title + 2;

    std::vector<double> values;
    int nvals = 0;
    if (!nbo49_read_number_block(ps, values, nvals, "AONAO")) {
        status = 2;
        return;
    }
    if (nvals == 0) {
        con_line("  nbo49: empty AONAO matrix");
        status = 2;
        return;
    }

    // The three tables are gathered into one list, as their length is not yet known. Blank lines
    // are skipped; a line with a colon, dashes, a decimal point or a letter ends the tables and
    // stays under the cursor, so the main loop can still recognise it as a title.
    std::vector<std::int32_t> t;
    t.reserve(65536);
    std::int32_t buf[30];
    while (ps.cursor <= ps.n_lines) {
        if (ps.line_len[ps.cursor - 1] == 0) {
            ++ps.cursor;
            continue;
        }
        const std::string_view line = nbo49_get_line(ps, ps.cursor);
        if (contains(line, ":") || contains(line, "----") || contains(line, ".") || has_letter(line)) break;
        const int m = fast_parse_ints(line, buf, 30);
        t.insert(t.end(), buf, buf + m);
        ++ps.cursor;
    }
    if (t.empty()) {
        con_line("  nbo49: missing AONAO integer tables");
        status = 2;
        return;
    }
    // n_ao follows from the value count: 35 values with n_nao = 5 give n_ao = 7. The two may
    // differ, so the matrix need not be square.
    const int n_nao = nbo49_infer_n_nao(t);
    if (n_nao == 0) {
        con_line("  nbo49: cannot determine n_nao from integer tables");
        status = 2;
        return;
    }
    if (nvals % n_nao != 0) {
        con_line("  nbo49: matrix value count " + fmt_i0(nvals) + " not divisible by n_nao=" + fmt_i0(n_nao));
        status = 2;
        return;
    }
    const int n_ao = nvals / n_nao;
    // This comparison works only when the basis section came first. For the opposite order,
    // check_basis_consistency repeats it after the whole read.
    if (ps.n_basis >= 1 && n_ao != ps.n_basis) {
        con_line("  nbo49: AONAO n_ao = " + fmt_i0(n_ao) + " but AOINFO basis count = " + fmt_i0(ps.n_basis));
        status = 7;
        return;
    }
    ps.n_ao = n_ao;
    ps.n_nao = n_nao;
    ps.aonao.assign(n_ao, n_nao);
    // Values are copied in file order, one NAO after another, which relies on Matrix keeping the
    // n_ao coefficients of a column next to each other.
    std::copy(values.begin(), values.begin() + nvals, ps.aonao.data.begin());
    // Entries 0..n-1 of t are atoms, n..2n-1 label codes and 2n..3n-1 flags. nbo49_infer_n_nao
    // returns a non-zero n only if t holds at least 3n entries, so these ranges stay inside it.
    ps.nao_atom.assign(t.begin(), t.begin() + n_nao);
    ps.nao_label.assign(t.begin() + n_nao, t.begin() + 2 * static_cast<std::ptrdiff_t>(n_nao));
    ps.nmb_mask.resize(static_cast<std::size_t>(n_nao));
    for (int j = 0; j < n_nao; ++j) ps.nmb_mask[j] = t[static_cast<std::size_t>(2) * n_nao + j] == 1;
    ps.have_aonao = true;
}

// Lower triangle by rows into a symmetric n x n matrix.
Matrix unpack_lower_triangle(const std::vector<double>& v, int n) {
    // The caller must have checked that v holds n(n+1)/2 values. For n = 3 the order is (0,0),
    // (1,0), (1,1), (2,0), (2,1), (2,2), so v[3] fills both d(2,0) and d(0,2).
    Matrix d(n, n);
    std::size_t k = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c, ++k) d(r, c) = d(c, r) = v[k];
    return d;
}

// Consistency of a complete read whose basis section was given: the AO counts agree, every
// shell's codes are known codes of its type and match its size, shells sit on atoms of the
// molecule, the primitives run shell after shell inside the exponent list, and every NAO sits on
// an atom of the molecule. Later stages index their arrays by these numbers.
void check_basis_consistency(const parser_state& ps, int& status) {
    if (ps.n_ao != ps.n_basis) {
        con_line("  nbo49: AONAO n_ao = " + fmt_i0(ps.n_ao) + " but AOINFO basis count = " + fmt_i0(ps.n_basis));
        status = 7;
        return;
    }
    // 1-based index at which the next shell's primitives must start. Shells with 3 and 1
    // primitives must start at 1 and 4, which rules out gaps and overlaps.
    long long next_prim = 1;
    for (int s = 0; s < ps.n_shells; ++s) {
        const std::string tag = "  nbo49: shell " + fmt_i0(s + 1);
        const int type = ps.shell_type[s];
        const int nfunc = nbo49_type_nfunc(type);
        const int ncodes = ps.shell_ncodes[s];
        bool known = ncodes >= 1;
        for (int k = 0; k < std::min(ncodes, 20) && known; ++k) {
            const int code = ps.shell_codes(k, s);
            int t = 0, n = 0;
            // Codes that nbo49_code_shell recognises must give exactly this shell's type. The
            // others can only be s or p codes; type 0 takes s, type 1 takes p, and type -1 takes
            // both.
            if (nbo49_code_shell(code, t, n)) {
                known = t == type;
            } else {
                const nbo49_code c = nbo49_decode_code(code);
                const bool s_code = code == 1 || code == 51;
                const bool p_code = c.l == 1 && c.component >= 1 && c.component <= 3;
                known = (s_code && (type == 0 || type == -1)) || (p_code && (type == 1 || type == -1));
            }
            // Compares with the shell's earlier codes, since a repeated code would describe the
            // same function twice.
            for (int q = 0; q < k && known; ++q) known = ps.shell_codes(q, s) != code;
        }
        if (!known) {
            con_line(tag + " has unknown, repeated or mixed NBO AO codes");
            status = 2;
            return;
        }
        if (ncodes != nfunc) {
            con_line(tag + " lists " + fmt_i0(ncodes) + " AO codes for a shell of " + fmt_i0(nfunc) + " functions");
            status = 2;
            return;
        }
        if (ps.shell_atom[s] < 1 || ps.shell_atom[s] > ps.n_atoms) {
            con_line(tag + " sits on atom " + fmt_i0(ps.shell_atom[s]) + ", outside 1.." + fmt_i0(ps.n_atoms));
            status = 2;
            return;
        }
        const long long first = ps.shell_first_prim[s], np = ps.shell_nprim[s];
        if (np < 1 || first != next_prim || first + np - 1 > ps.n_prims) {
            con_line(tag + " primitives do not follow the previous shell within 1.." + fmt_i0(ps.n_prims));
            status = 2;
            return;
        }
        next_prim = first + np;
    }
    for (int j = 0; j < ps.n_nao; ++j) {
        if (ps.nao_atom[j] < 1 || ps.nao_atom[j] > ps.n_atoms) {
            con_line("  nbo49: NAO " + fmt_i0(j + 1) + " sits on atom " + fmt_i0(ps.nao_atom[j]) + ", outside 1.." +
                     fmt_i0(ps.n_atoms));
            status = 7;
            return;
        }
    }
}

// Parsing stops at a second copy, because reading it would replace data that other sections have
// already been sized or checked against.
void duplicate_section(const char* name, int& status) {
    con_line(std::string("  nbo49: second ") + name + " section in the archive");
    status = 2;
}

}  // namespace

// i must lie in 1..n_lines. The result is a view into ps.text, cut at nbo49_line_width; number
// blocks go through full_line instead, so values beyond that width are still read.
std::string_view nbo49_get_line(const parser_state& ps, int i) {
    const std::string_view s = full_line(ps, i);
    return s.substr(0, std::min<std::size_t>(s.size(), nbo49_line_width));
}

bool nbo49_is_dash_line(std::string_view line) { return contains(line, "----"); }

void nbo49_skip_dashes(parser_state& ps) {
    if (ps.cursor <= ps.n_lines && nbo49_is_dash_line(nbo49_get_line(ps, ps.cursor))) ++ps.cursor;
}

// Reads consecutive number lines from the cursor and leaves it on the line that ends the block.
// Finding none is a success with n = 0, so callers must test the count. False means an item in the
// block did not parse, and a message has been printed.
bool nbo49_read_number_block(parser_state& ps, std::vector<double>& values, int& n, std::string_view section) {
    n = 0;
    values.clear();
    const int first = ps.cursor;
    int last = first - 1;
    for (int i = first; i <= ps.n_lines; ++i) {
        if (ps.line_len[i - 1] == 0) {
            ps.cursor = i + 1;
            continue;
        }
        const std::string_view s = full_line(ps, i);
        // Two leading dashes are required, so a line starting with a negative number such as -0.5
        // does not end the block.
        const bool dash_start = s[0] == '-' && s.size() > 3 && s[1] == '-';
        // A line without a decimal point also ends the block. This is what separates the AONAO
        // matrix from the integer tables behind it.
        if (dash_start || is_ascii_letter(s[0]) || s.find('.') == std::string_view::npos) {
            ps.cursor = i;
            break;
        }
        last = i;
        ps.cursor = i + 1;
    }
    if (last < first) return true;

    // The span from the first to the last number line, parsed in place. A block holds at most one
    // value per two bytes, so the capacity grows until the parse no longer fills it.
    const long start = ps.line_start[first - 1];
    const long end = static_cast<long>(ps.line_start[last - 1]) + ps.line_len[last - 1] - 1;
    const long length = end - start + 1;
    // One more than the possible number of values at least, so at this capacity the parse cannot
    // be cut short by a full buffer. A length of 9 holds at most 5 values and gives 6.
    const long long most = length / 2 + 2;
    // First guess of six values per line plus 100: ten lines give 160, unless the byte bound is
    // lower. A full buffer doubles the capacity and parses again from the start.
    long long capacity = std::min<long long>(6LL * (last - first + 1) + 100, most);
    for (;;) {
        values.assign(static_cast<std::size_t>(capacity), 0.0);
        n = fast_parse_reals_inplace(ps.text, start, length, values.data(), static_cast<int>(capacity));
        if (n < capacity || capacity >= most) break;
        capacity = std::min(capacity * 2, most);
    }
    values.resize(static_cast<std::size_t>(n));
    // The parse stops at a value that does not read; the block's count would then come up short
    // or, cut at the right place, fit another shape. The first item after the n read is named.
    std::size_t p = static_cast<std::size_t>(start - 1);
    const std::size_t stop = static_cast<std::size_t>(start - 1 + length);
    // The walk below counts items to find the first unread one, so these separators must split the
    // text the way the number parser does.
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; };
    for (int k = 0; k <= n; ++k) {
        while (p < stop && separator(ps.text[p])) ++p;
        if (p >= stop) return true;
        const std::size_t b = p;
        while (p < stop && !separator(ps.text[p])) ++p;
        if (k < n) continue;
        // line_start[line] is the start of line + 1, as the array is 0-based. The search therefore
        // ends on the last line that starts at or before the item.
        int line = first;
        while (line < last && static_cast<std::size_t>(ps.line_start[line]) <= b + 1) ++line;
        con_line("  nbo49: " + std::string(section) + ": value '" + ps.text.substr(b, std::min<std::size_t>(p - b, 32)) +
                 "' on line " + fmt_i0(line) + " is not a number");
        return false;
    }
    return true;
}

void nbo49_read_dmnao(parser_state& ps, int& status) {
    status = 0;
    const int n = ps.n_nao;
    if (n == 0) {
        con_line("  nbo49: DMNAO encountered before AONAO \xE2\x80\x94 n_nao unknown");
        ++ps.cursor;
        status = 7;
        return;
    }
    // Size of a lower triangle with diagonal, 6 for n = 3, computed in 64 bits because n(n+1) can
    // exceed an int.
    const long long need = static_cast<long long>(n) * (n + 1) / 2;
    const int title = ps.cursor;
    ps.cursor = title + 1;
    bool open = false;
    if (ps.cursor <= ps.n_lines) {
        if (nbo49_is_dash_line(nbo49_get_line(ps, ps.cursor))) ps.cursor = title + 2;
        if (ps.cursor <= ps.n_lines) {
            const std::string_view s = nbo49_get_line(ps, ps.cursor);
            // An alpha heading right after the title and its optional dashes marks two spin
            // blocks; otherwise a single total density follows.
            open = contains(s, "ALPHA") || contains(s, "ALFA");
        }
    }
    std::vector<double> v;
    int count = 0;
    if (!open) {
        if (!nbo49_read_number_block(ps, v, count, "DMNAO")) {
            status = 2;
            return;
        }
        if (count < need) {
            con_line("  nbo49: DMNAO short \xE2\x80\x94 got " + fmt_i0(count) + " need " + fmt_i0(need));
            status = 2;
            return;
        }
        ps.dmnao_total = unpack_lower_triangle(v, n);
    } else {
        ps.open_shell = true;
        ++ps.cursor;
        if (!nbo49_read_number_block(ps, v, count, "DMNAO ALPHA")) {
            status = 2;
            return;
        }
        if (count < need) {
            con_line("  nbo49: DMNAO short \xE2\x80\x94 got " + fmt_i0(count) + " need " + fmt_i0(need));
            status = 2;
            return;
        }
        ps.dmnao_alpha = unpack_lower_triangle(v, n);
        while (ps.cursor <= ps.n_lines && !contains(nbo49_get_line(ps, ps.cursor), "BETA")) ++ps.cursor;
        // Steps past the BETA heading. If none was found the cursor would land two beyond the last
        // line, so it is clamped to n_lines + 1; the block then reads as empty and is reported as
        // missing.
        ++ps.cursor;
        if (ps.cursor > ps.n_lines + 1) ps.cursor = ps.n_lines + 1;
        if (!nbo49_read_number_block(ps, v, count, "DMNAO BETA")) {
            status = 2;
            return;
        }
        if (count < need) {
            con_line("  nbo49: DMNAO BETA block short or missing");
            status = 2;
            return;
        }
        ps.dmnao_beta = unpack_lower_triangle(v, n);
        // The total is the sum of both spins, so later code can use dmnao_total for closed and
        // open shells alike.
        ps.dmnao_total = ps.dmnao_alpha;
        for (std::size_t e = 0; e < ps.dmnao_total.data.size(); ++e) ps.dmnao_total.data[e] += ps.dmnao_beta.data[e];
    }
    ps.have_dmnao = true;
}

namespace {

// The electron counts are rounded traces of the NAO densities; a damaged block (NaN, overflow,
// absurd values) would otherwise give counts that do not fit the record's integers.
bool dmnao_traces_plausible(const parser_state& ps) {
    // The half-electron margin keeps the rounded trace within 0..most. With 5 NAOs the total must
    // lie between -0.5 and 10.5, and each spin between -0.5 and 5.5. The spin matrices are tested
    // only when filled.
    const auto within = [](const Matrix& m, double most) {
        const double t = nbo49_matrix_trace(m);
        return std::isfinite(t) && t > -0.5 && t < most + 0.5;
    };
    const double n = static_cast<double>(ps.n_nao);
    if (!within(ps.dmnao_total, 2.0 * n)) return false;
    if (!ps.dmnao_alpha.empty() && !within(ps.dmnao_alpha, n)) return false;
    if (!ps.dmnao_beta.empty() && !within(ps.dmnao_beta, n)) return false;
    return true;
}

}  // namespace

// Looks for the step from atom numbers to label codes: an entry of at most 50 followed by one of
// at least 51. With 1 1 2 51 151 51 1 0 1 the step is at k = 4, so n = 3, and entries 7 to 9
// confirm it by being only 0 or 1. Without a confirmed step, a third of the count is taken if it
// divides evenly, otherwise 0.
int nbo49_infer_n_nao(const std::vector<std::int32_t>& t) {
    const long long count = static_cast<long long>(t.size());
    // bad[i]: entries 1..i (1-based) that are neither 0 nor 1.
    std::vector<long long> bad(t.size() + 1, 0);
    // Running totals let each candidate's flag table be tested with one subtraction instead of a
    // rescan.
    for (std::size_t i = 0; i < t.size(); ++i) bad[i + 1] = bad[i] + (t[i] == 0 || t[i] == 1 ? 0 : 1);
    for (long long k = 2; k <= count; ++k) {
        if (t[k - 1] < 51 || t[k - 2] > 50 || count < 3 * (k - 1)) continue;
        if (bad[3 * (k - 1)] - bad[2 * (k - 1)] == 0) return static_cast<int>(k - 1);
    }
    if (count % 3 == 0) return static_cast<int>(count / 3);
    return 0;
}

void nbo49_parse_text(std::string text, const std::string& file_name, parser_state& ps, int& status) {
    status = 0;
    ps = parser_state{};
    ps.file_name = file_name;
    ps.text = std::move(text);
    index_lines(ps);

    ps.cursor = 2;
    while (ps.cursor <= ps.n_lines && status == 0) {
        const std::string_view line = nbo49_get_line(ps, ps.cursor);
        if (contains(line, kTitleAoinfo)) {
            if (ps.have_aoinfo) return duplicate_section("basis-set (AOINFO)", status);
            nbo49_read_aoinfo(ps, status);
        } else if (contains(line, kTitleAonao)) {
            if (ps.have_aonao) return duplicate_section("AONAO", status);
            read_aonao(ps, status);
        } else if (contains(line, kTitleDmnao1) || contains(line, kTitleDmnao2)) {
            if (ps.have_dmnao) return duplicate_section("DMNAO", status);
            nbo49_read_dmnao(ps, status);
        } else {
            // Lines outside the sections are stepped over one at a time, but a spin heading among
            // them still marks the archive as open shell.
            ++ps.cursor;
            if (contains(line, "ALPHA SPIN") || contains(line, "ALFA SPIN")) ps.open_shell = true;
        }
    }
    if (status != 0) return;
    if (!ps.have_aonao) {
        con_line("  nbo49: missing AONAO section");
        status = 4;
        return;
    }
    if (!ps.have_dmnao) {
        con_line("  nbo49: missing DMNAO section");
        status = 5;
        return;
    }
    // Runs once both required sections are present, and before the caller builds anything from the
    // densities.
    if (!dmnao_traces_plausible(ps)) {
        con_line("  nbo49: DMNAO trace is not an electron count between 0 and 2*n_nao");
        status = 2;
        return;
    }
    // The basis section is optional; without it there are no shells or atom count to check
    // against.
    if (ps.have_aoinfo) check_basis_consistency(ps, status);
}

// The name is cut to 512 characters and loses trailing blanks before use. wf is passed on only
// after a successful parse, and the archive is cached only once the build has succeeded too, so a
// failed read does not replace the cached one.
void parse_nbo49_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 0;
    std::string name = file_name.size() > 512 ? file_name.substr(0, 512) : file_name;
    name = trim_right(name);
    std::string text;
    if (!load_file(name, text, status)) return;
    parser_state ps;
    nbo49_parse_text(std::move(text), name, ps, status);
    if (status == 0) nbo49_build_wavefunction(name, ps, wf, status);
    if (status == 0) nbo49_cache_archive(ps);
}

}  // namespace pravik
