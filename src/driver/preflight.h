#pragma once
// Checks made before anything is analysed, so that a long run never ends by losing a file or by
// finding a mistake it could have seen at the start: the files the run will write and read, and
// the atom and orbital lists of the command line. Each returns one "  ERROR: " line per problem
// found (an empty list when all is well); the driver prints them and stops.
#include <string>
#include <vector>

#include "driver/cli.h"

namespace pravik {

// Output files: each must differ from the input, from every other output and from every file the
// run reads later; its directory must exist and be writable, and an existing file of that name
// must be a writable non-directory. Files read later (reference cubes of the difference maps, the
// template cube of --cube-size 0) must be readable regular files. `geometry_input` adds the
// --output-xtb file (written only for a bare geometry).
std::vector<std::string> check_run_files(const run_options& o, bool geometry_input);

// --fragment and --pathway against the atoms of the loaded input, and the syntax of the
// --select-nobd list with indices up to `max_orbitals` (no analysis basis is larger than the AO
// basis). The list parsers print their own line first.
// A pathway without a pair of two different atoms, a fragment of fewer than two atoms and a
// --select-nobd list that selects nothing (backward ranges only) are refused with the right form.
std::vector<std::string> check_run_lists(const run_options& o, int n_atoms, int max_orbitals);

// The "  ERROR: " lines for a --select-nobd list after its parse (ierr of the list parser, which
// has printed its own line; n_listed its entries): a number out of range names the NOBDs the run
// has, 1 to n_nobds when `exact`, else at most n_nobds (a bound before the analysis basis is
// known); a list that selects nothing shows the right form. Empty when the list is sound.
std::vector<std::string> select_nobd_list_errors(const std::string& list, int ierr, int n_listed, int n_nobds,
                                                 bool exact);

}  // namespace pravik
