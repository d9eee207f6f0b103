/*
 * Checks the basis-table reader, the expansion of a symmetry-reduced table to all atoms, and the
 * helper that appends a block of shells. Most tables are put together from kTableHead and prim,
 * read by read_table and, for the expansion, handed to expand with one label and one charge per
 * atom. Atom numbers, shell numbers and primitive starts stored in a table count from 1, while the
 * vectors holding them are indexed from 0. Messages are captured and compared in full, so a change
 * of wording in the reader shows up here.
 */
#include "readers/gamess_basis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/gamess_fixtures.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_real_log;
using pravik::test::gms_text;

namespace {

// Ends with the column heading and a blank line, so text appended to it stands where the first
// atom label is expected.
const std::string kTableHead =
    "     ATOMIC BASIS SET\n     ----------------\n THE CONTRACTED PRIMITIVE FUNCTIONS HAVE BEEN UNNORMALIZED\n"
    " THE CONTRACTED BASIS FUNCTIONS ARE NOW NORMALIZED TO UNITY\n\n"
    "  SHELL TYPE  PRIMITIVE        EXPONENT          CONTRACTION COEFFICIENT(S)\n\n";

// A primitive line of the table.
std::string prim(int shell, const char* type, int n, double expo, const std::string& coefs = "1.0") {
    // std::to_string writes a double with six decimals, so 130.0 becomes 130.000000. coefs goes in
    // as given, which lets an L line carry two coefficients or just one.
    return "     " + std::to_string(shell) + "   " + type + "   " + std::to_string(n) + "   " + std::to_string(expo) +
           "   " + coefs + "\n";
}

struct table_result {
    gamess_shell_table t;
    int status = -1;
    std::string out;
};

table_result read_table(const std::string& text) {
    table_result r;
    testing::internal::CaptureStdout();
    gamess_read_basis_table(gms_text(text), r.t, r.status);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

struct expand_result {
    gamess_shell_table e;
    int status = -1;
    std::string out;
};

expand_result expand(const gamess_shell_table& printed, const std::vector<std::string>& labels,
                     const std::vector<double>& charges, int t_sh) {
    expand_result r;
    testing::internal::CaptureStdout();
    // The atom count comes from labels, so charges needs one entry for each label. t_sh is the
    // shell total the result is checked against.
    expand_symmetry_basis(printed, static_cast<int>(labels.size()), labels, charges, t_sh, r.e, r.status);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace

TEST(GamessBasis, ShellLetters) {
    const std::string letters = "SPDFGHIL";
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, -1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(gamess_shell_code(letters[k]), codes[k]) << letters[k];
    // Unknown letters give -99 because -1 already means L. Lower-case s and p are among them, so
    // the match depends on case.
    for (char c : std::string("EJKMNOQRTABCsp@")) EXPECT_EQ(gamess_shell_code(c), -99) << c;
}

TEST(GamessBasis, TableLabelsShellsAndPrimitives) {
    const table_result r = read_table(kTableHead + prim(9, "S", 1, 5.0) +   // before any label: ignored
                                      " OXYGEN\n\n" + prim(1, "S", 1, 130.0, "0.15") + prim(1, "S", 2, 23.0, "0.53") +
                                      "\n" + prim(2, "L", 3, 5.0, "-0.1   0.15") + prim(2, "L", 4, 1.1, "0.4") +
                                      "\n H12\n\n" + prim(3, "D", 5, 0.8) + "\n C1\n\n" + prim(4, "F", 6, 0.5) +
                                      "\n TOTAL NUMBER OF BASIS SET SHELLS             =    4\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.t.block_labels, (std::vector<std::string>{"OXYGEN", "H12", "C1"}));
    EXPECT_EQ(r.t.n_shells, 4);
    EXPECT_EQ(r.t.n_prims, 6);
    // Block numbers from 1: two shells under OXYGEN, one each under H12 and C1. The shell numbered
    // 9 above the first label leaves no trace.
    EXPECT_EQ(r.t.sh_atom, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(r.t.sh_type, (std::vector<int>{0, -1, 2, 3}));
    EXPECT_EQ(r.t.sh_nprim, (std::vector<int>{2, 2, 1, 1}));
    // Running sums of sh_nprim counted from 1: 1, 1+2=3, 3+2=5, 5+1=6.
    EXPECT_EQ(r.t.sh_prim_start, (std::vector<int>{1, 3, 5, 6}));
    // These are the printed shell numbers. They equal the position here, but in a symmetry-reduced
    // table they can run ahead of it.
    EXPECT_EQ(r.t.sh_global_idx, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(r.t.has_sp_shell);
    // The L shell starts at primitive 3, which is index 2. Its first coefficient column goes to
    // prim_coef and the second to prim_coef_sp_p.
    EXPECT_DOUBLE_EQ(r.t.prim_coef[2], -0.1);
    EXPECT_DOUBLE_EQ(r.t.prim_coef_sp_p[2], 0.15);
    EXPECT_DOUBLE_EQ(r.t.prim_coef_sp_p[3], 0.0);   // an L line with one coefficient
    EXPECT_DOUBLE_EQ(r.t.prim_exp[1], 23.0);
}

TEST(GamessBasis, TableFailures) {
    std::string many = kTableHead + " C\n";
    // 1024 shells of one primitive each fill the table exactly and must be accepted, even with no
    // total line after them.
    for (int s = 1; s <= 1024; ++s) many += prim(s, "S", s, 1.0);
    table_result ok = read_table(many);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.t.n_shells, 1024);

    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string out;
    } cases[] = {
        {"1025 shells without a total", many + prim(1025, "S", 1025, 1.0), 4, "  gamess: shell array overflow at cap=1024\n"},
        {"letter K", kTableHead + " C\n" + prim(1, "K", 1, 1.0), 3, "  gamess: unknown shell type: K\n"},
        {"lower-case s", kTableHead + " C\n" + prim(1, "s", 1, 1.0), 3, "  gamess: unknown shell type: s\n"},
        {"type field cut to 4", kTableHead + " C\n" + prim(1, "XYZWQ", 1, 1.0), 3, "  gamess: unknown shell type: XYZW\n"},
        {"no table", " C\n" + prim(1, "S", 1, 1.0), 2, "  gamess: ATOMIC BASIS SET table not found\n"},
        {"no shells", kTableHead + " C\n\n TOTAL NUMBER OF BASIS SET SHELLS = 1\n", 2,
         "  gamess: no shells parsed in ATOMIC BASIS SET table.\n"},
        {"shells only before the first label", kTableHead + prim(1, "S", 1, 1.0), 2,
         "  gamess: no shells parsed in ATOMIC BASIS SET table.\n"},
    };
    // Status 2 goes with a missing table or missing shells, 3 with an unknown type and 4 with the
    // capacity. Each refusal must leave n_shells at 0, also the overflow, which is met only after
    // 1024 good shells.
    for (const auto& c : cases) {
        const table_result r = read_table(c.text);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.t.n_shells, 0) << c.what;
    }
}

TEST(GamessBasis, TableEndsAtTheFirstLineThatIsNotPartOfIt) {
    // Without the total line, the orbital blocks further down must not read as primitives.
    const table_result r = read_table(kTableHead + " H\n\n" + prim(1, "S", 1, 1.0) + "\n ------\n" +
                                      " NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    1\n"
                                      "                      1          2          3          4          5\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.t.n_shells, 1);
    EXPECT_EQ(r.t.block_labels.size(), 1u);   // the rule line after the last shell is no atom
}

TEST(GamessBasis, SymmetryExpansionOfDivinylbenzene) {
    // C2h: ten unique atoms printed, each with the shell numbers of the second atom of its pair.
    const gamess_text text = gms_real_log("dvb_sp.gms");
    gamess_shell_table printed;
    int status = -1;
    gamess_read_basis_table(text, printed, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(printed.block_labels.size(), 10u);
    // Five carbons with an s and an L shell and five hydrogens with one s shell: 5*2 + 5 = 15. All
    // twenty atoms then give 10*2 + 10 = 30.
    EXPECT_EQ(printed.n_shells, 15);
    // The first two carbons own shells 1, 2 and 3, 4. The table prints the numbers of the second
    // one, so it begins at 3.
    EXPECT_EQ(printed.sh_global_idx[0], 3);

    const std::vector<std::string> labels = {"C", "C", "C", "C", "C", "C", "H", "H", "H", "H",
                                             "C", "C", "H", "H", "C", "C", "H", "H", "H", "H"};
    std::vector<double> charges;
    for (const auto& l : labels) charges.push_back(l == "C" ? 6.0 : 1.0);
    // With 30 the total agrees with the expansion. With 0 it must not count as a mismatch, and the
    // result has to be the same.
    for (int t_sh : {30, 0}) {
        const expand_result r = expand(printed, labels, charges, t_sh);
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(r.e.n_shells, 30);
        EXPECT_EQ(r.e.n_prims, 90);
        // Every carbon has its s and L shell, every hydrogen its s shell, on the right atom.
        int s = 0;
        // s is the index of the atom's first shell and moves by 2 for carbon and 1 for hydrogen.
        // One atom with a wrong number of shells would shift the checks of those after it.
        for (int a = 1; a <= 20; ++a) {
            if (labels[a - 1] == "C") {
                EXPECT_EQ(r.e.sh_atom[s], a);
                EXPECT_EQ(r.e.sh_type[s], 0);
                EXPECT_EQ(r.e.sh_type[s + 1], -1);
                EXPECT_EQ(r.e.sh_atom[s + 1], a);
                s += 2;
            } else {
                EXPECT_EQ(r.e.sh_atom[s], a);
                EXPECT_EQ(r.e.sh_type[s], 0);
                // The stored start counts from 1, hence the minus 1. Comparing the exponent shows
                // that the atom got the primitives of a hydrogen block and not merely a shell of
                // the right type.
                EXPECT_DOUBLE_EQ(r.e.prim_exp[r.e.sh_prim_start[s] - 1], 3.4252509);
                s += 1;
            }
        }
    }
}

TEST(GamessBasis, ExpansionRulesAndChecks) {
    // Water in C2v: O (shells 1, 2), the printed H carries the number of the second H (4).
    const std::string water = kTableHead + " O\n\n" + prim(1, "S", 1, 130.0) + "\n" + prim(2, "L", 2, 5.0, "0.1 0.2") +
                              "\n H\n\n" + prim(4, "S", 3, 3.4) + "\n";
    const gamess_shell_table w = read_table(water).t;
    // O takes shells 1 and 2, so number 4 on the printed H leaves shell 3 for atom 2 and shell 4
    // for atom 3. The H block is used twice, and three printed shells become the four of the
    // total.
    expand_result r = expand(w, {"O", "H", "H"}, {8.0, 1.0, 1.0}, 4);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.e.sh_atom, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(r.e.sh_type, (std::vector<int>{0, -1, 0, 0}));
    // Both hydrogens get a primitive of their own, at 3 and 4, instead of sharing one entry.
    EXPECT_EQ(r.e.sh_prim_start, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(r.e.has_sp_shell);

    // One block per atom: taken unchanged, even when the total disagrees.
    r = expand(w, {"O", "H"}, {8.0, 1.0}, 99);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.e.n_shells, 3);

    // A label line with nothing under it gives an atom without shells and no division by zero.
    const gamess_shell_table g =
        read_table(kTableHead + " O\n" + prim(1, "S", 1, 130.0) + prim(2, "S", 2, 5.0) + " BQ\n\n H\n" + prim(4, "S", 3, 3.4)).t;
    // BQ has to count as a block although no shell follows it, or the blocks would no longer line
    // up with the atom labels.
    ASSERT_EQ(g.block_labels.size(), 3u);
    r = expand(g, {"O", "BQ", "H", "H"}, {8.0, 0.0, 1.0, 1.0}, 4);
    ASSERT_EQ(r.status, 0) << r.out;
    // Atom 2 is the BQ without shells and does not appear. The H block serves atoms 3 and 4, which
    // makes 2 + 0 + 2 = 4 shells.
    EXPECT_EQ(r.e.sh_atom, (std::vector<int>{1, 1, 3, 4}));

    struct Case {
        const char* what;
        std::vector<std::string> labels;
        std::vector<double> charges;
        int t_sh;
        std::string out;
    } cases[] = {
        {"too many printed atoms", {"O"}, {8.0}, 4,
         "  gamess: basis section lists more atoms than molecule has (n_printed=2, n_atoms_total=1\n"
         "          Refusing to second-guess; check $DATA / COORD setting.\n"},
        {"label of no block", {"O", "N", "H"}, {8.0, 7.0, 1.0}, 4,
         "  gamess: atom 2 (N) has no basis block of its label in the ATOMIC BASIS SET table.\n"},
        {"owned block of another label", {"H", "O", "H"}, {1.0, 8.0, 1.0}, 4,
         "  gamess: atom 1 (H) meets the basis block of O at shell 1.\n"},
        {"equivalent atoms with other charges", {"O", "H", "H"}, {8.0, 1.0, 2.0}, 4,
         "  gamess: atoms 2 and 3 (H) share a basis block but not their nuclear charge.\n"},
        {"shell total", {"O", "H", "H"}, {8.0, 1.0, 1.0}, 5,
         "  gamess: expanded shell count 4 does not match TOTAL NUMBER OF BASIS SET SHELLS=5\n"},
        {"shell total of four atoms", {"O", "H", "H", "H"}, {8.0, 1.0, 1.0, 1.0}, 4,
         "  gamess: expanded shell count 5 does not match TOTAL NUMBER OF BASIS SET SHELLS=4\n"},
    };
    // All cases expand the water table with its blocks O and H. O brings two shells and each H
    // one, so two H give 4 against a total of 5, and three H give 5 against 4. In the third case
    // the order of the atoms is wrong: atom 1 is an H but shell 1 belongs to O.
    for (const auto& c : cases) {
        const expand_result e = expand(w, c.labels, c.charges, c.t_sh);
        EXPECT_EQ(e.status, 4) << c.what;
        EXPECT_EQ(e.out, c.out) << c.what;
    }
}

TEST(GamessBasis, AppendBlockCapacities) {
    // Two shells, S with two primitives and P with one. The limits passed below are set against
    // these 2 shells and 3 primitives.
    const gamess_shell_table w =
        read_table(kTableHead + " O\n" + prim(1, "S", 1, 130.0) + prim(1, "S", 2, 30.0) + prim(2, "P", 3, 5.0)).t;
    gamess_shell_table e;
    int status = -1;
    testing::internal::CaptureStdout();
    // 1 and 2 select the two shells, 3 is the expected number of primitives and 7 the target atom;
    // the shell and primitive capacities follow. Two shells do not fit into 1, and nothing may be
    // appended before that is found.
    append_basis_block(w, 1, 2, 3, 7, 1, 10, e, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: expand_symmetry_basis shell capacity overflow\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(e.n_shells, 0);
    testing::internal::CaptureStdout();
    // The shells now fit into 10, but three primitives do not fit into 2. The same e is used for
    // all three calls, so shells left behind here would show in the final lists.
    append_basis_block(w, 1, 2, 3, 7, 10, 2, e, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: expand_symmetry_basis primitive capacity overflow\n");
    EXPECT_EQ(status, 4);
    testing::internal::CaptureStdout();
    // There is room enough and only the expected count is wrong: 2+1=3 against 4. This is found
    // after the copying, so a caller has to go by the status and cannot take e as unchanged.
    append_basis_block(w, 1, 2, 4, 7, 10, 10, e, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  gamess: append_basis_block prim count mismatch (got 3 expected 4\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(e.n_shells, 2);   // the shells stay appended
    EXPECT_EQ(e.sh_atom, (std::vector<int>{7, 7}));
    EXPECT_EQ(e.sh_nprim, (std::vector<int>{2, 1}));
}
