#pragma once
// Fast number-list parsing for the readers: a line (or a slice of a buffer) of integers or
// reals separated by blanks, tabs or commas. Nothing is reported: the result is the count of
// values read, which the caller compares with the count it expected.
//
// Rules shared by all entry points:
//  - the whole text is read (no length cut); an embedded NUL ends it;
//  - a token runs to the next separator and is a value only when it converts whole: a decimal
//    integer (integers) or a finite decimal real (reals); scanning stops, without counting it, at
//    the first token that does not ("abc", "12abc", "-1.51*23e-02", "1.0-302", "1.5" read as an
//    integer, hexadecimal, "inf", "nan", 1e999), wherever it stands in the line, and at a line
//    feed or carriage return in a line (only the in-place variant skips those as separators);
//  - at most maxn values are stored; the rest of the text is ignored;
//  - reals accept the exponent letter D/d (1.0D-05), except in the in-place variant, where such
//    a token does not convert;
//  - an integer outside the 32-bit range ends the scan and is not counted;
//  - the caller's text is never written to, so the parsers are safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pravik {

// Workers: parse text[0 .. length) into values[0 .. maxn), return the count.
int c_parse_reals(const char* text, std::size_t length, double* values, int maxn);
int c_parse_ints(const char* text, std::size_t length, std::int32_t* values, int maxn);
// In-place variant: separators also include line feed and carriage return; a token must start
// with '+', '-', '.' or a digit; no D->E exponent letter.
int c_parse_reals_inplace(const char* text, std::size_t length, double* values, int maxn);

// Up to maxn reals from a line (trailing blanks ignored). Returns the count.
int fast_parse_reals(std::string_view line, double* vals, int maxn);
// Same, into a vector holding exactly the values read.
int fast_parse_reals(std::string_view line, std::vector<double>& vals, int maxn);

// Up to maxn 32-bit decimal integers from a line. Returns the count.
int fast_parse_ints(std::string_view line, std::int32_t* ivals, int maxn);
int fast_parse_ints(std::string_view line, std::vector<std::int32_t>& ivals, int maxn);

// Up to maxn reals from buf(start .. start+len-1), start 1-based, without copying the slice.
// A slice reaching beyond the buffer is cut at its end; start < 1 or len < 1 gives 0.
int fast_parse_reals_inplace(std::string_view buf, long start, long len, double* vals, int maxn);
int fast_parse_reals_inplace(std::string_view buf, long start, long len, std::vector<double>& vals,
                             int maxn);

// fast_parse_reals(line, v, 2) for a line "index value": a leading index of one to nine digits
// followed by a separator is read as the integer it is (the value the real parser gives it), the
// rest of the line by the real parser; any other line by the real parser whole.
int fast_parse_index_and_real(std::string_view line, double v[2]);

// One optionally signed decimal integer that fills the whole token and fits 32 bits
// (INT_MIN included). False, with value untouched, otherwise.
bool parse_int_token(std::string_view tok, int& value);

}  // namespace pravik
