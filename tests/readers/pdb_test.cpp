// PDB reader: the files of Open Babel and of the iodata test suite, models, alternate locations,
// the element from columns 77-78 or from the atom name, the notes, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/types.h"
#include "geometry_test_util.h"
#include "readers/pdb.h"

namespace pravik {
namespace {

using test::electrons;
using test::expect_electrons;
using test::geometry_options;
using test::Parsed;
using test::testdata;
using test::write_temp;

// Passes the reader under test to the shared helper; the result carries the status ierr, the text
// out and the data wf, so a failing file can be checked like a good one.
Parsed parse(const std::string& path) { return test::parse_with(parse_pdb_file, path); }
// Goes through a real file, so error messages contain a temporary path; tests using it compare a
// prefix or a fragment of out, not the whole text.
Parsed parse_text(const std::string& text) { return parse(write_temp("in.pdb", text)); }

// One atom record: the atom name in columns 13-16, alternate location in 17, coordinates in
// 31-54 and the element in 77-78.
std::string record(const char* name, double z, const char* element = "", char alt = ' ', const char* kind = "HETATM") {
    // A record takes 78 characters, or 79 with a three-character element such as "N1+", so 96
    // bytes leave room for the terminator.
    char buf[96];
    // The widths are minimums: a name longer than four characters would push the coordinates out
    // of columns 31-54. %2s right-aligns, so element "C" lands in column 78 with a blank in 77,
    // and an empty element leaves both blank, which makes the reader fall back on the atom name.
    std::snprintf(buf, sizeof buf, "%-6s%5d %-4s%cUNL     1    %8.3f%8.3f%8.3f  1.00  0.00          %2s", kind, 1, name, alt,
                  0.0, 0.0, z, element);
    return std::string(buf) + "\n";
}

// Compared byte for byte with the reader's note, including the line break and the indent of the
// second line.
const char* const kHydrogenNote =
    "  NOTE: this PDB has no hydrogen atoms. GFN2-xTB needs a complete\n"
    "        all-atom geometry; add hydrogens (e.g. in PyMOL / Avogadro / obabel -h) first.";

// PDB files of Open Babel, or of other projects (external/).
void pdb_files(bool external) {
    geometry_options opts;
    // One row per file: first_z holds the elements of the first three atoms, x1 the x coordinate
    // of the first atom as printed in the file, and n_e the electron count of the neutral system,
    // where -1 skips that check. For benzene n_e is 6*6 + 6*1 = 42.
    const struct {
        const char* file;
        int n_atoms;
        std::vector<int> first_z;
        double x1;
        int n_e;
    } cases[] = {
        {"obabel/single/water.pdb", 3, {8, 1, 1}, 0.947, 10},
        {"obabel/single/water.ent", 3, {8, 1, 1}, 0.947, 10},
        {"obabel/single/ammonium.pdb", 5, {7, 1, 1}, 1.003, 11},   // element "N1+": nitrogen, charge not used
        {"obabel/single/benzene.pdb", 12, {6, 6, 6}, 1.373, 42},
        {"external/iodata/geometry/water_single.pdb", 3, {1, 8, 1}, 0.784, 10},
        {"external/iodata/geometry/water_single_no_end.pdb", 3, {1, 8, 1}, 0.784, 10},
        {"external/iodata/geometry/ch5plus.pdb", 6, {6, 1, 1}, 1.084, 11},
        {"external/iodata/geometry/2luv.pdb", 547, {7, 1, 1}, 1.329, -1},   // hydrogens named HT1, HA, ... without element
    };
    for (const auto& c : cases) {
        // Both tests share the table, and each runs just the rows whose origin matches its flag.
        if (test::is_external(c.file) != external) continue;
        SCOPED_TRACE(c.file);
        Parsed p = parse(testdata(c.file));
        // Stops at a failed read, since the checks below index into the first three atoms.
        ASSERT_EQ(p.ierr, 0) << p.out;
        EXPECT_EQ(p.wf.n_atoms, c.n_atoms);
        EXPECT_EQ(std::vector<int>(p.wf.atomic_numbers.begin(), p.wf.atomic_numbers.begin() + 3), c.first_z);
        // Exact comparison of doubles: the coordinate has to come out as the same double as the
        // decimal literal, so a unit conversion or a detour through float would fail here.
        EXPECT_EQ(p.wf.coords(0, 0), c.x1);
        if (c.n_e >= 0) {
            EXPECT_EQ(p.wf.n_electrons, c.n_e);
        }
        EXPECT_EQ(p.wf.charge, 0);
        test::expect_geometry_record(p.wf, 10, "none (pdb)");
        EXPECT_EQ(xyz_n_frames, 1);
        EXPECT_FALSE(p.wf.has_reader_notes);
    }
}

TEST(PdbReader, OpenBabelFiles) { pdb_files(false); }

TEST(PdbReader, IodataFiles) { pdb_files(true); }

TEST(PdbReader, Models) {
    geometry_options opts;
    const std::string traj = testdata("external/iodata/geometry/water_trajectory.pdb");
    Parsed first = parse(traj);
    ASSERT_EQ(first.ierr, 0) << first.out;
    // The model count is a global that the last parse sets, not part of Parsed, so it has to be
    // checked before another file is read.
    EXPECT_EQ(xyz_n_frames, 5);
    EXPECT_EQ(first.wf.n_atoms, 3);
    EXPECT_EQ(first.wf.reader_notes,
              "  NOTE: .pdb contains 5 models; analyzing model #1 (use --xyz-frame N to select another).");
    // The options object is not handed to parse; the chosen model reaches the reader through
    // shared state and stays in force until it is changed or reset. Once a model is chosen
    // explicitly, the note about several models is no longer expected.
    opts.frame(2);
    Parsed second = parse(traj);
    ASSERT_EQ(second.ierr, 0) << second.out;
    EXPECT_EQ(second.wf.coords(0, 0), 0.345);
    EXPECT_FALSE(second.wf.has_reader_notes);
    opts.frame(6);
    Parsed beyond = parse(traj);
    EXPECT_EQ(beyond.ierr, 1);
    EXPECT_EQ(beyond.out, "  ERROR: --xyz-frame 6 requested, but '" + traj + "' contains only 5 model(s).\n");
    // Without MODEL lines the whole file is one model, END lines included.
    opts.reset();
    Parsed flat = parse(testdata("external/iodata/geometry/water_trajectory_no_model.pdb"));
    ASSERT_EQ(flat.ierr, 0) << flat.out;
    EXPECT_EQ(xyz_n_frames, 1);
    // Five frames of three atoms each, merged into one geometry of 15 atoms.
    EXPECT_EQ(flat.wf.n_atoms, 15);

    // Three MODEL/ENDMDL blocks (the last without ENDMDL); atoms outside a model are not read.
    const std::string three = record("He", 9.0) + "MODEL        1\n" + record("H", 0.0) + "ENDMDL\n" + record("He", 9.0) +
                              "MODEL        2\n" + record("C", 0.0, "C") + record("O", 1.2, "O") + "ENDMDL\n" +
                              "MODEL        3\n" + record("N", 0.0, "N");
    // The helium records at z = 9.0 are markers: one stands before the first MODEL, the other
    // between two blocks. If either leaked into model 2, the list would hold a 2 beside {6, 8}.
    opts.frame(2);
    Parsed co = parse_text(three);
    ASSERT_EQ(co.ierr, 0) << co.out;
    EXPECT_EQ(xyz_n_frames, 3);
    EXPECT_EQ(co.wf.atomic_numbers, (std::vector<int>{6, 8}));
    EXPECT_EQ(co.wf.coords(1, 2), 1.2);
    opts.frame(3);
    Parsed n = parse_text(three);
    // Model 3 is closed by the end of the file alone, yet it is counted and its nitrogen is kept.
    ASSERT_EQ(n.ierr, 0) << n.out;
    EXPECT_EQ(n.wf.atomic_numbers, std::vector<int>{7});
    opts.frame(4);
    Parsed four = parse_text(three);
    EXPECT_EQ(four.ierr, 1);
    EXPECT_TRUE(test::contains(four.out, "' contains only 3 model(s).\n"));
}

TEST(PdbReader, AtomRecordsAndAlternateLocations) {
    geometry_options opts;
    // Both 'B' records are dropped, even the nitrogen, which has no 'A' counterpart. "ATOMS" and
    // "ATOM1" check that the record name is compared as a whole field: a test for the prefix
    // "ATOM" would let in two carbons.
    const std::string text = record("O", 0.0, "O", 'A') + record("O", 0.5, "O", 'B') + record("N", 2.0, "N", 'B') +
                             record("H1", 1.0, "H", ' ', "ATOM") + record("C", 3.0, "C", ' ', "ATOMS") +
                             record("C", 4.0, "C", ' ', "ATOM1") + "ANISOU    1  O   HOH\nTER\nEND\n";
    Parsed p = parse_text(text);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{8, 1}));
    // z = 0.0 shows that the oxygen kept is copy 'A'; copy 'B' lies at 0.5.
    EXPECT_EQ(p.wf.coords(0, 2), 0.0);
}

