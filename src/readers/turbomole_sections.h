#pragma once
// Turbomole text: the concatenation of control, coord, basis and mos (or alpha and beta) held in
// memory with a table of line positions, the $-keyword section finder and the parsers of the $coord, $ecp and $basis sections.
//
// Lines are numbered from 1. Parsers look at a line through a blank-padded copy of 256
// characters (the section finder also through one of 512); characters beyond the copy are not
// seen. Status arguments are set to 3 on a content error and left unchanged otherwise; every
// failure prints its own "  tmol...: " line on standard output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/matrix.h"

namespace pravik {

struct tmol_text {
    std::string text;                        // the file's bytes as stored
    int n_lines = 0;
    std::vector<std::int64_t> line_starts;   // 1-based position of the first byte of each line
    std::vector<std::int64_t> line_lens;     // bytes without the LF and a CR right before it
};

// Largest file the reader takes: line numbers are 32-bit integers.
constexpr std::int64_t tmol_max_file_bytes = 2147483647;

// Loads a regular file. status 0; 1 when it cannot be opened (one "  tmol: cannot open file: "
// line), is 2 GiB or larger (one line) or is empty (no line); 3 when the read fails.
void tmol_load_lines(const std::string& file_name, tmol_text& t, int& status);
// Builds the line table of t.text (used by tmol_load_lines).
void tmol_index_lines(tmol_text& t);
// The text model of an in-memory text.
tmol_text tmol_text_of(std::string text);

// Line of the section header: the key (trailing blanks ignored) from column 1, followed by the
// end of the line, a blank or a tab, on a line that does not name an external file with "file=".
// 0 when absent.
int tmol_find_section(const tmol_text& t, std::string_view key);
// Line i as a blank-padded copy of 512 / 256 characters (all blanks outside 1..n_lines).
std::string tmol_line512(const tmol_text& t, int i);
std::string tmol_line256(const tmol_text& t, int i);
// Atomic number (1..86) of the first two characters of a symbol (compared in lower case, a
// one-letter symbol followed by a blank or the end); 0 when it names no element H..Rn.
int tmol_element_z(std::string_view symbol);

struct tmol_coords {
    int n_atoms = 0;
    Matrix xyz_bohr;                         // n_atoms x 3
    std::vector<int> atom_z;
    std::vector<std::string> atom_sym;       // lower case, left-adjusted, up to 8 characters
};
// Atom lines "x y z symbol" after the $coord header up to the next $ line.
void tmol_read_coord(const tmol_text& t, int header, tmol_coords& c, int& status);

struct tmol_ecp_table {
    int n_ecp = 0;
    std::vector<std::string> ecp;            // element symbols, lower case, up to 2 characters
    std::vector<int> ncore;                  // core electrons replaced by the pseudopotential
};
// Element headers and "ncore =" lines of the $ecp section (at most 64 elements).
void tmol_read_ecp(const tmol_text& t, int header, tmol_ecp_table& e);

constexpr int tmol_max_elem = 64;
constexpr int tmol_max_shells = 4096;
constexpr int tmol_max_prims = 32768;

struct tmol_basis_library {
    int n_elem = 0;
    std::vector<std::string> lib_elem_sym;   // lower case, up to 2 characters
    std::vector<int> lib_elem_shell_first;   // 1-based
    std::vector<int> lib_elem_shell_last;    // first - 1 when the element has no shell
    int n_lib_shells = 0;
    std::vector<int> lib_shell_l;
    std::vector<int> lib_shell_nprim;
    std::vector<int> lib_shell_prim_start;   // 1-based
    int n_lib_prims = 0;
    std::vector<double> lib_prim_exp;
    std::vector<double> lib_prim_coef;       // as written, for normalised primitives
};
// Element headers ("symbol name"), shell headers ("count letter") and primitive lines
// ("exponent coefficient") of the $basis section; the shells of each element end in ascending L.
void tmol_read_basis_library(const tmol_text& t, int header, tmol_basis_library& lib, int& status);
// Index (1-based) of the first library element with the symbol's first two characters; 0 if none.
int tmol_find_basis_element(std::string_view symbol, const std::vector<std::string>& lib_elem_sym, int n_elem);

}  // namespace pravik
