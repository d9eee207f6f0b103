/*
 * Runs the Molden reader on small texts written to temporary files and on real program output, at
 * two levels. The lower level loads a text into a line image with molden_load_file and hands it to
 * one section reader (atoms, GTO or MO) together with the heading's line number; the upper level
 * runs parse_molden_file and looks at the finished wavefunction. Line numbers passed in and
 * reported count from 1, while the image's own arrays count from 0. Failures show up as a nonzero
 * status plus a console message, so many tests check both. Tests that change the OpenMP thread
 * count put the earlier value back at their end, because the setting outlasts them.
 */
#include "readers/molden.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/wavefunction.h"
#include "platform/number_parse.h"
#include "readers/reader_test_util.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::make_temp_dir;
using pravik::test::Parsed;
using pravik::test::testdata;
using pravik::test::write_temp;

namespace {

// A Molden file of n hydrogen atoms on the x axis (bohr), each with one normalised s primitive
// (exponent 1), followed by the given [MO] body.
std::string h_chain(int n, const std::string& mo_body, const std::string& extra_headers = "") {
    std::string s = "[Molden Format]\n[Atoms] AU\n";
    // The spacing is 1.4 bohr, so atom 1 sits at x = 0.000000 and atom 2 at x = 1.400000.
    for (int i = 1; i <= n; ++i)
        s += "H " + std::to_string(i) + " 1 " + std::to_string(1.4 * (i - 1)) + " 0.0 0.0\n";
    s += extra_headers;
    s += "[GTO]\n";
    // Each atom gets its index line, one shell with one primitive, and an empty line that closes
    // it. The basis therefore has exactly n functions, and valid AO indices run from 1 to n.
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + " 0\n s 1 1.00\n 1.0 1.0\n\n";
    s += "[MO]\n" + mo_body;
    return s;
}

// Builds one orbital with all header lines ahead of its coefficients, numbered from 1 in the order
// of c. A vector shorter than the basis gives a block with rows left out. std::to_string prints
// six decimals, so 0.6 becomes 0.600000; the tests that cut a file short depend on that fixed
// length.
std::string mo_block(double occ, const std::vector<double>& c, const std::string& spin = "Alpha", double ene = -0.5) {
    std::string s = " Sym= A\n Ene= " + std::to_string(ene) + "\n Spin= " + spin + "\n Occup= " + std::to_string(occ) + "\n";
    for (std::size_t i = 0; i < c.size(); ++i)
        s.append(1, ' ').append(std::to_string(i + 1)).append(1, ' ').append(std::to_string(c[i])).append(1, '\n');
    return s;
}

// Takes the complete path through the reader and returns status, console output and wavefunction
// together, unlike the tests that call a single section reader.
Parsed parse(const std::string& path) { return test::parse_with(parse_molden_file, path); }

// The loader takes a path, so the text goes through a temporary file. The status starts at -1 so
// that a loader which never sets it fails the check. EXPECT is used because the ASSERT macros
// cannot return from a function that has a result.
molden_image image_of(const std::string& text) {
    molden_image img;
    int ierr = -1;
    molden_load_file(write_temp("x.molden", text), img, ierr);
    EXPECT_EQ(ierr, 0);
    return img;
}

}  // namespace

TEST(MoldenFile, LineIndexHandlesCrLfMissingLastFeedAndLongLines) {
    const std::string long_line(300, 'x');
    molden_image a = image_of("ab\r\n\r\ncd\n" + long_line + "\nlast");
    // The empty second line counts, and so does the last line although no feed ends it.
    ASSERT_EQ(a.line_count, 5);
    EXPECT_EQ(molden_line_view(a, 1), "ab");
    EXPECT_EQ(a.line_lens[1], 0);
    EXPECT_EQ(molden_line_view(a, 3), "cd");
    // A view stops at 256 characters, so 44 of the 300 are out of reach of code that works on
    // views.
    EXPECT_EQ(molden_line_view(a, 4).size(), 256u);
    // Unlike molden_line_view, molden_get_line returns a fixed width: the 4 letters are followed
    // by 252 blanks to make 256.
    EXPECT_EQ(molden_get_line(a, 5), "last" + std::string(252, ' '));
    molden_image b = image_of("ab\ncd\n");
    EXPECT_EQ(b.line_count, 2);
}

