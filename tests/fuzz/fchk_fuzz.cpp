// Gaussian formatted checkpoint files through the FCHK reader (molecular orbitals included).
#include "fuzz_support.h"
#include "readers/fchk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    pravik::fchk_read_mo_records = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_wavefunction(data, size, "input.fchk", pravik::parse_fchk_file);
}
