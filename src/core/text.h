#pragma once
// The readers' text toolkit: trimming, case, fixed columns, the items of a list-directed line and
// the numbers in them. Every reader splits its lines and reads its single numbers through these
// helpers; long runs of numbers go through the number-list parser (platform/number_parse), which
// these helpers build on.
//
// Forms of a list-directed item (what `list_int` and `list_real` accept):
//  - integer: optional sign and decimal digits, within the 32-bit range;
//  - real: optional sign, digits with an optional decimal point (at least one digit), then an
//    optional exponent: a letter E, e, D or d, an optional sign and at least one digit. The value
//    must be finite. Hexadecimal numbers, "inf", "nan" and any other word are refused, as is an
//    item with anything after the number.
// Items are separated by blanks, tabs and commas; there is no empty item between two commas.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pravik {

// ---------------------------------------------------------------------------------------------
// Blanks and trimming. `blanks` names the characters taken as blanks: a blank alone by default,
// or kBlanksTabs where a file's tabs count as blanks. (Views into the caller's text; the owning
// trim, trim_right and fixed_field of core/fortran_format serve fixed-width output texts.)

inline constexpr std::string_view kBlanks = " ";
inline constexpr std::string_view kBlanksTabs = " \t";

inline bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
// True when s holds only blanks (an empty text too).
bool is_blank(std::string_view s, std::string_view blanks = kBlanks);
// s without its leading / trailing / leading and trailing blanks.
std::string_view left_adjusted(std::string_view s, std::string_view blanks = kBlanks);
std::string_view trimmed_right(std::string_view s, std::string_view blanks = kBlanks);
std::string_view trimmed(std::string_view s, std::string_view blanks = kBlanks);
// s shifted left over its leading blanks and padded with blanks to its former length.
std::string left_adjusted_padded(std::string_view s, std::string_view blanks = kBlanks);

// ---------------------------------------------------------------------------------------------
// The start of a file.

// A UTF-8 byte-order mark (EF BB BF), which some editors write before the first line of a text
// file: no part of that line. Removed from the start of a whole-file buffer (any contiguous
// container of char); true when there was one.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
template <class Buffer>
bool drop_utf8_byte_order_mark(Buffer& buffer) {
    const std::size_t n = kUtf8ByteOrderMark.size();
    if (buffer.size() < n || std::string_view(buffer.data(), n) != kUtf8ByteOrderMark) return false;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Case (ASCII letters only; other bytes are kept).

char lower_char(char c);
char upper_char(char c);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// True when s starts with prefix, letters compared without regard to case.
bool starts_with_nocase(std::string_view s, std::string_view prefix);

// ---------------------------------------------------------------------------------------------
// Fixed columns (a blank-padded field of a given width is fixed_field, core/fortran_format).

// Columns first..last (1-based) of a line, blank where the line is shorter.
std::string columns(std::string_view line, int first, int last);
// The first list-directed item of columns first..last read as a real / an integer; false when
// the field holds none or it does not convert.
bool column_real(std::string_view line, int first, int last, double& v);
bool column_int(std::string_view line, int first, int last, int& v);

// ---------------------------------------------------------------------------------------------
// List-directed items.

inline bool is_list_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// The next item of s from pos on; pos moves past it. False when the text ends first.
bool next_list_item(std::string_view s, std::size_t& pos, std::string_view& item);
// The first maxn items of s (fewer when the text ends first).
std::vector<std::string_view> list_items(std::string_view s, std::size_t maxn);
// The same into items[0 .. maxn); returns how many were found.
int list_items(std::string_view s, std::string_view* items, int maxn);

// One item read as a number (the forms above); v is unchanged when false.
bool list_int(std::string_view item, int& v);
bool list_real(std::string_view item, double& v);

// The next item of s from pos on read as a number (pos moves past it); false when the text ends
// first or the item does not convert.
bool next_list_int(std::string_view s, std::size_t& pos, int& v);
bool next_list_real(std::string_view s, std::size_t& pos, double& v);
// The next item of s as a word cut to at most width characters.
bool next_list_word(std::string_view s, std::size_t& pos, std::size_t width, std::string& w);

// The first item of s read as a number; false when s holds no item or it does not convert.
bool first_list_int(std::string_view s, int& v);
bool first_list_real(std::string_view s, double& v);

}  // namespace pravik
