#pragma once
// Process start: the program's own copy of its arguments, and the one-time re-execution that
// hands the --ncores thread count to the BLAS library and the OpenMP runtime (both read their
// thread counts from the environment only when a process starts).
#include <string>
#include <vector>

namespace pravik {

// Records the arguments of main (argument 0 is the program path) for the rest of the program.
void store_arguments(int argc, char** argv);
// Number of arguments behind the program path.
int argument_count();
// Argument i: 0 is the program path, 1..argument_count() the arguments; "" outside that range.
const std::string& get_argument(int i);

// Thread count the set-up writes for the argument list `args` (args[0] is the program path):
// the value behind the first exactly "-n" or "--ncores" among args[1..size-2], when it converts
// to an integer above 0; otherwise default_count (at least 1).
int reexec_thread_count(const std::vector<std::string>& args, int default_count);

// Cores this process may run on (its CPU affinity set; the online processors when that cannot be
// read), at least 1. More threads than these only queue for them: the OpenMP runtime would start
// and wake every one of them at each parallel region.
int usable_cores();

// The value of GLIBC_TUNABLES (current, or null when unset) that also asks the allocator for
// transparent huge pages: glibc.malloc.hugetlb=1 added behind what is there, unless a value for
// glibc.malloc.hugetlb is already given (it is kept then).
std::string huge_page_heap_tunables(const char* current);

// True when one of PRAVIK_THREADS_SET, PRAVIK_NO_REEXEC, OPENBLAS_NUM_THREADS or OMP_NUM_THREADS
// exists in the environment (any value, the empty one included).
bool thread_setup_suppressed();

// Unless suppressed: writes OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS, OMP_NUM_THREADS (= N, at most
// usable_cores()),
// OMP_WAIT_POLICY=passive and PRAVIK_THREADS_SET=1, OPENBLAS_THREAD_TIMEOUT=20 when it is not
// set yet, and GLIBC_TUNABLES by huge_page_heap_tunables, then executes /proc/self/exe with exactly the stored arguments. Returns only when suppressed or when the execution failed (silently).
void setup_threads_reexec(int default_count);
void setup_threads(int default_count);

}  // namespace pravik
