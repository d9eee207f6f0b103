#pragma once
// Densities of a .49 run on a CUBE grid, on the archive's own basis: the box around the archive's
// atoms, the density of a lane-ordered AO matrix at every grid point, and the CUBE export of a
// density given in (a subset of) the NAO basis.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "grid/cube_grid.h"

namespace pravik {

// Box around the atoms whose mask flag is non-zero (all atoms without a mask), widened by 6 bohr,
// with n_i = NINT(L_i / h) points (at least 2), h = (L_x L_y L_z)^(1/3) / N. status 0; 1 no atom
// selected or N < 1; kGridTooLarge when the grid would not fit in memory.
void nbo49_build_cube_grid(const Matrix& coords, int n_atoms, int N, cubegrid& grid, int& status,
                           const std::vector<std::int32_t>* mask = nullptr);

// The grid of a template CUBE file (the system's template reader: same messages and statuses).
void nbo49_read_template_cube_grid(const std::string& file_name, cubegrid& grid, int& status);

// rho at every grid point of the density P (n_ao x n_ao, lane AO order) on the archive's basis.
// status 0; -1 a shell beyond h; a positive code when the basis cannot be evaluated or the
// values would not fit in memory.
void nbo49_evaluate_density_on_grid(const cubegrid& grid, const Matrix& P, const nbo49data& a,
                                    std::vector<double>& density_values, int& status);

// Optional inputs and results of nbo49_write_density_cube.
struct nbo49_cube_extras {
    const std::vector<std::int32_t>* mask = nullptr;   // atoms spanning a built box
    std::int64_t* counts = nullptr;                     // the three point counts of the grid used
    double* integral = nullptr;                         // sum of the values times the voxel volume
    double* trace = nullptr;                            // trace of D_sub
    const cubegrid* template_grid = nullptr;            // grid to use unchanged
};

// The density D_sub (K x K, basis of the NAOs idx, 0-based) carried to the archive's AOs and
// written as a CUBE file with the title "<label> electron density". status 0; -1 a shell beyond
// h (three lines, no file); 1 the file cannot be opened; 2 it cannot be written (the partial file
// is removed); other positive codes from the grid or the evaluation.
void nbo49_write_density_cube(const std::string& file_name, const nbo49data& a, const Matrix& D_sub,
                              const std::vector<int>& idx, int K, int N, bool integrate, const std::string& label,
                              int& status, const nbo49_cube_extras& extras = {});

}  // namespace pravik
