// MDL molfile/SDF reader: the files of Open Babel, RDKit and the iodata test suite, the charge from
// CHG lines and charge codes, the multiplicity from RAD lines and the electron count, records of
// an SD file, the 2D and V3000 refusals, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/types.h"
#include "geometry_test_util.h"
#include "readers/mol.h"

namespace pravik {
namespace {

using test::electrons;
using test::expect_electrons;
using test::geometry_options;
using test::Parsed;
using test::testdata;
using test::write_temp;

Parsed parse(const std::string& path) { return test::parse_with(parse_mol_file, path); }
Parsed parse_text(const std::string& text, const std::string& name = "in.sdf") { return parse(write_temp(name, text)); }

// One V2000 atom line: coordinates in columns 1-30, symbol in 32-34, charge code in 37-39.
std::string atom(double x, double y, double z, const char* symbol, int code = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f %-3s 0%3d  0  0  0  0  0  0  0  0  0  0\n", x, y, z, symbol, code);
    return buf;
}

std::string counts(int atoms, int bonds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", atoms, bonds);
    return buf;
}

// A record: name, program line with the dimension code in columns 21-22, comment, counts, atoms,
// bonds, properties and M  END.
std::string record(const std::vector<std::string>& atoms, const std::string& props = "",
                   const std::string& dim = "3D", int bonds = 0) {
    std::string r = "test\n" + std::string(20, ' ') + dim + "\n\n" + counts(static_cast<int>(atoms.size()), bonds);
    for (const std::string& a : atoms) r += a;
    for (int b = 0; b < bonds; ++b) r += "  1  2  1  0\n";
    return r + props + "M  END\n";
}

// A record whose counts line states n atoms (of those given) and the bond lines given (or n_bonds).
std::string bonded(int n, const std::vector<std::string>& atoms, const std::vector<std::string>& bonds, int n_bonds = -1) {
    std::string r = "test\n" + std::string(20, ' ') + "3D\n\n" +
                    counts(n, n_bonds < 0 ? static_cast<int>(bonds.size()) : n_bonds);
    for (const std::string& a : atoms) r += a;
    for (const std::string& b : bonds) r += b + "\n";
    return r + "M  END\n";
}

const std::vector<std::string> kOH = {atom(0, 0, 0, "O"), atom(0, 0, 0.97, "H")};
const std::vector<std::string> kWater = {atom(0, 0, 0.1173, "O"), atom(0, 0.7572, -0.4692, "H"),
                                         atom(0, -0.7572, -0.4692, "H")};

// Molfiles of Open Babel and RDKit, or of other projects (external/).
void molfiles(bool external) {
    geometry_options opts;
    const struct {
        const char* file;
        std::vector<int> z;
        double x1;
        electrons e;
        bool doublet_note = false;  // a doublet only because the count is odd (no M  RAD line)
    } cases[] = {
        {"obabel/single/water.mol", {8, 1, 1}, 0.9468, {0, 1, 10, 5, 5, false}},
        {"obabel/single/ammonium.mol", {7, 1, 1, 1, 1}, 1.0029, {1, 1, 10, 5, 5, false}},   // M  CHG +1
        {"obabel/single/methyl.mol", {6, 1, 1, 1}, 1.0265, {0, 2, 9, 5, 4, true}, true},      // odd: doublet
        {"obabel/single/ethylene.mol", {6, 6, 1, 1, 1, 1}, 0.9539, {0, 1, 16, 8, 8, false}},
        {"obabel/single/benzene.mol", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, 1.3728, {0, 1, 42, 21, 21, false}},
        {"rdkit/methyl_radical.mol", {6, 1, 1, 1}, -0.0047, {0, 2, 9, 5, 4, true}},          // M  RAD doublet
        {"rdkit/o2_triplet.mol", {8, 8}, 0.6530, {0, 3, 16, 9, 7, true}},                     // two doublet entries
        {"rdkit/glycine_zwitterion.mol", {7, 6, 6, 8, 8, 1, 1, 1, 1, 1}, -1.0662, {0, 1, 40, 20, 20, false}},
        {"external/iodata/geometry/formamide.sdf", {8, 7, 6, 1, 1, 1}, 1.1280, {0, 1, 24, 12, 12, false}},
    };
    for (const auto& c : cases) {
        if (test::is_external(c.file) != external) continue;
        SCOPED_TRACE(c.file);
        Parsed p = parse(testdata(c.file));
        ASSERT_EQ(p.ierr, 0) << p.out;
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.wf.atomic_numbers, c.z);
        EXPECT_EQ(p.wf.coords(0, 0), c.x1);
        expect_electrons(p.wf, c.e);
        test::expect_geometry_record(p.wf, 8, "none (mol)");
        EXPECT_EQ(p.wf.bs_singlet, 0);
        EXPECT_EQ(p.wf.bs_parent_mult, 0);
        EXPECT_EQ(xyz_n_frames, 1);
        EXPECT_EQ(p.wf.has_reader_notes, c.doublet_note) << p.wf.reader_notes;
    }
}

TEST(MolReader, OpenBabelAndRdkitFiles) { molfiles(false); }

TEST(MolReader, IodataSdFile) { molfiles(true); }

TEST(MolReader, RecordsOfAnSdFile) {
    geometry_options opts;
    const std::string six = testdata("obabel/multi/six.sdf");
    Parsed first = parse(six);
    ASSERT_EQ(first.ierr, 0) << first.out;
    EXPECT_EQ(xyz_n_frames, 6);
    EXPECT_EQ(first.wf.atomic_numbers, (std::vector<int>{8, 1, 1}));
    EXPECT_EQ(first.wf.reader_notes,
              "  NOTE: .sdf contains 6 structures; analyzing structure #1 (use --xyz-frame N to select another).");
    opts.frame(3);
    Parsed third = parse(six);
    ASSERT_EQ(third.ierr, 0) << third.out;
    EXPECT_EQ(third.wf.n_atoms, 12);
    EXPECT_FALSE(third.wf.has_reader_notes);
    opts.frame(7);
    Parsed beyond = parse(six);
    EXPECT_EQ(beyond.ierr, 1);
    EXPECT_EQ(beyond.out, "  ERROR: --xyz-frame 7 requested, but '" + six + "' contains only 6 structure(s).\n");
    opts.frame(2);
    Parsed o2 = parse(testdata("rdkit/radicals_two_records.sdf"));
    ASSERT_EQ(o2.ierr, 0) << o2.out;
    EXPECT_EQ(xyz_n_frames, 2);
    expect_electrons(o2.wf, electrons{0, 3, 16, 9, 7, true});

    // Separators: two in a row make no empty record; blank lines after the last make none either.
    opts.reset();
    const std::string water = record(kWater);
    Parsed sep = parse_text(water + "$$$$\n$$$$\n" + water + "  $$$$  \n\n  \n");
    ASSERT_EQ(sep.ierr, 0) << sep.out;
    EXPECT_EQ(xyz_n_frames, 2);
    // A .mol file without separators is one record and gets no note.
    Parsed single = parse_text(water, "in.mol");
    ASSERT_EQ(single.ierr, 0) << single.out;
    EXPECT_EQ(xyz_n_frames, 1);
    EXPECT_FALSE(single.wf.has_reader_notes);
}

const std::string kTwoD =
    "  ERROR: this molfile is a 2D depiction (dim code '2D' on line 2);\n"
    "         GFN2-xTB needs real 3D coordinates. Generate a 3D structure first.\n";

void expect_refused(const std::string& path, const std::string& out) {
    SCOPED_TRACE(path);
    Parsed p = parse(path);
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, out);
}

