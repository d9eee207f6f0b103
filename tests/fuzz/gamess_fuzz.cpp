// GAMESS-US logs through the GAMESS-US reader.
#include "fuzz_support.h"
#include "readers/gamess.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader's status is dropped and only program stops are caught, so any other exception
    // still ends the run.
    return pravik::fuzz::read_wavefunction(data, size, "input.gms", pravik::parse_gamess_file);
}
