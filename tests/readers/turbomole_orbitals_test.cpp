// Turbomole orbital records, the spherical-component convention and occupation ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/wavefunction.h"
#include "readers/turbomole_orbitals.h"
#include "test_support.h"

using namespace pravik;

namespace {

// A value in a 20-character field.
std::string f20(double v) {
    char b[32];
    // The precision keeps the text within the width: 1.01 takes 18 characters and gets two leading
    // blanks, and a minus sign with a three-digit exponent fills exactly 20. Fields can therefore
    // be joined without a separator and still be cut apart by position.
    std::snprintf(b, sizeof b, "%20.12E", v);
    return b;
}

// Orbital record k of an n-function section, coefficients k + i/100, four fields to a line.
std::string record(int k, int n) {
    // The digits of k are appended to "-.5", so orbital 1 gets the energy -0.51 and orbital 38
    // gets -0.538. A test can tell from the energy which record was read.
    std::string s = "     " + std::to_string(k) + "  a      eigenvalue=-.5" + std::to_string(k) +
                    "D+00   nsaos=" + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        s += f20(k + (i + 1) / 100.0);
        // The line ends after each fourth field and after the last one. With n = 4 both conditions
        // hold at i = 3, and still only one newline is written.
        if (i % 4 == 3 || i == n - 1) s += "\n";
    }
    return s;
}

struct Block {
    int n_mo = 0;
    std::vector<double> eps;
    Matrix C;
    int status = 0;
    std::string out;
};

Block read_block(const std::string& s, int n_ao) {
    Block b;
    const tmol_text t = tmol_text_of(s);
    b.out = test::capture_stdout([&] { tmol_read_mo_block(t, 1, n_ao, b.n_mo, b.eps, b.C, b.status); });
    return b;
}

struct Occ {
    std::vector<double> occ;
    int status = 0;
    std::string out;
};

Occ read_occ(const std::string& body, int n_mo) {
    Occ o;
    // The tests never write -1 as an occupation, so a -1 left after the call marks an orbital that
    // no line assigned.
    o.occ.assign(static_cast<std::size_t>(n_mo), -1.0);
    const tmol_text t = tmol_text_of("$closed shells\n" + body);
    o.out = test::capture_stdout([&] { tmol_read_shell_occupations(t, 1, n_mo, o.occ, o.status); });
    return o;
}

}  // namespace

TEST(TmolMoBlock, RecordsFieldsAndSectionEnd) {
    // 38 functions: ten lines per orbital, the last with two fields.
    std::string s = "$scfmo    scfconv=7   format(4d20.14)\n# SCF energy\n#\n";
    for (int k = 1; k <= 38; ++k) s += record(k, 38);
    // Record 39 stands behind $end and has no coefficients. Reading past $end would give a 39th
    // orbital or an EOF error instead of 38 orbitals with status 0.
    s += "$end\n     39  a      eigenvalue=-.1D+00   nsaos=38\n";
    Block b = read_block(s, 38);
    ASSERT_EQ(b.status, 0) << b.out;
    ASSERT_EQ(b.n_mo, 38);
    EXPECT_DOUBLE_EQ(b.eps[0], -0.51);
    EXPECT_DOUBLE_EQ(b.eps[37], -0.538);
    EXPECT_DOUBLE_EQ(b.C(0, 0), 1.01);
    EXPECT_DOUBLE_EQ(b.C(37, 37), 38.38);
    // Rows are functions and columns are orbitals, both counted from 0: row 36 of column 20 is
    // function 37 of orbital 21, written as 21 + 37/100.
    EXPECT_DOUBLE_EQ(b.C(36, 20), 21.37);
    EXPECT_EQ(tmol_read_nsaos(tmol_text_of(s), 1), 38);

    // Fields touch one another; a $scf... line does not end the section, the text's end does.
    const std::string glued =
        "$scfmo\n 1 a eigenvalue=0.25D+01\n-.66000000000000D-040.29000000000000D-030.10000000000000D+01\n"
        "$scfconv 7\n 2 a eigenvalue=-.5d+00 nsaos=3\n" + f20(1.0) + f20(2.0) + f20(3.0);
    // The first record can only be split by position, since its three 20-character fields have no
    // blanks between them. The text also mixes D and d exponents: 0.25D+01 is 2.5 and -.5d+00 is
    // -0.5.
    Block g = read_block(glued, 3);
    ASSERT_EQ(g.status, 0) << g.out;
    ASSERT_EQ(g.n_mo, 2);
    EXPECT_DOUBLE_EQ(g.C(0, 0), -0.66e-4);
    EXPECT_DOUBLE_EQ(g.C(1, 0), 0.29e-3);
    EXPECT_DOUBLE_EQ(g.C(2, 0), 1.0);
    EXPECT_DOUBLE_EQ(g.eps[0], 2.5);
    EXPECT_DOUBLE_EQ(g.eps[1], -0.5);
    EXPECT_DOUBLE_EQ(g.C(2, 1), 3.0);
    // The first record states no nsaos, and the 3 of the second record is not used in its place.
    // The result 0 means that no count was found, which also covers an unreadable number and a
    // record behind $end.
    EXPECT_EQ(tmol_read_nsaos(tmol_text_of(glued), 1), 0);
    EXPECT_EQ(tmol_read_nsaos(tmol_text_of("$scfmo\n#\n nsaos=x\n"), 1), 0);
    EXPECT_EQ(tmol_read_nsaos(tmol_text_of("$scfmo\n$end\n nsaos=4\n"), 1), 0);
}

