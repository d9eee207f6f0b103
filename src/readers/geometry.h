#pragma once
// What the four geometry readers (XYZ, MDL molfile/SDF, Tripos MOL2, PDB) share: the frame,
// charge and multiplicity settings the driver hands them, the element symbols, the filling of
// the wavefunction record from a list of atoms with its electron-count checks, the file held in
// memory as lines, and the selection of one structure out
// of several.
//
// A geometry reader fills only the atoms, charge, multiplicity, electron counts and labels of the
// record; the GFN2-xTB model builds the basis and the density from them later. Failures are
// reported as "  ERROR: " lines (continuations indented by nine blanks) and status 1.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/types.h"
#include "readers/fchk.h"

namespace pravik {

// Settings copied from --xyz-frame, --xyz-charge and --xyz-mult by the driver before every load,
// and the two values a geometry reader writes back: the number of structures in the file and the
// one analysed.
extern int xyz_frame;          // requested structure, 1-based
extern bool xyz_frame_given;
extern int xyz_charge;
extern bool xyz_charge_given;
extern int xyz_mult;           // spin multiplicity 2S+1
extern bool xyz_mult_given;
extern int xyz_n_frames;       // structures (frames, records, MODEL blocks) found in the file
extern int xyz_frame_used;     // the structure analysed: xyz_frame, or 1 when xyz_frame < 1

// Element symbol of Z in 1..118 with its first letter in upper case ("He", "C"); empty outside.
std::string element_symbol_from_z(int z);
// Atomic number of a symbol: the text is left-adjusted; blank gives 0; D, d, T, t give 1
// (deuterium, tritium); otherwise its first two characters (one and a blank for a one-letter
// text), case-folded, against the table: "Cl" 17, "Cu2" 29, "C1" 0, "C." 0, unknown 0.
int element_z_from_symbol(std::string_view text);
// Z of a two-character lower-case table key ("c ", "cl") among elements 1..zmax; 0 when none.
int element_z_from_key(const char key[2], int zmax);

// The atoms of the record: count, Z, Z as the nuclear charge, coordinates (Angstrom) from xyzlist
// (x, y, z of atom 1, then of atom 2, ...) and symbols. Returns the sum of the nuclear charges.
double fill_geometry_atoms(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                           const std::vector<double>& xyzlist);

// Resets wf and fills it with n_atoms atoms: Z from zlist, coordinates (Angstrom) from xyzlist
// (x, y, z of atom 1, then of atom 2, ...), charge, N_e = trunc(sum Z) - charge, multiplicity 1
// with floor(N_e/2) alpha electrons, the geometry-only flag, format code, density-source label
// and source file. Status 1 after an ERROR line when N_e is negative (the atoms stay filled).
// An odd N_e is warned about unless mult_given: the caller then applies its own multiplicity.
void fill_geometry_wavefunction(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                                const std::vector<double>& xyzlist, int charge, int format_code,
                                const std::string& label, const std::string& file_name, int& status,
                                bool mult_given = false);

// Applies xyz_mult to a record whose electron count is set: multiplicity, alpha/beta counts and
// the unrestricted flag, with a WARNING line when the parity of N_e - (m - 1) is odd. Status 1
// after an ERROR line when the multiplicity asks for more unpaired electrons than there are.
void warn_xyz_mult_parity(wavefunction& wf, int& status);

// The record of a structure whose file carries no charge or multiplicity: charge from
// --xyz-charge (else 0), fill_geometry_wavefunction, then --xyz-mult when given.
void fill_geometry_with_settings(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                                 const std::vector<double>& xyzlist, int format_code, const std::string& label,
                                 const std::string& file_name, int& status);

// False, after an ERROR line naming all three, when multiplicity m needs more unpaired electrons
// (m - 1) than the n_e electrons left by the charge.
bool multiplicity_fits_electrons(long long m, long long n_e, int charge);
// False, after an ERROR line, when an electron count does not fit a 32-bit integer (a charge far
// below zero).
bool electron_count_fits(long long n_e);

// ---------------------------------------------------------------------------------------------
// The input file held in memory as lines.

struct geometry_lines {
    FchkImage img;
    int n_lines = 0;   // lines as a text file counts them (a final line feed ends the last line)
    int width = 256;   // longer lines are cut to this width
};

// Reads a regular file (a directory, pipe or device is refused). False when it cannot be opened
// or read; prints nothing.
bool geometry_load_lines(const std::string& path, int width, geometry_lines& text);
// A block of lines, first..last (1-based, inclusive): a record or a model.
struct line_range {
    int first = 1;
    int last = 0;
    int size() const { return last - first + 1; }
};

// The input of a geometry reader: geometry_load_lines with the reader's own ERROR line when the
// file cannot be opened ("cannot open .KIND file: NAME") and, with refuse_empty, when it holds no
// line at all ("empty .KIND file: NAME").
bool open_geometry_file(const std::string& name, const char* kind, int width, bool refuse_empty,
                        geometry_lines& text);
// Line i (1-based) cut to the width, without its line end; empty outside 1..n_lines.
std::string_view geometry_line(const geometry_lines& text, int i);

// Text from a file made safe to echo on a terminal: tabs become blanks, other control characters,
// bytes that are not UTF-8 and the C1 control range become '?'.
std::string printable(std::string_view s);

// ---------------------------------------------------------------------------------------------
// One structure out of several.

// Sets xyz_frame_used from xyz_frame for a file of n structures; false, after the ERROR line
// naming the file and the count (noun "structure(s)" or "model(s)"), when xyz_frame exceeds n.
bool select_structure(int n, const std::string& file_name, const char* noun);
// "  NOTE: .EXT contains N NOUNs; analyzing NOUN #k (use --xyz-frame N to select another)."
std::string several_structures_note(const char* ext, int n, const char* noun);
// Stores a note in the record, after a line feed when one is already there.
void add_reader_note(wavefunction& wf, const std::string& note);

}  // namespace pravik
