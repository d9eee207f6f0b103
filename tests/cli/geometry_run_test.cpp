// Runs of the program on bare geometries: the verbose input summary with the format label and the
// structure count, the reader's notes, the reader's error lines followed by the load failure, and
// the GFN2-xTB model that follows a loaded geometry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::RunResult;
using test::shq;
using test::testdata;

// These words follow the syntax of the env utility: -u drops a variable that the calling shell may
// have set, and the assignments come after it. Without the -u, a PRAVIK_BS_SINGLET left in the
// developer's shell could change which runs load.
const std::string kEnv = "-u PRAVIK_BS_SINGLET PRAVIK_NO_REEXEC=1";
const std::string kModel = "> Modelling one-electron density at the GFN2-xTB/vSTO-nG level...";
const std::string kSpModel = "> Modelling one-electron density at the spGFN2-xTB/vSTO-nG level...";
// The leading newline is the blank line printed before the message. The string is joined directly
// to a reader's error line or searched for behind one, so both newlines at its end count as well.
const std::string kLoadFailed = "\n  ERROR: Failed to parse input file.\n\n";

// The caller's env goes behind kEnv, so a test can set PRAVIK_BS_SINGLET=1 again after the -u has
// removed it.
RunResult run(const std::string& args, const std::string& env = "") { return run_pravik(args, kEnv + " " + env); }

// Each call asks for a temporary directory of its own and returns the full path. Binary mode keeps
// the line ends as given, and the unnamed stream closes at the end of its statement, so the text
// is on disk before the program reads it.
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = test::make_temp_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Builds the summary block character by character, so a changed label, order or column fails the
// comparison. "Center input geometry:" is fixed at "No" because no case asks for centering.
std::string summary(const std::string& file, const std::string& format, const std::string& structures, int atoms,
                    const std::string& charge_mult) {
    // Values start 35 characters after the label does: "Source file:" has 12 characters and gets
    // 23 spaces. A label must not exceed 35 characters, since the unsigned subtraction would wrap
    // to a huge count.
    const auto line = [](const std::string& label, const std::string& value) {
        return std::string(4, ' ').append(label).append(35 - label.size(), ' ').append(value).append(1, '\n');
    };
    std::string s(1, '\n');
    s += line("Source file:", file) + line("File format:", format) + line("Structures in file:", structures) +
         line("Number of atoms:", std::to_string(atoms)) + line("Center input geometry:", "No") +
         line("Charge / multiplicity:", charge_mult);
    return s + "\n";
}

