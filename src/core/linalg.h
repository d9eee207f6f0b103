#pragma once
// The program's one door to LAPACK and BLAS: symmetric eigenproblems, the singular value
// decomposition with a fallback driver, thin pass-throughs to DGEMM and DGER, a QR
// orthonormalisation, and the program-wide BLAS thread count.
//
// All matrices are dense, column-major, leading dimension = row count unless an explicit lda is
// passed. Workspace is allocated per call, so every wrapper may run concurrently inside a
// parallel region on different data.
//
// Failure behaviour of the eigen and SVD wrappers: when `status` is given, LAPACK's INFO is
// returned through it (0 on success) and nothing is printed (the outputs are then undefined);
// when `status` is null, a failure prints one list-directed line naming the routine on standard
// output and stops the program with status 1.
#include <functional>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Eigenpairs of the symmetric n x n matrix A (upper triangle used). w(0..n-1) = eigenvalues in
// descending order; column j of V (n x n) = eigenvector of w(j). A is left holding the
// eigenvectors in LAPACK's ascending order.
void sym_eigen(double* A, double* w, double* V, int n, int* status = nullptr);
// sym_eigen through dsyevd_info_team.
void sym_eigen_team(double* A, double* w, double* V, int n, int* status = nullptr);
// Eigenvalues only, in descending order. A is destroyed.
void sym_eigenvalues(double* A, double* w, int n, int* status = nullptr);
// Plain DSYEVD (UPLO "U", leading dimension lda) after a workspace query, never stopping:
// ascending eigenvalues in w, eigenvectors over A when jobz is 'V'. Returns LAPACK's INFO;
// *query_failed (when given) tells whether the workspace query itself failed.
int dsyevd_info(char jobz, int n, double* A, int lda, double* w, bool* query_failed = nullptr);
// The same result for the analysis's large eigenproblems: with vectors, from order 400 on and with
// several threads saved (outside parallel regions), the reduction to tridiagonal form, its
// eigensystem and the back-transformation run on a team; the last bits then differ from DSYEVD's. Smaller problems, one thread: dsyevd_info.
int dsyevd_info_team(char jobz, int n, double* A, int lda, double* w, bool* query_failed = nullptr);
// DSTEDC("I") on a team of threads: the symmetric tridiagonal matrix with diagonal d(0..n-1) and
// off-diagonal e(0..n-2) gets its eigenvalues in ascending order in d and its orthonormal
// eigenvectors in the columns of Z (n x n, leading dimension ldz). e is destroyed. Divide and
// conquer: independent leaves and merges run concurrently, a large merge is shared over the team.
// The result does not depend on the team size. Returns LAPACK's INFO (0 on success). The columns
// of Z are left in the order the merges leave them: column column_of[j] (n entries) belongs to
// d[j], so that a caller who transforms them further sorts them only when it copies them out.
int tridiagonal_eigen_on_team(int n, double* d, double* e, double* Z, int ldz, int team, int* column_of);
// Thin SVD A = U * diag(s) * VT with k = min(m, n): U is m x k (ld m), s has k entries in
// descending order, VT is k x n (ld k). DGESDD first, DGESVD when DGESDD fails. A is destroyed.
// k = 0 is an immediate success; a negative m or n fails with DGESVD's INFO (-3 or -4).
void svd_with_fallback(double* A, int m, int n, double* U, double* s, double* VT, int* status = nullptr);

// Matrix forms of the three: the outputs are (re)sized here; A must be square for the eigen
// wrappers (its row count is n).
void sym_eigen(Matrix& A, std::vector<double>& w, Matrix& V, int* status = nullptr);
void sym_eigenvalues(Matrix& A, std::vector<double>& w, int* status = nullptr);
void svd_with_fallback(Matrix& A, Matrix& U, std::vector<double>& s, Matrix& VT, int* status = nullptr);

// Exactly DGEMM: C = alpha * op(A) * op(B) + beta * C, op given by 'N' or 'T'. A product large
// enough for several threads is computed in tiles of C fixed by its shape, one thread each, so
// every team gives the same bits; each element is summed over k as by one call, so with kernels
// that round alike wherever a product is cut those are the one-thread call's bits (OpenBLAS's
// AVX-512 kernels treat the edges of a tile differently: round-off only there).
void blas_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
               const double* B, int ldb, double beta, double* C, int ldc);
// Matrix form: C = alpha * op(A) * op(B) + beta * C. When beta == 0 and C does not have the
// shape of the product, C is resized (and zeroed) first.
void blas_gemm(char transa, char transb, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C);
// Exactly DGER: A = alpha * x * y^T + A.
void rank1_update(int m, int n, double alpha, const double* x, int incx, const double* y, int incy, double* A,
                  int lda);

// Replaces the m x n matrix A (m >= n) by the n orthonormal columns of its Q factor
// (DGEQRF + DORGQR). rank = number of |R(i,i)| greater than tol * max|R(j,j)|; rank 0 and A as
// DGEQRF left it when DGEQRF fails.
void qr_orthonormalize(double* A, int m, int n, int& rank, double tol = 1e-10);

// Program-wide BLAS thread count (initially 1). The saved count is the most threads a BLAS or
// LAPACK call may use; the library itself runs on one thread between calls, and the wrappers of
// this module give a call more threads only when its work is large enough (threads_for_work).
// One thread for the small products keeps the library's worker pool asleep: woken for a small
// call, its workers spin for a while afterwards and take the cores from the OpenMP team.
void set_blas_threads(int n);      // saves max(n, 1); the library stays on one thread
void blas_threads_single();        // no call gets more than one thread until the matching restore
void blas_threads_restore();       // ends the innermost blas_threads_single
int saved_blas_threads();          // the saved count
// Online processors less the tasks the kernel counts as runnable right now (the calling thread
// excluded), at least 1; all processors when the count cannot be read.
int idle_cores();

