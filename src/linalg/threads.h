#pragma once
// The program's one thread policy: the BLAS thread count set from the command line, the threads
// one library call may use, and the size of every OpenMP team of the analysis and the model.
//
// Every team this policy sizes works on parts fixed by the problem, never by the team: the team
// size changes the speed, never a bit of the result. So the sizes below may follow the work, the
// cores idle right now and the machine's load freely.

namespace pravik {

// Program-wide BLAS thread count (initially 1). The saved count is the most threads a BLAS or
// LAPACK call may use; the library itself runs on one thread between calls, and a call gets more
// only when its work is large enough (threads_for_work). One thread for the small products keeps
// the library's worker pool asleep: woken for a small call, its workers spin for a while
// afterwards and take the cores from the OpenMP team.
void set_blas_threads(int n);      // saves max(n, 1); the library stays on one thread
void blas_threads_single();        // no call gets more than one thread until the matching restore
void blas_threads_restore();       // ends the innermost blas_threads_single
int saved_blas_threads();          // the saved count

// blas_threads_single for the life of the scope (around a parallel region whose members call
// the library themselves).
class blas_single_scope {
public:
    blas_single_scope() { blas_threads_single(); }
    ~blas_single_scope() { blas_threads_restore(); }
    blas_single_scope(const blas_single_scope&) = delete;
    blas_single_scope& operator=(const blas_single_scope&) = delete;
};

// Online processors less the tasks the kernel counts as runnable right now (the calling thread
// excluded), at least 1; all processors when the count cannot be read.
int idle_cores();
// The idle-core count the team sizes are capped by: idle_cores(), read again at most every 20 ms.
int recent_idle_cores();

// Kinds of library work: products (DGEMM, DSYRK, DTRMM), and reductions (the tridiagonal and
// bidiagonal reductions inside DSYEVD, DSYGVD and the SVD). A reduction's threads would each sum a
// share of every matrix-vector product, and the shares depend on their number, so reductions run
// on one library thread.
enum class blas_kind { product, reduction };

// Threads worth giving one BLAS/LAPACK call of about `flops` floating-point operations: 1 inside
// an OpenMP parallel region (the team already holds the cores, and the library's thread count is
// program-wide), between blas_threads_single and its restore, for a reduction, or for work below
// about two milliseconds per thread; otherwise the saved count, capped by the work and the idle
// cores.
int threads_for_work(double flops, blas_kind kind = blas_kind::product);
// Operation counts of the common calls, for threads_for_work and blas_work_threads.
double gemm_flops(int m, int n, int k);        // 2 m n k
double sym_eigen_flops(int n, bool vectors);   // DSYEVD/DSYGVD, n x n, with or without vectors
double svd_flops(int m, int n);                // thin SVD of an m x n matrix
// Work one extra library thread must get before it pays for waking it: about two milliseconds of
// double-precision product work on one core of this kind.
inline constexpr double kFlopsPerThread = 6.0e7;

// The one team-size rule, for an OpenMP region of about `work_ns` nanoseconds of serial work over
// `items` independent pieces: one thread per kTeamWorkPerThread, at most the OpenMP thread count,
// the cores idle now and the items. Starting or waking a team costs far more than a small region
// saves (on a virtual machine creating a thread alone takes a few hundred microseconds), so a
// region runs on one thread below kTeamMinWork; the first team of the process also pays for
// starting its threads (about three milliseconds for seven), so it waits for kTeamStartWork.
inline constexpr double kTeamMinWork = 5.0e5;
inline constexpr double kTeamStartWork = 3.0e6;
inline constexpr double kTeamWorkPerThread = 1.0e5;
int team_for_work(double work_ns, long long items = 1LL << 40);
// The same for a loop of `items` tasks shared out `chunk` at a time, of about work_ns in all and
// at most largest_ns each: a team takes off at most the work beside the largest chunk, which one
// thread does whole (a few atoms with large basis sets, where the heavy atom is most of it), and
// gets no more threads than there are chunks.
int team_for_tasks(double work_ns, double largest_ns, long long items, int chunk = 1);
// A team of at most `wanted` threads that meet often at spinning barriers: no more than the idle
// cores (a member that shares its core holds up every meeting).
int meeting_team(int wanted);
// Serial nanoseconds per floating-point operation of the small products and eigenproblems of
// per-atom and per-shell blocks (about ten Gflop/s on one core).
inline constexpr double kSmallGemmNsPerFlop = 0.1;

// For tests: every team of the policy (team_for_work, team_for_tasks, meeting_team and the
// products' threads_for_work outside parallel regions) gets exactly n threads (at most its
// items), past the work rules and the idle-core cap; 0 restores the policy. forced_team_scope
// sets it for a scope.
void force_team_size(int n);
int forced_team_size();
// For tests: recent_idle_cores() answers n (0: the kernel's count again).
void assume_idle_cores(int n);
class forced_team_scope {
public:
    explicit forced_team_scope(int n) : saved_(forced_team_size()) { force_team_size(n); }
    ~forced_team_scope() { force_team_size(saved_); }
    forced_team_scope(const forced_team_scope&) = delete;
    forced_team_scope& operator=(const forced_team_scope&) = delete;

private:
    int saved_;
};

// Scoped BLAS thread count for a call made directly to the library: outside a parallel region,
// gives the library and this thread's OpenMP count threads_for_work(flops, kind) threads until
// the end of the scope, then restores both. blas_work_threads(0.0) holds a call to one thread.
class blas_work_threads {
public:
    explicit blas_work_threads(double flops, blas_kind kind = blas_kind::product);
    ~blas_work_threads();
    blas_work_threads(const blas_work_threads&) = delete;
    blas_work_threads& operator=(const blas_work_threads&) = delete;

private:
    int threads_;
    int omp_saved_;  // this thread's OpenMP thread count before the scope; 0 inside a parallel region
};

}  // namespace pravik
