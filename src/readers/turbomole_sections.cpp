/*
 * Reads Turbomole text and turns its coordinate, pseudopotential and basis sections into tables.
 * The text is held as one buffer with a 1-based index of line starts and lengths, which must be
 * built before anything else is asked of it. tmol_find_section gives the line number of a header,
 * and a section reader walks from the line after it to the next $ line or the end of the text.
 * Readers fetch lines as blank-padded copies, so they can test the first character without a
 * length check. Each section reader clears its output table before filling it.
 */
#include "readers/turbomole_sections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/console.h"
#include "platform/number_parse.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

// The 86 element symbols H..Rn, two lower-case characters each (a one-letter symbol padded with
// a blank); the position in the table is the atomic number.
constexpr std::string_view kElementSymbols =
    "h he"
    "libeb c n o f ne"
    "namgalsip s clar"
    "k casctiv crmnfeconicuzngageassebrkr"
    "rbsry zrnbmotcrurhpdagcdinsnsbtei xe"
    "csbalaceprndpmsmeugdtbdyhoertmybluhftaw reosirptauhgtlpbbipoatrn";

// The first two characters of a symbol, lower case, blank-padded: the key of the element tables.
std::string symbol_key(std::string_view sym) {
    // Case and leading or trailing blanks drop out, so " C" and "c" both become "c " and compare
    // equal.
    std::string k = to_lower(left_adjusted_padded(sym, kBlanksTabs).substr(0, 2));
    k.resize(2, ' ');
    return k;
}

// Angular momentum of a shell letter s p d f g h i k (either case); -1 for any other character.
int shell_letter_l(char c) {
    // The position in the string is the momentum: s is 0, d is 2, i is 6. The sequence has no j,
    // so k is 7.
    static constexpr std::string_view kLetters = "spdfghik";
    const char lc = lower_char(c);
    const std::size_t k = kLetters.find(lc);
    return k == std::string_view::npos ? -1 : static_cast<int>(k);
}

// Left-adjusted 256-character copy of line i.
std::string section_line(const tmol_text& t, int i) { return left_adjusted_padded(tmol_line256(t, i), kBlanksTabs); }

// Shells of one element, [first, last] 1-based, sorted by ascending L; equal L keep file order.
void sort_element_shells(tmol_basis_library& lib, int first, int last) {
    // Insertion sort on 0-based indices: shell number first sits at first - 1, so the second shell
    // of the range is at index first. The three shell arrays move together, while the primitives
    // stay where they are because each shell carries its start position. The strict > below is
    // what keeps equal momenta in file order.
    for (int i = first; i < last; ++i) {
        const int l = lib.lib_shell_l[i], np = lib.lib_shell_nprim[i], ps = lib.lib_shell_prim_start[i];
        int j = i - 1;
        while (j >= first - 1 && lib.lib_shell_l[j] > l) {
            lib.lib_shell_l[j + 1] = lib.lib_shell_l[j];
            lib.lib_shell_nprim[j + 1] = lib.lib_shell_nprim[j];
            lib.lib_shell_prim_start[j + 1] = lib.lib_shell_prim_start[j];
            --j;
        }
        lib.lib_shell_l[j + 1] = l;
        lib.lib_shell_nprim[j + 1] = np;
        lib.lib_shell_prim_start[j + 1] = ps;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text model

void tmol_index_lines(tmol_text& t) {
    const std::int64_t size = static_cast<std::int64_t>(t.text.size());
    std::int64_t n_lf = std::count(t.text.begin(), t.text.end(), '\n');
    // One line per line feed, plus one for trailing text without it. An empty text still gets
    // arrays of one element, but n_lines ends as 0.
    const std::int64_t n = n_lf + ((size > 0 && t.text.back() != '\n') ? 1 : 0);
    t.line_starts.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 1)), 0);
    t.line_lens.assign(t.line_starts.size(), 0);
    // Positions are 1-based. For "ab\r\ncd" the line feed is at p = 4, giving length 3, less 1 for
    // the carriage return; the next line starts at 5 and is stored after the loop with length 6 -
    // 5 + 1 = 2.
    std::int64_t k = 0, s = 1;
    for (std::int64_t p = 1; p <= size; ++p) {
        if (t.text[static_cast<std::size_t>(p - 1)] != '\n') continue;
        std::int64_t len = p - s;
        // The length test keeps an empty line from looking at the byte before its own start, which
        // for p = 1 would lie outside the text.
        if (len >= 1 && t.text[static_cast<std::size_t>(p - 2)] == '\r') --len;
        t.line_starts[static_cast<std::size_t>(k)] = s;
        t.line_lens[static_cast<std::size_t>(k)] = len;
        ++k;
        s = p + 1;
    }
    // A last line without a line feed keeps every byte, a final carriage return included.
    if (s <= size) {
        t.line_starts[static_cast<std::size_t>(k)] = s;
        t.line_lens[static_cast<std::size_t>(k)] = size - s + 1;
        ++k;
    }
    t.n_lines = static_cast<int>(k);
}

