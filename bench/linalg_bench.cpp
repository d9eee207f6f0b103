// The hand-written linear-algebra kernels against the library calls they replace, at the order of
// the 402-atom polyglycine (1089 basis functions), on 1 and 8 threads, for a nearly diagonal and a
// dense test matrix (below):
//   Eigen      team eigensolver (team_sym_eigen)       vs DSYEVD with the library's threads
//   Tridiag    team tridiagonal reduction              vs DSYTRD with the library's threads
//   Cholesky   team Cholesky (dpotrf_team)             vs DPOTRF with the library's threads
//   Gemm       tiled product (blas_gemm)               vs one DGEMM with the library's threads
//   SmallEigen 4000 order-17 eigenproblems and products of a three-centre block, one per loop
//              item on a team: sym_eigen_small and small_gemm vs sym_eigen (DSYEVD) and DGEMM
// The library calls get the thread count the way any direct call does (OpenMP build: this
// thread's OpenMP count).
//
// Run: make bench && ./build/linalg_bench
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "linalg/small_eigen.h"
#include "linalg/sym_tridiagonal.h"
#include "linalg/team_eigen.h"
#include "linalg/threads.h"

namespace pravik {
namespace {

constexpr int kOrder = 1089;

// Two symmetric positive definite test matrices of order kOrder, fixed by n:
//   kind 0 "banded": entries decaying as 1/(1+|i-j|) over a raised diagonal. Nearly diagonal, so
//          the divide and conquer deflates most of its merges: the library's best case.
//   kind 1 "dense":  Q diag(lambda) Q^T with Q the orthogonal factor of a pseudo-random matrix and
//          lambda spread over [0.05, 5]: eigenvectors spread over the whole basis, as for a Fock or
//          density matrix of a molecule in an orthogonalised basis.
std::vector<double> banded_matrix(int n) {
    std::vector<double> m(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m[i + static_cast<std::size_t>(j) * n] =
                std::cos(0.37 * (i + 1) * (j + 1) / n) / (1.0 + std::abs(i - j)) + (i == j ? 2.0 : 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) m[i + static_cast<std::size_t>(j) * n] = m[j + static_cast<std::size_t>(i) * n];
    return m;
}

std::vector<double> dense_matrix(int n) {
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<double> q(nn), tau(n), work(64 * static_cast<std::size_t>(n));
    unsigned long long x = 0x9e3779b97f4a7c15ULL;
    for (double& v : q) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(x >> 11) * 0x1.0p-53 - 0.5;
    }
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    dgeqrf_(&n, &n, q.data(), &n, tau.data(), work.data(), &lwork, &info);
    dorgqr_(&n, &n, &n, q.data(), &n, tau.data(), work.data(), &lwork, &info);
    std::vector<double> ql(nn), m(nn);
    for (int j = 0; j < n; ++j) {
        const double lambda = 0.05 + 4.95 * j / (n - 1);
        for (int i = 0; i < n; ++i) ql[i + static_cast<std::size_t>(j) * n] = q[i + static_cast<std::size_t>(j) * n] * lambda;
    }
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "T", &n, &n, &n, &one, ql.data(), &n, q.data(), &n, &zero, m.data(), &n, 1, 1);
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) m[i + static_cast<std::size_t>(j) * n] = m[j + static_cast<std::size_t>(i) * n];
    return m;
}

const std::vector<double>& test_matrix(int kind) {
    static const std::vector<double> banded = banded_matrix(kOrder);
    static const std::vector<double> dense = [] {
        blas_single_scope one_thread;
        return dense_matrix(kOrder);
    }();
    return kind == 0 ? banded : dense;
}

// The thread counts of a run of the program with -n threads.
void set_threads(int threads) {
    omp_set_num_threads(threads);
    set_blas_threads(threads);
}

void BM_EigenTeam(benchmark::State& state) {
    set_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    std::vector<double> w(n);
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        if (dsyevd_info_team('V', n, a.data(), n, w.data()) != 0) state.SkipWithError("team eigensolver failed");
    }
}

void BM_EigenLibrary(benchmark::State& state) {
    set_threads(1);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    std::vector<double> w(n);
    int lwork = 1 + 6 * n + 2 * n * n, liwork = 3 + 5 * n, info = 0;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        dsyevd_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
        if (info != 0) state.SkipWithError("DSYEVD failed");
    }
    openblas_set_num_threads(1);
}

void BM_TridiagTeam(benchmark::State& state) {
    set_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    std::vector<double> d(n), e(n), tau(n);
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        tridiagonalise_on_team(n, a.data(), n, d.data(), e.data(), tau.data(),
                               meeting_team(threads_for_work(sym_eigen_flops(n, true))));
    }
}

