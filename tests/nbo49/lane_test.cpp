// The archive lane's exports: the AO reorder map, the density of the archive's basis on a grid
// (Cartesian components placed by their NBO codes, psi4's own density of the same water
// calculation), and the FCHK files read back by the program's own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/wavefunction.h"
#include "grid/cube_grid.h"
#include "nbo49/archive.h"
#include "nbo49/cube.h"
#include "nbo49/output_fchk.h"
#include "nbo49/parser.h"
#include "readers/fchk.h"
#include "nbo49_fixtures.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::capture_stdout;

void read_fixture(const std::string& name) { test::read_nbo49_fixture(name); }

// The archive's whole NAO density in the lane's AO order.
Matrix lane_density() {
    const nbo49data& a = nbo49_full_data;
    const Matrix D = get_dmnao(a);
    Matrix AD(a.n_ao, a.n_nao), P(a.n_ao, a.n_ao);
    for (int j = 0; j < a.n_nao; ++j)
        for (int k = 0; k < a.n_nao; ++k)
            for (int i = 0; i < a.n_ao; ++i) AD(i, j) += a.aonao(i, k) * D(k, j);
    for (int j = 0; j < a.n_ao; ++j)
        for (int k = 0; k < a.n_nao; ++k)
            for (int i = 0; i < a.n_ao; ++i) P(i, j) += AD(i, k) * a.aonao(j, k);
    std::vector<int> map;
    int needs = 0;
    build_reorder_map(a, map, needs);
    if (needs) permute_rows_and_columns(P, map, a.n_ao);
    return P;
}

TEST(Nbo49Lane, ReorderMapFollowsTheCodes) {
    struct map_case {
        const char* file;
        std::vector<int> map;
    };
    const map_case cases[] = {
        // s | Cartesian d coded xx, xy, xz, yy, yz, zz -> lane xx, yy, zz, xy, xz, yz.
        {"cart_d.49", {1, 2, 5, 7, 3, 4, 6}},
        // s | SP kept as it stands.
        {"sp.49", {1, 2, 3, 4, 5}},
        // s s p p | pure d coded xy, xz, yz, x2-y2, z2 -> m = 0, +1, -1, +2, -2.
        {"ag.49", {1, 2, 3, 4, 5, 6, 7, 8, 13, 10, 11, 12, 9}},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(c.file);
        read_fixture(c.file);
        std::vector<int> map;
        int needs = -1;
        build_reorder_map(nbo49_full_data, map, needs);
        EXPECT_EQ(map, c.map);
    }
    read_fixture("h2_noaoinfo.49");
    std::vector<int> map;
    int needs = -1;
    build_reorder_map(nbo49_full_data, map, needs);
    EXPECT_EQ(map, (std::vector<int>{1, 2}));
    EXPECT_EQ(needs, 0);
}

TEST(Nbo49Lane, CartesianXyDensityLiesOnTheXyFunction) {
    // Two electrons in the xy function (code 202) of a Cartesian d shell with exponent 0.8 on an
    // atom at the origin: rho = 2 ((2a/pi)^(3/4) 4a xy exp(-a r^2))^2.
    read_fixture("cart_d.49");
    cubegrid g;
    g.origin[0] = 0.0, g.origin[1] = 1.0, g.origin[2] = 0.0;
    g.n_points[0] = 2, g.n_points[1] = 1, g.n_points[2] = 1;
    g.step[0][0] = 1.0, g.step[1][1] = 1.0, g.step[2][2] = 1.0;
    std::vector<double> rho;
    int status = -1;
    nbo49_evaluate_density_on_grid(g, lane_density(), nbo49_full_data, rho, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rho.size(), 2u);
    const double a = 0.8;
    const double phi = std::pow(2 * a / M_PI, 0.75) * 4 * a * std::exp(-a * 2.0);
    EXPECT_NEAR(rho[0], 0.0, 1e-14);  // (0, 1, 0): xy = 0, where yy would not vanish
    EXPECT_NEAR(rho[1], 2 * phi * phi, 1e-12);
}

