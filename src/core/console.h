#pragma once
// Console helpers: every line the program prints goes through here (standard output),
// except the "STOP n" line of a numeric stop, which goes to standard error.
#include <string>
#include <string_view>

namespace pravik {

// Program-wide console switches, mirrored from the command line.
struct ConsoleFlags {
    bool quiet = false;
    bool verbose = false;
    bool no_ecp = false;
};
extern ConsoleFlags console_flags;
// Program-wide warning counter reported in the completion line.
extern int warning_count;
// Requested output files that were not written (each reported by its own warning line). The
// analysis goes on, and a run that lost any file ends with exit status 1.
extern int unwritten_output_count;

void con_write(std::string_view text);  // no line end
void con_line(std::string_view text);   // text and a line end
void con_line();                        // an empty line
void con_flush();

// Progress line (one task at a time, program-wide state). On a terminal the line is redrawn in
// place: carriage return, the label (four blanks without one), a 40-character bar of '#' and
// '+', the percentage in 4 columns and '%'. Off a terminal a labelled task prints its label
// once as a line of its own and nothing else. With the quiet switch nothing is printed.
// Callers stepping it from a parallel region serialise the calls themselves.
void progress_begin(int total, std::string_view label = {}, bool leading_blank = true);
void progress_step(int n = 1);
void progress_set(int percent);
void progress_end(bool complete = true);
void progress_draw(int percent);

// An 80-character text with the text (trailing blanks ignored, cut to 80) centred.
std::string center_text80(std::string_view text);

// True when today (local date) is more than 35 days after the build date (core/identity.h).
bool build_is_old();
// The same test for a given calendar date.
bool build_is_old_on(int year, int month, int day);
// The test for a build date text "YYYY-Mon-DD" (month letters in either case); false when the
// text is not such a date.
bool date_is_old_on(std::string_view build, int year, int month, int day);
// Prints the boxed notice (preceded by an empty line when leading_blank) when build_is_old().
void print_build_age_notice(bool leading_blank = true);

// The text without trailing blanks, repeated n times.
std::string repeat_trimmed(std::string_view text, int n);

// Numeric stop: flush standard output, write "STOP n" and a line end on standard error, exit n.
// A non-zero status that no "  ERROR: " line has announced gets one first (followed by an empty
// line): the title of the last boxed message ("    ERROR! - title") or the text of the last line
// that began "ERROR:" with other indentation, else a line naming the status. end_program does
// the same.
[[noreturn]] void stop_program(int status);
// Quiet end (after a help text): flush standard output and exit with the status.
[[noreturn]] void end_program(int status);
// When set, stop_program and end_program call it (after their output) instead of ending the
// process; an in-process driver (the fuzz harnesses) uses it to return to itself. It must not
// return: if it does, the process ends as usual.
extern void (*process_end_hook)(int status);

}  // namespace pravik
