#include "readers/mol.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"
#include "readers/geometry.h"

namespace pravik {

namespace {

constexpr int kLineWidth = 256;

bool is_separator_line(std::string_view line) { return trimmed(line) == "$$$$"; }

// Records: the lines between "$$$$" separators (a record needs at least one line); after the last
// separator only when one of the lines there is not blank; a file without separators is one
// record.
std::vector<line_range> find_records(const geometry_lines& text) {
    std::vector<line_range> records;
    int start = 1;
    bool separated = false;
    for (int i = 1; i <= text.n_lines; ++i) {
        if (!is_separator_line(geometry_line(text, i))) continue;
        separated = true;
        if (i - 1 >= start) records.push_back({start, i - 1});
        start = i + 1;
    }
    if (start <= text.n_lines) {
        bool any_text = !separated;
        for (int i = start; i <= text.n_lines && !any_text; ++i) any_text = !trimmed(geometry_line(text, i)).empty();
        if (any_text) records.push_back({start, text.n_lines});
    }
    return records;
}

// MDL charge codes of the atom block: 1..7 are +3, +2, +1, doublet radical (0), -1, -2, -3.
int charge_from_code(int code) {
    static const int kCharge[8] = {0, 3, 2, 1, 0, -1, -2, -3};
    return (code >= 0 && code <= 7) ? kCharge[code] : 0;
}

struct mol_atom {
    int z = 0;
    double x[3] = {0.0, 0.0, 0.0};
    int charge = 0;
};

// Atom line: x, y, z in columns 1-30 and the symbol in columns 32-34; a line that does not fit
// the columns is read free-format as x, y, z and a symbol. False, after the ERROR lines, for a
// line that reads neither way or names no element.
bool read_atom_line(std::string_view line, int c, mol_atom& atom) {
    const std::size_t len = trimmed_right(line).size();
    std::string symbol;
    bool fixed = false;
    if (len >= 31) {
        fixed = true;
        for (int k = 0; k < 3 && fixed; ++k) fixed = column_real(line, 1 + 10 * k, 10 + 10 * k, atom.x[k]);
        if (fixed) symbol = std::string(trimmed(columns(line, 32, 34)));
        fixed = fixed && !symbol.empty();
    }
    if (!fixed) {
        const auto items = list_items(line, 4);
        if (items.size() < 4 || !list_real(items[0], atom.x[0]) || !list_real(items[1], atom.x[1]) ||
            !list_real(items[2], atom.x[2])) {
            con_line("  ERROR: malformed molfile atom line #" + fmt_i0(c) + ":");
            con_line("         " + printable(trimmed(line)));
            return false;
        }
        symbol = std::string(items[3].substr(0, 8));
    }
    atom.z = element_z_from_symbol(symbol);
    if (atom.z == 0) {
        con_line("  ERROR: unrecognised element on atom line #" + fmt_i0(c) + ": " + printable(trimmed(symbol)));
        return false;
    }
    int code = 0;
    if (len >= 39 && column_int(line, 37, 39, code)) atom.charge = charge_from_code(code);
    return true;
}

// Bond line of a V2000 connection table: first and second atom in columns 1-3 and 4-6 (atoms of the
// record, two different ones) and the bond type 1..8 in columns 7-9. An atom line or a property
// line in its place, where the counts line states one atom too few or a bond too many, does not
// read so. False, after the ERROR lines, for such a line.
bool check_bond_line(std::string_view line, int b, int n_atoms, int n_bonds) {
    int a1 = 0, a2 = 0, type = 0;
    const bool fits = column_int(line, 1, 3, a1) && column_int(line, 4, 6, a2) && column_int(line, 7, 9, type) &&
                      a1 >= 1 && a1 <= n_atoms && a2 >= 1 && a2 <= n_atoms && a1 != a2 && type >= 1 && type <= 8;
    if (fits) return true;
    con_line("  ERROR: malformed molfile bond line #" + fmt_i0(b) + " (the counts line states " + fmt_i0(n_atoms) +
             " atoms and " + fmt_i0(n_bonds) + " bonds):");
    con_line("         " + printable(trimmed(line)));
    con_line("         Expected two atoms of 1.." + fmt_i0(n_atoms) + " in columns 1-6 and a bond type 1..8 in columns 7-9.");
    return false;
}

// Property block after the bonds, up to "M  END": the CHG sum and the unpaired electrons of the
// RAD lines, and whether either kind of line was there.
struct mol_properties {
    long long chg_sum = 0;
    long long unpaired = 0;
    bool has_chg = false;
    bool has_rad = false;
    long long malformed_line = 0;  // the first property line that does not read, 0 when none
};

mol_properties scan_properties(const geometry_lines& text, long long first, int last) {
    mol_properties p;
    for (long long i = first; i <= last; ++i) {
        const std::string_view line = left_adjusted(geometry_line(text, static_cast<int>(i)));
        if (line.substr(0, 6) == "M  END" || trimmed_right(line) == "M END") break;
        if (line.substr(0, 6) == "M  CHG") {
            p.has_chg = true;
            if (!mol_read_property_ints(line, p.chg_sum, 1) && p.malformed_line == 0) p.malformed_line = i;
        } else if (line.substr(0, 6) == "M  RAD") {
            p.has_rad = true;
            if (!mol_read_property_ints(line, p.unpaired, 0) && p.malformed_line == 0) p.malformed_line = i;
        }
    }
    return p;
}

}  // namespace

bool mol_read_property_ints(std::string_view line, long long& accumulator, int mode) {
    if (trimmed_right(line).size() <= 6) return true;
    const std::string_view rest = line.substr(6);
    int n = 0;
    const auto head = list_items(rest, 1);
    if (head.empty()) return true;
    if (!list_int(head[0], n)) return false;
    if (n < 1) return true;
    // A line of 250 columns holds far fewer than this many pairs.
    if (n > kLineWidth) return false;
    const auto items = list_items(rest, static_cast<std::size_t>(1 + 2 * n));
    if (items.size() < static_cast<std::size_t>(1 + 2 * n)) return false;
    long long sum = 0;
    for (int k = 0; k < n; ++k) {
        int atom = 0, value = 0;
        if (!list_int(items[1 + 2 * k], atom) || !list_int(items[2 + 2 * k], value)) return false;
        if (mode == 1) sum += value;
        else if (value == 2) sum += 1;
        else if (value == 3) sum += 2;
    }
    accumulator += sum;
    return true;
}

void parse_mol_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 1;
    const std::string name = trim_right(file_name);
    geometry_lines text;
    if (!open_geometry_file(name, ".mol/.sdf", kLineWidth, true, text)) return;
    const std::vector<line_range> records = find_records(text);
    if (records.empty()) {
        con_line("  ERROR: no molfile record found in: " + name);
        return;
    }
    xyz_n_frames = static_cast<int>(records.size());
    if (!select_structure(xyz_n_frames, name, "structure")) return;
    const line_range rec = records[static_cast<std::size_t>(xyz_frame_used - 1)];

