#include "platform/startup.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pravik {

namespace {

// The arguments exactly as main received them. The re-executed process gets this list, so a
// command line of any length is carried over whole.
std::vector<std::string> g_args;

// Exponent k of the BLAS workers' spin time (see setup_threads_reexec).
constexpr const char* kBlasThreadTimeout = "20";

// C conversion of a decimal integer as atoi does it: leading white space and a sign accepted,
// conversion stops at the first non-digit, no digits give 0; the low 32 bits are kept.
std::int32_t leading_int32(const std::string& s) {
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}

}  // namespace

void store_arguments(int argc, char** argv) {
    g_args.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) g_args.emplace_back(argv[i]);
    if (g_args.empty()) g_args.emplace_back("pravik");
}

int argument_count() { return g_args.empty() ? 0 : static_cast<int>(g_args.size()) - 1; }

const std::string& get_argument(int i) {
    static const std::string empty;
    if (i < 0 || i >= static_cast<int>(g_args.size())) return empty;
    return g_args[static_cast<std::size_t>(i)];
}

int reexec_thread_count(const std::vector<std::string>& args, int default_count) {
    const int fallback = default_count < 1 ? 1 : default_count;
    const int count = static_cast<int>(args.size());
    if (count <= 2) return fallback;
    // The last argument could carry no value, so it is never examined.
    for (int i = 1; i <= count - 2; ++i) {
        const std::string& a = args[static_cast<std::size_t>(i)];
        if (a == "-n" || a == "--ncores") {
            const std::int32_t n = leading_int32(args[static_cast<std::size_t>(i) + 1]);
            return n > 0 ? n : fallback;
        }
    }
    return fallback;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < (1L << 20) ? static_cast<int>(online) : 1;
}

std::string huge_page_heap_tunables(const char* current) {
    constexpr const char* kTunable = "glibc.malloc.hugetlb";
    const std::string setting = std::string(kTunable) + "=1";
    if (current == nullptr || *current == '\0') return setting;
    if (std::strstr(current, kTunable) != nullptr) return current;
    return std::string(current) + ":" + setting;
}

bool thread_setup_suppressed() {
    for (const char* name : {"PRAVIK_THREADS_SET", "PRAVIK_NO_REEXEC", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

void setup_threads_reexec(int default_count) {
    if (thread_setup_suppressed()) return;
    if (g_args.empty()) return;

    // A count above the machine's cores is capped there: the runtime would otherwise start every
    // thread asked for (thousands take seconds, and their stacks the address space).
    const int cores = usable_cores();
    const int count = reexec_thread_count(g_args, default_count);
    const std::string n = std::to_string(count < cores ? count : cores);
    setenv("OPENBLAS_NUM_THREADS", n.c_str(), 1);
    setenv("GOTO_NUM_THREADS", n.c_str(), 1);
    setenv("OMP_NUM_THREADS", n.c_str(), 1);
    setenv("OMP_WAIT_POLICY", "passive", 1);
    setenv("PRAVIK_THREADS_SET", "1", 1);
    // The BLAS library's idle workers spin (yielding) for 2^k clock cycles before they sleep. The
    // library's default, 2^28 (about 0.1 s), keeps them busy next to the OpenMP team after every
    // threaded call and for the whole of a short run; 2^20 (about half a millisecond) still
    // bridges the gaps between the steps of one eigenproblem. A value the user set is kept.
    setenv("OPENBLAS_THREAD_TIMEOUT", kBlasThreadTimeout, 0);
    // The analysis allocates one n x n array after another from the heap. On 4 KiB pages the first
    // touch of each costs thousands of page faults, which several threads take in turn; the C
    // library's allocator asks for transparent huge pages for its heap when this tunable is set
    // (it reads it only when a process starts).
    const std::string tunables = huge_page_heap_tunables(std::getenv("GLIBC_TUNABLES"));
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);

    std::vector<char*> argv;
    argv.reserve(g_args.size() + 1);
    for (std::string& a : g_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // The execution failed: go on in this process; the variables stay set.
}

void setup_threads(int default_count) { setup_threads_reexec(default_count); }

}  // namespace pravik
