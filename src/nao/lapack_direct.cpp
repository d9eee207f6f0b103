/*
 * Gives the NAO stages their matrix products, symmetric eigenproblems and matrix storage. The
 * eigensolvers hand LAPACK's info code back instead of acting on it, so the calling stage decides
 * what a failure means. Matrices are column-major with explicit leading dimensions, and storage is
 * either cleared by zeros or reshaped by shape with old values left in place.
 */
#include "nao/lapack_direct.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/linalg.h"
#include "linalg/team_eigen.h"
#include "platform/large_pages.h"
#include "linalg/lapack.h"

namespace pravik::nao_detail {

void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc) {
    if (m <= 0 || n <= 0) return;
    // With beta = 0 the entries are set rather than multiplied, so NaN or stale values in C do not
    // survive.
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
    // Work sizes of -1 make this call only report the sizes it wants, in wq and iwq; the second
    // call does the solve and overwrites B with its Cholesky factor.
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

Matrix zeros(int r, int c) {
    Matrix m;
    assign_matrix_on_large_pages(m, r, c);
    return m;
}

// Works by element count, not by shape: going from 4 x 3 to 3 x 3 keeps the first 9 values in flat
// order, which then stand for other matrix entries.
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
