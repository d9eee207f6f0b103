#pragma once
// Fortran-style fixed-width fields for console lines and file records. Every module formats
// numbers through these helpers so that the layouts stay column-exact:
//  - a value too wide for its field fills the field with asterisks;
//  - a negative value that rounds to zero keeps its sign ("-0.00000");
//  - rounding is the correctly rounded decimal of the binary value (as the Fortran runtime does).
#include <cstdint>
#include <string>

namespace pravik {

std::string fmt_f(double x, int w, int d);     // Fw.d
std::string fmt_es(double x, int w, int d);    // ESw.d  (1.2345E+03; 3-digit exponent drops the E)
// Fw.d for values that may not fit their field: a value Fw.d cannot hold is written in a form
// that does instead of asterisks: ESw.(w-7) when the field has room for one decimal of it
// (w >= 8: "-1.2E+05"; a three-digit exponent keeps its letter, one character wider, as in
// fmt_es_e3), otherwise Fw'.d in the least width w' that holds it.
std::string fmt_f_fit(double x, int w, int d);
// ESw.d for records other programs read back: a three-digit exponent keeps its letter
// (-5.10274229101520653E-109), the field one character wider when it needs the room; two-digit
// exponents as fmt_es.
std::string fmt_es_e3(double x, int w, int d);
std::string fmt_e(double x, int w, int d);     // Ew.d   (0.12345E+04; 3-digit exponent drops the E)
// E13.5 written into out[0..12] without allocating: the same 13 characters as fmt_e(x, 13, 5),
// for writers that format millions of values (CUBE bodies).
void put_fmt_e13_5(double x, char* out);
std::string fmt_i(long long n, int w);         // Iw
std::string fmt_i0(long long n);               // I0
// A count with its noun: "1 core", "8 cores".
std::string fmt_count(long long n, const char* one, const char* more);
std::string fmt_list_int(long long n);         // list-directed integer: a blank, then I11
std::string fmt_l1(bool b);                    // L1: "T" / "F"

// Nearest integer, halves away from zero (Fortran NINT).
long long nint(double x);

// Pad with blanks on the right / left to width w (no cutting).
std::string pad_right(const std::string& s, std::size_t w);
std::string pad_left(const std::string& s, std::size_t w);
// Blank-padded field of exactly w characters (cut when longer), as fixed-width texts are.
std::string fixed_field(const std::string& s, std::size_t w);
// Text without trailing blanks.
std::string trim_right(const std::string& s);
// Text without leading and trailing blanks.
std::string trim(const std::string& s);

}  // namespace pravik
