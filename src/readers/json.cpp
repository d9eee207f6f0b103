#include "readers/json.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "platform/number_parse.h"
#include "core/fchk_basis.h"
#include "readers/orca_conventions.h"

namespace pravik {

namespace {

// Bytes of the text as seen through 1-based positions.
inline char at(std::string_view t, std::size_t pos) { return t[pos - 1]; }

inline bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

inline bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

inline bool is_open(char c) { return c == '[' || c == '{'; }
inline bool is_close(char c) { return c == ']' || c == '}'; }

inline void skip_ws(std::string_view t, std::size_t& pos) {
    const std::size_t n = t.size();
    while (pos <= n && is_ws(at(t, pos))) ++pos;
}

// Moves pos past whitespace, at most one comma, and whitespace again: from the end of one
// array element to the start of the next.
inline void skip_separator(std::string_view t, std::size_t& pos) {
    skip_ws(t, pos);
    if (pos <= t.size() && at(t, pos) == ',') ++pos;
    skip_ws(t, pos);
}

// Integer part of a number read from the file (truncated toward zero); 0 when it does not
// fit a 32-bit integer.
int trunc_int(double x) { return std::fabs(x) < 2.0e9 ? static_cast<int>(x) : 0; }

// Shell letters: s p d f g h i j and k. ORCA writes k for l = 7 from version 6.1 on, so both j
// and k stand for l = 7. Anything else is -1.
int shell_letter_l(const std::string& label) {
    if (label.size() != 1) return -1;
    switch (label[0]) {
        case 's': case 'S': return 0;
        case 'p': case 'P': return 1;
        case 'd': case 'D': return 2;
        case 'f': case 'F': return 3;
        case 'g': case 'G': return 4;
        case 'h': case 'H': return 5;
        case 'i': case 'I': return 6;
        case 'j': case 'J': return 7;
        case 'k': case 'K': return 7;
        default: return -1;
    }
}

// The text of the value at pos (after whitespace) up to the next delimiter, at most 32 bytes:
// what a message quotes of a value that does not read.
std::string value_text(std::string_view t, std::size_t pos) {
    const std::size_t n = t.size();
    skip_ws(t, pos);
    std::size_t e = pos;
    while (e <= n && !is_ws(at(t, e)) && at(t, e) != ',' && !is_close(at(t, e)) && e - pos < 32) ++e;
    return pos <= n ? std::string(t.substr(pos - 1, e - pos)) : std::string();
}

// The number at pos (after whitespace) as one whole value: a run of number characters that ends
// at whitespace, a comma, a closing bracket or the end of the text and converts whole to a
// finite value. pos moves past the run. False (v unchanged) otherwise.
bool read_whole_number(std::string_view t, std::size_t& pos, double& v) {
    const std::size_t n = t.size();
    skip_ws(t, pos);
    const std::size_t start = pos;
    while (pos <= n && is_number_char(at(t, pos))) ++pos;
    const std::size_t len = pos - start;
    const bool delimited = pos > n || is_ws(at(t, pos)) || at(t, pos) == ',' || is_close(at(t, pos));
    double x = 0.0;
    if (len == 0 || !delimited || fast_parse_reals(t.substr(start - 1, len), &x, 1) != 1) return false;
    v = x;
    return true;
}

// A number member of an object: absent leaves v as it is (its default); present, it must read as
// one whole number, else the line "  json: <where>'<key>' is not a number: <value>" and false.
bool member_number(std::string_view t, std::size_t obj, std::string_view key, const std::string& where,
                   double& v) {
    const std::size_t p = json_object_member(t, obj, key);
    if (p == 0) return true;
    std::size_t q = p;
    if (read_whole_number(t, q, v)) return true;
    con_line("  json: " + where + "'" + std::string(key) + "' is not a number: " + value_text(t, p));
    return false;
}

// True when the value at the start of the text (after whitespace) is a bracketed one that closes
// before the text ends, or is no bracketed value at all; false for a document cut short, with
// depth the brackets still open.
bool document_closed(std::string_view t, int& depth) {
    std::size_t pos = 1;
    const std::size_t n = t.size();
    depth = 0;
    skip_ws(t, pos);
    if (pos > n || !is_open(at(t, pos))) return true;
    for (; pos <= n; ++pos) {
        const char c = at(t, pos);
        if (c == '"') {
            ++pos;
            while (pos <= n && at(t, pos) != '"') pos += at(t, pos) == '\\' ? 2 : 1;
            if (pos > n) return false;   // inside a string
        } else if (is_open(c)) {
            ++depth;
        } else if (is_close(c) && --depth == 0) {
            return true;
        }
    }
    return false;
}

// Strict reader of a JSON array of numbers starting at pos (the '[' after whitespace): every
// element must be a run of number characters that converts to one value and is followed by a
// separator. Fills out[0..count-1]. Returns 0 on success, 1 when pos is not an array, 2 when
// the element count differs from expected (count holds the actual number), 3 when element
// bad (0-based) is not a number.
int read_number_array(std::string_view t, std::size_t pos, int expected, double* out, int& count,
                      int& bad) {
    const std::size_t n = t.size();
    count = 0;
    bad = -1;
    skip_ws(t, pos);
    if (pos > n || at(t, pos) != '[') return 1;
    count = json_array_length(t, pos);
    if (count != expected) return 2;
    ++pos;
    for (int k = 0; k < expected; ++k) {
        // The run must end at a separator: whitespace, a comma or the closing bracket (an array
        // whose text ends before its closing bracket has no separator after its last element).
        double v = 0.0;
        if (!read_whole_number(t, pos, v) || pos > n) {
            bad = k;
            return 3;
        }
        out[k] = v;
        skip_separator(t, pos);
    }
    return 0;
}

struct ShellTables {
    int n_atoms = 0;
    std::vector<int> atomic_numbers;
    std::vector<double> nuclear_charges;
    std::vector<double> xyz_ang;               // n_atoms x 3, row-major per atom
    std::vector<std::string> labels;
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> sh_atom, sh_l, sh_nprim, sh_prim_start;   // 1-based atom and primitive
    std::vector<double> prim_exp, prim_coef;
};

// Position of the first element of the array at pos ('[' after whitespace).
std::size_t first_element(std::string_view t, std::size_t pos) {
    skip_ws(t, pos);
    ++pos;
    skip_ws(t, pos);
    return pos;
}

// Reads the "Atoms" array: per atom its number, charge, label, coordinates and the shells of
// its "Basis". Every look-up stays inside the object it belongs to. ierr 0 or 2.
void json_read_atoms(std::string_view t, bool units_angstrom, ShellTables& b, int& ierr) {
    ierr = 0;
    const std::size_t atoms_pos = json_find_key(t, "Atoms", 1);
    if (atoms_pos == 0) {
        con_line("  json: 'Atoms' key not found");
        ierr = 2;
        return;
    }
    const int n_atoms = json_array_length(t, atoms_pos);
    if (n_atoms == 0) {
        con_line("  json: 'Atoms' array is empty");
        ierr = 2;
        return;
    }
    b.n_atoms = n_atoms;
    b.atomic_numbers.assign(n_atoms, 0);
    b.nuclear_charges.assign(n_atoms, 0.0);
    b.xyz_ang.assign(static_cast<std::size_t>(n_atoms) * 3, 0.0);
    b.labels.assign(n_atoms, "X");

    // First pass: atom data, shell and primitive counts.
    std::vector<std::size_t> atom_start(n_atoms);
    std::size_t pos = first_element(t, atoms_pos);
    long long shell_total = 0, prim_total = 0;
    // ORCA 5 kept an atom's shells under "BasisFunctions"; ORCA 6 renamed the list "Basis".
    bool orca5_layout = false;
    for (int i = 0; i < n_atoms; ++i) {
        atom_start[i] = pos;
        const std::string atom = "atom " + fmt_i0(i + 1) + ": ";
        double z = 0.0;
        if (!member_number(t, pos, "ElementNumber", atom, z)) {
            ierr = 2;
            return;
        }
        // Element tables downstream are indexed by Z: 0 (ghost) to 118 only (after the
        // truncation toward zero).
        if (!(z > -1.0 && z < 119.0)) {
            con_line("  json: atom " + fmt_i0(i + 1) + " has atomic number " +
                     (std::fabs(z) < 1.0e15 ? fmt_i0(static_cast<long long>(z)) : fmt_es(z, 10, 3)) +
                     " outside 0..118");
            ierr = 2;
            return;
        }
        b.atomic_numbers[i] = static_cast<int>(z);
        b.nuclear_charges[i] = b.atomic_numbers[i];
        if (!member_number(t, pos, "NuclearCharge", atom, b.nuclear_charges[i])) {
            ierr = 2;
            return;
        }
        std::size_t v = json_object_member(t, pos, "ElementLabel");
        if (v != 0) {
            std::string s = json_read_string(t, v);
            if (s.size() > 8) s.resize(8);
            b.labels[i] = trim(s).empty() ? std::string("X") : trim(s);
        }
        v = json_object_member(t, pos, "Coords");
        if (v != 0) {
            double xyz[3];
            int cnt = 0, bad = 0;
            if (read_number_array(t, v, 3, xyz, cnt, bad) != 0) {
                con_line("  json: atom " + fmt_i0(i + 1) + ": 'Coords' must hold three numbers");
                ierr = 2;
                return;
            }
            for (int k = 0; k < 3; ++k)
                b.xyz_ang[static_cast<std::size_t>(i) * 3 + k] = units_angstrom ? xyz[k] : xyz[k] / 1.8897259886;
        }
        v = json_object_member(t, pos, "Basis");
        if (v != 0) {
            const int ns = json_array_length(t, v);
            std::size_t sp = first_element(t, v);
            for (int s = 0; s < ns; ++s) {
                const std::size_t e = json_object_member(t, sp, "Exponents");
                if (e != 0) prim_total += json_array_length(t, e);
                json_skip_value(t, sp);
                skip_separator(t, sp);
            }
            shell_total += ns;
        } else if (json_object_member(t, pos, "BasisFunctions") != 0) {
            orca5_layout = true;
        }
        json_skip_value(t, pos);
        skip_separator(t, pos);
    }
    if (shell_total == 0) {
        con_line("  json: no orbital basis shells found in any atom");
        if (orca5_layout) {
            con_line("  json: this is an ORCA 5 file (shells under \"BasisFunctions\"); the ORCA 6 layout "
                     "(\"Basis\") is read.");
            con_line("  json: write the JSON with ORCA 6, or a Molden file with orca_2mkl job -molden and rename "
                     "job.molden.input to job.molden.");
        }
        ierr = 2;
        return;
    }
    // Every shell and every primitive takes several bytes of the file: larger counts can only
    // come from a damaged count, never from the text itself.
    if (shell_total > static_cast<long long>(t.size()) || prim_total > static_cast<long long>(t.size())) {
        con_line("  json: shell or primitive count exceeds what the file can hold");
        ierr = 2;
        return;
    }
    b.n_shells = static_cast<int>(shell_total);
    b.n_prims = static_cast<int>(prim_total);
    b.sh_atom.assign(b.n_shells, 0);
    b.sh_l.assign(b.n_shells, 0);
    b.sh_nprim.assign(b.n_shells, 0);
    b.sh_prim_start.assign(b.n_shells, 1);
    b.prim_exp.assign(b.n_prims, 0.0);
    b.prim_coef.assign(b.n_prims, 0.0);

    // Second pass: the shells.
    int s_idx = 0, p_idx = 0;
    for (int i = 0; i < n_atoms; ++i) {
        const std::size_t v = json_object_member(t, atom_start[i], "Basis");
        if (v == 0) continue;
        const int ns = json_array_length(t, v);
        std::size_t sp = first_element(t, v);
        for (int s = 0; s < ns; ++s, ++s_idx) {
            const std::string where = "  json: atom " + fmt_i0(i + 1) + ", shell " + fmt_i0(s + 1) + ": ";
            b.sh_atom[s_idx] = i + 1;
            std::size_t lp = json_object_member(t, sp, "Shell");
            const std::string label = lp != 0 ? json_read_string(t, lp) : std::string("s");
            b.sh_l[s_idx] = shell_letter_l(label);
            if (b.sh_l[s_idx] < 0) {
                con_line(where + "unknown shell label '" + label + "'");
                ierr = 2;
                return;
            }
            const std::size_t e = json_object_member(t, sp, "Exponents");
            const int k = e != 0 ? json_array_length(t, e) : 0;
            if (k < 1) {
                con_line(where + "no 'Exponents'");
                ierr = 2;
                return;
            }
            if (p_idx + k > b.n_prims) {   // the first pass counted fewer: inconsistent text
                con_line(where + "primitive count changed between passes");
                ierr = 2;
                return;
            }
            b.sh_nprim[s_idx] = k;
            b.sh_prim_start[s_idx] = p_idx + 1;
            int cnt = 0, bad = 0;
            int st = read_number_array(t, e, k, &b.prim_exp[p_idx], cnt, bad);
            if (st != 0) {
                con_line(where + "'Exponents' entry " + fmt_i0(bad + 1) + " is not a number");
                ierr = 2;
                return;
            }
            for (int p = 0; p < k; ++p)
                if (!(b.prim_exp[p_idx + p] > 0.0)) {
                    con_line(where + "'Exponents' entry " + fmt_i0(p + 1) + " is not positive");
                    ierr = 2;
                    return;
                }
            const std::size_t c = json_object_member(t, sp, "Coefficients");
            if (c == 0) {
                con_line(where + "no 'Coefficients'");
                ierr = 2;
                return;
            }
            st = read_number_array(t, c, k, &b.prim_coef[p_idx], cnt, bad);
            if (st == 1 || st == 2) {
                con_line(where + "'Coefficients' holds " + fmt_i0(cnt) + " entries for " + fmt_i0(k) + " exponents");
                ierr = 2;
                return;
            }
            if (st == 3) {
                con_line(where + "'Coefficients' entry " + fmt_i0(bad + 1) + " is not a number");
                ierr = 2;
                return;
            }
            p_idx += k;
            json_skip_value(t, sp);
            skip_separator(t, sp);
        }
    }
    b.n_shells = s_idx;
    b.n_prims = p_idx;
}

void fill_source(wavefunction& wf, const std::string& name) {
    wf.source_file = name.size() > 512 ? name.substr(0, 512) : name;
    wf.input_format = 2;
}

// Reads the whole file into text. ierr 0 or 1 (message printed).
void load_text(const std::string& name, std::string& text, int& ierr) {
    namespace fs = std::filesystem;
    ierr = 0;
    std::error_code ec;
    if (!fs::exists(name, ec)) {
        con_line("  json: file not found: " + name);
        ierr = 1;
        return;
    }
    const auto size = fs::file_size(name, ec);
    if (ec || size == 0) {
        con_line("  json: file is empty: " + name);
        ierr = 1;
        return;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        con_line("  json: cannot open file: " + name);
        ierr = 1;
        return;
    }
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        con_line("  json: read failed: " + name);
        ierr = 1;
        return;
    }
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) {
        con_line("  json: read failed: " + name);
        ierr = 1;
    }
}

}  // namespace

