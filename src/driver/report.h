#pragma once
// Layout helpers of the console report (section, stage and report lines, population and
// integrated-density lines), the rigid translation of the input geometry, and the per-element
// core/valence shell table of --dump-element-table.
#include <array>
#include <string>
#include <vector>

#include "core/types.h"

namespace pravik {

// Translation applied by the centring step (Angstrom); read by the verbose input summary.
extern std::array<double, 3> center_translation;

// "> " + text; an empty line first only when empty_line_before is true.
void print_section_header(const std::string& text, bool empty_line_before = false);
// "> " + text, line left open for print_stage_time; an empty line first unless
// empty_line_before is false.
void print_stage_header(const std::string& text, bool empty_line_before = true);
// Completes an open stage line whose text has text_length characters: at least one blank, then
// the whole seconds and "s", so that the line ends in column 88.
void print_stage_time(int text_length, long long seconds);
// The completion of a stage line as a text (blanks and time), as print_stage_time writes it.
std::string stage_time_text(int text_length, long long seconds);

// Label in a field of exactly 35 characters.
std::string pad_label35(const std::string& label);
// Report line: four blanks, the label in 35 characters, the value.
std::string report_line(const std::string& label, const std::string& value);
// 3-character field: " 7 ", " 42", "999"; anything outside 0..999 is "***".
std::string format_int3(int n);

// Population line: label ending in column 30, 9 blanks, value (F12.5 left-adjusted); with the
// unrestricted flag " = a_a + b_b"; with percentage >= 0 " (~p %)" (F5.1 left-adjusted).
std::string population_line(const std::string& label, double value, bool unrestricted, double alpha,
                            double beta, double percentage);
void print_population_line(const std::string& label, double value, bool unrestricted, double alpha,
                           double beta, double percentage);

// Threads of the run, from the --ncores count asked, the cores of the machine and those idle
// when the run starts. The verbose report line "Threads:" gives the threads the parallel stages
// may use (the count asked, at most the cores, at most the idle ones) and the three counts it
// comes from; thread_notes gives a NOTE line for each reason that number is below the count asked
// (more than the machine's cores; cores busy with other work), none when it is not.
std::string threads_report_line(int asked, int cores, int idle);
std::vector<std::string> thread_notes(int asked, int cores, int idle);

// "Center input geometry:" report line: "No", or "Yes | T = ( x, y, z )".
void print_center_geometry_line();

// Integrated density of an exported cube against a reference (its percentage left out when the
// reference is not positive), and the export time.
void print_integrated_density(double value, double reference, long long seconds);
// The same, unless --quiet.
void report_integrated_density(double value, double reference, long long seconds);

// Rigid translation of the atoms: mode "fixed" adds the --xyz-translate vector, "mass" moves the
// centre of mass and any other mode the centroid to the origin. T receives the translation.
// status 1 (after an error line) when a mass is missing; nothing is moved then.
void center_geometry(wavefunction& wf, const std::string& mode, std::array<double, 3>& T, int& status);

// Standard atomic weight of element Z (1..118); 0 outside.
double standard_atomic_weight(int Z);
// Two-character element symbol: Z = 0 two blanks, 1..118 the symbol (one-letter symbols followed
// by a blank), anything else "??".
std::string element_symbol2(int Z);

// The --dump-element-table output: core and valence shell counts for Z = 1..118 and for seven
// effective-core-potential examples.
void print_element_shell_table();

}  // namespace pravik
