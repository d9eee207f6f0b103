/*
 * Runs the line parsers for reals and 32-bit integers, the parser for a slice of a larger buffer,
 * and the workers that take a pointer and a length over literal and generated text, and compares
 * counts and values with the expected ones. The rule behind the tables is that a token is taken
 * whole or not at all: the first one that does not convert ends the scan, and the values before it
 * stay. The line parsers end at a line feed or carriage return, while the slice parser treats both
 * as separators and accepts no D exponent. The tests share no state and can run in any order.
 */
#include "platform/number_parse.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pravik {
namespace {

// The size of expect is also the expected return value, so an empty list means the parser must
// return 0.
struct RealCase {
    const char* name;
    std::string line;
    int maxn;
    std::vector<double> expect;
};

TEST(NumberParse, RealsTable) {
    const std::vector<RealCase> cases = {
        {"exponent letter D and tab", "1.0D+00, 2.5d-1\t-3", 10, {1.0, 0.25, -3.0}},
        {"empty", "", 10, {}},
        {"all blank", "      \t  ", 10, {}},
        {"maxn cuts", "1 2 3", 2, {1.0, 2.0}},
        {"maxn zero", "1 2 3", 0, {}},
        {"word ends list", "1.5 abc 2.0", 10, {1.5}},
        {"trailing letters", "12abc 4", 10, {}},
        {"line feed ends line", "1.0\n2.0", 10, {1.0}},
        {"carriage return ends line", "1.0 \r 2.0", 10, {1.0}},
        {"trailing carriage return", "1.0 2.0\r", 10, {1.0, 2.0}},
        {"commas only between", ",,1,,2,", 10, {1.0, 2.0}},
        {"exponent E and signs", "+1.5E+02 -.5e-1 6.", 10, {150.0, -0.05, 6.0}},
        {"fortran D exponents", "1.0D+00 -2.5D-01 1.0d0", 10, {1.0, -0.25, 1.0}},
        {"fortran record", "  -1.23456789E-01  4.00000000E+00", 10, {-0.123456789, 4.0}},
        // A token with trailing characters is malformed wherever it stands: first, in the middle,
        // and as the last value asked for (maxn reached on it).
        {"damaged first value", "-1.51*23162e-02 2.0 3.0", 3, {}},
        {"damaged middle value", "1.0 -1.51*23162e-02 3.0", 3, {1.0}},
        {"damaged last value", "1.0 2.0 -1.51*23162e-02", 3, {1.0, 2.0}},
        {"damaged last value of a line", "1.0 2.0 -1.51*23162e-02", 10, {1.0, 2.0}},
        {"exponent without its letter", "1.0 2.5-302", 2, {1.0}},
        {"adjacent sign", "1-2", 10, {}},
        {"exponent letter without digits", "1.0e 2.0", 10, {}},
        {"two points", "1.0.0", 10, {}},
        {"a value beyond the double range", "1.0 1e400", 2, {1.0}},
        {"infinity", "inf", 1, {}},
        {"NaN", "2 nan", 2, {2.0}},
        {"hexadecimal", "0x10", 1, {}},
        {"tail after maxn is not read", "1.0 2.0 junk*", 2, {1.0, 2.0}},
    };
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the name in the
    // message tells which row stopped it.
    for (const auto& c : cases) {
        std::vector<double> v;
        int n = fast_parse_reals(c.line, v, c.maxn);
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.name;
        // The vector must hold exactly the values counted, with no slots left over from maxn; this
        // also keeps v[k] below in range.
        ASSERT_EQ(v.size(), c.expect.size()) << c.name;
        // This comparison allows a few units in the last place; RealsAgreeWithStrtodBitForBit
        // holds the parser to exact bits.
        for (std::size_t k = 0; k < c.expect.size(); ++k) EXPECT_DOUBLE_EQ(v[k], c.expect[k]) << c.name;
    }
}

struct IntCase {
    const char* name;
    std::string line;
    int maxn;
    std::vector<std::int32_t> expect;
};

// A number outside the 32-bit range ends the scan just as a malformed token does: "7 2147483648 9"
// gives only 7, neither a wrapped value nor the 9 behind it.
TEST(NumberParse, IntsTable) {
    const std::vector<IntCase> cases = {
        {"plain", "  1  -2 +3\t4,5", 10, {1, -2, 3, 4, 5}},
        {"word stops", "5 x 7", 10, {5}},
        {"a real is no integer", "1.5 2", 10, {}},
        {"trailing letters", "12abc 4", 10, {}},
        {"damaged last value", "7 8 9x", 3, {7, 8}},
        {"exponent", "1D2", 1, {}},
        {"maxn", "1 2 3", 2, {1, 2}},
        {"32-bit limits", "2147483647 -2147483648", 10, {2147483647, INT32_MIN}},
        {"above 32-bit range ends scan", "7 2147483648 9", 10, {7}},
        {"below 32-bit range ends scan", "7 -2147483649 9", 10, {7}},
        {"far out of range ends scan", "3 99999999999999999999999 1", 10, {3}},
        {"empty", "", 10, {}},
        {"line feed ends line", "1\n2", 10, {1}},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> v;
        int n = fast_parse_ints(c.line, v, c.maxn);
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) EXPECT_EQ(v[k], c.expect[k]) << c.name;
    }
}

