#pragma once
// The molecule of a GAMESS-US log: one line per atom (label, nuclear charge, x, y, z) from the
// input-geometry block in bohr, or, after a converged search, from the first block of final
// coordinates in Angstrom; and the core electrons that effective core potentials remove.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "readers/gamess_text.h"

namespace pravik {

// Bohr radius in Angstrom used for the coordinates of GAMESS-US logs.
constexpr double gamess_angstrom_per_bohr = 0.5291772109;
// Most atom lines one coordinate block may hold.
constexpr int gamess_max_atoms = 10000;

struct gamess_atoms {
    int n_atoms = 0;
    std::vector<int> atomic_numbers;       // nearest integer to the printed charge
    std::vector<double> nuclear_charges;   // as printed (the entry subtracts ECP cores)
    Matrix xyz_ang;                        // n_atoms x 3, Angstrom
    std::vector<std::string> labels;       // as printed, at most 8 characters
};

// p = 0: the block under "COORDINATES (BOHR)" (from line 1; atoms from its line + 2, converted);
// p > 0: the first "COORDINATES OF ALL ATOMS ARE" at or after line p (atoms from its line + 3,
// Angstrom as printed). The block ends at a blank line or at a line that does not read as
// label, charge, x, y, z. status 0; 2 no header or no atom; 4 more than gamess_max_atoms atoms
// or a nuclear charge outside 0..200. On failure atoms is left empty.
void gamess_read_coordinates(const gamess_text& text, int p, gamess_atoms& atoms, int& status);

// Core electrons per atom from the "ECP POTENTIALS" section (n_core sized n_atoms, set to 0
// first): "ZCORE n" on an atom's parameter line, or "SAME AS ATOM b" taking b's count as it
// stands at that moment. Malformed or out-of-range entries are skipped; status is always 0.
void gamess_read_ecp_zcore(const gamess_text& text, int n_atoms, std::vector<int>& n_core, int& status);

}  // namespace pravik