void BM_TridiagLibrary(benchmark::State& state) {
    set_threads(1);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    std::vector<double> d(n), e(n), tau(n), work(64 * static_cast<std::size_t>(n));
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        dsytrd_("L", &n, a.data(), &n, d.data(), e.data(), tau.data(), work.data(), &lwork, &info, 1);
    }
    openblas_set_num_threads(1);
}

void BM_CholeskyTeam(benchmark::State& state) {
    set_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        if (dpotrf(kOrder, a.data(), kOrder) != 0) state.SkipWithError("not positive definite");
    }
}

void BM_CholeskyLibrary(benchmark::State& state) {
    set_threads(1);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    int info = 0;
    for (auto _ : state) {
        std::vector<double> a = test_matrix(static_cast<int>(state.range(1)));
        dpotrf_("U", &n, a.data(), &n, &info, 1);
        if (info != 0) state.SkipWithError("not positive definite");
    }
    openblas_set_num_threads(1);
}

void BM_GemmTiled(benchmark::State& state) {
    set_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    const std::vector<double>& a = test_matrix(static_cast<int>(state.range(1)));
    std::vector<double> c(static_cast<std::size_t>(n) * n);
    for (auto _ : state) blas_gemm('T', 'N', n, n, n, 1.0, a.data(), n, a.data(), n, 0.0, c.data(), n);
}

void BM_GemmLibrary(benchmark::State& state) {
    set_threads(1);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    const int n = kOrder;
    const double one = 1.0, zero = 0.0;
    const std::vector<double>& a = test_matrix(static_cast<int>(state.range(1)));
    std::vector<double> c(static_cast<std::size_t>(n) * n);
    for (auto _ : state) dgemm_("T", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
    openblas_set_num_threads(1);
}

// A three-centre block of the bond-orbital projection: a 9-function centre coupled to two
// 4-function partners (zero diagonal blocks), different for every item, with the product of
// its leading eigenvectors with a 17 x 4 panel.
constexpr int kSmallOrder = 17, kSmallItems = 4000;
Matrix three_centre_block(int item) {
    Matrix a(kSmallOrder, kSmallOrder);
    for (int j = 4; j < 13; ++j)
        for (int i : {0, 1, 2, 3, 13, 14, 15, 16}) a(i, j) = a(j, i) = std::cos(0.37 * i + 1.3 * j + 0.01 * item);
    return a;
}

void small_eigen_items(benchmark::State& state, bool own_kernels) {
    set_threads(static_cast<int>(state.range(0)));
    Matrix panel(kSmallOrder, 4);
    for (std::size_t i = 0; i < panel.data.size(); ++i) panel.data[i] = std::sin(0.3 * static_cast<double>(i));
    for (auto _ : state) {
        const blas_single_scope blas_single;
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(state.range(0)))
        for (int item = 0; item < kSmallItems; ++item) {
            Matrix a = three_centre_block(item), v, c(4, 9);
            std::vector<double> w;
            int status = 0;
            if (own_kernels) {
                sym_eigen_small(a, w, v, &status);
                small_gemm('T', 'N', 4, 9, kSmallOrder, panel.ptr(), kSmallOrder, v.ptr(), kSmallOrder, c.ptr(), 4);
            } else {
                sym_eigen(a, w, v, &status);
                blas_gemm('T', 'N', 4, 9, kSmallOrder, 1.0, panel.ptr(), kSmallOrder, v.ptr(), kSmallOrder, 0.0, c.ptr(), 4);
            }
            benchmark::DoNotOptimize(c.data.data());
        }
    }
}
void BM_SmallEigenKernel(benchmark::State& state) { small_eigen_items(state, true); }
void BM_SmallEigenLibrary(benchmark::State& state) { small_eigen_items(state, false); }
BENCHMARK(BM_SmallEigenKernel)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallEigenLibrary)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#define PRAVIK_LINALG_BENCH(name)                                                                         \
    BENCHMARK(name)->ArgNames({"threads", "dense"})->ArgsProduct({{1, 8}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()
PRAVIK_LINALG_BENCH(BM_EigenTeam);
PRAVIK_LINALG_BENCH(BM_EigenLibrary);
PRAVIK_LINALG_BENCH(BM_TridiagTeam);
PRAVIK_LINALG_BENCH(BM_TridiagLibrary);
PRAVIK_LINALG_BENCH(BM_CholeskyTeam);
PRAVIK_LINALG_BENCH(BM_CholeskyLibrary);
PRAVIK_LINALG_BENCH(BM_GemmTiled);
PRAVIK_LINALG_BENCH(BM_GemmLibrary);

}  // namespace
}  // namespace pravik
