/*
 * Turns an NAO density from the archive into electron density values on a regular grid and writes
 * them as a CUBE file. The export scatters the sub-matrix over all NAOs, carries it to AOs with
 * the AO->NAO matrix, and reorders it to the lane's function order before evaluation. The
 * evaluator moves the matrix once more, into the internal sub-shell basis, so it must receive lane
 * order and not archive order. The grid is either a supplied template or a box built around the
 * selected atoms. The output file is first opened after the values exist, so an earlier failure
 * leaves an existing file as it was.
 */
#include "nbo49/cube.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/console.h"
#include "core/output_file.h"
#include "core/identity.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "grid/output_cube.h"
#include "nbo49/lane_basis.h"
#include "nbo49/output_fchk.h"

namespace pravik {

namespace {

// Added on both sides, so even a single atom gets a box 12 bohr wide and no edge length can be
// zero.
constexpr double kBoxMargin = 6.0;  // bohr

std::string report(const std::string& label, const std::string& value) { return "    " + fixed_field(label, 35) + value; }

// The sign of a shell type only separates Cartesian from pure, so the absolute value is compared;
// an sp shell (-1) counts as 1 and passes.
bool beyond_h(const nbo49data& a) {
    for (int t : a.shell_type)
        if (std::abs(t) > nbo49_lane_max_l) return true;
    return false;
}

}  // namespace

// The caller's grid is assigned only on success; after any failure it keeps its former content.
void nbo49_build_cube_grid(const Matrix& coords, int n_atoms, int N, cubegrid& grid, int& status,
                           const std::vector<std::int32_t>* mask) {
    status = 0;
    const bool use_mask = mask != nullptr && !mask->empty();
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = std::numeric_limits<double>::max();
        hi[c] = -std::numeric_limits<double>::max();
    }
    int taken = 0;
    for (int i = 0; i < n_atoms && i < coords.rows; ++i) {
        // An empty mask selects all atoms, but in a non-empty one that is shorter than the atom
        // list the atoms past its end count as unselected.
        if (use_mask && (i >= static_cast<int>(mask->size()) || (*mask)[i] == 0)) continue;
        ++taken;
        for (int c = 0; c < 3; ++c) {
            const double x = coords(i, c) * kCubeBohrPerAngstrom;
            lo[c] = std::min(lo[c], x);
            hi[c] = std::max(hi[c], x);
        }
    }
    // An empty selection spans no box.
    if (taken == 0 || N < 1) {
        status = 1;
        return;
    }
    cubegrid g;
    double len[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] -= kBoxMargin;
        hi[c] += kBoxMargin;
        len[c] = hi[c] - lo[c];
    }
    // Using the geometric mean edge keeps the total near N^3 points whatever the box shape. Edges
    // 12, 18 and 27 with N = 90 give a mean of 18, h = 0.2 and 60 x 90 x 135 = 729000 = 90^3
    // points.
    const double h = std::cbrt(len[0] * len[1] * len[2]) / N;
    for (int c = 0; c < 3; ++c) {
        const long long n = nint(len[c] / h);
        // At least two points are needed because the step below divides by the count minus one.
        g.n_points[c] = n < 2 ? 2 : n;
        g.origin[c] = lo[c];
    }
    // The first and last points lie on the box faces, so the step differs a little from h: 12 bohr
    // with 60 points gives 12/59 = 0.2034, not 0.2. Off-diagonal entries are zero because the box
    // follows the axes.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) g.step[i][c] = i == c ? len[i] / static_cast<double>(g.n_points[i] - 1) : 0.0;
    if (!grid_fits_in_memory(grid_point_count(g), 1)) {
        con_line("  cube: grid of " + fmt_i0(g.n_points[0]) + "x" + fmt_i0(g.n_points[1]) + "x" +
                 fmt_i0(g.n_points[2]) + " points does not fit in memory");
        status = kGridTooLarge;
        return;
    }
    grid = g;
}

void nbo49_read_template_cube_grid(const std::string& file_name, cubegrid& grid, int& status) {
    read_template_cube_grid(file_name, grid, status);
}

// P must already be in lane order; build_reorder_map and permute_rows_and_columns do that for a
// matrix in archive order. The values are cleared first, so an early return leaves them empty.
void nbo49_evaluate_density_on_grid(const cubegrid& grid, const Matrix& P, const nbo49data& a,
                                    std::vector<double>& density_values, int& status) {
    status = 0;
    density_values.clear();
    if (beyond_h(a)) {
        status = -1;
        return;
    }
    // The lane's functions are the internal ones of the same shells: evaluate T P T^T there.
    wavefunction w;
    Matrix T;
    nbo49_internal_basis(a, w, T, status);
    // The products below need P to match T's n_ao columns, so a wrong shape is reported just like
    // an unusable basis.
    if (status != 0 || P.rows != a.n_ao || P.cols != a.n_ao) {
        con_line("  cube: the archive's basis does not describe its AO density");
        status = 4;
        return;
    }
    Matrix TP(a.n_ao, a.n_ao), D(a.n_ao, a.n_ao);
    blas_gemm('N', 'N', 1.0, T, P, 0.0, TP);
    blas_gemm('N', 'T', 1.0, TP, T, 0.0, D);
    evaluate_density_on_grid(grid, w, D, density_values, status);
}