void json_skip_value(std::string_view t, std::size_t& pos) {
    const std::size_t n = t.size();
    skip_ws(t, pos);
    if (pos > n) return;
    const char c = at(t, pos);
    if (is_open(c)) {
        ++pos;
        int depth = 1;
        while (pos <= n) {
            const char d = at(t, pos);
            if (d == '"') {
                ++pos;
                while (pos <= n && at(t, pos) != '"') pos += at(t, pos) == '\\' ? 2 : 1;
                // pos stands on the closing quote (or past the end)
            } else if (is_open(d)) {
                ++depth;
            } else if (is_close(d)) {
                if (depth == 1) {
                    ++pos;
                    return;
                }
                --depth;
            }
            ++pos;
        }
        if (pos > n + 1) pos = n + 1;
        return;
    }
    if (c == '"') {
        ++pos;
        while (pos <= n) {
            if (at(t, pos) == '\\') {
                pos += 2;
            } else if (at(t, pos) == '"') {
                ++pos;
                return;
            } else {
                ++pos;
            }
        }
        pos = n + 1;
        return;
    }
    while (pos <= n) {
        const char d = at(t, pos);
        if (is_ws(d) || d == ',' || is_close(d)) return;
        ++pos;
    }
}

int json_array_length(std::string_view t, std::size_t pos) {
    const std::size_t n = t.size();
    std::size_t p = pos;
    skip_ws(t, p);
    if (p > n || at(t, p) != '[') return 0;
    ++p;
    if (p > n) return 1;
    skip_ws(t, p);
    if (p > n) return 1;
    if (at(t, p) == ']') return 0;
    int count = 1;
    while (true) {
        const char c = at(t, p);
        if (c == ',') {
            ++count;
            ++p;
        } else if (c == ']') {
            return count;
        } else {
            const std::size_t before = p;
            json_skip_value(t, p);
            if (p == before) ++p;   // a stray closing brace: step over it, never stand still
        }
        if (p > n) return count;
        skip_ws(t, p);
        if (p > n) return count;
    }
}

