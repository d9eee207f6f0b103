// FCHK reader: file image and record readers, MO records, natural occupations, the charge
// check, and whole files from independent programs (psi4, Gaussian, Q-Chem) with their
// reference numbers.
#include "readers/fchk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::testdata;

// Builds a file image straight from a string, so record readers can be tested without a file on
// disk. The text has to be in buf before fchk_index_lines runs, because the line index is made
// from it.
FchkImage image_of(const std::string& text) {
    FchkImage img;
    img.buf = text;
    fchk_index_lines(img);
    return img;
}

// Writes the header line of an array record: the name padded to 43 columns, the type letter in
// column 44, then N= and the count right-aligned to end in column 61. The values are not written
// here; callers append them, which lets a test announce a count that its values do not match.
std::string header(const std::string& name, char type, int n) {
    return pad_right(name, 43) + type + "   N=" + fmt_i(n, 12) + "\n";
}
// Writes a one-line record. The value is right-aligned in 17 columns after the type letter, so it
// ends in column 61, where header() ends its count.
std::string scalar(const std::string& name, char type, const std::string& value) {
    return pad_right(name, 43) + type + pad_left(value, 17) + "\n";
}

// ---------------------------------------------------------------------------------------------
// File image and key matching

TEST(FchkImage, LineIndexAndCrLf) {
    FchkImage a = image_of("one\r\ntwo\r\n");
    EXPECT_EQ(a.n_lines, 3);
    EXPECT_EQ(fchk_get_line(a, 1), "one");
    EXPECT_EQ(fchk_get_line(a, 2), "two");
    EXPECT_EQ(fchk_get_line(a, 3), "");
    EXPECT_EQ(fchk_get_line(a, 0), "");
    EXPECT_EQ(fchk_get_line(a, 4), "");
    FchkImage b = image_of("last line without end");
    EXPECT_EQ(b.n_lines, 1);
    EXPECT_EQ(fchk_get_line(b, 1), "last line without end");
    FchkImage e = image_of("");
    EXPECT_EQ(e.n_lines, 1);
    EXPECT_EQ(fchk_get_line(e, 1), "");
    // A lone CR is not a line break.
    FchkImage c = image_of("a\rb\n");
    EXPECT_EQ(c.n_lines, 2);
    EXPECT_EQ(fchk_get_line(c, 1), "a\rb");
}