TEST(NumberParse, PointerFormStopsAtMaxnAndReturnsCount) {
    // The -9 marks slots not yet written, so a store past maxn shows up in vals[2].
    double vals[3] = {-9, -9, -9};
    EXPECT_EQ(fast_parse_reals("4 5 6 7", vals, 2), 2);
    EXPECT_EQ(vals[0], 4.0);
    EXPECT_EQ(vals[1], 5.0);
    EXPECT_EQ(vals[2], -9.0);  // beyond maxn never written
    std::int32_t iv[2] = {0, 0};
    EXPECT_EQ(fast_parse_ints("8 9", iv, 2), 2);
    EXPECT_EQ(iv[1], 9);
}

TEST(NumberParse, LongLineIsReadWhole) {
    // 3000+ characters: the value beyond the 2048th character is read in full, and a number
    // straddling that position is not cut.
    std::string line;
    std::vector<double> expect;
    // Counts the leading ones, which fill v[0] to v[k-1], so v[k] is the value appended right
    // after them.
    int k = 0;
    while (line.size() < 2040) {
        line += "  1.0000000000E+00";
        expect.push_back(1.0);
        ++k;
    }
    line += "  123456.7890123E-02";  // straddles character 2048
    expect.push_back(1234.567890123);
    while (line.size() < 3000) {
        line += " -2.5D+00";
        expect.push_back(-2.5);
    }
    std::vector<double> v;
    // The limit is far above the number of values in the line, so only the end of the text can
    // stop the scan.
    int n = fast_parse_reals(line, v, 100000);
    ASSERT_EQ(n, static_cast<int>(expect.size()));
    EXPECT_DOUBLE_EQ(v[k], 1234.567890123);
    EXPECT_EQ(v.back(), -2.5);
    std::string ints;
    // Each number equals its own position, so finding 999 at iv[999] shows that none was lost,
    // split or joined on the way.
    for (int i = 0; i < 1000; ++i) {
        ints += ' ';
        ints += std::to_string(i);
    }
    std::vector<std::int32_t> iv;
    ASSERT_EQ(fast_parse_ints(ints, iv, 5000), 1000);
    EXPECT_EQ(iv[999], 999);
}

TEST(NumberParse, VeryLongTokenIsNotCut) {
    // The digits 15 stand behind 300 zeros, so the value is 0.15e-300. The token has 304
    // characters, and a parser that dropped its tail would read 0.
    std::string token = "0." + std::string(300, '0') + "15";  // 1.5e-301 written out
    std::vector<double> v;
    ASSERT_EQ(fast_parse_reals(token + " 2", v, 10), 2);
    EXPECT_DOUBLE_EQ(v[0], 1.5e-301);
    std::vector<std::int32_t> iv;
    // The range check has to go by value, not by digit count: 402 digits that are nearly all
    // leading zeros still make 42.
    ASSERT_EQ(fast_parse_ints(std::string(400, '0') + "42", iv, 10), 1);
    EXPECT_EQ(iv[0], 42);
}