std::size_t json_find_key(std::string_view t, std::string_view key, std::size_t start) {
    const std::size_t n = t.size();
    std::size_t klen = key.size();
    while (klen > 0 && key[klen - 1] == ' ') --klen;
    std::string pattern;
    pattern.reserve(klen + 2);
    pattern += '"';
    pattern.append(key.data(), klen);
    pattern += '"';
    if (start < 1 || start > n) return 0;
    const std::size_t hit = t.find(pattern, start - 1);
    if (hit == std::string_view::npos) return 0;
    std::size_t pos = hit + pattern.size() + 1;   // 1-based position after the closing quote
    skip_ws(t, pos);
    if (pos > n || at(t, pos) != ':') return 0;
    ++pos;
    skip_ws(t, pos);
    return pos;
}

std::size_t json_object_member(std::string_view t, std::size_t obj, std::string_view key) {
    const std::size_t n = t.size();
    std::size_t pos = obj;
    skip_ws(t, pos);
    if (pos > n || at(t, pos) != '{') return 0;
    ++pos;
    while (true) {
        skip_ws(t, pos);
        if (pos > n || at(t, pos) != '"') return 0;   // end of object or malformed member
        // the member name, compared byte for byte (escapes are not decoded)
        const std::size_t name_start = pos + 1;
        std::size_t q = name_start;
        while (q <= n && at(t, q) != '"') q += at(t, q) == '\\' ? 2 : 1;
        if (q > n) return 0;
        const std::string_view name = t.substr(name_start - 1, q - name_start);
        pos = q + 1;
        skip_ws(t, pos);
        if (pos > n || at(t, pos) != ':') return 0;
        ++pos;
        skip_ws(t, pos);
        if (name == key) return pos <= n ? pos : 0;
        const std::size_t before = pos;
        json_skip_value(t, pos);
        if (pos == before) return 0;   // an empty value: malformed, stop
        skip_ws(t, pos);
        if (pos > n || at(t, pos) != ',') return 0;
        ++pos;
    }
}

