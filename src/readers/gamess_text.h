#pragma once
// GAMESS-US logs as one text buffer with a line index, and the small set of line procedures
// every later step of the reader works through: fetch a line as a fixed-width text, find the
// first line holding a marker, read KEY=value items of the run-options echo, read the integer
// after "=" on a summary line, and read the last n numbers of a line.
//
// A line ends at a line feed (not part of it); a carriage return directly before that line feed
// is not part of it either. A last line without a line feed keeps every byte to the end of the
// file. Line numbers are 1-based; 0 means "no such line". Markers are sought only in the first
// 256 columns of a line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pravik {

struct gamess_text {
    std::string buffer;                      // the file's bytes, unchanged
    std::vector<std::int64_t> line_starts;   // 0-based byte offset of the first byte of each line
    std::vector<std::int64_t> line_lens;     // bytes of the line without its LF / CR LF
    int n_lines = 0;
};

// Largest log the reader takes: line numbers are 32-bit, and a file of more bytes could hold
// more lines than they count.
constexpr std::int64_t gamess_max_file_bytes = 2147483647;

// Loads the file (name with trailing blanks ignored) and builds the line index. status 0, or 1
// after one "  gamess: ..." line naming the file (missing, empty, not a regular file, too large,
// unreadable).
void gamess_read_lines(const std::string& file_name, gamess_text& text, int& status);
// Builds the line index of text.buffer (used by gamess_read_lines; exposed for in-memory texts).
void gamess_index_lines(gamess_text& text);

// Line i cut to at most width bytes (no padding); empty outside 1..n_lines.
std::string_view gamess_line_view(const gamess_text& text, int i, int width = 256);
// Line i as exactly 256 / 512 characters, blank-padded or cut; all blanks outside 1..n_lines.
std::string gamess_line256(const gamess_text& text, int i);
std::string gamess_line512(const gamess_text& text, int i);

// First line at or after start (start < 1 means 1) whose first 256 characters, blank-padded,
// contain the marker exactly as passed (case and blanks matter); 0 when none.
int gamess_find_line(const gamess_text& text, std::string_view marker, int start = 1);

// The integer after the first "=" of the first line (from line 1) holding the phrase; value is
// left unchanged when the line, the "=" or a readable integer is missing.
void gamess_find_int_after_eq(const gamess_text& text, std::string_view phrase, int& value);

// KEY=value items of one line (its first 256 characters are looked at). Only the first
// occurrence of the key counts, and only when it starts the line or follows a blank or a tab.
// The value is the token after the "=" (up to the next blank or tab), cut to 8 / 32
// characters and stored without trailing blanks. value is unchanged when anything is missing.
void gamess_kv_value8(std::string_view line, std::string_view key, std::string& value);
void gamess_kv_value32(std::string_view line, std::string_view key, std::string& value);
// The same value token read as an integer; unchanged when absent or not an integer.
void gamess_kv_int(std::string_view line, std::string_view key, int& value);

// The last n blank/tab-separated tokens of the line (its first 512 characters) as reals, left to
// right into reals[0..n). status 0; -1 when the line holds fewer than n tokens (nothing read);
// 1 at the first token that is not a finite number (the values before it stay stored). n <= 0
// reads nothing, status 0. Any number of leading fields is skipped without being interpreted.
void parse_trailing_reals(std::string_view line, int n, double* reals, int& status);

}  // namespace pravik