    // Header block: name, program/dimension line, comment, counts line.
    if (rec.size() < 4) {
        con_line("  ERROR: truncated molfile record (fewer than 4 header lines).");
        return;
    }
    const std::string dim = columns(geometry_line(text, rec.first + 1), 21, 22);
    if (dim == "2D" || dim == "2d") {
        con_line("  ERROR: this molfile is a 2D depiction (dim code '2D' on line 2);");
        con_line("         GFN2-xTB needs real 3D coordinates. Generate a 3D structure first.");
        return;
    }
    const std::string_view counts = geometry_line(text, rec.first + 3);
    if (counts.find("V3000") != std::string_view::npos) {
        con_line("  ERROR: V3000 molfiles are not supported (only V2000).");
        con_line("         Re-export the structure in V2000 format.");
        return;
    }
    int n_atoms = 0;
    if (!column_int(counts, 1, 3, n_atoms) || n_atoms < 1) {
        con_line("  ERROR: cannot read atom count from molfile counts line: " + printable(trimmed_right(counts)));
        return;
    }
    int n_bonds = 0;
    // A counts line may end after its atom count; a bond field that is there must read, or the
    // atom count beside it may be a damaged number too (`1.0-300` reads as one atom).
    if (trimmed_right(counts).size() >= 6 && !column_int(counts, 4, 6, n_bonds)) {
        con_line("  ERROR: cannot read bond count from molfile counts line: " + printable(trimmed_right(counts)));
        return;
    }
    if (n_bonds < 0) {
        con_line("  ERROR: negative bond count in molfile counts line: " + printable(trimmed_right(counts)));
        return;
    }
    // The atom block must lie inside the record before anything is sized by its count.
    if (n_atoms > rec.last - (rec.first + 3)) {
        con_line("  ERROR: molfile record ends before all atoms were read.");
        return;
    }

