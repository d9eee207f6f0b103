#pragma once
// Work buffers of OpenBLAS kept per thread.
//
// Every OpenBLAS routine (a product, each DSYMV of a tridiagonal reduction, ...) takes a work
// buffer from the library's blas_memory_alloc and hands it back through blas_memory_free. The
// library keeps one table of buffers for the whole process, guarded by one mutex (pthread build) or
// by per-entry spin locks that yield the processor when taken (OpenMP build). When every thread of
// a parallel loop runs small one-thread products and eigenproblems at once, the threads queue on
// that table at every call. The program defines both functions itself; the library reaches them
// through its dynamic symbol table, so these definitions serve its calls. A thread keeps the last
// buffers it handed back and takes them again without touching the shared table.
//
// Buffers still come from the library's own allocator (all of one size, the one its kernels are
// built for), and everything this module does not keep goes back to it. The library's table is
// fixed, so a thread keeps at most kBlasBuffersPerThread buffers and the process at most
// kBlasBuffersKeptTotal; a thread's buffers go back to the library when the thread ends. Where the
// library's allocator cannot be found (another BLAS), nothing calls these functions and nothing
// changes.

namespace pravik {

constexpr int kBlasBuffersPerThread = 2;  // a threaded call holds two at once
constexpr int kBlasBuffersKeptTotal = 32;

// Looks the library's allocator up now rather than at its first use; true when found.
bool keep_blas_buffers_per_thread();

// Buffers the calling thread keeps for reuse, and how many more the process may still keep.
int blas_buffers_kept_by_this_thread();
int blas_buffers_allowance_left();

}  // namespace pravik
