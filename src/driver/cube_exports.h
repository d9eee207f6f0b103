#pragma once
// The driver's CUBE exports: the scope label, atom mask and grid of a run, the early total-
// density (ED) cube, and the result cubes (QORV, EDLB, BDF) with the difference maps.
//
// Each export returns an empty text on success, or the driver's error line; the caller then
// releases what exists and stops the run with status 1.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "driver/analysis.h"
#include "grid/cube_grid.h"
#include "nao/types.h"

namespace pravik {

struct cube_scope {
    std::string label = "_G";           // "_P" pathway, "_F" fragment, "_G" global
    std::vector<std::int32_t> mask;     // one 0/1 per atom: the atoms the CUBE box surrounds
    int N = 100;                        // |--cube-size|
    bool has_grid = true;               // false: --cube-size 0 without a template
    bool cloned = false;                // the grid comes from a template cube
    cubegrid grid;                      // the template's grid when cloned
};

// Scope label, atom mask and grid of the run from the command line. A template cube is read
// when --cube-size is 0 with a file name; its failure gives the error line.
std::string settle_cube_scope(const wavefunction& wf, cube_scope& scope);

// Before the analysis, for the cubes the run will write (the density cubes on the run's grid, the
// difference maps on their references' grids): the error lines when an atom line or a built
// grid's header holds a number that its CUBE field cannot write apart from the number before it,
// or when the cubes of a folder need more than its free space; an empty list when all is well.
// A cube over 1 GB is announced with its size ("  NOTE: ..." line, at every verbosity).
std::vector<std::string> check_cube_outputs(const wavefunction& wf, const cube_scope& scope);

// --output-ed: the total density D_ao on the run's grid, with the stage line and the grid and
// integrated-density report. Without a grid a counted warning names the cube not written.
std::string export_ed_cube(const wavefunction& wf, const cube_scope& scope);

// --output-qorv, --output-edlb, --output-bdf and the four difference maps, from the analysis
// basis densities d_sub and d_del (d_del_ao = d_del in the AO basis).
std::string export_result_cubes(const wavefunction& wf, const naodata& nao, const analysis_arrays& a,
                                const Matrix& d_del_ao, const cube_scope& scope);

}  // namespace pravik
