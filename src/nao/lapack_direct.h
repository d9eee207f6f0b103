#pragma once
// Direct LAPACK/BLAS calls of the NAO build. The NAO stages run their small eigenproblems inside
// OpenMP worker threads and must report failures themselves (never stop the program), so they
// call the library here instead of going through the stopping wrappers.
#include "core/matrix.h"

namespace pravik::nao_detail {

// C = alpha * op(A) * op(B) + beta * C (DGEMM). Products with a zero dimension do nothing.
void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc);

// DSYEVD's result for the n x n symmetric A (upper triangle, leading dimension lda) through
// dsyevd_info_team: eigenvalues in w in ascending order, eigenvectors overwrite A when jobz = 'V'.
// Large orders with vectors take the team path at every thread count (DSYEVD up to round-off).
// Returns LAPACK's info; *failed_query is set true when the workspace query failed.
int dsyevd(char jobz, int n, double* A, int lda, double* w, bool* failed_query);

// DSYGVD, itype 1: A v = lambda B v (upper triangles), eigenvalues ascending in w, B-normalised
// eigenvectors overwrite A. Workspace query first. Same return convention as dsyevd.
int dsygvd(int n, double* A, int lda, double* B, int ldb, double* w, bool* failed_query);

// An r x c matrix of zeros; large storage goes on huge pages, so that its first touch takes a
// few page faults instead of one per 4 KiB.
Matrix zeros(int r, int c);

// Gives m the shape r x c. Storage of the right size is kept as it is (no clearing), for
// matrices that a product overwrites whole; fresh large storage goes on huge pages.
void shape(Matrix& m, int r, int c);

}  // namespace pravik::nao_detail
