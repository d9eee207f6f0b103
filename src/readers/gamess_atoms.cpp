/*
 * Extracts the geometry and the pseudopotential core counts from a log held as numbered lines.
 * Both readers locate a section header with gamess_find_line and walk forward from it until an end
 * condition is met. Coordinates collect in local vectors and reach the caller's structure only
 * after the whole block has passed. The core-count reader takes the atom count as input and
 * indexes its result in the same atom order, 1-based in the text and 0-based in the arrays.
 */
#include "readers/gamess_atoms.h"

#include <cmath>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

// The first integer after the first occurrence of key in line; false when the key is missing or
// no integer follows it.
bool int_after(std::string_view line, std::string_view key, int& v) {
    const std::size_t k = line.find(key);
    if (k == std::string_view::npos) return false;
    return first_list_int(line.substr(k + key.size()), v);
}

bool has(std::string_view line, std::string_view key) { return line.find(key) != std::string_view::npos; }

}  // namespace

void gamess_read_coordinates(const gamess_text& text, int p, gamess_atoms& atoms, int& status) {
    status = 0;
    atoms = gamess_atoms{};
    // One flag picks the header, the line offset and the unit together; if they got out of step,
    // bohr values would be stored as Angstrom.
    const bool bohr = p <= 0;
    const int h = bohr ? gamess_find_line(text, "COORDINATES (BOHR)", 1)
                       : gamess_find_line(text, "COORDINATES OF ALL ATOMS ARE", p);
    if (h == 0) {
        con_line(bohr ? "  gamess: 'COORDINATES (BOHR)' header not found"
                      : "  gamess: 'COORDINATES OF ALL ATOMS ARE' header (post-OPT) not found");
        status = 2;
        return;
    }
    std::vector<std::string> labels;
    std::vector<double> charge, x, y, z;
    for (int i = h + (bohr ? 2 : 3); i <= text.n_lines; ++i) {
        const std::string_view line = gamess_line_view(text, i, 256);
        if (line.find_first_not_of(' ') == std::string_view::npos) break;
        std::string_view it[5];
        double v[4];
        if (list_items(line, it, 5) < 5) break;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = list_real(it[k + 1], v[k]);
        if (!ok) break;
        // Tested before the push, so atom 10000 is still accepted and atom 10001 fails.
        if (static_cast<int>(labels.size()) >= gamess_max_atoms) {
            con_line("  gamess: more than " + fmt_i0(gamess_max_atoms) + " atoms \u2014 bump cap.");
            status = 4;
            return;
        }
        // A nuclear charge no element has cannot be given an atomic number.
        if (!(v[0] >= 0.0 && v[0] <= 200.0)) {
            con_line("  gamess: nuclear charge " + trim(fmt_es(v[0], 12, 4)) + " of atom " +
                     fmt_i0(static_cast<long long>(labels.size()) + 1) + " is outside 0..200.");
            status = 4;
            return;
        }
        // Basis block labels are cut to the same 8 characters, and expand_symmetry_basis compares
        // the two for equality.
        labels.emplace_back(it[0].substr(0, std::min<std::size_t>(it[0].size(), 8)));
        charge.push_back(v[0]);
        // A printed 2.0 bohr is stored as 1.0583544218 Angstrom.
        const double f = bohr ? gamess_angstrom_per_bohr : 1.0;
        x.push_back(v[1] * f);
        y.push_back(v[2] * f);
        z.push_back(v[3] * f);
    }
    const int n = static_cast<int>(labels.size());
    if (n == 0) {
        con_line("  gamess: no atoms parsed in COORDINATES block.");
        status = 2;
        return;
    }
    atoms.n_atoms = n;
    atoms.labels = std::move(labels);
    atoms.nuclear_charges = charge;
    atoms.atomic_numbers.resize(n);
    atoms.xyz_ang.assign(n, 3);
    for (int a = 0; a < n; ++a) {
        // The 0..200 check above guarantees that the rounded charge fits an int.
        atoms.atomic_numbers[a] = static_cast<int>(nint(charge[a]));
        atoms.xyz_ang(a, 0) = x[a];
        atoms.xyz_ang(a, 1) = y[a];
        atoms.xyz_ang(a, 2) = z[a];
    }
}

void gamess_read_ecp_zcore(const gamess_text& text, int n_atoms, std::vector<int>& n_core, int& status) {
    status = 0;
    n_core.assign(n_atoms > 0 ? n_atoms : 0, 0);
    const int h = gamess_find_line(text, "ECP POTENTIALS", 1);
    // A log without pseudopotentials is a normal case: the counts stay 0 and status reports
    // success.
    if (h == 0) return;
    // One forward pass over at most 5000 lines: an atom that refers to one whose parameter line
    // comes later takes that atom's count as it stands (0).
    const int last = std::min(text.n_lines, h + 5000);
    for (int i = h + 1; i <= last; ++i) {
        const std::string_view line = gamess_line_view(text, i, 256);
        if (has(line, "TOTAL NUMBER") || has(line, "INTEGRATION GRID")) return;
        if (!has(line, "PARAMETERS FOR") || !has(line, "ON ATOM")) continue;
        int a = 0;
        if (!int_after(line, "ON ATOM", a) || a <= 0 || a > n_atoms) continue;
        int v = 0;
        if (has(line, "ZCORE")) {
            if (int_after(line, "ZCORE", v) && v >= 0) n_core[a - 1] = v;
        } else if (has(line, "SAME AS ATOM")) {
            // If atom 1 has ZCORE 10, a later line giving atom 3 as SAME AS ATOM 1 sets n_core[2]
            // to 10.
            if (int_after(line, "SAME AS ATOM", v) && v >= 1 && v <= n_atoms) n_core[a - 1] = n_core[v - 1];
        }
    }
}

}  // namespace pravik
