// One calculation read from its Molden file and from its ORCA-6-layout JSON file (made by
// scripts/molden_to_orca6_json.py, which undoes ORCA's p order, phases and contraction
// normalisation) must give the same AO overlap and density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/types.h"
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

void compare(const std::string& molden_rel, const std::string& json_name) {
    wavefunction m, j;
    int e1 = -1, e2 = -1;
    testing::internal::CaptureStdout();
    parse_molden_file(test::testdata(molden_rel), m, e1);
    parse_json_file(test::project_data(json_name), j, e2);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(e1, 0);
    ASSERT_EQ(e2, 0);
    ASSERT_EQ(m.n_ao, j.n_ao);
    EXPECT_EQ(m.n_electrons, j.n_electrons);
    EXPECT_LT(max_rel_diff(m.S_ao, j.S_ao), 1e-8) << molden_rel;
    EXPECT_LT(max_rel_diff(m.D_ao, j.D_ao), 1e-8) << molden_rel;
    if (!m.D_alpha.empty()) {
        EXPECT_LT(max_rel_diff(m.D_alpha, j.D_alpha), 1e-8) << molden_rel;
    }
}

}  // namespace

TEST(CrossFormat, MoldenAndJsonGiveOneDensityWithFShells) {
    compare("psi4/molden/h2o_hf_ccpvtz.molden", "h2o_hf_ccpvtz.orca6.json");
}

TEST(CrossFormat, MoldenAndJsonGiveOneUnrestrictedDensity) {
    compare("psi4/molden/ch3_uhf_ccpvdz.molden", "ch3_uhf_ccpvdz.orca6.json");
}
