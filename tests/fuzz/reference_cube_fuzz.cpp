// A reference cube read whole, then the difference map of a density against it.
#include "fuzz_support.h"
#include "grid/output_cube.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = pravik::fuzz::write_input(data, size, "reference.cube");
    const std::string out = pravik::fuzz::scratch_dir() + "/diff.cube";
    pravik::fuzz::run_guarded([&] {
        const pravik::wavefunction& wf = pravik::fuzz::small_wavefunction();
        int ierr = 0;
        double integral = 0.0;
        pravik::write_difference_cube(out, wf, wf.D_ao, path, "fuzz", ierr, &integral);
    });
    return 0;
}
