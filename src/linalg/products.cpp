#include "linalg/products.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/spin_barrier.h"
#include "linalg/threads.h"

namespace pravik {

namespace {

// Tiles of a threaded product with an m x n result over k: 256 x 128 keeps a one-thread product
// near its full speed; narrower tiles for small products, until there are enough to share out
// evenly over eight threads. Every tile keeps more than a million multiply-adds (a sliver left at
// the end joins the tile before it): below that the library may switch to kernels for small
// products, which round differently from the one call the tiles stand for.
constexpr double kMinTileWork = 1.0e6;
bool small_tile(int rows, int cols, int k) { return static_cast<double>(rows) * cols * k <= kMinTileWork; }

struct gemm_tiles {
    int rows = 0, cols = 0;          // tile size
    int row_count = 0, col_count = 0;  // tiles down and across; the last of each takes the rest
};

gemm_tiles gemm_tile_shape(int m, int n, int k) {
    constexpr int kMinTiles = 32;
    gemm_tiles t{256, 128, 0, 0};
    const auto count = [&](int r, int c) { return static_cast<long long>((m + r - 1) / r) * ((n + c - 1) / c); };
    const auto fits = [&](int r, int c) { return !small_tile(std::min(r, m), std::min(c, n), k); };
    while (count(t.rows, t.cols) < kMinTiles) {
        if (t.rows > 64 && t.rows >= 2 * t.cols && fits(t.rows / 2, t.cols)) t.rows /= 2;
        else if (t.cols > 32 && fits(t.rows, t.cols / 2)) t.cols /= 2;
        else if (t.rows > 64 && fits(t.rows / 2, t.cols)) t.rows /= 2;
        else break;
    }
    t.row_count = (m + t.rows - 1) / t.rows;
    t.col_count = (n + t.cols - 1) / t.cols;
    // The last row and column of tiles: merge a sliver into its neighbour.
    for (;;) {
        const int last_rows = m - (t.row_count - 1) * t.rows, last_cols = n - (t.col_count - 1) * t.cols;
        const bool thin_rows = small_tile(last_rows, std::min(last_cols, t.cols), k);
        const bool thin_cols = small_tile(std::min(last_rows, t.rows), last_cols, k);
        if (thin_rows && t.row_count > 1) --t.row_count;
        else if (thin_cols && t.col_count > 1) --t.col_count;
        else break;
    }
    return t;
}

// Start and size of tile t of `count` along a dimension of `total`, tiles of `size` but the last,
// which takes the rest.
inline void tile_span(int t, int count, int size, int total, int& start, int& extent) {
    start = t * size;
    extent = t + 1 < count ? size : total - start;
}

// tile(t) for t = 0 .. n_tiles - 1, shared out over a team of at most `team` threads in one
// region, or in turn on the calling thread, with the library on one thread for every tile (the
// OpenMP build of the library takes its threads from this thread's OpenMP count outside a
// region, also in a region of one thread). Inside a parallel region the program-wide thread
// setting is left alone.
void run_tiles(int n_tiles, int team, const std::function<void(int)>& tile) {
    team = std::max(1, std::min(team, n_tiles));
    const blas_work_threads one_thread(0.0);
    std::optional<blas_single_scope> single;
    if (!omp_in_parallel()) single.emplace();
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
    for (int t = 0; t < n_tiles; ++t) tile(t);
}

// Tiles of C fixed by the shape, each one product on one thread, shared out over a team of at
// most `team` threads in one region, or in turn on one thread. Every element of C is summed over
// k as by a single call, whatever tile holds it.
void gemm_in_tiles(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                   const double* B, int ldb, double beta, double* C, int ldc, int team) {
    const gemm_tiles tiles = gemm_tile_shape(m, n, k);
    const int row_tiles = tiles.row_count, n_tiles = tiles.row_count * tiles.col_count;
    const bool ta = transa != 'N' && transa != 'n', tb = transb != 'N' && transb != 'n';
    run_tiles(n_tiles, team, [&](int t) {
        // Down the rows first: consecutive tiles share their columns of op(B).
        int i0 = 0, rows = 0, j0 = 0, cols = 0;
        tile_span(t % row_tiles, row_tiles, tiles.rows, m, i0, rows);
        tile_span(t / row_tiles, tiles.col_count, tiles.cols, n, j0, cols);
        const double* a = A + (ta ? static_cast<std::size_t>(i0) * lda : static_cast<std::size_t>(i0));
        const double* b = B + (tb ? static_cast<std::size_t>(j0) : static_cast<std::size_t>(j0) * ldb);
        dgemm_(&transa, &transb, &rows, &cols, &k, &alpha, a, &lda, b, &ldb, &beta,
               C + static_cast<std::size_t>(j0) * ldc + i0, &ldc, 1, 1);
    });
}

}  // namespace

void blas_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
               const double* B, int ldb, double beta, double* C, int ldc) {
    const double flops = gemm_flops(m, n, k);
    if (m <= 0 || n <= 0 || !(flops >= 2.0 * kFlopsPerThread)) {
        const blas_work_threads one_thread(0.0);
        dgemm_(&transa, &transb, &m, &n, &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc, 1, 1);
        return;
    }
    gemm_in_tiles(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, threads_for_work(flops));
}

