#pragma once
// Matrix products and the Cholesky factorisation for large matrices, cut into parts fixed by the
// shape of the problem and shared out over a team, each part a one-thread library call: the team
// size changes the speed, never the bits. The library's own threads would split a product into a
// fixed part per thread and meet inside it, so a thread that loses its core holds up all the
// others, and thin products split badly.
#include <functional>

#include "core/matrix.h"

namespace pravik {

// Exactly DGEMM: C = alpha * op(A) * op(B) + beta * C, op given by 'N' or 'T'. A product large
// enough that a team could ever pay is computed in tiles of C fixed by its shape, whatever the
// thread count, so every team gives the same bits; each element is summed over k as by one call,
// so with kernels that round alike wherever a product is cut those are the one-call bits
// (OpenBLAS's AVX-512 kernels treat the edges of a tile differently: round-off only there).
void blas_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
               const double* B, int ldb, double beta, double* C, int ldc);
// blas_gemm, also for a product too small for the library's threads (below 2 kFlopsPerThread)
// but large enough for a team of the policy (team_for_work): it is formed in the same fixed tiles
// whatever the team, so its bits do not depend on the thread count either.
void blas_gemm_team(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                    const double* B, int ldb, double beta, double* C, int ldc);
// Matrix form: C = alpha * op(A) * op(B) + beta * C. When beta == 0 and C does not have the
// shape of the product, C is resized (and zeroed) first.
void blas_gemm(char transa, char transb, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C);

// DSYRK: C = alpha * A * A^T + beta * C (trans 'N', A n x k) or alpha * A^T * A + beta * C
// (trans 'T', A k x n), written into the uplo ('L' or 'U') triangle of the n x n C only. A product
// large enough for several threads is formed in fixed tiles of that triangle at any thread count
// (its last bits those of the tiles, not of one call), so the thread count does not change them.
void blas_syrk(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
               int ldc);

// out = A^T B (n x n, leading dimension n; A and B k x n, leading dimensions lda and ldb) for a
// product known to be symmetric (X^T M X with M symmetric): the lower triangle in fixed square
// tiles shared out over a team, the upper triangle its exact mirror image. out must hold n x n.
void symmetric_gemm_tn(int n, int k, const double* A, int lda, const double* B, int ldb, Matrix& out);

// body(i0, j0, rows, cols) for the tiles of side `tile` of an m x n result (the last row and
// column of tiles take the rest), column of tiles by column of tiles, shared out over `team`
// threads in one region like for_triangle_tiles. The tiles are fixed by m, n and tile.
void for_grid_tiles(int m, int n, int tile, int team, const std::function<void(int, int, int, int)>& body);

// A(j, i) = A(i, j) for every i > j of the square A: the upper triangle becomes the exact mirror
// image of the lower one (tiles in parallel).
void mirror_lower_triangle(Matrix& A);

// body(i0, j0, rows, cols) for the square tiles of side `tile` of the lower (or upper) triangle
// of an n x n result, column by column (i0 == j0 on the diagonal), shared out over `team` threads
// in one region, or in turn on the calling thread when team is 1, with the library on one thread
// for every tile. The tiles are fixed by n and tile, so the result does not depend on the team.
// Inside a parallel region the program-wide thread setting is left alone.
void for_triangle_tiles(int n, int tile, bool lower, int team, const std::function<void(int, int, int, int)>& body);

// DPOTRF, upper triangle: the Cholesky factor U (A = U^T U) over the upper triangle of the n x n
// A. Returns LAPACK's info (> 0: A is not positive definite). From order kTeamCholeskyMinOrder on
// by dpotrf_team with blocks of kCholeskyBlock at any thread count (a team of one when there are
// no threads), below it by the library on one thread.
inline constexpr int kTeamCholeskyMinOrder = 384;
inline constexpr int kCholeskyBlock = 96;
int dpotrf(int n, double* A, int lda);

// The same factorisation by blocks of `block` columns in one parallel region of `team` threads,
// each step's block-row solve and trailing update cut into parts fixed by n and the block, shared
// out as one-thread library calls, so that the factor does not depend on the team. Returns the
// 1-based column of the first non-positive pivot (0 on success): with the same pass or fail as
// the library's DPOTRF, the column may differ by round-off, and where it fails the columns after
// it are left part-way.
int dpotrf_team(int n, double* A, int lda, int team, int block);

}  // namespace pravik
