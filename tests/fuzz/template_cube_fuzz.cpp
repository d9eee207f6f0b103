// A template cube: its header read as a grid, then a density evaluated and written on that grid.
#include "fuzz_support.h"
#include "grid/cube_grid.h"
#include "grid/output_cube.h"

namespace {
// Larger grids are valid but only slow to evaluate; the header reading is what is under test.
constexpr std::int64_t kMaxEvaluatedPoints = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = pravik::fuzz::write_input(data, size, "template.cube");
    const std::string out = pravik::fuzz::scratch_dir() + "/out.cube";
    pravik::fuzz::run_guarded([&] {
        pravik::cubegrid grid;
        int ierr = 0;
        pravik::read_template_cube_grid(path, grid, ierr);
        if (ierr != 0) return;
        const std::int64_t points = pravik::grid_point_count(grid);
        if (points <= 0 || points > kMaxEvaluatedPoints) return;
        const pravik::wavefunction& wf = pravik::fuzz::small_wavefunction();
        pravik::density_cube_extras extras;
        extras.template_grid = &grid;
        double integral = 0.0;
        extras.integral = &integral;
        pravik::write_density_cube(out, wf, wf.D_ao, 0, true, "fuzz", ierr, extras);
    });
    return 0;
}
