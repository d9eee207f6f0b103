/*
 * Cuts raw text into trimmed views, fixed columns, words and range-checked numbers. The scanning
 * functions share one step, next_list_item, which moves a position owned by the caller; the
 * numeric readers pass the item it finds to list_int or list_real. The column readers first copy a
 * field into a blank-padded string and then read its first item. No state is kept between calls,
 * and the views handed out point into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include <cmath>
#include <cstdlib>

#include "platform/number_parse.h"

namespace pravik {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal real at the start of item (sign, digits and point, exponent), or 0 when
// the item does not start with one; exp_letter is the position of the exponent letter or npos.
std::size_t decimal_real_length(std::string_view item, std::size_t& exp_letter) {
    exp_letter = std::string_view::npos;
    const std::size_t n = item.size();
    std::size_t i = 0;
    if (i < n && (item[i] == '+' || item[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && is_digit(item[i])) ++i, ++digits;
    if (i < n && item[i] == '.') {
        ++i;
        while (i < n && is_digit(item[i])) ++i, ++digits;
    }
    // Digits before and after the point count together, so "5." and ".5" pass while "-" and "."
    // are refused.
    if (digits == 0) return 0;
    if (i < n && (item[i] == 'e' || item[i] == 'E' || item[i] == 'd' || item[i] == 'D')) {
        std::size_t j = i + 1;
        if (j < n && (item[j] == '+' || item[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < n && is_digit(item[j])) ++j, ++exp_digits;
        // An exponent letter without digits voids the whole item: "1.5E" gives 0, not the length 3
        // of "1.5".
        if (exp_digits == 0) return 0;
        // For "-1.5D+03" the letter is at position 4 and the returned length is 8.
        exp_letter = i;
        i = j;
    }
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Blanks and trimming

bool is_blank(std::string_view s, std::string_view blanks) { return s.find_first_not_of(blanks) == std::string_view::npos; }

std::string_view left_adjusted(std::string_view s, std::string_view blanks) {
    const std::size_t b = s.find_first_not_of(blanks);
    // An all-blank text gives an empty view at the end of s, still inside the caller's buffer.
    return b == std::string_view::npos ? s.substr(s.size()) : s.substr(b);
}

std::string_view trimmed_right(std::string_view s, std::string_view blanks) {
    const std::size_t e = s.find_last_not_of(blanks);
    return e == std::string_view::npos ? s.substr(0, 0) : s.substr(0, e + 1);
}

std::string_view trimmed(std::string_view s, std::string_view blanks) {
    return trimmed_right(left_adjusted(s, blanks), blanks);
}

std::string left_adjusted_padded(std::string_view s, std::string_view blanks) {
    std::string r(left_adjusted(s, blanks));
    // The shifted text is no longer than s, so this resize can pad but not cut. The padding is a
    // blank even where tabs were stripped.
    r.resize(s.size(), ' ');
    return r;
}

// ---------------------------------------------------------------------------------------------
// Case

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lower_char(c);
    return r;
}

std::string to_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = upper_char(c);
    return r;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower_char(s[i]) != lower_char(prefix[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Fixed columns

std::string columns(std::string_view line, int first, int last) {
    if (last < first) return {};
    std::string out(static_cast<std::size_t>(last - first + 1), ' ');
    // Columns below 1 or past the end keep the blank fill, so columns 3 to 6 of "abcd" give "cd"
    // and two blanks.
    for (int c = first; c <= last; ++c)
        if (c >= 1 && static_cast<std::size_t>(c) <= line.size()) out[static_cast<std::size_t>(c - first)] = line[c - 1];
    return out;
}

bool column_real(std::string_view line, int first, int last, double& v) {
    return first_list_real(columns(line, first, last), v);
}

bool column_int(std::string_view line, int first, int last, int& v) {
    return first_list_int(columns(line, first, last), v);
}

// ---------------------------------------------------------------------------------------------
// List-directed items

bool next_list_item(std::string_view s, std::size_t& pos, std::string_view& item) {
    while (pos < s.size() && is_list_separator(s[pos])) ++pos;
    // The separators are already consumed here, so pos rests at the end and a repeated call
    // returns false again.
    if (pos >= s.size()) return false;
    const std::size_t b = pos;
    while (pos < s.size() && !is_list_separator(s[pos])) ++pos;
    item = s.substr(b, pos - b);
    return true;
}

std::vector<std::string_view> list_items(std::string_view s, std::size_t maxn) {
    std::vector<std::string_view> items;
    std::size_t pos = 0;
    std::string_view it;
    while (items.size() < maxn && next_list_item(s, pos, it)) items.push_back(it);
    return items;
}

// The caller provides room for maxn views; entries from the returned count on are not written.
int list_items(std::string_view s, std::string_view* items, int maxn) {
    int n = 0;
    std::size_t pos = 0;
    while (n < maxn && next_list_item(s, pos, items[n])) ++n;
    return n;
}

bool list_int(std::string_view item, int& v) { return parse_int_token(item, v); }

bool list_real(std::string_view item, double& v) {
    // The shape is checked first, so that strtod's own extensions (hexadecimal, inf, nan) are
    // refused; the exponent letter D becomes E for the conversion.
    std::size_t exp_letter = 0;
    // The explicit empty test is needed because an empty item has length 0, which would match the
    // 0 that means "no number".
    if (item.empty() || decimal_real_length(item, exp_letter) != item.size()) return false;
    // strtod needs a terminated string, which a view does not promise, and the exponent letter
    // must be changed in a copy.
    std::string buf(item);
    if (exp_letter != std::string_view::npos) buf[exp_letter] = 'E';
    char* end = nullptr;
    const double x = std::strtod(buf.c_str(), &end);
    // A well-formed number can still overflow: "1e999" converts to infinity and is refused before
    // v is written.
    if (end != buf.c_str() + buf.size() || !std::isfinite(x)) return false;
    v = x;
    return true;
}

bool next_list_int(std::string_view s, std::size_t& pos, int& v) {
    std::string_view it;
    // pos has moved past the item even when the conversion fails, so a caller that wants to reread
    // it as a word must save pos first.
    return next_list_item(s, pos, it) && list_int(it, v);
}

bool next_list_real(std::string_view s, std::size_t& pos, double& v) {
    std::string_view it;
    return next_list_item(s, pos, it) && list_real(it, v);
}

bool next_list_word(std::string_view s, std::size_t& pos, std::size_t width, std::string& w) {
    std::string_view it;
    if (!next_list_item(s, pos, it)) return false;
    // The cut shortens the word but not the scan: width 4 on "CARBON 6" gives "CARB", and the next
    // item is "6".
    w.assign(it.substr(0, width));
    return true;
}

bool first_list_int(std::string_view s, int& v) {
    std::size_t pos = 0;
    return next_list_int(s, pos, v);
}

bool first_list_real(std::string_view s, double& v) {
    std::size_t pos = 0;
    return next_list_real(s, pos, v);
}

}  // namespace pravik
