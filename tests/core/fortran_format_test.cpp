#include "core/fortran_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace pravik {
namespace {

TEST(FortranFormat, Smoke) {
    EXPECT_EQ(fmt_f(-100.0, 5, 1), "*****");
    EXPECT_EQ(fmt_f(-1e-7, 12, 5), "    -0.00000");
    EXPECT_EQ(fmt_es(1.5e150, 8, 1), " 1.5+150");
    EXPECT_EQ(fmt_e(1.2346e-4, 13, 5), "  0.12346E-03");
    EXPECT_EQ(fmt_list_int(5), "           5");
}

// Records read back by other programs keep the exponent letter of a three-digit exponent, which
// plain ES drops ("-5.1...-109" reads as a subtraction or not at all); two-digit exponents are
// written as by fmt_es, so ordinary values keep their exact bytes.
TEST(FortranFormat, EsWithThreeDigitExponentKeepsItsLetter) {
    const struct {
        double x;
        std::string field;
    } cases[] = {
        {-5.10274229101520653e-109, "-5.10274229101520653E-109"},  // one wider than 24
        {5.10274229101520653e-109, "5.10274229101520653E-109"},
        {1.0e+200, "9.99999999999999970E+199"},
        {1.5e+200, "1.49999999999999995E+200"},
        {-1.5e-99, fmt_es(-1.5e-99, 24, 17)},
        {0.0, fmt_es(0.0, 24, 17)},
    };
    for (const auto& c : cases) {
        const std::string f = fmt_es_e3(c.x, 24, 17);
        EXPECT_EQ(f, c.field) << c.x;
        EXPECT_EQ(std::strtod(f.c_str(), nullptr), c.x) << c.x;
    }
    EXPECT_EQ(fmt_es(-5.10274229101520653e-109, 24, 17), "-5.10274229101520653-109");
}

// Every line of tests/data/fortran_format/fields.txt is the output of the gfortran program
// fields.f90 beside it: "<descriptor> <w> <d> <value> |<field>|". The formatter must give the
// same field for the same double.
TEST(FortranFormat, MatchesGfortranTable) {
    std::ifstream in(test::project_data("fortran_format/fields.txt"));
    ASSERT_TRUE(in.good());
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::size_t bar1 = line.find('|'), bar2 = line.rfind('|');
        ASSERT_TRUE(bar1 != std::string::npos && bar2 > bar1) << line;
        const std::string expect = line.substr(bar1 + 1, bar2 - bar1 - 1);
        std::istringstream head(line.substr(0, bar1));
        std::string tag, value;
        int w = 0, d = 0;
        head >> tag >> w >> d >> value;
        const double x = std::strtod(value.c_str(), nullptr);
        const long long n = std::strtoll(value.c_str(), nullptr, 10);
        std::string got;
        if (tag == "F") got = fmt_f(x, w, d);
        else if (tag == "ES") got = fmt_es(x, w, d);
        else if (tag == "E") got = fmt_e(x, w, d);
        else if (tag == "I") got = fmt_i(n, w);
        else if (tag == "I0") got = fmt_i0(n);
        else if (tag == "LIST") got = fmt_list_int(n);
        else if (tag == "L1") got = fmt_l1(n != 0);
        else if (tag == "NINT") got = std::to_string(nint(x));
        else FAIL() << "unknown descriptor in " << line;
        EXPECT_EQ(got, expect) << line;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST(FortranFormat, FitFormNeverFillsAFieldWithAsterisks) {
    struct Case {
        double x;
        int w, d;
        const char* text;
    };
    const Case cases[] = {
        {-8.721, 12, 6, "   -8.721000"},      // fits: Fw.d unchanged
        {-123456.789, 12, 6, "-1.23457E+05"},  // ESw.(w-7) in the same width
        {9.87e20, 12, 6, " 9.87000E+20"},
        {-1.5e123, 12, 6, "-1.50000E+123"},  // a three-digit exponent keeps its letter, one wider
        {1e300, 13, 6, "1.000000E+300"},      // a damaged orbital energy in the MO table
        {-477.3, 5, 1, "-477.3"},            // too narrow for ES: the least width that holds it
        {99.94, 5, 1, " 99.9"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt_f_fit(c.x, c.w, c.d), c.text) << c.x;
}

TEST(FortranFormat, TextHelpers) {
    EXPECT_EQ(pad_right("ab", 4), "ab  ");
    EXPECT_EQ(pad_left("ab", 4), "  ab");
    EXPECT_EQ(pad_left("abcdef", 4), "abcdef");
    EXPECT_EQ(fixed_field("abcdef", 4), "abcd");
    EXPECT_EQ(fixed_field("ab", 4), "ab  ");
    EXPECT_EQ(trim_right("  ab  "), "  ab");
    EXPECT_EQ(trim("  ab  "), "ab");
    EXPECT_EQ(trim("    "), "");
}

}  // namespace
}  // namespace pravik
