// Black-box runs through the projection stage: summary lines, the verbose BOP settings, the
// MO-resolved table and its failure, the ring index of a pathway and the thread count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

using pravik::test::project_data;
using pravik::test::read_file;
using pravik::test::run_pravik;
using pravik::test::RunResult;
using pravik::test::shq;
using pravik::test::testdata;

namespace {

using pravik::test::contains;

// The summary section up to its closing empty line.
std::string summary_of(const std::string& out) {
    // A missing header gives an empty string; without a completion line the cut runs to the end of
    // the output.
    const std::size_t a = out.find("> Printing summary of QORV calculations:");
    if (a == std::string::npos) return "";
    const std::size_t b = out.find("> Calculation completed", a);
    return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The number printed after a summary label.
std::string value_after(const std::string& out, const std::string& label) {
    // Takes the first match and returns the 12 characters after it as raw text, padding included,
    // so a zero reads as five blanks and 0.00000. The label must therefore carry its own trailing
    // blanks up to the number field. A missing label comes back inside the marker text, which
    // shows up in the failure message.
    const std::size_t p = out.find(label);
    if (p == std::string::npos) return "<missing " + label + ">";
    return out.substr(p + label.size(), 12);
}

RunResult run(const std::string& args) { return run_pravik(args); }

// With a single atom pair the QORV total must print as zero, and the EDLB total must then equal
// the ED total. The totals are compared as printed text, so they agree to the five decimals shown.
TEST(BopRun, DiatomicAndSinglePairPathwayHaveNoDelocalization) {
    const RunResult h2 = run("-i " + shq(testdata("psi4/fchk/n2_ccsd_ccpvdz.fchk")));
    ASSERT_EQ(h2.status, 0) << h2.out;
    EXPECT_EQ(value_after(h2.out, "Total QORV_G population:       "), "     0.00000") << h2.out;
    EXPECT_EQ(value_after(h2.out, "Total EDLB_G population:       "), value_after(h2.out, "Total   ED_G population:       "));

    // The pathway cuts ethylene down to two atoms and one pair, and the summary labels change
    // their suffix from _G to _P. The chain 1-2 does not return to its start, and its CDI prints
    // as zero.
    const RunResult pair = run("-i " + shq(testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk")) + " --pathway 1-2 --verbose");
    ASSERT_EQ(pair.status, 0) << pair.out;
    EXPECT_EQ(value_after(pair.out, "Total QORV_P population:       "), "     0.00000") << pair.out;
    EXPECT_EQ(value_after(pair.out, "Total EDLB_P population:       "), value_after(pair.out, "Total   ED_P population:       "));
    EXPECT_TRUE(contains(pair.out, "    Atoms included in BOP:             2\n    Pairs included in BOP:             1\n")) << pair.out;
    EXPECT_TRUE(contains(pair.out, "\n    Cyclic Delocal. Index (CDI):            0.00000\n")) << pair.out;
}

// The same molecule and basis enter once as a restricted and once as an unrestricted file. The
// restricted run takes one BOP cycle and the unrestricted one two, yet the printed totals must
// match.
TEST(BopRun, RestrictedAndUnrestrictedClosedShellPrintTheSameQorv) {
    const RunResult rhf = run("-i " + shq(testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk")) + " --verbose");
    const RunResult uhf = run("-i " + shq(project_data("bop/c2h4_uhf_ccpvdz.fchk")) + " --verbose");
    ASSERT_EQ(rhf.status, 0) << rhf.out;
    ASSERT_EQ(uhf.status, 0) << uhf.out;
    EXPECT_TRUE(contains(rhf.out, "    Number of BOP cycles:              1\n")) << rhf.out;
    EXPECT_TRUE(contains(uhf.out, "    Number of BOP cycles:              2\n")) << uhf.out;
    EXPECT_TRUE(contains(rhf.out, "    BOP algorithm:                     Standard BOP (HF/DFT 1-densities)\n"));
    const std::string label = "Total QORV_G population:       ";
    EXPECT_EQ(value_after(rhf.out, label), value_after(uhf.out, label));
    // Guards the equality above, which two zero totals would also meet.
    EXPECT_NE(value_after(rhf.out, label), "     0.00000");
    EXPECT_TRUE(contains(summary_of(uhf.out), "                   - alpha spin:       ")) << uhf.out;
    EXPECT_FALSE(contains(summary_of(rhf.out), "alpha spin")) << rhf.out;
}

// An MP2 density must select the layer-by-layer algorithm. The number of cycles is not pinned
// down, only that it is not the single cycle of the restricted HF run.
TEST(BopRun, CorrelatedDensityUsesTheLayeredProjection) {
    const RunResult r = run("-i " + shq(testdata("psi4/fchk/h2o_mp2relaxed_df_ccpvdz.fchk")) + " --verbose");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    BOP algorithm:                     Layer-by-layer BOP (post-HF 1-densities)\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "    Number of BOP cycles:              1\n")) << r.out;
    EXPECT_NE(value_after(r.out, "Total QORV_G population:       "), "     0.00000");
}

// The pathway ends on atom 1 again, which closes the ring and gives a CDI well above zero. The two
// runs differ only in the thread count, so equal summaries mean that the thread count does not
// change a printed digit.
TEST(BopRun, ClosedRingPathwayPrintsItsIndexAndThreadsAgree) {
    const std::string args = "-i " + shq(project_data("bop/benzene_d6h_hf_631g.fchk")) + " --pathway 1-2-3-4-5-6-1";
    const RunResult one = run(args + " -n 1");
    const RunResult eight = run(args + " -n 8");
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(eight.status, 0) << eight.out;
    const std::string cdi = value_after(one.out, "    Cyclic Delocal. Index (CDI):       ");
    // std::stod skips the leading blanks of the field; if the label were missing, the marker text
    // would make it throw and the test would fail.
    EXPECT_GT(std::stod(cdi), 0.1) << one.out;
    EXPECT_EQ(summary_of(one.out), summary_of(eight.out));
}

// Covers both ends of --output-moa: a table written to an existing directory, and a path whose
// directory is absent. The second must end with status 1 before loading starts, so that no
// calculation is spent on a result that cannot be stored.
TEST(BopRun, MoTableIsWrittenAndAnUnopenableFileStopsTheRun) {
    const std::string dir = pravik::test::make_temp_dir();
    const std::string file = dir + "/w.MOA.txt";
    const RunResult ok = run("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-moa " + shq(file));
    ASSERT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(contains(ok.out, "\n  MO-analysis table written: " + file + "\n\n")) << ok.out;
    const std::string table = read_file(file);
    // No --basis is given, so this also fixes NVB as the basis used by default here.
    EXPECT_TRUE(contains(table, "# Analysis basis : NVB\n")) << table;
    EXPECT_TRUE(contains(table, "\n     5   AB  ")) << table;  // five occupied MOs of water
    EXPECT_FALSE(contains(table, "\n     6   AB  ")) << table;

    // Neither missing nor dir exists under the temporary directory; the message names the parent
    // directory of the file, not the file itself.
    const std::string bad = dir + "/missing/dir/w.txt";
    const RunResult fail = run("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-moa " + shq(bad));
    EXPECT_EQ(fail.status, 1) << fail.out;
    // Found before the input is loaded.
    EXPECT_TRUE(contains(fail.out, "  ERROR: the directory of --output-moa does not exist: " + dir + "/missing/dir\n"))
        << fail.out;
    EXPECT_FALSE(contains(fail.out, "Loading and parsing")) << fail.out;
    EXPECT_FALSE(contains(fail.out, "Calculation completed")) << fail.out;
    EXPECT_EQ(fail.err, "STOP 1\n");
}

// The population tables and the summary: from the atom table's frame to the completion line.
std::string tables_of(const std::string& out) {
    // What is printed before the atom table stays out of the cut, so runs that load the same
    // molecule from different files can be compared as text.
    const std::size_t a = out.find("  |    Atom    |");
    if (a == std::string::npos) return "<no atom table>";
    const std::size_t b = out.find("> Calculation completed", a);
    return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The printed row of one atom (1-based) of the atom table, without its index and symbol.
std::string atom_row(const std::string& out, int atom) {
    const std::string tables = tables_of(out);
    // The key is a line break, the index right-aligned in nine columns and two blanks: atom 2 gets
    // eight blanks before it, atom 12 seven. The line break keeps the match at the start of a row,
    // so atom 2 does not match the row of atom 12.
    const std::string key = "\n" + std::string(9 - std::to_string(atom).size(), ' ') + std::to_string(atom) + "  ";
    const std::size_t p = tables.find(key);
    if (p == std::string::npos) return "<no row " + std::to_string(atom) + ">";
    // Steps over the three-character symbol field, so the returned text starts with the columns
    // after it.
    const std::size_t start = p + key.size() + 3;
    return tables.substr(start, tables.find('\n', start) - start);
}

TEST(BopRun, OctahedralMoleculesPrintTheSameTablesOnEveryRoad) {
    // The bare geometry through the model, and the model's own FCHK file read back: the density
    // differs in the ninth digit, which picks other bases inside the degenerate bond orbitals.
    struct Case {
        const char* name;
        // Each inner list holds atoms that symmetry makes equal, and their rows must match as
        // text. Atom 1 has no partner and is left out.
        std::vector<std::vector<int>> equivalent;  // 1-based atoms
    };
    const Case cases[] = {{"sf6_oh", {{2, 3, 4, 5, 6, 7}}}, {"crco6_oh", {{2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}}}};
    const std::string dir = pravik::test::make_temp_dir();
    for (const Case& c : cases) {
        const std::string xyz = dir + "/" + c.name + ".xyz";
        // The geometry is copied first because --output-xtb puts its .XTB.fchk file beside the
        // input; this way it lands in the temporary directory and not among the test data.
        ASSERT_EQ(std::system(("cp " + shq(project_data(std::string("bop/") + c.name + ".xyz")) + " " + shq(xyz)).c_str()), 0);
        const RunResult geometry = run("-i " + shq(xyz) + " --output-xtb");
        ASSERT_EQ(geometry.status, 0) << geometry.out;
        // Reads the file that the geometry run has just written, so the two runs cannot be
        // swapped.
        const RunResult fchk = run("-i " + shq(dir + "/" + c.name + ".XTB.fchk"));
        ASSERT_EQ(fchk.status, 0) << fchk.out;
        EXPECT_EQ(tables_of(geometry.out), tables_of(fchk.out)) << c.name;
        for (const std::vector<int>& set : c.equivalent)
            for (int atom : set) EXPECT_EQ(atom_row(geometry.out, atom), atom_row(geometry.out, set.front())) << c.name;
        EXPECT_NE(value_after(geometry.out, "Total QORV_G population:       "), "     0.00000");
    }
}

TEST(BopRun, GamessLogAndItsRoundTripFilePrintTheSameTables) {
    // An oxo ligand on a nearly square-pyramidal metal: its pi pair of bond orbitals is split by
    // 1.3e-6, and the file written by --test-roundtrip differs from the log in the ninth digit.
    const std::string log = testdata("external/cclib/gamess/MoOCl4-sp.gms");
    const std::string copy = pravik::test::make_temp_dir() + "/MoOCl4.fchk";
    // This run must succeed first, since it writes the copy that from_fchk loads below.
    const RunResult rt = run("-i " + shq(log) + " --test-roundtrip " + shq(copy));
    ASSERT_EQ(rt.status, 0) << rt.out;
    const RunResult from_log = run("-i " + shq(log));
    const RunResult from_fchk = run("-i " + shq(copy));
    ASSERT_EQ(from_log.status, 0) << from_log.out;
    ASSERT_EQ(from_fchk.status, 0) << from_fchk.out;
    EXPECT_EQ(tables_of(from_log.out), tables_of(from_fchk.out));
    // Confirms that atom 2 is printed as O, so the compared tables do include the oxo ligand.
    EXPECT_TRUE(contains(from_log.out, "  2  O   ")) << from_log.out;
}

}  // namespace
