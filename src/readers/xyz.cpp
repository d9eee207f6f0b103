#include "readers/xyz.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"

namespace pravik {

namespace {

constexpr int kLineWidth = 512;
// Atom lines name elements H..Rn, by symbol or atomic number.
constexpr int kMaxZ = 86;

bool is_comment_line(std::string_view s) {
    for (char c : s) {
        if (c == ' ' || c == '\t') continue;
        return c == '#';
    }
    return false;
}

// The title follows the header; only comment lines are skipped before it, so a blank line is a
// title. False at the end of the file.
bool skip_title_line(const geometry_lines& text, int& pos) {
    while (pos <= text.n_lines) {
        const std::string_view line = geometry_line(text, pos++);
        if (!is_comment_line(line)) return true;
    }
    return false;
}

// Element field of an atom line: an atomic number (optional sign, digits only) in 1..86, or a
// symbol whose first two characters name one of H..Rn. Z, or 0 when neither.
int xyz_element(std::string_view field) {
    const std::string_view f = left_adjusted(field);
    // "NaN" and "Inf" are what a program prints for a number that is not finite: such a field is
    // a damaged atomic number, not the label of sodium or indium.
    std::string word;
    for (char c : trimmed_right(f)) word += lower_char(c);
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.erase(0, 1);
    if (word == "nan" || word == "inf" || word == "infinity") return 0;
    std::size_t i = (!f.empty() && (f[0] == '+' || f[0] == '-')) ? 1 : 0;
    const std::size_t first_digit = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i == f.size() && i > first_digit) {
        int z = 0;
        if (!list_int(f, z) || z < 1 || z > kMaxZ) return 0;
        return z;
    }
    if (f.empty()) return 0;
    const char key[2] = {lower_char(f[0]), f.size() > 1 ? lower_char(f[1]) : ' '};
    return element_z_from_key(key, kMaxZ);
}

// A line whose fields are separated by blanks but whose first field holds a comma between two
// characters ("1,5 -0.78 ..."): the comma would split it into an element and a coordinate and move
// every coordinate by one field. Lines separated by commas throughout ("H,0,0,0", "H, 0.0, 0.0")
// read as they are.
bool comma_inside_element_only(std::string_view line) {
    const std::string_view t = trimmed(line, " \t");
    const std::size_t blank = t.find_first_of(" \t");
    if (blank == std::string_view::npos) return false;
    const std::string_view first = t.substr(0, blank);
    const std::size_t comma = first.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 >= first.size()) return false;
    return t.substr(blank).find(',') == std::string_view::npos;
}

// PRAVIK_BS_SINGLET counts as set when the first 8 characters of its value are not all blank.
bool bs_singlet_requested() {
    const char* v = std::getenv("PRAVIK_BS_SINGLET");
    if (v == nullptr) return false;
    for (int k = 0; k < 8 && v[k] != '\0'; ++k)
        if (v[k] != ' ') return true;
    return false;
}

// Multiplicity as read or given: positive, or negative and odd for a broken-symmetry request.
bool multiplicity_accepted(int m) {
    if (m == 0 || (m < 0 && !bs_singlet_requested())) {
        con_line("  ERROR: .xyz header multiplicity must be a positive integer (2S+1).");
        return false;
    }
    if (m < 0 && m % 2 == 0) {
        con_line("  ERROR: .xyz header negative multiplicity (broken-symmetry) must be ODD (-1,-3,-5,-7,...), got " +
                 fmt_i0(m));
        return false;
    }
    return true;
}

// Atom lines of the structure; they are collected as read, so a header count larger than the
// file is caught at the end of the file before anything of that size exists.
bool read_atoms(const geometry_lines& text, int& pos, int n, std::vector<int>& z, std::vector<double>& xyz) {
    for (int i = 1; i <= n; ++i) {
        std::string_view line;
        if (xyz_next_line(text, pos, line) != 0) {
            con_line("  ERROR: .xyz file ends after " + fmt_i0(i - 1) + " atoms; header announced " + fmt_i0(n));
            return false;
        }
        const auto items = list_items(line, 4);
        double r[3] = {0.0, 0.0, 0.0};
        if (items.size() < 4 || !list_real(items[1], r[0]) || !list_real(items[2], r[1]) ||
            !list_real(items[3], r[2]) || comma_inside_element_only(line)) {
            con_line("  ERROR: malformed .xyz atom line #" + fmt_i0(i) + ":");
            con_line("         " + printable(trimmed(line)));
            con_line("         Expected: <symbol|Z> <x> <y> <z>");
            return false;
        }
        const std::string_view field = items[0].substr(0, 64);
        const int zi = xyz_element(field);
        if (zi == 0) {
            con_line("  ERROR: unrecognised element on atom line #" + fmt_i0(i) + ": " + printable(trimmed(field)));
            con_line("         Accept symbols (H..Rn) or atomic numbers 1.." + fmt_i0(kMaxZ) + ".");
            return false;
        }
        z.push_back(zi);
        xyz.insert(xyz.end(), r, r + 3);
    }
    return true;
}

}  // namespace

int xyz_next_line(const geometry_lines& text, int& pos, std::string_view& line) {
    while (pos <= text.n_lines) {
        line = geometry_line(text, pos++);
        if (!is_blank(line, kBlanksTabs) && !is_comment_line(line)) return 0;
    }
    line = {};
    return -1;
}

