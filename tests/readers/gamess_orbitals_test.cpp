/*
 * Checks how the orbital sections of a GAMESS log become coefficient matrices, from recognising a
 * line of column numbers to permuting Cartesian AO rows into the program's own order. The texts
 * are built in memory with coefficients that encode their own column and row, so a wrong offset
 * shows up as a wrong number. read_blocks wraps one call of the block reader together with its
 * captured output, while the UHF, ROHF and MCSCF tests call their readers directly. Damaged texts
 * must end with an exact message and a status: 2 for a header or marker that is not found, 4 for
 * blocks that are unreadable or too few.
 */
#include "readers/gamess_orbitals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/overlap.h"
#include "readers/gamess_fixtures.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_block;
using pravik::test::gms_text;

namespace {

// A block of c columns numbered from first over n_ao AO rows; coefficient (i, j) = j + i/100
// with j the printed column number, so that every stored value tells where it came from.
std::string numbered_block(int first, int c, int n_ao) {
    // The energies follow the column number too: column 12 gets -1.0 + 0.1 * 12 = 0.2.
    std::vector<double> values;
    std::vector<std::vector<double>> cols;
    std::vector<std::string> labels;
    for (int j = 0; j < c; ++j) {
        values.push_back(-1.0 + 0.1 * (first + j));
        std::vector<double> col;
        for (int i = 0; i < n_ao; ++i) col.push_back(first + j + (i + 1) / 100.0);
        cols.push_back(col);
    }
    // The label contains a number of its own, the 1, so a reader that collected numbers from the
    // left of the row would store a wrong coefficient.
    for (int i = 0; i < n_ao; ++i) labels.push_back("C  1  S");
    return gms_block(first, values, cols, labels);
}

// The status starts at -1, which is neither success (0) nor the failure tested here (4), so a
// reader that leaves it unset fails the test.
struct block_result {
    gamess_orbital_set set;
    int status = -1;
    int last = 0;
    std::string out;
};

block_result read_blocks(const std::string& body, int n_ao, int n_mo_read, int n_needed) {
    block_result r;
    // Google Test allows one stdout capture at a time, so it is closed before returning and a
    // caller must not hold one of its own.
    testing::internal::CaptureStdout();
    gamess_read_mo_block(gms_text("          EIGENVECTORS\n" + body), 1, n_ao, n_mo_read, n_needed, r.set, r.last, r.status);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Exponent triples of the Cartesian components in the order GAMESS-US labels its AO rows.
std::vector<std::array<int, 3>> printed_order(int L) {
    // X, Y and Z have adjacent character codes, so *p - 'X' is the index of the exponent to raise:
    // "XXY" gives {2, 1, 0}. Another letter would index outside the array.
    auto parse = [](const char* name) {
        std::array<int, 3> e{0, 0, 0};
        for (const char* p = name; *p; ++p) ++e[*p - 'X'];
        return e;
    };
    // Only L = 3 and L = 4 have a list. For another L the result is empty and must not be indexed.
    std::vector<const char*> names;
    if (L == 3) names = {"XXX", "YYY", "ZZZ", "XXY", "XXZ", "YYX", "YYZ", "ZZX", "ZZY", "XYZ"};
    if (L == 4)
        names = {"XXXX", "YYYY", "ZZZZ", "XXXY", "XXXZ", "YYYX", "YYYZ", "ZZZX",
                 "ZZZY", "XXYY", "XXZZ", "YYZZ", "XXYZ", "YYXZ", "ZZXY"};
    std::vector<std::array<int, 3>> v;
    for (const char* n : names) v.push_back(parse(n));
    return v;
}

}  // namespace

TEST(GamessOrbitals, ColumnNumberLines) {
    // A line counts as column numbers only if it holds one to five consecutive integers starting
    // at 1 or above, and nothing else. A gap, a sixth number, a decimal point, a word or a number
    // too large for int refuses it.
    struct Case {
        const char* line;
        bool ok;
        int first, count;
    } cases[] = {
        {"                      1          2          3          4          5", true, 1, 5},
        {"    6  7  8  9 10", true, 6, 5},
        {"\t41\t42", true, 41, 2},
        {"  106", true, 106, 1},
        {"  1 2 3 4 6", false, 0, 0},
        {"  1 2 3 4 5 6", false, 0, 0},
        {"  0 1 2", false, 0, 0},
        {"  1. 2.", false, 0, 0},
        {"  1  C  1  S", false, 0, 0},
        {"", false, 0, 0},
        {"     ", false, 0, 0},
        {"  99999999999", false, 0, 0},
    };
    // The outputs are compared for accepted lines only; the zeros in the refused cases are
    // fillers, not a promise about first and count.
    for (const auto& c : cases) {
        int first = -1, count = -1;
        EXPECT_EQ(gamess_column_line(c.line, first, count), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.line;
            EXPECT_EQ(count, c.count) << c.line;
        }
    }
}

TEST(GamessOrbitals, BlocksAreReadUntilTheColumnsOrTheRunEnd) {
    // The first block may carry any numbers; the second stores only what is still asked for.
    block_result r = read_blocks("\n   garbage line\n" + numbered_block(6, 5, 3) + numbered_block(11, 5, 3), 3, 7, 7);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.set.n_read, 7);
    // Matrix columns count from 0 whatever is printed: column 0 is printed column 6, and column 6
    // is the second of the next block, printed 12, so c(1, 6) is 12.02. Seven are asked for, so
    // printed columns 13 to 15 are dropped.
    EXPECT_DOUBLE_EQ(r.set.c(0, 0), 6.01);
    EXPECT_DOUBLE_EQ(r.set.c(2, 4), 10.03);
    EXPECT_DOUBLE_EQ(r.set.c(1, 6), 12.02);
    EXPECT_DOUBLE_EQ(r.set.values[6], -1.0 + 1.2);
    EXPECT_EQ(r.set.c.cols, 7);