// Permutation of a pure shell's n components (order m = 0, +1, -1, +2, -2, ...) with the pairs
// +(i+1)/-(i+1) whose bit i is set in mask swapped. perm receives 1-based positions (n entries,
// caller-sized); n_perm = 2^((n-1)/2), the number of masks worth trying (0 when n < 0 or when
// that count does not fit a 32-bit integer).
void pair_swap_permutation(int mask, int n, int* perm, int& n_perm);
void pair_swap_permutation(int mask, int n, std::vector<int>& perm, int& n_perm);

// Kinds of library work: products (DGEMM, DSYRK, DTRMM), whose threads meet once per call, and
// reductions (the tridiagonal and bidiagonal reductions inside DSYEVD, DSYGVD and the SVD), whose
// threads meet once per column in a matrix-vector product: on a busy machine each meeting waits
// for the slowest thread, so a reduction gets at most half the saved count (at least 2), and
// with the OpenMP build of the library, whose threads sleep between calls, one thread.
enum class blas_kind { product, reduction };

// Threads worth giving one BLAS/LAPACK call of about `flops` floating-point operations: 1 inside
// an OpenMP parallel region (the team already holds the cores, and the library's thread count is
// program-wide), between blas_threads_single and its restore, or for work below about two
// milliseconds per thread; otherwise the saved count, capped by the work and the kind.
int threads_for_work(double flops, blas_kind kind = blas_kind::product);
// Operation counts of the common calls, for threads_for_work and blas_work_threads.
double gemm_flops(int m, int n, int k);        // 2 m n k
double sym_eigen_flops(int n, bool vectors);   // DSYEVD/DSYGVD, n x n, with or without vectors
double svd_flops(int m, int n);                // thin SVD of an m x n matrix

// Threads for an OpenMP region of about `work_ns` nanoseconds of serial work. Starting or waking a
// team costs far more than a small region saves (on a virtual machine creating a thread alone
// takes a few hundred microseconds), so a region runs on one thread below kTeamMinWork and
// otherwise gets one thread per kTeamWorkPerThread, at most the OpenMP thread count. A small
// molecule then never starts a team. Every region that uses this gives results that do not
// depend on its team size.
inline constexpr double kTeamMinWork = 5.0e5;
inline constexpr double kTeamWorkPerThread = 1.0e5;
int team_for_work(double work_ns);
// The same for the regions of loading and analysis, which run once each: the first of them to get
// a team also pays for starting its threads (about three milliseconds for seven), so a region
// gets a team only from that much work on. Later teams reuse the started threads.
inline constexpr double kAnalysisTeamMinWork = 3.0e6;
// A loop of `items` iterations gets at most that many threads.
inline int analysis_team(double work_ns, long long items = 1LL << 40) {
    const int team = work_ns >= kAnalysisTeamMinWork ? team_for_work(work_ns) : 1;
    return items < team ? static_cast<int>(items < 1 ? 1 : items) : team;
}
// The same for a loop of `items` tasks shared out `chunk` at a time, of about work_ns in all and
// at most largest_ns each: a team takes off at most the work beside the largest chunk, which one
// thread does whole (a few atoms with large basis sets, where the heavy atom is most of it), and
// gets no more threads than there are chunks.
inline int analysis_team_for_tasks(double work_ns, double largest_ns, long long items, int chunk = 1) {
    const long long chunks = chunk > 1 ? (items + chunk - 1) / chunk : items;
    const double largest_chunk = largest_ns * (chunk > 1 ? chunk : 1);
    return analysis_team(work_ns > largest_chunk ? work_ns - largest_chunk : 0.0, chunks);
}
// Serial nanoseconds per floating-point operation of the small products and eigenproblems of
// per-atom and per-shell blocks (about ten Gflop/s on one core).
inline constexpr double kSmallGemmNsPerFlop = 0.1;

// Scoped BLAS thread count for a call made directly to the library (a LAPACK routine this module
// does not wrap): outside a parallel region, gives the library and this thread's OpenMP count
// threads_for_work(flops, kind) threads until the end of the scope, then restores both.
class blas_work_threads {
public:
    explicit blas_work_threads(double flops, blas_kind kind = blas_kind::product);
    ~blas_work_threads();
    blas_work_threads(const blas_work_threads&) = delete;
    blas_work_threads& operator=(const blas_work_threads&) = delete;

private:
    int threads_;
    int omp_saved_;  // this thread's OpenMP thread count before the scope; 0 inside a parallel region
};

// body(i0, j0, rows, cols) for the square tiles of side `tile` of the lower (or upper) triangle
// of an n x n result, column by column (i0 == j0 on the diagonal), shared out over `team` threads
// in one region, or in turn on the calling thread when team is 1, with the library on one thread
// for every tile. The tiles are fixed by n and tile, so the result does not depend on the team.
// Inside a parallel region the program-wide thread setting is left alone.
void for_triangle_tiles(int n, int tile, bool lower, int team, const std::function<void(int, int, int, int)>& body);

}  // namespace pravik

namespace pravik {

// DSYRK: C = alpha * A * A^T + beta * C (trans 'N', A n x k) or alpha * A^T * A + beta * C
// (trans 'T', A k x n), written into the uplo ('L' or 'U') triangle of the n x n C only. A product
// large enough for several threads is formed in fixed tiles of that triangle at any thread count
// (its last bits those of the tiles, not of one call), so the thread count does not change them.
void blas_syrk(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
               int ldc);
// A(j, i) = A(i, j) for every i > j of the square A: the upper triangle becomes the exact mirror
// image of the lower one (tiles in parallel).
void mirror_lower_triangle(Matrix& A);

}  // namespace pravik
