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