TEST(TmolMoBlock, DamagedSections) {
    const struct {
        const char* name;
        std::string body;
        // This count is what the section is held to when a header states none: the record without
        // nsaos is still reported as having 1 of its nsaos=2 coefficients.
        int n_ao;
        // A quoted line loses its leading blanks, while a quoted field keeps them and loses only
        // the trailing ones, because the position inside the 20 characters matters there.
        std::string line;
    } cases[] = {
        {"no records", "$scfmo\n# nothing\n$end\n", 2, "  tmol: MO block contains no orbital records"},
        {"last record without coefficients", "$scfmo\n" + record(1, 4) + " 2 a eigenvalue=-1.0\n", 4,
         "  tmol/MO: unexpected EOF inside coefficient block"},
        {"short coefficient block", "$scfmo\n" + record(1, 4) + " 2 a eigenvalue=-1.0\n" + f20(1.0) + "\n\n\n\n", 4,
         "  tmol/MO: unexpected EOF inside coefficient block"},
        {"malformed field", "$scfmo\n 1 a eigenvalue=-1.0\n" + f20(1.0) + "  0.5x-01 junk      \n", 2,
         "  tmol/MO: malformed coefficient: '  0.5x-01 junk'"},
        {"more functions than the file holds", "$scfmo\n" + record(1, 4) + record(2, 4), 100000,
         "  tmol/MO: unexpected EOF inside coefficient block"},
        // One byte of an MO header: the record no longer counts as one, its coefficients would
        // land in the previous MO's column, its energy or count would be misread.
        {"header keyword damaged", "$scfmo\n" + record(1, 4) + "     2  a      eigenvalu_=-.52D+00   nsaos=4\n" + f20(1.0) + "\n",
         4, "  tmol/MO: line 4 is neither an MO header nor a line of coefficients: '2  a      eigenvalu_=-.52D+00   nsaos=4'"},
        {"MO number skipped", "$scfmo\n" + record(1, 4) + record(3, 4), 4,
         "  tmol/MO: MO 3 a on line 4 follows MO 1 a (a gap or a repeat in the MO numbers)"},
        {"MO number repeated", "$scfmo\n" + record(1, 4) + record(1, 4), 4,
         "  tmol/MO: MO 1 a on line 4 follows MO 1 a (a gap or a repeat in the MO numbers)"},
        {"MO number unreadable", "$scfmo\n" + record(1, 4) + "     x  a      eigenvalue=-.52D+00   nsaos=4\n" + f20(1.0) + "\n", 4,
         "  tmol/MO: MO header on line 4 does not start with an MO number and a label: 'x  a      eigenvalue=-.52D+00   nsaos=4'"},
        {"eigenvalue unreadable", "$scfmo\n 1 a eigenvalue=-.5*D+00 nsaos=1\n" + f20(1.0) + "\n", 1,
         "  tmol/MO: MO 1 on line 2: unreadable eigenvalue '-.5*D+00'"},
        {"nsaos of a later record", "$scfmo\n" + record(1, 4) + "     2  a      eigenvalue=-.52D+00   nsaos=5\n" + f20(1.0) + f20(2.0) + f20(3.0) + f20(4.0) + "\n", 4,
         "  tmol/MO: MO 2 on line 4 states 'nsaos=5', the section has nsaos=4"},
        {"more coefficients than nsaos in a line", "$scfmo\n 1 a eigenvalue=-1.0 nsaos=2\n" + f20(1.0) + f20(2.0) + f20(3.0) + "\n", 2,
         "  tmol/MO: MO 1 a has more coefficients than nsaos=2 (line 3)"},
        {"more coefficients than nsaos on a line of their own",
         "$scfmo\n 1 a eigenvalue=-1.0 nsaos=2\n" + f20(1.0) + f20(2.0) + "\n" + f20(3.0) + "\n", 2,
         "  tmol/MO: MO 1 a has more coefficients than nsaos=2 (line 4)"},
        {"next header before the coefficients end", "$scfmo\n 1 a eigenvalue=-1.0\n" + f20(1.0) + "\n 2 a eigenvalue=-2.0\n" +
         f20(1.0) + f20(2.0) + "\n", 2,
         "  tmol/MO: MO 1 a lists 1 of its nsaos=2 coefficients; line 4 is no line of coefficients: '2 a eigenvalue=-2.0'"},
        {"two numbers in one field", "$scfmo\n 1 a eigenvalue=-1.0\n" + f20(1.0) + "  0.5       0.6     \n", 2,
         "  tmol/MO: malformed coefficient: '  0.5       0.6'"},
        {"line ending inside a field", "$scfmo\n 1 a eigenvalue=-1.0\n" + f20(1.0) + "  0.5\n" + f20(2.0) + "\n", 2,
         "  tmol/MO: malformed coefficient: '  0.5' (line 3 ends inside a 20-character field)"},
        {"text line before the first record", "$scfmo\n format(4d20.14)\n" + record(1, 1), 1,
         "  tmol/MO: line 2 is neither an MO header nor a line of coefficients: 'format(4d20.14)'"},
    };
    for (const auto& c : cases) {
        Block b = read_block(c.body, c.n_ao);
        EXPECT_EQ(b.status, 3) << c.name;
        // The whole output is compared, so a second message after the expected one fails the case
        // too.
        EXPECT_EQ(b.out, c.line + "\n") << c.name;
    }
}