// A text of several megabytes (indexed in parts, one per thread) with lines of every kind, some
// far longer than a part's share would suggest: the index and the list of lines that do not start
// like a number are those a plain line-by-line walk gives, on one thread and on eight.
TEST(MoldenFile, LargeTextIndexMatchesALineByLineWalk) {
    // The kinds sit around the limits of the index. The 300 and 257 leading blanks push the first
    // word beyond the 256 characters of a view, so those lines look blank there yet have a length.
    // The 70000 digits make a line that can reach across the border between two parts.
    const std::string kinds[] = {"  12 -0.5E-01", "[MO]", " Ene= -1.0", "\t+3 1", "", "   ", "\t\t", ".5 1",
                                 "x", " [Atoms] AU", std::string(300, ' ') + "word", std::string(70000, '7'),
                                 std::string(257, ' ') + "[GTO]"};
    std::string text;
    // A fixed seed gives the same text on each run, and unsigned overflow is well defined. The
    // line kind comes from bits 16 and up and the line ending from bits 8 and up, because the
    // lowest bits of such a generator repeat after very few steps.
    unsigned state = 12345;
    while (text.size() < (std::size_t{5} << 20)) {
        state = state * 1103515245u + 12345u;
        const std::string& line = kinds[(state >> 16) % std::size(kinds)];
        text += line + ((state >> 8) % 5 == 0 ? "\r\n" : "\n");
    }
    text += "  last line without a feed";
    std::vector<std::size_t> starts;
    std::vector<int> lens, nonnumeric;
    // This serial walk is the reference the parallel index has to match, so its rules are the
    // index's rules.
    for (std::size_t b = 0; b < text.size();) {
        std::size_t e = text.find('\n', b);
        const bool fed = e != std::string::npos;
        if (!fed) e = text.size();
        std::size_t len = e - b;
        // A carriage return is dropped only when a feed follows it; at the end of a text without a
        // feed it would stay part of the line.
        if (fed && len > 0 && text[e - 1] == '\r') --len;
        starts.push_back(b);
        lens.push_back(static_cast<int>(len));
        const std::string view = text.substr(b, std::min<std::size_t>(len, 256));
        const std::size_t f = view.find_first_not_of(" \t");
        const char c = f == std::string::npos ? 0 : view[f];
        // An empty line is left out of the list, but a line of blanks alone goes in: its length is
        // above 0 and c stays 0, which starts no number. The start is already stored at this
        // point, so starts.size() is the line's number counted from 1.
        if (len > 0 && !(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')))
            nonnumeric.push_back(static_cast<int>(starts.size()));
        // For the last line without a feed, e is the text size, so b moves one past it and the
        // loop ends.
        b = e + 1;
    }
    const std::string path = write_temp("large.molden", text);
    const int saved = omp_get_max_threads();
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        molden_image img;
        int ierr = -1;
        molden_load_file(path, img, ierr);
        ASSERT_EQ(ierr, 0);
        // The count is asserted first because a wrong one would make the comparisons of starts and
        // lengths below meaningless.
        ASSERT_EQ(img.line_count, static_cast<int>(starts.size())) << threads;
        // This form of std::equal compares as many entries as the reference has, so it says
        // nothing about entries the image may hold beyond its line count.
        EXPECT_TRUE(std::equal(starts.begin(), starts.end(), img.line_starts.begin())) << threads;
        EXPECT_TRUE(std::equal(lens.begin(), lens.end(), img.line_lens.begin())) << threads;
        EXPECT_EQ(img.nonnumeric_lines, nonnumeric) << threads;
    }
    omp_set_num_threads(saved);
}

// The keys are passed in capitals with and without a blank before the equals sign, and the line
// may use any case. A Fortran D exponent is accepted, so -0.5D+01 reads as -5. The whole value
// must read: 2.0x is refused, not taken as 2. As v starts at -1, the expected 0.0 in the failing
// cases shows that a failure overwrites the caller's variable.
TEST(MoldenFile, ValueAfterKey) {
    const struct {
        const char* line;
        const char* key1;
        const char* key2;
        bool read;
        double value;
    } cases[] = {
        {" occup = 1.5", "OCCUP=", "OCCUP =", true, 1.5},
        {" Occup=2.0", "OCCUP=", "OCCUP =", true, 2.0},
        {" Ene= -0.5D+01", "ENE=", "ENE =", true, -5.0},
        {" Ene= abc", "ENE=", "ENE =", false, 0.0},
        {" Occup= 2.0x", "OCCUP=", "OCCUP =", false, 0.0},
        {" Occup=", "OCCUP=", "OCCUP =", false, 0.0},
        {" nothing here", "ENE=", "ENE =", false, 0.0},
    };
    for (const auto& c : cases) {
        double v = -1.0;
        EXPECT_EQ(molden_value_after_key(c.line, c.key1, c.key2, v), c.read) << c.line;
        EXPECT_DOUBLE_EQ(v, c.value) << c.line;
    }
}

// Status 1 stands for a file that gives no text at all, as opposed to the status 2 that damaged
// contents give in the tests further down. A directory ends up as an empty file, not as a missing
// one.
TEST(MoldenFile, FileProblemsEndWithStatusOne) {
    const std::string dir = make_temp_dir();
    struct Case {
        std::string path, line;
    } cases[] = {
        {dir + "/missing.molden", "  molden: file not found: " + dir + "/missing.molden"},
        {write_temp("empty.molden", ""), "  molden: file is empty: "},
        {dir, "  molden: file is empty: " + dir},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.path);
        EXPECT_EQ(p.ierr, 1) << c.path;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << p.out;
    }
}

