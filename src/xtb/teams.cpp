#include "xtb/teams.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "core/linalg.h"

namespace pravik {

namespace {

// Whether BLAS currently runs on one thread because a blas_single_scope said so.
thread_local int single_depth = 0;

// Panel width of a product with n result columns: wide enough for the BLAS kernel to run at
// full speed, narrow enough to give an 8-thread team work to share at a few hundred columns.
int panel_width(int n) { return n > 1024 ? 64 : 32; }

}  // namespace

int xtb_team_size(double work_ns) {
    const int available = std::max(1, omp_get_max_threads());
    if (!(work_ns >= kTeamMinWork)) return 1;
    const double wanted = work_ns / kTeamWorkPerThread;
    return wanted >= available ? available : std::max(1, static_cast<int>(wanted));
}

void xtb_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
              const double* B, int ldb, double beta, double* C, int ldc) {
    const double flops = 2.0 * m * static_cast<double>(n) * k;
    const int width = panel_width(n);
    const int panels = n > 0 ? (n + width - 1) / width : 0;
    const int team = std::min(xtb_team_size(flops * kGemmNsPerFlop), std::max(panels, 1));
    if (team <= 1 || single_depth == 0) {
        blas_gemm(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
        return;
    }
    const bool b_cols = transb == 'N' || transb == 'n';
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int p = 0; p < panels; ++p) {
        const int j0 = p * width;
        const int nj = std::min(width, n - j0);
        const double* Bp = b_cols ? B + static_cast<std::size_t>(j0) * ldb : B + j0;
        blas_gemm(transa, transb, m, nj, k, alpha, A, lda, Bp, ldb, beta, C + static_cast<std::size_t>(j0) * ldc, ldc);
    }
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
