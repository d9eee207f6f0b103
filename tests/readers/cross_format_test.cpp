// One calculation read from its FCHK file, its Molden file and its ORCA-6-layout JSON file (made
// by scripts/molden_to_orca6_json.py, which undoes ORCA's p order, phases and contraction
// normalisation) must give the same AO overlap and density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "core/types.h"
#include "driver/input.h"
#include "readers/fchk.h"
#include "readers/json.h"
#include "readers/molden.h"
#include "test_support.h"

using namespace pravik;

namespace {

double max_rel_diff(const Matrix& a, const Matrix& b) {
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        scale = std::max(scale, std::fabs(a.data[i]));
        diff = std::max(diff, std::fabs(a.data[i] - b.data[i]));
    }
    return diff / std::max(scale, 1e-300);
}

void compare(const std::string& job) {
    const std::string molden_rel = "psi4/molden/" + job + ".molden";
    wavefunction m, j, f;
    int e1 = -1, e2 = -1, e3 = -1;
    testing::internal::CaptureStdout();
    parse_molden_file(test::testdata(molden_rel), m, e1);
    parse_json_file(test::project_data(job + ".orca6.json"), j, e2);
    parse_fchk_file(test::testdata("psi4/fchk/" + job + ".fchk"), f, e3);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(e1, 0);
    ASSERT_EQ(e2, 0);
    ASSERT_EQ(e3, 0);
    ASSERT_EQ(m.n_ao, f.n_ao);
    // The checkpoint file prints contraction coefficients with 9 significant digits (E16.8), so
    // its AOs are normalised to about 1e-7; the Molden and JSON files carry the exact values.
    EXPECT_LT(max_rel_diff(f.S_ao, m.S_ao), 2e-7) << job;
    EXPECT_LT(max_rel_diff(f.D_ao, m.D_ao), 2e-7) << job;
    ASSERT_EQ(m.n_ao, j.n_ao);
    EXPECT_EQ(m.n_electrons, j.n_electrons);
    EXPECT_LT(max_rel_diff(m.S_ao, j.S_ao), 1e-8) << molden_rel;
    EXPECT_LT(max_rel_diff(m.D_ao, j.D_ao), 1e-8) << molden_rel;
    if (!m.D_alpha.empty()) {
        EXPECT_LT(max_rel_diff(m.D_alpha, j.D_alpha), 1e-8) << molden_rel;
    }
}

}  // namespace

TEST(CrossFormat, FchkMoldenAndJsonGiveOneDensityWithFShells) {
    compare("h2o_hf_ccpvtz");
}

TEST(CrossFormat, FchkMoldenAndJsonGiveOneUnrestrictedDensity) {
    compare("ch3_uhf_ccpvdz");
}

// A UTF-8 byte-order mark, which some editors write before the first line, is no part of any
// format: every reader gives the record it gives without the mark.
TEST(CrossFormat, ByteOrderMarkIsSkippedInEveryFormat) {
    const char* files[] = {"obabel/single/water.xyz",        "obabel/single/water.mol",
                           "obabel/single/water.mol2",       "obabel/single/water.pdb",
                           "psi4/fchk/h2o_hf_ccpvdz.fchk",   "psi4/molden/h2o_hf_ccpvdz.molden",
                           "h2o_hf_ccpvtz.orca6.json",       "fuzz/gamess/h2_rhf.gms",
                           "turbomole/nh3_rhf_dfg.tmol",   "nbo49/water_own_nao.49"};
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        const std::string path = test::project_data(rel);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const std::string marked = test::make_temp_dir() + "/" + name;
        std::ofstream(marked, std::ios::binary) << "\xEF\xBB\xBF" << test::read_file(path);
        wavefunction plain, bom;
        int s1 = -1, s2 = -1;
        testing::internal::CaptureStdout();
        read_input_file(path, plain, s1);
        read_input_file(marked, bom, s2);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(s1, 0) << out;
        ASSERT_EQ(s2, 0) << out;
        EXPECT_EQ(bom.n_atoms, plain.n_atoms);
        EXPECT_EQ(bom.atomic_numbers, plain.atomic_numbers);
        EXPECT_EQ(bom.coords.data, plain.coords.data);
        EXPECT_EQ(bom.n_electrons, plain.n_electrons);
        EXPECT_EQ(bom.n_ao, plain.n_ao);
        EXPECT_EQ(bom.D_ao.data, plain.D_ao.data);
    }
}
