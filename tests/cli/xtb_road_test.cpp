// The geometry road from the command line: total energies of the xtb 6.5.1 reference molecules,
// the verbose model report with the environment's changes, open shells and broken-symmetry
// singlets, failures with their advice, the stage-A dump, and the --output-xtb file read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::RunResult;
using test::shq;
using test::testdata;

// These are arguments in the form env(1) takes: each -u removes a variable inherited from the
// developer's shell, so a stray PRAVIK_ETEMP or PRAVIK_SPIN cannot change an expected energy or
// report line. The assignment stands last because env(1) wants its options before assignments, and
// run() appends more assignments behind it. A new variable that steers the model, read by a test
// here, belongs in this list too.
const std::string kEnv =
    "-u PRAVIK_BS_SINGLET -u PRAVIK_STAGE -u PRAVIK_ETEMP -u PRAVIK_SPIN -u PRAVIK_NOSPIN -u PRAVIK_TIGHT_CONV "
    "PRAVIK_NO_REEXEC=1";

// The caller's env follows kEnv, so a variable unset there can be set again for a single run, as
// in run(args, "PRAVIK_ETEMP=1000"). Pass assignments here, not -u options, since they land after
// PRAVIK_NO_REEXEC=1.
RunResult run(const std::string& args, const std::string& env = "", const std::string& cwd = "") {
    return test::run_pravik(args, kEnv + " " + env, cwd);
}

// Returns the plain path; callers wrap it in shq() before it goes into a command line.
std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before a run opens it. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The value after a report label.
std::string report_value(const std::string& out, const std::string& label) {
    // The four spaces are the report's indent; they keep the search from stopping at the same
    // words inside running text. The first match counts.
    const std::size_t p = out.find("    " + label);
    // An absent label gives an empty string: a comparison with the expected value then fails, and
    // std::stod throws, which gtest also reports as a failure.
    if (p == std::string::npos) return {};
    // Values start in a fixed column: 4 characters of indent plus a label field of 35.
    // "Hamiltonian model:" has 18 characters and is padded with 17 spaces. A change of the
    // report's column width must be repeated here.
    const std::size_t v = p + 4 + 35;
    return out.substr(v, out.find('\n', v) - v);
}

TEST(XtbRoad, TotalEnergiesMatchXtb) {
    const std::string dir = test::make_temp_dir();
    const char* mols[] = {"benzene", "c2h2", "c2h4", "ch3", "ch4", "h2", "h2o", "hcn", "hi", "n2", "nh3", "o2"};
    for (const char* m : mols) {
        SCOPED_TRACE(m);
        // Each reference has a directory of its own name, so h2o gives xtb/h2o/h2o, to which the
        // suffix .xtb.out is added.
        const std::string base = testdata(std::string("xtb/") + m) + "/" + m;
        const int mult = test::xtb_reference_multiplicity(m);
        const std::string out_ref = test::read_file(base + ".xtb.out");
        // The 12 skips the label "TOTAL ENERGY" itself. std::stod passes over the blanks that
        // follow and stops at the first character that cannot belong to the number, so the
        // 40-character window may run into the unit.
        const double ref = std::stod(out_ref.substr(out_ref.find("TOTAL ENERGY") + 12, 40));
        const std::string xyz = write_file(dir, std::string(m) + ".xyz", test::xtb_reference_xyz(m));
        // xtb runs open shells without spin polarisation.
        RunResult r = run("-v -i " + shq(xyz) + (mult > 1 ? " --xtb-nospin" : ""));
        // ASSERT leaves the whole test, not just this molecule: without a finished report the
        // std::stod calls below would throw.
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string energy = report_value(r.out, "Total energy:");
        // std::stod reads the number in front and ignores the " Eh  (" behind it, which the next
        // check covers.
        EXPECT_NEAR(std::stod(energy), ref, 1.01e-5) << energy;
        EXPECT_TRUE(contains(energy, " Eh  (")) << energy;
        // Tr[D*S] is the valence electron count.
        const std::string pop = report_value(r.out, "Electron population (Tr[D*S]):");
        // The population is compared with its own rounded value, so no electron count per molecule
        // is needed. This checks that the number is whole to 1e-9, not which number it is.
        EXPECT_NEAR(std::stod(pop), std::round(std::stod(pop)), 1e-9);
        // These two lines show that the run went on from the model density through the bond
        // analysis to its normal end.
        EXPECT_TRUE(contains(r.out, "> Performing multicenter bond-orbital projections (BOP)..."));
        EXPECT_TRUE(contains(r.out, "> Calculation completed on "));
    }
}

