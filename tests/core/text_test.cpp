#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/number_parse.h"
#include "readers/gamess_text.h"
#include "readers/json.h"
#include "readers/molden.h"

namespace pravik {
namespace {

// ---------------------------------------------------------------------------------------------
// Which number forms each reader accepts. Every reader reads its numbers through one of four
// entry points, so one column per entry point states the rule of all the readers that use it:
//
//  list    list_real / list_int: the list-directed items of GAMESS-US logs, Turbomole files,
//          the geometry formats (XYZ, molfile/SDF, MOL2, PDB), the Molden headers, atom, shell
//          and [Pseudo] lines and key values, the .49 header, atom and shell lines, and
//          PRAVIK_ETEMP. Strict decimal forms with E or D exponents, finite values only.
//  lines   fast_parse_reals / fast_parse_ints: FCHK array records, Molden coefficient and
//          primitive lines and the .49 exponent and coefficient lines. The number-list parser
//          reads a token only when all of it converts to a finite decimal value (a D exponent is
//          read as E); strtod's hexadecimal, infinity and NaN forms are refused like any other
//          token with characters that are no part of the number.
//  blocks  fast_parse_reals_inplace: the .49 matrix blocks. The same, but D is no exponent
//          letter, so 1.0D-02 is refused.
//  json    json_read_number: ORCA JSON. A number is the run of + - . digits E e at the position,
//          read by the number-list parser; anything after the run (a D exponent, an x) is left
//          unread, and a run that is no number reads as 0. (The reader itself refuses a value
//          whose run does not end at a delimiter or does not read.)
//
// A cell gives the value read from the item alone (the first value when the entry point reads
// a list), or "-" when the item is refused.

struct FormRow {
    const char* item;
    const char* list;
    const char* lines;
    const char* blocks;
    const char* json;
};

const FormRow kRealForms[] = {
    // item            list     lines    blocks   json
    {"1.5",            "1.5",   "1.5",   "1.5",   "1.5"},
    {"-0.25",          "-0.25", "-0.25", "-0.25", "-0.25"},
    {"+7",             "7",     "7",     "7",     "7"},
    {".5",             "0.5",   "0.5",   "0.5",   "0.5"},
    {"5.",             "5",     "5",     "5",     "5"},
    {"3E+1",           "30",    "30",    "30",    "30"},
    {"2e-1",           "0.2",   "0.2",   "0.2",   "0.2"},
    {"1.0D-02",        "0.01",  "0.01",  "-",     "1"},
    {"2d1",            "20",    "20",    "-",     "2"},
    {"0x1p3",          "-",     "-",     "-",     "0"},
    {"0x10",           "-",     "-",     "-",     "0"},
    {"inf",            "-",     "-",     "-",     "-"},
    {"Infinity",       "-",     "-",     "-",     "-"},
    {"-Infinity",      "-",     "-",     "-",     "0"},
    {"nan",            "-",     "-",     "-",     "-"},
    {"NaN",            "-",     "-",     "-",     "-"},
    {"1e999",          "-",     "-",     "-",     "0"},
    {"1.0e",           "-",     "-",     "-",     "0"},
    {"1.0.0",          "-",     "-",     "-",     "0"},
    {"-1.51*23162e-02", "-",    "-",     "-",     "-1.51"},
    {"2.5-302",        "-",     "-",     "-",     "0"},
    {"1,0",            "-",     "1",     "1",     "1"},
    {".",              "-",     "-",     "-",     "0"},
    {"e5",             "-",     "-",     "-",     "0"},
    {"C",              "-",     "-",     "-",     "-"},
    {"",               "-",     "-",     "-",     "-"},
};

struct Outcome {
    bool read = false;
    double value = 0.0;
};

Outcome list_outcome(const std::string& item) {
    Outcome o;
    o.read = list_real(item, o.value);
    return o;
}

Outcome lines_outcome(const std::string& item) {
    Outcome o;
    o.read = fast_parse_reals(item, &o.value, 1) == 1;
    return o;
}

Outcome blocks_outcome(const std::string& item) {
    Outcome o;
    o.read = item.empty() ? false : fast_parse_reals_inplace(item, 1, static_cast<long>(item.size()), &o.value, 1) == 1;
    return o;
}

Outcome json_outcome(const std::string& item) {
    // The scanner never refuses: a run of number characters that does not convert reads as 0. It
    // leaves the position where it was when no run starts there, which the table calls refused.
    std::size_t pos = 1;
    Outcome o;
    o.value = json_read_number(item, pos);
    o.read = pos > 1;
    return o;
}

void expect_outcome(const char* column, const char* item, const char* want, const Outcome& got) {
    SCOPED_TRACE(std::string(column) + " reading \"" + item + "\"");
    if (std::string(want) == "-") {
        EXPECT_FALSE(got.read) << "read as " << got.value;
        return;
    }
    ASSERT_TRUE(got.read);
    const double w = std::strtod(want, nullptr);
    if (std::isnan(w)) {
        EXPECT_TRUE(std::isnan(got.value)) << got.value;
    } else {
        EXPECT_DOUBLE_EQ(got.value, w);
    }
}

TEST(ReaderNumberForms, RealsByEntryPoint) {
    for (const FormRow& r : kRealForms) {
        expect_outcome("list", r.item, r.list, list_outcome(r.item));
        expect_outcome("lines", r.item, r.lines, lines_outcome(r.item));
        expect_outcome("blocks", r.item, r.blocks, blocks_outcome(r.item));
        expect_outcome("json", r.item, r.json, json_outcome(r.item));
    }
}

// Readers that read single numbers follow the list column through their own entry points: a Molden
// key value (0 when refused) and the trailing numbers of a GAMESS-US line (status 1 when refused).
TEST(ReaderNumberForms, ReadersFollowTheListColumn) {
    for (const FormRow& r : kRealForms) {
        // In a line a comma separates two items, so "1,0" is no single item there.
        const std::string item = r.item;
        if (item.empty() || item.find(',') != std::string::npos) continue;
        SCOPED_TRACE(item);
        const bool refused = std::string(r.list) == "-";
        const double want = refused ? 0.0 : std::strtod(r.list, nullptr);
        double e = -1.0;
        EXPECT_EQ(molden_value_after_key(" Ene= " + item, "ENE=", "ENE =", e), !refused);
        EXPECT_DOUBLE_EQ(e, want);
        double v = 0.0;
        int status = -9;
        parse_trailing_reals(" TOTAL ENERGY " + item, 1, &v, status);
        if (refused) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_DOUBLE_EQ(v, want);
        }
    }
}

struct IntRow {
    const char* item;
    const char* list;   // list_int
    const char* lines;  // fast_parse_ints (FCHK integer records)
};

const IntRow kIntForms[] = {
    {"12",          "12",          "12"},
    {"+12",         "12",          "12"},
    {"-2147483648", "-2147483648", "-2147483648"},
    {"2147483648",  "-",           "-"},
    {"99999999999999999999", "-",  "-"},
    {"1.0",         "-",           "-"},
    {"12a",         "-",           "-"},
    {"0x10",        "-",           "-"},
    {"1D2",         "-",           "-"},
    {"-",           "-",           "-"},
    {"",            "-",           "-"},
};

TEST(ReaderNumberForms, IntegersByEntryPoint) {
    for (const IntRow& r : kIntForms) {
        SCOPED_TRACE(r.item);
        int v = 0;
        const bool list_read = list_int(r.item, v);
        if (std::string(r.list) == "-") {
            EXPECT_FALSE(list_read);
        } else {
            ASSERT_TRUE(list_read);
            EXPECT_EQ(v, std::atol(r.list));
        }
        std::int32_t w = 0;
        const bool lines_read = fast_parse_ints(r.item, &w, 1) == 1;
        if (std::string(r.lines) == "-") {
            EXPECT_FALSE(lines_read);
        } else {
            ASSERT_TRUE(lines_read);
            EXPECT_EQ(w, std::atol(r.lines));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The toolkit's own helpers.

TEST(ListItems, SeparatorsAndCounts) {
    const auto items = list_items(" a,\tb  c,,d e", 4);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], "a");
    EXPECT_EQ(items[2], "c");
    EXPECT_EQ(items[3], "d");   // no empty item between two commas
    std::string_view arr[3];
    EXPECT_EQ(list_items("x y", arr, 3), 2);
    EXPECT_EQ(list_items(" \t,", arr, 3), 0);
    std::size_t pos = 0;
    std::string_view it;
    ASSERT_TRUE(next_list_item("12 ab,3", pos, it));
    EXPECT_EQ(it, "12");
    ASSERT_TRUE(next_list_item("12 ab,3", pos, it));
    EXPECT_EQ(it, "ab");
    ASSERT_TRUE(next_list_item("12 ab,3", pos, it));
    EXPECT_EQ(it, "3");
    EXPECT_FALSE(next_list_item("12 ab,3", pos, it));
    int i = 0;
    double v = 0.0;
    EXPECT_TRUE(first_list_int("  42 rest", i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(first_list_real(",\t1.5D1 x", v));
    EXPECT_DOUBLE_EQ(v, 15.0);
    EXPECT_FALSE(first_list_real("   ", v));
    EXPECT_FALSE(first_list_int("x 1", i));
}

TEST(ListItems, ReadInTurn) {
    std::size_t p = 0;
    int i = 0;
    double x = 0.0;
    std::string w;
    const std::string s = " 12,\t-3.5D+01 cl1long  1.5";
    ASSERT_TRUE(next_list_int(s, p, i));
    EXPECT_EQ(i, 12);
    ASSERT_TRUE(next_list_real(s, p, x));
    EXPECT_DOUBLE_EQ(x, -35.0);
    ASSERT_TRUE(next_list_word(s, p, 3, w));
    EXPECT_EQ(w, "cl1");
    EXPECT_FALSE(next_list_int(s, p, i));   // "1.5" is no integer
    for (const char* bad : {"abc", "1.0.0", "inf", "nan", "0x10", "+", "E5", "1e999"}) {
        p = 0;
        EXPECT_FALSE(next_list_real(bad, p, x)) << bad;
    }
    p = 0;
    EXPECT_FALSE(next_list_int("99999999999", p, i));
    p = 0;
    EXPECT_FALSE(next_list_real("   ", p, x));
}

TEST(TextHelpers, TrimCaseAndColumns) {
    EXPECT_EQ(left_adjusted("  a b "), "a b ");
    EXPECT_EQ(left_adjusted("\t a"), "\t a");               // a tab is no blank by default
    EXPECT_EQ(left_adjusted("\t a", kBlanksTabs), "a");
    EXPECT_EQ(trimmed_right(" a \t", kBlanksTabs), " a");
    EXPECT_EQ(trimmed("  a b  "), "a b");
    EXPECT_EQ(trimmed("    "), "");
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   "));
    EXPECT_FALSE(is_blank(" \t "));
    EXPECT_TRUE(is_blank(" \t ", kBlanksTabs));
    EXPECT_EQ(left_adjusted_padded("\t ab ", kBlanksTabs), "ab   ");
    EXPECT_EQ(to_lower("AbC-9é"), "abc-9é");
    EXPECT_EQ(to_upper("aBc_z"), "ABC_Z");
    EXPECT_TRUE(starts_with_nocase("@<tripos>Molecule x", "@<TRIPOS>MOLECULE"));
    EXPECT_FALSE(starts_with_nocase("@<TRI", "@<TRIPOS>"));
    EXPECT_EQ(columns("HETATM", 5, 8), "TM  ");
    EXPECT_EQ(columns("HETATM", 0, 1), " H");
    double x = 0.0;
    int n = 0;
    EXPECT_TRUE(column_real("    1.25    -2.5", 1, 8, x));
    EXPECT_DOUBLE_EQ(x, 1.25);
    EXPECT_TRUE(column_real("    1.25    -2.5", 9, 20, x));
    EXPECT_DOUBLE_EQ(x, -2.5);
    EXPECT_FALSE(column_real("  C", 1, 8, x));
    EXPECT_TRUE(column_int("  3  5", 1, 3, n));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(column_int("", 1, 3, n));
}

}  // namespace
}  // namespace pravik
