/*
 * Gives C++ code direct access to Fortran dense linear algebra: extern "C" keeps the names
 * unmangled so that they match the library's symbols. The BLAS and LAPACK arguments go by address
 * except the hidden lengths, so even a constant such as a size or a scale factor needs a named
 * variable. Matrices are column-major with a separate leading dimension. LAPACK reports through
 * info: 0 is success, a negative value names the rejected argument (-4 is the fourth), a positive
 * one is a numerical failure. Where a routine takes lwork, passing -1 only asks for the best size,
 * returned in work[0], so callers normally make two calls.
 */
#pragma once
// The BLAS and LAPACK routines the program calls, declared once (Fortran entry points, 32-bit
// integers). Character arguments are followed by their hidden lengths, which gfortran-built
// libraries expect as size_t after the visible arguments. Also the OpenBLAS thread controls.
#include <cstddef>

extern "C" {

// BLAS
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transa_len, std::size_t transb_len);
// Only the triangle of C named by uplo is written; a caller that needs the full symmetric matrix
// must mirror it afterwards.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t uplo_len, std::size_t trans_len);
void dsyr2k_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
             const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc,
             std::size_t uplo_len, std::size_t trans_len);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t uplo_len, std::size_t trans_len, std::size_t diag_len);
// B is overwritten by the solution. There is no test for a singular triangle, so a zero on a
// non-unit diagonal ends in Inf or NaN rather than in an error code.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t side_len,
            std::size_t uplo_len, std::size_t transa_len, std::size_t diag_len);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c, const double* s);
double dnrm2_(const int* n, const double* x, const int* incx);

// LAPACK: symmetric eigenproblems and their parts
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
// Both inputs are overwritten, b by its Cholesky factor. An info above n means that b is not
// positive definite: with n = 10, info = 13 points to its leading minor of order 3.
void dsygvd_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
             const int* ldb, double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobz_len, std::size_t uplo_len);
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
            const int* ldb, double* w, double* work, const int* lwork, int* info, std::size_t jobz_len,
            std::size_t uplo_len);
// Reduces a to tridiagonal form, d holding n entries and e and tau n - 1 each. The reflectors stay
// in a, so a and tau must reach dorgtr_ unchanged and with the same uplo if the orthogonal matrix
// is wanted.
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e, double* tau,
             double* work, const int* lwork, int* info, std::size_t uplo_len);
void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t compz_len);
// Eigenvalues only, ascending in d; e is destroyed, so copy it first if the tridiagonal matrix is
// needed again.
void dsterf_(const int* n, double* d, double* e, int* info);
void dsteqr_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             int* info, std::size_t compz_len);
void dorgtr_(const char* uplo, const int* n, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info, std::size_t uplo_len);
void dlaed1_(const int* n, double* d, double* q, const int* ldq, int* indxq, const double* rho, const int* cutpnt,
             double* work, int* iwork, int* info);
// Finds one root of the secular equation per call. The index i is 1-based, d must be in ascending
// order and rho positive.
void dlaed4_(const int* n, const int* i, const double* d, const double* z, double* delta, const double* rho,
             double* dlam, int* info);
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
double dlanst_(const char* norm, const int* n, const double* d, const double* e, std::size_t norm_len);
void dlascl_(const char* type, const int* kl, const int* ku, const double* cfrom, const double* cto, const int* m,
             const int* n, double* a, const int* lda, int* info, std::size_t type_len);
double dlamch_(const char* cmach, std::size_t cmach_len);

// LAPACK: singular values, factorisations and solves
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s, double* u,
             const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* iwork, int* info,
             std::size_t jobz_len);
// Unlike dgesdd_ it takes no integer workspace, and the left and right vectors are chosen
// separately; jobu and jobvt may not both be "O", since both would overwrite a.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t jobu_len, std::size_t jobvt_len);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
// Expands the reflectors left by dgeqrf_ into explicit orthonormal columns, in place. It needs m
// >= n >= k, and R is lost, so anything wanted from R must be read before this call.
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
// A positive info = i means that the leading minor of order i is not positive definite and the
// factorisation stopped there. The opposite triangle of a is not referenced.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
            int* info, std::size_t uplo_len);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Needs the factors and the 1-based pivots exactly as dgetrf_ left them; one factorisation can
// serve many right-hand sides.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, std::size_t trans_len);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);

// OpenBLAS
void openblas_set_num_threads(int num_threads);
int openblas_get_num_threads(void);
int openblas_get_parallel(void);  // 0 sequential, 1 pthread build, 2 OpenMP build
char* openblas_get_corename(void);
}