TEST(MolReader, TwoDimensionalAndV3000FilesAreRefused) {
    expect_refused(testdata("obabel/invalid/benzene_2d.mol"), kTwoD);
    expect_refused(testdata("obabel/invalid/benzene_v3000.mol"),
                   "  ERROR: V3000 molfiles are not supported (only V2000).\n"
                   "         Re-export the structure in V2000 format.\n");
    expect_refused(write_temp("lower.mol", record(kWater, "", "2d")), kTwoD);
}

TEST(MolReader, TwoDimensionalAndV3000FilesOfOtherProjectsAreRefused) {
    expect_refused(testdata("external/iodata/geometry/example.sdf"), kTwoD);   // OEChem writes 2D coordinates
    expect_refused(testdata("external/iodata/geometry/molv3000.sdf"), kTwoD);  // a 2D depiction before it is V3000
}

TEST(MolReader, ChargeAndMultiplicityRules) {
    geometry_options opts;
    const struct {
        const char* name;
        std::string text;
        electrons e;
        bool parity_warning;
        bool doublet_note = false;  // a doublet only because the count is odd
    } cases[] = {
        {"charge code 3 is +1", record({atom(0, 0, 0, "N", 3), atom(1, 0, 0, "H"), atom(0, 1, 0, "H"), atom(0, 0, 1, "H"), atom(1, 1, 1, "H")}),
         {1, 1, 10, 5, 5, false}, false},
        {"CHG lines win over charge codes", record({atom(0, 0, 0, "O", 3), atom(0, 0, 0.97, "H")}, "M  CHG  1   1  -1\n"),
         {-1, 1, 10, 5, 5, false}, false},
        {"two CHG lines add", record(kWater, "M  CHG  1   1   1\nM  CHG  2   2   1   3  -3\n"), {-1, 2, 11, 6, 5, true}, false,
         true},
        {"RAD doublet on a radical", record(kOH, "M  RAD  1   1   2\n"), {0, 2, 9, 5, 4, true}, false},
        {"RAD triplet on an even count", record(kWater, "M  RAD  1   1   3\n"), {0, 3, 10, 6, 4, true}, false},
        {"RAD triplet on an odd count", record(kOH, "M  RAD  1   1   3\n"), {0, 3, 9, 5, 4, true}, true},
        {"no RAD, odd count", record(kOH), {0, 2, 9, 5, 4, true}, false, true},
        {"lines after M  END are not read", record(kWater) + "M  CHG  1   1   1\n", {0, 1, 10, 5, 5, false}, false},
        {"bond lines are skipped", record({atom(0, 0, 0, "H"), atom(0, 0, 0.74, "H")}, "M  CHG  1   1   1\n", "3D", 1),
         {1, 2, 1, 1, 0, true}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse_text(c.text);
        ASSERT_EQ(p.ierr, 0) << p.out;
        expect_electrons(p.wf, c.e);
        EXPECT_EQ(test::contains(p.out, "  WARNING: molfile multiplicity parity mismatch vs electron count;\n"),
                  c.parity_warning)
            << p.out;
        EXPECT_EQ(p.wf.has_reader_notes, c.doublet_note) << p.wf.reader_notes;
    }
    // The doublet taken only because the count is odd is noted with the way to an ion, which a
    // missing M  CHG line makes as likely; a charge given on the command line leaves that way out.
    EXPECT_EQ(parse_text(record(kOH)).wf.reader_notes,
              "  NOTE: 9 electrons (charge 0) and no M  RAD line: run as a doublet radical (multiplicity 2).\n"
              "        For an ion, give its charge with --xyz-charge; --xyz-mult sets another multiplicity.");
    opts.charge(2);
    EXPECT_EQ(parse_text(record(kOH)).wf.reader_notes,
              "  NOTE: 7 electrons (charge 2) and no M  RAD line: run as a doublet radical (multiplicity 2).\n"
              "        --xyz-mult sets another multiplicity.");
    opts.reset();
    // --xyz-mult 1 on the radical: the warning with both numbers; --xyz-charge replaces the file's.
    opts.mult(1).charge(-1);
    Parsed p = parse_text(record(kOH, "M  CHG  1   1   1\n"));
    ASSERT_EQ(p.ierr, 0) << p.out;
    expect_electrons(p.wf, electrons{-1, 1, 10, 5, 5, false});
    EXPECT_EQ(p.out, "");
    opts.reset();
    opts.mult(1);
    p = parse_text(record(kOH));
    ASSERT_EQ(p.ierr, 0);
    EXPECT_EQ(p.out,
              "  WARNING: molfile multiplicity parity mismatch vs electron count;\n"
              "           N_e=9  mult=1  (xtb driver will reapply its own check).\n");
    // Charge and multiplicity that leave too few electrons.
    opts.reset();
    p = parse_text(record(kWater, "M  CHG  1   1  11\n"));
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: molfile gives N_electrons = -1 (sum(Z) - charge); the M CHG / charge data is inconsistent.\n");
    opts.mult(5);
    p = parse_text(record({atom(0, 0, 0, "H"), atom(0, 0, 0.74, "H")}));
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: multiplicity 5 needs 4 unpaired electrons, but charge 0 leaves only N_e=2.\n");
}

TEST(MolReader, AtomLinesAndCounts) {
    geometry_options opts;
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(atom(0, 0, 1.1 * i, i < 6 ? "C" : "H"));
    Parsed p = parse_text(record(twelve));   // atom count 12 in columns 2-3
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.n_atoms, 12);
    EXPECT_EQ(p.wf.coords(11, 2), 12.1);
    // Cl in columns 32-33, a short free-format line, and D as hydrogen.
    p = parse_text(record({atom(0, 0, 0, "Cl"), "0.0 0.0 1.3 D\n"}));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{17, 1}));
    EXPECT_EQ(p.wf.coords(1, 2), 1.3);
    EXPECT_EQ(p.wf.atom_symbols[1], "H");
}

