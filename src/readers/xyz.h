#pragma once
// XYZ geometry files (".xyz"), one or several structures one after another. Each structure is a
// header line "N_atoms [charge [multiplicity]]", a title line and N atom lines
// "<symbol|Z> x y z" in Angstrom; blank lines and lines starting with '#' are skipped where the
// grammar allows. A negative odd multiplicity asks for a broken-symmetry singlet when
// PRAVIK_BS_SINGLET is set.
#include <string>
#include <string_view>

#include "core/types.h"
#include "readers/geometry.h"

namespace pravik {

// From line pos on, the first line that is neither blank (blanks and tabs only) nor a comment;
// pos moves past it. 0 with the line, or -1 at the end of the file.
int xyz_next_line(const geometry_lines& text, int& pos, std::string_view& line);

// Header line: N, charge (default 0) and multiplicity (default 1), and how many of them the line
// gives. Status 1 when it does not start with an integer or holds a fourth item.
void xyz_parse_header(std::string_view line, int& n, int& charge, int& mult, int& nfields, int& status);

// Moves pos past one structure: header, title, N non-blank non-comment lines (atom lines are not
// examined). Status 0 with N; -1 at the end of the file before a header; 1 for a malformed header,
// N < 1 or a structure cut short.
void xyz_skip_frame(const geometry_lines& text, int& pos, int& n, int& status);

// Reader entry (format code 7). Status 0 success, 1 any failure (after its ERROR lines).
void parse_xyz_file(const std::string& file_name, wavefunction& wf, int& status);

}  // namespace pravik
