// XYZ files through the XYZ reader, with the --xyz-frame, --xyz-charge and --xyz-mult
// settings varied by the input.
#include "fuzz_support.h"
#include "readers/xyz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    pravik::fuzz::allow_broken_symmetry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_geometry(data, size, "input.xyz", pravik::parse_xyz_file);
}
