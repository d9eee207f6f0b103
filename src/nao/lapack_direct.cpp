#include "nao/lapack_direct.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/linalg.h"
#include "core/spin_barrier.h"
#include "platform/large_pages.h"

extern "C" {
void dsygvd_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a,
             const int* lda, double* b, const int* ldb, double* w, double* work, const int* lwork,
             int* iwork, const int* liwork, int* info, std::size_t, std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
}

namespace pravik::nao_detail {

void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) {
        // op(A) op(B) is empty: C = beta * C.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i)
                C[static_cast<std::size_t>(j) * ldc + i] =
                    beta == 0.0 ? 0.0 : beta * C[static_cast<std::size_t>(j) * ldc + i];
        return;
    }
    blas_gemm(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

void symmetric_gemm_tn(int n, int k, const double* A, int lda, const double* B, int ldb, Matrix& out) {
    shape(out, n, n);
    // The lower triangle in square tiles, each one product on one thread, shared out over the
    // team in one region (a product per column panel would wake the library's threads for every
    // panel and split ever narrower panels among them). The tiles are fixed by n, so every
    // element is summed the same way whatever the team.
    const double flops = gemm_flops(n, n, k) * 0.5;
    for_triangle_tiles(n, 128, true, analysis_team(flops * kSmallGemmNsPerFlop), [&](int i0, int j0, int rows, int cols) {
        gemm('T', 'N', rows, cols, k, 1.0, A + static_cast<std::size_t>(i0) * lda, lda,
             B + static_cast<std::size_t>(j0) * ldb, ldb, 0.0, out.col(j0) + i0, n);
    });
    mirror_lower_triangle(out);
}

int dsyevd(char jobz, int n, double* A, int lda, double* w, bool* failed_query) {
    return dsyevd_info_team(jobz, n, A, lda, w, failed_query);
}

int dsygvd(int n, double* A, int lda, double* B, int ldb, double* w, bool* failed_query) {
    const blas_work_threads threads(sym_eigen_flops(n, true), blas_kind::reduction);
    const int itype = 1;
    const char jobz = 'V', uplo = 'U';
    int info = 0;
    int lwork = -1, liwork = -1;
    double wq = 0.0;
    int iwq = 0;
    if (failed_query) *failed_query = false;
    dsygvd_(&itype, &jobz, &uplo, &n, A, &lda, B, &ldb, w, &wq, &lwork, &iwq, &liwork, &info, 1, 1);
    if (info != 0) {
        if (failed_query) *failed_query = true;
        return info;
    }
    lwork = static_cast<int>(wq);
    liwork = iwq;
    if (lwork < 1) lwork = 1;
    if (liwork < 1) liwork = 1;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    dsygvd_(&itype, &jobz, &uplo, &n, A, &lda, B, &ldb, w, work.data(), &lwork, iwork.data(), &liwork,
            &info, 1, 1);
    return info;
}

namespace {

// Orders below this are factorised by the library on one thread: the team's meetings cost more
// than its share of the n^3 / 3 operations saves.
constexpr int kTeamCholeskyMinOrder = 384;

// Column where part t of `team` parts of the trailing columns [c0, n) starts, the parts holding
// equal shares of the upper triangle (the update of column j costs about j - c0 rows).
int triangle_split(int c0, int n, int t, int team) {
    const double w = n - c0;
    return c0 + static_cast<int>(std::lround(w * std::sqrt(static_cast<double>(t) / team)));
}

}  // namespace

int dpotrf(int n, double* A, int lda) {
    // The team meets twice per block step: a member without a core of its own holds up every
    // meeting, so the team is no larger than the cores idle right now.
    int team = 1;
    if (n >= kTeamCholeskyMinOrder) {
        const double flops = static_cast<double>(n) * n * n / 3.0;
        team = analysis_team(flops * kSmallGemmNsPerFlop);
        if (team > 1) team = std::min(team, idle_cores());
    }
    if (team > 1) return dpotrf_team(n, A, lda, team, 96);
    // n^3 / 3 operations on one thread: the library's factorisation starts its team for every
    // block step, and waking the team that often costs more than the threads gain.
    const blas_work_threads threads(0.0);
    int info = 0;
    dpotrf_("U", &n, A, &lda, &info, 1);
    return info;
}

int dpotrf_team(int n, double* A, int lda, int team, int block) {
    if (n <= 0) return 0;
    block = std::max(1, std::min(block, n));
    auto at = [&](int i, int j) { return A + static_cast<std::size_t>(j) * lda + i; };
    int info = 0;  // first non-positive pivot (1-based), 0 while the factorisation goes on
    spin_barrier barrier;
    blas_threads_single();
    // Right-looking blocked factorisation A = U^T U in one parallel region. Step k: the diagonal
    // block is factorised (by thread 0, at the end of the previous step), every thread solves
    // its share of the block row U12 = U11^-T A12, and after a meeting updates its share of the
    // trailing upper triangle A22 -= U12^T U12, thread 0 taking the next diagonal block first
    // and factorising it as soon as it is up to date.
#pragma omp parallel num_threads(team)
    {
        const int nt = omp_get_num_threads(), t = omp_get_thread_num();
        const double one = 1.0;
        if (t == 0) {
            int kb = block, local = 0;
            dpotrf_("U", &kb, at(0, 0), &lda, &local, 1);
            if (local != 0) info = local;
        }
        barrier.wait(nt);
        for (int k0 = 0; k0 < n && info == 0; k0 += block) {
            const int kb = std::min(block, n - k0), c0 = k0 + kb;
            if (c0 >= n) break;
            // Block row: columns [c0, n) in equal widths.
            {
                const int w = n - c0, b0 = c0 + static_cast<int>(static_cast<long long>(w) * t / nt),
                          b1 = c0 + static_cast<int>(static_cast<long long>(w) * (t + 1) / nt), m = b1 - b0;
                if (m > 0) dtrsm_("L", "U", "T", "N", &kb, &m, &one, at(k0, k0), &lda, at(k0, b0), &lda, 1, 1, 1, 1);
            }
            barrier.wait(nt);
            // Trailing update by shares of the triangle; thread 0's share holds the next diagonal block.
            const int nb_next = std::min(block, n - c0);
            int b0 = triangle_split(c0, n, t, nt), b1 = triangle_split(c0, n, t + 1, nt);
            const int first_end = std::max(triangle_split(c0, n, 1, nt), c0 + nb_next);
            if (t == 0) b1 = first_end;
            else b0 = std::max(b0, first_end), b1 = std::max(b1, first_end);
            if (t == nt - 1) b1 = n;
            const int m = b1 - b0;
            if (m > 0) {
                const int rows = b0 - c0;
                if (rows > 0)
                    blas_gemm('T', 'N', rows, m, kb, -1.0, at(k0, c0), lda, at(k0, b0), lda, 1.0, at(c0, b0), lda);
                blas_syrk('U', 'T', m, kb, -1.0, at(k0, b0), lda, 1.0, at(b0, b0), lda);
            }
            if (t == 0) {
                int nb = nb_next, local = 0;
                dpotrf_("U", &nb, at(c0, c0), &lda, &local, 1);
                if (local != 0) info = c0 + local;
            }
            barrier.wait(nt);
        }
    }
    blas_threads_restore();
    return info;
}

Matrix zeros(int r, int c) {
    Matrix m;
    assign_matrix_on_large_pages(m, r, c);
    return m;
}

void shape(Matrix& m, int r, int c) {
    m.rows = r < 0 ? 0 : r;
    m.cols = c < 0 ? 0 : c;
    const std::size_t n = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
    if (n <= m.data.size()) {
        m.data.resize(n);
        return;
    }
    std::vector<double> kept;
    kept.swap(m.data);
    assign_on_large_pages(m.data, n, 0.0);
    std::copy(kept.begin(), kept.end(), m.data.begin());
}

}  // namespace pravik::nao_detail
