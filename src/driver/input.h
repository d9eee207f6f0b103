#pragma once
// Choice of the reader from the input file name alone, and the hand-over to it.
//
// Every reader entry has the form  void parse_xxx_file(const std::string& file_name,
// wavefunction& wf, int& status)  and keeps one contract: status 0 on success, a non-zero code of
// its own after its own tagged diagnostic lines; it never stops the program; it stores its format
// code in wf.input_format and the file name in wf.source_file.
#include <string>

#include "core/types.h"

namespace pravik {

// Format codes stored in wavefunction::input_format.
enum input_format_code : int {
    fmt_unknown = 0,
    fmt_fchk = 1,
    fmt_json = 2,
    fmt_molden = 3,
    fmt_nbo49 = 4,
    fmt_turbomole = 5,
    fmt_gamess = 6,
    fmt_xyz = 7,
    fmt_mol = 8,
    fmt_mol2 = 9,
    fmt_pdb = 10,
};

// Format code of a file name by its extension (the text from the last '.' not behind a '/',
// compared after lower-casing); 0 when unrecognised.
int detect_input_format(const std::string& file_name);

// Calls the reader chosen by detect_input_format with (file_name, wf, status). An unrecognised
// extension writes two error lines, sets status 1 and leaves wf untouched.
void read_input_file(const std::string& file_name, wavefunction& wf, int& status);

// Short label of a format code ("Gaussian FCHK", ...); "Unknown" outside 0..10.
std::string input_format_label(int code);

}  // namespace pravik
