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
std::vector<std::string> check_run_lists(const run_options& o, int n_atoms, int max_orbitals);

}  // namespace pravik
