#include "xtb/teams.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "core/linalg.h"

namespace pravik {

namespace {

// Whether BLAS currently runs on one thread because a blas_single_scope said so.
thread_local int single_depth = 0;

}  // namespace

int xtb_team_size(double work_ns) {
    const int available = std::max(1, omp_get_max_threads());
    if (!(work_ns >= kTeamMinWork)) return 1;
    const double wanted = work_ns / kTeamWorkPerThread;
    return wanted >= available ? available : std::max(1, static_cast<int>(wanted));
}

bool xtb_blas_single() { return single_depth > 0; }

void xtb_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
              const double* B, int ldb, double beta, double* C, int ldc) {
    const bool b_cols = transb == 'N' || transb == 'n';
    const double flops = 2.0 * m * static_cast<double>(n) * k;
    xtb_for_panels(n, flops * kGemmNsPerFlop, [&](int j0, int nj) {
        const double* Bp = b_cols ? B + static_cast<std::size_t>(j0) * ldb : B + j0;
        blas_gemm(transa, transb, m, nj, k, alpha, A, lda, Bp, ldb, beta, C + static_cast<std::size_t>(j0) * ldc, ldc);
    });
}

omp_team_scope::omp_team_scope(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(std::max(1, threads));
}

omp_team_scope::~omp_team_scope() { omp_set_num_threads(saved_); }

blas_single_scope::blas_single_scope() : changed_(single_depth == 0 && saved_blas_threads() > 1) {
    if (changed_) blas_threads_single();
    ++single_depth;
}

blas_single_scope::~blas_single_scope() {
    --single_depth;
    if (changed_) blas_threads_restore();
}

}  // namespace pravik
