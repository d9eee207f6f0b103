#pragma once
// Regular CUBE grids and densities on them: the grid record, the box around the (scope) atoms,
// the grid of a template cube, the full reading of a reference cube, and the evaluation of an
// AO-basis density matrix at every grid point.
//
// Lengths in a grid are bohr; the wavefunction's coordinates (Angstrom) are converted with
// kCubeBohrPerAngstrom. Grid values form one array in which axis 1 varies slowest and axis 3
// fastest: point (i, j, k), 1-based, has the 0-based index ((i-1)*n2 + (j-1))*n3 + (k-1).
// Point counts and indices are 64-bit, so that a large grid never wraps.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

inline constexpr double kCubeBohrPerAngstrom = 1.8897259886;

// Status given by every grid source when a grid would not fit in memory.
inline constexpr int kGridTooLarge = 11;
// Statuses of the cube readers beyond the line numbers: an origin farther than 1e6 bohr, voxel
// vectors that are zero or span no volume, a value that is not a finite number; and a grid whose
// counts or lengths do not fit the fields of a CUBE header.
inline constexpr int kCubeOriginBeyondLimit = 12;
inline constexpr int kCubeFlatVoxel = 13;
inline constexpr int kCubeNonFiniteValue = 14;
inline constexpr int kCubeFieldOverflow = 15;
// Status of a reference cube holding a value beyond kMaxDensityValue in magnitude, and of a cube
// writer given a value that no E13.5 field holds (not finite, or 1e99 and beyond, whose
// three-digit exponent drops the letter E).
inline constexpr int kCubeValueBeyondLimit = 16;
inline constexpr int kCubeUnwritableValue = 17;
// Status of a template or reference cube with a voxel vector longer than kMaxVoxelLength.
inline constexpr int kCubeVoxelTooLong = 18;
// Statuses of a reference cube that states more than one value per point, and of one that holds
// items after the values its grid declares.
inline constexpr int kCubeValuesPerPoint = 19;
inline constexpr int kCubeSurplusValues = 20;

// Longest voxel vector of a density cube, bohr. A molecule's density falls below 1e-10 e/bohr^3
// within about 15 bohr of its outermost atom, so a grid with a step of 100 bohr cannot place two
// points in any molecular density: its values or its integrals describe nothing.
inline constexpr double kMaxVoxelLength = 100.0;

// Largest magnitude of a density value near atoms of atomic number up to z_max, e/bohr^3: twenty
// times the density 2 Z^3 / pi that the two 1s electrons of a hydrogen-like atom put on its
// nucleus (real cubes of psi4 and cubegen stay below 1.0 times it, also when a grid point lies on
// a nucleus; the factor covers the relativistic contraction of the heaviest cores). With no atom
// in the cube, kMaxDensityValue.
double max_density_near_atoms(int z_max);

// Largest magnitude a value of a density cube can have, e/bohr^3. The densest point of any atom
// is its nucleus, where the two 1s electrons of a hydrogen-like atom give 2 Z^3 / pi: 1.0e6 for
// Z = 118, a few times more with the relativistic contraction of the heaviest atoms' core. A
// value beyond 1e9 (a hundredfold margin) is no electron density, of any element, in any
// difference of densities.
inline constexpr double kMaxDensityValue = 1.0e9;

