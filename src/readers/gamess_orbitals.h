#pragma once
// Orbital blocks of GAMESS-US logs: at most five columns per block (a line of column numbers,
// a row of energies or occupations, a row of symmetry labels, then one row per Cartesian AO
// whose last fields are the coefficients), the section each SCF type reads, the occupations the
// SCF type alone decides, and the move of F, G, H and I rows from the printed component order
// into the Cartesian order of the basis transformation.
#include <string_view>
#include <vector>

#include "core/matrix.h"
#include "readers/gamess_text.h"

namespace pravik {

// One set of orbitals as read: c is n_ao_cart x n_read (column j = orbital j in printed order),
// values the second line of each block (energies; occupations for natural orbitals).
struct gamess_orbital_set {
    Matrix c;
    std::vector<double> values;
    std::vector<double> occ;   // set by the SCF-type readers or the entry, n_read entries
    int n_read = 0;
};

// A line that numbers the columns of a block: 1 to 5 consecutive positive integers and nothing
// but digits, blanks and tabs. first and count receive the first number and the column count.
bool gamess_column_line(std::string_view line, int& first, int& count);

// Reads blocks from line h + 1 on into set (c, values, n_read), at most n_mo_read columns. The
// first block is the first column-number line after h; each further block must follow the
// previous one directly (after blank lines) and continue its numbering, else the run of blocks
// ends there. A run that ends with fewer than n_needed columns is an error ("read n MOs,
// expected m"). last_line receives the last AO row read. status 0 or 4.
void gamess_read_mo_block(const gamess_text& text, int h, int n_ao_cart, int n_mo_read, int n_needed,
                          gamess_orbital_set& set, int& last_line, int& status);

// UHF: "ALPHA SET" (from p, else line 1), its orbital header ("MOLECULAR ORBITALS" after a
// converged search, else "EIGENVECTORS"), the alpha blocks; then "BETA SET" after them and the
// beta blocks. status 0, 2 (marker or header missing) or 4.
void gamess_read_uhf_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_alpha, int n_beta, int p,
                         gamess_orbital_set& alpha, gamess_orbital_set& beta, int& status);

// RHF and ROHF: one set under "MOLECULAR ORBITALS" (from p) after a converged search, else under
// "EIGENVECTORS". status 0, 2 or 4.
void gamess_read_closed_shell_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_needed, int p,
                                  gamess_orbital_set& set, int& status);

// ROHF: the orbitals with occupations 2 for 1..n_beta and 1 for n_beta+1..n_alpha.
void gamess_read_rohf_mos(const gamess_text& text, int n_ao_cart, int n_mo_read, int n_alpha, int n_beta, int p,
                          gamess_orbital_set& set, int& status);

// MCSCF natural orbitals (n_mo_read = ncore + nact columns under "MCSCF NATURAL ORBITALS"):
// occupation 2 for the core orbitals, the printed value for the active ones (whose energy is
// then 0). status 0, 2 or 4.
void gamess_read_mcscf_nos(const gamess_text& text, int n_ao_cart, int n_mo_read, int ncore, int nact, int p,
                           gamess_orbital_set& set, int& status);

// Rows of F, G, H and I shells (L codes 3..6) moved into the Cartesian order the basis
// transformation expects; S, P, D and L shells keep theirs. status 4 (nothing moved) when the
// shells' Cartesian functions do not add up to n_ao_cart.
void gamess_reorder_ao_rows(Matrix& c, const std::vector<int>& shell_codes, int n_ao_cart, int& status);

}  // namespace pravik
