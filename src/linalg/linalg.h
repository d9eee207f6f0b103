#pragma once
// The program's one door to LAPACK and BLAS: symmetric eigenproblems, the singular value
// decomposition with a fallback driver, thin pass-throughs to DGEMM and DGER, a QR
// orthonormalisation, and (through the headers below) the program-wide BLAS thread count and the
// tiled products.
//
// All matrices are dense, column-major, leading dimension = row count unless an explicit lda is
// passed. Workspace is allocated per call, so every wrapper may run concurrently inside a
// parallel region on different data.
//
// Failure behaviour of the eigen and SVD wrappers: when `status` is given, LAPACK's INFO is
// returned through it (0 on success) and nothing is printed (the outputs are then undefined);
// when `status` is null, a failure prints one list-directed line naming the routine on standard
// output and stops the program with status 1.
#include <vector>

#include "core/matrix.h"
#include "linalg/products.h"
#include "linalg/threads.h"

namespace pravik {

// Eigenpairs of the symmetric n x n matrix A (upper triangle used). w(0..n-1) = eigenvalues in
// descending order; column j of V (n x n) = eigenvector of w(j). A is left holding the
// eigenvectors in LAPACK's ascending order.
void sym_eigen(double* A, double* w, double* V, int n, int* status = nullptr);
// sym_eigen through dsyevd_info_team (team_eigen.h): the team path for large orders.
void sym_eigen_team(double* A, double* w, double* V, int n, int* status = nullptr);
// Eigenvalues only, in descending order. A is destroyed.
void sym_eigenvalues(double* A, double* w, int n, int* status = nullptr);
// Plain DSYEVD (UPLO "U", leading dimension lda) after a workspace query, never stopping:
// ascending eigenvalues in w, eigenvectors over A when jobz is 'V'. Returns LAPACK's INFO;
// *query_failed (when given) tells whether the workspace query itself failed.
int dsyevd_info(char jobz, int n, double* A, int lda, double* w, bool* query_failed = nullptr);
// Thin SVD A = U * diag(s) * VT with k = min(m, n): U is m x k (ld m), s has k entries in
// descending order, VT is k x n (ld k). DGESDD first, DGESVD when DGESDD fails. A is destroyed.
// k = 0 is an immediate success; a negative m or n fails with DGESVD's INFO (-3 or -4).
void svd_with_fallback(double* A, int m, int n, double* U, double* s, double* VT, int* status = nullptr);

// Matrix forms of the three: the outputs are (re)sized here; A must be square for the eigen
// wrappers (its row count is n).
void sym_eigen(Matrix& A, std::vector<double>& w, Matrix& V, int* status = nullptr);
void sym_eigenvalues(Matrix& A, std::vector<double>& w, int* status = nullptr);
void svd_with_fallback(Matrix& A, Matrix& U, std::vector<double>& s, Matrix& VT, int* status = nullptr);

// Exactly DGER: A = alpha * x * y^T + A.
void rank1_update(int m, int n, double alpha, const double* x, int incx, const double* y, int incy, double* A,
                  int lda);

// Replaces the m x n matrix A (m >= n) by the n orthonormal columns of its Q factor
// (DGEQRF + DORGQR). rank = number of |R(i,i)| greater than tol * max|R(j,j)|; rank 0 and A as
// DGEQRF left it when DGEQRF fails.
void qr_orthonormalize(double* A, int m, int n, int& rank, double tol = 1e-10);

// Permutation of a pure shell's n components (order m = 0, +1, -1, +2, -2, ...) with the pairs
// +(i+1)/-(i+1) whose bit i is set in mask swapped. perm receives 1-based positions (n entries,
// caller-sized); n_perm = 2^((n-1)/2), the number of masks worth trying (0 when n < 0 or when
// that count does not fit a 32-bit integer).
void pair_swap_permutation(int mask, int n, int* perm, int& n_perm);
void pair_swap_permutation(int mask, int n, std::vector<int>& perm, int& n_perm);

}  // namespace pravik
