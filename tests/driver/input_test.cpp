/*
 * Covers how an input file's format is chosen from its name and what the user is told when no
 * format fits. detect_input_format turns the name into a numeric code, with 0 for an unknown
 * extension, and input_format_label turns a code into fixed-width text. read_input_file is tested
 * on its failure path, where the error goes to standard output and status becomes 1.
 */
#include "driver/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pravik {
namespace {

TEST(InputFormat, ExtensionTable) {
    // Case and trailing blanks do not matter, and the text after the last dot decides, so
    // benzene.fchk.bak is unknown. A dot in a directory name does not count, as data.old/benzene
    // shows, but a bare .fchk does.
    const std::vector<std::pair<std::string, int>> cases = {
        {"A.FCHK", 1},        {"a.Fch", 1},          {"dir/a.fchk", 1},    {"x.json", 2},
        {"x.molden", 3},      {"x.49", 4},           {"x.tmol", 5},        {"x.gms", 6},
        {"x.xyz", 7},         {"x.mol", 8},          {"x.sdf", 8},         {"x.mol2", 9},
        {"x.pdb", 10},        {"x.ent", 10},         {".fchk", 1},         {"x.fchk   ", 1},
        {"data.old/benzene", 0}, {"benzene", 0},     {"benzene.fchk.bak", 0}, {"", 0},
        {"   ", 0},           {"x.", 0},             {"x.abcdefghijklmnop", 0}, {"x.fchk/", 0},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(detect_input_format(name), code);
    }
}

TEST(InputFormat, UnrecognisedExtensionLeavesTheRecordUntouched) {
    wavefunction wf;
    wf.n_atoms = 3;
    // 99 is no format code, so an overwrite by the failing reader would show.
    wf.input_format = 99;
    int status = 0;
    testing::internal::CaptureStdout();
    read_input_file("dir.d/benzene.fchk.bak   ", wf, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    // The name is echoed without its trailing blanks.
    EXPECT_EQ(out,
              "  ERROR: unrecognised input file extension: dir.d/benzene.fchk.bak\n"
              "         Supported: .fchk / .fch / .json / .molden / .49 / .tmol / .gms / .xyz / .mol / .sdf / .mol2 / .pdb\n");
    EXPECT_EQ(wf.n_atoms, 3);
    EXPECT_EQ(wf.input_format, 99);
}

// Names other programs give the files this program reads under another extension get the rename.
TEST(InputFormat, KnownForeignNamesAreToldTheExtensionToUse) {
    // The hint is an extra line after the usual list of extensions, not a replacement for it.
    const std::string supported =
        "         Supported: .fchk / .fch / .json / .molden / .49 / .tmol / .gms / .xyz / .mol / .sdf / .mol2 / .pdb\n";
    const std::string molden = "         A Molden file (xtb and orca_2mkl name it molden.input) is read as .molden: "
                               "rename it to end in .molden.\n";
    const std::string gamess = "         A GAMESS-US log is read as .gms: rename it to end in .gms (a Gaussian job is "
                               "read from its .fchk file).\n";
    const struct {
        const char* name;
        std::string hint;
    } cases[] = {
        {"molden.input", molden},   {"run/job.molden.input", molden}, {"MOLDEN.INPUT", molden},
        {"run.log", gamess},        {"dir.log/run.LOG", gamess},      {"x.input", ""},
        {"dir.log/x", ""},
    };
    // The two cases with an empty hint mark the limits: x.input is not named molden.input, and in
    // dir.log/x the .log belongs to the directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wavefunction wf;
        int status = 0;
        testing::internal::CaptureStdout();
        read_input_file(c.name, wf, status);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "  ERROR: unrecognised input file extension: " + std::string(c.name) + "\n" + supported + c.hint);
    }
}

TEST(InputFormat, Labels) {
    // Labels are padded to 32 characters: 13 of text and 19 blanks here. Codes outside 1 to 10
    // give the padded Unknown label.
    EXPECT_EQ(input_format_label(1), std::string("Gaussian FCHK").append(19, ' '));
    EXPECT_EQ(input_format_label(10).substr(0, 24), "Protein Data Bank (.pdb)");
    EXPECT_EQ(input_format_label(0).substr(0, 7), "Unknown");
    EXPECT_EQ(input_format_label(11).substr(0, 7), "Unknown");
    EXPECT_EQ(input_format_label(-1).size(), 32u);
}

}  // namespace
}  // namespace pravik
