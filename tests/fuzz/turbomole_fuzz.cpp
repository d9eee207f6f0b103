// Concatenated Turbomole files through the Turbomole reader.
#include "fuzz_support.h"
#include "readers/turbomole_reader.h"

// Sets up the harness once, before libFuzzer delivers any input, then has each input's bytes
// parsed as input.tmol.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_wavefunction(data, size, "input.tmol", pravik::parse_turbomole_file);
}