TEST(MoldenAtoms, UnitsAndBlankLines) {
    molden_image img = image_of("[Atoms] Angs\nH 1 1 1.0 0 0\n\nH 2 1 0 1.0 0\n   \nH 3 1 0 0 1\n[GTO]\n");
    molden_atoms at;
    int ierr = -1;
    molden_read_atoms(img, 1, false, at, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(at.n_atoms, 2);   // the line of blanks ends the section
    // With the flag false the numbers are taken as angstrom and converted, so 1.0 becomes
    // 1.8897259886 bohr.
    EXPECT_DOUBLE_EQ(at.xyz_bohr(0, 0), 1.8897259886);
    // The flag decides the unit, not the heading: the image still says Angs, but with true the 1.0
    // is taken as bohr and stays 1.0. Whoever calls this has to work out the unit beforehand.
    molden_read_atoms(img, 1, true, at, ierr);
    EXPECT_DOUBLE_EQ(at.xyz_bohr(1, 1), 1.0);
}

TEST(MoldenGto, LabelsAndSpStop) {
    molden_image img = image_of(
        "[GTO]\n1 0\n S 1 1.0\n 1.0 1.0\n Sp 1 1.0\n 1.0 0.5 0.5\n SP 1 1.0\n 1.0 0.5 0.5\n"
        " d 1 1.0\n 1.0 1.0\n j 1 1.0\n 2.0 1.0\n k 1 1.0\n 2.0 1.0\n");
    molden_gto g;
    int ierr = -1;
    molden_read_gto(img, 1, 1, molden_generic, false, false, false, false, g, ierr);
    ASSERT_EQ(ierr, 0);
    // The code carries both the angular momentum and the form of a shell. Here s is 0, an sp shell
    // in either spelling is -1, a Cartesian d is 2, and j and k both mean l = 7 in pure form, -7.
    EXPECT_EQ(g.shell_type, (std::vector<int>{0, -1, -1, 2, -7, -7}));
    EXPECT_TRUE(g.has_sp);
    // The first of the four flags switches d shells to pure functions, which turns the code of the
    // fourth shell from 2 into -2.
    molden_read_gto(img, 1, 1, molden_generic, true, false, false, false, g, ierr);
    EXPECT_EQ(g.shell_type[3], -2);

    // The reader's messages go to standard output, so the capture has to start before the call. An
    // unknown label gives status 4, whereas a shell with too few primitives gives 2.
    testing::internal::CaptureStdout();
    molden_read_gto(image_of("[GTO]\n1 0\n spd 1 1.0\n 1.0 1.0\n"), 1, 1, 0, false, false, false, false, g, ierr);
    EXPECT_EQ(ierr, 4);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  molden: unknown shell label: spd"), std::string::npos);
    // An sp primitive line with two numbers ends the shell's primitives: the shell is short.
    testing::internal::CaptureStdout();
    // An sp primitive needs three numbers: the exponent, the s coefficient and the p coefficient.
    // The line with 2.0 and 0.5 has two, so 1 of the 2 declared primitives is counted and the
    // shell is refused instead of being completed with a zero.
    molden_read_gto(image_of("[GTO]\n1 0\n sp 2 1.0\n 1.0 0.5 0.5\n 2.0 0.5\n"), 1, 1, 0, false, false, false, false,
                    g, ierr);
    EXPECT_EQ(ierr, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("lists 1 of its 2 primitives"), std::string::npos);
}

TEST(MoldenMos, PendingSpinAndOccupationBelongToTheirBlockAndBuffersGrow) {
    std::string body;
    // Spin and occupation before the energy line belong to that block.
    body += " Sym= A\n Spin= Beta\n Occup= 1.0\n Ene= -0.3\n 1 0.5\n";
    body += " Sym= A\n Ene= -0.2\n Spin= Alpha\n Occup= 2.0\n 1 0.25\n";
    // These 298 blocks follow the two written out above, which makes 300 orbitals. Each holds its
    // own number as coefficient, so orbital 299 counted from 0 must hold 298.0; a value lost or
    // moved while the arrays grow would show there.
    for (int k = 0; k < 298; ++k) body += " Ene= 0.1\n Occup= 0.0\n 1 " + std::to_string(k + 1) + ".0\n";
    // The coefficient line right after the heading belongs to no orbital. If it were taken in, the
    // orbital count or the first coefficient would change.
    molden_image img = image_of("[MO]\n 1 9.0\n" + body);
    molden_mos mo;
    int ierr = -1;
    molden_read_mos(img, 1, 1, mo, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(mo.n_mo, 300);
    // Spin is stored as 1 for alpha and 2 for beta.
    EXPECT_EQ(mo.spin[0], 2);
    EXPECT_DOUBLE_EQ(mo.occ[0], 1.0);
    EXPECT_DOUBLE_EQ(mo.eps[0], -0.3);
    EXPECT_EQ(mo.spin[1], 1);
    EXPECT_DOUBLE_EQ(mo.occ[1], 2.0);
    EXPECT_DOUBLE_EQ(mo.c(0, 0), 0.5);        // the line before any header was ignored
    EXPECT_DOUBLE_EQ(mo.c(0, 299), 298.0);    // nothing lost when the buffers grew
    EXPECT_TRUE(mo.has_beta);
}

TEST(MoldenMos, IrregularBlocksReadTheSameOnAnyThreadCount) {
    // Blank lines inside a block, a keyword line between coefficients (its occupation belongs to
    // the next block), AO rows out of order and left out, and a spin given between a block's
    // header lines and its coefficients.
    std::string body = " Ene= -1.0\n Occup= 2.0\n 1 0.5\n\n   \n 2 0.25\n Occup= 1.5\n 3 0.125\n";
    body += " Ene= -0.5\n Occup= 1.0\n Spin= Beta\n 2 0.5\n";
    // Row 3 comes before row 1 and row 2 is missing, so coefficients must be placed by their index
    // and not by their position in the block. Two blocks precede these, so k = 39 ends up in
    // orbital 41, with 39.0 in row index 2.
    for (int k = 0; k < 40; ++k) body += " Ene= 0.1\n Occup= 0.0\n 3 " + std::to_string(k) + ".0\n 1 -1.0\n";
    const molden_image img = image_of("[MO]\n" + body);
    molden_mos ref;
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        molden_mos mo;
        int ierr = -1;
        molden_read_mos(img, 1, 3, mo, ierr);
        ASSERT_EQ(ierr, 0);
        ASSERT_EQ(mo.n_mo, 42);
        EXPECT_DOUBLE_EQ(mo.c(0, 0), 0.5);
        EXPECT_DOUBLE_EQ(mo.c(1, 0), 0.25);
        EXPECT_DOUBLE_EQ(mo.c(2, 0), 0.125);
        // The occupation 1.5 standing between the first block's coefficients is carried over to
        // this orbital, whose own header then states 1.0. The later statement wins.
        EXPECT_DOUBLE_EQ(mo.occ[1], 1.0);
        EXPECT_EQ(mo.spin[1], 2);
        EXPECT_DOUBLE_EQ(mo.c(1, 1), 0.5);
        // This block lists only function 2, and functions it leaves out must be zero rather than
        // hold leftovers.
        EXPECT_DOUBLE_EQ(mo.c(0, 1), 0.0);
        EXPECT_DOUBLE_EQ(mo.c(2, 41), 39.0);
        EXPECT_DOUBLE_EQ(mo.c(0, 41), -1.0);
        // The one-thread result is the reference. Comparing the whole coefficient array exactly
        // also covers the entries not checked one by one above.
        if (threads == 1) ref = mo;
        else EXPECT_EQ(mo.c.data, ref.c.data);
    }
    omp_set_num_threads(saved);
}

// Coefficient lines in the forms writers use and in odd ones that still hold an index and a
// value: each is read as "index value" (anything after the value is not read).
TEST(MoldenMos, CoefficientLinesInEveryReadableForm) {
    const std::vector<std::string> lines = {"  2 0.5", "2,0.5",          "\t2\t-0.25",      "002 -1.5D-01",
                                            "+2 0.5",  "2.0 0.5",        "2 1.0E+00 junk", "2 0.5 0.7",
                                            "0000000002 0.75", "2 ,, 0.125", "2 0.5\r"};
    std::string body;
    // An ordinary line for function 4 comes before the odd one in each block, so a misread line
    // shows up either as a wrong row 2 or as damage to row 4.
    for (const std::string& l : lines) body += " Ene= -1.0\n Occup= 2.0\n 4 0.0625\n" + l + "\n";
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        molden_mos mo;
        int ierr = -1;
        molden_read_mos(image_of("[MO]\n" + body), 1, 4, mo, ierr);
        ASSERT_EQ(ierr, 0);
        ASSERT_EQ(mo.n_mo, static_cast<int>(lines.size()));
        for (std::size_t j = 0; j < lines.size(); ++j) {
            double v[2] = {0.0, 0.0};
            // The expected value comes from the general number parser, so the MO reader must agree
            // with it to the last bit; v[0] is the index and v[1] the coefficient. The assertion
            // also makes sure that each listed form really holds two numbers.
            ASSERT_EQ(fast_parse_reals(lines[j], v, 2), 2) << lines[j];
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(mo.c(i, static_cast<int>(j)), i == 3 ? 0.0625 : i == 1 ? v[1] : 0.0) << lines[j] << " row " << i;
        }
    }
    omp_set_num_threads(saved);
}

