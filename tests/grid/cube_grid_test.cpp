#include "grid/cube_grid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "grid/grid_fixtures.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::GridWf;

// ---- build_cube_grid ---------------------------------------------------------------------------

TEST(BuildCubeGrid, OneAtomAtOrigin) {
    GridWf g;
    g.atom(1, 0.0, 0.0, 0.0);
    cubegrid grid;
    int ierr = -1;
    build_cube_grid(g.wf, 10, grid, ierr);
    ASSERT_EQ(ierr, 0);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(grid.n_points[a], 11);
        EXPECT_DOUBLE_EQ(grid.origin[a], -6.0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_DOUBLE_EQ(grid.step[a][c], a == c ? 1.2 : 0.0);
            EXPECT_EQ(grid.axes[a][c], a == c ? 1.0 : 0.0);
        }
    }
    build_cube_grid(g.wf, 100, grid, ierr);
    ASSERT_EQ(ierr, 0);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(grid.n_points[a], 101);
        EXPECT_NEAR(grid.step[a][a], 0.12, 1e-15);
    }
}

TEST(BuildCubeGrid, PowerFunctionNotExactCubeRoot) {
    // A 12-bohr cube: the power function gives 11.999999999999998 for the edge, so N = 59
    // needs 60 points per axis (an exact cube root would give 59).
    GridWf g;
    g.atom(6, 0.0, 0.0, 0.0);
    cubegrid grid;
    int ierr = -1;
    build_cube_grid(g.wf, 59, grid, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(grid.n_points[0], 60);
    EXPECT_EQ(grid.n_points[1], 60);
    EXPECT_EQ(grid.n_points[2], 60);
}

TEST(BuildCubeGrid, LinearMoleculeAndMask) {
    GridWf g;
    g.atom(6, 0.0, 0.0, 0.0);
    g.atom(6, 50.0, 0.0, 0.0);  // 94.5 bohr apart
    cubegrid grid;
    int ierr = -1;
    build_cube_grid(g.wf, 3, grid, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_GT(grid.n_points[0], grid.n_points[1]);
    EXPECT_EQ(grid.n_points[1], 2);  // never below 2
    EXPECT_EQ(grid.n_points[2], 2);
    EXPECT_NEAR(grid.origin[0] + (grid.n_points[0] - 1) * grid.step[0][0], 50.0 * kCubeBohrPerAngstrom + 6.0, 1e-9);

    // A mask keeps the box around the selected atom only.
    std::vector<std::int32_t> mask{0, 1};
    build_cube_grid(g.wf, 10, grid, ierr, &mask);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(grid.origin[0], 50.0 * kCubeBohrPerAngstrom - 6.0, 1e-12);
    EXPECT_EQ(grid.n_points[0], 11);
}

TEST(BuildCubeGrid, Failures) {
    GridWf g;
    g.atom(1, 0.0, 0.0, 0.0);
    cubegrid grid;
    grid.n_points[0] = 77;
    int ierr = 0;
    for (int N : {1, 0, -5}) {
        build_cube_grid(g.wf, N, grid, ierr);
        EXPECT_EQ(ierr, 1) << N;
    }
    wavefunction empty;
    build_cube_grid(empty, 10, grid, ierr);
    EXPECT_EQ(ierr, 1);
    std::vector<std::int32_t> none{0};
    build_cube_grid(g.wf, 10, grid, ierr, &none);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(grid.n_points[0], 77);  // untouched

    // A grid far beyond any memory is refused with a message, not wrapped.
    std::string out = test::capture_stdout([&] { build_cube_grid(g.wf, 2000000000, grid, ierr); });
    EXPECT_EQ(ierr, kGridTooLarge);
    EXPECT_NE(out.find("does not fit in memory"), std::string::npos);
    EXPECT_EQ(grid.n_points[0], 77);
}

// ---- template and reference readers --------------------------------------------------------------

std::string header(const std::string& line3, const std::string& l4, const std::string& l5, const std::string& l6) {
    return "title\ncomment\n" + line3 + "\n" + l4 + "\n" + l5 + "\n" + l6 + "\n";
}

TEST(ReadTemplateCubeGrid, UnitsCountsAndObliqueVectors) {
    const std::string dir = test::make_temp_dir();
    const std::string path = dir + "/t.cube";
    test::write_text(path, header("    2   1.0 -2.0 0.5", "  -80  0.1 0.2 0.0", "  -30 0.0 0.2 0.0", "  40 0 0 0.3") +
                               "garbage after the header\n");
    cubegrid grid;
    int ierr = -1;
    read_template_cube_grid(path + "   ", grid, ierr);  // trailing blanks are not part of the name
    ASSERT_EQ(ierr, 0);
    const double f = kCubeBohrPerAngstrom;
    EXPECT_EQ(grid.n_points[0], 80);
    EXPECT_EQ(grid.n_points[1], 30);
    EXPECT_EQ(grid.n_points[2], 40);
    EXPECT_DOUBLE_EQ(grid.origin[0], 1.0 * f);
    EXPECT_DOUBLE_EQ(grid.origin[1], -2.0 * f);
    EXPECT_DOUBLE_EQ(grid.step[0][1], 0.2 * f);  // oblique component kept
    EXPECT_DOUBLE_EQ(grid.step[2][2], 0.3 * f);
    EXPECT_EQ(grid.axes[0][0], 1.0);
    EXPECT_EQ(grid.axes[0][1], 0.0);

    // Bohr when the first count is positive; commas separate; a line may continue on the next.
    test::write_text(path, "a\nb\n3,0.0,0.0\n0.0\n5 0.5 0 0\n6 0 0.5 0\n7 0 0 0.5\n");
    read_template_cube_grid(path, grid, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(grid.n_points[2], 7);
    EXPECT_DOUBLE_EQ(grid.step[1][1], 0.5);
}

TEST(ReadTemplateCubeGrid, Failures) {
    const std::string dir = test::make_temp_dir();
    const std::string path = dir + "/t.cube";
    struct Case {
        std::string text;
        int ierr;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"only one line\n", 2, ""},
        {header("  two words here", "5 1 0 0", "5 0 1 0", "5 0 0 1"), 3, "  ERROR: malformed cube header (line 3) in "},
        {header("3 0 0 0", "5 1 0", "", ""), 4, ""},
        {header("3 0 0 0", "5 1 0 0", "x 0 1 0", "5 0 0 1"), 5, ""},
        {header("3 0 0 0", "5 1 0 0", "5 0 1 0", "5.5 0 0 1"), 6, ""},
        {header("3 0 0 0", "5 1 0 0", "1 0 1 0", "5 0 0 1"), 7, "  ERROR: degenerate grid in "},
        {header("3 0 0 0", "2000000000 1e-4 0 0", "2000000000 0 1e-4 0", "2000000000 0 0 1e-4"), kGridTooLarge,
         "does not fit in memory"},
        // Every header number must be finite and every count a 32-bit integer; the lengths must
        // stay far inside the range of doubles once multiplied out over the grid.
        {header("3 NaN 0 0", "5 1 0 0", "5 0 1 0", "5 0 0 1"), 3, "  ERROR: malformed cube header (line 3) in "},
        {header("3 0 1.0D+308 0", "-5 1 0 0", "5 0 1 0", "5 0 0 1"), kCubeOriginBeyondLimit,
         "  ERROR: template cube origin lies beyond 1e6 bohr (line 3) in "},
        {header("3 0 0 -1.5e6", "5 1 0 0", "5 0 1 0", "5 0 0 1"), kCubeOriginBeyondLimit,
         "  ERROR: template cube origin lies beyond 1e6 bohr (line 3) in "},
        // Voxel vectors that span no volume: a zero vector (whatever its count), two parallel
        // vectors, three in one plane. A slightly skewed but proper cell passes.
        {header("3 0 0 0", "900000 0 0 0", "5 0 1 0", "5 0 0 1"), kCubeFlatVoxel,
         "  ERROR: template cube voxel vectors are zero or span no volume (lines 4-6) in "},
        {header("3 0 0 0", "5 1 0 0", "5 2 0 0", "5 0 0 1"), kCubeFlatVoxel,
         "  ERROR: template cube voxel vectors are zero or span no volume (lines 4-6) in "},
        {header("3 0 0 0", "5 1 0 0", "5 0 1 0", "5 1 1 0"), kCubeFlatVoxel,
         "  ERROR: template cube voxel vectors are zero or span no volume (lines 4-6) in "},
        // A grid its clones could not state in the five-character count field.
        {header("3 0 0 0", "100000 1e-4 0 0", "2 0 1 0", "2 0 0 1"), kCubeFieldOverflow,
         "  ERROR: template cube grid of 100000 x 2 x 2 points does not fit the CUBE header fields (at most 99999 "
         "points per axis) in "},
        // A length its clones would write filling the whole F12.6 field, run into the number
        // before it ("0.00000010000.000000"); the longest that keep a blank pass.
        {header("3 -4 -4 -4", "3 1 0 0", "3 0 1 0", "3 0 10000.0 1"), kCubeFieldOverflow,
         "  ERROR: template cube voxel vector of axis 3, y = 10000.000000 bohr does not fit its CUBE header field "
         "(F12.6 with a blank before it: above -1000 and below 10000 bohr) in "},
        {header("3 -4 -1000.0 -4", "3 1 0 0", "3 0 1 0", "3 0 0 1"), kCubeFieldOverflow,
         "  ERROR: template cube origin y = -1000.000000 bohr does not fit its CUBE header field "},
        {header("3 -999.999999 -4 -4", "3 100 0 0", "3 0 1 0", "3 0 0 1"), 0, ""},
        // A step over 100 bohr cannot sample a molecule's density (the field would hold it).
        {header("3 -4 -4 -4", "3 9999.999999 0 0", "3 0 1 0", "3 0 0 1"), kCubeVoxelTooLong,
         "  ERROR: template cube voxel vector of axis 1 is 9999.999999 bohr long (line 4); a density grid with steps "
         "over 100 bohr samples nothing, in "},
        {header("-9223372036854775808 0 0 0", "5 1 0 0", "5 0 1 0", "5 0 0 1"), 3,
         "  ERROR: malformed cube header (line 3) in "},
        {header("3 0 0 0", "5 inf 0 0", "5 0 1 0", "5 0 0 1"), 4, ""},
        {header("3 0 0 0", "5 1.0D+308 0 0", "5 0 1 0", "5 0 0 1"), 4, ""},
        {header("3 0 0 0", "5 1 0 0", "5 0 1.0D+200 1.0D+200", "5 0 0 1"), 5, ""},
        {header("3 0 0 0", "5 1 0 0", "2001 0 1000 0", "5 0 0 1"), 5, ""},
        {header("3 0 0 0", "5 1 0 0", "5 0 1 0", "-9223372036854775808 0 0 1"), 6, ""},
        {header("3 0 0 0", "5 1 0 0", "5 0 1 0", "2147483648 0 0 1"), 6, ""},
    };
    for (const Case& c : cases) {
        test::write_text(path, c.text);
        cubegrid grid;
        int ierr = 0;
        const std::string out = test::capture_stdout([&] { read_template_cube_grid(path, grid, ierr); });
        EXPECT_EQ(ierr, c.ierr) << c.text;
        if (c.message.empty())
            EXPECT_EQ(out, "") << c.text;
        else
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    cubegrid grid;
    int ierr = 0;
    const std::string out = test::capture_stdout([&] { read_template_cube_grid(dir + "/missing.cube", grid, ierr); });
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(out, "  ERROR: cannot open template cube file: " + dir + "/missing.cube\n");
}

struct RefCube {
    cubegrid grid;
    int n_atoms = -1;
    std::vector<int> z;
    Matrix xyz;
    std::vector<double> values;
    int ierr = -1;
    std::string out;
};

RefCube read_ref(const std::string& path) {
    RefCube r;
    r.out = test::capture_stdout([&] { read_reference_cube(path, r.grid, r.n_atoms, r.z, r.xyz, r.values, r.ierr); });
    return r;
}

TEST(ReadReferenceCube, AngstromUnitsAndOrbitalRecord) {
    // Negative atom count with an orbital-index record (count, then the orbital numbers, here
    // over two lines) followed by exactly one value per point per orbital: the record is not
    // read as values, and the first orbital's values are the reference.
    const std::string path = test::make_temp_dir() + "/r.cube";
    const std::string atoms = "  8  8.0  1.0 0.0 0.0\n  1  1.0  0.0 1.0 0.0\n";
    const std::string h = header("   -2  0.0 0.0 0.0", "  -2 0.5 0 0", "  2 0 0.5 0", "  3 0 0 0.5") + atoms;
    std::string text = h + "    2    5\n 6\n";
    for (int k = 1; k <= 12; ++k)
        text.append(1, ' ').append(std::to_string(k)).append(".0 ").append(std::to_string(100 + k)).append(".0\n");
    test::write_text(path, text);
    RefCube r = read_ref(path);
    ASSERT_EQ(r.ierr, 0) << r.out;
    EXPECT_EQ(r.n_atoms, 2);
    EXPECT_EQ(r.z, (std::vector<int>{8, 1}));
    EXPECT_DOUBLE_EQ(r.xyz(0, 0), kCubeBohrPerAngstrom);
    EXPECT_DOUBLE_EQ(r.xyz(1, 1), kCubeBohrPerAngstrom);
    EXPECT_DOUBLE_EQ(r.grid.step[0][0], 0.5 * kCubeBohrPerAngstrom);
    ASSERT_EQ(r.values.size(), 12u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(r.values[k], k + 1.0);

    // A one-orbital record with exactly 12 values after it.
    test::write_text(path, h + "    1   7\n1 2 3 4 5 6\n7 8 9 10 11 12\n");
    r = read_ref(path);
    ASSERT_EQ(r.ierr, 0) << r.out;
    ASSERT_EQ(r.values.size(), 12u);
    EXPECT_EQ(r.values[0], 1.0);
    EXPECT_EQ(r.values[11], 12.0);

    // No record: the values follow the atoms directly, also when the first of them read as
    // integers, since the count after a would-be record does not match the grid.
    for (const std::string& body :
         {std::string("1.0E-01 2 3 4 5 6\n7 8 9 10 11 12\n"), std::string("1 2 3 4 5 6\n7 8 9 10 11 12\n"),
          std::string("2 2 3 4 5 6\n7 8 9 10 11 12\n")}) {
        test::write_text(path, h + body);
        r = read_ref(path);
        ASSERT_EQ(r.ierr, 0) << body << r.out;
        ASSERT_EQ(r.values.size(), 12u);
        EXPECT_EQ(r.values[1], 2.0) << body;
        EXPECT_EQ(r.values[11], 12.0) << body;
    }
}

TEST(ReadReferenceCube, LayoutsAndFailures) {
    const std::string path = test::make_temp_dir() + "/r.cube";
    const std::string h = header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n";
    // Five per line, all on one line (exponent letter D accepted), and one value per point stated
    // after the origin: same values.
    const std::string h1 = header("    1  0.0 0.0 0.0    1", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n";
    for (const std::string& text : {h + "1 2 3 4 5\n6 7 8\n", h + "1 2 3 4 5 6 7 8D0\n", h1 + "1 2 3 4 5 6 7 8\n\n"}) {
        test::write_text(path, text);
        RefCube r = read_ref(path);
        ASSERT_EQ(r.ierr, 0);
        ASSERT_EQ(r.values.size(), 8u);
        EXPECT_EQ(r.values[7], 8.0);
    }
    // Atom count 0: the values follow line 6.
    test::write_text(path, header("  0 0 0 0", "2 1 0 0", "2 0 1 0", "2 0 0 1") + "1 2 3 4 5 6 7 8\n");
    RefCube r = read_ref(path);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.n_atoms, 0);
    EXPECT_TRUE(r.z.empty());

    struct Case {
        std::string text;
        int ierr;
        std::string message;
    };
    const std::vector<Case> cases = {
        {h + "1 2 3 4 5 6 7\n", 9, "  ERROR: reference cube has fewer data values than its grid declares: "},
        {h + "1 2 3 x 5 6 7 8\n", 9, "  ERROR: reference cube has fewer data values than its grid declares: "},
        // Values beyond the grid, on the last line or after it: the atom count one short puts the
        // last atom line among the values and shifts every value.
        {h + "1 2 3 4 5 6 7 8 9 10\n", kCubeSurplusValues,
         "  ERROR: reference cube holds more data values than its grid of 2 x 2 x 2 points declares (as when its atom "
         "count misses atom lines): "},
        {h + "1 2 3 4 5 6 7 8\n\n x\n", kCubeSurplusValues,
         "  ERROR: reference cube holds more data values than its grid of 2 x 2 x 2 points declares (as when its atom "
         "count misses atom lines): "},
        {header("    0  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n1 2 3 4 5 6 7 8\n",
         kCubeSurplusValues,
         "  ERROR: reference cube holds more data values than its grid of 2 x 2 x 2 points declares (as when its atom "
         "count misses atom lines): "},
        // Several values per point (stated after the origin): no density to compare point by point.
        {header("    1  0.0 0.0 0.0    4", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n1 2 3\n",
         kCubeValuesPerPoint, "  ERROR: reference cube states 4 values per point (line 3, after the origin); a density "
                              "reference holds one, in "},
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 six 0 0 0\n", 8,
         "  ERROR: malformed atom record in reference cube: "},
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  1 0 0.5 0", "  2 0 0 0.5"), 7, ""},
        // Counts far beyond what the file can hold fail without allocating for them.
        {header("  50000000  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n", 8,
         "  ERROR: malformed atom record in reference cube: "},
        {header("    1  0.0 0.0 0.0", "  2000 0.5 0 0", "  2000 0 0.5 0", "  200 0 0 0.5") + "  6 6.0 0 0 0\n1 2 3\n",
         9, "  ERROR: reference cube has fewer data values than its grid declares: "},
        {header("  x 0 0 0", "2 1 0 0", "2 0 1 0", "2 0 0 1"), 3, ""},
        // An atom count that does not fit is a line-3 failure, not a negated garbage count.
        {header("-9223372036854775808 0 0 0", "2 1 0 0", "2 0 1 0", "2 0 0 1") + "1 2 3 4 5 6 7 8\n", 3, ""},
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 nan 0 0\n", 8,
         "  ERROR: malformed atom record in reference cube: "},
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 inf 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n", 5, ""},
        {header("    1  2e6 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n", kCubeOriginBeyondLimit,
         "  ERROR: reference cube origin lies beyond 1e6 bohr (line 3) in "},
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0.5 0 0", "  2 0 0 0.5") + "  6 6.0 0 0 0\n", kCubeFlatVoxel,
         "  ERROR: reference cube voxel vectors are zero or span no volume (lines 4-6) in "},
        // A value that is not a finite number would make the whole difference map NaN.
        {h + "1 2 3 4 5 6 nan 8\n", kCubeNonFiniteValue, "  ERROR: reference cube value 7 is not a finite number in "},
        {h + "1 2 -inf 4 5 6 7 8\n", kCubeNonFiniteValue, "  ERROR: reference cube value 3 is not a finite number in "},
        // Beyond any electron density (1e9 e/bohr^3); the densest real values pass.
        {h + "1 2 3 4 1e19 6 7 8\n", kCubeValueBeyondLimit,
         "  ERROR: reference cube value 5 is 1.0000E+19, beyond the 1E+09 e/bohr^3 that no electron density reaches, "
         "in "},
        {h + "1 2 3 4 5 6 7 -2.5e9\n", kCubeValueBeyondLimit,
         "  ERROR: reference cube value 8 is -2.5000E+09, beyond the 1E+09 e/bohr^3 that no electron density reaches, "
         "in "},
        {header("  0 0 0 0", "2 1 0 0", "2 0 1 0", "2 0 0 1") + "1 2 3 4 5 6 7 -1e9\n", 0, ""},
        // Near its atoms (here carbon) no density exceeds twenty times the hydrogen-like 1s pair
        // on the nucleus, 20 * 2 * 6^3 / pi = 2750.2 e/bohr^3.
        {h + "1 2 3 4 5 6 7 -2750\n", 0, ""},
        {h + "1 2 3 2760 5 6 7 8\n", kCubeValueBeyondLimit,
         "  ERROR: reference cube value 4 is 2.7600E+03 e/bohr^3, beyond the 2.7502E+03 that no density reaches near "
         "atoms up to Z = 6 (its atom lines), in "},
        // A step over 100 bohr cannot sample a molecule's density.
        {header("    1  0.0 0.0 0.0", "  2 0.5 0 0", "  2 0 0.5 0", "  2 0 0 2485.368") + "  6 6.0 0 0 0\n1 2 3 4 5 6 7 8\n",
         kCubeVoxelTooLong,
         "  ERROR: reference cube voxel vector of axis 3 is 2485.368000 bohr long (line 6); a density grid with steps over "
         "100 bohr samples nothing, in "},
    };
    for (const Case& c : cases) {
        test::write_text(path, c.text);
        r = read_ref(path);
        EXPECT_EQ(r.ierr, c.ierr) << c.text;
        if (c.message.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_EQ(r.out, c.message + path + "\n");
    }
    r = read_ref(path + ".missing");
    EXPECT_EQ(r.ierr, 1);
    EXPECT_EQ(r.out, "  ERROR: cannot open reference cube file: " + path + ".missing\n");
}

TEST(CubeReaders, RefuseNonRegularFiles) {
    // A named pipe without a writer would block the open or the reads; a directory never reads.
    const std::string dir = test::make_temp_dir();
    const std::string fifo = dir + "/pipe.cube";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {fifo, dir}) {
        cubegrid grid;
        int ierr = 0;
        std::string out = test::capture_stdout([&] { read_template_cube_grid(p, grid, ierr); });
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(out, "  ERROR: cannot open template cube file: " + p + "\n");
        RefCube r = read_ref(p);
        EXPECT_EQ(r.ierr, 1);
        EXPECT_EQ(r.out, "  ERROR: cannot open reference cube file: " + p + "\n");
    }
}

// ---- evaluation ----------------------------------------------------------------------------------

TEST(GridShells, CutoffRadiusAndFields) {
    GridWf g;
    g.atom(1, 1.0, 0.0, 0.0);
    g.shell(1, 2, {5.0, 0.01, -1.0}, {1.0, 1.0, 1.0}, 2);
    g.shell(1, 0, {-1.0}, {1.0});
    g.finish();
    std::vector<shellevalinfo> shells;
    int ierr = -1;
    build_grid_shells(g.wf, shells, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_NEAR(shells[0].cutoff_radius, std::sqrt(3453.8776394910684), 1e-12);
    EXPECT_NEAR(shells[0].cutoff_radius, 58.77, 0.005);
    EXPECT_EQ(shells[0].n_func, 5);
    EXPECT_EQ(shells[0].r2_power, 2);
    EXPECT_DOUBLE_EQ(shells[0].centre[0], kCubeBohrPerAngstrom);
    EXPECT_EQ(shells[1].cutoff_radius, 100.0);  // no positive exponent
    EXPECT_EQ(shells[1].ao_start, 6);

    wavefunction none;
    build_grid_shells(none, shells, ierr);
    EXPECT_EQ(ierr, 1);
}

cubegrid line_grid(int n1, int n2, int n3, double h, double x0) {
    cubegrid grid;
    for (int a = 0; a < 3; ++a) {
        grid.origin[a] = x0;
        grid.step[a][a] = h;
    }
    grid.n_points[0] = n1;
    grid.n_points[1] = n2;
    grid.n_points[2] = n3;
    return grid;
}

TEST(EvaluateDensity, SingleSFunction) {
    test::ThreadCount threads(2);
    GridWf g;
    g.atom(1, 0.0, 0.0, 0.0);
    g.shell(1, 0, {1.0, 0.2}, {0.7, 0.4});
    g.finish();
    const Matrix P = test::identity_density(g.wf);
    // 5 x 5 x 41 points, spacing 1 bohr, centred on the atom along axis 3 up to 20 bohr away.
    cubegrid grid = line_grid(5, 5, 41, 1.0, -2.0);
    grid.origin[2] = -20.0;
    std::vector<double> v;
    int ierr = -1;
    evaluate_density_on_grid(grid, g.wf, P, v, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(v.size(), 5u * 5u * 41u);
    const auto at = [&](int i, int j, int k) { return v[(static_cast<std::size_t>(i) * 5 + j) * 41 + k]; };
    EXPECT_DOUBLE_EQ(at(2, 2, 20), 1.1 * 1.1);  // (sum of coefficients)^2 at the atom
    const double cutoff = std::sqrt(34.538776394910684 / 0.2);  // 13.14 bohr
    for (int k = 0; k < 41; ++k) {
        const double r = std::fabs(k - 20.0);
        const double phi = 0.7 * std::exp(-r * r) + 0.4 * std::exp(-0.2 * r * r);
        if (r > cutoff)
            EXPECT_EQ(at(2, 2, k), 0.0) << k;
        else
            EXPECT_NEAR(at(2, 2, k), phi * phi, 1e-13 * phi * phi) << k;
    }
}

// Water-like record with s, p, d, f shells and an s shell carrying r^2, and a symmetric,
// non-diagonal density.
void mixed_shells(GridWf& g, Matrix& P) {
    g.atom(8, 0.0, 0.0, 0.1);
    g.atom(1, 0.0, 0.75, -0.5);
    g.atom(1, 0.0, -0.75, -0.5);
    g.shell(1, 0, {100.0, 10.0, 1.0}, {2.0, 1.5, 0.6});
    g.shell(1, 1, {3.0, 0.5}, {1.2, 0.4});
    g.shell(1, 2, {0.8}, {0.9});
    g.shell(1, 3, {0.6}, {0.3});
    g.shell(1, 0, {0.7}, {0.5}, 2);  // s carrying r^2
    g.shell(2, 0, {5.0, 0.3}, {0.5, 0.4});
    g.shell(3, 0, {5.0, 0.3}, {0.5, 0.4});
    g.shell(3, 1, {0.9}, {0.7});
    g.finish();
    P.assign(g.wf.n_ao, g.wf.n_ao);
    for (int i = 0; i < g.wf.n_ao; ++i)
        for (int j = 0; j < g.wf.n_ao; ++j) P(i, j) = 1.0 / (1.0 + i + j) + (i == j ? 0.5 : 0.0);
}

TEST(EvaluateDensity, AgreesWithPointValuesAndThreadCount) {
    GridWf g;
    Matrix P;
    mixed_shells(g, P);
    cubegrid grid = line_grid(9, 7, 11, 0.9, -4.0);
    grid.step[1][0] = 0.2;  // an oblique axis
    std::vector<double> v1, v4;
    int ierr = -1;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    evaluate_density_on_grid(grid, g.wf, P, v1, ierr);
    ASSERT_EQ(ierr, 0);
    omp_set_num_threads(4);
    evaluate_density_on_grid(grid, g.wf, P, v4, ierr);
    omp_set_num_threads(saved);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(v1.size(), v4.size());
    EXPECT_EQ(std::memcmp(v1.data(), v4.data(), v1.size() * sizeof(double)), 0);

    std::vector<shellevalinfo> shells;
    build_grid_shells(g.wf, shells, ierr);
    for (int i = 0; i < 9; i += 4)
        for (int j = 0; j < 7; j += 3)
            for (int k = 0; k < 11; k += 5) {
                double r[3];
                for (int c = 0; c < 3; ++c)
                    r[c] = grid.origin[c] + i * grid.step[0][c] + j * grid.step[1][c] + k * grid.step[2][c];
                std::vector<double> phi;
                basis_values_at_point(r, g.wf, shells, phi, ierr);
                ASSERT_EQ(ierr, 0);
                double rho = 0.0;
                for (int m = 0; m < g.wf.n_ao; ++m)
                    for (int n = 0; n < g.wf.n_ao; ++n) rho += phi[m] * P(m, n) * phi[n];
                EXPECT_NEAR(v1[(static_cast<std::size_t>(i) * 7 + j) * 11 + k], rho, 1e-12 * std::fabs(rho) + 1e-300);
            }
}

TEST(EvaluateDensity, ReportsEveryRowOnceWithItsFinalValues) {
    GridWf g;
    Matrix P;
    mixed_shells(g, P);
    // Rows long enough to be evaluated in several pieces each, and tiles of whole and cut rows.
    const cubegrid grid = line_grid(9, 7, 230, 0.1, -4.0);
    test::ThreadCount threads(4);
    std::vector<double> v, seen(9 * 7 * 230, -1.0);
    std::vector<int> calls(9 * 7, 0);
    std::mutex mu;
    int ierr = -1;
    evaluate_density_on_grid(grid, g.wf, P, v, ierr, [&](std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1) {
        std::lock_guard<std::mutex> lock(mu);
        for (std::int64_t i = i0; i < i1; ++i)
            for (std::int64_t j = j0; j < j1; ++j) {
                ++calls[i * 7 + j];
                std::copy_n(v.data() + (i * 7 + j) * 230, 230, seen.data() + (i * 7 + j) * 230);
            }
    });
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), 9 * 7);
    EXPECT_EQ(std::memcmp(seen.data(), v.data(), v.size() * sizeof(double)), 0);
}

TEST(EvaluateDensity, RadialPowersAndErrors) {
    test::ThreadCount threads(2);
    // r2_power 1 and -1 give the factor 1, 2 and 3 give r^2; 8 is an error where the shell contributes.
    const double r[3] = {0.3, -0.2, 0.5};
    const double r2 = 0.09 + 0.04 + 0.25;
    for (const auto& [pw, factor] : std::vector<std::pair<int, double>>{{0, 1.0}, {1, 1.0}, {-1, 1.0}, {2, r2},
                                                                         {3, r2}, {4, r2 * r2}, {6, r2 * r2 * r2}}) {
        GridWf g;
        g.atom(1, 0.0, 0.0, 0.0);
        g.shell(1, 0, {0.5}, {1.0}, pw);
        g.finish();
        std::vector<shellevalinfo> shells;
        int ierr = -1;
        build_grid_shells(g.wf, shells, ierr);
        std::vector<double> phi;
        basis_values_at_point(r, g.wf, shells, phi, ierr);
        ASSERT_EQ(ierr, 0);
        EXPECT_DOUBLE_EQ(phi[0], factor * std::exp(-0.5 * r2)) << pw;
    }
    struct Case {
        int l, radpow, ierr;
    };
    for (const Case& c : {Case{8, 0, 2}, Case{0, 8, 3}}) {
        GridWf g;
        g.atom(1, 0.0, 0.0, 0.0);
        g.shell(1, 0, {1.0}, {1.0});
        g.shell(1, c.l, {1.0}, {1.0}, c.radpow);
        g.finish();
        cubegrid grid = line_grid(3, 3, 3, 1.0, -1.0);
        std::vector<double> v;
        int ierr = -1;
        evaluate_density_on_grid(grid, g.wf, test::identity_density(g.wf), v, ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(v.size(), 27u);  // stays allocated
        // Far away from the faulty shell nothing is raised.
        for (int a = 0; a < 3; ++a) grid.origin[a] = 500.0;
        evaluate_density_on_grid(grid, g.wf, test::identity_density(g.wf), v, ierr);
        EXPECT_EQ(ierr, 0);
    }
}

TEST(EvaluateDensity, FewRowsManyThreadsAndBadInput) {
    GridWf g;
    g.atom(1, 0.0, 0.0, 0.0);
    g.shell(1, 0, {1.0}, {1.0});
    g.finish();
    cubegrid grid = line_grid(2, 2, 5, 0.5, -1.0);  // 2 rows per slab
    std::vector<double> v;
    int ierr = -1;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(6);
    evaluate_density_on_grid(grid, g.wf, test::identity_density(g.wf), v, ierr);
    omp_set_num_threads(saved);
    EXPECT_EQ(ierr, 0);
    EXPECT_GT(v[2], 0.0);

    // A density of the wrong shape, and shell maps that point outside the record.
    evaluate_density_on_grid(grid, g.wf, Matrix(2, 2), v, ierr);
    EXPECT_EQ(ierr, 4);
    wavefunction bad = g.wf;
    bad.shell_atom[0] = 3;
    evaluate_density_on_grid(grid, bad, test::identity_density(bad), v, ierr);
    EXPECT_EQ(ierr, 4);
    wavefunction none;
    evaluate_density_on_grid(grid, none, Matrix(), v, ierr);
    EXPECT_EQ(ierr, 1);
}

}  // namespace
}  // namespace pravik

namespace pravik {
namespace {

// A cube written by this program and the same cube rewritten by Open Babel 3.1.1 (obabel
// -icube -ocube): negative atom count with its orbital-index record, values in one stream.
TEST(ReadReferenceCube, OpenBabelRewrite) {
    const RefCube ours = read_ref(test::project_data("grid/h2o_coarse.cube"));
    const RefCube ob = read_ref(test::project_data("grid/h2o_coarse.obabel.cube"));
    ASSERT_EQ(ours.ierr, 0);
    ASSERT_EQ(ob.ierr, 0) << ob.out;
    EXPECT_EQ(ob.n_atoms, 3);
    EXPECT_EQ(ob.z, ours.z);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(ob.grid.n_points[a], ours.grid.n_points[a]);
        EXPECT_DOUBLE_EQ(ob.grid.origin[a], ours.grid.origin[a]);
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(ob.xyz(a, c), ours.xyz(a, c));
    }
    ASSERT_EQ(ob.values.size(), 9u * 8u * 7u);
    ASSERT_EQ(ob.values.size(), ours.values.size());
    for (std::size_t k = 0; k < ob.values.size(); ++k) EXPECT_DOUBLE_EQ(ob.values[k], ours.values[k]) << k;
}

// Real cubes hold exactly the values their grids declare (the count the reference reader now
// demands): psi4's, this program's (its own and rewritten by Open Babel) and Gaussian's.
void expect_exact_value_counts(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const RefCube r = read_ref(path);
        ASSERT_EQ(r.ierr, 0) << r.out;
        EXPECT_EQ(static_cast<std::int64_t>(r.values.size()), grid_point_count(r.grid));
        EXPECT_GT(r.n_atoms, 0);
    }
}

TEST(ReadReferenceCube, RealCubesHoldExactlyTheirGridsValues) {
    expect_exact_value_counts({test::testdata("psi4/cube/h2o_hf_ccpvdz.Dt.coarse.cube"),
                               test::testdata("psi4/cube/benzene_b3lyp_ccpvdz.Dt.coarse.cube"),
                               test::testdata("psi4/cube/ch3_uhf_ccpvdz.Dt.coarse.cube"),
                               test::testdata("damaged/cube_ref_h2o_ed_12.cube"), test::project_data("grid/h2o_coarse.cube"),
                               test::project_data("grid/h2o_coarse.obabel.cube")});
}

TEST(ReadReferenceCube, RealCubesOfOtherProjectsHoldExactlyTheirGridsValues) {
    expect_exact_value_counts({test::testdata("external/iodata/cube/cubegen_h2o_5points.cube"),
                               test::testdata("external/iodata/cube/cubegen_nh3_7points.cube"),
                               test::testdata("external/iodata/cube/cubegen_ch4_6points.cube"),
                               test::testdata("external/iodata/cube/aelta.cube")});
}

}  // namespace
}  // namespace pravik
