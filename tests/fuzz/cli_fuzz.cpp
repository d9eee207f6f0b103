// The command line: the input is split at NUL bytes into arguments and parsed as a run's
// options (help texts and option errors end in a program stop, which returns here).
#include <vector>

#include "driver/cli.h"
#include "fuzz_support.h"
#include "platform/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pravik::fuzz::init_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"pravik"};
    std::string cur;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) args.push_back(cur);
    if (args.size() > 64) return 0;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pravik::store_arguments(static_cast<int>(args.size()), argv.data());
    pravik::fuzz::run_guarded([] { pravik::parse_command_line(); });
    return 0;
}
