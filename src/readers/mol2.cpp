#include "readers/mol2.h"

#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "readers/geometry.h"

namespace pravik {

namespace {

constexpr int kLineWidth = 256;

bool starts_record(std::string_view line) { return starts_with_nocase(left_adjusted(line), "@<TRIPOS>MOLECULE"); }

// Each @<TRIPOS>MOLECULE line starts a record that runs to the line before the next one.
std::vector<line_range> find_records(const geometry_lines& text) {
    std::vector<line_range> records;
    for (int i = 1; i <= text.n_lines; ++i) {
        if (!starts_record(geometry_line(text, i))) continue;
        if (!records.empty()) records.back().last = i - 1;
        records.push_back({i, text.n_lines});
    }
    return records;
}

// Element of a SYBYL atom type: the part before the first '.', of at most 8 characters. The
// wildcard types (dummy atom, lone pair, any atom, any heavy atom, any heteroatom, any halogen)
// name no element; "Het" and "Hev" would otherwise read as helium.
int element_of_atom_type(std::string_view type) {
    std::string_view t = left_adjusted(type).substr(0, 8);
    const std::size_t dot = t.find('.');
    if (dot != std::string_view::npos) t = t.substr(0, dot);
    t = trimmed_right(t);
    for (const char* wildcard : {"Du", "LP", "Any", "Hev", "Het", "Hal"})
        if (t.size() == std::string_view(wildcard).size() && starts_with_nocase(t, wildcard)) return 0;
    return element_z_from_symbol(t);
}

}  // namespace

void parse_mol2_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 1;
    const std::string name = trim_right(file_name);
    geometry_lines text;
    if (!open_geometry_file(name, ".mol2", kLineWidth, true, text)) return;
    const std::vector<line_range> records = find_records(text);
    if (records.empty()) {
        con_line("  ERROR: no @<TRIPOS>MOLECULE record found in: " + name);
        return;
    }
    xyz_n_frames = static_cast<int>(records.size());
    if (!select_structure(xyz_n_frames, name, "structure")) return;
    const line_range rec = records[static_cast<std::size_t>(xyz_frame_used - 1)];

    if (rec.size() < 3) {
        con_line("  ERROR: truncated MOL2 @<TRIPOS>MOLECULE record.");
        return;
    }
    const std::string_view counts = geometry_line(text, rec.first + 2);
    const auto count_items = list_items(counts, 1);
    int n_atoms = 0;
    if (count_items.empty() || !list_int(count_items[0], n_atoms) || n_atoms < 1) {
        con_line("  ERROR: cannot read atom count from MOL2 counts line: " + printable(trimmed_right(counts)));
        return;
    }
    int section = 0;
    for (int i = rec.first; i <= rec.last && section == 0; ++i)
        if (starts_with_nocase(left_adjusted(geometry_line(text, i)), "@<TRIPOS>ATOM")) section = i;
    if (section == 0) {
        con_line("  ERROR: MOL2 record has no @<TRIPOS>ATOM section.");
        return;
    }
    // The atom lines must lie inside the record before anything is sized by the count.
    if (n_atoms > rec.last - section) {
        con_line("  ERROR: MOL2 @<TRIPOS>ATOM section ends before all atoms were read.");
        return;
    }

    std::vector<int> z(static_cast<std::size_t>(n_atoms));
    std::vector<double> xyz(static_cast<std::size_t>(3 * n_atoms));
    for (int c = 1; c <= n_atoms; ++c) {
        // id, name, x, y, z, type; substructure and partial charge are not used.
        const std::string_view line = geometry_line(text, section + c);
        const auto items = list_items(line, 6);
        double* r = &xyz[static_cast<std::size_t>(3 * (c - 1))];
        if (items.size() < 6 || !list_real(items[2], r[0]) || !list_real(items[3], r[1]) || !list_real(items[4], r[2])) {
            con_line("  ERROR: malformed MOL2 atom line #" + fmt_i0(c) + ":");
            con_line("         " + printable(trimmed(line)));
            return;
        }
        const std::string_view type = items[5].substr(0, 64);
        z[static_cast<std::size_t>(c - 1)] = element_of_atom_type(type);
        if (z[static_cast<std::size_t>(c - 1)] < 1) {
            con_line("  ERROR: unrecognised MOL2 atom type on line #" + fmt_i0(c) + ": " + printable(trimmed(type)));
            return;
        }
    }

    fill_geometry_with_settings(wf, n_atoms, z, xyz, 9, "none (mol2)", name, status);
    if (status == 0 && xyz_n_frames >= 2 && !xyz_frame_given)
        add_reader_note(wf, several_structures_note("mol2", xyz_n_frames, "structure"));
}

}  // namespace pravik