// Gives text already in memory the same index as a loaded file. Unlike tmol_load_lines it does not
// remove a byte order mark.
tmol_text tmol_text_of(std::string text) {
    tmol_text t;
    t.text = std::move(text);
    tmol_index_lines(t);
    return t;
}

// Replaces whatever t held. status is written only on failure, so the caller must set it to 0
// beforehand.
void tmol_load_lines(const std::string& file_name, tmol_text& t, int& status) {
    t = tmol_text{};
    const std::string name = trim_right(file_name);
    // O_NONBLOCK: a named pipe without a writer must not block the open; anything but a regular
    // file is then refused like a file that cannot be opened.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The type and size are taken from the open descriptor, so they describe the file that is then
    // read, even if the name is pointed elsewhere meanwhile.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        con_line("  tmol: cannot open file: " + name);
        status = 1;
        return;
    }
    const std::int64_t size = static_cast<std::int64_t>(st.st_size);
    if (size > tmol_max_file_bytes) {
        ::close(fd);
        con_line("  tmol: file too large (2 GiB or more): " + name);
        status = 1;
        return;
    }
    // An empty file ends with status 1 like one that cannot be opened, but without a console line.
    if (size < 1) {
        ::close(fd);
        status = 1;
        return;
    }
    bool ok = true;
    // A failed allocation is caught so that the descriptor is still closed below; it is then
    // reported like a read error.
    try {
        t.text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::size_t done = 0;
    // read may deliver less than asked, so the loop goes on from done. An interrupted call is
    // repeated, while an error or an early end of file leaves done short of the size and is
    // refused below.
    while (ok && done < t.text.size()) {
        const ssize_t r = ::read(fd, t.text.data() + done, t.text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (!ok || done != t.text.size()) {
        t = tmol_text{};
        con_line("  tmol: I/O error reading file");
        status = 3;
        return;
    }
    // Has to come before indexing: removing bytes afterwards would shift every line start, and a
    // mark left in place would keep a keyword on the first line from matching at its first column.
    drop_utf8_byte_order_mark(t.text);
    tmol_index_lines(t);
}

// Returns the first line that starts with the key and has a blank, a tab or its end right after
// it, so "$charge" finds "$charge from dscf" but not "$charges". The match is case-sensitive and
// begins at the first column. 0 means not found.
int tmol_find_section(const tmol_text& t, std::string_view key) {
    std::size_t k = key.size();
    while (k > 0 && key[k - 1] == ' ') --k;
    const std::string_view want = key.substr(0, k);
    for (int i = 1; i <= t.n_lines; ++i) {
        const std::int64_t len = t.line_lens[static_cast<std::size_t>(i - 1)];
        if (len < static_cast<std::int64_t>(k)) continue;
        const std::string_view line(t.text.data() + t.line_starts[static_cast<std::size_t>(i - 1)] - 1,
                                    static_cast<std::size_t>(len));
        if (line.compare(0, k, want) != 0) continue;
        // The line is the bare key, so there is no character after it to test and no room for a
        // file reference.
        if (len == static_cast<std::int64_t>(k)) return i;
        if (!is_blank_or_tab(line[k])) continue;
        // A control-file line that points at an external file stands for that file's section,
        // which follows in the concatenation.
        if (tmol_line512(t, i).find("file=") != std::string::npos) continue;
        return i;
    }
    return 0;
}

namespace {

// Copies at most width characters and pads with blanks. A line number outside the text gives an
// all-blank string, so asking for the line after a header on the last line is allowed.
std::string line_copy(const tmol_text& t, int i, std::size_t width) {
    std::string s(width, ' ');
    if (i < 1 || i > t.n_lines) return s;
    const std::int64_t len = t.line_lens[static_cast<std::size_t>(i - 1)];
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(len, static_cast<std::int64_t>(width)));
    s.replace(0, n, t.text, static_cast<std::size_t>(t.line_starts[static_cast<std::size_t>(i - 1)] - 1), n);
    return s;
}

}  // namespace

std::string tmol_line512(const tmol_text& t, int i) { return line_copy(t, i, 512); }
std::string tmol_line256(const tmol_text& t, int i) { return line_copy(t, i, 256); }

// Stepping by two keeps a match from straddling neighbouring table entries. "c " is found at
// offset 10, which gives 10 / 2 + 1 = 6; a blank or unlisted symbol gives 0.
int tmol_element_z(std::string_view symbol) {
    const std::string k = symbol_key(symbol);
    if (k[0] == ' ') return 0;
    for (std::size_t z = 0; z + 2 <= kElementSymbols.size(); z += 2)
        if (kElementSymbols.compare(z, 2, k) == 0) return static_cast<int>(z / 2 + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// $coord

void tmol_read_coord(const tmol_text& t, int header, tmol_coords& c, int& status) {
    c = tmol_coords{};
    c.xyz_bohr.assign(0, 3);
    // False for blank and # lines. It leaves the line in ln either way, and a $ line counts as
    // true, so both loops must test for the end of the section themselves.
    auto atom_line = [&](int i, std::string& ln) {
        ln = section_line(t, i);
        return !(is_blank(ln, kBlanksTabs) || ln[0] == '#');
    };
    // Two passes: the first counts the atom lines so that the arrays are sized once, the second
    // fills them. Both have to skip and stop by the same rules, or the count would not fit the
    // records.
    int count = 0;
    std::string ln;
    for (int i = header + 1; i <= t.n_lines; ++i) {
        if (!atom_line(i, ln)) continue;
        if (ln[0] == '$') break;
        ++count;
    }
    if (count == 0) {
        con_line("  tmol: $coord block has no atom records");
        status = 3;
        return;
    }
    c.n_atoms = count;
    c.xyz_bohr.assign(count, 3);
    c.atom_z.assign(static_cast<std::size_t>(count), 0);
    c.atom_sym.assign(static_cast<std::size_t>(count), std::string());
    int a = 0;
    for (int i = header + 1; i <= t.n_lines && a < count; ++i) {
        if (!atom_line(i, ln)) continue;
        if (ln[0] == '$') break;
        std::size_t pos = 0;
        double x = 0.0, y = 0.0, z = 0.0;
        std::string sym;
        // Three coordinates and then the symbol; anything further on the line is not looked at.
        if (!next_list_real(ln, pos, x) || !next_list_real(ln, pos, y) || !next_list_real(ln, pos, z) ||
            !next_list_word(ln, pos, 8, sym)) {
            con_line("  tmol: malformed $coord line: " + std::string(trimmed_right(ln, kBlanksTabs)));
            status = 3;
            return;
        }
        c.xyz_bohr(a, 0) = x;
        c.xyz_bohr(a, 1) = y;
        c.xyz_bohr(a, 2) = z;
        // Stored before the symbol is checked because the error line below prints it from here.
        c.atom_sym[static_cast<std::size_t>(a)] = to_lower(sym);
        const int zn = tmol_element_z(sym);
        c.atom_z[static_cast<std::size_t>(a)] = zn;
        if (zn == 0) {
            con_line("  tmol: unknown element symbol: " + c.atom_sym[static_cast<std::size_t>(a)]);
            status = 3;
            return;
        }
        ++a;
    }
}

// ---------------------------------------------------------------------------------------------
// $ecp

void tmol_read_ecp(const tmol_text& t, int header, tmol_ecp_table& e) {
    e = tmol_ecp_table{};
    for (int i = header + 1; i <= t.n_lines; ++i) {
        const std::string ln = section_line(t, i);
        if (is_blank(ln, kBlanksTabs) || ln[0] == '#' || ln[0] == '*') continue;
        if (ln[0] == '$') break;
        std::size_t pos = 0;
        std::string w1, w2;
        // The second word is read only after the first, from the position the first read left in
        // pos.
        const bool two_words = next_list_word(ln, pos, 8, w1) && next_list_word(ln, pos, 8, w2);
        const std::string low = to_lower(ln);
        // An element header: a one- or two-letter symbol and the name of its pseudopotential.
        if (two_words && w1.size() <= 2 && low.find("ecp") != std::string::npos) {
            if (e.n_ecp >= tmol_max_elem) {
                con_line("  tmol/$ecp: more than 64 ECP'd elements; stopping at 64");
                break;
            }
            e.ecp.push_back(std::string(trimmed_right(symbol_key(w1), kBlanksTabs)));
            // The core count stays 0 until an ncore line supplies it, and an element left at 0
            // keeps its full nuclear charge in fill_atoms.
            e.ncore.push_back(0);
            ++e.n_ecp;
            continue;
        }
        // The value is read after the first equals sign, so "ncore = 28 lmax = 3" gives 28. Lines
        // without ncore, such as the terms of the potential, are passed over, and a negative or
        // unreadable value leaves the count as it was.
        const std::size_t eq = ln.find('=');
        if (low.find("ncore") == std::string::npos || eq == std::string::npos || e.n_ecp == 0) continue;
        std::size_t p = 0;
        int v = 0;
        if (next_list_int(std::string_view(ln).substr(eq + 1), p, v) && v >= 0) e.ncore.back() = v;
    }
}

// ---------------------------------------------------------------------------------------------
// $basis

void tmol_read_basis_library(const tmol_text& t, int header, tmol_basis_library& lib, int& status) {
    // Flat tables: an element holds a range of shell numbers, a shell holds a start and a count of
    // primitives, all positions 1-based.
    lib = tmol_basis_library{};
    auto fail = [&](const std::string& msg) {
        con_line(msg);
        status = 3;
    };
    // Declared outside the loop because reading a shell moves it on past the primitive lines.
    int i = header + 1;
    for (; i <= t.n_lines; ++i) {
        const std::string ln = section_line(t, i);
        if (is_blank(ln, kBlanksTabs) || ln[0] == '#' || ln[0] == '*') continue;
        if (ln[0] == '$') break;

        std::size_t pos = 0;
        int n = 0;
        std::string w;
        // A shell header is a count and a letter, as in "3 s"; a line that fails this test is
        // tried as an element header.
        const bool shell = next_list_int(ln, pos, n) && next_list_word(ln, pos, 8, w) && shell_letter_l(w[0]) >= 0;
        if (shell) {
            if (lib.n_elem == 0) return fail("  tmol/$basis: shell header before any element header");
            if (lib.n_lib_shells >= tmol_max_shells)
                return fail("  tmol/$basis: too many shells (recompile with larger MAX_SHELLS)");
            // Counts are checked before the shell is stored: a negative count would move the
            // primitive positions of later shells backwards, and a count the capacity or the rest
            // of the file cannot hold would only be found after reading to the end.
            if (n < 0) return fail("  tmol/$basis: negative primitive count on shell line: " + std::string(trimmed_right(ln, kBlanksTabs)));
            // Written as a subtraction because n + n_lib_prims could overflow for a huge count.
            if (n > tmol_max_prims - lib.n_lib_prims) return fail("  tmol/$basis: too many primitives");
            if (n > t.n_lines - i) return fail("  tmol/$basis: unexpected EOF inside shell block");
            lib.lib_shell_l.push_back(shell_letter_l(w[0]));
            lib.lib_shell_nprim.push_back(n);
            // Start is one past the primitives stored so far: after a first shell of 3, the second
            // starts at 4.
            lib.lib_shell_prim_start.push_back(lib.n_lib_prims + 1);
            ++lib.n_lib_shells;
            lib.lib_elem_shell_last.back() = lib.n_lib_shells;
            for (int k = 0; k < n; ++k) {
                std::string pl;
                do {
                    if (++i > t.n_lines) return fail("  tmol/$basis: unexpected EOF inside shell block");
                    pl = section_line(t, i);
                } while (is_blank(pl, kBlanksTabs) || pl[0] == '#');
                std::size_t pp = 0;
                double ex = 0.0, co = 0.0;
                if (!next_list_real(pl, pp, ex) || !next_list_real(pl, pp, co))
                    return fail("  tmol/$basis: malformed primitive line: " + std::string(trimmed_right(pl, kBlanksTabs)));
                lib.lib_prim_exp.push_back(ex);
                lib.lib_prim_coef.push_back(co);
                ++lib.n_lib_prims;
            }
            continue;
        }

        // The shell test may have moved pos, so the line is read again from its start.
        pos = 0;
        std::string sym, name;
        if (!next_list_word(ln, pos, 8, sym) || !next_list_word(ln, pos, 8, name))
            return fail("  tmol/$basis: cannot classify line: " + std::string(trimmed_right(ln, kBlanksTabs)));
        if (lib.n_elem >= tmol_max_elem) return fail("  tmol/$basis: too many elements (recompile with larger MAX_ELEM)");
        lib.lib_elem_sym.push_back(to_lower(sym.substr(0, 2)));
        // The new element starts with an empty range, last = first - 1. With 4 shells stored it
        // gets first 5 and last 4, and its first shell header raises last to 5.
        lib.lib_elem_shell_first.push_back(lib.n_lib_shells + 1);
        lib.lib_elem_shell_last.push_back(lib.n_lib_shells);
        ++lib.n_elem;
    }
    // Done after reading, when every range is final. fill_shells adds the shells of an atom in
    // this order.
    for (int e = 0; e < lib.n_elem; ++e)
        sort_element_shells(lib, lib.lib_elem_shell_first[static_cast<std::size_t>(e)],
                            lib.lib_elem_shell_last[static_cast<std::size_t>(e)]);
}

int tmol_find_basis_element(std::string_view symbol, const std::vector<std::string>& lib_elem_sym, int n_elem) {
    // Both sides go through symbol_key, so case and padding do not matter. The result is a 1-based
    // position, 0 when absent, and the first of duplicate entries wins.
    const std::string k = symbol_key(symbol);
    for (int e = 0; e < n_elem && e < static_cast<int>(lib_elem_sym.size()); ++e)
        if (symbol_key(lib_elem_sym[static_cast<std::size_t>(e)]) == k) return e + 1;
    return 0;
}

}  // namespace pravik
