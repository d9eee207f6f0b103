// Stage dumps B-G of the GFN2-xTB set-up, through the dump functions.
#include "xtb/dumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/fortran_format.h"
#include "core/overlap.h"
#include "xtb/basis.h"
#include "xtb/hamiltonian.h"
#include "xtb_molecules.h"

namespace pravik {
namespace {

// A dump opens with a newline, so l[0] is empty and the BEGIN line is l[1]. The newline at the end
// adds no further element, so l.back() is the END line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// rfind with start 0 can match only at the beginning of a line. The blank that ends the prefixes
// passed in keeps a tag from also counting longer tags that start the same way.
int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

wavefunction water() { return test::with_gfn2_basis_and_overlap(test::xtb_molden_atoms("h2o")); }

TEST(Gfn2StageDumps, StageSelection) {
    struct Case {
        const char* value;  // nullptr: unset
        char code;
        bool selected;
    };
    // Blanks after the letter are ignored, but a blank before it, a second letter or lower case
    // prevents the match. In the last case B and seven blanks fill the eight characters, so the x
    // is not seen.
    const Case cases[] = {{"B", 'B', true},  {"B   ", 'B', true}, {"b", 'B', false}, {" B", 'B', false},
                          {"BB", 'B', false}, {"G", 'B', false},  {nullptr, 'B', false}, {"E", 'E', true},
                          {"B       x", 'B', true}};  // read into 8 characters
    for (const Case& c : cases) {
        // setenv needs a real string, so the unset case has its own branch.
        if (c.value)
            setenv("PRAVIK_STAGE", c.value, 1);
        else
            unsetenv("PRAVIK_STAGE");
        EXPECT_EQ(gfn2_stage_requested(c.code), c.selected) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests.
    unsetenv("PRAVIK_STAGE");
}

TEST(Gfn2StageDumps, BasisOfWater) {
    const wavefunction wf = water();
    const std::vector<std::string> l = lines_of(test::capture_stdout([&] { gfn2_dump_stage_b(wf); }));
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], "STAGE_B_BEGIN Pravik");
    EXPECT_EQ(l[2], "STAGE_B nsh= 4");
    EXPECT_EQ(l[3], "STAGE_B nao= 6");
    EXPECT_EQ(l[4], "STAGE_B maxl= 1");
    EXPECT_EQ(l[5], "STAGE_B shell 1 atom= 1 L= 0 nprim= 4");
    EXPECT_EQ(l[6], "STAGE_B prim 1 1 " + fmt_es(wf.prim_exp[0], 24, 17) + " " + fmt_es(wf.prim_coef[0], 24, 17));
    EXPECT_EQ(count_prefix(l, "STAGE_B shell "), 4);
    EXPECT_EQ(count_prefix(l, "STAGE_B prim "), 14);
    EXPECT_EQ(l[10], "STAGE_B shell 2 atom= 1 L= 1 nprim= 4");
    EXPECT_EQ(l[15], "STAGE_B shell 3 atom= 2 L= 0 nprim= 3");
    EXPECT_EQ(l[19], "STAGE_B shell 4 atom= 3 L= 0 nprim= 3");
    EXPECT_EQ(l[23], "STAGE_B ao 1 sh= 1 atom= 1");
    EXPECT_EQ(l[28], "STAGE_B ao 6 sh= 4 atom= 3");
    EXPECT_EQ(l[29], "STAGE_B_END");
    EXPECT_EQ(l.size(), 30u);
}

TEST(Gfn2StageDumps, ElectronCounts) {
    const wavefunction wf = water();
    const std::string out = test::capture_stdout([&] { gfn2_dump_stage_c(wf); });
    // The whole text is compared, so order, spacing and the blank in the sign column count too.
    // The reference populations must add up: shells 1 and 2 hold 2 + 4 = 6 on atom 1, and the
    // atoms hold 6 + 1 + 1 = 8 electrons.
    EXPECT_EQ(out,
              "\nSTAGE_C_BEGIN Pravik\n"
              "STAGE_C nocc=  8.00000000000000000E+00\n"
              "STAGE_C nel_a=  4.00000000000000000E+00\n"
              "STAGE_C nel_b=  4.00000000000000000E+00\n"
              "STAGE_C nel_tot=  8.00000000000000000E+00\n"
              "STAGE_C nuhf= 0\n"
              "STAGE_C n0at 1 =  6.00000000000000000E+00\n"
              "STAGE_C n0at 2 =  1.00000000000000000E+00\n"
              "STAGE_C n0at 3 =  1.00000000000000000E+00\n"
              "STAGE_C n0sh 1 =  2.00000000000000000E+00\n"
              "STAGE_C n0sh 2 =  4.00000000000000000E+00\n"
              "STAGE_C n0sh 3 =  1.00000000000000000E+00\n"
              "STAGE_C n0sh 4 =  1.00000000000000000E+00\n"
              "STAGE_C_END\n");
    // Doublet cation: 7 electrons, one unpaired; a triplet request on an odd count keeps 1.
    for (int mult : {2, 3}) {
        // A copy per pass leaves the neutral record as it was. Multiplicity 3 asks for two
        // unpaired electrons, which 7 electrons cannot give, so both passes expect 4 alpha and 3
        // beta.
        wavefunction ion = wf;
        ion.charge = 1;
        ion.multiplicity = mult;
        const std::string c = test::capture_stdout([&] { gfn2_dump_stage_c(ion); });
        EXPECT_NE(c.find("STAGE_C nocc=  7.00000000000000000E+00\n"), std::string::npos);
        // Searching for both lines as one string also requires nel_b to follow nel_a directly.
        EXPECT_NE(c.find("STAGE_C nel_a=  4.00000000000000000E+00\nSTAGE_C nel_b=  3.00000000000000000E+00\n"),
                  std::string::npos);
        EXPECT_NE(c.find("STAGE_C nuhf= 1\n"), std::string::npos);
    }
}

TEST(Gfn2StageDumps, StartPopulationsOfANeutralMolecule) {
    const wavefunction wf = water();
    const std::vector<std::string> l = lines_of(test::capture_stdout([&] { gfn2_dump_stage_d(wf); }));
    // Line ranges for 3 atoms and 4 shells: qat 2 to 4, dq_shell 5 to 8, dpat 3 * 3 lines from 9,
    // qpat 3 * 6 lines from 18, then the END line at 36.
    EXPECT_EQ(l[1], "STAGE_D_BEGIN Pravik");
    EXPECT_EQ(l[2], "STAGE_D qat 1 =  0.00000000000000000E+00");
    EXPECT_EQ(l[5], "STAGE_D dq_shell 1 =  0.00000000000000000E+00");
    EXPECT_EQ(l[9], "STAGE_D dpat 1 1  0.00000000000000000E+00");
    EXPECT_EQ(l[18], "STAGE_D qpat 1 1  0.00000000000000000E+00");
    EXPECT_EQ(l[35], "STAGE_D qpat 3 6  0.00000000000000000E+00");
    EXPECT_EQ(l[36], "STAGE_D_END");
    // The blank before the 0 matters: a negative zero would print a minus sign there and fail.
    for (std::size_t i = 2; i < 36; ++i) EXPECT_NE(l[i].find(" 0.00000000000000000E+00"), std::string::npos) << l[i];
}

// The E dump: the S triangle, then all AO pairs with dipoles about AO j's atom and traceless
// quadrupoles in the order xx, xy, yy, xz, yz, zz.
TEST(Gfn2StageDumps, IntegralsOfWater) {
    const wavefunction wf = water();
    // Starts at -1 so that the 0 checked below can only come from the call.
    int status = -1;
    const std::vector<std::string> l = lines_of(test::capture_stdout([&] { status = gfn2_dump_stage_e(wf); }));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(l[2], "STAGE_E nao= 6");
    EXPECT_EQ(l[3], "STAGE_E ao 1 sh= 1");
    EXPECT_EQ(count_prefix(l, "STAGE_E S "), 21);
    // The moments are printed for all 6 * 6 = 36 ordered pairs, unlike S with its 21, because the
    // dipole origin depends on which AO comes second.
    EXPECT_EQ(count_prefix(l, "STAGE_E D "), 3 * 36);
    EXPECT_EQ(count_prefix(l, "STAGE_E Q "), 6 * 36);
    EXPECT_EQ(l[9], "STAGE_E S 1 1 " + fmt_es(wf.S_ao(0, 0), 24, 17));
    EXPECT_EQ(l.back(), "STAGE_E_END");
    // The s function of O about its own centre has no dipole (up to the small difference between
    // the origin's bohr factor and the integrals' one), and the traceless quadrupoles of every pair
    // sum to zero over xx, yy, zz.
    std::size_t first_d = 0;
    while (l[first_d].rfind("STAGE_E D ", 0) != 0) ++first_d;
    // The prefix "STAGE_E D 1 1 1 " is 16 characters long, and the number starts right after it.
    for (int k = 0; k < 3; ++k) EXPECT_LT(std::fabs(std::stod(l[first_d + k].substr(16))), 1e-10) << l[first_d + k];
    EXPECT_EQ(l[first_d + 3].substr(0, 16), "STAGE_E Q 1 1 1 ");
    // Each pair takes nine lines, three dipoles and then six quadrupoles, so xx, yy and zz are at
    // p + 3, p + 5 and p + 8. The value is the last 24 characters of a line. The bound p + 8 stops
    // the loop before the END line.
    for (std::size_t p = first_d; p + 8 < l.size(); p += 9) {
        const double xx = std::stod(l[p + 3].substr(l[p + 3].size() - 24));
        const double yy = std::stod(l[p + 5].substr(l[p + 5].size() - 24));
        const double zz = std::stod(l[p + 8].substr(l[p + 8].size() - 24));
        EXPECT_NEAR(xx + yy + zz, 0.0, 1e-13) << l[p + 3];
    }
    // A record whose AO count is smaller than its shells need is refused by the integrals, with
    // the error line alone.
    wavefunction bad = wf;
    // The four shells need 1 + 3 + 1 + 1 = 6 functions, so 5 is one too few.
    bad.n_ao = 5;
    const std::string err = test::capture_stdout([&] { status = gfn2_dump_stage_e(bad); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "  ERROR: STAGE_E compute_ao_multipoles 1\n");
}

TEST(Gfn2StageDumps, CoordinationNumbersAndCoreHamiltonian) {
    const wavefunction wf = water();
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    const std::string f = test::capture_stdout([&] { gfn2_dump_stage_f(wf, cn); });
    // The expected text is built from the same cn that is passed in, so this tests layout and
    // digits, not the coordination numbers themselves.
    EXPECT_EQ(f, "\nSTAGE_F_BEGIN Pravik\nSTAGE_F nat= 3\nSTAGE_F cn 1 = " + fmt_es(cn[0], 24, 17) +
                     "\nSTAGE_F cn 2 = " + fmt_es(cn[1], 24, 17) + "\nSTAGE_F cn 3 = " + fmt_es(cn[2], 24, 17) +
                     "\nSTAGE_F_END\n");
    // With one atom the list is a single line, and a zero must still be printed in full.
    const std::vector<double> lone = {0.0};
    wavefunction atom = test::atoms_at({26}, {0, 0, 0});
    EXPECT_EQ(test::capture_stdout([&] { gfn2_dump_stage_f(atom, lone); }),
              "\nSTAGE_F_BEGIN Pravik\nSTAGE_F nat= 1\nSTAGE_F cn 1 =  0.00000000000000000E+00\nSTAGE_F_END\n");

    Matrix H0(wf.n_ao, wf.n_ao);
    int ierr = -1;
    build_h0_gfn2(wf, cn, H0, ierr);
    ASSERT_EQ(ierr, 0);
    const std::vector<std::string> l = lines_of(test::capture_stdout([&] { gfn2_dump_stage_g(wf, cn, H0); }));
    EXPECT_EQ(l[2], "STAGE_G nsh= 4");
    EXPECT_EQ(l[3], "STAGE_G nao= 6");
    // The first atom is oxygen, so the parameter tables are read at its atomic number 8, shell 0.
    // The expected self-energy is the level minus kcn times the atom's coordination number.
    EXPECT_EQ(l[4], "STAGE_G selfenergy 1 = " + fmt_es(gfn2_level[8][0] - gfn2_kcn[8][0] * cn[0], 24, 17));
    EXPECT_EQ(l[8], "STAGE_G ao 1 sh= 1");
    EXPECT_EQ(l[14], "STAGE_G H0 1 1 " + fmt_es(H0(0, 0), 24, 17));
    EXPECT_EQ(l[15], "STAGE_G H0 1 2  0.00000000000000000E+00");  // s and p of one atom
    EXPECT_EQ(count_prefix(l, "STAGE_G H0 "), 21);
    EXPECT_EQ(l.back(), "STAGE_G_END");
}

}  // namespace
}  // namespace pravik
