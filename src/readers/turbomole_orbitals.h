#pragma once
// Turbomole orbital and occupation sections: the AO count of an orbital section ("nsaos="), the
// orbital records ("eigenvalue=" header, coefficients in fixed 20-character fields), the change
// from Turbomole's order and signs of spherical components to the internal ones, and the
// occupation ranges of $closed / $open / $alpha / $beta shells.
//
// Status arguments are set to 3 on a content error (after one "  tmol...: " line) and left
// unchanged otherwise.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "readers/turbomole_sections.h"

namespace pravik {

// The "nsaos=" value of the section's first orbital record; 0 when there is none or it does not read.
int tmol_read_nsaos(const tmol_text& t, int header);

// Every orbital record of the section: eps (n_mo) in hartree and C (n_ao x n_mo), column j the
// coefficients of orbital j in the file's AO order. Each record is a header "number label
// eigenvalue=... nsaos=..." (numbers 1, 2, ... per label, nsaos = n_ao where given) followed by
// exactly n_ao coefficients in 20-character fields; any other line of the section (comments,
// blank lines and $scf.../$uhfm... keywords aside), an energy or field that does not read, or
// more coefficients than n_ao is a content error.
void tmol_read_mo_block(const tmol_text& t, int header, int n_ao, int& n_mo, std::vector<double>& eps, Matrix& C,
                        int& status);

// Carries the coefficient rows of every shell with L >= 2 (wf.shell_l, wf.shell_first_ao) from
// Turbomole's spherical components into the internal order m = 0, +1, -1, +2, -2, ...: the rows of
// m = +2k and -2k are exchanged, and for f the m = -3 row, for g the m = +2 and m = -3 rows change sign.
void tmol_fix_sph_convention(const wavefunction& wf, Matrix& C, int n);

// Lines "label ranges (occupation)" after the header up to the next $ line: the occupation is
// assigned to every orbital of the comma-separated ranges "a-b" or "a" (1-based, within n_mo).
void tmol_read_shell_occupations(const tmol_text& t, int header, int n_mo, std::vector<double>& occ, int& status);

}  // namespace pravik
