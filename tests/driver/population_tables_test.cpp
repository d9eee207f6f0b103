/*
 * Pins the printed population tables character by character, for atoms, for orbitals and for
 * NOBDs. The tests fill small matrices with chosen diagonals or vectors, capture standard output
 * around one print call and compare the text. Which atoms appear is steered by the matrix pm, and
 * which NOBDs appear by their occupation. Atom, orbital and NOBD numbers are printed from 1, while
 * the matrices are indexed from 0.
 */
#include "driver/population_tables.h"

#include <gtest/gtest.h>

namespace pravik {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Labels are five characters wide. An s orbital drops its running number, while other shells print
// it even when it is 0. A principal number of two digits does not fit its single column and
// becomes an asterisk.
TEST(OrbitalLabel, Table) {
    EXPECT_EQ(orbital_label(2, 0, 0), "2s   ");
    EXPECT_EQ(orbital_label(2, 1, 1), "2p1  ");
    EXPECT_EQ(orbital_label(3, 2, 10), "3d10 ");
    EXPECT_EQ(orbital_label(12, 0, 0), "*s   ");
    EXPECT_EQ(orbital_label(4, 3, 0), "4f0  ");
}

// Two atoms in scope (C, H) and one without partners (O), spinless.
TEST(AtomicPopulationTable, SpinlessRowsAndRoundOffZero) {
    Matrix d_del(4, 4, 0.0), d_sub(4, 4, 0.0);
    d_del(0, 0) = 0.1; d_del(1, 1) = 0.02345;  // atom 1: 0.12345
    d_del(2, 2) = -5e-7;                       // atom 2: round-off below zero
    d_sub(0, 0) = 2.5; d_sub(1, 1) = 2.0; d_sub(2, 2) = -5e-7; d_sub(3, 3) = 8.0;
    // A row holds the first and last function of an atom, counted from 1 and inclusive: (1, 2)
    // covers the matrix entries (0, 0) and (1, 1).
    IntMatrix ranges(3, 2);
    ranges(0, 0) = 1; ranges(0, 1) = 2;
    ranges(1, 0) = 3; ranges(1, 1) = 3;
    ranges(2, 0) = 4; ranges(2, 1) = 4;
    Matrix pm(3, 3, 0.0);
    // Atoms 1 and 2 come into scope through their diagonal entries alone. The third row stays
    // zero, so the O population of 8.0 must not be printed.
    pm(0, 0) = pm(1, 1) = 1.0;
    CaptureStdout();
    print_atomic_population_table(d_del, d_sub, ranges, pm, {6, 1, 8});
    const std::string out = GetCapturedStdout();
    // The same -5e-7 is shown as 0.00000 under delocalization but as -0.00000 under population:
    // the sign of round-off is removed in the first block and kept in the second. The C population
    // is 2.5 + 2.0 = 4.5.
    const std::string expected =
        "\n"
        "  +------------+-----------------------------------+-----------------------------------+\n"
        "  |    Atom    |      Electron delocalization      |        Electron population        |\n"
        "  +------------+-----------------------------------+-----------------------------------+\n"
        "    Index  Sym     Total       Alpha       Beta        Total       Alpha       Beta\n"
        "    -----  ---   =========   ---------   ---------   ---------   ---------   ---------\n"
        "        1  C      0.12345        -           -        4.50000        -           -\n"
        "        2  H      0.00000        -           -       -0.00000        -           -\n"
        "    -----  ---   =========   ---------   ---------   ---------   ---------   ---------\n"
        "\n";
    EXPECT_EQ(out, expected);
}

TEST(AtomicPopulationTable, SpinColumns) {
    Matrix one(1, 1, 1.0), half(1, 1, 0.5), quarter(1, 1, 0.25);
    IntMatrix ranges(1, 2);
    ranges(0, 0) = 1; ranges(0, 1) = 1;
    Matrix pm(1, 1, 2.0);
    CaptureStdout();
    // The optional matrices come as alpha and beta delocalization, then alpha and beta population.
    // With them the dashes give way to numbers: 0.5 = 0.25 + 0.25 and 1.0 = 0.5 + 0.5.
    print_atomic_population_table(half, one, ranges, pm, {7}, &quarter, &quarter, &half, &half);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("\n        1  N      0.50000     0.25000     0.25000     1.00000     0.50000     0.50000\n"),
              std::string::npos) << out;
}

