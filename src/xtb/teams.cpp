/*
 * Splits matrix products into column panels for an OpenMP team and switches BLAS to one thread
 * while a model scope is open. The per-thread depth counter links the two: panels are shared out
 * only while it is above zero.
 */
#include "xtb/teams.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "linalg/linalg.h"

namespace pravik {

namespace {

// Depth of model_threads_scope on this thread.
thread_local int single_depth = 0;

}  // namespace

bool xtb_blas_single() { return single_depth > 0; }

void xtb_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
              const double* B, int ldb, double beta, double* C, int ldc) {
    const bool b_cols = transb == 'N' || transb == 'n';
    const double flops = 2.0 * m * static_cast<double>(n) * k;
    xtb_for_panels(n, flops * kGemmNsPerFlop, [&](int j0, int nj) {
        // Result columns j0 onwards need columns of B, or rows of B when it is transposed, hence
        // the two offsets.
        const double* Bp = b_cols ? B + static_cast<std::size_t>(j0) * ldb : B + j0;
        blas_gemm(transa, transb, m, nj, k, alpha, A, lda, Bp, ldb, beta, C + static_cast<std::size_t>(j0) * ldc, ldc);
    });
}

omp_team_scope::omp_team_scope(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(std::max(1, threads));
}

omp_team_scope::~omp_team_scope() { omp_set_num_threads(saved_); }

model_threads_scope::model_threads_scope() : blas_changed_(single_depth == 0 && saved_blas_threads() > 1) {
    if (blas_changed_) blas_threads_single();
    // Counted even when BLAS already had one thread, so panels can still be shared out.
    ++single_depth;
}

model_threads_scope::~model_threads_scope() {
    --single_depth;
    if (blas_changed_) blas_threads_restore();
}

}  // namespace pravik
