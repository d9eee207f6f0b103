// The checks of the run's cubes before the analysis: atom lines whose numbers would fill their
// whole field, the size of every cube against the free space of its folder, and the notice of a
// cube over 1 GB. Nothing is evaluated or written, so a grid of any size can be tried.
#include "driver/cube_exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cli.h"
#include "test_support.h"

namespace pravik {
namespace {

// H2 near the origin, or moved along y.
wavefunction h2(double y = 0.0) {
    wavefunction wf;
    wf.n_atoms = 2;
    wf.coords.assign(2, 3, 0.0);
    wf.coords(0, 1) = y;
    wf.coords(1, 1) = y;
    wf.coords(1, 2) = 0.74;
    wf.atomic_numbers = {1, 1};
    wf.nuclear_charges = {1.0, 1.0};
    wf.input_format = 1;
    return wf;
}

cubegrid template_grid(int n) {
    cubegrid g;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = -5.0;
        g.n_points[a] = n;
        g.step[a][a] = 10.0 / n;
    }
    return g;
}

struct Check {
    std::vector<std::string> errors;
    std::string out;
};

Check check(const wavefunction& wf, const cube_scope& scope, const std::string& ed_file) {
    const run_options saved = cli_opts;
    cli_opts = run_options{};
    cli_opts.out_ed = {true, ed_file};
    Check c;
    c.out = test::capture_stdout([&] { c.errors = check_cube_outputs(wf, scope); });
    cli_opts = saved;
    return c;
}

TEST(CheckCubeOutputs, SizeAgainstFreeSpaceAndNotice) {
    const std::string dir = test::make_temp_dir();
    cube_scope scope;
    scope.cloned = true;
    // 5000^3 points: 1.65e12 bytes of text, more than any test machine's disk.
    scope.grid = template_grid(5000);
    Check c = check(h2(), scope, dir + "/big.cube");
    EXPECT_EQ(c.out, "  NOTE: the ED cube " + dir + "/big.cube will take 1645.85 GB (5000 x 5000 x 5000 points).\n");
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].rfind("  ERROR: the cubes of this run need 1645.85 GB in " + dir + ", which has ", 0), 0u)
        << c.errors[0];
    // 400^3 points (843 MB): no notice, room enough.
    scope.grid = template_grid(400);
    c = check(h2(), scope, dir + "/ok.cube");
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(c.errors.empty());
}

// A molecule placed 600 Angstrom below the origin: its atom lines would read "-1133.835593" in
// the 12 columns after the nuclear charge, with no blank between them.
TEST(CheckCubeOutputs, AtomLinesThatFillTheirFieldsAreRefused) {
    const std::string dir = test::make_temp_dir();
    cube_scope scope;
    scope.N = 10;
    Check c = check(h2(-600.0), scope, dir + "/far.cube");
    ASSERT_EQ(c.errors.size(), 3u);
    EXPECT_EQ(c.errors[0], "  ERROR: atom 1 (y = -1133.835593 bohr) does not fit its CUBE atom-line field (F12.6 with a "
                           "blank before it:");
    c = check(h2(-500.0), scope, dir + "/near.cube");
    EXPECT_TRUE(c.errors.empty());
    EXPECT_EQ(c.out, "");
}

}  // namespace
}  // namespace pravik
