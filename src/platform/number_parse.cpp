#include "platform/number_parse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace pravik {

namespace {

enum class Mode { reals, ints, reals_inplace };

inline bool is_separator(char c, Mode mode) {
    if (c == ' ' || c == '\t' || c == ',') return true;
    return mode == Mode::reals_inplace && (c == '\n' || c == '\r');
}

// A NUL-terminated private copy of one token (the caller's text is never touched and never
// needs a terminator). Short tokens stay on the stack; a longer one (a very long digit string)
// goes to the heap, so a number is never cut.
class TokenCopy {
public:
    TokenCopy(const char* p, std::size_t n, bool d_to_e) {
        char* dst = n < sizeof local_ ? local_ : (heap_.assign(n, '\0'), heap_.data());
        for (std::size_t k = 0; k < n; ++k) {
            char c = p[k];
            if (d_to_e && (c == 'D' || c == 'd')) c = 'E';
            dst[k] = c;
        }
        if (n < sizeof local_) {
            local_[n] = '\0';
            str_ = local_;
        } else {
            str_ = heap_.c_str();
        }
    }
    const char* c_str() const { return str_; }

private:
    char local_[128];
    std::string heap_;
    const char* str_ = nullptr;
};

// A plain decimal token (digits, point, signs and E only) converted without a private copy:
// std::from_chars rounds correctly, as strtod does, so the value is the same. Anything else
// (a D exponent, a word, a leading plus before a sign, a value that overflows or underflows)
// returns false and takes strtod's road.
bool convert_plain_real(const char* p, std::size_t n, double& value, std::size_t& used) {
    for (std::size_t k = 0; k < n; ++k) {
        const char c = p[k];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    const char* b = p;
    if (*b == '+') {
        if (n < 2 || !((p[1] >= '0' && p[1] <= '9') || p[1] == '.')) return false;
        ++b;
    }
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(b, p + n, v, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    value = v;
    used = static_cast<std::size_t>(r.ptr - p);
    return true;
}

// Converts one token. Returns the number of characters consumed (0 = no conversion).
std::size_t convert(const char* p, std::size_t n, Mode mode, double* real_out, std::int32_t* int_out) {
    // strtod/strtol would skip leading white space (line feed, vertical tab, ...); here a token
    // never starts with it, so such a character ends the list instead.
    unsigned char first = static_cast<unsigned char>(p[0]);
    if (first == '\n' || first == '\r' || first == '\v' || first == '\f') return 0;
    if (mode == Mode::reals_inplace &&
        !(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
        return 0;
    if (mode != Mode::ints) {
        std::size_t used = 0;
        if (convert_plain_real(p, n, *real_out, used)) return used;
    }
    // Only decimal forms are numbers of a file: strtod's hexadecimal, infinity and NaN forms are
    // refused, as is any token holding another character (an asterisk of a damaged field).
    for (std::size_t k = 0; k < n; ++k) {
        const char c = p[k];
        const bool ok = (c >= '0' && c <= '9') || c == '-' || c == '+' ||
                        (mode != Mode::ints && (c == '.' || c == 'e' || c == 'E' || c == 'd' || c == 'D'));
        if (!ok) return 0;
    }
    TokenCopy tok(p, n, mode == Mode::reals);
    char* end = nullptr;
    if (mode == Mode::ints) {
        errno = 0;
        long long v = std::strtoll(tok.c_str(), &end, 10);
        std::size_t used = static_cast<std::size_t>(end - tok.c_str());
        if (used == 0) return 0;
        // Out of the 32-bit range: not a value of this list; end the scan.
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
        *int_out = static_cast<std::int32_t>(v);
        return used;
    }
    double v = std::strtod(tok.c_str(), &end);
    std::size_t used = static_cast<std::size_t>(end - tok.c_str());
    if (used == 0) return 0;
    *real_out = v;
    return used;
}

// Converts the whole token text[0 .. n): true only when every character of it belongs to the
// number and the value is finite. A token with trailing characters ("-1.51*23162e-02" read as
// -1.51, "1.0-302" read as 1.0, "12abc") is malformed wherever it stands in the line, also as
// the last value a caller asked for.
bool convert_whole(const char* p, std::size_t n, Mode mode, double* real_out, std::int32_t* int_out) {
    if (convert(p, n, mode, real_out, int_out) != n) return false;
    return mode == Mode::ints || std::isfinite(*real_out);
}

int scan(const char* text, std::size_t length, Mode mode, double* reals, std::int32_t* ints, int maxn) {
    if (!text || maxn <= 0) return 0;
    // An embedded NUL ends the text, as for a C string.
    const void* nul = std::memchr(text, '\0', length);
    if (nul) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    std::size_t pos = 0;
    for (int i = 0; i < maxn; ++i) {
        while (pos < length && is_separator(text[pos], mode)) ++pos;
        if (pos >= length) return i;
        // The token runs to the next separator (conversion never crosses one).
        std::size_t end = pos;
        while (end < length && !is_separator(text[end], mode) && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end == pos) {  // a line feed or carriage return in a line
            if (reals) reals[i] = 0.0;
            if (ints) ints[i] = 0;
            return i;
        }
        double rv = 0.0;
        std::int32_t iv = 0;
        const bool whole = convert_whole(text + pos, end - pos, mode, &rv, &iv);
        if (reals) reals[i] = whole ? rv : 0.0;
        if (ints) ints[i] = whole ? iv : 0;
        if (!whole) return i;
        pos = end;
    }
    return maxn;
}

// Room for every value a text of n characters can hold (one character and one separator each),
// so that a large maxn does not allocate beyond the text.
std::size_t capacity_for(std::size_t n, int maxn) {
    if (maxn <= 0) return 0;
    std::size_t most = n / 2 + 1;
    return std::min(most, static_cast<std::size_t>(maxn));
}

std::string_view without_trailing_blanks(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

}  // namespace

int c_parse_reals(const char* text, std::size_t length, double* values, int maxn) {
    return scan(text, length, Mode::reals, values, nullptr, maxn);
}

int c_parse_ints(const char* text, std::size_t length, std::int32_t* values, int maxn) {
    return scan(text, length, Mode::ints, nullptr, values, maxn);
}

int c_parse_reals_inplace(const char* text, std::size_t length, double* values, int maxn) {
    return scan(text, length, Mode::reals_inplace, values, nullptr, maxn);
}

int fast_parse_reals(std::string_view line, double* vals, int maxn) {
    line = without_trailing_blanks(line);
    return c_parse_reals(line.data(), line.size(), vals, maxn);
}

int fast_parse_reals(std::string_view line, std::vector<double>& vals, int maxn) {
    vals.assign(capacity_for(line.size(), maxn), 0.0);
    int n = fast_parse_reals(line, vals.data(), static_cast<int>(vals.size()));
    vals.resize(static_cast<std::size_t>(n));
    return n;
}

int fast_parse_ints(std::string_view line, std::int32_t* ivals, int maxn) {
    line = without_trailing_blanks(line);
    return c_parse_ints(line.data(), line.size(), ivals, maxn);
}

int fast_parse_ints(std::string_view line, std::vector<std::int32_t>& ivals, int maxn) {
    ivals.assign(capacity_for(line.size(), maxn), 0);
    int n = fast_parse_ints(line, ivals.data(), static_cast<int>(ivals.size()));
    ivals.resize(static_cast<std::size_t>(n));
    return n;
}

int fast_parse_reals_inplace(std::string_view buf, long start, long len, double* vals, int maxn) {
    if (start < 1 || len < 1 || static_cast<std::size_t>(start - 1) >= buf.size()) return 0;
    std::string_view slice = buf.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(len));
    return c_parse_reals_inplace(slice.data(), slice.size(), vals, maxn);
}

int fast_parse_reals_inplace(std::string_view buf, long start, long len, std::vector<double>& vals,
                             int maxn) {
    std::size_t room = len > 0 ? std::min(buf.size(), static_cast<std::size_t>(len)) : 0;
    vals.assign(capacity_for(room, maxn), 0.0);
    int n = fast_parse_reals_inplace(buf, start, len, vals.data(), static_cast<int>(vals.size()));
    vals.resize(static_cast<std::size_t>(n));
    return n;
}

int fast_parse_index_and_real(std::string_view s, double v[2]) {
    std::size_t i = 0;
    while (i < s.size() && is_separator(s[i], Mode::reals)) ++i;
    std::size_t j = i;
    long long index = 0;  // ten digits at most are read, so it cannot overflow
    while (j < s.size() && j - i < 10 && s[j] >= '0' && s[j] <= '9') index = index * 10 + (s[j++] - '0');
    if (j == i || j - i > 9 || j >= s.size() || !is_separator(s[j], Mode::reals)) return fast_parse_reals(s, v, 2);
    v[0] = static_cast<double>(index);
    return 1 + fast_parse_reals(s.substr(j), v + 1, 1);
}

bool parse_int_token(std::string_view tok, int& value) {
    if (tok.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (tok[0] == '+' || tok[0] == '-') {
        neg = tok[0] == '-';
        i = 1;
    }
    if (i >= tok.size()) return false;
    long long v = 0;
    for (; i < tok.size(); ++i) {
        if (tok[i] < '0' || tok[i] > '9') return false;
        v = v * 10 + (tok[i] - '0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace pravik
