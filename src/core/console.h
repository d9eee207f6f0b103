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

void con_write(std::string_view text);  // no line end
void con_line(std::string_view text);   // text and a line end
void con_line();                        // an empty line
void con_flush();

// Numeric stop: flush standard output, write "STOP n" and a line end on standard error, exit n.
[[noreturn]] void stop_program(int status);

}  // namespace pravik
