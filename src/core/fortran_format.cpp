/*
 * Turns numbers and strings into the fixed-width text fields of Fortran output. The numeric
 * routines let the C library round and print the digits, reshape that text to Fortran's
 * conventions, and right-justify it in w columns. A value too wide for its field becomes a full
 * row of asterisks, so columns stay aligned; the fitting and E+ddd variants widen the field
 * instead. The functions keep no state between calls.
 */
#include "core/fortran_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pravik {

namespace {

std::string stars(int w) { return std::string(w > 0 ? w : 0, '*'); }

// Overflow replaces the whole field: "1234" in width 3 gives "***", in width 6 two blanks and
// "1234".
std::string fit(const std::string& s, int w) {
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(w - s.size(), ' ') + s;
}

// The long spelling is tried first: at width 8 positive infinity prints "Infinity", while
// "-Infinity" needs 9 columns and falls back to "-Inf".
std::string non_finite(double x, int w) {
    std::string s;
    if (std::isnan(x)) {
        s = "NaN";
    } else {
        s = std::signbit(x) ? "-Infinity" : "Infinity";
        if (static_cast<int>(s.size()) > w) s = std::signbit(x) ? "-Inf" : "Inf";
        if (static_cast<int>(s.size()) > w && !std::signbit(x)) s = "+Inf";
    }
    return fit(s, w);
}

// Exponent part of an E/ES field: E+dd, or +ddd without the letter for |e| >= 100.
std::string exponent_text(int e) {
    char buf[16];
    int a = std::abs(e);
    if (a <= 99) {
        std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', a);
    } else if (a <= 999) {
        std::snprintf(buf, sizeof buf, "%c%03d", e < 0 ? '-' : '+', a);
    } else {
        return "";  // caller turns this into asterisks
    }
    return buf;
}

}  // namespace