TEST(NobdTable, RowsSharesAndMarks) {
    // Two functions: an s (NAO 0) and a p (NAO 1). NOBD 1 = (0.6, 0.8) occupation 0.5,
    // NOBD 2 below 1e-4 is not listed.
    Matrix vec(2, 2, 0.0);
    // A column is one NOBD and a row one function. The squares 0.36 and 0.64 add up to 1, so they
    // are the s and p shares directly, and times the occupation 0.5 they give 0.18 and 0.32.
    vec(0, 0) = 0.6; vec(1, 0) = 0.8;
    vec(0, 1) = -0.8; vec(1, 1) = 0.6;
    CaptureStdout();
    // The last list marks the selected NOBDs; its first entry, 1, puts the asterisk in the Sel
    // column.
    print_nobd_table(vec, {0.5, 5e-5}, {0, 1}, {0, 1}, 2, {1, 0});
    const std::string out = GetCapturedStdout();
    const std::string expected =
        "\n"
        "  +-----------+-----------+-------------------------------------------------------------+\n"
        "  |  NOBD (*) | Occupancy |      (s,p,d,f)-subshell contributions to spinless NOBD      |\n"
        "  +-----------+-----------+-------------------------------------------------------------+\n"
        "   Index  Sel     Total      s (l=0)  %s    p (l=1)  %p    d (l=2)  %d    f (l=3)  %f\n"
        "   -----  ---    =======     -------  ---   -------  ---   -------  ---   -------  ---\n"
        "       1   *     0.50000     0.18000   36   0.32000   64   0.00000   0    0.00000   0 \n"
        "   -----  ---    =======     -------  ---   -------  ---   -------  ---   -------  ---\n"
        "\n";
    EXPECT_EQ(out, expected);

    CaptureStdout();
    // Selection does not override the cut: both NOBDs are marked, yet both lie below 1e-4, so a
    // message replaces the whole table.
    print_nobd_table(vec, {5e-5, 1e-6}, {0, 1}, {0, 1}, 2, {1, 1});
    EXPECT_EQ(GetCapturedStdout(), "\n  No NOBDs with occupation >= 0.0001 found.\n");
}

TEST(OrbitalPopulationTable, ScopeAndRunningNumbers) {
    // Atom 1 (C): 2s, 2p(x3); atom 2 (H) out of scope: 1s.
    naodata nao;
    // The NAO arrays run in parallel, one entry per function, with atoms counted from 1.
    nao.n_nao = 5;
    nao.nao_atom = {1, 1, 1, 1, 2};
    nao.nao_l = {0, 1, 1, 1, 0};
    nao.nao_n = {2, 2, 2, 2, 1};
    Matrix d_del(5, 5, 0.0), d_sub(5, 5, 0.0);
    for (int i = 0; i < 5; ++i) {
        // The diagonal values all differ, so a row taken from the wrong function would show in the
        // output.
        d_del(i, i) = 0.01 * (i + 1);
        d_sub(i, i) = 1.0 + i;
    }
    Matrix pm(2, 2, 0.0);
    pm(0, 0) = 1.0;
    CaptureStdout();
    print_orbital_population_table(d_del, d_sub, nao, {0, 1, 2, 3, 4}, 5, pm, "NVB", {6, 1});
    const std::string out = GetCapturedStdout();
    // The three p functions share n and l and are told apart by a running number, giving 2p1 to
    // 2p3. Function 5 sits on atom 2, whose row in pm is zero, so its 0.05 and 5.00000 are absent.
    const std::string expected =
        "\n"
        "  +------------+-------------+---------------------------+-----------------------------+\n"
        "  |    Atom    |   Orbital   |  Electron delocalization  |     Electron population     |\n"
        "  +------------+-------------+---------------------------+-----------------------------+\n"
        "    Index  Sym   Index  NVB     Total    Alpha    Beta       Total    Alpha    Beta\n"
        "    -----  ---   -----  ----   =======  -------  -------    -------  -------  -------\n"
        "        1  C         1  2s     0.01000     -        -       1.00000     -        -\n"
        "        1  C         2  2p1    0.02000     -        -       2.00000     -        -\n"
        "        1  C         3  2p2    0.03000     -        -       3.00000     -        -\n"
        "        1  C         4  2p3    0.04000     -        -       4.00000     -        -\n"
        "    -----  ---   -----  ----   =======  -------  -------    -------  -------  -------\n"
        "\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace pravik