TEST(PdbReader, ElementFromColumnsOrAtomName) {
    geometry_options opts;
    // z = 0 marks a record that must be refused. A filled element field wins over the name: "O"
    // with "N1+" gives 7. Digits and lower case are accepted there, as "C1" and "c" give 6, but an
    // unknown symbol such as "Xx" fails.
    const struct {
        const char* name;
        const char* element;
        int z;
    } cases[] = {
        {"C", " C", 6}, {"X", "C1", 6},  {"X", "c", 6},  {"CA", "", 6},   // CA in columns 14-15: carbon
        {"", "", 0},    {"HG1", "", 1},  {"O", "N1+", 7}, {"X", "Xx", 0},  {"FE", "", 9},   // a one-letter element there
        {"1H", "", 0},  {"D", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.element);
        // Atom names of up to three letters start in column 14; four-character forms in column 13.
        const std::string name = std::string(std::string(c.name).size() >= 4 ? "" : " ").append(c.name);
        // Each name in this table is shorter than four characters and so gets a leading blank.
        // With column 13 empty, " HG1" is hydrogen rather than mercury and " FE" is fluorine
        // rather than iron.
        Parsed p = parse_text(record(name.c_str(), 0.0, c.element));
        if (c.z > 0) {
            ASSERT_EQ(p.ierr, 0) << p.out;
            EXPECT_EQ(p.wf.atomic_numbers, std::vector<int>{c.z});
        } else {
            EXPECT_EQ(p.ierr, 1);
            EXPECT_TRUE(test::contains(p.out, "  ERROR: could not identify the element on PDB record:\n")) << p.out;
            EXPECT_TRUE(test::contains(p.out, "\n         (no element in cols 77-78 and the atom name was not recognised)\n"));
        }
    }
    // Names in columns 13-14: CA is calcium, CB (no such element) carbon, 1H hydrogen.
    const struct {
        const char* name;
        int z;
    } wide[] = {{"CA  ", 20}, {"CB  ", 6}, {"1H  ", 1}, {"FE  ", 26}};
    // These names fill column 13, so two-letter symbols are tried: the letters "FE", read as 9 in
    // the table above, now give 26, and "1H", refused there, gives 1.
    for (const auto& c : wide) {
        Parsed p = parse_text(record(c.name, 0.0));
        ASSERT_EQ(p.ierr, 0) << c.name << p.out;
        EXPECT_EQ(p.wf.atomic_numbers, std::vector<int>{c.z}) << c.name;
    }
}

