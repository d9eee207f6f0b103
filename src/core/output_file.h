#pragma once
// Files the program writes (CUBE files, FCHK files, the MO table) either end complete or are
// removed: a disk that fills up, a quota or a failing device must never leave a truncated file
// that looks like a result. Every writer closes through close_output_file and, when anything
// failed, removes what it wrote with remove_output_file.
#include <cstdio>
#include <string>
#include <string_view>

namespace pravik {

// Flushes and closes the stream; false when a write failed earlier (the stream's error flag),
// or the flush or the close fails.
bool close_output_file(std::FILE* f);

// Removes a written file after a failure. Only a regular file is removed: a device or a pipe
// named as output (/dev/null, /dev/full) is left alone.
void remove_output_file(const std::string& name);

// Writes the text to an open descriptor and closes it. Status 0; 2 when the descriptor cannot be
// used ("  <tag>: cannot open file <name>") or a write, flush or close fails ("  <tag>: write
// failed on file <name>"; the incomplete file is removed).
void write_output_text_fd(int fd, const std::string& name, const std::string& text, std::string_view tag,
                          int& ierr);

// The same for a named file (trailing blanks of the name ignored), created or replaced.
void write_output_text(const std::string& name, const std::string& text, std::string_view tag, int& ierr);

}  // namespace pravik