TEST(NumberParse, InplaceTable) {
    struct Case {
        const char* name;
        std::string buf;
        // start counts from 1: in "99 1.5 2.5 77", start 4 and len 7 select "1.5 2.5". A start of
        // 0, a start past the end or a len of 0 gives no values, and a len reaching past the
        // buffer is cut to it.
        long start, len;
        int maxn;
        std::vector<double> expect;
    };
    const std::vector<Case> cases = {
        {"letter first", "x1.0 2.0", 1, 8, 10, {}},
        {"line feed is a separator", "1.0\n2.0", 1, 7, 10, {1.0, 2.0}},
        {"carriage return too", " 1.0\r\n-2.0\r\n", 1, 12, 10, {1.0, -2.0}},
        {"slice inside buffer", "99 1.5 2.5 77", 4, 7, 10, {1.5, 2.5}},
        {"slice ends in a number", "1.25 3.75", 1, 8, 10, {1.25, 3.7}},
        {"no D exponent", "1.0D+00 2", 1, 9, 10, {}},
        {"damaged last value", "1.0\n2.0\n3.0*1", 1, 13, 10, {1.0, 2.0}},
        {"exponent without its letter", "1.0 -2.5-302", 1, 12, 10, {1.0}},
        {"word stops", "1 2 abc 3", 1, 9, 10, {1.0, 2.0}},
        {"maxn", "1 2 3", 1, 5, 2, {1.0, 2.0}},
        {"slice past buffer end is cut", "1 2", 1, 50, 10, {1.0, 2.0}},
        {"start past end", "1 2", 9, 2, 10, {}},
        {"start zero", "1 2", 0, 2, 10, {}},
        {"len zero", "1 2", 1, 0, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<double> v;
        int n = fast_parse_reals_inplace(c.buf, c.start, c.len, v, c.maxn);
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) EXPECT_DOUBLE_EQ(v[k], c.expect[k]) << c.name;
    }
}

TEST(NumberParse, InplaceAtEndOfBufferReadsNoFurther) {
    // The slice is the last bytes of an allocation with no terminator: the parser must neither
    // read past it nor write into it (AddressSanitizer and the byte check below catch both).
    const std::string src = "0.5 1.5 2.5";
    // Unlike a std::string, this vector has no NUL behind its last character, so nothing but the
    // given length can stop the parser.
    std::vector<char> exact(src.begin(), src.end());
    std::vector<char> before = exact;
    double v[8];
    // Characters 5 to 11 are "1.5 2.5", which ends on the last byte. The limit of 8 is not
    // reached, so the stop comes from the slice's end.
    EXPECT_EQ(fast_parse_reals_inplace(std::string_view(exact.data(), exact.size()), 5, 7, v, 8), 2);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], 2.5);
    EXPECT_EQ(exact, before);
}

TEST(NumberParse, InplaceNeighbouringSlicesInParallel) {
    // Neighbouring slices of one buffer parsed by different threads: each must see only its own
    // numbers, and the buffer must stay unchanged.
    const int nslices = 64, per = 50;
    std::string buf;
    std::vector<long> starts, lens;
    for (int s = 0; s < nslices; ++s) {
        // The slice starts are 1-based, hence the added 1.
        starts.push_back(static_cast<long>(buf.size()) + 1);
        std::string part;
        for (int k = 0; k < per; ++k) {
            part += std::to_string(s * 1000 + k);
            // The last number gets no blank, so slices touch: slice 0 ends in "49.5" and slice 1
            // begins with "1000.5", giving "49.51000.5" in the buffer. Only the slice length
            // separates the two numbers.
            part += k + 1 < per ? ".5 " : ".5";
        }
        buf += part;
        lens.push_back(static_cast<long>(part.size()));
    }
    const std::string copy = buf;
    // Each iteration writes only its own element, so the threads need no lock. A vector<bool>
    // would not do here, since it packs neighbouring flags into shared words.
    std::vector<int> bad(nslices, 0);
    // Repeating the loop gives the threads more chances to overlap in different ways.
    for (int rep = 0; rep < 20; ++rep) {
#pragma omp parallel for num_threads(4) schedule(dynamic)
        for (int s = 0; s < nslices; ++s) {
            std::vector<double> v;
            // The limit leaves room for five values more than a slice holds, so a parser running
            // into the next slice returns more than per instead of being stopped by maxn.
            int n = fast_parse_reals_inplace(buf, starts[s], lens[s], v, per + 5);
            if (n != per) bad[s] = 1;
            for (int k = 0; k < n; ++k)
                if (v[k] != s * 1000 + k + 0.5) bad[s] = 1;
        }
    }
    for (int s = 0; s < nslices; ++s) EXPECT_EQ(bad[s], 0) << "slice " << s;
    EXPECT_EQ(buf, copy);
}