void nbo49_write_density_cube(const std::string& file_name, const nbo49data& a, const Matrix& D_sub,
                              const std::vector<int>& idx, int K, int N, bool integrate, const std::string& label,
                              int& status, const nbo49_cube_extras& extras) {
    status = 0;
    const std::string name = trim_right(file_name);
    std::string title = trim_right(label) + " electron density";
    if (title.size() > 64) title.resize(64);
    if (a.aonao.rows != a.n_ao || a.aonao.cols != a.n_nao || K < 0 || static_cast<int>(idx.size()) < K ||
        D_sub.rows < K || D_sub.cols < K) {
        con_line("  cube: the density does not fit the archive's NAOs");
        status = 4;
        return;
    }
    // Every index is checked before the scatter below uses it to address D_full.
    for (int k = 0; k < K; ++k)
        if (idx[k] < 0 || idx[k] >= a.n_nao) {
            con_line("  cube: the density does not fit the archive's NAOs");
            status = 4;
            return;
        }

    // D_ao = A D_full A^T in the archive's AO order, then in the lane's.
    Matrix D_full(a.n_nao, a.n_nao);
    // Summed from the sub-matrix in the NAO basis, where the functions are orthonormal, so it is
    // the electron count that the grid integral approximates.
    double trace = 0.0;
    for (int b = 0; b < K; ++b) {
        for (int r = 0; r < K; ++r) D_full(idx[r], idx[b]) = D_sub(r, b);
        trace += D_sub(b, b);
    }
    Matrix AD(a.n_ao, a.n_nao), D_ao(a.n_ao, a.n_ao);
    blas_gemm('N', 'N', 1.0, a.aonao, D_full, 0.0, AD);
    blas_gemm('N', 'T', 1.0, AD, a.aonao, 0.0, D_ao);
    std::vector<int> map;
    int needs = 0;
    // The map is built from the archive's shell codes; when it is the identity the matrix is
    // already in lane order and the copy is skipped.
    build_reorder_map(a, map, needs);
    if (needs) permute_rows_and_columns(D_ao, map, a.n_ao);

    cubegrid grid;
    if (extras.template_grid != nullptr) {
        grid = *extras.template_grid;
    } else {
        nbo49_build_cube_grid(a.coords, a.n_atoms, N, grid, status, extras.mask);
        if (status != 0) {
            // Only the empty selection is reported here, since a grid that is too large has
            // already printed its own line.
            if (status == 1) con_line("  cube: no atoms span the grid box");
            return;
        }
    }
    // Filled before the evaluation, so the caller has the counts even if a later step fails.
    if (extras.counts != nullptr)
        for (int c = 0; c < 3; ++c) extras.counts[c] = grid.n_points[c];
    if (!console_flags.quiet) {
        std::string scope = "Global";
        if (extras.template_grid != nullptr) {
            scope = "Cloned (template cube)";
        } else if (extras.mask != nullptr) {
            // A mask that excludes no atom gives the same box as no mask, so the scope stays
            // Global until a zero flag is found.
            for (std::int32_t m : *extras.mask)
                if (m == 0) scope = "Fragment";
        }
        std::string size = fmt_i0(grid.n_points[0]) + "x" + fmt_i0(grid.n_points[1]) + "x" + fmt_i0(grid.n_points[2]);
        if (extras.template_grid == nullptr) size += " (~" + fmt_i0(N) + "^3)";
        con_line();  // ends the caller's open stage line
        con_line(report("Grid scope:", scope));
        con_line(report("Grid size:", size));
    }

    std::vector<double> values;
    nbo49_evaluate_density_on_grid(grid, D_ao, a, values, status);
    if (status == -1) {
        con_line("ERROR: Unsupported angular momentum in basis set.");
        con_line("       CUBE export supports s, p, SP, d, f, g, and h shells.");
        con_line("       Basis sets with i or higher functions are not yet supported.");
        return;
    }
    if (status != 0) return;

    // Opening the file once beforehand separates a path that cannot be opened (status 1) from a
    // failure while writing (status 2). It also empties an existing file.
    std::FILE* probe = std::fopen(name.c_str(), "wb");
    if (probe == nullptr) {
        con_line("ERROR: Cannot open output file: " + name);
        con_line("ERROR: Failed to write CUBE file");
        status = 1;
        return;
    }
    std::fclose(probe);
    const std::vector<double> charges(a.atomic_numbers.begin(), a.atomic_numbers.end());
    write_cube_file(name, grid, a.n_atoms, a.coords, a.atomic_numbers, charges, values, title, status,
                    "Generated by " + std::string(program_name) + " (" + std::string(project_website) + ")");
    if (status != 0) {
        remove_output_file(name);
        status = 2;
        return;
    }
    if (integrate) {
        double sum = 0.0;
        for (double v : values) sum += v;
        // Each point carries the full voxel weight, including those on the box faces, where the 6
        // bohr margin of a built box keeps the density small.
        if (extras.integral != nullptr) *extras.integral = sum * grid_voxel_volume(grid);
        if (extras.trace != nullptr) *extras.trace = trace;
    }
}

}  // namespace pravik
