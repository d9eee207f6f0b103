#pragma once
// The contracted basis of a GAMESS-US log: the "ATOMIC BASIS SET" table, printed once per
// symmetry-unique atom with shell numbers that count every atom of the molecule, and its
// expansion to one block of shells per atom of the coordinate list.
#include <string>
#include <vector>

#include "readers/gamess_text.h"

namespace pravik {

// Shell-type letter of the table to its L code: S 0, P 1, D 2, F 3, G 4, H 5, I 6, L (SP) -1;
// -99 for any other character (lower-case letters included).
int gamess_shell_code(char letter);

// A table of shells with their primitives. As printed: sh_atom is the atom block (1 for the
// shells under the first atom label, ...), block_labels the label of each block and
// sh_global_idx the printed shell number. Expanded: sh_atom is the atom of the coordinate list
// (1-based) and neither of the other two is kept.
struct gamess_shell_table {
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> sh_atom;
    std::vector<int> sh_type;          // L code
    std::vector<int> sh_nprim;
    std::vector<int> sh_prim_start;    // 1-based
    std::vector<int> sh_global_idx;
    std::vector<double> prim_exp;
    std::vector<double> prim_coef;       // first printed coefficient (the s part of an L shell)
    std::vector<double> prim_coef_sp_p;  // second printed coefficient (the p part), else 0
    bool has_sp_shell = false;
    std::vector<std::string> block_labels;
};

// Reads the printed table. Inside it, a line holding one token that is not a number starts the
// next atom block; a primitive line holds shell number, type letter, primitive number, exponent
// and one or two coefficients. At most max(T_sh, 1024) shells and max(T_pr, 4096) primitives
// (T_sh, T_pr: the printed totals, each taken as at most the number of lines of the log). The
// blocks end with the last one that holds a shell.
// status 0; 2 no table or no shell in it; 3 unknown shell letter; 4 capacity exceeded.
void gamess_read_basis_table(const gamess_text& text, gamess_shell_table& table, int& status);

// Appends the shells first_shell .. first_shell+n_shells-1 of the printed table (1-based) with
// their primitives, for the target atom. Nothing is appended when the capacities would be
// exceeded (status 4); status 4 also when the block's primitives are not the expected count.
void append_basis_block(const gamess_shell_table& printed, int first_shell, int n_block_shells,
                        int expected_prims, int target_atom, int shell_cap, int prim_cap,
                        gamess_shell_table& expanded, int& status);

// One block of shells per atom of the coordinate list. A table with a block per atom is taken
// unchanged. Otherwise the atoms are walked in order with a running shell number: an atom
// whose first shell number is the first printed shell of a block gets that block; any other
// atom gets the block of its label (the next such block of the table, else the last one before
// it). Every atom's label must match its block, atoms sharing a block must have equal nuclear
// charges, and the shell total must equal T_sh when T_sh > 0. status 0 or 4.
void expand_symmetry_basis(const gamess_shell_table& printed, int n_atoms_total,
                           const std::vector<std::string>& atom_labels, const std::vector<double>& nuclear_charges,
                           int t_sh, gamess_shell_table& expanded, int& status);

}  // namespace pravik
