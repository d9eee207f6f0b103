#pragma once
// Direct LAPACK/BLAS calls of the NAO build. The NAO stages run their small eigenproblems inside
// OpenMP worker threads and must report failures themselves (never stop the program), so they
// call the library here instead of going through the stopping wrappers.
#include "core/matrix.h"

namespace pravik::nao_detail {

// C = alpha * op(A) * op(B) + beta * C (DGEMM). Products with a zero dimension do nothing.
void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc);

// out = A^T B (n x n; A and B k x n, leading dimensions lda and ldb) for a product known to be
// symmetric (X^T M X with M symmetric): the lower triangle in fixed square tiles shared out over
// the threads, the upper triangle copied from it. out is given the shape n x n.
void symmetric_gemm_tn(int n, int k, const double* A, int lda, const double* B, int ldb, Matrix& out);

// DSYEVD's result for the n x n symmetric A (upper triangle, leading dimension lda) through
// dsyevd_info_team: eigenvalues in w in ascending order, eigenvectors overwrite A when jobz = 'V'.
// Large orders with vectors run on the team when there is one (equal to DSYEVD up to round-off).
// Returns LAPACK's info; *failed_query is set true when the workspace query failed.
int dsyevd(char jobz, int n, double* A, int lda, double* w, bool* failed_query);

// DSYGVD, itype 1: A v = lambda B v (upper triangles), eigenvalues ascending in w, B-normalised
// eigenvectors overwrite A. Workspace query first. Same return convention as dsyevd.
int dsygvd(int n, double* A, int lda, double* B, int ldb, double* w, bool* failed_query);

// DPOTRF, upper triangle: the Cholesky factor U (A = U^T U) over the upper triangle of the n x n
// A. Returns LAPACK's info (> 0: A is not positive definite). Large orders on several threads
// (dpotrf_team), small ones and one-thread runs by the library on one thread.
int dpotrf(int n, double* A, int lda);

// The same factorisation by blocks of `block` columns in one parallel region of `team` threads,
// each step's block-row solve and trailing update shared out as one-thread library calls. Returns
// the 1-based column of the first non-positive pivot (0 on success): with the same pass or fail as
// dpotrf, the column may differ by round-off, and where it fails the columns after it are left
// part-way.
int dpotrf_team(int n, double* A, int lda, int team, int block);

// An r x c matrix of zeros; large storage goes on huge pages, so that its first touch takes a
// few page faults instead of one per 4 KiB.
Matrix zeros(int r, int c);

// Gives m the shape r x c. Storage of the right size is kept as it is (no clearing), for
// matrices that a product overwrites whole; fresh large storage goes on huge pages.
void shape(Matrix& m, int r, int c);

}  // namespace pravik::nao_detail