double json_read_number(std::string_view t, std::size_t& pos) {
    const std::size_t n = t.size();
    skip_ws(t, pos);
    if (pos > n) return 0.0;
    const std::size_t start = pos;
    while (pos <= n && is_number_char(at(t, pos))) ++pos;
    if (pos == start) return 0.0;
    double v = 0.0;
    int nread = 0;
    nread = fast_parse_reals(t.substr(start - 1, pos - start), &v, 1);
    return nread >= 1 ? v : 0.0;
}

std::string json_read_string(std::string_view t, std::size_t& pos) {
    const std::size_t n = t.size();
    skip_ws(t, pos);
    if (pos > n || at(t, pos) != '"') return std::string();
    const std::size_t open = pos;
    const std::size_t close = t.find('"', open);   // 0-based index of the next quote after open
    if (close == std::string_view::npos) {
        pos = n + 1;
        return std::string();
    }
    // open is 1-based, so t[open] is the character after the opening quote.
    const std::size_t len = close - open;
    std::string s(t.substr(open, len < 32 ? len : 32));
    pos = close + 2;
    return s;
}

void parse_json_file(const std::string& filename_in, wavefunction& wf, int& ierr) {
    ierr = 0;
    const std::string filename = trim_right(filename_in);
    std::string text;
    load_text(filename, text, ierr);
    if (ierr != 0) return;
    const std::string_view t(text);

    // A document cut short reads as far as it goes with every later key absent: refused whole.
    int open_brackets = 0;
    if (!document_closed(t, open_brackets)) {
        con_line("  json: the document ends after " + fmt_i0(static_cast<long long>(t.size())) + " bytes with " +
                 fmt_i0(open_brackets) + " bracket(s) still open; the file is cut short");
        ierr = 2;
        return;
    }

    // Top-level settings.
    bool units_angstrom = true;
    std::size_t v = json_find_key(t, "CoordinateUnits", 1);
    if (v != 0) {
        const std::string u = json_read_string(t, v);
        if (u.rfind("Bohr", 0) == 0 || u.rfind("AU", 0) == 0 || u.rfind("au", 0) == 0) units_angstrom = false;
    }
    std::string hftyp = "RHF";
    v = json_find_key(t, "HFTyp", 1);
    if (v != 0) {
        hftyp = json_read_string(t, v);
        if (hftyp.size() > 8) hftyp.resize(8);
        hftyp = trim_right(hftyp);
    }
    const bool rohf = hftyp == "ROHF" || hftyp == "ROKS";
    const bool open_shell = hftyp == "UHF" || hftyp == "UKS" || rohf;
    int charge = 0, multiplicity = 1;
    // Charge and multiplicity as stated (0 and 1 when absent); present, each must read as a number.
    bool charge_stated = false, multiplicity_stated = false;
    double charge_read = 0.0, multiplicity_read = 1.0;
    for (const char* key : {"Charge", "Multiplicity"}) {
        const bool is_charge = key[0] == 'C';
        v = json_find_key(t, key, 1);
        if (v == 0) continue;
        std::size_t q = v;
        if (!read_whole_number(t, q, is_charge ? charge_read : multiplicity_read)) {
            con_line("  json: '" + std::string(key) + "' is not a number: " + value_text(t, v));
            ierr = 2;
            return;
        }
        (is_charge ? charge_stated : multiplicity_stated) = true;
    }
    charge = trunc_int(charge_read);
    multiplicity = trunc_int(multiplicity_read);

    ShellTables b;
    json_read_atoms(t, units_angstrom, b, ierr);
    if (ierr != 0) return;

    int lmax = 0;
    for (int s = 0; s < b.n_shells; ++s) lmax = std::max(lmax, b.sh_l[s]);
    if (lmax > get_max_l()) {
        con_line("  json: shell L too high (max in file = " + fmt_i0(lmax) + ", supported = " + fmt_i0(get_max_l()) + ")");
        ierr = 3;
        return;
    }
    int n_ao_orca = 0;
    for (int s = 0; s < b.n_shells; ++s) n_ao_orca += 2 * b.sh_l[s] + 1;
    // The overlap and density matrices are dense n x n: a basis beyond this size cannot be held
    // and can only come from a damaged file.
    if (n_ao_orca > 16384) {
        con_line("  json: basis of " + fmt_i0(n_ao_orca) + " functions exceeds the supported 16384");
        ierr = 2;
        return;
    }
    // Before any n x n matrix: the run as a whole must fit.
    if (!basis_fits_in_memory(n_ao_orca, "json")) {
        ierr = 4;
        return;
    }

    const std::size_t mo_obj = json_find_key(t, "MolecularOrbitals", 1);
    if (mo_obj == 0) {
        con_line("  json: 'MolecularOrbitals' key not found");
        ierr = 2;
        return;
    }
    const std::size_t mos = json_object_member(t, mo_obj, "MOs");
    if (mos == 0) {
        con_line("  json: 'MOs' key not found inside MolecularOrbitals");
        ierr = 2;
        return;
    }
    const int n_mo_file = json_array_length(t, mos);
    if (n_mo_file == 0) {
        con_line("  json: 'MOs' array is empty");
        ierr = 2;
        return;
    }
    // Each coefficient takes at least two bytes of the file ("0,"): a table larger than that
    // cannot be filled by the text and is refused before it is allocated.
    if (static_cast<double>(n_mo_file) * n_ao_orca > static_cast<double>(t.size()) / 2.0) {
        con_line("  json: " + fmt_i0(n_mo_file) + " MOs of " + fmt_i0(n_ao_orca) +
                 " coefficients cannot fit in a file of " + fmt_i0(static_cast<long long>(t.size())) + " bytes");
        ierr = 2;
        return;
    }

    Matrix c_file(n_ao_orca, n_mo_file, 0.0);
    std::vector<double> occ(n_mo_file, 0.0), eps(n_mo_file, 0.0);
    std::size_t mp = first_element(t, mos);
    for (int k = 0; k < n_mo_file; ++k) {
        // An occupation or energy that is present but does not read is no 0: the orbital would
        // silently drop out of the density.
        const std::string where = "MO " + fmt_i0(k + 1) + ": ";
        if (!member_number(t, mp, "Occupancy", where, occ[k]) ||
            !member_number(t, mp, "OrbitalEnergy", where, eps[k])) {
            ierr = 2;
            return;
        }
        std::size_t f = json_object_member(t, mp, "MOCoefficients");
        if (f == 0) {
            con_line("  json: MO " + fmt_i0(k + 1) + " has no 'MOCoefficients'");
            ierr = 2;
            return;
        }
        int cnt = 0, bad = 0;
        const int st = read_number_array(t, f, n_ao_orca, c_file.col(k), cnt, bad);
        if (st == 1 || st == 2) {
            con_line("  json: MO " + fmt_i0(k + 1) + ": 'MOCoefficients' holds " + fmt_i0(cnt) +
                     " entries, the basis has " + fmt_i0(n_ao_orca) + " functions");
            ierr = 2;
            return;
        }
        if (st == 3) {
            con_line("  json: MO " + fmt_i0(k + 1) + ": 'MOCoefficients' entry " + fmt_i0(bad + 1) +
                     " is not a number");
            ierr = 2;
            return;
        }
        json_skip_value(t, mp);
        skip_separator(t, mp);
    }
    text.clear();
    text.shrink_to_fit();

    // ORCA order and phases into the internal ones: p shells are z, x, y in the file; pure
    // shells of l >= 3 carry ORCA's signs.
    {
        int row = 0;
        for (int s = 0; s < b.n_shells; ++s) {
            const int l = b.sh_l[s];
            if (l == 1) {
                for (int k = 0; k < n_mo_file; ++k) {
                    const double z = c_file(row, k), x = c_file(row + 1, k), y = c_file(row + 2, k);
                    c_file(row, k) = x;
                    c_file(row + 1, k) = y;
                    c_file(row + 2, k) = z;
                }
            } else if (l >= 3) {
                orca_sign_convention(c_file, row, l);
            }
            row += 2 * l + 1;
        }
    }
    // Primitive normalisation folded into the contraction coefficients.
    for (int s = 0; s < b.n_shells; ++s)
        for (int p = 0; p < b.sh_nprim[s]; ++p) {
            const int ip = b.sh_prim_start[s] - 1 + p;
            b.prim_coef[ip] *= lorvi_norm_factor(b.prim_exp[ip], b.sh_l[s]);
        }

    wf_clear(wf);
    wf.n_atoms = b.n_atoms;
    wf.atomic_numbers = b.atomic_numbers;
    wf.nuclear_charges = b.nuclear_charges;
    wf.coords.assign(b.n_atoms, 3);
    for (int i = 0; i < b.n_atoms; ++i)
        for (int k = 0; k < 3; ++k) wf.coords(i, k) = b.xyz_ang[static_cast<std::size_t>(i) * 3 + k];
    wf.atom_symbols = b.labels;
    wf.n_shells = b.n_shells;
    wf.n_prims = b.n_prims;
    wf.shell_atom = b.sh_atom;
    wf.shell_l = b.sh_l;
    wf.shell_nprim = b.sh_nprim;
    wf.shell_first_prim = b.sh_prim_start;
    wf.shell_radpow.assign(b.n_shells, 0);
    wf.prim_exp = b.prim_exp;
    wf.prim_coef = b.prim_coef;
    build_ao_index(wf);

    if (wf.n_ao != n_ao_orca) {
        con_line("  json: internal AO count " + fmt_i0(wf.n_ao) + " differs from ORCA AO count " + fmt_i0(n_ao_orca));
        ierr = 4;
        fill_source(wf, filename);
        return;
    }
    const int n_ao = wf.n_ao;
    const bool unrestricted_sets = open_shell && !rohf;
    if (unrestricted_sets && n_mo_file != 2 * n_ao) {
        con_line("  json: WARNING \u2014 UHF expects " + fmt_i0(2 * n_ao) + " MOs but found " + fmt_i0(n_mo_file));
        ++warning_count;
    }

    std::vector<int> keep;
    for (int k = 0; k < n_mo_file; ++k)
        if (std::fabs(occ[k]) > 1e-12) keep.push_back(k);
    wf.n_mo_total = n_mo_file;
    wf.n_mo = static_cast<int>(keep.size());
    if (keep.empty()) {
        con_line("  json: WARNING \u2014 no MOs with non-zero occupation found");
        ++warning_count;
    }
    // The kept-orbital table exists also when it has no column; the density build then fails
    // on the orbital count.
    wf.mo_coeffs.assign(n_ao, wf.n_mo);
    wf.mo_occ.resize(wf.n_mo);
    wf.mo_energy.resize(wf.n_mo);
    wf.mo_spin.resize(wf.n_mo);
    int a = 0, bcount = 0;
    for (int j = 0; j < wf.n_mo; ++j) {
        const int k = keep[j];
        std::copy(c_file.col(k), c_file.col(k) + n_ao, wf.mo_coeffs.col(j));
        wf.mo_occ[j] = occ[k];
        wf.mo_energy[j] = eps[k];
        wf.mo_spin[j] = (unrestricted_sets && k + 1 > n_ao) ? 2 : 1;
        if (rohf) {
            if (occ[k] > 0.5) ++a;
            if (occ[k] > 1.5) ++bcount;
        } else {
            if (wf.mo_spin[j] == 1) ++a;
            else ++bcount;
        }
    }
    c_file.clear();

    wf.unrestricted = open_shell;
    wf.rohf = rohf;
    int st = 0;
    build_D_from_MOs(wf, st);
    if (st != 0) {
        con_line("  json: build_D_from_MOs failed, ierr=" + fmt_i0(st));
        ierr = 4;
        fill_source(wf, filename);
        return;
    }
    compute_overlap_ao(wf, st);
    if (st != 0) {
        con_line("  json: compute_overlap_ao failed, err=" + fmt_i0(st));
        ierr = 4;
        fill_source(wf, filename);
        return;
    }
    check_ao_self_overlap(wf, st, 1e-6, "json");
    if (st != 0) {
        ierr = 4;
        fill_source(wf, filename);
        return;
    }

    wf.charge = charge;
    wf.charge_stated = charge_stated;
    wf.stated_charge = charge_read;
    wf.multiplicity = multiplicity;
    wf.multiplicity_stated = multiplicity_stated;
    if (open_shell) {
        wf.n_alpha = a;
        wf.n_beta = bcount;
        wf.n_electrons = a + bcount;
    } else {
        double sum = 0.0;
        for (int j = 0; j < wf.n_mo; ++j) sum += wf.mo_occ[j];
        const int nel = std::fabs(sum) < 2.0e9 ? static_cast<int>(nint(sum)) : 0;
        wf.n_electrons = nel;
        wf.n_alpha = nel - nel / 2;
        wf.n_beta = nel / 2;
    }
    // Without a Multiplicity key the electron counts tell it (no default of 1 beside 5 alpha and
    // 4 beta electrons).
    if (!multiplicity_stated) wf.multiplicity = multiplicity_from_counts(wf.n_alpha, wf.n_beta);
    detect_fractional_occupations(wf);
    fill_source(wf, filename);
}

}  // namespace pravik
