// NBO7 .49 archives through the archive reader, and on success the NAO data taken from them.
#include "fuzz_support.h"
#include "nao/types.h"
#include "nbo49/nao_data.h"
#include "nbo49/parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pravik::fuzz::read_wavefunction(
        data, size, "input.49", [](const std::string& file, pravik::wavefunction& wf, int& status) {
            pravik::parse_nbo49_file(file, wf, status);
            if (status != 0) return;
            pravik::naodata nao;
            int ierr = 0;
            pravik::populate_naodata_from_nbo49(nao, ierr);
        });
}