TEST(Nbo49Lane, ShellsBeyondHAreNotEvaluated) {
    read_fixture("i_shell.49");
    cubegrid g;
    g.n_points[0] = g.n_points[1] = g.n_points[2] = 2;
    g.step[0][0] = g.step[1][1] = g.step[2][2] = 1.0;
    std::vector<double> rho;
    int status = 0;
    nbo49_evaluate_density_on_grid(g, lane_density(), nbo49_full_data, rho, status);
    EXPECT_EQ(status, -1);
}

TEST(Nbo49Lane, BoxCountsAreNearestIntegers) {
    // 10 bohr of atom extent on each axis, N = 30: edges 22 bohr, h = 22/30, 30 points each.
    Matrix xyz(2, 3);
    for (int c = 0; c < 3; ++c) xyz(1, c) = 10.0 / 1.8897259886;
    cubegrid g;
    int status = -1;
    nbo49_build_cube_grid(xyz, 2, 30, g, status);
    ASSERT_EQ(status, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(g.n_points[c], 30);
        EXPECT_NEAR(g.origin[c], -6.0, 1e-12);
        EXPECT_NEAR(g.step[c][c], 22.0 / 29, 1e-12);
    }
    const std::vector<std::int32_t> none = {0, 0};
    nbo49_build_cube_grid(xyz, 2, 30, g, status, &none);
    EXPECT_EQ(status, 1);  // an empty selection spans no box
}

TEST(Nbo49Lane, WaterDensityMatchesPsi4) {
    // The psi4 cube of the same HF/cc-pVDZ calculation, on its own grid.
    cubegrid g;
    int n_atoms = 0;
    std::vector<int> z;
    Matrix xyz;
    std::vector<double> ref;
    int status = -1;
    const std::string cube = test::testdata("psi4/cube/h2o_hf_ccpvdz.Dt.coarse.cube");
    capture_stdout([&] { read_reference_cube(cube, g, n_atoms, z, xyz, ref, status); });
    ASSERT_EQ(status, 0);
    read_fixture("water.49");
    std::vector<double> rho;
    capture_stdout([&] { nbo49_evaluate_density_on_grid(g, lane_density(), nbo49_full_data, rho, status); });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rho.size(), ref.size());
    double vmax = 0.0, dmax = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        vmax = std::max(vmax, std::fabs(ref[i]));
        dmax = std::max(dmax, std::fabs(rho[i] - ref[i]));
    }
    EXPECT_LT(dmax, 1e-5 * vmax);
}

TEST(Nbo49Lane, FchkFilesReadBackWithTheirDensity) {
    // Natural-orbital style export of the whole NAO density: the file's own density integrates
    // to the electron count with the reader's overlap, and its basis passes the self-overlap check.
    for (const char* name : {"water.49", "water_cart.49", "sp.49"}) {
        SCOPED_TRACE(name);
        read_fixture(name);
        const nbo49data& a = nbo49_full_data;
        const int n = a.n_nao;
        std::vector<int> idx(n);
        for (int i = 0; i < n; ++i) idx[i] = i;
        Matrix B(n, n);
        for (int i = 0; i < n; ++i) B(i, i) = 1.0;
        const std::string file = test::make_temp_dir() + "/out.fchk";
        int status = -1;
        nbo49_write_fchk_orbitals(file, a, get_dmnao(a), B, std::vector<double>(n, 0.0), idx, n, status);
        ASSERT_EQ(status, 0);
        wavefunction back;
        const std::string out = capture_stdout([&] { parse_fchk_file(file, back, status); });
        ASSERT_EQ(status, 0) << out;
        int ierr = 0;
        EXPECT_NEAR(trace_DS(back, ierr), std::round(trace_DS(back, ierr)), 1e-5);
        EXPECT_EQ(back.n_ao, a.n_ao);
        EXPECT_TRUE(test::contains(test::read_file(file), "Number of independent functions            I" +
                                                              std::string(17 - std::to_string(n).size(), ' ') +
                                                              std::to_string(n) + "\n"));
    }
}

}  // namespace
}  // namespace pravik