TEST(PdbReader, Notes) {
    geometry_options opts;
    // A protein fragment without hydrogens.
    Parsed protein = parse_text(record(" N", 0.0, "N") + record(" CA", 1.5, "C") + record(" C", 3.0, "C") + record(" O", 4.2, "O"));
    ASSERT_EQ(protein.ierr, 0) << protein.out;
    EXPECT_EQ(protein.wf.reader_notes, kHydrogenNote);
    EXPECT_EQ(std::string(kHydrogenNote).size(), 152u);
    // A metal complex without carbon and hydrogen: no note.
    Parsed metal = parse_text(record("PT", 0.0, "PT") + record("CL1", 2.3, "CL") + record("N1", -2.0, "N"));
    // Missing hydrogen alone must not trigger the note. The symbols are also given in capitals
    // here, as "PT" and "CL".
    ASSERT_EQ(metal.ierr, 0) << metal.out;
    EXPECT_FALSE(metal.wf.has_reader_notes);
    // Several models without hydrogens: both notes, the model first.
    const std::string models = "MODEL 1\n" + record(" C", 0.0, "C") + record(" O", 1.2, "O") + "ENDMDL\nMODEL 2\n" +
                               record(" C", 0.0, "C") + record(" O", 1.1, "O") + "ENDMDL\n";
    // No model is selected, so model 1 is analyzed; its carbon and oxygen without hydrogen bring
    // the second note, joined to the first by a line break.
    Parsed both = parse_text(models);
    ASSERT_EQ(both.ierr, 0) << both.out;
    EXPECT_EQ(both.wf.reader_notes,
              "  NOTE: .pdb contains 2 models; analyzing model #1 (use --xyz-frame N to select another).\n" +
                  std::string(kHydrogenNote));
}

