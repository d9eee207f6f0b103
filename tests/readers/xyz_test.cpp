// XYZ reader: the files of Open Babel and of the iodata test suite, the header forms, charge and
// multiplicity with their overrides, broken-symmetry requests, frames, and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/types.h"
#include "geometry_test_util.h"
#include "readers/xyz.h"

namespace pravik {
namespace {

using test::electrons;
using test::expect_electrons;
using test::geometry_options;
using test::Parsed;
using test::testdata;
using test::write_temp;

Parsed parse(const std::string& path) { return test::parse_with(parse_xyz_file, path); }
// The text goes through a real file, so opening and line splitting are tested along with the
// parsing.
Parsed parse_text(const std::string& text) { return parse(write_temp("in.xyz", text)); }

// PRAVIK_BS_SINGLET for the lifetime of the object (null: unset).
struct bs_env {
    explicit bs_env(const char* value) {
        if (value) setenv("PRAVIK_BS_SINGLET", value, 1);
        else unsetenv("PRAVIK_BS_SINGLET");
    }
    // The variable is removed, not set back to an earlier value. Two of these objects must not
    // overlap, since the first one destroyed would unset the variable for the other.
    ~bs_env() { unsetenv("PRAVIK_BS_SINGLET"); }
};

// Atom lines only, with 8 + 1 + 1 = 10 electrons when neutral. Each test puts its own header and
// title in front.
const std::string kWater = "O 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n";

TEST(XyzReader, OpenBabelFiles) {
    geometry_options opts;
    // The electron fields run charge, multiplicity, total, alpha, beta, unrestricted. Methyl has 9
    // electrons and default multiplicity 1, which do not fit together: alpha is (9 + 1 - 1) / 2 =
    // 4 in integer division and beta the remaining 5. The reader accepts this but warns.
    const struct {
        const char* file;
        std::vector<int> z;
        double x1, z_last;
        electrons e;
        bool parity_warning;
    } cases[] = {
        {"obabel/single/water.xyz", {8, 1, 1}, 0.94680, 0.93700, {0, 1, 10, 5, 5, false}, false},
        {"obabel/single/methyl.xyz", {6, 1, 1, 1}, 1.02650, 0.97050, {0, 1, 9, 4, 5, false}, true},
        {"obabel/single/ammonium.xyz", {7, 1, 1, 1, 1}, 1.00290, -0.41950, {0, 1, 11, 5, 6, false}, true},
        {"obabel/single/ethylene.xyz", {6, 6, 1, 1, 1, 1}, 0.95390, -0.80510, {0, 1, 16, 8, 8, false}, false},
        {"obabel/single/benzene.xyz", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, 1.37280, 0.02570, {0, 1, 42, 21, 21, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Parsed p = parse(testdata(c.file));
        ASSERT_EQ(p.ierr, 0) << p.out;
        EXPECT_EQ(p.wf.atomic_numbers, c.z);
        // Coordinates are compared exactly, not within a tolerance, so a unit conversion or
        // rounding step in the reader would show up here.
        EXPECT_EQ(p.wf.coords(0, 0), c.x1);
        EXPECT_EQ(p.wf.coords(p.wf.n_atoms - 1, 2), c.z_last);
        expect_electrons(p.wf, c.e);
        test::expect_geometry_record(p.wf, 7, "none (xyz)");
        EXPECT_EQ(p.wf.source_file, testdata(c.file));
        EXPECT_EQ(p.wf.bs_singlet, 0);
        EXPECT_FALSE(p.wf.has_reader_notes);
        // The frame count is not part of the parsed result but a variable shared by all parses, so
        // it has to be checked before the next file is read.
        EXPECT_EQ(xyz_n_frames, 1);
        // Comparing the search result with the flag tests both directions: the warning must appear
        // for odd electron counts and stay away for even ones.
        EXPECT_EQ(test::contains(p.out, "  WARNING: .xyz multiplicity parity mismatch vs all-electron count;\n"),
                  c.parity_warning)
            << p.out;
    }
    // Ammonium is a cation and the methyl radical a doublet once the command line says so.
    opts.charge(1);
    Parsed nh4 = parse(testdata("obabel/single/ammonium.xyz"));
    ASSERT_EQ(nh4.ierr, 0);
    EXPECT_EQ(nh4.out, "");
    // Charge 1 leaves 11 - 1 = 10 electrons, five of each spin. The parity now fits the singlet,
    // which is why the output above is empty.
    expect_electrons(nh4.wf, electrons{1, 1, 10, 5, 5, false});
    // The options are not passed to parse; they reach the reader through shared state. Creating a
    // second object must clear the charge set before, as the result below expects charge 0 again.
    geometry_options doublet;
    doublet.mult(2);
    Parsed ch3 = parse(testdata("obabel/single/methyl.xyz"));
    ASSERT_EQ(ch3.ierr, 0);
    EXPECT_EQ(ch3.out, "");
    // With multiplicity 2, alpha is (9 + 2 - 1) / 2 = 5 and beta 4, and the open shell makes the
    // wavefunction unrestricted.
    expect_electrons(ch3.wf, electrons{0, 2, 9, 5, 4, true});
}

TEST(XyzReader, SymbolsAtomicNumbersAndBlankLinesOfTheIodataFiles) {
    geometry_options opts;
    Parsed symbols = parse(testdata("external/iodata/geometry/water_element.xyz"));
    Parsed numbers = parse(testdata("external/iodata/geometry/water_number.xyz"));
    ASSERT_EQ(symbols.ierr, 0) << symbols.out;
    ASSERT_EQ(numbers.ierr, 0) << numbers.out;
    EXPECT_EQ(symbols.wf.atomic_numbers, (std::vector<int>{1, 8, 1}));
    EXPECT_EQ(numbers.wf.atomic_numbers, symbols.wf.atomic_numbers);
    // Writing elements as symbols or as numbers must not change how the coordinates are read. The
    // literal below guards against both files being misread in the same way.
    EXPECT_EQ(numbers.wf.coords.data, symbols.wf.coords.data);
    EXPECT_EQ(numbers.wf.coords(0, 0), 0.783837);

    // Three structures separated by nothing, trailing blank lines after the last.
    const std::string blank = testdata("external/iodata/geometry/dataset_blanklines.xyz");
    Parsed first = parse(blank);
    ASSERT_EQ(first.ierr, 0) << first.out;
    // The note appears only when a file holds several structures and no frame was chosen. Choosing
    // frame 2 below reads the same file without a note.
    EXPECT_EQ(xyz_n_frames, 3);
    EXPECT_EQ(first.wf.reader_notes,
              "  NOTE: .xyz contains 3 structures; analyzing structure #1 (use --xyz-frame N to select another).");
    opts.frame(2);
    Parsed second = parse(blank);
    ASSERT_EQ(second.ierr, 0) << second.out;
    EXPECT_EQ(second.wf.atomic_numbers, std::vector<int>{7});
    EXPECT_FALSE(second.wf.has_reader_notes);
    opts.frame(3);
    Parsed third = parse(blank);
    ASSERT_EQ(third.ierr, 0) << third.out;
    EXPECT_EQ(third.wf.atomic_numbers, (std::vector<int>{6, 1, 1, 1, 1}));
    // The last coordinate of the last structure shows that both earlier structures were skipped by
    // their exact length and that the blank lines at the end do no harm.
    EXPECT_EQ(third.wf.coords(4, 2), -0.9084400049);
    EXPECT_EQ(xyz_frame_used, 3);
}

TEST(XyzReader, TrajectoryFrames) {
    geometry_options opts;
    const std::string traj = testdata("external/iodata/geometry/water_trajectory.xyz");
    opts.frame(2);
    Parsed p = parse(traj);
    ASSERT_EQ(p.ierr, 0) << p.out;
    // The count covers the whole file, not just the part up to the chosen frame. The error for
    // frame 6 relies on this to report that only 5 exist.
    EXPECT_EQ(xyz_n_frames, 5);
    EXPECT_EQ(p.wf.coords(0, 0), 0.345442);
    EXPECT_EQ(p.wf.coords(2, 2), -2.390731);
    opts.frame(6);
    Parsed beyond = parse(traj);
    EXPECT_EQ(beyond.ierr, 1);
    EXPECT_EQ(beyond.out, "  ERROR: --xyz-frame 6 requested, but '" + traj + "' contains only 5 structure(s).\n");
}

TEST(XyzReader, HeaderForms) {
    geometry_options opts;
    // Blanks, tabs and commas all separate header fields. Missing values default to charge 0 and
    // multiplicity 1. For "3 -1 2" the total is 10 + 1 = 11, with alpha (11 + 2 - 1) / 2 = 6 and
    // beta 5. A word in third place is ignored, but a fourth field of either kind makes the header
    // malformed. Refused rows leave the electron fields unused.
    const struct {
        const char* header;
        int status;
        electrons e;
    } cases[] = {
        {"3", 0, {0, 1, 10, 5, 5, false}},
        {"3 1", 0, {1, 1, 9, 4, 5, false}},
        {"3 -1 2", 0, {-1, 2, 11, 6, 5, true}},
        {"  3,\t-1,2", 0, {-1, 2, 11, 6, 5, true}},
        {"3 0 3", 0, {0, 3, 10, 6, 4, true}},
        {"3 0 abc", 0, {0, 1, 10, 5, 5, false}},   // two integers read, the word after them ignored
        {"3 0 1 word", 1, {}},
        {"3 0 1 2", 1, {}},
        {"three", 1, {}},
        {"3.0", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Parsed p = parse_text(std::string(c.header) + "\nwater\n" + kWater);
        ASSERT_EQ(p.ierr, c.status) << p.out;
        if (c.status == 0) {
            expect_electrons(p.wf, c.e);
        } else {
            // The header is echoed exactly as written, so the whole output can be compared.
            EXPECT_EQ(p.out, "  ERROR: malformed .xyz header line.\n         Got: " + std::string(c.header) +
                                 "\n         Expected: N_atoms [charge [multiplicity]]\n");
        }
    }
    // The command line replaces the header's values.
    opts.charge(0).mult(1);
    Parsed p = parse_text("3 -1 2\nwater\n" + kWater);
    ASSERT_EQ(p.ierr, 0);
    // The header alone would give 11 electrons and a doublet; charge 0 and multiplicity 1 from the
    // options bring back the closed shell of 10.
    expect_electrons(p.wf, electrons{0, 1, 10, 5, 5, false});
}

TEST(XyzReader, HeaderNumbersThatAreRefused) {
    geometry_options opts;
    // Two rows depend on the atoms as well as the header. Charge 11 on water gives 10 - 11 = -1
    // electrons, and multiplicity 5 needs 5 - 1 = 4 unpaired electrons where H2 has 2.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"0\nt\n", "  ERROR: .xyz header N_atoms must be positive, got 0\n"},
        {"-3\nt\n", "  ERROR: .xyz header N_atoms must be positive, got -3\n"},
        {"3 0 0\nt\n", "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n"},
        {"3 0 -3\nt\n", "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n"},
        {"3 11 1\nwater\n", "  ERROR: .xyz header gives N_electrons = -1 (sum(Z) - charge); charge = 11 is too positive for this geometry.\n"},
        {"2 0 5\nH2\nH 0 0 0\nH 0 0 0.74\n", "  ERROR: multiplicity 5 needs 4 unpaired electrons, but charge 0 leaves only N_e=2.\n"},
        {"3\n", "  ERROR: .xyz file ends before the title line.\n"},
        {"\n# only a comment\n\n", "  ERROR: .xyz file is empty (no header line): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // Only the charge case carries the title "water" and needs real atoms, because its
        // electron count cannot be known without them. The multiplicities 0 and -3 are refused
        // although no atoms follow.
        if (text.find("water\n") != std::string::npos) text += kWater;
        Parsed p = parse_text(text);
        EXPECT_EQ(p.ierr, 1);
        // Only the beginning is compared, since some messages go on, for instance after the colon
        // of the empty-file one.
        EXPECT_EQ(p.out.substr(0, std::string(c.message).size()), c.message);
    }
}

TEST(XyzReader, BrokenSymmetrySinglets) {
    geometry_options opts;
    // The leading line feed ends the header line that each case builds in front of it.
    const std::string h2 = "\nH2 stretched\nH 0 0 0\nH 0 0 2.5\n";
    // A negative multiplicity requests a broken-symmetry singlet, and its size names the parent
    // state: -3 gives 3 and -5 gives 5, while -1 also gives 3. Even values are refused. When the
    // variable is unset or holds only blanks, a negative number is an ordinary invalid
    // multiplicity.
    const struct {
        const char* env;
        int mult;
        int status;
        int parent;
        const char* message;
    } cases[] = {
        {"1", -3, 0, 3, ""},
        {"yes", -1, 0, 3, ""},
        {"1", -5, 0, 5, ""},
        {"1", -2, 1, 0, "  ERROR: .xyz header negative multiplicity (broken-symmetry) must be ODD (-1,-3,-5,-7,...), got -2\n"},
        {nullptr, -3, 1, 0, "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n"},
        {"        ", -3, 1, 0, "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mult) + " " + (c.env ? c.env : "(unset)"));
        // The variable has to be set before the file is parsed. The object ends with each pass,
        // also through the continue below, so no case inherits the setting of the one before.
        bs_env env(c.env);
        Parsed p = parse_text("2 0 " + std::to_string(c.mult) + h2);
        ASSERT_EQ(p.ierr, c.status) << p.out;
        EXPECT_EQ(p.out, c.message);
        if (c.status != 0) continue;
        // The result is a singlet with one electron of each spin, yet marked unrestricted, unlike
        // an ordinary closed shell. Alpha and beta orbitals may then differ.
        expect_electrons(p.wf, electrons{0, 1, 2, 1, 1, true});
        EXPECT_EQ(p.wf.bs_singlet, 1);
        EXPECT_EQ(p.wf.bs_parent_mult, c.parent);
    }
    // A multiplicity given on the command line is always positive and ends the request.
    bs_env env("1");
    // The environment variable is still set here, so the cleared flag, the parent of 0 and the
    // restricted result come from the override and not from a missing request.
    opts.mult(1);
    Parsed p = parse_text("2 0 -3" + h2);
    ASSERT_EQ(p.ierr, 0);
    EXPECT_EQ(p.wf.bs_singlet, 0);
    EXPECT_EQ(p.wf.bs_parent_mult, 0);
    EXPECT_FALSE(p.wf.unrestricted);
    // The parity warning names the multiplicity as read.
    opts.reset();
    // After the reset the header's -3 counts again. One electron cannot form a singlet, so the
    // reader warns but still succeeds, and it prints -3 rather than the singlet multiplicity 1
    // used for the calculation.
    Parsed odd = parse_text("1 0 -3\nH\nH 0 0 0\n");
    ASSERT_EQ(odd.ierr, 0);
    EXPECT_EQ(odd.out,
              "  WARNING: .xyz multiplicity parity mismatch vs all-electron count;\n"
              "           N_e(all)=1  mult=-3  (xtb driver will reapply its own check).\n");
}

TEST(XyzReader, CommentAndBlankLines) {
    geometry_options opts;
    // A comment between header and title is skipped; blank and comment lines among the atoms are
    // not atoms.
    Parsed p = parse_text("# made by hand\n\n3\n# comment\nwater\nO 0 0 0.1173\n\n  # note\n\t\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n");
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{8, 1, 1}));
    // A blank line right after the header is the title, so "O ..." is the first atom.
    Parsed blank_title = parse_text("3\n\n" + kWater);
    // Blank lines are thus not treated alike: before the header and among the atoms they are
    // skipped, but directly after the header one is the title. Skipping it there would take the
    // oxygen line as title and leave only two atoms.
    ASSERT_EQ(blank_title.ierr, 0) << blank_title.out;
    EXPECT_EQ(blank_title.wf.n_atoms, 3);
    // CRLF line ends read like LF.
    Parsed crlf = parse_text("3\r\nwater\r\nO 0 0 0.1173\r\nH 0 0.7572 -0.4692\r\nH 0 -0.7572 -0.4692\r\n");
    ASSERT_EQ(crlf.ierr, 0) << crlf.out;
    // The last field on a line is the one a leftover carriage return would spoil, so the z
    // coordinate of the last atom is checked.
    EXPECT_EQ(crlf.wf.coords(2, 2), -0.4692);
}

TEST(XyzReader, ElementFields) {
    geometry_options opts;
    // A z of 0 marks a field that must be refused. Numbers may have a plus sign or leading zeros
    // but must lie in 1 to 86, so 87 and Fr fail just past the end. D and T are not taken as
    // hydrogen, and a symbol with a digit is no element. The twenty-digit number does not fit 64
    // bits and must not wrap round to a valid value.
    const struct {
        const char* field;
        int z;
    } cases[] = {{"6", 6},   {"+6", 6},  {"C", 6},  {"c", 6},  {"Cl", 17}, {"CL", 17}, {"Rn", 86}, {"86", 86},
                 {"006", 6}, {"0", 0},   {"87", 0}, {"-6", 0}, {"D", 0},   {"T", 0},   {"Fr", 0},  {"C1", 0},
                 {"Og", 0},  {"99999999999999999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // An odd atomic number gets multiplicity 2 and an even one 1, so a neutral atom has
        // matching parity and only the element field is being tested.
        Parsed p = parse_text(std::string("1 0 ") + (c.z % 2 ? "2" : "1") + "\natom\n" + c.field + " 0.0 0.0 0.0\n");
        if (c.z > 0) {
            ASSERT_EQ(p.ierr, 0) << p.out;
            EXPECT_EQ(p.wf.atomic_numbers, std::vector<int>{c.z});
        } else {
            EXPECT_EQ(p.ierr, 1);
            EXPECT_EQ(p.out, "  ERROR: unrecognised element on atom line #1: " + std::string(c.field) +
                                 "\n         Accept symbols (H..Rn) or atomic numbers 1..86.\n");
        }
    }
}

TEST(XyzReader, FramesOfAHandMadeFile) {
    geometry_options opts;
    // The structures have 3, 1 and 2 atoms, so skipping by a fixed length instead of each header's
    // own count would land on the wrong line.
    const std::string three = "3\nfirst\n" + kWater + "1\nsecond\nHe 0 0 0\n2\nthird\nH 0 0 0\nH 0 0 0.74\n";
    Parsed p = parse_text(three);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(xyz_n_frames, 3);
    EXPECT_EQ(xyz_frame_used, 1);
    EXPECT_EQ(p.wf.n_atoms, 3);
    EXPECT_TRUE(p.wf.has_reader_notes);
    opts.frame(2);
    p = parse_text(three);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, std::vector<int>{2});
    EXPECT_FALSE(p.wf.has_reader_notes);
    // Counting stops at a structure with a bad header: one structure, no note.
    opts.reset();
    // The bad second header ends the count but does not spoil the first structure, which is
    // complete and still read with status 0.
    p = parse_text("3\nfirst\n" + kWater + "x y\nsecond\nHe 0 0 0\n");
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(xyz_n_frames, 1);
    EXPECT_FALSE(p.wf.has_reader_notes);
    // No complete structure at all: the frame cannot be reached.
    opts.frame(2);
    // Reaching frame 2 means skipping frame 1, which announces three atoms and has one. The
    // failure is therefore reported as a skip that could not be finished, not as a frame number
    // beyond the count.
    p = parse_text("3\nfirst\nO 0 0 0\n");
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: failed to skip to .xyz structure #2 (file changed or truncated).\n");
}

// Damaged and hostile files: the reader's ERROR line and status 1, never a crash or a huge
// allocation.
TEST(XyzReader, DamagedFiles) {
    geometry_options opts;
    std::string binary;
    // A fixed formula gives the same bytes in each run. As 37 is odd, 256 steps pass through every
    // byte value once, so the 4096 bytes contain each value 16 times, NUL and line feeds included.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    // The count fits a signed 32-bit integer and so passes the header check, but only eight atom
    // lines follow. Memory must not be reserved on the strength of the header alone.
    std::string ten_lines = "2000000000\ntitle\n";
    for (int i = 0; i < 8; ++i) ten_lines += "H 0 0 " + std::to_string(i) + "\n";
    // The size of a count decides which message appears: 9999999999 does not fit 32 bits and makes
    // the header malformed, while -2000000000 fits and is refused as not positive. The row with a
    // NUL byte gives its length, 13, because a string built from the literal alone would end at
    // the NUL.
    const struct {
        const char* name;
        std::string text;
        const char* first_line;
    } cases[] = {
        {"empty", "", "  ERROR: .xyz file is empty (no header line): "},
        {"binary", binary, "  ERROR: malformed .xyz header line."},
        {"huge count", ten_lines, "  ERROR: .xyz file ends after 8 atoms; header announced 2000000000"},
        {"count beyond 32 bits", "9999999999\nt\nH 0 0 0\n", "  ERROR: malformed .xyz header line."},
        {"negative count", "-2000000000\nt\nH 0 0 0\n", "  ERROR: .xyz header N_atoms must be positive, got -2000000000"},
        {"truncated frame", "3\nwater\nO 0 0 0\nH 0 0 1\n", "  ERROR: .xyz file ends after 2 atoms; header announced 3"},
        {"truncated CRLF", "3\r\nwater\r\nO 0 0 0\r\n", "  ERROR: .xyz file ends after 1 atoms; header announced 3"},
        {"truncated atom line", "3\nwater\nO 0 0 0\nH 0 0\nH 0 1 0\n", "  ERROR: malformed .xyz atom line #2:"},
        {"non-finite coordinate", "1\nt\nH nan 0 0\n", "  ERROR: malformed .xyz atom line #1:"},
        // A non-finite number where the atomic number stood is no label of Na or In.
        {"atomic number printed as NaN", "1\nt\nNaN 0 0 0\n", "  ERROR: unrecognised element on atom line #1: NaN"},
        {"atomic number printed as -Inf", "1\nt\n-Inf 0 0 0\n", "  ERROR: unrecognised element on atom line #1: -Inf"},
        // A comma inside the element field of a blank-separated line would shift every coordinate.
        {"comma inside the element field", "3\nwater\nO 0 0 0\nH 0 0 0.96\n1,5 0 0.93 -0.24\n",
         "  ERROR: malformed .xyz atom line #3:"},
        {"escape sequences", "1\nt\n\x1b]0;pwned\x07 0 0 0\n", "  ERROR: unrecognised element on atom line #1: ?]0;pwned?"},
        {"NUL bytes", std::string("1\nt\nH\0 0 0 0\n", 13), "  ERROR: unrecognised element on atom line #1: H?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ierr, 1) << p.out;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // output begins with the expected line.
        EXPECT_EQ(p.out.rfind(c.first_line, 0), 0u) << p.out;
        // Control bytes from the file are shown as question marks in messages, so no escape
        // sequence can reach the terminal.
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
    }
    test::expect_open_refused(parse_xyz_file, "  ERROR: cannot open .xyz file: ");
    // Lines separated by commas throughout still read, with or without blanks after the commas.
    for (const char* text : {"2\nt\nH,0,0,0\nH,0,0,0.74\n", "2\nt\nH, 0.0, 0.0, 0.0\nH,0.0, 0.0, 0.74\n"}) {
        Parsed p = parse_text(text);
        ASSERT_EQ(p.ierr, 0) << text << p.out;
        // The last coordinate of the second atom would be wrong if a comma followed by a blank
        // were counted as two separators.
        EXPECT_EQ(p.wf.coords(1, 2), 0.74) << text;
    }
}

}  // namespace
}  // namespace pravik