TEST(TmolConvention, ComponentExchangesAndSigns) {
    // One shell per L; column = identity on the shell's components, so row r of the result tells
    // which file component lands at internal component r, and with which sign.
    const struct {
        int L;
        // For L = 3 the fourth entry is 5 and the last is -7: internal component 4 comes from file
        // component 5, and component 7 keeps its place but changes sign.
        std::vector<int> from;   // signed 1-based file component of each internal component
    } cases[] = {
        {1, {1, 2, 3}},
        {2, {1, 2, 3, 5, 4}},
        {3, {1, 2, 3, 5, 4, 6, -7}},
        {4, {1, 2, 3, -5, 4, 6, -7, 9, 8}},
        {5, {1, 2, 3, 5, 4, 6, 7, 9, 8, 10, 11}},
        {6, {1, 2, 3, 5, 4, 6, 7, 9, 8, 10, 11, 13, 12}},
        {7, {1, 2, 3, 5, 4, 6, 7, 9, 8, 10, 11, 13, 12, 14, 15}},
    };
    for (const auto& c : cases) {
        wavefunction wf;
        // An s shell stands in front of the shell under test, so the exchange has to work from the
        // shell's own offset, 1, and must leave function 0 alone.
        wf.n_shells = 2;
        wf.shell_l = {0, c.L};
        wf.shell_atom = {1, 1};
        // The index is built from the shell lists, so it must come after they are filled and
        // before the convention is applied.
        build_ao_index(wf);
        // One s function plus 2L + 1 components, for example 6 functions for L = 2.
        const int n = 2 * c.L + 2;
        Matrix C(n, n, 0.0);
        for (int i = 0; i < n; ++i) C(i, i) = 1.0;
        tmol_fix_sph_convention(wf, C, n);
        EXPECT_EQ(C(0, 0), 1.0);
        for (int r = 0; r < 2 * c.L + 1; ++r) {
            const int f = c.from[static_cast<std::size_t>(r)];
            const int col = (f < 0 ? -f : f);
            // The s function at index 0 cancels the step from 1-based to 0-based, so the file
            // component is used directly as the column. For L = 2, row 1 + 3 must have its 1 in
            // column 5.
            EXPECT_EQ(C(1 + r, col), f < 0 ? -1.0 : 1.0) << "L=" << c.L << " component " << r + 1;
        }
    }
}

