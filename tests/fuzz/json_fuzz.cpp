// ORCA JSON files through the JSON reader.
#include "fuzz_support.h"
#include "readers/json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_wavefunction(data, size, "input.json", pravik::parse_json_file);
}