TEST(XtbRoad, VerboseReportOfTheSettingsUsed) {
    const std::string dir = test::make_temp_dir();
    // Multiplicity 2 makes the methyl radical an open shell, which turns spin polarisation on
    // without an option.
    const std::string methyl = shq(testdata("obabel/single/methyl.xyz")) + " --xyz-mult 2";
    RunResult open = run("-v -i " + methyl);
    ASSERT_EQ(open.status, 0) << open.out;
    // The settings are compared as one block, so order, spacing and the blank line after the
    // heading count as well. The counts follow from CH3: 2 core electrons for the carbon 1s shell,
    // and 4 valence functions on carbon plus 1 on each of 3 hydrogens, 7 in all.
    EXPECT_TRUE(contains(open.out, "> Modelling one-electron density at the spGFN2-xTB/vSTO-nG level...\n\n"
                                   "    Hamiltonian model:                 spGFN2-xTB\n"
                                   "    Dispersion correction:             DFT-D4\n"
                                   "    Initial guess:                     SAD\n"
                                   "    Algorithm:                         SCC\n"
                                   "    Maximum SCC iterations (MAXITER):  1500\n"
                                   "    Convergence criterion (CONV):      1.00E-04 (max|dq|)\n"
                                   "    Anisotropic electrostatics (AES):  Enabled\n"
                                   "    Spin polarization (SP):            Enabled\n"
                                   "    Fermi smearing (ETEMP):            Enabled (300 K)\n"
                                   "    Effective core potential:          Yes (2 core electrons)\n"
                                   "    Number of basis functions:         7 (vSTO-nG)\n"))
        << open.out;
    // The time differs from run to run, so it stays out of the block above and just its unit is
    // checked.
    EXPECT_TRUE(contains(report_value(open.out, "SCC time:"), "s"));

    const std::string water = shq(testdata("obabel/single/water.xyz"));
    // One row is one verbose run on closed-shell water and one report line. The value is compared
    // whole, so a bracketed variable name must appear where the environment decided and be absent
    // where it did not. The order of precedence differs: PRAVIK_TIGHT_CONV overrides --xtb-conv,
    // while --xtb-etemp 500 beats PRAVIK_ETEMP=1000. A temperature of -3 is ignored and leaves the
    // default 300 K, untagged.
    struct Case {
        const char* args;
        const char* env;
        const char* label;
        const char* value;
    } cases[] = {
        {"--xtb-spin", "", "Spin polarization (SP):", "Disabled"},
        {"--xtb-etemp 0", "", "Fermi smearing (ETEMP):", "Disabled"},
        {"--xtb-etemp 1000", "", "Fermi smearing (ETEMP):", "Enabled (1000 K)"},
        {"--xtb-noaes", "", "Anisotropic electrostatics (AES):", "Disabled"},
        {"--xtb-conv 1e-6 --xtb-maxiter 250", "", "Convergence criterion (CONV):", "1.00E-06 (max|dq|)"},
        {"--xtb-maxiter 250", "", "Maximum SCC iterations (MAXITER):", "250"},
        // What the environment changes is what the report shows.
        {"--xtb-conv 1e-6", "PRAVIK_TIGHT_CONV=1", "Convergence criterion (CONV):", "1.00E-09 (max|dq|)  [PRAVIK_TIGHT_CONV]"},
        {"", "PRAVIK_ETEMP=1000", "Fermi smearing (ETEMP):", "Enabled (1000 K)  [PRAVIK_ETEMP]"},
        {"--xtb-etemp 500", "PRAVIK_ETEMP=1000", "Fermi smearing (ETEMP):", "Enabled (500 K)"},
        {"", "PRAVIK_ETEMP=-3", "Fermi smearing (ETEMP):", "Enabled (300 K)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.env);
        RunResult r = run("-v -i " + water + " " + c.args, c.env);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(report_value(r.out, c.label), c.value);
    }
    // The same radical as above, now with spin polarisation switched off from outside: the model
    // name loses its "sp" prefix, and the tag names both spin variables although one is set.
    RunResult nospin = run("-v -i " + methyl, "PRAVIK_NOSPIN=1");
    EXPECT_EQ(report_value(nospin.out, "Hamiltonian model:"), "GFN2-xTB");
    EXPECT_EQ(report_value(nospin.out, "Spin polarization (SP):"), "Disabled  [PRAVIK_SPIN/PRAVIK_NOSPIN]");
    RunResult aes_off = run("-i " + water + " --xtb-noaes");
    // The note appears without -v. The iteration count is left open, as it may shift with
    // numerical details, and the parentheses are escaped because they would otherwise form a regex
    // group.
    EXPECT_TRUE(std::regex_search(aes_off.out, std::regex("  NOTE: GFN2 SCC ran with AES OFF \\(--xtb-noaes\\) in [0-9]+ "
                                                          "iter; charges are NOT QORV-grade for lone-pair / "
                                                          "heteroaromatic systems.\n")))
        << aes_off.out;
}

TEST(XtbRoad, BrokenSymmetrySinglets) {
    const std::string dir = test::make_temp_dir();
    // The third header number is the multiplicity, negative here and in the next molecule, whereas
    // 0 is refused in FailuresAndTheirAdvice.
    const std::string h2 = shq(write_file(dir, "h2.xyz", "2 0 -1\nstretched H2\nH 0 0 0\nH 0 0 2.5\n"));
    RunResult bs = run("-v -i " + h2, "PRAVIK_BS_SINGLET=1");
    ASSERT_EQ(bs.status, 0) << bs.out;
    EXPECT_EQ(report_value(bs.out, "Hamiltonian model:"), "spGFN2-xTB");
    // Smearing is off in this run although no option asks for it; an ordinary run reports 300 K.
    EXPECT_EQ(report_value(bs.out, "Fermi smearing (ETEMP):"), "Disabled");
    EXPECT_FALSE(contains(bs.out, "NOTE: broken-symmetry")) << bs.out;
    // One CH2 group lies in the xz plane and the other in the yz plane. The two carbon p orbitals
    // of the broken pi bond are then perpendicular with one electron each, which is the single
    // magnetic pair in the expected note. The header's -3 corresponds to the 3-multiplicity
    // parent.
    const std::string twisted = shq(write_file(dir, "twisted.xyz",
                                               "6 0 -3\nethylene twisted by 90 degrees\nC 0 0 0.667\nC 0 0 -0.667\n"
                                               "H 0.92684 0 1.23488\nH -0.92684 0 1.23488\n"
                                               "H 0 0.92684 -1.23488\nH 0 -0.92684 -1.23488\n"));
    RunResult tw = run("-i " + twisted, "PRAVIK_BS_SINGLET=1");
    ASSERT_EQ(tw.status, 0) << tw.out;
    EXPECT_TRUE(contains(
        tw.out, "  NOTE: broken-symmetry singlet seeded from the 3-multiplicity parent (1 magnetic pair(s) flipped).\n"))
        << tw.out;
}

TEST(XtbRoad, FailuresAndTheirAdvice) {
    const std::string dir = test::make_temp_dir();
    const std::string water = shq(testdata("obabel/single/water.xyz"));
    const std::string advice =
        "\n    To force convergence, adjust one or more GFN2-xTB controls and re-run:\n\n"
        "      --xtb-etemp 1000     raise the electronic (Fermi smearing) temperature\n"
        "      --xtb-maxiter 3000   allow more SCC iterations\n"
        "      --xtb-conv 1e-3      loosen the SCC convergence threshold\n\n";
    // Two iterations cannot reach 1e-12, so this fails the same way on every machine.
    RunResult slow = run("-v -i " + water + " --xtb-maxiter 2 --xtb-conv 1e-12");
    EXPECT_EQ(slow.status, 1);
    // The expected text runs from the report line through the error to the advice, so nothing may
    // be printed between them.
    EXPECT_TRUE(contains(slow.out, "    Total energy:                      SCC did NOT converge after 2 iterations!\n\n"
                                   "  ERROR: GFN2-xTB did not converge / failed (error code -6).\n" + advice))
        << slow.out;
    EXPECT_TRUE(contains(slow.err, "STOP 1"));
    RunResult quiet = run("-q -i " + water + " --xtb-maxiter 2 --xtb-conv 1e-12");
    EXPECT_TRUE(contains(quiet.out, "\n  ERROR: GFN2-xTB did not converge / failed (error code -6).\n" + advice))
        << quiet.out;

    // An impossible spin state is named and gets no advice about temperatures.
    RunResult doublet = run("-i " + water + " --xyz-mult 2");
    EXPECT_EQ(doublet.status, 1);
    // Water has 6 + 1 + 1 = 8 valence electrons, and an even count needs an odd multiplicity. One
    // electron more or less makes 9 or 7, which fit a doublet; hence the charges -1 and 1. With 6
    // valence functions at most 4 of the 8 electrons can be unpaired, so the multiplicities end at
    // 5.
    EXPECT_TRUE(contains(doublet.out, "  ERROR: GFN2 driver: 8 electrons with multiplicity 2")) << doublet.out;
    EXPECT_TRUE(contains(doublet.out, "\n    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 2).\n"
                                      "    For a radical or another spin state, give the multiplicity with --xyz-mult "
                                      "(1, 3 or 5 fit 8 electrons).\n"
                                      "    In the XYZ header line, both follow the atom count: 3 <charge> "
                                      "<multiplicity>.\n"))
        << doublet.out;
    // Code -7 marks the impossible spin state, -6 the SCC that did not converge; the advice on
    // forcing convergence belongs to -6.
    EXPECT_TRUE(contains(doublet.out, "  ERROR: GFN2-xTB failed (error code -7).\n")) << doublet.out;
    EXPECT_FALSE(contains(doublet.out, "To force convergence")) << doublet.out;
    // A bare geometry is a neutral singlet unless told otherwise. An odd count is as often an ion
    // given without its charge (acetate) as a radical given without its multiplicity (methyl): the
    // error names both ways, and each way, followed, gives the molecule meant.
    RunResult methyl = run("-i " + shq(testdata("obabel/single/methyl.xyz")));
    EXPECT_EQ(methyl.status, 1);
    // Seven electrons in 7 functions can all be unpaired, so the list goes up to multiplicity 8.
    EXPECT_TRUE(contains(methyl.out, "  ERROR: GFN2 driver: 7 electrons with multiplicity 1: an odd electron count "
                                     "cannot have multiplicity 1.\n"
                                     "    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 1).\n"
                                     "    For a radical or another spin state, give the multiplicity with --xyz-mult "
                                     "(2, 4, 6 or 8 fit 7 electrons).\n"
                                     "    In the XYZ header line, both follow the atom count: 4 <charge> "
                                     "<multiplicity>.\n"))
        << methyl.out;
    // Neutral acetate would have 2*4 + 2*6 + 3 = 23 valence electrons, an odd count; the charge -1
    // given below makes it 24, which fits the default singlet.
    const std::string acetate = write_file(dir, "acetate.xyz",
                                           "7\nacetate\nC -1.297 -0.023 0\nC 0.229 0.020 0\nO 0.827 1.122 0\n"
                                           "O 0.801 -1.087 0\nH -1.679 0.496 0.883\nH -1.679 0.496 -0.883\n"
                                           "H -1.642 -1.060 0\n");
    RunResult bare = run("-i " + shq(acetate));
    EXPECT_EQ(bare.status, 1);
    EXPECT_TRUE(contains(bare.out, "\n    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 1).\n"))
        << bare.out;
    RunResult anion = run("-i " + shq(acetate) + " --xyz-charge -1 -v");
    EXPECT_EQ(anion.status, 0) << anion.out;
    EXPECT_TRUE(contains(anion.out, "    Charge / multiplicity:             -1 / 1\n")) << anion.out;
    // The same file with the header line "4 0 2" (atoms, charge, multiplicity) runs.
    const std::string text = test::read_file(testdata("obabel/single/methyl.xyz"));
    // The substring starts at the first line end, so the atom count line alone is replaced and the
    // title and atoms stay as they are.
    const std::string doublet_header = write_file(dir, "methyl.xyz", "4 0 2" + text.substr(text.find('\n')));
    EXPECT_EQ(run("-q -i " + shq(doublet_header)).status, 0);
    RunResult zero = run("-i " + shq(write_file(dir, "m0.xyz", "3 0 0\nw\nO 0 0 0\nH 0 0.76 -0.47\nH 0 -0.76 -0.47\n")));
    EXPECT_EQ(zero.status, 1);
    EXPECT_TRUE(contains(zero.out, "  ERROR: .xyz header multiplicity must be a positive integer (2S+1).\n"));
    // The element is given by its atomic number. 87 is one past radon, the last element GFN2-xTB
    // has parameters for, and atom lines are counted from 1 in the message.
    RunResult fr = run("-i " + shq(write_file(dir, "fr.xyz", "1\nfrancium\n87 0 0 0\n")));
    EXPECT_EQ(fr.status, 1);
    EXPECT_TRUE(contains(fr.out, "  ERROR: unrecognised element on atom line #1: 87\n")) << fr.out;
}

TEST(XtbRoad, StageADumpIsExact) {
    const std::string dir = test::make_temp_dir();
    // Multiplicity 3 must come out as uhf= 2, the number of unpaired electrons. The coordinates
    // test the printing: 0.125 is exact in binary, while -1.5e-3 and 0.9700000000000001 are not,
    // so their last digits show the stored double. They are printed in the units of the file.
    const std::string xyz =
        write_file(dir, "ion.xyz", "2 -1 3\nOH anion triplet\nO 0.0 0.0 0.125\nH -1.5e-3 0.25 0.9700000000000001\n");
    RunResult r = run("-q -i " + shq(xyz), "PRAVIK_STAGE=A");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "STOP 0\n");
    const std::string dump =
        "STAGE_A_BEGIN Pravik\n"
        "STAGE_A nat= 2\n"
        "STAGE_A charge= -1.00000000000000000E+00\n"
        "STAGE_A uhf= 2\n"
        "STAGE_A atom 1 Z= 8  0.00000000000000000E+00  0.00000000000000000E+00  1.25000000000000000E-01\n"
        "STAGE_A atom 2 Z= 1 -1.50000000000000003E-03  2.50000000000000000E-01  9.70000000000000084E-01\n"
        "STAGE_A_END\n";
    EXPECT_TRUE(contains(r.out, "\n\n" + dump)) << r.out;
    // The dump must also be the last thing on standard output: the run stops there with status 0
    // and no analysis follows.
    EXPECT_EQ(r.out.substr(r.out.size() - dump.size()), dump);
    // "A" exactly: anything else runs the model.
    RunResult lower = run("-q -i " + shq(xyz), "PRAVIK_STAGE=a");
    // Just the absence of the dump is tested; whether the model succeeds for this ion does not
    // matter here.
    EXPECT_FALSE(contains(lower.out, "STAGE_A")) << lower.out;
}