std::string fmt_f(double x, int w, int d) {
    if (w <= 0) return "";
    if (!std::isfinite(x)) return non_finite(x, w);
    if (d < 0) d = 0;
    // The largest double has 309 digits before the point, so 400 characters beyond the d decimals
    // also hold sign, point and terminator.
    std::string buf(static_cast<std::size_t>(d) + 400, '\0');
    // The # flag keeps the point when d is 0, so 3 prints as "3.".
    int n = std::snprintf(buf.data(), buf.size(), "%#.*f", d, x);
    std::string s(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // The leading zero is optional when decimals follow the point and the field is one
    // character short; with no decimals ("0.") it is the only digit and stays.
    if (static_cast<int>(s.size()) > w && d > 0) {
        // For example 0.5 with w = 3, d = 2 prints "0.50", one too long, and becomes ".50".
        if (s.rfind("0.", 0) == 0) s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
    }
    return fit(s, w);
}

// Same as fmt_f until asterisks would appear; then the value is kept readable, even if the field
// must grow.
std::string fmt_f_fit(double x, int w, int d) {
    const std::string f = fmt_f(x, w, d);
    if (w <= 0 || f.find('*') == std::string::npos) return f;
    // Sign, digit, point and a four-character exponent take 7 columns, which leaves w - 7
    // decimals.
    if (w >= 8) return fmt_es_e3(x, w, w - 7);
    std::string wide = fmt_f(x, 400, d);
    wide.erase(0, wide.find_first_not_of(' '));
    return pad_left(wide, static_cast<std::size_t>(w));
}

namespace {

// ESw.d; with keep_letter a three-digit exponent is written E+ddd and the field grows by the
// character the letter needs rather than fill with asterisks.
std::string es_field(double x, int w, int d, bool keep_letter) {
    if (w <= 0) return "";
    if (!std::isfinite(x)) return non_finite(x, w);
    if (d < 0) d = 0;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#.*E", d, x);
    std::string s(buf);
    std::size_t epos = s.find('E');
    int e = std::atoi(s.c_str() + epos + 1);
    // With d = 3, 1e-120 gives "1.000E-120" here, against "1.000-120" without keep_letter.
    if (keep_letter && std::abs(e) >= 100 && std::abs(e) <= 999) {
        std::snprintf(buf, sizeof buf, "E%c%03d", e < 0 ? '-' : '+', std::abs(e));
        s = s.substr(0, epos) + buf;
        return static_cast<int>(s.size()) >= w ? s : std::string(w - s.size(), ' ') + s;
    }
    std::string ex = exponent_text(e);
    if (ex.empty()) return stars(w);
    return fit(s.substr(0, epos) + ex, w);
}

}  // namespace

std::string fmt_es(double x, int w, int d) { return es_field(x, w, d, false); }

std::string fmt_es_e3(double x, int w, int d) { return es_field(x, w, d, true); }

std::string fmt_e(double x, int w, int d) {
    if (w <= 0) return "";
    if (!std::isfinite(x)) return non_finite(x, w);
    if (d < 1) return stars(w);
    char buf[512];
    // One digit stands before the point, so d - 1 decimals yield d significant digits. Rounding
    // happens here, so a carry already shows in the exponent: 99999.6 with d = 5 gives 1.0000E+05,
    // then 0.10000E+06.
    std::snprintf(buf, sizeof buf, "%.*E", d - 1, x);
    std::string s(buf);
    bool neg = s[0] == '-';
    std::size_t start = neg ? 1 : 0;
    std::size_t epos = s.find('E');
    std::string digits;
    for (std::size_t i = start; i < epos; ++i)
        if (s[i] != '.') digits += s[i];
    int e = std::atoi(s.c_str() + epos + 1);
    // Zero keeps exponent 0 and prints as 0.00000E+00.
    if (x != 0.0) e += 1;  // 0.ddd form: one more than the d.dd form
    std::string ex = exponent_text(e);
    if (ex.empty()) return stars(w);
    // Sign, "0.", the digits and the exponent; the leading zero is optional when the field is
    // one character short.
    std::string out = neg ? "-" : "";
    if (static_cast<int>(out.size() + 2 + digits.size() + ex.size()) <= w) out += '0';
    out += '.';
    out += digits;
    out += ex;
    return fit(out, w);
}

// Writes the same 13 characters as fmt_e(x, 13, 5) without building a string in the usual case. No
// terminator is added, and out must have room for all 13.
void put_fmt_e13_5(double x, char* out) {
    constexpr int kWidth = 13;
    char buf[32];
    // Non-finite values start with an error code, which sends them to the fmt_e path below.
    const auto res = std::isfinite(x) ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 4)
                                      : std::to_chars_result{buf, std::errc::value_too_large};
    if (res.ec != std::errc()) {
        const std::string f = fmt_e(x, kWidth, 5);
        std::memcpy(out, f.data(), kWidth);
        return;
    }
    // buf holds [-]d.dddde(+|-)xx[x], correctly rounded like printf's %.4E; shifted into 0.ddddd.
    const char* p = buf;
    const bool neg = *p == '-';
    if (neg) ++p;
    // p[1] is the decimal point and is skipped.
    const char digits[5] = {p[0], p[2], p[3], p[4], p[5]};
    int e = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(p[7] == '+' ? p + 8 : p + 7, res.ptr, e);
    if (x != 0.0) e += 1;
    const int a = e < 0 ? -e : e;
    char* o = out;
    *o++ = ' ';
    *o++ = neg ? '-' : ' ';
    *o++ = '0';
    *o++ = '.';
    for (const char d : digits) *o++ = d;
    // Both forms take four characters, so the width stays 13; 1e99 shifts to exponent 100 and
    // prints 0.10000+100.
    if (a <= 99) {
        *o++ = 'E';
        *o++ = e < 0 ? '-' : '+';
        *o++ = static_cast<char>('0' + a / 10);
        *o++ = static_cast<char>('0' + a % 10);
    } else {
        *o++ = e < 0 ? '-' : '+';
        *o++ = static_cast<char>('0' + a / 100);
        *o++ = static_cast<char>('0' + a / 10 % 10);
        *o++ = static_cast<char>('0' + a % 10);
    }
}

std::string fmt_i(long long n, int w) {
    if (w <= 0) return "";
    return fit(std::to_string(n), w);
}

std::string fmt_i0(long long n) { return std::to_string(n); }

// Only exactly 1 takes the singular; 0 and negative counts take the plural.
std::string fmt_count(long long n, const char* one, const char* more) {
    return fmt_i0(n) + " " + (n == 1 ? one : more);
}

// Twelve columns: a blank, then 11 that just hold -2147483648; longer numbers become asterisks.
std::string fmt_list_int(long long n) {
    std::string out(1, ' ');
    out += fmt_i(n, 11);
    return out;
}

std::string fmt_l1(bool b) { return b ? "T" : "F"; }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long long nint(double x) { return std::llround(x); }

// Text longer than w is returned uncut, unlike fixed_field.
std::string pad_right(const std::string& s, std::size_t w) {
    return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

std::string pad_left(const std::string& s, std::size_t w) {
    return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

std::string fixed_field(const std::string& s, std::size_t w) {
    return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' ');
}

// Only blanks are removed; tabs and line ends stay.
std::string trim_right(const std::string& s) {
    std::size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace pravik
