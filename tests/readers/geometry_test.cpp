// The layer the geometry readers share: element symbols, the record filled from a list of atoms
// with its charge and multiplicity rules, the lines of a file, list-directed items and the text
// echoed from a file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "geometry_test_util.h"
#include "readers/geometry.h"
#include "readers/mol.h"
#include "readers/mol2.h"
#include "readers/pdb.h"
#include "readers/xyz.h"

namespace pravik {
namespace {

using test::electrons;
using test::expect_electrons;
using test::geometry_options;

TEST(ElementSymbols, SymbolOfAtomicNumber) {
    const struct {
        int z;
        const char* symbol;
    } cases[] = {{0, ""}, {119, ""}, {-6, ""}, {1, "H"}, {2, "He"}, {6, "C"}, {17, "Cl"}, {26, "Fe"},
                 {53, "I"}, {74, "W"}, {86, "Rn"}, {87, "Fr"}, {92, "U"}, {118, "Og"}};
    for (const auto& c : cases) EXPECT_EQ(element_symbol_from_z(c.z), c.symbol) << c.z;
}

TEST(ElementSymbols, AtomicNumberOfSymbol) {
    const struct {
        const char* text;
        int z;
    } cases[] = {{"He", 2}, {" he", 2}, {"HE", 2}, {"D", 1}, {"d", 1}, {"t", 1}, {"T  ", 1}, {"Xx", 0},
                 {"", 0},   {"   ", 0}, {"CL", 17}, {"Cl", 17}, {"cl", 17}, {"C1", 0}, {"C.", 0}, {"Cu2", 29},
                 {"C", 6},  {"Og", 118}, {"Ts", 117}, {"Rn", 86}, {"Dy", 66}, {"Ta", 73}};
    for (const auto& c : cases) EXPECT_EQ(element_z_from_symbol(c.text), c.z) << "'" << c.text << "'";
    // Every symbol of the table maps back to its own atomic number.
    for (int z = 1; z <= 118; ++z) EXPECT_EQ(element_z_from_symbol(element_symbol_from_z(z)), z) << z;
}

// Water, the hydroxyl radical and H2 filled from atom lists.
struct filled {
    wavefunction wf;
    int status = -1;
    std::string out;
};

filled fill(const std::vector<int>& z, int charge, bool mult_given = false) {
    filled f;
    std::vector<double> xyz(3 * z.size());
    for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] = 0.25 * static_cast<double>(i);
    testing::internal::CaptureStdout();
    fill_geometry_wavefunction(f.wf, static_cast<int>(z.size()), z, xyz, charge, 9, "none (mol2)", "dir/x.mol2",
                               f.status, mult_given);
    f.out = testing::internal::GetCapturedStdout();
    return f;
}

filled apply_mult(filled f) {
    testing::internal::CaptureStdout();
    warn_xyz_mult_parity(f.wf, f.status);
    f.out = testing::internal::GetCapturedStdout();
    return f;
}

TEST(FillGeometry, RecordOfWaterAndOfTheHydroxylRadical) {
    geometry_options opts;
    filled w = fill({8, 1, 1}, 0);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    expect_electrons(w.wf, electrons{0, 1, 10, 5, 5, false});
    test::expect_geometry_record(w.wf, 9, "none (mol2)");
    EXPECT_EQ(w.wf.source_file, "dir/x.mol2");
    EXPECT_EQ(w.wf.coords(1, 2), 1.25);   // atom 2, z
    EXPECT_EQ(w.wf.atom_symbols[0], "O");

    // An odd electron count with the default multiplicity: the beta count is the larger one.
    filled oh = fill({8, 1}, 0);
    ASSERT_EQ(oh.status, 0);
    EXPECT_EQ(oh.out,
              "  WARNING: default multiplicity 1 is parity-inconsistent with N_e=9 (odd);\n"
              "           give an ion's charge with --xyz-charge or a radical's multiplicity with --xyz-mult (the "
              "xtb driver will also re-check).\n");
    expect_electrons(oh.wf, electrons{0, 1, 9, 4, 5, false});

    // Charge 11 on water leaves -1 electrons; the atoms stay filled.
    filled bad = fill({8, 1, 1}, 11);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "  ERROR: geometry gives N_electrons = -1 (sum(Z) - charge); charge is too positive for this structure.\n");
    EXPECT_EQ(bad.wf.n_atoms, 3);

    // A charge far below zero gives more electrons than a count can hold.
    EXPECT_EQ(fill({8, 1, 1}, -2147483647).status, 1);
}

TEST(FillGeometry, MultiplicityFromTheCommandLine) {
    geometry_options opts;
    opts.mult(2);
    // The radical as a doublet: no warning, neither from the fill nor from the multiplicity.
    filled oh = apply_mult(fill({8, 1}, 0, true));
    EXPECT_EQ(oh.status, 0);
    EXPECT_EQ(oh.out, "");
    expect_electrons(oh.wf, electrons{0, 2, 9, 5, 4, true});

    // Water as a "doublet": the parity warning, the values stand.
    filled w = apply_mult(fill({8, 1, 1}, 0, true));
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "  WARNING: --xyz-mult 2 has the wrong parity for N_e=10 (xtb driver will reapply its own check).\n");
    expect_electrons(w.wf, electrons{0, 2, 10, 5, 5, true});

    // H2 as a quintet would need four unpaired electrons out of two.
    opts.mult(5);
    filled h2 = apply_mult(fill({1, 1}, 0, true));
    EXPECT_EQ(h2.status, 1);
    EXPECT_EQ(h2.out, "  ERROR: multiplicity 5 needs 4 unpaired electrons, but charge 0 leaves only N_e=2.\n");
    EXPECT_GE(h2.wf.n_beta, 0);
}