    // A partial print: 7 of 10 columns, then a population table numbered from 1 again. The run
    // ends there; 7 columns cover the 5 that are needed.
    const std::string partial = numbered_block(1, 5, 3) + numbered_block(6, 2, 3) + "\n POPULATIONS\n" +
                                numbered_block(1, 5, 3);
    r = read_blocks(partial, 3, 10, 5);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.set.n_read, 7);
    // The matrix is cut to the columns found, not left at the ten asked for.
    EXPECT_EQ(r.set.c.cols, 7);
    // Each block takes seven lines: a blank, the numbers, the energies, a label line and three AO
    // rows. With the header that makes 1 + 7 + 7 = 15.
    EXPECT_EQ(r.last, 15);   // the last AO row of the second block
    // Directly following numbering that does not continue also ends the run.
    r = read_blocks(numbered_block(1, 5, 3) + numbered_block(1, 5, 3), 3, 10, 5);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.set.n_read, 5);

    struct Case {
        const char* what;
        std::string body;
        int n_needed;
        std::string out;
    } cases[] = {
        {"too few columns", partial, 8, "  gamess: read 7 MOs, expected 8\n"},
        {"no block", "\n nothing here\n", 1, "  gamess: read 0 MOs, expected 10\n"},
        {"text ends inside a block", numbered_block(1, 5, 2), 1, "  gamess: ran out of lines reading AO row 3\n"},
        {"AO row with a word", numbered_block(1, 5, 3).replace(numbered_block(1, 5, 3).rfind("3.03"), 4, "x.03"), 1,
         "  gamess: failed parsing AO row 3\n"},
        {"AO row with too few numbers", "\n   1  2\n  -1.0 -0.9\n  A A\n 1 H 1 S 0.5 0.5\n 2 H 2 S 0.5\n 3 H 3 S 0.1 0.1\n", 1,
         "  gamess: failed parsing AO row 2\n"},
        {"energies row unreadable", "\n   1  2\n  -1.0 ****\n  A A\n 1 H 1 S 0.5 0.5\n", 1,
         "  gamess: failed to parse orbital-energies row.\n"},
    };
    for (const auto& c : cases) {
        // Ten columns are asked for in each case. With no block at all the message quotes that 10;
        // with some columns but too few it quotes n_needed, here 8.
        const block_result e = read_blocks(c.body, 3, 10, c.n_needed);
        EXPECT_EQ(e.status, 4) << c.what;
        EXPECT_EQ(e.out, c.out) << c.what;
    }
}

