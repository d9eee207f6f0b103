// Molden files through the Molden reader.
#include "fuzz_support.h"
#include "readers/molden.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input overwrites the same scratch file, truncated on opening, so a shorter input keeps
    // no older tail.
    return pravik::fuzz::read_wavefunction(data, size, "input.molden", pravik::parse_molden_file);
}