// Lines of an MO block that do not read as what they must be: each ends the read with a line
// naming it (on any thread count: the parallel reader leaves such a section to the line reader).
TEST(MoldenMos, DamagedBlockLinesAreErrors) {
    const struct {
        const char* damage;
        std::string line;   // replaces " 2 0.25" of the second block
        std::string message;
    } cases[] = {
        {"asterisk in the last value of a line", " 2 -0.2*5", "  molden: [MO] unreadable index and coefficient on line 10: '2 -0.2*5'"},
        {"exponent without its letter", " 2 0.25-302", "  molden: [MO] unreadable index and coefficient on line 10: '2 0.25-302'"},
        {"index alone", " 2", "  molden: [MO] unreadable index and coefficient on line 10: '2'"},
        {"letters after the index", " 2abc 0.5", "  molden: [MO] unreadable index and coefficient on line 10: '2abc 0.5'"},
        {"word", " note", "  molden: [MO] unreadable index and coefficient on line 10: 'note'"},
        {"vertical tab as a separator", " 2\v0.5", "  molden: [MO] unreadable index and coefficient on line 10: '2\v0.5'"},
        {"value beyond the double range", " 2 1e400", "  molden: [MO] unreadable index and coefficient on line 10: '2 1e400'"},
        {"index that is no whole number", " 1.6 0.5", "  molden: [MO] unreadable index on line 10: '1.6 0.5'"},
        {"index repeated in one block", " 1 0.25",
         "  molden: [MO] AO index 1 appears twice in MO 2 (line 10); a block header is missing"},
        {"occupation that does not read", " Occup= 2.O", "  molden: [MO] unreadable occupation on line 10: 'Occup= 2.O'"},
        {"energy that does not read", " Ene= -0.5*", "  molden: [MO] unreadable energy on line 10: 'Ene= -0.5*'"},
    };
    for (const auto& c : cases) {
        const std::string body = " Ene= -1.0\n Occup= 2.0\n 1 0.5\n 2 0.5\n Ene= -0.5\n Occup= 2.0\n 1 0.75\n" + c.line +
                                 "\n 2 0.25\n";
        const molden_image img = image_of("[MO]\n 1 9.0\n" + body);
        const int saved = omp_get_max_threads();
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            molden_mos mo;
            int ierr = -1;
            testing::internal::CaptureStdout();
            molden_read_mos(img, 1, 2, mo, ierr);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(ierr, 2) << c.damage;
            // The output is compared as a whole, so the message must appear once and alone at both
            // thread counts; a parallel attempt that printed something before handing over would
            // fail here.
            EXPECT_EQ(out, c.message + "\n") << c.damage;
            // A refused section leaves no orbitals behind, not even the complete first one.
            EXPECT_EQ(mo.n_mo, 0) << c.damage;
        }
        omp_set_num_threads(saved);
    }
}

TEST(MoldenMos, IndexBeyondTheBasisIsAnError) {
    molden_mos mo;
    int ierr = -1;
    testing::internal::CaptureStdout();
    molden_read_mos(image_of("[MO]\n Ene= 1\n Occup= 2\n 1 1.0\n 3 1.0\n"), 1, 2, mo, ierr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 2);
    EXPECT_NE(out.find("  molden: [MO] coefficient index 3 on line 5 is outside the basis of 2 functions"),
              std::string::npos)
        << out;
    // An index of ten digits, beyond any integer the line's first token is read as.
    testing::internal::CaptureStdout();
    molden_read_mos(image_of("[MO]\n Ene= 1\n Occup= 2\n 1 1.0\n 4977472219 1.0\n"), 1, 2, mo, ierr);
    const std::string out_long = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 2);
    EXPECT_NE(out_long.find("on line 5 is outside the basis of 2 functions"), std::string::npos) << out_long;
    testing::internal::CaptureStdout();
    // A heading with a symmetry line but no energy and no coefficients yields no orbital, and an
    // empty result is an error instead of a successful read.
    molden_read_mos(image_of("[MO]\n Sym= A\n"), 1, 2, mo, ierr);
    EXPECT_EQ(ierr, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  molden: [MO] section parsed 0 MOs"), std::string::npos);
}

