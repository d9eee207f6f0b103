// Tripos MOL2 reader: the files of Open Babel and of the iodata test suite, SYBYL atom types,
// records, the command-line charge and multiplicity, and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types.h"
#include "geometry_test_util.h"
#include "readers/mol2.h"

namespace pravik {
namespace {

using test::electrons;
using test::expect_electrons;
using test::geometry_options;
using test::Parsed;
using test::testdata;
using test::write_temp;

Parsed parse(const std::string& path) { return test::parse_with(parse_mol2_file, path); }
// The reader works from a path, so the text goes through a temporary file first.
Parsed parse_text(const std::string& text) { return parse(write_temp("in.mol2", text)); }

// A record with the given atom types, the atoms along z.
std::string molecule(const std::vector<std::string>& types, const std::string& header = "@<TRIPOS>MOLECULE") {
    // The damaged-file cases search for this counts line, one leading space and five numbers, so a
    // change of its layout must be made there too.
    std::string r = header + "\nhand made\n " + std::to_string(types.size()) + " 0 0 0 0\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n";
    // The atom at index i sits at z = 1.1 * i, written with six decimals, so the second line holds
    // 1.100000. The type is the sixth field, after the number, the name and three coordinates.
    for (std::size_t i = 0; i < types.size(); ++i)
        r += "      " + std::to_string(i + 1) + " A" + std::to_string(i + 1) + "  0.0000  0.0000  " +
             std::to_string(1.1 * static_cast<double>(i)) + " " + types[i] + "  1  UNL1  0.0000\n";
    return r;
}

const std::string kWaterTypes = molecule({"O.3", "H", "H"});

// MOL2 files of Open Babel, or of other projects (external/).
void mol2_files(bool external) {
    // Starts the files from the default frame, charge and multiplicity, whatever an earlier test
    // had set.
    geometry_options opts;
    const struct {
        const char* file;
        std::vector<int> z;
        // The y coordinate of the first atom. It is compared exactly, so the reader must store the
        // decimal as printed, without a change of unit.
        double y1;
        // The electron count is the sum of the atomic numbers at charge 0. Ammonium gives 7 + 4 =
        // 11, which is odd at multiplicity 1: 5 alpha, 6 beta and the parity warning.
        electrons e;
        bool parity_warning;
    } cases[] = {
        {"obabel/single/water.mol2", {8, 1, 1}, 0.0797, {0, 1, 10, 5, 5, false}, false},
        {"obabel/single/ammonium.mol2", {7, 1, 1, 1, 1}, -0.0515, {0, 1, 11, 5, 6, false}, true},   // charges ignored
        {"obabel/single/methyl.mol2", {6, 1, 1, 1}, 0.1614, {0, 1, 9, 4, 5, false}, true},
        {"obabel/single/benzene.mol2", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, -0.2198, {0, 1, 42, 21, 21, false}, false},
        {"external/iodata/geometry/water.mol2", {1, 8, 1}, -0.4922, {0, 1, 10, 5, 5, false}, false},
        {"external/iodata/geometry/benzene.mol2", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, 1.1788, {0, 1, 42, 21, 21, false}, false},
        {"external/iodata/geometry/silioh3.mol2", {14, 3, 8, 1, 8, 1, 8, 1}, -0.0186, {0, 1, 44, 22, 22, false}, false},
    };
    for (const auto& c : cases) {
        // One table serves both tests; each run takes only the files of its own group.
        if (test::is_external(c.file) != external) continue;
        SCOPED_TRACE(c.file);
        Parsed p = parse(testdata(c.file));
        ASSERT_EQ(p.ierr, 0) << p.out;
        EXPECT_EQ(p.wf.atomic_numbers, c.z);
        EXPECT_EQ(p.wf.coords(0, 1), c.y1);
        expect_electrons(p.wf, c.e);
        test::expect_geometry_record(p.wf, 9, "none (mol2)");
        EXPECT_EQ(xyz_n_frames, 1);
        EXPECT_FALSE(p.wf.has_reader_notes);
        EXPECT_EQ(test::contains(p.out, "  WARNING: default multiplicity 1 is parity-inconsistent with N_e="), c.parity_warning)
            << p.out;
    }
}

TEST(Mol2Reader, IodataFiles) { mol2_files(true); }

TEST(Mol2Reader, OpenBabelFiles) {
    mol2_files(false);
    geometry_options opts;
    // The cation and the doublet from the command line: no default-multiplicity warning then.
    opts.charge(1);
    // The given charge leaves 11 - 1 = 10 electrons, an even number that fits multiplicity 1, so
    // nothing is printed.
    Parsed nh4 = parse(testdata("obabel/single/ammonium.mol2"));
    ASSERT_EQ(nh4.ierr, 0);
    EXPECT_EQ(nh4.out, "");
    expect_electrons(nh4.wf, electrons{1, 1, 10, 5, 5, false});
    // Constructing a second settings object resets the shared settings, so the charge of 1 set
    // through opts is gone before methyl is read.
    geometry_options doublet;
    doublet.mult(2);
    Parsed ch3 = parse(testdata("obabel/single/methyl.mol2"));
    ASSERT_EQ(ch3.ierr, 0);
    EXPECT_EQ(ch3.out, "");
    expect_electrons(ch3.wf, electrons{0, 2, 9, 5, 4, true});
    // A triplet needs 2 unpaired electrons, which an odd count of 9 cannot give. The reader only
    // warns: it keeps the multiplicity of 3 and splits the electrons 5 and 4.
    doublet.mult(3);
    ch3 = parse(testdata("obabel/single/methyl.mol2"));
    ASSERT_EQ(ch3.ierr, 0);
    EXPECT_EQ(ch3.out, "  WARNING: --xyz-mult 3 has the wrong parity for N_e=9 (xtb driver will reapply its own check).\n");
    expect_electrons(ch3.wf, electrons{0, 3, 9, 5, 4, true});
}

TEST(Mol2Reader, Records) {
    geometry_options opts;
    const std::string six = testdata("obabel/multi/six.mol2");
    Parsed first = parse(six);
    ASSERT_EQ(first.ierr, 0) << first.out;
    EXPECT_EQ(xyz_n_frames, 6);
    EXPECT_EQ(first.wf.reader_notes,
              "  NOTE: .mol2 contains 6 structures; analyzing structure #1 (use --xyz-frame N to select another).");
    // This picks the same structure as the default, but an explicit choice makes the note
    // needless.
    opts.frame(1);
    Parsed given = parse(six);
    ASSERT_EQ(given.ierr, 0);
    EXPECT_FALSE(given.wf.has_reader_notes);
    opts.frame(2);
    Parsed second = parse(six);
    ASSERT_EQ(second.ierr, 0);
    EXPECT_EQ(second.wf.atomic_numbers, (std::vector<int>{6, 6, 1, 1, 1, 1}));
    // One more than the file holds: the reader must refuse it, not fall back to the last record.
    opts.frame(7);
    Parsed beyond = parse(six);
    EXPECT_EQ(beyond.ierr, 1);
    EXPECT_EQ(beyond.out, "  ERROR: --xyz-frame 7 requested, but '" + six + "' contains only 6 structure(s).\n");
    // Record headers in lower case, and lines before the first record.
    opts.reset();
    // Frame 7 has to be cleared first, since this text has only two records. H2 comes first and He
    // second, so the atoms 1, 1 show that the indented lower-case header was recognised and that
    // reading stopped at the next record.
    Parsed lower = parse_text("# comment\n" + molecule({"H", "H"}, "  @<tripos>molecule") + molecule({"He"}));
    ASSERT_EQ(lower.ierr, 0) << lower.out;
    EXPECT_EQ(xyz_n_frames, 2);
    EXPECT_EQ(lower.wf.atomic_numbers, (std::vector<int>{1, 1}));
}

TEST(Mol2Reader, AtomTypes) {
    geometry_options opts;
    // A z of 0 marks a type the reader must refuse. The element is the part before the dot, so
    // Co.oh is cobalt. Het and Hev must not be shortened to helium, nor Hal to hydrogen.
    const struct {
        const char* type;
        int z;
    } cases[] = {{"C.3", 6},  {"C.ar", 6}, {"N.am", 7},  {"Co.oh", 27}, {"Hg", 80},  {"H", 1},    {"Cl", 17},
                 {"D", 1},    {"Du", 0},   {"du", 0},    {"DU.C", 0},   {"LP", 0},   {"lp", 0},   {"Any", 0},
                 {"ANY", 0},  {"Hev", 0},  {"HEV", 0},   {"Het", 0},    {"het", 0},  {"Hal", 0},  {"Xx", 0},
                 {"Og.x", 118}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The tested type follows a plain H, so a refusal has to name atom line #2.
        Parsed p = parse_text(molecule({"H", c.type}));
        if (c.z > 0) {
            ASSERT_EQ(p.ierr, 0) << p.out;
            EXPECT_EQ(p.wf.atomic_numbers[1], c.z);
        } else {
            EXPECT_EQ(p.ierr, 1);
            EXPECT_EQ(p.out, "  ERROR: unrecognised MOL2 atom type on line #2: " + std::string(c.type) + "\n");
        }
    }
}

TEST(Mol2Reader, MultiplicityBeyondTheElectrons) {
    geometry_options opts;
    opts.mult(5);
    Parsed p = parse_text(molecule({"H", "H"}));
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: multiplicity 5 needs 4 unpaired electrons, but charge 0 leaves only N_e=2.\n");
    // Clears the multiplicity of 5, so that the next error comes from the charge alone: 2 - 3 = -1
    // electrons.
    opts.reset();
    opts.charge(3);
    p = parse_text(molecule({"H", "H"}));
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: geometry gives N_electrons = -1 (sum(Z) - charge); charge is too positive for this structure.\n");
}

// Damaged and hostile files: the reader's ERROR line and status 1, never a crash or a huge
// allocation.
TEST(Mol2Reader, DamagedFiles) {
    geometry_options opts;
    std::string binary;
    // The factor 37 is odd, so the sequence runs through all 256 byte values before it repeats, 16
    // times in 4096 bytes, and is the same in each run.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    // Changes the first match only. The searched text must be present: otherwise find returns npos
    // and replace throws std::out_of_range.
    const auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const struct {
        const char* name;
        // Most cases change one spot of kWaterTypes. Where the count is raised to 4, an He record
        // follows the three atoms, and the reader must stop at the section's end instead of taking
        // the fourth atom from that record.
        std::string text;
        // The start of the expected output; some messages go on with the path of the temporary
        // file, which is not known here.
        std::string out;
    } cases[] = {
        {"empty", "", "  ERROR: empty .mol2 file: "},
        {"binary", binary, "  ERROR: no @<TRIPOS>MOLECULE record found in: "},
        {"two lines", "@<TRIPOS>MOLECULE\nname\n", "  ERROR: truncated MOL2 @<TRIPOS>MOLECULE record.\n"},
        {"count 0", replaced(kWaterTypes, " 3 0 0 0 0", " 0 0 0 0 0"), "  ERROR: cannot read atom count from MOL2 counts line:  0 0 0 0 0\n"},
        {"negative count", replaced(kWaterTypes, " 3 0 0 0 0", " -3"), "  ERROR: cannot read atom count from MOL2 counts line:  -3\n"},
        {"count not a number", replaced(kWaterTypes, " 3 0 0 0 0", " three"), "  ERROR: cannot read atom count from MOL2 counts line:  three\n"},
        {"huge count", replaced(kWaterTypes, " 3 0 0 0 0", " 2000000000"), "  ERROR: MOL2 @<TRIPOS>ATOM section ends before all atoms were read.\n"},
        {"count beyond the record", replaced(kWaterTypes, " 3 0 0 0 0", " 4") + molecule({"He"}),
         "  ERROR: MOL2 @<TRIPOS>ATOM section ends before all atoms were read.\n"},
        {"no atom section", replaced(kWaterTypes, "@<TRIPOS>ATOM", "@<TRIPOS>BOND"), "  ERROR: MOL2 record has no @<TRIPOS>ATOM section.\n"},
        {"malformed atom line", replaced(kWaterTypes, "  0.0000  0.0000  1.100000 H", "  0.0000  x  1.1 H"),
         "  ERROR: malformed MOL2 atom line #2:\n         2 A2  0.0000  x  1.1 H  1  UNL1  0.0000\n"},
        {"short atom line", replaced(kWaterTypes, "  0.0000  0.0000  1.100000 H  1  UNL1  0.0000", "  0.0 0.0 1.1"),
         "  ERROR: malformed MOL2 atom line #2:\n         2 A2  0.0 0.0 1.1\n"},
        {"escape sequence", molecule({"\x1b[2J"}), "  ERROR: unrecognised MOL2 atom type on line #1: ?[2J\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ierr, 1) << p.out;
        // A search by rfind from position 0 can match only at the very start, so this is a prefix
        // test, and nothing may be printed before the error.
        EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
    }
    // A CRLF file reads like the LF one.
    const std::string crlf = test::with_crlf(kWaterTypes);
    Parsed p = parse_text(crlf);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{8, 1, 1}));
    // The helper appends the path directly to this message, so the space after the colon belongs
    // to it.
    test::expect_open_refused(parse_mol2_file, "  ERROR: cannot open .mol2 file: ");
}

}  // namespace
}  // namespace pravik