TEST(FchkImage, KeyMatching) {
    const std::string text = "title\n\n" + scalar("Number of atomsX", 'I', "7") + " Number of atoms  I 5\n" +
                             scalar("Number of atoms", 'I', "12");
    FchkImage img = image_of(text);
    EXPECT_EQ(fchk_find_key_line(img, "Number of atoms"), 5);
    EXPECT_EQ(fchk_find_key_line(img, "Number of atoms      "), 5);  // trailing blanks ignored
    EXPECT_EQ(fchk_find_key_line(img, "Number of bonds"), 0);
    int v = -1, st = -1;
    fchk_read_int(img, "Number of atoms", v, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(v, 12);
    // CR-LF reads alike.
    std::string crlf;
    // Puts a CR before each LF, leaving the text otherwise the same, so the same record must be
    // found and read.
    for (char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    FchkImage img2 = image_of(crlf);
    v = -1;
    fchk_read_int(img2, "Number of atoms", v, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(v, 12);
    // A tab right after the name does not end it.
    FchkImage img3 = image_of("Charge\tI 3\n");
    EXPECT_EQ(fchk_find_key_line(img3, "Charge"), 0);
    // Names are compared over at most 43 characters.
    const std::string longname(50, 'A');
    FchkImage img4 = image_of(longname.substr(0, 43) + "B I 1\n" + longname.substr(0, 43) + " I 1\n");
    EXPECT_EQ(fchk_find_key_line(img4, longname), 2);
}

TEST(FchkRecords, ScalarValues) {
    struct Case {
        std::string value;
        int status;
        int expect;
    };
    // On failure the status is 1 and the variable keeps what it held, here the 99 set before each
    // call. An integer with a point or an exponent is refused, not rounded. A field of 32
    // characters still reads (31 zeros and a 1 give 1), while 33 zeros are refused although their
    // value would fit; 99999999999 does not fit an int.
    const Case cases[] = {
        {"-3", 0, -3},
        {"+4", 0, 4},
        {"1.5", 1, 99},
        {"1E3", 1, 99},
        {std::string(32, '1').replace(0, 31, std::string(31, '0')), 0, 1},  // 32 characters
        {std::string(33, '0'), 1, 99},
        {"99999999999", 1, 99},
        {"abc", 1, 99},
    };
    for (const Case& c : cases) {
        FchkImage img = image_of("Charge                                     I " + c.value + "\n");
        int v = 99, st = -1;
        fchk_read_int(img, "Charge", v, st);
        EXPECT_EQ(st, c.status) << c.value;
        EXPECT_EQ(v, c.expect) << c.value;
    }
    // The key is found but nothing follows it, which counts as a failed read. Here st starts at 0,
    // so the check passes only if the reader really sets it.
    FchkImage blank = image_of("Charge      \n");
    int v = 5, st = 0;
    fchk_read_int(blank, "Charge", v, st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(v, 5);
}

TEST(FchkRecords, IntegerArrays) {
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::vector<int> values;
    };
    const std::string h3 = header("Atomic numbers", 'I', 3);
    // Values are taken across line breaks until N of them are read, and what is left on the last
    // line is ignored. Blanks, tabs and commas separate them. A record that ends early, at the end
    // of the file or at the next header, gives no partial result: 8 values for an announced 10
    // leave the array empty.
    const Case cases[] = {
        {"split 2 + 1", h3 + "  8  1\n  1\n", 0, {8, 1, 1}},
        {"blank line first", h3 + "\n   8 1 1\n", 0, {8, 1, 1}},
        {"commas and tabs", h3 + " 8,\t1 ,1\n", 0, {8, 1, 1}},
        {"more on the line than needed", header("Atomic numbers", 'I', 3) + " 1 2 3 4 5 6 7\n", 0, {1, 2, 3}},
        {"N=0", header("Atomic numbers", 'I', 0), 0, {}},
        {"no N=", "Atomic numbers                             I 3\n 1 2 3\n", 1, {}},
        {"unreadable count", "Atomic numbers                             I   N= x\n 1 2 3\n", 1, {}},
        {"end of file", header("Atomic numbers", 'I', 10) + " 1 2 3 4 5\n 6 7 8\n", 1, {}},
        {"next record header", header("Atomic numbers", 'I', 10) + " 1 2 3 4 5\n 6 7 8\n" +
                                   header("Shell types", 'I', 2) + " 0 1\n",
         1, {}},
        {"a word among the values", h3 + " 8 x 1\n 1\n", 1, {}},
        {"a decimal point", h3 + " 8 1.0 1\n", 1, {}},
        {"count beyond the file", header("Atomic numbers", 'I', 2000000000) + " 1 2\n", 1, {}},
    };
    for (const Case& c : cases) {
        FchkImage img = image_of("title\ncalc\n" + c.body);
        // The 42 is there to be removed: a successful read must replace the contents rather than
        // append to them, and a failed one must leave the vector empty.
        std::vector<int> out = {42};
        int st = -1;
        // With 0 as the third argument the length is taken from the record itself: N=3 and N=0 are
        // both accepted.
        fchk_read_int_array(img, "Atomic numbers", 0, out, st);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(out, c.values) << c.what;
    }
}

TEST(FchkRecords, RealArrays) {
    // Mixes Fortran D exponents in both cases with a comma and a tab as separators. The values 1,
    // 0.25 and -3 are exact in binary, so the vectors can be compared with plain equality.
    FchkImage img = image_of(header("Nuclear charges", 'R', 3) + "  1.0D+00, 2.5d-1\t-3\n");
    std::vector<double> out;
    int st = -1;
    fchk_read_real_array(img, "Nuclear charges", 3, out, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(out, (std::vector<double>{1.0, 0.25, -3.0}));
    // The words nan and inf are refused even though C++ number parsing would accept them, and the
    // third text holds two values where three are announced. On the first pass out still has the
    // values read above, so the empty check shows that a failure clears it.
    for (const char* bad : {"  1.0 nan 2.0\n", "  1.0 inf 2.0\n", "  1.0 2.0\n"}) {
        FchkImage b = image_of(header("Nuclear charges", 'R', 3) + bad);
        fchk_read_real_array(b, "Nuclear charges", 3, out, st);
        EXPECT_EQ(st, 1) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

// ---------------------------------------------------------------------------------------------
// MO records

std::string mo_file(int nbf, int nmo, bool beta, int alpha_values) {
    // Writes a file with orbital energies -1.0, -0.9, -0.8 and so on, and coefficients that are 1
    // on the diagonal. The beta set, when asked for, has 2 on its diagonal to tell it from alpha,
    // and no beta energies are written. Passing an alpha_values other than nbf * nmo makes an
    // alpha record of the wrong size.
    std::ostringstream s;
    s << "title\ncalc\n";
    s << header("Alpha Orbital Energies", 'R', nmo);
    for (int j = 0; j < nmo; ++j) s << " " << -1.0 + 0.1 * j << "\n";
    s << header("Alpha MO coefficients", 'R', alpha_values);
    // Coefficients run orbital by orbital, nbf values each, so every (nbf + 1)th one lies on the
    // diagonal: for nbf = 4 these are i = 0, 5, 10 and 15.
    for (int i = 0; i < alpha_values; ++i) s << " " << (i % (nbf + 1) == 0 ? 1.0 : 0.0) << "\n";
    if (beta) {
        s << header("Beta MO coefficients", 'R', nbf * nmo);
        for (int i = 0; i < nbf * nmo; ++i) s << " " << (i % (nbf + 1) == 0 ? 2.0 : 0.0) << "\n";
    }
    return s.str();
}

// Serves as a basis transformation that leaves the coefficients as read, so the tests can compare
// them with the file, and as the overlap of an orthonormal basis.
Matrix identity(int n) {
    Matrix T(n, n, 0.0);
    for (int i = 0; i < n; ++i) T(i, i) = 1.0;
    return T;
}

TEST(FchkMos, RestrictedOccupations) {
    const int nbf = 10, nmo = 10;
    FchkImage img = image_of(mo_file(nbf, nmo, false, nbf * nmo));
    wavefunction wf;
    // With 5 alpha and 3 beta electrons and no beta record, one set of orbitals holds both spins:
    // the first 3 get occupation 2, the next 5 - 3 = 2 get 1, and the rest are empty. Spin 0 marks
    // an orbital shared by both spins.
    fchk_read_mos(img, nbf, nmo, 5, 3, identity(nbf), wf);
    ASSERT_EQ(wf.n_mo, 10);
    EXPECT_EQ(wf.mo_occ, (std::vector<double>{2, 2, 2, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(wf.mo_spin, std::vector<int>(10, 0));
    EXPECT_DOUBLE_EQ(wf.mo_energy[2], -0.8);
    EXPECT_DOUBLE_EQ(wf.mo_coeffs(3, 3), 1.0);
}

TEST(FchkMos, UnrestrictedSets) {
    const int nbf = 4, nmo = 4;
    FchkImage img = image_of(mo_file(nbf, nmo, true, nbf * nmo));
    wavefunction wf;
    // A beta record doubles the orbital count. All alpha orbitals come first with spin 1, then the
    // beta ones with spin 2, and each set is filled from its own start: 3 of 4, then 2 of 4.
    fchk_read_mos(img, nbf, nmo, 3, 2, identity(nbf), wf);
    ASSERT_EQ(wf.n_mo, 8);
    EXPECT_EQ(wf.mo_occ, (std::vector<double>{1, 1, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(wf.mo_spin, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
    // Column 5 is the second beta orbital, as the 4 alpha orbitals take columns 0 to 3. The 2.0
    // shows that it came from the beta record.
    EXPECT_DOUBLE_EQ(wf.mo_coeffs(1, 5), 2.0);
    EXPECT_DOUBLE_EQ(wf.mo_energy[5], 0.0);  // no beta energies: zeros
}

TEST(FchkMos, MisSizedAlphaLeavesNoOrbitals) {
    const int nbf = 4, nmo = 4;
    // One value short: the record is well formed with 15 values, but 4 x 4 orbitals need 16. The
    // whole set is then dropped instead of being filled in part.
    FchkImage img = image_of(mo_file(nbf, nmo, false, nbf * nmo - 1));
    wavefunction wf;
    fchk_read_mos(img, nbf, nmo, 2, 2, identity(nbf), wf);
    EXPECT_EQ(wf.n_mo, 0);
    EXPECT_TRUE(wf.mo_coeffs.empty());
}

TEST(FchkMos, OrbitalEnergyThatDoesNotReadIsRefused) {
    const int nbf = 4, nmo = 4;
    std::string text = mo_file(nbf, nmo, false, nbf * nmo);
    // Finds the energy of the second orbital, which mo_file prints alone on its line. The pattern
    // is 6 characters long including its line feed, hence the 6 in the replace below.
    const std::size_t at = text.find(" -0.9\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, " -0.9e4-01\n");  // a byte slipped into an exponent
    FchkImage img = image_of(text);
    wavefunction wf;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fchk_read_mos(img, nbf, nmo, 2, 2, identity(nbf), wf));
    // Flushed while the capture is still running, so that a message held back by the console is
    // part of the text examined below.
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  fchk: malformed or truncated section: Alpha Orbital Energies (line "), std::string::npos)
        << out;
    EXPECT_NE(out.find("'-0.9e4-01' is not a number"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------
// Natural occupations and the charge check

TEST(FchkNaturalOccupations, DescendingAgainstOverlap) {
    // The occupations are the eigenvalues of the density taken with the overlap, returned from
    // largest to smallest. With a unit overlap, diag(1, 2, 0) must come back as 2, 1, 0.
    Matrix D(3, 3, 0.0), S = identity(3);
    D(0, 0) = 1.0;
    D(1, 1) = 2.0;
    std::vector<double> occ;
    natural_occupations_gen(D, S, 3, occ);
    ASSERT_EQ(occ.size(), 3u);
    EXPECT_NEAR(occ[0], 2.0, 1e-14);
    EXPECT_NEAR(occ[1], 1.0, 1e-14);
    EXPECT_NEAR(occ[2], 0.0, 1e-14);
    // A single function with density 0.5 and overlap 2 has occupation 0.5 * 2 = 1. Without the
    // overlap the answer would be 0.5, so this case shows that S is used.
    Matrix d1(1, 1, 0.5), s1(1, 1, 2.0);
    natural_occupations_gen(d1, s1, 1, occ);
    ASSERT_EQ(occ.size(), 1u);
    EXPECT_NEAR(occ[0], 1.0, 1e-14);
    // An overlap that is not positive definite: warning, zeros, and the LAPACK code.
    Matrix bad(2, 2, 0.0);
    bad(0, 0) = -1.0;
    bad(1, 1) = 1.0;
    int info = 0;
    testing::internal::CaptureStdout();
    // The info pointer may be left out, as in the calls above; it is passed here to get at the
    // solver's code. The vector comes in with one element from the previous call and must leave
    // with two zeros.
    natural_occupations_gen(identity(2), bad, 2, occ, &info);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(info, 0);
    EXPECT_EQ(occ, (std::vector<double>{0.0, 0.0}));
    // A result of 0 from rfind with start position 0 means that the output begins with this text.
    // The number after it is left unchecked.
    EXPECT_EQ(out.rfind("  WARN: dsygv ITYPE=2 returned info = ", 0), 0u) << out;
}

// Fills in just the atoms, nuclear charges, electron count and total charge, with no basis or
// density. The symbols matter because the message prints them for heavy atoms; elements other than
// the two spelled out get a made-up one such as Z8.
wavefunction charged(const std::vector<int>& z, const std::vector<double>& q, int n_el, int charge) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(z.size());
    wf.atomic_numbers = z;
    wf.nuclear_charges = q;
    wf.n_electrons = n_el;
    wf.charge = charge;
    for (int zz : z)
        wf.atom_symbols.push_back(zz == 42 ? "Mo" : (zz == 17 ? "Cl" : std::string("Z").append(fmt_i0(zz))));
    return wf;
}

// A line feed at the very end yields no extra empty line, so the line count alone cannot tell
// whether the text ends in one.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

TEST(FchkChargeCheck, ValueFormsAndThreshold) {
    struct C2 {
        double q0;
        int n_el;
        int charge;
        const char* value;  // nullptr: no box
    };
    // One Mo (Z = 42) with a variable nuclear charge and one O.
    const C2 table[] = {
        {42.0, 50, 0, nullptr},     // d = 0
        {50.5, 58, 0, nullptr},     // d = 0.5 exactly: no box
        {102.0, 50, 0, "+60"},      // d = 60
        {102.0005, 50, 0, "+60"},   // within 0.001 of an integer
        {101.5, 50, 0, "+59.50"},   // two decimals
        {14.0, 50, 0, "-28"},       // negative
        {42.75, 50, 0, "+0.75"},
    };
    for (const C2& c : table) {
        wavefunction wf = charged({42, 8}, {c.q0, 8.0}, c.n_el, c.charge);
        check_fchk_charge_consistency(wf);
        if (!c.value) {
            EXPECT_FALSE(wf.has_fatal_message) << c.q0;
            continue;
        }
        ASSERT_TRUE(wf.has_fatal_message) << c.q0;
        const auto lines = split_lines(wf.fatal_message);
        ASSERT_EQ(lines.size(), 34u);
        EXPECT_EQ(lines[1], std::string("    ERROR! - inconsistent fchk: sum(Nuclear charges) - (N_electrons + Charge) = ") +
                                c.value + "; ECP quirk?");
        EXPECT_EQ(lines[33], "    Heavy atoms (Z > 18) found:  Mo (atom 1)");
        // Checked on its own because split_lines gives the same 34 lines with or without a final
        // line feed.
        EXPECT_NE(wf.fatal_message.back(), '\n');
    }
    // Light atoms only: never a box.
    wavefunction light = charged({8, 1}, {18.0, 1.0}, 10, 0);
    check_fchk_charge_consistency(light);
    EXPECT_FALSE(light.has_fatal_message);
}

TEST(FchkChargeCheck, BoxLayoutAndHeavyAtomList) {
    // Eight atoms, of which the second is oxygen, leave seven heavy ones. The list names six with
    // their 1-based position among all atoms, so atom 2 is skipped, and the seventh becomes the
    // dots.
    std::vector<int> z(8, 42);
    z[1] = 8;
    std::vector<double> q(z.begin(), z.end());
    // Each nuclear charge equals the full Z, so the sum is 7 * 42 + 8 = 302 against 10 electrons,
    // enough to raise the box.
    wavefunction wf = charged(z, q, 10, 0);
    check_fchk_charge_consistency(wf);
    ASSERT_TRUE(wf.has_fatal_message);
    const auto lines = split_lines(wf.fatal_message);
    ASSERT_EQ(lines.size(), 34u);
    std::string rule = "    ";
    // The rule is 42 pairs, 84 characters, after an indent of 4.
    for (int i = 0; i < 42; ++i) rule += "-~";
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines[32], rule);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[19], "    Fix by hand-editing 'Nuclear charges' to use Z_eff per atom.  Example");
    EXPECT_EQ(lines[23], "    Nuclear charges                            R   N=           5");
    EXPECT_EQ(lines[24], "      7.80000000E+01  9.00000000E+00  9.00000000E+00  9.00000000E+00  9.00000000E+00");
    EXPECT_EQ(lines[33],
              "    Heavy atoms (Z > 18) found:  Mo (atom 1), Mo (atom 3), Mo (atom 4), Mo (atom 5), "
              "Mo (atom 6), Mo (atom 7), ...");
}

// ---------------------------------------------------------------------------------------------
// Whole files

struct FileCase {
    const char* path;
    int n_el;
    // Label of the density record that was used, as in Total CC Density. It follows the record and
    // not the method in the file name: the relaxed MP2 file for n2 gives CC.
    const char* density;
    // Among these files it is true exactly where the label is not SCF, but the label is not the
    // whole rule: SingularOverlapStillDecidesPostHf has an SCF record with fractional occupations
    // that sets it too.
    bool post_hf;
    // The charge check raised its box. This does not fail the read; such a file still returns
    // status 0 and a usable density.
    bool ecp_box;
    double trace;  // expected Tr(D.S)
};

const FileCase kFiles[] = {
    {"psi4/fchk/h2o_hf_ccpvdz.fchk", 10, "SCF", false, false, 10.0},
    {"psi4/fchk/h2o_hf_631gd_cart.fchk", 10, "SCF", false, false, 10.0},
    {"psi4/fchk/h2o_hf_ccpvtz.fchk", 10, "SCF", false, false, 10.0},
    {"psi4/fchk/h2o_hf_ccpvtz_cart.fchk", 10, "SCF", false, false, 10.0},
    {"psi4/fchk/benzene_b3lyp_631gd_cart.fchk", 42, "SCF", false, false, 42.0},
    {"psi4/fchk/ch3_uhf_ccpvdz.fchk", 9, "SCF", false, false, 9.0},
    {"psi4/fchk/ch3_rohf_ccpvdz.fchk", 9, "SCF", false, false, 9.0},
    {"psi4/fchk/o2_ub3lyp_631gd_cart.fchk", 16, "SCF", false, false, 16.0},
    {"psi4/fchk/h2o_ccsd_ccpvdz.fchk", 10, "CC", true, false, 10.0},
    {"psi4/fchk/n2_mp2relaxed_df_ccpvdz.fchk", 14, "CC", true, false, 14.0},
    {"external/cclib/fchk/g09_Mo4OCl4-sp.fchk", 52, "SCF", false, false, 52.0},
    {"external/cclib/fchk/g16_C_bigbasis.fchk", 6, "SCF", false, false, 6.0},
    {"external/cclib/fchk/g16_Mo4OCl4-sp.fchk", 52, "SCF", false, false, 52.0},
    {"external/cclib/fchk/g16_dvb_sp.fchk", 70, "SCF", false, false, 70.0},
    {"external/cclib/fchk/g16_dvb_un_sp.fchk", 69, "SCF", false, false, 69.0},
    {"external/cclib/fchk/g16_water_ccsd.fchk", 10, "SCF", false, false, 10.0},
    {"external/cclib/fchk/g16_water_cisd.fchk", 10, "SCF", false, false, 10.0},
    {"external/cclib/fchk/g16_water_mp2.fchk", 10, "MP2", true, false, 10.0},
    {"external/cclib/fchk/qchem54_MoOCl4_sp.fchk", 52, "SCF", false, true, 52.0},
    {"external/cclib/fchk/qchem54_water_mp2.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/2h-azirine-cc.fchk", 22, "CC", true, false, 22.0},
    {"external/iodata/fchk/2h-azirine-ci.fchk", 22, "CI", true, false, 22.0},
    {"external/iodata/fchk/2h-azirine-mp2.fchk", 22, "MP2", true, false, 22.0},
    {"external/iodata/fchk/2h-azirine-mp3.fchk", 22, "SCF", false, false, 22.0},
    // Its stored total holds 5 electrons; without a spin density its restricted open-shell
    // orbitals give the densities.
    {"external/iodata/fchk/ch3_rohf_sto3g_g03.fchk", 9, "SCF", false, false, 9.0},
    {"external/iodata/fchk/ch3_uhf_sto3g.fchk", 9, "SCF", false, false, 9.0},
    {"external/iodata/fchk/h_sto3g.fchk", 1, "SCF", false, false, 1.0},
    {"external/iodata/fchk/he_spdfgh_virtual.fchk", 2, "SCF", false, false, 2.0},
    {"external/iodata/fchk/hf_sto3g.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/li2_g09_nbasis_indep.fchk", 6, "SCF", false, false, 6.0},
    {"external/iodata/fchk/nitrogen-cc.fchk", 7, "CC", true, false, 7.0},
    {"external/iodata/fchk/nitrogen-ci.fchk", 7, "CI", true, false, 7.0},
    {"external/iodata/fchk/nitrogen-mp2.fchk", 7, "MP2", true, false, 7.0},
    {"external/iodata/fchk/nitrogen-mp3.fchk", 7, "SCF", false, false, 7.0},
    {"external/iodata/fchk/o2_cc_pvtz_cart.fchk", 16, "SCF", false, false, 16.0},
    {"external/iodata/fchk/o2_cc_pvtz_pure.fchk", 16, "SCF", false, false, 16.0},
    {"external/iodata/fchk/water_atcharges.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/water_ccpvdz_pure_hf_g03.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/water_dimer_ghost.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/water_hf_sto3g_qchem5.2.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/water_hfs_321g.fchk", 10, "SCF", false, false, 10.0},
    {"external/iodata/fchk/water_sto3g_hf_g03.fchk", 10, "SCF", false, false, 10.0},
    {"external/pysisyphus/fchk/psi4_o_double_cation.fchk", 6, "SCF", false, false, 6.0},
    {"external/pysisyphus/fchk/psi4_oh_minus.fchk", 10, "SCF", false, false, 10.0},
};

// The rows of kFiles that are (external) or are not files of other projects.
void expect_reference_files_read(bool external) {
    for (const FileCase& c : kFiles) {
        if (test::is_external(c.path) != external) continue;
        SCOPED_TRACE(c.path);
        wavefunction wf;
        int status = -1;
        testing::internal::CaptureStdout();
        parse_fchk_file(testdata(c.path), wf, status);
        const std::string out = testing::internal::GetCapturedStdout();
        // A failed ASSERT leaves this function, so files after the first one that cannot be read
        // are not tried. The trace set above names the file in the failure text.
        ASSERT_EQ(status, 0) << out;
        // A successful read prints nothing, not even for the file with the charge box, whose
        // message is only stored in the record.
        EXPECT_EQ(out, "");
        EXPECT_EQ(wf.input_format, 1);
        EXPECT_EQ(wf.n_electrons, c.n_el);
        EXPECT_EQ(wf.density_source, c.density);
        EXPECT_EQ(wf.post_hf_density, c.post_hf);
        EXPECT_EQ(wf.has_fatal_message, c.ecp_box);
        EXPECT_EQ(wf.n_mo, wf.rohf ? wf.n_mo_total : 0);  // orbitals only where they give the density
        int ierr = 0;
        // The strongest check of the whole read: shell order, normalization, the Cartesian or pure
        // choice and the density layout all enter D and S, and a mistake in one of them would
        // generally move the trace away from the electron count.
        EXPECT_NEAR(trace_DS(wf, ierr), c.trace, 2e-6);
        EXPECT_EQ(ierr, 0);
        if (wf.unrestricted) {
            // Must hold before the loop, which indexes the spin densities with the size of the
            // total one. The two spin parts have to add up to the total element by element.
            ASSERT_EQ(wf.D_alpha.rows, wf.n_ao);
            double worst = 0.0;
            for (std::size_t i = 0; i < wf.D_ao.data.size(); ++i)
                worst = std::max(worst, std::fabs(wf.D_alpha.data[i] + wf.D_beta.data[i] - wf.D_ao.data[i]));
            EXPECT_LT(worst, 1e-12);
        } else {
            EXPECT_TRUE(wf.D_alpha.empty());
        }
    }
}

TEST(FchkReader, ReferenceFiles) { expect_reference_files_read(false); }

TEST(FchkReader, ReferenceFilesOfOtherProjects) { expect_reference_files_read(true); }

TEST(FchkReader, CartesianSplitAndAtoms) {
    wavefunction wf;
    int status = -1;
    parse_fchk_file(testdata("psi4/fchk/h2o_hf_631gd_cart.fchk"), wf, status);
    ASSERT_EQ(status, 0);
    // Oxygen has 3 s, 2 p and 1 Cartesian d shell, 3 + 6 + 6 = 15 functions, and each hydrogen has
    // 2, which makes 19. With a pure d shell it would be 18.
    EXPECT_EQ(wf.n_ao, 19);
    EXPECT_EQ(wf.atom_symbols, (std::vector<std::string>{"O", "H", "H"}));
    // The Cartesian d shell of O: an l = 2 sub-shell and an r^2 s sub-shell, coefficient ratio 1/sqrt(5).
    int d = -1;
    for (int s = 0; s < wf.n_shells; ++s)
        if (wf.shell_l[s] == 2) d = s;
    ASSERT_GE(d, 0);
    // Guards the d + 1 accesses below: the s part split off from the d shell is expected directly
    // after it.
    ASSERT_LT(d + 1, wf.n_shells);
    EXPECT_EQ(wf.shell_radpow[d], 0);
    EXPECT_EQ(wf.shell_l[d + 1], 0);
    EXPECT_EQ(wf.shell_radpow[d + 1], 2);
    // First-primitive entries count from 1, while prim_coef is indexed from 0, hence the - 1.
    const int p0 = wf.shell_first_prim[d] - 1, p1 = wf.shell_first_prim[d + 1] - 1;
    EXPECT_NEAR(wf.prim_coef[p1] / wf.prim_coef[p0], std::sqrt(1.0 / 5.0), 1e-14);
    // Coordinates in Angstrom.
    EXPECT_NEAR(wf.coords(0, 0), 1.78924576 * 0.529177210903, 1e-9);
}

TEST(FchkReader, SpShellsAndMultiplicity) {
    wavefunction wf;
    int status = -1;
    parse_fchk_file(testdata("external/iodata/fchk/ch3_uhf_sto3g.fchk"), wf, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(wf.unrestricted);
    EXPECT_EQ(wf.multiplicity, 2);
    // Carbon gives 1s, 2s and three 2p functions and each of the three hydrogens one, so 5 + 3 =
    // 8.
    EXPECT_EQ(wf.n_ao, 8);
    EXPECT_EQ(wf.shell_l[0], 0);
    // C: 1s, then the sp shell as an s and a p sub-shell of 3 primitives each.
    EXPECT_EQ(wf.shell_l[1], 0);
    EXPECT_EQ(wf.shell_l[2], 1);
    EXPECT_EQ(wf.shell_nprim[1], 3);
    EXPECT_EQ(wf.shell_nprim[2], 3);
    // Carbon counts 9 primitives, 3 each for 1s, 2s and 2p, since the exponents shared by the sp
    // shell are stored once per sub-shell. The three hydrogens add 3 each, for 18 in all.
    EXPECT_EQ(wf.n_prims, 3 * 3 + 3 * 3);
}

// MO records carried into the internal basis are orthonormal under the internal overlap.
void expect_orbitals_orthonormal(std::initializer_list<const char*> files) {
    // A global switch of the reader. It has to be on before the parse, because by default the
    // orbitals of files such as these restricted and unrestricted ones are not loaded and n_mo
    // stays 0.
    fchk_read_mo_records = true;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        wavefunction wf;
        int status = -1;
        parse_fchk_file(testdata(f), wf, status);
        ASSERT_EQ(status, 0);
        ASSERT_GT(wf.n_mo, 0);
        const int n = wf.n_ao, m = wf.n_mo;
        // A truly unrestricted file has an alpha and a beta set, hence the factor 2. A restricted
        // open-shell one may have separate spin densities as well, but both spins share a single
        // set of orbitals.
        EXPECT_EQ(m, wf.unrestricted && !wf.rohf ? 2 * wf.n_mo_total : wf.n_mo_total);
        double worst = 0.0;
        for (int a = 0; a < m; ++a) {
            // The overlap of a with b equals that of b with a, so half of the pairs is enough.
            for (int b = 0; b <= a; ++b) {
                // Alpha and beta orbitals are each orthonormal within their own set; between the
                // sets the overlap can take other values and says nothing about the read.
                if (wf.mo_spin[a] != wf.mo_spin[b]) continue;
                double s = 0.0;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) s += wf.mo_coeffs(i, a) * wf.S_ao(i, j) * wf.mo_coeffs(j, b);
                worst = std::max(worst, std::fabs(s - (a == b ? 1.0 : 0.0)));
            }
        }
        // The limit is loose compared with the density checks because the coefficients are printed
        // with a limited number of digits, and their rounding adds up over all pairs of functions.
        EXPECT_LT(worst, 1e-5);
    }
    // Switched back because the setting outlives the test, and ReferenceFiles expects n_mo to be 0
    // for files that are not restricted open-shell.
    fchk_read_mo_records = false;
}

TEST(FchkReader, OrbitalsOrthonormalWithOutputMoa) {
    expect_orbitals_orthonormal({"psi4/fchk/h2o_hf_631gd_cart.fchk", "psi4/fchk/o2_uhf_ccpvdz.fchk"});
    // Post-HF densities never come with orbitals.
    fchk_read_mo_records = true;
    // Even with the switch on, a correlated density comes back without orbitals, as the SCF
    // orbitals in the file do not reproduce it.
    wavefunction wf;
    int status = -1;
    parse_fchk_file(testdata("psi4/fchk/h2o_ccsd_ccpvdz.fchk"), wf, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(wf.n_mo, 0);
    fchk_read_mo_records = false;
}

TEST(FchkReader, OrbitalsOrthonormalWithOutputMoaOfOtherProjects) {
    expect_orbitals_orthonormal({"external/iodata/fchk/he_spdfgh_virtual.fchk", "external/cclib/fchk/g16_C_bigbasis.fchk",
                                 "external/iodata/fchk/ch3_rohf_sto3g_g03.fchk"});
}

// A basis with the same s function twice has a singular overlap: the generalized solve fails.
// The occupations then come from S^1/2.D.S^1/2, so the decision still sees a fractional density.
std::string twin_s_file(double d) {
    // One helium atom with two identical shells of exponent 1.5, so every overlap element is
    // equal. Charge, multiplicity, nuclear charges and the count of independent functions are left
    // out, and the file still has to read with status 0.
    std::ostringstream s;
    s << "twin\nSP RHF\n";
    s << scalar("Number of atoms", 'I', "1") << scalar("Number of electrons", 'I', "2")
      << scalar("Number of alpha electrons", 'I', "1") << scalar("Number of beta electrons", 'I', "1")
      << scalar("Number of basis functions", 'I', "2");
    s << header("Atomic numbers", 'I', 1) << "           2\n";
    s << header("Current cartesian coordinates", 'R', 3) << "  0.0 0.0 0.0\n";
    s << header("Shell types", 'I', 2) << "           0           0\n";
    s << header("Number of primitives per shell", 'I', 2) << "           1           1\n";
    s << header("Shell to atom map", 'I', 2) << "           1           1\n";
    s << header("Primitive exponents", 'R', 2) << "  1.5 1.5\n";
    s << header("Contraction coefficients", 'R', 2) << "  1.0 1.0\n";
    // The density is stored as its lower triangle, 2 * 3 / 2 = 3 values for two functions. Three
    // equal numbers give a matrix with d in every place.
    s << header("Total SCF Density", 'R', 3) << "  " << d << " " << d << " " << d << "\n";
    return s.str();
}

TEST(FchkReader, SingularOverlapStillDecidesPostHf) {
    const std::string dir = test::make_temp_dir();
    struct Case {
        double d;  // D = d J, natural occupations 4d and 0
        bool post_hf;
    };
    // With all elements of S equal to 1, D.S has the eigenvalues 4d and 0. For d = 0.5 that is 2
    // and 0, a plain closed shell; for d = 0.4 it is 1.6 and 0, a fractional occupation that marks
    // the density as post-HF.
    for (const Case& c : {Case{0.5, false}, Case{0.4, true}}) {
        SCOPED_TRACE(c.d);
        const std::string path = dir + "/twin.fchk";
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before it is parsed. Each pass overwrites the same path.
        std::ofstream(path) << twin_s_file(c.d);
        wavefunction wf;
        int status = -1;
        testing::internal::CaptureStdout();
        parse_fchk_file(path, wf, status);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
        // The failed solve is reported as a warning and the read goes on, so status 0 and this
        // text occur together.
        EXPECT_EQ(out.rfind("  WARN: dsygv ITYPE=2 returned info = ", 0), 0u) << out;
        EXPECT_EQ(wf.post_hf_density, c.post_hf);
        int ierr = 0;
        // For d = 0.4 the trace is 1.6 although the file announces 2 electrons: the density is
        // used as stored and not scaled to the electron count.
        EXPECT_NEAR(trace_DS(wf, ierr), 4.0 * c.d, 1e-12);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files: the reader's own line and a non-zero status, never a crash.

std::string slurp(const std::string& path) {
    // Binary mode keeps each byte as it is, so the texts replaced later, some of which include the
    // line feed, match exactly.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string write_temp(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string p = dir + "/" + name;
    // The stream closes when the function returns, so the file is complete by the time the caller
    // parses it. An existing file of that name is overwritten.
    std::ofstream f(p, std::ios::binary);
    f << text;
    return p;
}

// Changes the first occurrence only and works on its own copy of the text. A pattern that is not
// found fails the test; otherwise a changed reference file would leave the case undamaged without
// anyone noticing.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    const std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

struct Damage {
    const char* name;
    std::string text;
    // The codes seen in these tests: 1 for a path that cannot be read, 2 for a missing, malformed
    // or inconsistent section, 3 for no density, 4 for an angular momentum that is too high, 5 for
    // a basis that does not give the announced function count.
    int status;
    const char* line;  // first line the reader prints (nullptr: none)
};

// Each text is either made up or the good file with one spot altered. The patterns and the
// expected line numbers and value counts depend on the exact contents of h2o_hf_ccpvdz.fchk, so
// replacing that file means redoing them.
std::vector<Damage> damaged_files(const std::string& good) {
    // Keeps the file up to the end of the marker plus extra characters. For the coordinates, 29 +
    // 40 = 69 characters pass the 62 of the header line and its line feed by 7, which leaves the
    // start of one number; that cut number still counts as the 1 value in the message.
    auto cut_after = [&](const std::string& marker, int extra) {
        const std::size_t p = good.find(marker);
        EXPECT_NE(p, std::string::npos) << marker;
        return good.substr(0, p + marker.size() + extra);
    };
    std::string binary;
    // Since 37 is odd, the sequence runs through all 256 byte values before repeating, so NUL
    // bytes, line feeds and non-ASCII bytes all occur.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    // Some numbers behind the messages: the basis has 24 functions, so the density needs 24 * 25 /
    // 2 = 300 values. Turning shell type -2 (5 pure d functions) into 2 (6 Cartesian ones) gives
    // 25 functions. Raising one primitive count from 1 to 2 asks for 33 exponents where 32 are
    // stored. In the last case a short CC density is added beside the intact SCF one: it is
    // preferred, and its damage fails the read instead of falling back to SCF.
    return {
        {"empty", "", 2, "  fchk: missing required section: Number of atoms"},
        {"binary", binary, 2, "  fchk: missing required section: Number of atoms"},
        {"truncated in the scalars", cut_after("Number of electrons", 0), 2,
         "  fchk: missing required section: Number of electrons"},
        {"truncated after the scalars", cut_after("Number of independent functions", 40), 2,
         "  fchk: missing required section: Atomic numbers"},
        {"truncated in the coordinates", cut_after("Current cartesian coordinates", 40), 2,
         "  fchk: malformed or truncated section: Current cartesian coordinates (N=9 announced, 1 values before the end of the file)"},
        {"truncated in the exponents", cut_after("Primitive exponents", 200), 2,
         "  fchk: malformed or truncated section: Primitive exponents (N=32 announced, 10 values before the end of the file)"},
        {"truncated in the density", cut_after("Total SCF Density", 500), 2,
         "  fchk: malformed or truncated section: Total SCF Density (N=300 announced, 28 values before the end of the file)"},
        {"count too large", replace_once(good, "Shell types                                I   N=          12",
                                         "Shell types                                I   N=          14"),
         2, "  fchk: malformed or truncated section: Shell types (N=14 announced, 12 values before the next record)"},
        {"huge count", replace_once(good, "Primitive exponents                        R   N=          32",
                                    "Primitive exponents                        R   N=  2000000000"),
         2, "  fchk: malformed or truncated section: Primitive exponents (N=2000000000 announced, 32 values before the next record)"},
        {"wrong basis-function count", replace_once(good, "Number of basis functions                  I               24",
                                                    "Number of basis functions                  I               25"),
         5, "  fchk: internal AO count mismatch 24 vs 25"},
        {"non-numbers", replace_once(good, "  1.17200000e+04  1.75900000e+03", "  1.17200000e+04  1.759OOOOOe+03"), 2,
         "  fchk: malformed or truncated section: Primitive exponents (line 38: '1.759OOOOOe+03' is not a number)"},
        // A value with trailing characters is malformed in every position of its line, the last
        // one (read up to its first bad character before) included.
        {"asterisk in the last value of a density line",
         replace_once(good, " 6.44614374e-02 -1.51523162e-02\n", " 6.44614374e-02 -1.51*23162e-02\n"), 2,
         "  fchk: malformed or truncated section: Total SCF Density (line 190: '-1.51*23162e-02' is not a number)"},
        {"exponent without its letter at the end of a line",
         replace_once(good, "  8.94929101e-02  1.21871276e+00  2.65345586e-01  1.77072275e+00\n",
                      "  8.94929101e-02  1.21871276e+00  2.65345586e-01  1.77072275+00\n"), 2,
         "  fchk: malformed or truncated section: Current cartesian coordinates (line 17: '1.77072275+00' is not a number)"},
        // A charge or multiplicity that is there but does not read is damage, not the default.
        {"multiplicity that does not read",
         replace_once(good, "Multiplicity                               I                1",
                      "Multiplicity                               I         1.0E+999"),
         2, "  fchk: malformed or truncated section: Multiplicity (line 5: 'I         1.0E+999' is not an integer record)"},
        {"real in an integer record",
         replace_once(good, "           0           0           0           1           1          -2\n",
                      "           0           0           0           1           1          -2.0\n"), 2,
         "  fchk: malformed or truncated section: Shell types (line 29: '-2.0' is not an integer)"},
        {"shell on a missing atom", replace_once(good, "           2           2           2           3           3           3",
                                                 "           2           2           9           3           3           3"),
         2, "  fchk: inconsistent section: Shell to atom map (shell 9 names atom 9 of 3)"},
        {"primitive count off", replace_once(good, "           8           8           1           3           1           1",
                                             "           8           8           2           3           1           1"),
         2, "  fchk: inconsistent section: Primitive exponents (holds 32 values, expected 33)"},
        {"shell of L = 8", replace_once(good, "           0           0           0           1           1          -2",
                                        "           0           0           0           1           1          -8"),
         4, "  fchk: shell 6 has L = 8 which exceeds MAX_L (h) supported by the overlap module"},
        {"shells do not fit the count", replace_once(good, "           0           0           0           1           1          -2",
                                                     "           0           0           0           1           1           2"),
         5, "  fchk: internal AO count mismatch 25 vs 24"},
        {"density shorter than the basis", replace_once(good, "Total SCF Density                          R   N=         300",
                                                        "Total SCF Density                          R   N=         299"),
         2, "  fchk: inconsistent section: Total SCF Density (holds 299 values, expected 300)"},
        {"no density", replace_once(good, "Total SCF Density", "Total XYZ Density"), 3,
         "  fchk: no Total XXX Density section found"},
        {"preferred density short", replace_once(good, "Total Energy   ", header("Total CC Density", 'R', 300) + " 1.0 2.0\nTotal Energy   "), 2,
         "  fchk: malformed or truncated section: Total CC Density (N=300 announced, 2 values before the next record)"},
    };
}

TEST(FchkReader, DamagedFiles) {
    const std::string good = slurp(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    ASSERT_FALSE(good.empty());
    const std::string dir = test::make_temp_dir();
    for (const Damage& d : damaged_files(good)) {
        SCOPED_TRACE(d.name);
        const std::string path = write_temp(dir, "damaged.fchk", d.text);
        wavefunction wf;
        int status = -1;
        testing::internal::CaptureStdout();
        parse_fchk_file(path, wf, status);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, d.status) << out;
        // Only the first line is compared, so a reader may print more after it; the full output is
        // shown if the check fails.
        EXPECT_EQ(out.substr(0, out.find('\n')), d.line) << out;
    }
    // Missing file, a directory and a named pipe without a writer (which must not block the
    // open): status 1; a file that is not there is named as missing, as every reader names it,
    // a name that cannot be read as a file as such.
    const std::string fifo = dir + "/pipe.fchk";
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that opened it the plain way would hang the test run instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, line;
    } unreadable[] = {
        {dir + "/absent.fchk", "  fchk: file not found: " + dir + "/absent.fchk\n"},
        {dir, "  fchk: cannot open file: " + dir + "\n"},
        {fifo, "  fchk: cannot open file: " + fifo + "\n"},
    };
    for (const auto& u : unreadable) {
        wavefunction wf;
        int status = -1;
        testing::internal::CaptureStdout();
        parse_fchk_file(u.path, wf, status);
        // Compares the whole output including the line feed, so one message and nothing else may
        // be printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), u.line);
        EXPECT_EQ(status, 1);
    }
}

// With the MO records read, every occupied orbital must be in the file; without them the density
// alone is read and the orbital count plays no part (subset orbital files hold fewer).
TEST(FchkReader, OccupiedOrbitalsBeyondTheFileWithOutputMoa) {
    const std::string good = slurp(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    // The replacement has the same width, which keeps the record layout intact. Water has 5 alpha
    // electrons, so a count of 4 is one orbital too few.
    const std::string text = replace_once(good, "Number of independent functions            I               24",
                                          "Number of independent functions            I                4");
    const std::string path = write_temp(test::make_temp_dir(), "few.fchk", text);
    // The same file is parsed both ways: refused with status 2 when orbitals are wanted, accepted
    // when only the density is.
    for (bool mos : {true, false}) {
        fchk_read_mo_records = mos;
        wavefunction wf;
        int status = -1;
        testing::internal::CaptureStdout();
        parse_fchk_file(path, wf, status);
        const std::string out = testing::internal::GetCapturedStdout();
        if (mos) {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(out, "  fchk: ERROR: 5 alpha electrons need more orbitals than the 4 the file holds.\n");
        } else {
            EXPECT_EQ(status, 0) << out;
        }
    }
    fchk_read_mo_records = false;
}

// Early failures leave the record as it was handed over.
TEST(FchkReader, EarlyFailureLeavesRecord) {
    wavefunction wf;
    // Marker values that a reader would overwrite if it stored anything before finding that the
    // first required record is missing.
    wf.n_atoms = 77;
    wf.density_source = "keep";
    int status = -1;
    const std::string dir = test::make_temp_dir();
    // The capture only keeps the expected error message out of the test log; its text is dropped
    // here because DamagedFiles already checks it for an empty file.
    testing::internal::CaptureStdout();
    parse_fchk_file(write_temp(dir, "e.fchk", ""), wf, status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(wf.n_atoms, 77);
    EXPECT_EQ(wf.density_source, "keep");
}

}  // namespace
}  // namespace pravik