// Each orbital is labelled alpha, so the counts have to come from the sum of the occupations. 2 +
// 2 + 1 = 5 gives 3 alpha and 2 beta electrons, a restricted open-shell doublet. Both 1 + 1 and
// 1.9 + 0.1 sum to 2 and give one pair in a singlet: fractional or single occupations alone do not
// make an open shell.
TEST(MoldenReader, ElectronCountsFromOccupations) {
    struct Case {
        std::vector<double> occ;
        int nel, na, nb, mult;
        bool unrestricted, rohf;
    } cases[] = {
        {{2, 2, 1}, 5, 3, 2, 2, true, true},
        {{1, 1, 0}, 2, 1, 1, 1, false, false},
        {{1.9, 0.1, 0}, 2, 1, 1, 1, false, false},
    };
    for (const auto& c : cases) {
        std::string body;
        for (int k = 0; k < 3; ++k) {
            // Each orbital is one basis function by itself, so only the occupations differ between
            // the cases.
            std::vector<double> v(3, 0.0);
            v[k] = 1.0;
            body += mo_block(c.occ[k], v);
        }
        Parsed p = parse(write_temp("h3.molden", h_chain(3, body)));
        ASSERT_EQ(p.ierr, 0) << p.out;
        EXPECT_EQ(p.wf.n_electrons, c.nel);
        EXPECT_EQ(p.wf.n_alpha, c.na);
        EXPECT_EQ(p.wf.n_beta, c.nb);
        EXPECT_EQ(p.wf.multiplicity, c.mult);
        EXPECT_EQ(p.wf.unrestricted, c.unrestricted);
        EXPECT_EQ(p.wf.rohf, c.rohf);
        EXPECT_EQ(p.wf.input_format, 3);
    }
}