// The QORV summary lines of a run.
std::string qorv_summary(const std::string& out) {
    std::string s;
    std::istringstream in(out);
    std::string l;
    // Lines are kept in their order, so two runs can be compared while paths, headings and other
    // lines that depend on the input differ.
    while (std::getline(in, l))
        if (contains(l, "QORV")) s += l + "\n";
    return s;
}

TEST(XtbRoad, OutputXtbFileReadsBack) {
    const std::string dir = test::make_temp_dir();
    // The input is copied to the temporary directory because --output-xtb without a name writes
    // beside it: benzene.xyz gives benzene.XTB.fchk in the same directory.
    const std::string xyz = write_file(dir, "benzene.xyz", test::read_file(testdata("obabel/single/benzene.xyz")));
    RunResult w = run("-i " + shq(xyz) + " --output-xtb");
    ASSERT_EQ(w.status, 0) << w.out;
    const std::string fchk = dir + "/benzene.XTB.fchk";
    EXPECT_TRUE(contains(w.out, "> Exporting GFN2-xTB wavefunction to " + fchk + "...")) << w.out;
    const std::string text = test::read_file(fchk);
    // The inner find gives the end of the first line and the outer one the end of the second, so
    // this compares the two header lines. The R before GFN2-xTB marks a closed shell; the radical
    // below gets U.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)),
              "GFN2-xTB vSTO-nG wavefunction (Pravik --output-xtb); valence-only effective-core density -- DFT "
              "guess / visualisation, NOT an all-electron wavefunction\nSP        RGFN2-xTB  vSTO-nG");
    RunResult overlap = run("--test-overlap -i " + shq(fchk));
    EXPECT_EQ(overlap.status, 0) << overlap.out;
    EXPECT_TRUE(contains(overlap.out, "  RESULT: PASS")) << overlap.out;
    RunResult back = run("-i " + shq(fchk));
    ASSERT_EQ(back.status, 0) << back.out;
    // Without this check, two runs that print no QORV line at all would compare as equal.
    EXPECT_FALSE(qorv_summary(w.out).empty());
    EXPECT_EQ(qorv_summary(back.out), qorv_summary(w.out));

    // Open Babel, when installed, reads the file too.
    if (std::system("command -v obabel >/dev/null 2>&1") == 0) {
        const std::string conv = dir + "/obabel.txt";
        // Both output streams go to the file, so the message is found whichever one carries it.
        EXPECT_EQ(std::system(("obabel -ifchk " + shq(fchk) + " -oxyz > " + shq(conv) + " 2>&1").c_str()), 0);
        EXPECT_TRUE(contains(test::read_file(conv), "1 molecule converted")) << test::read_file(conv);
    }

    // An open shell writes both spin sets; a named file is taken as given.
    const std::string named = dir + "/methyl_model.fchk";
    RunResult m = run("-q -i " + shq(testdata("obabel/single/methyl.xyz")) + " --xyz-mult 2 --output-xtb " + shq(named));
    ASSERT_EQ(m.status, 0) << m.out;
    EXPECT_TRUE(contains(test::read_file(named), "SP        UGFN2-xTB  vSTO-nG\n"));
    EXPECT_TRUE(contains(test::read_file(named), "Beta MO coefficients"));
    RunResult mb = run("--test-overlap -i " + shq(named));
    EXPECT_EQ(mb.status, 0) << mb.out;

    // A file in a missing directory is refused before the model runs.
    RunResult bad = run("-q -i " + shq(xyz) + " --output-xtb " + shq(dir + "/no/such/dir/x.fchk"));
    EXPECT_EQ(bad.status, 1) << bad.out;
    // The message names the directory, which is the given path without its last part.
    EXPECT_TRUE(contains(bad.out, "  ERROR: the directory of --output-xtb does not exist: " + dir + "/no/such/dir\n"))
        << bad.out;
}

}  // namespace
}  // namespace pravik