TEST(GeometryLines, LineEndsWidthAndRefusedFiles) {
    const std::string dir = test::make_temp_dir();
    const auto load = [&](const std::string& text, int width, geometry_lines& lines) {
        const std::string path = dir + "/f.txt";
        std::ofstream(path, std::ios::binary) << text;
        return geometry_load_lines(path, width, lines);
    };
    geometry_lines t;
    ASSERT_TRUE(load("ab\r\n\r\ncdef\nlast", 3, t));
    EXPECT_EQ(t.n_lines, 4);
    EXPECT_EQ(geometry_line(t, 1), "ab");
    EXPECT_EQ(geometry_line(t, 2), "");
    EXPECT_EQ(geometry_line(t, 3), "cde");   // cut to the width
    EXPECT_EQ(geometry_line(t, 4), "las");
    EXPECT_EQ(geometry_line(t, 5), "");
    ASSERT_TRUE(load("one\ntwo\n", 256, t));
    EXPECT_EQ(t.n_lines, 2);   // a final line feed ends the last line and starts none
    ASSERT_TRUE(load("", 256, t));
    EXPECT_EQ(t.n_lines, 0);
    EXPECT_FALSE(geometry_load_lines(dir, 256, t));   // a directory
    EXPECT_FALSE(geometry_load_lines(dir + "/missing.xyz", 256, t));
}

TEST(EchoedText, ControlCharactersAreReplaced) {
    EXPECT_EQ(printable("C\t1.0"), "C 1.0");
    EXPECT_EQ(printable("\x1b[2J\x1b]0;title\x07x"), "?[2J?]0;title?x");
    EXPECT_EQ(printable(std::string("a\0b\x7f", 4)), "a?b?");
    EXPECT_EQ(printable("\xc2\x9b" "31m"), "?31m");      // C1 control (CSI) as UTF-8
    EXPECT_EQ(printable("\x9b" "31m\xff"), "?31m?");    // bytes that are not UTF-8
    EXPECT_EQ(printable("Å — ok"), "Å — ok");         // text stays text
}

TEST(StructureSelection, FrameBeyondTheFileAndTheNote) {
    geometry_options opts;
    opts.frame(4);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(select_structure(3, "dir/six.pdb  ", "model"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  ERROR: --xyz-frame 4 requested, but 'dir/six.pdb' contains only 3 model(s).\n");
    opts.frame(2);
    EXPECT_TRUE(select_structure(3, "x.sdf", "structure"));
    EXPECT_EQ(xyz_frame_used, 2);
    EXPECT_EQ(several_structures_note("sdf", 3, "structure"),
              "  NOTE: .sdf contains 3 structures; analyzing structure #2 (use --xyz-frame N to select another).");
    wavefunction wf;
    add_reader_note(wf, "a");
    add_reader_note(wf, "b");
    EXPECT_TRUE(wf.has_reader_notes);
    EXPECT_EQ(wf.reader_notes, "a\nb");
}

// Open Babel wrote each molecule in the four formats with 3 to 5 decimals: the readers give the
// same atoms at the same places.
TEST(GeometryFormats, OneMoleculeInFourFormats) {
    geometry_options opts;
    for (const char* molecule : {"water", "ammonium", "methyl", "ethylene", "benzene"}) {
        const std::string base = std::string("obabel/single/") + molecule;
        const test::Parsed xyz = test::parse_with(parse_xyz_file, test::testdata(base + ".xyz"));
        ASSERT_EQ(xyz.ierr, 0) << xyz.out;
        const struct {
            test::reader_entry reader;
            const char* ext;
            double tolerance;
        } others[] = {{parse_mol_file, ".mol", 5.1e-5}, {parse_mol2_file, ".mol2", 5.1e-5}, {parse_pdb_file, ".pdb", 5.1e-4}};
        for (const auto& o : others) {
            SCOPED_TRACE(std::string(molecule) + o.ext);
            const test::Parsed p = test::parse_with(o.reader, test::testdata(base + o.ext));
            ASSERT_EQ(p.ierr, 0) << p.out;
            EXPECT_EQ(p.wf.atomic_numbers, xyz.wf.atomic_numbers);
            ASSERT_EQ(p.wf.coords.data.size(), xyz.wf.coords.data.size());
            for (std::size_t k = 0; k < p.wf.coords.data.size(); ++k)
                EXPECT_NEAR(p.wf.coords.data[k], xyz.wf.coords.data[k], o.tolerance) << k;
            EXPECT_EQ(p.wf.n_electrons + p.wf.charge, xyz.wf.n_electrons + xyz.wf.charge);
        }
    }
}

}  // namespace
}  // namespace pravik
