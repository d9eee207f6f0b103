#include "linalg/threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "linalg/lapack.h"

namespace pravik {

namespace {

int saved_threads = 1;
// Depth of blas_threads_single calls not yet restored.
int single_depth = 0;
// Team size forced by a test (0: the policy decides).
std::atomic<int> forced_team{0};
// Whether a team of more than one thread has been handed out (its threads are started).
std::atomic<bool> teams_started{false};
// The idle-core count of the last reading and when it was taken (steady clock, microseconds).
std::atomic<int> idle_cached{0};
std::atomic<long long> idle_read_at{-1000000};
// A reading serves the teams of this many microseconds (a team-size question per region would
// otherwise cost a file read each).
constexpr long long kIdleReadingLife = 20000;
// Idle cores assumed by a test (0: read them).
std::atomic<int> assumed_idle{0};

// The library's thread count, leaving this thread's OpenMP thread count as it was (an OpenMP
// build of the library sets both together).
void library_threads(int n) {
    const int omp = omp_get_max_threads();
    openblas_set_num_threads(n);
    omp_set_num_threads(omp);
}

}  // namespace

int recent_idle_cores() {
    if (const int assumed = assumed_idle.load(std::memory_order_relaxed); assumed > 0) return assumed;
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (now - idle_read_at.load(std::memory_order_relaxed) > kIdleReadingLife) {
        idle_cached.store(idle_cores(), std::memory_order_relaxed);
        idle_read_at.store(now, std::memory_order_relaxed);
    }
    return std::max(1, idle_cached.load(std::memory_order_relaxed));
}

namespace {

int at_most_items(int team, long long items) {
    if (items < 1) return 1;
    return items < team ? static_cast<int>(items) : team;
}

}  // namespace

void set_blas_threads(int n) {
    saved_threads = std::max(n, 1);
    library_threads(1);
}

void blas_threads_single() {
    ++single_depth;
    library_threads(1);
}

void blas_threads_restore() {
    single_depth = std::max(single_depth - 1, 0);
    library_threads(1);
}

int saved_blas_threads() { return saved_threads; }

int idle_cores() {
    const int procs = std::max(1, omp_get_num_procs());
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return procs;
    double avg[3] = {0, 0, 0};
    int running = 0, total = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &avg[0], &avg[1], &avg[2], &running, &total);
    std::fclose(f);
    if (got != 5 || running < 1) return procs;
    return std::clamp(procs - (running - 1), 1, procs);
}

int threads_for_work(double flops, blas_kind kind) {
    if (single_depth > 0 || omp_in_parallel() || kind == blas_kind::reduction) return 1;
    if (const int forced = forced_team.load(std::memory_order_relaxed); forced > 0) return forced;
    if (saved_threads <= 1) return 1;
    if (!(flops >= 2.0 * kFlopsPerThread)) return 1;
    const double t = std::floor(flops / kFlopsPerThread);
    const int wanted = t >= saved_threads ? saved_threads : static_cast<int>(t);
    return std::min(wanted, recent_idle_cores());
}

int team_for_work(double work_ns, long long items) {
    if (const int forced = forced_team.load(std::memory_order_relaxed); forced > 0) return at_most_items(forced, items);
    const double min_work = teams_started.load(std::memory_order_relaxed) ? kTeamMinWork : kTeamStartWork;
    if (!(work_ns >= min_work)) return 1;
    const int available = std::max(1, omp_get_max_threads());
    const double wanted = work_ns / kTeamWorkPerThread;
    int team = wanted >= available ? available : std::max(1, static_cast<int>(wanted));
    team = at_most_items(team, items);
    if (team > 1) team = std::min(team, recent_idle_cores());
    if (team > 1) teams_started.store(true, std::memory_order_relaxed);
    return team;
}

int team_for_tasks(double work_ns, double largest_ns, long long items, int chunk) {
    const long long chunks = chunk > 1 ? (items + chunk - 1) / chunk : items;
    const double largest_chunk = largest_ns * (chunk > 1 ? chunk : 1);
    if (forced_team.load(std::memory_order_relaxed) > 0) return team_for_work(0.0, chunks);
    return team_for_work(work_ns > largest_chunk ? work_ns - largest_chunk : 0.0, chunks);
}

int meeting_team(int wanted) {
    if (const int forced = forced_team.load(std::memory_order_relaxed); forced > 0) return forced;
    return wanted > 1 ? std::min(wanted, recent_idle_cores()) : 1;
}

void force_team_size(int n) { forced_team.store(std::max(n, 0), std::memory_order_relaxed); }

int forced_team_size() { return forced_team.load(std::memory_order_relaxed); }

void assume_idle_cores(int n) { assumed_idle.store(std::max(n, 0), std::memory_order_relaxed); }

double gemm_flops(int m, int n, int k) { return 2.0 * m * static_cast<double>(n) * k; }

double sym_eigen_flops(int n, bool vectors) {
    // Reduction to tridiagonal form (4/3 n^3, half of it matrix-vector work that gains little from
    // threads, hence counted once) and, with vectors, the divide-and-conquer merges and the
    // back-transformation (about 4 n^3).
    const double n3 = static_cast<double>(n) * n * n;
    return vectors ? 4.0 * n3 : 0.7 * n3;
}

double svd_flops(int m, int n) {
    const double k = std::min(m, n);
    const double l = std::max(m, n);
    return 4.0 * k * k * l + 8.0 * k * k * k;
}

// Inside a parallel region the library runs on one thread by itself. Outside, the call gets
// exactly threads_ threads: an OpenMP build of the library takes its count from this thread's
// OpenMP thread count, the pthread build from its own setting, so both are set for the call.
blas_work_threads::blas_work_threads(double flops, blas_kind kind)
    : threads_(flops > 0.0 ? threads_for_work(flops, kind) : 1), omp_saved_(0) {
    if (omp_in_parallel()) return;
    omp_saved_ = omp_get_max_threads();
    if (threads_ > 1) openblas_set_num_threads(threads_);
    omp_set_num_threads(threads_);
}

blas_work_threads::~blas_work_threads() {
    if (omp_saved_ == 0) return;
    if (threads_ > 1) openblas_set_num_threads(1);
    omp_set_num_threads(omp_saved_);
}

}  // namespace pravik
