#pragma once
// Reader of NBO7 .49 archives: the basis-set section (AOINFO), the NAOs in the AO basis with
// their integer tables (AONAO) and the NAO density matrix (DMNAO, closed shell or alpha/beta
// blocks). The whole file is read once into memory with a line index; the section scan then
// walks the lines with a cursor. All other text of the archive is skipped.
//
// Every failure prints one "  nbo49: ..." line and returns a non-zero status:
//   1 file, 2 section content, 4 no AONAO, 5 no DMNAO, 7 counts that disagree (AONAO rows against
//   the basis, DMNAO before AONAO, NAO atoms outside the molecule).
// The reader never stops the program. On success it fills the wavefunction record (atoms,
// electron counts, flags) and replaces the archive cache (nbo49/archive.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Longest part of a line that the title and marker tests look at.
inline constexpr int nbo49_line_width = 2048;

// Everything one read collects. Arrays of sections that were not read stay empty.
struct parser_state {
    std::string text;                        // the whole file
    std::vector<std::int32_t> line_start;    // 1-based position in text of each line's first byte
    std::vector<std::int32_t> line_len;      // length without the line end (and a CR before it)
    int n_lines = 0;
    int cursor = 1;                          // current line (1-based)
    std::string file_name;

    // AOINFO (basis section)
    bool have_aoinfo = false;
    int n_atoms = 0;
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> atom_z;
    Matrix atom_xyz;                         // n_atoms x 3, as written (Angstrom)
    std::vector<int> shell_atom;             // 1-based
    std::vector<int> shell_type;             // 0 s, 1 p, -1 sp, +L Cartesian, -L pure
    std::vector<int> shell_nprim;
    std::vector<int> shell_first_prim;       // 1-based
    std::vector<int> shell_ncodes;           // codes read for the shell (may exceed 20)
    IntMatrix shell_codes;                   // 20 x n_shells, 0 past the shell's codes
    std::vector<double> prim_exp;
    std::vector<double> prim_coef;           // coefficient for the shell's own l (s of sp shells)
    std::vector<double> prim_coef_p;         // p coefficient of sp primitives, 0 elsewhere
    int n_basis = 0;                         // AOs implied by the shell types

    // AONAO and DMNAO
    int n_ao = 0;
    int n_nao = 0;
    Matrix aonao;                            // n_ao x n_nao, column j = NAO j
    Matrix dmnao_total;
    Matrix dmnao_alpha;
    Matrix dmnao_beta;
    std::vector<int> nao_atom;               // 1-based atom of each NAO
    std::vector<int> nao_label;              // NBO label code of each NAO
    std::vector<bool> nmb_mask;              // natural-minimal-basis member

    bool open_shell = false;
    bool have_aonao = false;
    bool have_dmnao = false;
};

// Reader entry (format code 4): status 0 on success.
void parse_nbo49_file(const std::string& file_name, wavefunction& wf, int& status);

// Parses an archive held in memory (the file's bytes in text) into ps, without building the
// wavefunction or touching the cache. status as for parse_nbo49_file.
void nbo49_parse_text(std::string text, const std::string& file_name, parser_state& ps, int& status);

// First min(length, 2048) characters of line i (1 <= i <= n_lines).
std::string_view nbo49_get_line(const parser_state& ps, int i);

// A line that contains "----".
bool nbo49_is_dash_line(std::string_view line);

// Advances the cursor past one dash line at the cursor, if there is one.
void nbo49_skip_dashes(parser_state& ps);

// Reads the block of number lines that starts at the cursor; leaves the cursor on the line that
// ended it. Every value of the block is returned (values.size() == n). False, after the line
// "  nbo49: <section>: value '...' on line L is not a number", when an item of the block does
// not read (the values before it are returned).
bool nbo49_read_number_block(parser_state& ps, std::vector<double>& values, int& n, std::string_view section);

// Reads the DMNAO section whose title is the cursor line.
void nbo49_read_dmnao(parser_state& ps, int& status);

// n_nao from the three AONAO integer tables t (atoms, label codes, minimal-basis flags): the first
// boundary where an atom number (<= 50) is followed by a label code (>= 51) and the third table
// holds only 0 and 1; else count/3 when the count is a multiple of 3; else 0.
int nbo49_infer_n_nao(const std::vector<std::int32_t>& t);

}  // namespace pravik