// Every [Pseudo] line must name an atom in range and a charge that leaves a core some effective
// core potential of the element has; a bad line is named and the file refused.
TEST(MoldenReader, PseudoLinesAreChecked) {
    // The core is the atomic number minus the charge on the line. For hydrogen a charge of 1
    // leaves no core and is accepted, while 0, 2 and -1 fail the range check. A charge of 0.5 is
    // in range but leaves half an electron, printed as 1, so it fails the later check against
    // known cores.
    struct Case {
        const char* pseudo;
        int ierr;
        double z_eff1;
        const char* line;  // expected console line (empty: none)
    } cases[] = {
        {"[Pseudo]\nH 1 1.0\nH 2 1\n", 0, 1.0, ""},
        {"[Pseudo]\nH 3 1.0\n", 2, 0.0, "  molden: [Pseudo] line 6 'H 3 1.0': atom_index=3 out of range (n_atoms=2)"},
        {"[Pseudo]\nH 1 1.0\nH 2 -1.0\n", 2, 0.0,
         "  molden: [Pseudo] line 7 'H 2 -1.0': Z_eff out of range for atom 2 (got   -1.000, Z_atomic=1)"},
        {"[Pseudo]\nH 1 0\n", 2, 0.0, "  molden: [Pseudo] line 6 'H 1 0': Z_eff out of range for atom 1 (got    0.000, Z_atomic=1)"},
        {"[Pseudo]\nH 1 2\n", 2, 0.0, "  molden: [Pseudo] line 6 'H 1 2': Z_eff out of range for atom 1 (got    2.000, Z_atomic=1)"},
        {"[Pseudo]\nH 1 0.5\n", 2, 0.0,
         "  molden: [Pseudo] line 6 'H 1 0.5': a core of 1 electron on atom 1 (H, Z_atomic=1) is no effective core "
         "potential's (cores of H: none)"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(write_temp("ps.molden", h_chain(2, mo_block(2.0, {1.0, 0.0}), c.pseudo)));
        EXPECT_EQ(p.ierr, c.ierr) << c.pseudo << p.out;
        if (c.ierr == 0) { EXPECT_DOUBLE_EQ(p.wf.nuclear_charges[0], c.z_eff1); }
        // The added line end ties the match to the end of the message, so extra text after it
        // would fail the test.
        if (*c.line != '\0') { EXPECT_NE(p.out.find(std::string(c.line) + "\n"), std::string::npos) << p.out; }
    }
}

TEST(MoldenReader, AtomLabelNamingAHeavierElementGivesTheEcpCharge) {
    // The core to judge is the label's atomic number minus the column. PD with 18 gives 46 - 18 =
    // 28, which is accepted, and so is CL1 with 17 - 15 = 2, its digit being ignored. CA with 6
    // would need 20 - 6 = 14 and W with 53 would need 74 - 53 = 21, which no potential has, so
    // there the column stays the atomic number.
    struct Case {
        const char* label;
        int z_col;
        bool ecp;
        int z;
    } cases[] = {
        {"PD", 18, true, 46},  {"Pd", 18, true, 46}, {"I", 25, true, 53},   {"CL1", 15, true, 17},
        {"Lu", 25, true, 71},  // large-core lanthanide potentials remove an odd number too
        {"He", 0, false, 0},   // psi4's ghost atom
        {"Xx", 5, false, 5},   {"X", 6, false, 6},   {"Bq", 3, false, 3},   // no element
        {"H", 6, false, 6},    {"C", 26, false, 26},                         // lighter label
        {"N", 6, false, 6},    {"C", 6, false, 6},   {"Pdx", 18, false, 18}, // one above; three letters
        {"CA", 6, false, 6},   {"HG", 1, false, 1},  {"W", 53, false, 53},   // no core of Ca, Hg, W
        {"Y", 11, true, 39},   {"Yb", 3, true, 70},  {"Ce", 11, true, 58},   // Yb: Z - 3; Ce: 47, 4f in core
    };
    for (const Case& c : cases) {
        // Both results start at -1 to show that they are set even when the rule does not apply.
        // The charge equals the column in each case; only the atomic number depends on the answer.
        int z = -1;
        double q = -1.0;
        EXPECT_EQ(molden_label_rule(c.label, c.z_col, z, q), c.ecp) << c.label;
        EXPECT_EQ(z, c.z) << c.label;
        EXPECT_EQ(q, c.z_col) << c.label;
    }

    // NWChem writes iodine on its 28-electron ECP as "I 1 25", psi4 palladium as "PD 1 18".
    Parsed hi = parse(testdata("nwchem/molden/hi_hf_def2svp_ecp.molden"));
    ASSERT_EQ(hi.ierr, 0) << hi.out;
    EXPECT_EQ(hi.wf.atomic_numbers, (std::vector<int>{53, 1}));
    EXPECT_EQ(hi.wf.nuclear_charges, (std::vector<double>{25.0, 1.0}));
    EXPECT_EQ(hi.wf.reader_notes,
              "  NOTE: [Atoms] labels name heavier elements than the atomic-number column; read as\n"
              "        element of the label, with the column as the charge left by an effective\n"
              "        core potential: I (atom 1, Z_eff = 25).");
    Parsed pd = parse(testdata("psi4/ecp/pdcl4_b3lyp_svp.molden"));
    ASSERT_EQ(pd.ierr, 0) << pd.out;
    EXPECT_EQ(pd.wf.atomic_numbers, (std::vector<int>{46, 17, 17, 17, 17}));
    EXPECT_EQ(pd.wf.nuclear_charges[0], 18.0);

    // A [Pseudo] line for the atom wins: the column stays its atomic number.
    std::string text = test::read_file(testdata("nwchem/molden/hi_hf_def2svp_ecp.molden"));
    text.insert(text.find("[GTO]"), "[Pseudo]\nI 1 7\n");
    Parsed own = parse(write_temp("hi_pseudo.molden", text));
    ASSERT_EQ(own.ierr, 0) << own.out;
    EXPECT_EQ(own.wf.atomic_numbers[0], 25);
    EXPECT_EQ(own.wf.nuclear_charges[0], 7.0);
    EXPECT_FALSE(own.wf.has_reader_notes);
}

// psi4 writes a ghost atom as "He 1 0": the label names no heavier element on an ECP.
TEST(MoldenReader, AtomLabelNamingAHeavierElementGivesTheEcpChargeExternal) {
    Parsed ghost = parse(testdata("external/iodata/molden/he2_ghost_psi4_1.0.molden"));
    ASSERT_EQ(ghost.ierr, 0) << ghost.out;
    // The ghost stays in the atom list with atomic number 0, so the helium after it remains the
    // second atom.
    EXPECT_EQ(ghost.wf.atomic_numbers, (std::vector<int>{0, 2}));
    EXPECT_FALSE(ghost.wf.has_reader_notes);
}

TEST(MoldenReader, SizeMismatchWarningIsCounted) {
    // Two s functions declared, the first MO block lists only function 1.
    const int before = warning_count;
    // The warning counter is shared by the whole process, so the test compares it with the value
    // from before and not with a fixed number. The mismatch is only a warning: the file is still
    // read, with the basis taken as pure functions.
    Parsed p = parse(write_temp("w.molden", h_chain(2, " Ene= -1\n Occup= 2\n 1 1.0\n")));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(warning_count, before + 1);
    EXPECT_NE(p.out.find("  molden: WARNING \u2014 MO size 1 matches neither cart=2 nor sph=2 (using sph)"),
              std::string::npos);
}

TEST(MoldenReader, LeftOutCoefficientsAreZeroAndCutFilesAreCaught) {
    // The last block lists only function 1 (a writer skipping a small coefficient): read, with 0.
    const std::string two = h_chain(2, mo_block(2.0, {0.6, 0.6}) + mo_block(0.0, {0.9, -0.9}) + mo_block(0.0, {0.3}));
    Parsed p = parse(write_temp("short_last.molden", two));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.n_mo_total, 3);
    // Also without a line end after the last (complete) line when a section follows the MOs.
    p = parse(write_temp("no_lf_after.molden", two + "[5D]"));
    EXPECT_EQ(p.ierr, 0) << p.out;
    // A last coefficient line without its line end, as long as the line before it: whole, read.
    const std::string whole = h_chain(2, mo_block(2.0, {0.6, 0.6}) + mo_block(0.0, {0.9, -0.9}));
    p = parse(write_temp("no_final_lf.molden", whole.substr(0, whole.size() - 1)));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.n_mo_total, 2);

    // The cut numbers still read as numbers, so their text alone does not reveal the damage.
    // Dropping three characters from whole removes the line end and two zeros: -0.900000 becomes
    // -0.9000, and the line has 10 characters where the one before has 11. Dropping only the line
    // end leaves 12, which is accepted above.
    struct Case {
        std::string name, text, line;
    } cases[] = {
        {"cut_in_line", two.substr(0, two.size() - 3), "  molden: [MO] section ends inside its last line (no line end); "
                                                       "the file is cut short\n"},
        {"cut_in_last_number", whole.substr(0, whole.size() - 3),
         "  molden: [MO] section ends inside its last line (no line end); the file is cut short\n"},
        {"cut_in_header", two + " Sym= A\n Ene= -0.1\n",
         "  molden: [MO] section ends inside the header of MO 4; the file is cut short\n"},
    };
    for (const auto& c : cases) {
        p = parse(write_temp(c.name + ".molden", c.text));
        EXPECT_EQ(p.ierr, 2) << c.name << "\n" << p.out;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << c.name << "\n" << p.out;
    }
}

