// Tripos MOL2 files through the MOL2 reader, with the --xyz-frame, --xyz-charge and --xyz-mult
// settings varied by the input.
#include "fuzz_support.h"
#include "readers/mol2.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    pravik::fuzz::allow_broken_symmetry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_geometry(data, size, "input.mol2", pravik::parse_mol2_file);
}