TEST(GamessOrbitals, UhfAlphaStopsBeforeTheBetaSet) {
    // Both sets print 7 of 10 orbitals; 5 alpha and 4 beta are occupied.
    const std::string text = "  ----- ALPHA SET -----\n          EIGENVECTORS\n" + numbered_block(1, 5, 3) +
                             numbered_block(6, 2, 3) + "\n  ----- BETA SET -----\n          EIGENVECTORS\n" +
                             numbered_block(21, 5, 3) + numbered_block(26, 2, 3);
    gamess_orbital_set a, b;
    int status = -1;
    gamess_read_uhf_mos(gms_text(text), 3, 10, 5, 4, 0, a, b, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(a.n_read, 7);
    EXPECT_EQ(b.n_read, 7);
    EXPECT_DOUBLE_EQ(a.c(0, 6), 7.01);
    // The beta columns are numbered from 21, so 21.01 proves that b was filled from the second
    // section and not from the alpha columns.
    EXPECT_DOUBLE_EQ(b.c(0, 0), 21.01);

    struct Case {
        std::string text;
        int status;
        std::string out;
    } cases[] = {
        {"          EIGENVECTORS\n", 2, "  gamess: '----- ALPHA SET -----' marker not found.\n"},
        {"  ----- ALPHA SET -----\n", 2, "  gamess: orbital-block header not found after ALPHA SET.\n"},
        // A "BETA SET" printed before the alpha orbitals is not the beta set.
        {"  ----- BETA SET -----\n  ----- ALPHA SET -----\n          EIGENVECTORS\n" + numbered_block(1, 5, 3), 2,
         "  gamess: '----- BETA SET -----' marker not found.\n"},
        {"  ----- ALPHA SET -----\n          EIGENVECTORS\n" + numbered_block(1, 5, 3) + "  ----- BETA SET -----\n", 2,
         "  gamess: orbital-block header not found after BETA SET.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        gamess_read_uhf_mos(gms_text(c.text), 3, 5, 5, 4, 0, a, b, status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(status, c.status);
    }
}

TEST(GamessOrbitals, OccupationsOfRohfAndMcscf) {
    const std::string body = numbered_block(1, 4, 2);
    gamess_orbital_set set;
    int status = -1;
    gamess_read_rohf_mos(gms_text("          EIGENVECTORS\n" + body), 2, 4, 5, 3, 0, set, status);
    ASSERT_EQ(status, 0);
    // With 5 alpha and 3 beta electrons the first three orbitals hold 2 and the next two hold 1.
    // Only four columns are read, so the list ends after the first single occupation.
    EXPECT_EQ(set.occ, (std::vector<double>{2, 2, 2, 1}));

    const std::string nos = "          MCSCF NATURAL ORBITALS\n" +
                            gms_block(1, {2.0, 2.0, 1.9, 0.1}, {{1, 0}, {0, 1}, {1, 1}, {1, -1}}, {"H 1 S", "H 2 S"});
    gamess_read_mcscf_nos(gms_text(nos), 2, 4, 2, 2, 0, set, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(set.occ, (std::vector<double>{2.0, 2.0, 1.9, 0.1}));
    // The row above the natural orbitals holds occupations, not energies. For the two active
    // orbitals the values are therefore zeroed, while those of the two core orbitals keep the
    // printed number.
    EXPECT_EQ(set.values, (std::vector<double>{2.0, 2.0, 0.0, 0.0}));

    struct Case {
        std::string text;
        int p;
        std::string out;
    } cases[] = {
        {body, 0, "  gamess: EIGENVECTORS section not found.\n"},
        {"          EIGENVECTORS\n" + body + " marker\n", 0 + 1 + 1 + 6 + 2, "  gamess: 'MOLECULAR ORBITALS' header (post-OPT) not found.\n"},
    };
    // The start position p also chooses the header: 0 looks for EIGENVECTORS, while the non-zero
    // 10 of the second case demands MOLECULAR ORBITALS, so the EIGENVECTORS line in that text does
    // not help.
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        gamess_read_rohf_mos(gms_text(c.text), 2, 4, 5, 3, c.p, set, status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(status, 2);
    }
    testing::internal::CaptureStdout();
    gamess_read_mcscf_nos(gms_text(body), 2, 4, 2, 2, 0, set, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: 'MCSCF NATURAL ORBITALS' header not found.\n");
    EXPECT_EQ(status, 2);
}

TEST(GamessOrbitals, RowReorderPermutations) {
    // Rows numbered 1..k: after the move, row i holds the printed row it came from.
    const int sizes[] = {10, 15, 21, 28};
    for (int code = 3; code <= 6; ++code) {
        const int k = sizes[code - 3];
        // One s row comes before the shell under test, so a permutation that ignored the shell's
        // offset would move the wrong rows. Both columns hold the same numbers to show that whole
        // rows move together.
        Matrix c(k + 1, 2);
        for (int i = 0; i < k + 1; ++i) c(i, 0) = c(i, 1) = i + 1;
        int status = -1;
        gamess_reorder_ao_rows(c, {0, code}, k + 1, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(c(0, 0), 1.0);   // the s row stays
        std::vector<int> seen;
        for (int i = 1; i <= k; ++i) {
            EXPECT_EQ(c(i, 0), c(i, 1));
            // The s row holds 1, so subtracting 1 turns the stored number into the printed
            // position 1..k within the shell.
            seen.push_back(static_cast<int>(c(i, 0)) - 1);
        }
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < k; ++i) EXPECT_EQ(seen[i], i + 1) << "L=" << code;   // a bijection
        // F and G: the printed components land in the Cartesian order of the transformation.
        if (code <= 4) {
            const auto printed = printed_order(code);
            for (int i = 1; i <= k; ++i) {
                int lx = 0, ly = 0, lz = 0, e = 0;
                cart_exponents(code, i, lx, ly, lz, e);
                // The shell's first printed row holds 2, hence the - 2 for a zero-based index into
                // the printed list.
                const auto& from = printed[static_cast<int>(c(i, 0)) - 2];
                EXPECT_EQ(from, (std::array<int, 3>{lx, ly, lz})) << "L=" << code << " row " << i;
            }
        }
    }
    // An F shell: row o+4 of the result is printed row o+6.
    Matrix f(10, 1);
    for (int i = 0; i < 10; ++i) f(i, 0) = i + 1;
    int status = -1;
    gamess_reorder_ao_rows(f, {3}, 10, status);
    // Index 3 is the fourth row, and the sixth printed F label is YYX, so the fourth component in
    // the program's order is x y^2.
    EXPECT_EQ(f(3, 0), 6.0);

    // A D shell and an s shell need 6 + 1 = 7 rows but the matrix has 6, so the shell list does
    // not fit and status 4 is expected.
    Matrix d(6, 1);
    testing::internal::CaptureStdout();
    gamess_reorder_ao_rows(d, {2, 0}, 6, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: reorder offset mismatch off=7  n_ao_cart=6\n");
    EXPECT_EQ(status, 4);
}
