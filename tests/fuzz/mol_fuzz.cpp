// MDL molfiles and SD files through the molfile reader, with the --xyz-frame, --xyz-charge and --xyz-mult
// settings varied by the input.
#include "fuzz_support.h"
#include "readers/mol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    pravik::fuzz::allow_broken_symmetry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_geometry(data, size, "input.mol", pravik::parse_mol_file);
}