TEST(TmolOccupations, RangesAndErrors) {
    Occ o = read_occ(" a       1-5,7                                 ( 2 )\n# x\n\n a 6 (0.5)\n$end\n a 1-8 (9)\n", 8);
    // Orbitals 1 to 5 and 7 get 2 and orbital 6 gets 0.5, past a comment and a blank line. Orbital
    // 8 keeps -1 because the line that names it stands behind $end.
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.occ, (std::vector<double>{2, 2, 2, 2, 2, 0.5, 2, -1}));

    // The first word is always the label; an empty range list assigns nothing.
    Occ nolabel = read_occ(" 1-2, 3 (2)\n a (1)\n", 4);
    // Here "1-2," is taken as the label, so only orbital 3 receives the 2.
    ASSERT_EQ(nolabel.status, 0);
    EXPECT_EQ(nolabel.occ, (std::vector<double>{-1, -1, 2, -1}));
    // A range piece is cut to 64 characters before it is read.
    Occ cut = read_occ(" a 3," + std::string(62, ' ') + "1-2 (1)\n", 3);
    // The 62 blanks count towards the 64 characters, which leaves room for "1-" but not for the
    // closing 2.
    EXPECT_EQ(cut.status, 3);
    EXPECT_EQ(cut.out, "  tmol/shells: bad range token: 1-\n");

    const struct {
        std::string body;
        // Orbital numbers run from 1 to n_mo. A single number is treated as a range with equal
        // ends, so 0 is reported as 0-0, and a reversed range gets the same message as one that is
        // too high.
        std::string line;
    } bad[] = {
        {" a 1-5\n", "  tmol/shells: missing (occ) on line: a 1-5"},
        {" a 1-5 )2(\n", "  tmol/shells: missing (occ) on line: a 1-5 )2("},
        {" a 1-5 (two)\n", "  tmol/shells: malformed occupation: a 1-5 (two)"},
        {" a 1-x (2)\n", "  tmol/shells: bad range token: 1-x"},
        {" a 1.5 (2)\n", "  tmol/shells: bad range token: 1.5"},
        {" a 1-9 (2)\n", "  tmol/shells: range 1-9 out of bounds for n_mo=8"},
        {" a 5-3 (2)\n", "  tmol/shells: range 5-3 out of bounds for n_mo=8"},
        {" a 0 (2)\n", "  tmol/shells: range 0-0 out of bounds for n_mo=8"},
    };
    for (const auto& b : bad) {
        Occ e = read_occ(b.body, 8);
        EXPECT_EQ(e.status, 3) << b.body;
        EXPECT_EQ(e.out, b.line + "\n") << b.body;
    }
}
