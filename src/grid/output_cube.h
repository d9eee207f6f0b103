#pragma once
// CUBE files of densities: the writer of the file format, the export of one AO-basis density on
// a built or template grid, and the difference map of a density against a reference cube.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "grid/cube_grid.h"

namespace pravik {

// Writes a CUBE file in bohr: two title lines (the second is `title`, trailing blanks removed),
// the grid header, one line per atom (coordinates given in Angstrom) and the values in grid
// order, six per line in E13.5, each run of n3 values on new lines. ierr 1 when the file cannot
// be opened ("ERROR: Cannot open CUBE file: " line), 2 when writing it fails ("ERROR: Cannot
// write CUBE file: " line).
void write_cube_file(const std::string& file_name, const cubegrid& grid, int n_atoms, const Matrix& coords,
                     const std::vector<int>& atomic_numbers, const std::vector<double>& nuclear_charges,
                     const std::vector<double>& values, const std::string& title, int& ierr,
                     const std::string& first_line = "");

// Optional results and inputs of write_density_cube.
struct density_cube_extras {
    const std::vector<std::int32_t>* mask = nullptr;   // scope atoms of a built box
    std::int64_t* counts = nullptr;                     // receives the three point counts
    double* integral = nullptr;                         // receives sum * voxel volume
    const cubegrid* template_grid = nullptr;            // grid to use instead of a built box
};

// One density P (n_ao x n_ao, AO basis) as a CUBE file on a box built from N and the mask, or on
// a copy of the template grid. Prints the grid lines unless quiet. ierr: the grid builder's,
// evaluation's or writer's status (after its line).
void write_density_cube(const std::string& file_name, const wavefunction& wf, const Matrix& P, int N,
                        bool want_integral, const std::string& title, int& ierr,
                        const density_cube_extras& extras = {});

// rho(P) - rho(reference) on the reference cube's grid, after checking that the (masked) atoms
// share the reference's frame (a warning when fewer than half match). ierr: the reference
// reader's status, the evaluation's, or the writer's.
void write_difference_cube(const std::string& file_name, const wavefunction& wf, const Matrix& P,
                           const std::string& ref_file, const std::string& title, int& ierr,
                           double* integral = nullptr, const std::vector<std::int32_t>* mask = nullptr);

}  // namespace pravik