void xyz_parse_header(std::string_view line, int& n, int& charge, int& mult, int& nfields, int& status) {
    n = 0;
    charge = 0;
    mult = 1;
    nfields = 0;
    status = 0;
    const auto items = list_items(line, 4);
    int v[3] = {0, 0, 0};
    int ints = 0;
    while (ints < 3 && ints < static_cast<int>(items.size()) && list_int(items[ints], v[ints])) ++ints;
    if (ints == 3 && items.size() == 4) {
        // A fourth item of any kind: the line is not a header.
        status = 1;
        return;
    }
    if (ints == 0) {
        status = 1;
        return;
    }
    n = v[0];
    if (ints >= 2) charge = v[1];
    if (ints >= 3) mult = v[2];
    nfields = ints;
}

void xyz_skip_frame(const geometry_lines& text, int& pos, int& n, int& status) {
    n = 0;
    std::string_view line;
    if (xyz_next_line(text, pos, line) != 0) {
        status = -1;
        return;
    }
    int charge = 0, mult = 1, nfields = 0, st = 0, count = 0;
    xyz_parse_header(line, count, charge, mult, nfields, st);
    if (st != 0 || count < 1 || !skip_title_line(text, pos)) {
        status = 1;
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (xyz_next_line(text, pos, line) != 0) {
            status = 1;
            return;
        }
    }
    n = count;
    status = 0;
}

void parse_xyz_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 1;
    const std::string name = trim_right(file_name);
    geometry_lines text;
    if (!open_geometry_file(name, ".xyz", kLineWidth, false, text)) return;

    // Count the structures; counting stops at the first one that is incomplete.
    xyz_n_frames = 0;
    int pos = 1, n = 0, st = 0;
    for (;;) {
        xyz_skip_frame(text, pos, n, st);
        if (st != 0) break;
        ++xyz_n_frames;
    }
    // An unreadable first structure leaves the selection to the reads below.
    if (xyz_n_frames >= 1 && !select_structure(xyz_n_frames, name, "structure")) return;
    xyz_frame_used = xyz_frame < 1 ? 1 : xyz_frame;

    pos = 1;
    for (int k = 1; k < xyz_frame_used; ++k) {
        xyz_skip_frame(text, pos, n, st);
        if (st != 0) {
            con_line("  ERROR: failed to skip to .xyz structure #" + fmt_i0(xyz_frame_used) + " (file changed or truncated).");
            return;
        }
    }

    // Header of the selected structure.
    std::string_view header;
    if (xyz_next_line(text, pos, header) != 0) {
        con_line("  ERROR: .xyz file is empty (no header line): " + name);
        return;
    }
    int n_atoms = 0, q = 0, m = 1, nfields = 0;
    xyz_parse_header(header, n_atoms, q, m, nfields, st);
    if (st != 0) {
        con_line("  ERROR: malformed .xyz header line.");
        con_line("         Got: " + printable(trimmed(header)));
        con_line("         Expected: N_atoms [charge [multiplicity]]");
        return;
    }
    if (n_atoms < 1) {
        con_line("  ERROR: .xyz header N_atoms must be positive, got " + fmt_i0(n_atoms));
        return;
    }
    if (xyz_charge_given) q = xyz_charge;
    if (xyz_mult_given) m = xyz_mult;
    if (!multiplicity_accepted(m)) return;
    if (!skip_title_line(text, pos)) {
        con_line("  ERROR: .xyz file ends before the title line.");
        return;
    }

    wf_clear(wf);
    std::vector<int> z;
    std::vector<double> xyz;
    if (!read_atoms(text, pos, n_atoms, z, xyz)) return;
    const double zsum = fill_geometry_atoms(wf, n_atoms, z, xyz);

    // A negative odd multiplicity asks for a broken-symmetry singlet; its high-spin parent is at
    // least a triplet.
    const bool bs = m < 0;
    const int m_eff = bs ? 1 : m;
    wf.bs_singlet = bs ? 1 : 0;
    wf.bs_parent_mult = bs ? (-m > 3 ? -m : 3) : 0;

    wf.charge = q;
    wf.multiplicity = m_eff;
    const long long n_e = static_cast<long long>(std::trunc(zsum)) - q;
    if (n_e < 0) {
        con_line("  ERROR: .xyz header gives N_electrons = " + fmt_i0(n_e) + " (sum(Z) - charge); charge = " + fmt_i0(q) +
                 " is too positive for this geometry.");
        return;
    }
    if (!electron_count_fits(n_e) || !multiplicity_fits_electrons(m_eff, n_e, q)) return;
    if ((n_e - (m_eff - 1)) % 2 != 0) {
        con_line("  WARNING: .xyz multiplicity parity mismatch vs all-electron count;");
        con_line("           N_e(all)=" + fmt_i0(n_e) + "  mult=" + fmt_i0(m) + "  (xtb driver will reapply its own check).");
    }

    wf.n_electrons = static_cast<int>(n_e);
    wf.n_alpha = static_cast<int>((n_e + m_eff - 1) / 2);
    wf.n_beta = wf.n_electrons - wf.n_alpha;
    wf.unrestricted = m_eff > 1 || bs;
    wf.geometry_only = true;
    wf.density_source = "none (xyz)";
    wf.input_format = 7;
    wf.source_file = name.substr(0, 512);
    if (xyz_n_frames > 1 && !xyz_frame_given) add_reader_note(wf, several_structures_note("xyz", xyz_n_frames, "structure"));
    status = 0;
}

}  // namespace pravik
