/*
 * Checks the text layer under the GAMESS reader: loading a file into an index of lines, searching
 * it for markers, and pulling keyword values and trailing numbers out of single lines. Lines are
 * numbered from 1, and 0 stands for a marker that was not found. The keyword readers leave their
 * output untouched when nothing can be read, so the tests preset a recognisable value and look for
 * it afterwards. Loading and the trailing-number reader report through a status, which the tests
 * preset to a value that is not a valid result.
 */
#include "readers/gamess_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "readers/reader_test_util.h"
#include "readers/gamess_fixtures.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_real_log;
using pravik::test::gms_text;
using pravik::test::make_temp_dir;
using pravik::test::write_temp;

namespace {

// Each view is copied into a string of its own, so the result does not depend on how long t lives.
// Lines longer than 512 characters would be cut.
std::vector<std::string> lines_of(const gamess_text& t) {
    std::vector<std::string> v;
    for (int i = 1; i <= t.n_lines; ++i) v.emplace_back(gamess_line_view(t, i, 512));
    return v;
}

}  // namespace

TEST(GamessText, LineIndexSplitsAtLineFeedsOnly) {
    // A line feed ends a line and does not open another, so "\n" is one empty line, and a last
    // line without one still counts. A carriage return is dropped only directly before a line
    // feed.
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\n", {""}},
        {"a\r", {"a\r"}},          // no line feed: the carriage return stays
        {"\r\n\r\nx\n", {"", "", "x"}},
        {"a\rb\n", {"a\rb"}},      // a carriage return inside a line is data
        {"a\n\nb\n\n", {"a", "", "b", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(gms_text(c.bytes)), c.lines) << c.bytes;
}

TEST(GamessText, FixedWidthLinesAndMarkerSearch) {
    std::string long_line(300, 'x');
    long_line.replace(249, 10, "MARKER_END");   // columns 250..259: beyond column 256
    std::string early(300, 'y');
    early.replace(239, 10, "MARKER_MID");       // columns 240..249
    const gamess_text t = gms_text("first\n" + long_line + "\n" + early + "\nshort\n");
    ASSERT_EQ(t.n_lines, 4);
    EXPECT_EQ(gamess_line256(t, 2), long_line.substr(0, 256));
    // The fixed-width forms cut or pad with blanks: 300 characters plus 212 blanks make 512, while
    // the 256 form loses the last 44.
    EXPECT_EQ(gamess_line512(t, 2), long_line + std::string(212, ' '));
    EXPECT_EQ(gamess_line256(t, 4), "short" + std::string(251, ' '));
    // Line numbers outside 1..n_lines give a blank line instead of reading out of range.
    EXPECT_EQ(gamess_line512(t, 0), std::string(512, ' '));
    EXPECT_EQ(gamess_line512(t, 5), std::string(512, ' '));

    // The search sees the first 256 columns, so this marker, which begins inside them and ends at
    // 259, is not found.
    EXPECT_EQ(gamess_find_line(t, "MARKER_END"), 0);
    EXPECT_EQ(gamess_find_line(t, "MARKER_MID"), 3);
    EXPECT_EQ(gamess_find_line(t, "short", 0), 4);
    // A start of 0 or below means the first line; a start past the last line finds nothing.
    EXPECT_EQ(gamess_find_line(t, "first", -3), 1);
    EXPECT_EQ(gamess_find_line(t, "first", 2), 0);
    EXPECT_EQ(gamess_find_line(t, "short", 5), 0);
    // A marker ending in blanks matches the padding of a short line.
    EXPECT_EQ(gamess_find_line(t, "short   "), 4);
    EXPECT_EQ(gamess_find_line(t, "Short"), 0);   // case matters
}

TEST(GamessText, FileProblemsEndWithStatusOne) {
    const std::string dir = make_temp_dir();
    struct Case {
        // A directory is reported as an empty file, not as a missing one.
        std::string path, line;
    } cases[] = {
        {dir + "/missing.gms", "  gamess: file not found: " + dir + "/missing.gms\n"},
        {write_temp("empty.gms", ""), "  gamess: empty file: "},
        {dir, "  gamess: empty file: " + dir + "\n"},
    };
    for (const auto& c : cases) {
        gamess_text t;
        int status = -1;
        testing::internal::CaptureStdout();
        gamess_read_lines(c.path + "   ", t, status);   // trailing blanks of the name are ignored
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << c.path;
        // The temporary file's full name is not in the table, so the message is searched for
        // instead of compared whole.
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(t.n_lines, 0);
    }
    // A log beyond 2 GiB (a sparse file: nothing is written) is refused before it is read.
    const std::string big = dir + "/big.gms";
    // The temporary stream closes the file at the end of this statement, before its size is
    // changed. The new size, 2^31 + 10 bytes, is just above the limit.
    std::ofstream(big, std::ios::binary) << "x";
    std::filesystem::resize_file(big, (std::uintmax_t{1} << 31) + 10);
    {
        gamess_text t;
        int status = -1;
        testing::internal::CaptureStdout();
        gamess_read_lines(big, t, status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: file too large (more than 2 GiB): " + big + "\n");
        EXPECT_EQ(status, 1);
    }
    std::filesystem::remove(big);

    gamess_text t;
    int status = -1;
    // Mixed endings on purpose: the first line ends in CR LF and the last has no line end at all.
    gamess_read_lines(write_temp("ok.gms", "one\r\ntwo"), t, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines_of(t), (std::vector<std::string>{"one", "two"}));
}

TEST(GamessText, KeyValueReaders) {
    const std::string echo = " MPLEVL=       0     CITYP =NONE         CCTYP =CCSD         VBTYP =NONE    ";
    std::string v = "unset";
    gamess_kv_value8(echo, "CITYP", v);
    EXPECT_EQ(v, "NONE");
    gamess_kv_value8(echo, "CCTYP   ", v);   // trailing blanks of the key are ignored
    EXPECT_EQ(v, "CCSD");
    // Starts at 7 so that the 0 read from the line can be told from an untouched variable.
    int n = 7;
    gamess_kv_int(echo, "MPLEVL", n);
    EXPECT_EQ(n, 0);

    // The value is the first word after the equals sign, blanks around the sign are skipped, and
    // it is cut to 8 characters. The key may stand at the start of the line or follow a blank or
    // tab, but not a letter.
    struct Case {
        std::string line, key, start, expect8;
    } cases[] = {
        // The first MULT follows a letter: the later stand-alone MULT= is never tried.
        {" XMULT=3 MULT=2", "MULT", "keep", "keep"},
        {" MULT=", "MULT", "keep", "keep"},
        {" MULT=   ", "MULT", "keep", "keep"},
        {"\tMULT=5", "MULT", "keep", "5"},
        {"MULT=5", "MULT", "keep", "5"},
        {" NAME=ABCDEFGHIJKL", "NAME", "keep", "ABCDEFGH"},
        {" NAME = X Y", "NAME", "keep", "X"},
        {" NONE HERE", "NAME", "keep", "keep"},
    };
    for (const auto& c : cases) {
        std::string s = c.start;
        gamess_kv_value8(c.line, c.key, s);
        EXPECT_EQ(s, c.expect8) << c.line;
    }
    std::string s32;
    // The wider reader returns all 12 characters that the 8-character one cuts.
    gamess_kv_value32(" NAME=ABCDEFGHIJKL", "NAME", s32);
    EXPECT_EQ(s32, "ABCDEFGHIJKL");

    // 42 survives whenever the word is not entirely an integer that fits in int; 1.5 is not
    // truncated to 1. Both signs are accepted.
    struct IntCase {
        std::string line;
        int expect;
    } ints[] = {{" ICHARG=NONE", 42}, {" ICHARG=1.5", 42}, {" ICHARG=-1", -1}, {" ICHARG=+3", 3},
                {" ICHARG=99999999999", 42}, {" ICHARG=", 42}};
    for (const auto& c : ints) {
        int k = 42;
        gamess_kv_int(c.line, "ICHARG", k);
        EXPECT_EQ(k, c.expect) << c.line;
    }
}

TEST(GamessText, IntegerAfterTheFirstEqualsSign) {
    const gamess_text t = gms_text(
        " A=5 NUMBER OF THINGS = 7\n"
        " NUMBER OF OTHERS = x\n"
        " NUMBER OF NOTHING\n"
        " NUMBER OF EMPTY =\n"
        " NUMBER OF OTHERS = 9\n");
    struct Case {
        const char* phrase;
        int expect;
    } cases[] = {
        {"NUMBER OF THINGS", 5},     // the "=" before the phrase counts
        {"NUMBER OF OTHERS", -8},    // first line only: its value does not read
        {"NUMBER OF NOTHING", -8},
        {"NUMBER OF EMPTY", -8},
        {"NUMBER OF ABSENT", -8},
    };
    for (const auto& c : cases) {
        // Reset for each case, or a value from an earlier phrase could pass for an untouched one.
        int v = -8;
        gamess_find_int_after_eq(t, c.phrase, v);
        EXPECT_EQ(v, c.expect) << c.phrase;
    }
}

TEST(GamessText, TrailingReals) {
    const std::string row = "   12  C  3 XX    0.123456  -1.5D-02";
    // The numbers are taken from the end of the row, so labels that contain digits, such as the 12
    // and the 3, do no harm. A Fortran D exponent is accepted: -1.5D-02 is -0.015.
    double r[8] = {};
    int status = -9;
    parse_trailing_reals(row, 2, r, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(r[0], 0.123456);
    EXPECT_DOUBLE_EQ(r[1], -0.015);
    // The row has six words, so seven numbers cannot be there, and -1 reports that. Asking for
    // none succeeds.
    parse_trailing_reals(row, 7, r, status);
    EXPECT_EQ(status, -1);
    parse_trailing_reals(row, 0, r, status);
    EXPECT_EQ(status, 0);
    parse_trailing_reals("", 1, r, status);
    EXPECT_EQ(status, -1);

    // The first token that is not a number stops the conversion; earlier values are kept.
    r[0] = r[1] = 0.0;
    parse_trailing_reals(" 1.0 2.0 abc", 3, r, status);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_DOUBLE_EQ(r[0], 1.0);
    EXPECT_DOUBLE_EQ(r[1], 2.0);
    // The common C conversions accept nan, inf and hexadecimal, and 1e999 overflows a double. All
    // of them must give a positive status, as must the asterisks Fortran prints when a number does
    // not fit its field.
    for (const char* bad : {" 1.0 nan", " 1.0 inf", " 1.0 0x10", " 1.0 1e999", " 1.0 ********"}) {
        parse_trailing_reals(bad, 2, r, status);
        EXPECT_GT(status, 0) << bad;
    }

    // A row of 100 tokens still yields its last numbers.
    std::string wide;
    for (int k = 1; k <= 100; ++k) wide.append(1, ' ').append(std::to_string(k));
    parse_trailing_reals(wide, 5, r, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(r[0], 96.0);
    EXPECT_DOUBLE_EQ(r[4], 100.0);
    // Tabs separate tokens like blanks.
    parse_trailing_reals("x\t1.5\t2.5\t", 2, r, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(r[1], 2.5);
}