// Damaged and hostile files: the reader's ERROR line and status 1, never a crash or a huge
// allocation.
TEST(MolReader, DamagedFiles) {
    geometry_options opts;
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    const std::string water = record(kWater);
    const auto with_counts = [&](const std::string& line) {
        std::string t = water;
        const std::size_t at = t.find(counts(3, 0));
        return t.replace(at, counts(3, 0).size(), line + "\n");
    };
    const struct {
        const char* name;
        std::string text;
        std::string first_line;
    } cases[] = {
        {"empty", "", "  ERROR: empty .mol/.sdf file: "},
        {"only separators", "$$$$\n$$$$\n  \n", "  ERROR: no molfile record found in: "},
        {"binary", binary, "  ERROR: "},
        {"three header lines", "a\nb\nc\n", "  ERROR: truncated molfile record (fewer than 4 header lines)."},
        {"atom count 0", with_counts("  0  0  0  0  0  0  0  0  0  0999 V2000"),
         "  ERROR: cannot read atom count from molfile counts line:   0  0  0  0  0  0  0  0  0  0999 V2000"},
        {"negative atom count", with_counts(" -3  0  0  0  0  0  0  0  0  0999 V2000"),
         "  ERROR: cannot read atom count from molfile counts line:  -3"},
        {"count larger than the atom block", with_counts("999  0  0  0  0  0  0  0  0  0999 V2000"),
         "  ERROR: molfile record ends before all atoms were read."},
        {"count beyond its record", with_counts("  5  0  0  0  0  0  0  0  0  0999 V2000") + "$$$$\n" + water,
         "  ERROR: molfile record ends before all atoms were read."},
        {"bond count that is no number", with_counts("  1.0-300  0  0  0  0  0  0  0  0999 V2000"),
         "  ERROR: cannot read bond count from molfile counts line:   1.0-300"},
        {"negative bond count", with_counts("  3 -1  0  0  0  0  0  0  0  0999 V2000"),
         "  ERROR: negative bond count in molfile counts line:   3 -1"},
        {"malformed atom line", record({atom(0, 0, 0, "O"), "H 0.0 x\n"}), "  ERROR: malformed molfile atom line #2:\n         H 0.0 x\n"},
        {"unknown element", record({atom(0, 0, 0, "Xx")}), "  ERROR: unrecognised element on atom line #1: Xx\n"},
        {"escape sequence", record({"0.0 0.0 0.0 \x1b[31m\n"}), "  ERROR: unrecognised element on atom line #1: ?[31m\n"},
        // A property line that does not read would drop a charge or a spin: refused.
        {"huge CHG count", record(kWater, "M  CHG999999999   1   1\n"),
         "  ERROR: malformed molfile property line 8:\n         M  CHG999999999   1   1\n"},
        {"CHG line shorter than its count", record(kWater, "M  CHG  2   1   1\n"),
         "  ERROR: malformed molfile property line 8:\n         M  CHG  2   1   1\n"},
        {"RAD value that is not a number", record(kOH, "M  RAD  1   1 NaN\n"), "  ERROR: malformed molfile property line "},
        // Bond lines: two atoms of the record and a bond type 1..8 in their columns; an atom line
        // in their place (a counts line one atom short) does not read as one.
        {"atom count one short", bonded(2, kWater, {"  1  2  1  0", "  1  3  1  0"}),
         "  ERROR: malformed molfile bond line #1 (the counts line states 2 atoms and 2 bonds):\n"
         "         0.0000   -0.7572   -0.4692 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
         "         Expected two atoms of 1..2 in columns 1-6 and a bond type 1..8 in columns 7-9.\n"},
        {"bond to an atom beyond the record", bonded(3, kWater, {"  1  2  1  0", "  1  4  1  0"}),
         "  ERROR: malformed molfile bond line #2 (the counts line states 3 atoms and 2 bonds):\n"},
        {"bond of an atom to itself", bonded(3, kWater, {"  2  2  1  0"}), "  ERROR: malformed molfile bond line #1 "},
        {"bond type 0", bonded(3, kWater, {"  1  2  0  0"}), "  ERROR: malformed molfile bond line #1 "},
        {"bond count beyond the record", bonded(3, kWater, {"  1  2  1  0"}, 4),
         "  ERROR: molfile record ends before all bonds were read."},
        {"truncated CRLF", "test\r\n" + std::string(20, ' ') + "3D\r\n\r\n" + counts(3, 0) + atom(0, 0, 0, "O"),
         "  ERROR: molfile record ends before all atoms were read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse_text(c.text);
        if (c.first_line.empty()) {   // damaged in a way the reader reads past: it still loads
            EXPECT_EQ(p.ierr, 0) << p.out;
            continue;
        }
        EXPECT_EQ(p.ierr, 1) << p.out;
        EXPECT_EQ(p.out.rfind(c.first_line, 0), 0u) << p.out;
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
    }
    // A whole CRLF file reads like the LF one.
    const std::string crlf = test::with_crlf(water);
    Parsed p = parse_text(crlf);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.coords(2, 1), -0.7572);
    test::expect_open_refused(parse_mol_file, "  ERROR: cannot open .mol/.sdf file: ");
}

TEST(MolReader, PropertyLines) {
    // A line that does not read is malformed (false) and adds nothing: a dropped charge or spin
    // would give another molecule.
    const struct {
        const char* line;
        int mode;
        long long added;
        bool ok;
    } cases[] = {
        {"M  CHG  2   1   1   5  -1", 1, 0, true}, {"M  CHG  1   3  -2", 1, -2, true}, {"M  CHG", 1, 0, true},
        {"M  CHG  0", 1, 0, true},                 {"M  CHG  3   1   1", 1, 0, false}, {"M  CHG  1   1   x", 1, 0, false},
        {"M  RAD  2   1   2   2   3", 0, 3, true}, {"M  RAD  1   1   1", 0, 0, true},  {"M  RAD  1   1   4", 0, 0, true},
        {"M  RAD  2   NaN   2   2   2", 0, 0, false}, {"M  RAD  x", 0, 0, false},
    };
    for (const auto& c : cases) {
        long long acc = 5;
        EXPECT_EQ(mol_read_property_ints(c.line, acc, c.mode), c.ok) << c.line;
        EXPECT_EQ(acc, 5 + c.added) << c.line;
    }
}

}  // namespace
}  // namespace pravik
