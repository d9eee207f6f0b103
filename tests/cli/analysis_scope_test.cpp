// Black-box runs through the analysis-basis and pair-mask stage: invalid scopes stop the run
// after the parser's own line, and every test input reaches the projection stage with each
// analysis basis.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using pravik::test::run_pravik;
using pravik::test::RunResult;
using pravik::test::shq;
using pravik::test::testdata;
using pravik::test::testdata_files;

namespace {

RunResult run(const std::string& args) { return run_pravik(args, "PRAVIK_NO_REEXEC=1"); }

// An atom list that names atoms the input does not have is refused right after loading.
TEST(AnalysisScope, InvalidFragmentStopsBeforeTheAnalysis) {
    const std::string h2o = testdata("psi4/fchk/h2o_hf_ccpvdz.fchk");
    const RunResult r = run("-i " + shq(h2o) + " --fragment 1:99");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n ERROR: Atom index out of range\n\n  ERROR: Invalid --fragment specification\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Building natural atomic orbitals (NAO)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Performing multicenter bond-orbital projections"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

TEST(AnalysisScope, InvalidPathwayStopsBeforeTheAnalysis) {
    const std::string h2o = testdata("psi4/fchk/h2o_hf_ccpvdz.fchk");
    const RunResult r = run("-i " + shq(h2o) + " --pathway 1-2-9");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n ERROR: Atom index out of range in pathway:            9\n\n"
                         "  ERROR: Invalid --pathway specification\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

// Scopes that leave nothing to analyse stop right after loading, with the form that works.
TEST(AnalysisScope, EmptyScopesStopWithTheRightForm) {
    const std::string benzene = testdata("obabel/single/benzene.xyz");  // 12 atoms, 30 model functions
    const std::string pathway_hint = "         Pathway atoms are joined by '-', as in -p 1-2-3; commas separate chains.\n";
    const std::string fragment_hint = "         List atoms with commas and ranges upwards, as in -f 1:6,10,12 (not 6:1).\n";
    const std::string nobd_hint = "         List NOBDs with commas and ranges upwards, as in -s 1:3,5 (not 3:1).\n";
    const struct {
        const char* args;
        std::string expected;
    } cases[] = {
        {"-p 1,2,3", "  ERROR: Invalid --pathway specification: 1,2,3 names no pair of two different atoms.\n" +
                         pathway_hint},
        {"-p 1-1", "  ERROR: Invalid --pathway specification: 1-1 names no pair of two different atoms.\n" +
                       pathway_hint},
        {"-f 7", "  ERROR: Invalid --fragment specification: 7 names fewer than two atoms.\n" + fragment_hint},
        {"-f 2,2", "  ERROR: Invalid --fragment specification: 2,2 names fewer than two atoms.\n" + fragment_hint},
        {"-f 6:1", "  ERROR: Invalid --fragment specification: 6:1 names fewer than two atoms.\n" + fragment_hint},
        {"-s 3:1", "  ERROR: Invalid --select-nobd specification: 3:1 selects no NOBD.\n" + nobd_hint},
        {"-s 31", " ERROR: NOBD index out of range:           31\n\n  ERROR: Invalid --select-nobd specification\n"
                  "         NOBDs are numbered from 1; this input has at most 30.\n"},
        {"-s 0:3", " ERROR: NOBD indices must be >= 1\n\n  ERROR: Invalid --select-nobd specification\n"
                   "         NOBDs are numbered from 1; this input has at most 30.\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run("-i " + shq(benzene) + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("Modelling one-electron density"), std::string::npos) << c.args;
        EXPECT_EQ(r.err, "STOP 1\n") << c.args;
    }
    // A chain through a repeated atom still has a pair, and a fragment two atoms.
    EXPECT_EQ(run("-i " + shq(benzene) + " -p 1-1-2 -q").status, 0);
    EXPECT_EQ(run("-i " + shq(benzene) + " -f 2,1,2 -q").status, 0);
}

// A pathway step between atoms that are not bonded is analysed, with a note naming its bond order.
TEST(AnalysisScope, PathwayStepWithoutBondGetsANote) {
    const std::string benzene = testdata("obabel/single/benzene.xyz");
    const RunResult para = run("-i " + shq(benzene) + " -p 1-4");
    ASSERT_EQ(para.status, 0) << para.out;
    EXPECT_NE(para.out.find("\n  NOTE: pathway atoms 1 and 4 are not bonded (bond order 0.0"), std::string::npos)
        << para.out;
    const RunResult ring = run("-i " + shq(benzene) + " -p 1-2-3-4-5-6-1");
    ASSERT_EQ(ring.status, 0) << ring.out;
    EXPECT_EQ(ring.out.find("NOTE:"), std::string::npos) << ring.out;
}

// A single atom, or a scope without two bonded atoms, has no atom pair: a note in place of tables
// without rows.
TEST(AnalysisScope, NoAtomPairSaysSoInsteadOfEmptyTables) {
    const std::string dir = pravik::test::make_temp_dir();
    std::ofstream(dir + "/ne.xyz") << "1\nneon\nNe 0 0 0\n";
    const RunResult atom = run("-i " + shq(dir + "/ne.xyz") + " -v");
    ASSERT_EQ(atom.status, 0) << atom.out;
    EXPECT_NE(atom.out.find("  NOTE: a single atom has no atom pair to analyse: there is no bond delocalization,\n"
                            "        and no population table is printed.\n"),
              std::string::npos)
        << atom.out;
    EXPECT_EQ(atom.out.find("in atomic resolution"), std::string::npos) << atom.out;
    EXPECT_EQ(atom.out.find("in orbital resolution"), std::string::npos) << atom.out;

    // Benzene's C1 and the hydrogen of C2 share no bond order above 0.001.
    const RunResult apart = run("-i " + shq(testdata("obabel/single/benzene.xyz")) + " -f 1,8");
    ASSERT_EQ(apart.status, 0) << apart.out;
    EXPECT_NE(apart.out.find("  NOTE: no two atoms of the scope are bonded: with no atom pair to analyse there is no\n"),
              std::string::npos)
        << apart.out;
    EXPECT_EQ(apart.out.find("in atomic resolution"), std::string::npos) << apart.out;
}

// An xtb Molden file with a [Pseudo] line for every atom of the second period: Z - 2.
std::string with_valence_charges(std::string molden) {
    std::istringstream in(molden.substr(molden.find("[Atoms]")));
    std::string line, block = "[Pseudo]\n";
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("[", 0) != 0) {
        std::istringstream is(line);
        std::string label;
        int index = 0, z = 0;
        if (is >> label >> index >> z && z >= 3 && z <= 10)
            block += label + " " + std::to_string(index) + " " + std::to_string(z - 2) + "\n";
    }
    molden.insert(molden.find("[GTO]"), block);
    return molden;
}

void expect_projection_with_each_basis(const std::vector<std::string>& inputs) {
    for (const std::string& path : inputs) {
        for (const char* basis : {"nao", "nmb", "nvb"}) {
            const RunResult r = run("-i " + shq(path) + " --basis " + basis);
            EXPECT_NE(r.out.find("Performing multicenter bond-orbital projections (BOP)..."), std::string::npos)
                << path << " " << basis << "\n" << r.out;
            EXPECT_EQ(r.status, 0) << path << " " << basis << "\n" << r.out;
        }
    }
}

TEST(AnalysisScope, EveryFchkInputReachesTheProjectionWithEachBasis) {
    const std::vector<std::string> inputs = testdata_files("psi4/fchk", {".fchk"});
    ASSERT_GE(inputs.size(), 40u);
    expect_projection_with_each_basis(inputs);
}

TEST(AnalysisScope, EveryMoldenInputReachesTheProjectionWithEachBasis) {
    std::vector<std::string> inputs = testdata_files("psi4/molden", {".molden"});
    for (const std::string& f : testdata_files("nwchem/molden", {".molden"})) inputs.push_back(f);
    // xtb's valence-only files, each copied with the [Pseudo] block of its valence charges (H, C,
    // N, O; the HI file, whose iodine needs its own line, is left out).
    const std::string dir = pravik::test::make_temp_dir();
    for (const char* mol : {"h2", "h2o", "c2h2", "c2h4", "ch3", "ch4", "benzene", "hcn", "n2", "nh3", "o2"}) {
        const std::string path = dir + "/" + mol + ".molden";
        std::ofstream(path) << with_valence_charges(
            pravik::test::read_file(testdata(std::string("xtb/") + mol + "/" + mol + ".xtb.molden")));
        inputs.push_back(path);
    }
    ASSERT_GE(inputs.size(), 50u);
    expect_projection_with_each_basis(inputs);
}

}  // namespace