// The verbose summary of each geometry format: the files of this project, or those of other
// projects (external/).
void verbose_summaries(bool external) {
    // The rows with multiplicity 3 expect the spGFN2 line, the singlets the plain one. Some rows
    // take charge or multiplicity from the file itself: ammonium.mol gives 1 / 1 without options,
    // while ammonium.pdb needs --xyz-charge 1.
    const struct {
        const char* file;
        const char* format;
        const char* structures;
        int atoms;
        const char* extra_args;
        const char* charge_mult;
        // Points into the namespace-level strings above, which outlive the table.
        const char* model;
    } cases[] = {
        {"obabel/single/water.xyz", "XYZ geometry", "1", 3, "", "0 / 1", kModel.c_str()},
        {"obabel/multi/six.xyz", "XYZ geometry", "6 (analyzing #3)", 12, "--xyz-frame 3", "0 / 1", kModel.c_str()},
        {"obabel/single/methyl.xyz", "XYZ geometry", "1", 4, "--xyz-charge -1 --xyz-mult 3", "-1 / 3",
         kSpModel.c_str()},
        {"obabel/single/ammonium.mol", "MDL Molfile (.mol / .sdf)", "1", 5, "", "1 / 1", kModel.c_str()},
        {"rdkit/radicals_two_records.sdf", "MDL Molfile (.mol / .sdf)", "2 (analyzing #2)", 2, "--xyz-frame 2", "0 / 3",
         kSpModel.c_str()},
        {"obabel/multi/six.mol2", "Tripos MOL2 (.mol2)", "6 (analyzing #1)", 3, "--xyz-frame 1", "0 / 1", kModel.c_str()},
        {"obabel/single/ammonium.pdb", "Protein Data Bank (.pdb)", "1", 5, "--xyz-charge 1", "1 / 1", kModel.c_str()},
        {"obabel/single/water.ent", "Protein Data Bank (.pdb)", "1", 3, "", "0 / 1", kModel.c_str()},
        {"external/iodata/geometry/water_trajectory.pdb", "Protein Data Bank (.pdb)", "5 (analyzing #4)", 3,
         "--xyz-frame 4", "0 / 1", kModel.c_str()},
    };
    for (const auto& c : cases) {
        // The two tests below call this with opposite flags, so each row runs in exactly one of
        // them.
        if (test::is_external(c.file) != external) continue;
        SCOPED_TRACE(c.file);
        RunResult r = run("-v -i " + shq(testdata(c.file)) + " " + c.extra_args);
        EXPECT_EQ(r.status, 0) << r.out;
        // The summary shows the bare file name, so "obabel/single/water.ent" is expected as
        // "water.ent".
        const std::string base = std::string(c.file).substr(std::string(c.file).rfind('/') + 1);
        // Summary and model line are matched as one string, so a note printed between them fails
        // the case. The multi-structure rows pass --xyz-frame and therefore expect none.
        EXPECT_TRUE(contains(r.out, summary(base, c.format, c.structures, c.atoms, c.charge_mult) + c.model + "\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "> Calculation completed on "));
    }
}

TEST(GeometryRun, VerboseSummaryOfEachFormat) { verbose_summaries(false); }

TEST(GeometryRun, VerboseSummaryOfAnIodataTrajectory) { verbose_summaries(true); }

TEST(GeometryRun, NotesFollowTheVerbosity) {
    const std::string six = shq(testdata("obabel/multi/six.xyz"));
    const std::string note =
        "\n  NOTE: .xyz contains 6 structures; analyzing structure #1 (use --xyz-frame N to select another).\n\n";
    RunResult plain = run("-i " + six);
    // The "s\n" is the end of the line before the note, which ties the note to its place between
    // that line and the model line. Here the model line goes on after a space, whereas under -v it
    // ends at once.
    EXPECT_TRUE(contains(plain.out, "s\n" + note + kModel + " ")) << plain.out;
    RunResult quiet = run("-q -i " + six);
    EXPECT_FALSE(contains(quiet.out, "NOTE")) << quiet.out;
    EXPECT_FALSE(contains(quiet.out, kModel)) << quiet.out;
    EXPECT_EQ(quiet.status, 0);
    // Frame 1 is also the default; it is the explicit choice that silences the note.
    RunResult chosen = run("-i " + six + " --xyz-frame 1");
    EXPECT_FALSE(contains(chosen.out, "NOTE")) << chosen.out;
}

// A molfile without M  RAD lines and an odd count runs as a doublet radical, which a missing
// M  CHG line makes doubtful: the run says so, and names the way to the ion.
TEST(GeometryRun, MolfileDoubletByOddCountIsNoted) {
    // Carbon and three hydrogens give 6 + 3 = 9 electrons, an odd count, hence multiplicity 2.
    RunResult r = run("-i " + shq(testdata("obabel/single/methyl.mol")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "s\n\n  NOTE: 9 electrons (charge 0) and no M  RAD line: run as a doublet radical "
                                "(multiplicity 2).\n        For an ion, give its charge with --xyz-charge; --xyz-mult "
                                "sets another multiplicity.\n\n" + kSpModel))
        << r.out;
    // Stating the multiplicity silences the note even when it equals the assumed 2. With charge 1
    // there are 8 electrons, which fit multiplicity 1.
    for (const char* args : {"--xyz-mult 2", "--xyz-charge 1 --xyz-mult 1"})
        EXPECT_FALSE(contains(run("-i " + shq(testdata("obabel/single/methyl.mol")) + " " + args).out, "NOTE")) << args;
}

TEST(GeometryRun, ReaderErrorsEndTheLoad) {
    const struct {
        const char* name;
        const char* text;
        const char* args;
        // A part of the expected output, not always whole lines: the one.xyz row starts behind the
        // file name and the none.pdb row stops before it, because the temporary path differs
        // between runs.
        const char* lines;
    } cases[] = {
        {"bad.xyz", "3 0 1 x\nt\n", "", "  ERROR: malformed .xyz header line.\n         Got: 3 0 1 x\n         Expected: N_atoms [charge [multiplicity]]\n"},
        {"h2.xyz", "2\nH2\nH 0 0 0\nH 0 0 0.74\n", "--xyz-mult 5", "  ERROR: multiplicity 5 needs 4 unpaired electrons, but charge 0 leaves only N_e=2.\n"},
        {"one.xyz", "1\nHe\nHe 0 0 0\n", "--xyz-frame 2", "' contains only 1 structure(s).\n"},
        {"flat.sdf", "benzene\n   2D sketch        2D\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n", "",
         "  ERROR: this molfile is a 2D depiction (dim code '2D' on line 2);\n"
         "         GFN2-xTB needs real 3D coordinates. Generate a 3D structure first.\n"},
        {"dummy.mol2", "@<TRIPOS>MOLECULE\nx\n 1\n@<TRIPOS>ATOM\n 1 X 0 0 0 Du\n", "",
         "  ERROR: unrecognised MOL2 atom type on line #1: Du\n"},
        {"none.pdb", "REMARK nothing\n", "", "  ERROR: no ATOM/HETATM records found in: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run("-i " + shq(write_file(c.name, c.text)) + " " + c.args);
        EXPECT_EQ(r.status, 1);
        const std::size_t at = r.out.find(c.lines);
        // Must be fatal, because the next search starts at this position. It also leaves the test,
        // so later rows do not run after a miss.
        ASSERT_NE(at, std::string::npos) << r.out;
        // Searching from the reader's line onward checks the order: first the reason, then the
        // general load failure.
        EXPECT_NE(r.out.find(kLoadFailed, at), std::string::npos) << r.out;
        EXPECT_TRUE(contains(r.err, "STOP 1"));
    }
}

TEST(GeometryRun, PdbWithoutHydrogensGetsBothNotes) {
    // PDB records are read by column, so the spacing inside these strings matters. The molecule is
    // carbon monoxide, which has no hydrogen to find.
    const std::string atoms = "HETATM    1  C   UNL     1       0.000   0.000   0.000  1.00  0.00           C\n"
                              "HETATM    2  O   UNL     1       0.000   0.000   1.130  1.00  0.00           O\n";
    // Two models of the same atoms raise the structure note as well. The expected text holds both
    // notes in one string, which fixes their order and lets nothing come between them.
    const std::string pdb = write_file("co.pdb", "MODEL 1\n" + atoms + "ENDMDL\nMODEL 2\n" + atoms + "ENDMDL\n");
    RunResult r = run("-i " + shq(pdb));
    EXPECT_TRUE(contains(r.out,
                         "\n  NOTE: .pdb contains 2 models; analyzing model #1 (use --xyz-frame N to select another).\n"
                         "  NOTE: this PDB has no hydrogen atoms. GFN2-xTB needs a complete\n"
                         "        all-atom geometry; add hydrogens (e.g. in PyMOL / Avogadro / obabel -h) first.\n\n" +
                             kModel))
        << r.out;
}

TEST(GeometryRun, BrokenSymmetryRequestLoads) {
    // The header reads as 2 atoms, charge 0 and multiplicity -3. The same file serves both runs
    // below, so only the environment variable decides between loading and refusal.
    const std::string h2 = shq(write_file("h2.xyz", "2 0 -3\nstretched H2\nH 0 0 0\nH 0 0 2.5\n"));
    RunResult bs = run("-v -i " + h2, "PRAVIK_BS_SINGLET=1");
    // The negative multiplicity is reported as a singlet, yet the spin-polarised model line
    // follows, unlike the ordinary singlets in the table above.
    EXPECT_TRUE(contains(bs.out, "Charge / multiplicity:             0 / 1\n\n" + kSpModel + "\n")) << bs.out;
    EXPECT_TRUE(contains(bs.out, "    Fermi smearing (ETEMP):            Disabled\n")) << bs.out;
    RunResult refused = run("-i " + h2);
    EXPECT_TRUE(contains(refused.out, "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n" + kLoadFailed))
        << refused.out;
}

}  // namespace
}  // namespace pravik
