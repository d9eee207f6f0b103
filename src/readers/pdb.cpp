#include "readers/pdb.h"

#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "readers/geometry.h"

namespace pravik {

namespace {

constexpr int kLineWidth = 256;

const char* const kNoHydrogenNote =
    "  NOTE: this PDB has no hydrogen atoms. GFN2-xTB needs a complete\n"
    "        all-atom geometry; add hydrogens (e.g. in PyMOL / Avogadro / obabel -h) first.";

// MODEL starts a model, ENDMDL ends it (and is its last line); a model left open ends before the
// next MODEL or at the end of the file. Without any MODEL line the file is one model.
std::vector<line_range> find_models(const geometry_lines& text) {
    std::vector<line_range> models;
    bool open = false;
    for (int i = 1; i <= text.n_lines; ++i) {
        const std::string_view line = geometry_line(text, i);
        if (line.substr(0, 5) == "MODEL") {
            if (open) models.back().last = i - 1;
            models.push_back({i, text.n_lines});
            open = true;
        } else if (line.substr(0, 6) == "ENDMDL" && open) {
            models.back().last = i;
            open = false;
        }
    }
    if (models.empty()) models.push_back({1, text.n_lines});
    return models;
}

// ATOM and HETATM records of the first alternate location (column 17 blank or A).
bool is_atom_record(std::string_view line) {
    const std::string record = columns(line, 1, 6);
    if (record != "ATOM  " && record != "HETATM") return false;
    const char alt = columns(line, 17, 17)[0];
    return alt == ' ' || alt == 'A';
}

bool blank_or_digit(char c) { return c == ' ' || (c >= '0' && c <= '9'); }

// Element of an atom record: columns 77-78 with everything but letters blanked; else from the
// atom name in columns 13-16, where a name starting in column 14 has a one-letter element
// (" CA " is carbon, "CA  " calcium) and a two-letter candidate that names no element falls back
// to its first letter ("CB" is carbon). 0 when neither gives an element.
int element_of_record(std::string_view line) {
    std::string element = std::string(left_adjusted(columns(line, 77, 78)));
    for (char& c : element)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = ' ';
    if (!trimmed(element).empty()) {
        const int z = element_z_from_symbol(element);
        if (z >= 1) return z;
    }
    const std::string atom_name = columns(line, 13, 16);
    std::string candidate;
    if (!blank_or_digit(atom_name[0])) {
        candidate = atom_name.substr(0, 1);
        if (!blank_or_digit(atom_name[1])) candidate += atom_name[1];
    } else {
        candidate = atom_name.substr(1, 1);
    }
    int z = element_z_from_symbol(candidate);
    if (z == 0 && candidate.size() == 2) z = element_z_from_symbol(candidate.substr(0, 1));
    return z;
}

}  // namespace

void parse_pdb_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 1;
    const std::string name = trim_right(file_name);
    geometry_lines text;
    if (!open_geometry_file(name, ".pdb", kLineWidth, true, text)) return;
    const std::vector<line_range> models = find_models(text);
    xyz_n_frames = static_cast<int>(models.size());
    if (!select_structure(xyz_n_frames, name, "model")) return;
    const line_range model = models[static_cast<std::size_t>(xyz_frame_used - 1)];

    int n_atoms = 0;
    for (int i = model.first; i <= model.last; ++i) n_atoms += is_atom_record(geometry_line(text, i)) ? 1 : 0;
    if (n_atoms == 0) {
        con_line("  ERROR: no ATOM/HETATM records found in: " + name);
        return;
    }

    std::vector<int> z;
    std::vector<double> xyz;
    z.reserve(static_cast<std::size_t>(n_atoms));
    xyz.reserve(static_cast<std::size_t>(3 * n_atoms));
    bool any_hydrogen = false, any_carbon = false;
    for (int i = model.first; i <= model.last; ++i) {
        const std::string_view line = geometry_line(text, i);
        // Every ATOM/HETATM record is checked, also one skipped as an alternate location: a
        // character inserted before column 17 makes any record look like one.
        const std::string record = columns(line, 1, 6);
        if (record != "ATOM  " && record != "HETATM") continue;
        double r[3] = {0.0, 0.0, 0.0};
        bool ok = true;
        // The coordinates are right-justified F8.3 fields: a field that ends in a blank or holds
        // two items means the columns slipped (a character inserted or lost before them), and its
        // number is another's.
        for (int k = 0; k < 3 && ok; ++k) {
            const std::size_t last = static_cast<std::size_t>(38 + 8 * k - 1);
            ok = column_real(line, 31 + 8 * k, 38 + 8 * k, r[k]) && line.size() > last && line[last] != ' ' &&
                 trimmed(columns(line, 31 + 8 * k, 38 + 8 * k)).find(' ') == std::string_view::npos;
        }
        if (!ok) {
            con_line("  ERROR: malformed PDB ATOM coordinates:");
            con_line("         " + printable(trimmed_right(line)));
            return;
        }
        if (!is_atom_record(line)) continue;
        const int zi = element_of_record(line);
        if (zi < 1) {
            con_line("  ERROR: could not identify the element on PDB record:");
            con_line("         " + printable(trimmed_right(line)));
            con_line("         (no element in cols 77-78 and the atom name was not recognised)");
            return;
        }
        any_hydrogen = any_hydrogen || zi == 1;
        any_carbon = any_carbon || zi == 6;
        z.push_back(zi);
        xyz.insert(xyz.end(), r, r + 3);
    }

    fill_geometry_with_settings(wf, n_atoms, z, xyz, 10, "none (pdb)", name, status);
    if (status != 0) return;
    // Both notes when both apply: which model is analysed, and that hydrogens are missing.
    if (xyz_n_frames >= 2 && !xyz_frame_given) add_reader_note(wf, several_structures_note("pdb", xyz_n_frames, "model"));
    if (!any_hydrogen && any_carbon) add_reader_note(wf, kNoHydrogenNote);
}

}  // namespace pravik