struct cubegrid {
    double origin[3] = {0.0, 0.0, 0.0};          // first grid point, bohr
    double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // axes[i] = direction i; identity
    std::int64_t n_points[3] = {0, 0, 0};        // points along axes 1, 2, 3
    double step[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // step[i] = voxel vector of axis i+1
};

// Total number of points (0 when a count is not positive, -1 when the product overflows).
std::int64_t grid_point_count(const cubegrid& grid);
// |det(step)|: the voxel volume in bohr^3.
double grid_voxel_volume(const cubegrid& grid);
// True when `arrays` arrays of `points` doubles can be held: the product does not overflow and
// stays within the run's memory budget (core/memory_budget.h: the machine's physical memory).
bool grid_fits_in_memory(std::int64_t points, int arrays);

// One basis shell as the grid evaluation needs it.
struct shellevalinfo {
    int shell_index = 0;       // 1-based
    double centre[3] = {0.0, 0.0, 0.0};  // bohr
    int l = 0;
    int r2_power = 0;          // radial power 2k of a sub-shell split off a Cartesian shell
    int n_func = 1;            // 2l+1
    int ao_start = 1;          // 1-based
    int prim_start = 1;        // 1-based
    int n_prim = 0;
    double cutoff_radius = 100.0;  // bohr; functions beyond it are taken as zero
};

// Box around the atoms selected by `mask` (all atoms when mask is null or empty) with a margin
// of 6 bohr per side and about N^3 points in proportion to the box edges. ierr 1 (grid
// untouched) when there are no atoms, N <= 1 or the mask selects no atom; kGridTooLarge when
// the grid would not fit in memory.
void build_cube_grid(const wavefunction& wf, int N, cubegrid& grid, int& ierr,
                     const std::vector<std::int32_t>* mask = nullptr);

// Grid of a CUBE file's header (lines 3 to 6). ierr: 1 cannot open, 2 title lines, 3 line 3,
// 4..6 axis lines, 7 a count below 2, kGridTooLarge grid too large, and the statuses 12, 13 and
// 15 above (messages for 1, 3, 7, 11..15).
void read_template_cube_grid(const std::string& file_name, cubegrid& grid, int& ierr);

// True when the grid's counts (I5) and origin and voxel vectors (F12.6) can be written in a CUBE
// header without overflowing their fields, every real with a blank before it.
bool grid_fits_cube_fields(const cubegrid& grid);

// True when v written as F12.6 keeps a blank before its digits (-999.9999995 < v < 9999.9999995):
// a header or atom-line number that fills its whole field would run into the number before it,
// and every reader of the format splits the numbers at blanks.
bool cube_real_field_fits(double v);

// The first origin or voxel-vector component of the grid that cube_real_field_fits refuses, as
// "origin x = -1000.500000 bohr" or "voxel vector of axis 3, y = 10000.000000 bohr"; "" when
// all fit.
std::string cube_length_field_problem(const cubegrid& grid);

// The first atom line of a cube that cube_real_field_fits refuses: "atom 2 (z = -1890.000000
// bohr)" or "atom 2 (nuclear charge ...)"; "" when all fit. coords in Angstrom, written in bohr.
std::string cube_atom_field_problem(int n_atoms, const Matrix& coords, const std::vector<double>& nuclear_charges);

// Header of a reference cube only (lines 1 to 6, the rules of read_reference_cube), without a
// line of its own: ierr 0 or the header status of read_reference_cube.
void read_reference_cube_grid(const std::string& file_name, cubegrid& grid, int& ierr);

// Full reading of a reference CUBE file: grid, atoms (coordinates in bohr) and values. ierr:
// 1 cannot open, 2 title lines, 3 line 3, 4..6 axis lines, 7 a count below 2, 8 an atom line,
// 9 too few values, kGridTooLarge grid too large, 12..14, 16, 19 and 20 above (messages for 1, 8,
// 9, 11..14, 16, 19, 20).
void read_reference_cube(const std::string& file_name, cubegrid& grid, int& n_atoms, std::vector<int>& atom_z,
                         Matrix& atom_xyz_bohr, std::vector<double>& values, int& ierr);

// Per-shell records of the wavefunction's basis. ierr 1 when there are no shells; 4 when the
// shell maps point outside the atoms, primitives or AOs of the record.
void build_grid_shells(const wavefunction& wf, std::vector<shellevalinfo>& shells_out, int& ierr);

// Values of all n_ao basis functions at one point (bohr). ierr 2: a contributing shell with
// l > 7; 3: a contributing shell's radial power outside 0..6. Returns at the first error.
void basis_values_at_point(const double point[3], const wavefunction& wf, const std::vector<shellevalinfo>& shells,
                           std::vector<double>& values, int& ierr);

// Called by an evaluating thread once the values of the grid rows (i, j), i0 <= i < i1,
// j0 <= j < j1 (0-based), are final; every row belongs to exactly one call.
using grid_rows_done = std::function<void(std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1)>;

// rho(r) = sum_mn phi_m(r) P_mn phi_n(r) at every grid point, in grid order. ierr 1: no shells
// (values left empty); 2 or 3 as for basis_values_at_point (evaluation stops after the slab in
// which the error occurred); 4: inconsistent shell maps or P not n_ao x n_ao; kGridTooLarge:
// the values would not fit in memory.
// The grid is evaluated in blocks of points over the shells that reach them (cut-off radius from
// the most diffuse primitive, ln 1e15), each block by one thread, so the values do not depend on
// the thread count. The BLAS library runs single-threaded meanwhile. rows_done, when given, is
// told of the finished rows while the evaluation goes on, provided that no shell of the basis can
// raise an error (otherwise it is not called), so that a reported row is never followed by a
// failure.
void evaluate_density_on_grid(const cubegrid& grid, const wavefunction& wf, const Matrix& P,
                              std::vector<double>& density_values, int& ierr, const grid_rows_done& rows_done = {});

}  // namespace pravik