TEST(MoldenReader, DamagedFilesEndWithTheReadersLine) {
    const std::string good = h_chain(2, mo_block(2.0, {0.5, 0.5}));
    // The statuses tell the stages apart. Contents that a section reader refuses give 2, while
    // files that read through but fail in the basis self-overlap check or in building the density
    // give 4. In truncated_gto the search text includes the start of atom 2, so the cut falls
    // right before atom 1's only primitive. The binary text is built with an explicit length,
    // since a plain string would end at its first zero byte.
    struct Case {
        std::string name, text, line;
        int status;
    } cases[] = {
        {"truncated", good.substr(0, good.find("[MO]")), "missing required section", 2},
        {"truncated_gto", good.substr(0, good.find(" 1.0 1.0\n\n2 0")) + "\n[MO]\n", "primitives", 2},
        {"no_atoms", "[Atoms] AU\n[GTO]\n[MO]\n", "  molden: [Atoms] section is empty", 2},
        {"huge_nprim", "[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 999999999 1.0\n 1.0 1.0\n[MO]\n Ene= 0\n 1 1\n",
         "declares 999999999 primitives", 2},
        {"shell_before_atom", "[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n s 1 1.0\n 1.0 1.0\n[MO]\n Ene= 0\n 1 1\n",
         "comes before any atom line", 2},
        {"atom_out_of_range", "[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n7 0\n s 1 1.0\n 1.0 1.0\n[MO]\n Ene= 0\n 1 1\n",
         "atom index 7 out of range (n_atoms=1)", 2},
        {"non_number", "[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 1 1.0\n abc 1.0\n[MO]\n Ene= 0\n 1 1\n", "primitives", 2},
        {"mo_index", h_chain(2, " Ene= -1\n Occup= 2\n 1 1.0\n 9 1.0\n"), "is outside the basis of 2 functions", 2},
        // A shell without primitives is refused by the basis self-overlap check, not read past.
        {"no_primitives", "[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 0 1.0\n\n[MO]\n Ene= 0\n Occup= 2\n 1 1\n",
         "self-overlap normalisation check FAILED", 4},
        {"binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0[\xff\xfe", 13), "missing required section", 2},
        {"zero_occupations", h_chain(1, mo_block(0.0, {1.0})),
         "no MOs with non-zero occupation found\n  molden: build_D_from_MOs failed, ierr=2\n", 4},
    };
    for (const auto& c : cases) {
        Parsed p = parse(write_temp(c.name + ".molden", c.text));
        EXPECT_EQ(p.ierr, c.status) << c.name << "\n" << p.out;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << c.name << "\n" << p.out;
    }
}

// Every Molden file of the test corpus whose density must integrate to its electron count.
// Tr(D S) of Molden files of psi4, NWChem and xtb, or of other projects (external/).
void trace_is_electron_count(bool external) {
    const char* files[] = {
        "psi4/molden/h2o_hf_ccpvdz.molden",          "psi4/molden/h2o_hf_ccpvtz.molden",
        "psi4/molden/h2o_hf_ccpvtz_cart.molden",     "psi4/molden/h2o_b3lyp_631gd_cart.molden",
        "psi4/molden/benzene_b3lyp_def2svp.molden",  "psi4/molden/c2h4_b3lyp_ccpvtz.molden",
        "psi4/molden/ch3_rohf_ccpvdz.molden",        "psi4/molden/ch3_uhf_ccpvdz.molden",
        "psi4/molden/o2_ub3lyp_631gd_cart.molden",   "psi4/molden/h2o_ccsd_ccpvdz.NO.molden",
        "psi4/molden/n2_mp2relaxed_df_ccpvdz.NO.molden",
        "nwchem/molden/h2o_hf_ccpvdz.molden",        "nwchem/molden/h2o_hf_ccpvdz_norm_janpa.molden",
        "nwchem/molden/h2o_hf_ccpvdz_norm_none.molden", "nwchem/molden/ch3_uhf_ccpvdz.molden",
        "nwchem/molden/h2o_b3lyp_631gd_cart.molden", "nwchem/molden/hi_hf_def2svp_ecp.molden",
        "xtb/h2o/h2o.xtb.molden",                    "xtb/hi/hi.xtb.molden",
        "xtb/o2/o2.xtb.molden",                      "external/iodata/molden/h2o_orca.molden",
        "external/iodata/molden/li2_orca.molden",    "external/iodata/molden/nh3_orca.molden",
        "external/iodata/molden/orca_cuh_cc_pvqz_pure.molden", "external/iodata/molden/orca_zn_cc_pvqz_pure.molden",
        "external/iodata/molden/psi4_cuh_cc_pvqz_pure.molden", "external/iodata/molden/neon_turbomole_def2-qzvp.molden",
        "external/iodata/molden/be_cisd_321g_psi4_singlet.molden", "external/iodata/molden/he2_ghost_psi4_1.0.molden",
        "external/iodata/molden/nh3_turbomole.molden",
        "external/pysisyphus/molden/orca_ch4_triplet.molden", "external/pysisyphus/molden/orca_yttrium_ecp.molden",
    };
    for (const char* f : files) {
        // Both tests share this list, and each call takes only its own group, chosen by the path.
        if (test::is_external(f) != external) continue;
        Parsed p = parse(testdata(f));
        ASSERT_EQ(p.ierr, 0) << f << "\n" << p.out;
        int e = 0;
        // For orthonormal orbitals this trace is the sum of the occupations, whatever the basis. A
        // wrong primitive normalisation, function order, or choice between Cartesian and pure
        // shells breaks the orthonormality and moves the trace away from the electron count. The
        // small tolerance allows for coefficients printed with limited digits.
        const double tr = trace_DS(p.wf, e);
        EXPECT_EQ(e, 0) << f;
        EXPECT_LT(std::fabs(tr - p.wf.n_electrons), 1e-5) << f << " Tr(DS)=" << tr << " N=" << p.wf.n_electrons;
    }
}