    std::vector<int> z(static_cast<std::size_t>(n_atoms));
    std::vector<double> xyz(static_cast<std::size_t>(3 * n_atoms));
    long long atom_charge_sum = 0;
    for (int c = 1; c <= n_atoms; ++c) {
        mol_atom atom;
        if (!read_atom_line(geometry_line(text, rec.first + 3 + c), c, atom)) return;
        z[static_cast<std::size_t>(c - 1)] = atom.z;
        for (int k = 0; k < 3; ++k) xyz[static_cast<std::size_t>(3 * (c - 1) + k)] = atom.x[k];
        atom_charge_sum += atom.charge;
    }
    if (static_cast<long long>(n_atoms) + n_bonds > rec.last - (rec.first + 3)) {
        con_line("  ERROR: molfile record ends before all bonds were read.");
        return;
    }
    for (int b = 1; b <= n_bonds; ++b)
        if (!check_bond_line(geometry_line(text, rec.first + 3 + n_atoms + b), b, n_atoms, n_bonds)) return;
    const mol_properties props =
        scan_properties(text, static_cast<long long>(rec.first) + 4 + n_atoms + n_bonds, rec.last);
    if (props.malformed_line != 0) {
        con_line("  ERROR: malformed molfile property line " + fmt_i0(props.malformed_line) + ":");
        con_line("         " + printable(trimmed_right(geometry_line(text, static_cast<int>(props.malformed_line)))));
        return;
    }

    // Charge: the CHG lines win over the atom charge codes; --xyz-charge over both.
    const long long q0 = props.has_chg ? props.chg_sum : atom_charge_sum;
    wf_clear(wf);
    const double zsum = fill_geometry_atoms(wf, n_atoms, z, xyz);
    const long long q = xyz_charge_given ? xyz_charge : q0;
    const long long n_e = static_cast<long long>(std::trunc(zsum)) - q;
    if (n_e < 0) {
        con_line("  ERROR: molfile gives N_electrons = " + fmt_i0(n_e) +
                 " (sum(Z) - charge); the M CHG / charge data is inconsistent.");
        return;
    }
    if (!electron_count_fits(n_e)) return;
    wf.charge = static_cast<int>(q);

    // Multiplicity: the RAD lines' unpaired electrons, else the lowest the electron count allows.
    long long m = props.has_rad ? props.unpaired + 1 : (n_e % 2 != 0 ? 2 : 1);
    if (xyz_mult_given) m = xyz_mult;
    if (!multiplicity_fits_electrons(m, n_e, wf.charge)) return;
    if ((props.has_rad || xyz_mult_given) && (n_e - (m - 1)) % 2 != 0) {
        con_line("  WARNING: molfile multiplicity parity mismatch vs electron count;");
        con_line("           N_e=" + fmt_i0(n_e) + "  mult=" + fmt_i0(m) + "  (xtb driver will reapply its own check).");
    }

    wf.multiplicity = static_cast<int>(m);
    wf.n_electrons = static_cast<int>(n_e);
    wf.n_alpha = static_cast<int>((n_e + m - 1) / 2);
    wf.n_beta = wf.n_electrons - wf.n_alpha;
    wf.unrestricted = m > 1;
    wf.geometry_only = true;
    wf.density_source = "none (mol)";
    wf.input_format = 8;
    wf.source_file = name.substr(0, 512);
    // A doublet only because the count is odd: as often an ion whose M  CHG line is missing as a
    // radical, so the run says which it took and how to give the other.
    if (!props.has_rad && !xyz_mult_given && n_e % 2 != 0)
        add_reader_note(wf, "  NOTE: " + fmt_i0(n_e) + " electrons (charge " + fmt_i0(q) +
                                ") and no M  RAD line: run as a doublet radical (multiplicity 2).\n        " +
                                (xyz_charge_given ? "" : "For an ion, give its charge with --xyz-charge; ") +
                                "--xyz-mult sets another multiplicity.");
    if (xyz_n_frames >= 2 && !xyz_frame_given) add_reader_note(wf, several_structures_note("sdf", xyz_n_frames, "structure"));
    status = 0;
}

}  // namespace pravik
