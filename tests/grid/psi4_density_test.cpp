// The total density of FCHK files evaluated on the grids of psi4's own density cubes (cubeprop),
// spherical, Cartesian and unrestricted cases.
#include <gtest/gtest.h>

#include <cmath>

#include "grid/cube_grid.h"
#include "grid/grid_fixtures.h"
#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

TEST(Psi4Density, MatchesCubeprop) {
    test::ThreadCount threads(2);
    for (const char* job : {"h2o_hf_ccpvdz", "h2o_hf_631gd_cart", "h2o_hf_ccpvtz_cart", "ch3_uhf_ccpvdz",
                            "benzene_b3lyp_ccpvdz"}) {
        SCOPED_TRACE(job);
        wavefunction wf;
        int status = -1;
        test::capture_stdout(
            [&] { parse_fchk_file(test::testdata(std::string("psi4/fchk/") + job + ".fchk"), wf, status); });
        ASSERT_EQ(status, 0);
        cubegrid grid;
        int n_atoms = 0;
        std::vector<int> z;
        Matrix xyz;
        std::vector<double> ref;
        // psi4's cube on every second point of its grid (tests/data/MANIFEST.md).
        const std::string cube = test::testdata(std::string("psi4/cube/") + job + ".Dt.coarse.cube");
        read_reference_cube(cube, grid, n_atoms, z, xyz, ref, status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(n_atoms, wf.n_atoms);
        std::vector<double> rho;
        test::capture_stdout([&] { evaluate_density_on_grid(grid, wf, wf.D_ao, rho, status); });
        ASSERT_EQ(status, 0);
        ASSERT_EQ(rho.size(), ref.size());
        double top = 0.0, worst = 0.0, diff_sum = 0.0, ref_sum = 0.0;
        for (std::size_t k = 0; k < rho.size(); ++k) {
            top = std::max(top, std::fabs(ref[k]));
            worst = std::max(worst, std::fabs(rho[k] - ref[k]));
            diff_sum += rho[k] - ref[k];
            ref_sum += std::fabs(ref[k]);
        }
        EXPECT_LE(worst, 1e-5 * top);
        // psi4 prints six significant digits: each value is rounded by at most 5e-6 of itself, so
        // the integrated difference stays within 5e-6 of the integrated density.
        EXPECT_LT(std::fabs(diff_sum), 5e-6 * ref_sum);
    }
}

}  // namespace
}  // namespace pravik