void blas_gemm_team(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                    const double* B, int ldb, double beta, double* C, int ldc) {
    const double flops = gemm_flops(m, n, k);
    if (flops >= 2.0 * kFlopsPerThread || m <= 0 || n <= 0 || k <= 0) {
        blas_gemm(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
        return;
    }
    gemm_in_tiles(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc,
                  team_for_work(flops * kSmallGemmNsPerFlop));
}

void blas_gemm(char transa, char transb, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C) {
    const bool ta = transa == 'T' || transa == 't';
    const bool tb = transb == 'T' || transb == 't';
    const int m = ta ? A.cols : A.rows;
    const int k = ta ? A.rows : A.cols;
    const int n = tb ? B.rows : B.cols;
    if (beta == 0.0 && (C.rows != m || C.cols != n)) C.assign(m, n);
    if (m == 0 || n == 0) return;
    if (k == 0) {
        // An empty inner dimension: C = beta * C (DGEMM would do the same).
        for (double& c : C.data) c = beta == 0.0 ? 0.0 : beta * c;
        return;
    }
    blas_gemm(transa, transb, m, n, k, alpha, A.ptr(), std::max(1, A.rows), B.ptr(), std::max(1, B.rows), beta,
              C.ptr(), std::max(1, C.rows));
}
void blas_syrk(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
               int ldc) {
    const double flops = static_cast<double>(n) * n * k;
    // A product that may ever get a team is formed in square tiles of its triangle whatever the
    // thread count, so that its bits are the same on one thread and on many: DSYRK for the
    // diagonal tiles, DGEMM for the others, each on one thread, shared out in one region (the
    // library's threads meet inside each call, and a thread that loses its core holds them all up).
    if (n <= 0 || k <= 0 || !(flops >= 2.0 * kFlopsPerThread)) {
        const blas_work_threads one_thread(0.0);
        dsyrk_(&uplo, &trans, &n, &k, &alpha, A, &lda, &beta, C, &ldc, 1, 1);
        return;
    }
    const bool lower = uplo == 'L' || uplo == 'l', plain = trans == 'N' || trans == 'n';
    const char ta = plain ? 'N' : 'T', tb = plain ? 'T' : 'N';
    // One thread inside a parallel region (a team's member updating its share).
    for_triangle_tiles(n, 128, lower, threads_for_work(flops), [&](int i0, int j0, int rows, int cols) {
        // Rows i0.. of op(A): rows of A, or columns when transposed.
        const double* ai = A + (plain ? static_cast<std::size_t>(i0) : static_cast<std::size_t>(i0) * lda);
        const double* aj = A + (plain ? static_cast<std::size_t>(j0) : static_cast<std::size_t>(j0) * lda);
        double* c = C + static_cast<std::size_t>(j0) * ldc + i0;
        if (i0 == j0)
            dsyrk_(&uplo, &trans, &rows, &k, &alpha, ai, &lda, &beta, c, &ldc, 1, 1);
        else
            dgemm_(&ta, &tb, &rows, &cols, &k, &alpha, ai, &lda, aj, &lda, &beta, c, &ldc, 1, 1);
    });
}

void for_triangle_tiles(int n, int tile, bool lower, int team, const std::function<void(int, int, int, int)>& body) {
    if (n <= 0) return;
    const int nb = (n + tile - 1) / tile;
    std::vector<int> tile_row, tile_col;
    for (int bj = 0; bj < nb; ++bj)
        for (int bi = lower ? bj : 0; bi <= (lower ? nb - 1 : bj); ++bi) {
            tile_row.push_back(bi * tile);
            tile_col.push_back(bj * tile);
        }
    run_tiles(static_cast<int>(tile_row.size()), team, [&](int t) {
        const int i0 = tile_row[static_cast<std::size_t>(t)], j0 = tile_col[static_cast<std::size_t>(t)];
        body(i0, j0, std::min(tile, n - i0), std::min(tile, n - j0));
    });
}

void for_grid_tiles(int m, int n, int tile, int team, const std::function<void(int, int, int, int)>& body) {
    if (m <= 0 || n <= 0 || tile <= 0) return;
    const int mb = (m + tile - 1) / tile, nb = (n + tile - 1) / tile;
    run_tiles(mb * nb, team, [&](int t) {
        const int i0 = (t % mb) * tile, j0 = (t / mb) * tile;
        body(i0, j0, std::min(tile, m - i0), std::min(tile, n - j0));
    });
}

void mirror_lower_triangle(Matrix& A) {
    const int n = std::min(A.rows, A.cols);
    constexpr int tile = 64;
    const int nt = (n + tile - 1) / tile;
    // Tile pairs (bi >= bj) numbered row by row; each copies lower-tile columns into the upper tile.
    const long long pairs = static_cast<long long>(nt) * (nt + 1) / 2;
#pragma omp parallel for schedule(dynamic, 4) num_threads(team_for_work(static_cast<double>(n) * n))
    for (long long p = 0; p < pairs; ++p) {
        int bi = static_cast<int>((std::sqrt(8.0 * static_cast<double>(p) + 1.0) - 1.0) / 2.0);
        while (static_cast<long long>(bi) * (bi + 1) / 2 > p) --bi;
        while (static_cast<long long>(bi + 1) * (bi + 2) / 2 <= p) ++bi;
        const int bj = static_cast<int>(p - static_cast<long long>(bi) * (bi + 1) / 2);
        const int i0 = bi * tile, i1 = std::min(n, i0 + tile);
        const int j0 = bj * tile, j1 = std::min(n, j0 + tile);
        for (int i = i0; i < i1; ++i)
            for (int j = j0; j < std::min(j1, i); ++j) A(j, i) = A(i, j);
    }
}


void symmetric_gemm_tn(int n, int k, const double* A, int lda, const double* B, int ldb, Matrix& out) {
    // The lower triangle in square tiles, each one product on one thread, shared out over the
    // team in one region. The tiles are fixed by n, so every element is summed the same way
    // whatever the team.
    const double flops = gemm_flops(n, n, k) * 0.5;
    for_triangle_tiles(n, 128, true, team_for_work(flops * kSmallGemmNsPerFlop), [&](int i0, int j0, int rows, int cols) {
        const double* a = A + static_cast<std::size_t>(i0) * lda;
        const double* b = B + static_cast<std::size_t>(j0) * ldb;
        double* c = out.col(j0) + i0;
        if (k <= 0) {
            for (int j = 0; j < cols; ++j) std::fill_n(c + static_cast<std::size_t>(j) * n, rows, 0.0);
            return;
        }
        const double one = 1.0, zero = 0.0;
        dgemm_("T", "N", &rows, &cols, &k, &one, a, &lda, b, &ldb, &zero, c, &n, 1, 1);
    });
    mirror_lower_triangle(out);
}

namespace {

// Parts each step of the team Cholesky is cut into, whatever the team: a team of up to this
// many threads takes them in turn.
constexpr int kCholeskyParts = 8;

// Column where part p of `parts` parts of the trailing columns [c0, n) starts, the parts holding
// equal shares of the upper triangle (the update of column j costs about j - c0 rows).
int triangle_split(int c0, int n, int p, int parts) {
    const double w = n - c0;
    return c0 + static_cast<int>(std::lround(w * std::sqrt(static_cast<double>(p) / parts)));
}

}  // namespace

int dpotrf(int n, double* A, int lda) {
    if (n >= kTeamCholeskyMinOrder) {
        // The team meets twice per block step: a member without a core of its own holds up
        // every meeting, so it is a meeting team.
        const double flops = static_cast<double>(n) * n * n / 3.0;
        return dpotrf_team(n, A, lda, meeting_team(team_for_work(flops * kSmallGemmNsPerFlop)), kCholeskyBlock);
    }
    const blas_work_threads one_thread(0.0);
    int info = 0;
    dpotrf_("U", &n, A, &lda, &info, 1);
    return info;
}

int dpotrf_team(int n, double* A, int lda, int team, int block) {
    if (n <= 0) return 0;
    block = std::max(1, std::min(block, n));
    team = std::clamp(team, 1, kCholeskyParts);
    auto at = [&](int i, int j) { return A + static_cast<std::size_t>(j) * lda + i; };
    int info = 0;  // first non-positive pivot (1-based), 0 while the factorisation goes on
    spin_barrier barrier;
    const blas_work_threads one_thread(0.0);
    const blas_single_scope single;
    // Right-looking blocked factorisation A = U^T U in one parallel region. Step k: the diagonal
    // block is factorised (by thread 0, at the end of the previous step), the block row
    // U12 = U11^-T A12 is solved in kCholeskyParts parts, and after a meeting the trailing upper
    // triangle A22 -= U12^T U12 is updated in as many parts, thread 0 taking the part holding
    // the next diagonal block first and factorising that block as soon as it is up to date.
#pragma omp parallel num_threads(team) if (team > 1)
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
            for (int p = t; p < kCholeskyParts; p += nt) {
                const int w = n - c0, b0 = c0 + static_cast<int>(static_cast<long long>(w) * p / kCholeskyParts),
                          b1 = c0 + static_cast<int>(static_cast<long long>(w) * (p + 1) / kCholeskyParts), m = b1 - b0;
                if (m > 0) dtrsm_("L", "U", "T", "N", &kb, &m, &one, at(k0, k0), &lda, at(k0, b0), &lda, 1, 1, 1, 1);
            }
            barrier.wait(nt);
            // Trailing update by shares of the triangle; part 0 holds the next diagonal block.
            const int nb_next = std::min(block, n - c0);
            const int first_end = std::max(triangle_split(c0, n, 1, kCholeskyParts), c0 + nb_next);
            for (int p = t; p < kCholeskyParts; p += nt) {
                int b0 = triangle_split(c0, n, p, kCholeskyParts), b1 = triangle_split(c0, n, p + 1, kCholeskyParts);
                if (p == 0) b1 = first_end;
                else b0 = std::max(b0, first_end), b1 = std::max(b1, first_end);
                if (p == kCholeskyParts - 1) b1 = n;
                const int m = b1 - b0;
                if (m > 0) {
                    const int rows = b0 - c0;
                    if (rows > 0)
                        blas_gemm('T', 'N', rows, m, kb, -1.0, at(k0, c0), lda, at(k0, b0), lda, 1.0, at(c0, b0), lda);
                    blas_syrk('U', 'T', m, kb, -1.0, at(k0, b0), lda, 1.0, at(b0, b0), lda);
                }
                if (p == 0) {
                    int nb = nb_next, local = 0;
                    dpotrf_("U", &nb, at(c0, c0), &lda, &local, 1);
                    if (local != 0) info = c0 + local;
                }
            }
            barrier.wait(nt);
        }
    }
    return info;
}

}  // namespace pravik