TEST(PdbReader, ChargeAndMultiplicityFromTheCommandLine) {
    geometry_options opts;
    opts.charge(1).mult(2);
    Parsed p = parse(testdata("obabel/single/water.pdb"));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.out, "");
    // Water has 10 electrons; charge 1 leaves 9, and a doublet splits them into 5 and 4.
    expect_electrons(p.wf, electrons{1, 2, 9, 5, 4, true});
    opts.reset();
    // The reset above clears the charge of 1 as well, which is why the message speaks of charge 0
    // and 10 electrons. Multiplicity 12 needs 12 - 1 = 11 unpaired electrons, one more than there
    // are.
    opts.mult(12);
    p = parse(testdata("obabel/single/water.pdb"));
    EXPECT_EQ(p.ierr, 1);
    EXPECT_EQ(p.out, "  ERROR: multiplicity 12 needs 11 unpaired electrons, but charge 0 leaves only N_e=10.\n");
}

// Damaged and hostile files: the reader's ERROR line and status 1, never a crash.
TEST(PdbReader, DamagedFiles) {
    geometry_options opts;
    std::string binary;
    // 37 is odd, so the sequence runs through all 256 byte values before repeating; 4096 bytes
    // hold each one 16 times, zero bytes and line breaks included, and are the same on every run.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    std::string bad_coords = record(" O", 0.0, "O");
    // Offset 30 counts from zero, so this overwrites columns 31-38, the x field, without moving
    // the rest.
    bad_coords.replace(30, 8, "   x.000");
    // A character inserted before the coordinates shifts them out of their columns: the x field
    // then ends in a blank.
    std::string slipped = record(" O", 0.0, "O");
    // Five characters go in at column 26, so columns 31-38 now read "1" followed by seven blanks.
    // A lenient number parser would accept that as x = 1, which is why the record has to be
    // refused.
    slipped.insert(25, "1.0-3");
    std::string slipped_one = record(" O", 0.0, "O");
    // Shifted by one column, x still reads as a valid 0.00, while its last digit slides into the y
    // field and makes it "0   0.00". The right side is built from a copy, so slipped_one is still
    // intact when its tail is appended.
    slipped_one = slipped_one.substr(0, 25).append(1, '-').append(slipped_one, 25);
    std::string escape = record(" O", 0.0, "");
    // The four bytes replace the atom name exactly, and the element is blank, so the name has to
    // be examined and rejected. The expected text shows '?' in place of the escape byte, so that
    // echoing a record cannot send control sequences to the terminal.
    escape.replace(12, 4, "\x1b[2J");
    const struct {
        const char* name;
        std::string text;
        std::string out;
    } cases[] = {
        {"empty", "", "  ERROR: empty .pdb file: "},
        {"binary", binary, "  ERROR: no ATOM/HETATM records found in: "},
        {"no atoms", "COMPND    nothing\nEND\n", "  ERROR: no ATOM/HETATM records found in: "},
        {"empty model", "MODEL 1\nENDMDL\n" + record(" O", 0.0, "O"), "  ERROR: no ATOM/HETATM records found in: "},
        {"bad coordinates", bad_coords, "  ERROR: malformed PDB ATOM coordinates:\n         HETATM    1  O   UNL     1       x.000"},
        {"coordinates out of their columns", slipped, "  ERROR: malformed PDB ATOM coordinates:\n"},
        {"coordinates one column off", slipped_one, "  ERROR: malformed PDB ATOM coordinates:\n"},
        {"short record", "HETATM    1  O   UNL     1       0.000\n", "  ERROR: malformed PDB ATOM coordinates:\n"},
        {"escape sequence", escape, "  ERROR: could not identify the element on PDB record:\n         HETATM    1 ?[2J UNL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ierr, 1) << p.out;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test;
        // the path or the rest of the record may follow.
        EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
    }
    // A CRLF file reads like the LF one.
    const std::string water = record(" O", 0.0, "O") + record(" H1", 0.96, "H") + record(" H2", -0.24, "H");
    // The carriage return comes right after the element in column 78, so it must not end up in the
    // element or count as an extra line.
    const std::string crlf = test::with_crlf(water);
    Parsed p = parse_text(crlf);
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{8, 1, 1}));
    test::expect_open_refused(parse_pdb_file, "  ERROR: cannot open .pdb file: ");
}

}  // namespace
}  // namespace pravik