TEST(NumberParse, WorkersHonourLengthAndNul) {
    const char text[] = "1 2 3 4";
    double v[4];
    EXPECT_EQ(c_parse_reals(text, 3, v, 4), 2);  // "1 2"
    std::int32_t iv[4];
    EXPECT_EQ(c_parse_ints(text, 7, iv, 4), 4);
    // The NUL ends the scan even though the length of 5 reaches past it, so the 7 is not read.
    const char with_nul[] = {'5', ' ', '6', '\0', '7'};
    EXPECT_EQ(c_parse_ints(with_nul, 5, iv, 4), 2);
    EXPECT_EQ(c_parse_reals_inplace(nullptr, 0, v, 4), 0);
}

}  // namespace
}  // namespace pravik

namespace pravik {

TEST(NumberParse, RealsAgreeWithStrtodBitForBit) {
    // Decimal tokens of every shape the writers use and some they don't: a token is read only
    // when strtod (the D exponent read as E) converts all of it to a finite value, and then to
    // strtod's value bit for bit.
    std::vector<std::string> tokens = {"0", "-0", "+0", "1.", ".5", "+.5", "-.5", "+-1", "-+1", "+", "-", ".", "1e",
                                       "1e+", "1e5", "1E+05", "-3.3595446000195735E-012", "1e400", "-1e400",
                                       "1e-400", "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
                                       "1.7976931348623159e308", "0.1000000000000000055511151231257827",
                                       "123456789012345678901234567890", "1e5e3", "1.5.3", "12abc", "1D-3", "0x1p3",
                                       "inf", "nan", "00012.500", "9007199254740993", "1e-3-4"};
    // The fixed seed yields the same tokens on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (int k = 0; k < 20000; ++k) {
        std::string t;
        if (rng() % 4 == 0) t += "-";
        const int digits = 1 + static_cast<int>(rng() % 20);
        // point runs from 0 to digits + 1, but the loop below stops at digits - 1. With 3 digits,
        // 0 gives ".ddd", 1 and 2 put the point inside, and 3 and 4 leave an integer without a
        // point.
        const int point = static_cast<int>(rng() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        // Exponents reach 329 in both directions, so some tokens overflow to infinity and others
        // underflow to subnormal numbers or zero.
        if (rng() % 2) t.append(1, 'E').append(1, rng() % 2 ? '-' : '+').append(std::to_string(rng() % 330));
        tokens.push_back(t);
    }
    for (const std::string& t : tokens) {
        // strtod does not know the Fortran exponent letter, so it gets a copy with E; the parser
        // is still given the original token.
        std::string e = t;
        for (char& c : e)
            if (c == 'D' || c == 'd') c = 'E';
        char* end = nullptr;
        const double want = std::strtod(e.c_str(), &end);
        // strtod also reads "inf", "nan" and hexadecimal numbers, which the parser must refuse;
        // the allowed characters rule them out.
        const bool decimal = e.find_first_not_of("0123456789.+-eE") == std::string::npos;
        // Underflow still counts as converted: "1e-400" becomes 0, which is finite, while "1e400"
        // becomes infinity and must be refused.
        const bool converts = decimal && end == e.c_str() + e.size() && std::isfinite(want);
        double vals[2] = {-7.0, -7.0};
        // The extra 2 shows where the scan went: a refused token must give 0 values rather than be
        // skipped, and an accepted one must leave the 2 to be read next.
        const int n = fast_parse_reals(t + " 2", vals, 2);
        const double got = vals[0];
        if (!converts) {
            EXPECT_EQ(n, 0) << t;
            continue;
        }
        ASSERT_EQ(n, 2) << t;
        // Comparing bytes tells -0 from +0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << " " << got << " " << want;
    }
}

}  // namespace pravik