TEST(MoldenCorpus, TraceOfDensityTimesOverlapIsTheElectronCount) { trace_is_electron_count(false); }

TEST(MoldenCorpus, TraceOfDensityTimesOverlapIsTheElectronCountInFilesOfOtherPrograms) {
    trace_is_electron_count(true);
}

TEST(MoldenCorpus, ThreeNwchemNormalisationsGiveOneDensity) {
    Parsed a = parse(testdata("nwchem/molden/h2o_hf_ccpvdz.molden"));
    Parsed b = parse(testdata("nwchem/molden/h2o_hf_ccpvdz_norm_none.molden"));
    Parsed c = parse(testdata("nwchem/molden/h2o_hf_ccpvdz_norm_janpa.molden"));
    ASSERT_EQ(a.ierr + b.ierr + c.ierr, 0);
    // The largest difference of any density element from the first file is kept. Comparing element
    // by element is stricter than comparing traces: the three files must also agree in function
    // order and sign after their normalisations have been undone.
    double d = 0.0;
    for (std::size_t i = 0; i < a.wf.D_ao.size(); ++i)
        d = std::max({d, std::fabs(a.wf.D_ao.data[i] - b.wf.D_ao.data[i]), std::fabs(a.wf.D_ao.data[i] - c.wf.D_ao.data[i])});
    EXPECT_LT(d, 1e-6);
}

// Labels and [Pseudo] lines on real files: the label rule only for cores an ECP has, a [Pseudo]
// line equal to the column standing for the label's element, and contradictions refused.
TEST(MoldenReader, LabelsAndPseudoLinesOnRealFiles) {
    const std::string hi = test::read_file(testdata("xtb/hi/hi.xtb.molden"));
    const std::string pd = test::read_file(testdata("psi4/ecp/pdcl4_b3lyp_svp.molden"));
    const std::string ch4 = test::read_file(testdata("xtb/ch4/ch4.xtb.molden"));
    // The text is taken by value, so the file contents read above stay unchanged for the next
    // case.
    auto with_pseudo = [](std::string text, const std::string& lines) {
        text.insert(text.find("[GTO]"), "[Pseudo]\n" + lines);
        return text;
    };
    // Replaces the first word on the line after the [Atoms] heading and keeps the rest, including
    // the atomic-number column, so label and column can be made to disagree.
    auto relabel_first = [](std::string text, const std::string& label) {
        const std::size_t line = text.find('\n', text.find("[Atoms]")) + 1;
        const std::size_t end = text.find_first_of(" \t", text.find_first_not_of(" \t", line));
        return text.substr(0, line) + label + text.substr(end);
    };
    // The first two cases lie on either side of the core check for iodine: a charge of 7 leaves 53
    // - 7 = 46 electrons and is accepted, 14 leaves 39 and is refused. In the HG case the replaced
    // and the new text are both 9 characters long, which keeps the columns in place. It relabels
    // atom 2, so the checks on atom 1 still expect carbon.
    struct Case {
        const char* name;
        std::string text;
        int ierr;
        int z1;
        double z_eff1;
        const char* out;  // a line the reader prints (empty: none looked for)
    } cases[] = {
        {"hi I 1 7", with_pseudo(hi, "I 1 7\n"), 0, 53, 7.0, ""},
        {"hi W 1 14", with_pseudo(hi, "W 1 14\n"), 2, 0, 0.0,
         "'W 1 14': a core of 39 electrons on atom 1 (I, Z_atomic=53) is no effective core potential's"},
        {"hi Pt 5 18", with_pseudo(hi, "Pt 5 18\n"), 2, 0, 0.0, "'Pt 5 18': atom_index=5 out of range (n_atoms=2)"},
        // psi4 writes "PD 1 18"; a pasted [Pseudo] line repeating the column keeps palladium.
        {"pd PD 1 18", with_pseudo(pd, "PD 1 18\n"), 0, 46, 18.0, ""},
        {"ch4 CA", relabel_first(ch4, "CA"), 0, 6, 6.0,
         "  NOTE: [Atoms] label CA of atom 1 is read as C, its atomic-number column (6): Ca would need a "
         "14-electron core, which no ECP has."},
        {"ch4 HG on H", std::string(ch4).replace(ch4.find("\nH      2"), 9, "\nHG     2"), 0, 6, 6.0,
         "  NOTE: [Atoms] label HG of atom 2 is read as H, its atomic-number column (1): Hg would need a "
         "79-electron core, which no ECP has."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(write_temp("labels.molden", c.text));
        EXPECT_EQ(p.ierr, c.ierr) << p.out;
        // Messages can arrive on the console or in the reader's notes, so both are searched as one
        // text.
        if (*c.out != '\0') { EXPECT_NE((p.out + p.wf.reader_notes).find(c.out), std::string::npos) << p.out; }
        if (c.ierr != 0) continue;
        EXPECT_EQ(p.wf.atomic_numbers[0], c.z1);
        EXPECT_EQ(p.wf.nuclear_charges[0], c.z_eff1);
    }
    // The label rule alone just answers no for a label lighter than the column. Here the full
    // reader refuses the file for it, because a core can only lower the charge below the element's
    // number: hydrogen, number 1, can never be left with 3.
    Parsed lighter = parse(testdata("damaged/molden_nh4_H_label_Z_column_3.molden"));
    EXPECT_EQ(lighter.ierr, 2);
    EXPECT_NE(lighter.out.find("  molden: [Atoms] line 5 'H 3 3 ...': the label names H, lighter than the atomic "
                               "number 3; no effective core potential explains that\n"),
              std::string::npos)
        << lighter.out;
}
