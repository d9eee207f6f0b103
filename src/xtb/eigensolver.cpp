#include "xtb/eigensolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "linalg/products.h"
#include "linalg/sym_tridiagonal.h"
#include "linalg/team_eigen.h"
#include "linalg/threads.h"
#include "xtb/teams.h"

namespace pravik {

void build_fock_orthogonaliser(const Matrix& S, Matrix& X, int& n_keep, int& status) {
    status = 0;
    const int n = S.rows;
    if (S.cols != n) {
        status = -1;
        return;
    }
    if (n == 0) {
        n_keep = 0;
        X.clear();
        status = -2;
        return;
    }
    // Eigenpairs of S, ascending, the vectors over U: for a large basis on the team, in parts fixed
    // by n (the same bits for every team).
    Matrix U = S;
    std::vector<double> s(static_cast<std::size_t>(n));
    const double eigen_ns = sym_eigen_flops(n, true) * kGemmNsPerFlop;
    const int info = n >= kTeamEigenMinOrder && !lapack_eigensolver_only()
                         ? team_sym_eigen(n, U.ptr(), n, s.data(), meeting_team(xtb_team_size(eigen_ns)))
                         : dsyevd_info('V', n, U.ptr(), n, s.data());
    if (info != 0) {
        X.clear();
        status = -2;
        return;
    }
    int keep = 0;
    for (int i = 0; i < n; ++i)
        if (s[i] > kOverlapKeepThreshold) ++keep;
    n_keep = keep;
    if (keep == 0) {
        X.clear();
        status = -2;
        return;
    }
    // The kept directions in descending order of s.
    X.assign(n, keep);
    int k = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (!(s[i] > kOverlapKeepThreshold)) continue;
        const double f = 1.0 / std::sqrt(s[i]);
        const double* u = U.col(i);
        double* x = X.col(k++);
        for (int r = 0; r < n; ++r) x[r] = u[r] * f;
    }
}

namespace {

// Reserves v to at least n entries (never shrinks, so a run allocates its scratch once).
template <class T>
T* at_least(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// The m x n shape for a matrix the callee overwrites whole: resized only when it changes.
void shape(Matrix& a, int rows, int cols) {
    if (a.rows != rows || a.cols != cols) a.assign(rows, cols);
}

// Side of the square tiles of the triangular transforms, fixed by the order: wide enough for the
// library's kernel to run near full speed on each tile, narrow enough to leave a team of eight
// threads a few tiles each.
int triangular_tile(int n) { return n >= 2048 ? 256 : n >= 1024 ? 192 : 128; }

// The tile buffer of the calling thread, at least `size` doubles (kept between calls, so a run
// allocates it once per thread).
double* tile_buffer(std::size_t size) {
    thread_local std::vector<double> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

// L^-1 of S = L L^T (lower, zeros above the diagonal) into Li when the factorisation succeeds and
// 1 / tr(S^-1) = 1 / |L^-1|_F^2, a lower bound of the smallest overlap eigenvalue, lies above twice
// the bound for dropping a direction: then the canonical orthogonaliser would keep every one.
bool inverse_cholesky_factor(const Matrix& S, Matrix& Li) {
    const int n = S.rows;
    Matrix U = S;
    if (dpotrf(n, U.ptr(), n) != 0) return false;
    // L^-1 = U^-T column panel by column panel: the columns of panel J are nonzero from its first
    // row on, and each panel is one triangular solve U^T X = I of the trailing rows.
    const int b = triangular_tile(n);
    Li.assign(n, n);
    const double solve_ns = static_cast<double>(n) * n * n / 3.0 * kGemmNsPerFlop;
    for_grid_tiles(1, n, b, xtb_team_size(solve_ns), [&](int, int j0, int, int cols) {
        for (int j = j0; j < j0 + cols; ++j) Li(j, j) = 1.0;
        const int rows = n - j0;
        const double one = 1.0;
        dtrsm_("L", "U", "T", "N", &rows, &cols, &one, U.col(j0) + j0, &n, Li.col(j0) + j0, &n, 1, 1, 1, 1);
    });
    double trace = 0.0;
    for (const double x : Li.data) trace += x * x;
    return 1.0 / trace > 2.0 * kOverlapKeepThreshold;
}

}  // namespace

void build_fock_orthogonaliser(const Matrix& S, fock_orthogonaliser& orth, int& status) {
    status = 0;
    const int n = S.rows;
    if (S.cols != n) {
        status = -1;
        return;
    }
    orth.triangular = n > 0 && !lapack_eigensolver_only() && inverse_cholesky_factor(S, orth.X);
    if (orth.triangular) {
        orth.n_keep = n;
        return;
    }
    build_fock_orthogonaliser(S, orth.X, orth.n_keep, status);
}

namespace {

// The lower triangle of F' = L^-1 F L^-T into w. With F = Fl + Fl^T (Fl: the lower triangle of F
// with half its diagonal), F' = G + G^T for G = (L^-1 Fl) L^-T, and L^-1 Fl is lower triangular,
// so both products run over triangles only: about n^3 multiply-adds in all, a third of X^T F X
// with a full X. Tiles fixed by n, shared out over the team.
void reduce_triangular(const Matrix& F, const Matrix& Li, fock_eigen_work& ws) {
    const int n = F.rows;
    const int b = triangular_tile(n);
    shape(ws.hx, n, n);
    shape(ws.zt, n, n);
    shape(ws.w, n, n);
    Matrix& Fl = ws.hx;
    Matrix& A = ws.zt;
    // Fl, each column from the first row of its tile on (the rows above it are never read).
    const int copy_team = xtb_team_size(0.5 * n * static_cast<double>(n));
#pragma omp parallel for schedule(static) num_threads(copy_team) if (copy_team > 1)
    for (int j = 0; j < n; ++j) {
        const double* f = F.col(j);
        double* fl = Fl.col(j);
        for (int i = j / b * b; i < j; ++i) fl[i] = 0.0;
        fl[j] = 0.5 * f[j];
        for (int i = j + 1; i < n; ++i) fl[i] = f[i];
    }
    const double one = 1.0, zero = 0.0;
    const double flops = static_cast<double>(n) * n * n;
    const int team = xtb_team_size(flops * kGemmNsPerFlop);
    // A = L^-1 Fl, lower block triangle: tile (I, J) sums over the tiles J..I of the inner index
    // (the upper triangles of its diagonal tiles come out exactly zero).
    for_triangle_tiles(n, b, true, team, [&](int i0, int j0, int rows, int cols) {
        const int k = i0 + rows - j0;
        dgemm_("N", "N", &rows, &cols, &k, &one, Li.col(j0) + i0, &n, Fl.col(j0) + j0, &n, &zero, A.col(j0) + i0,
               &n, 1, 1);
    });
    // F'(I, J) = G(I, J) + G(J, I)^T: both sum over the inner index up to the end of tile J, as
    // A and L^-1 are lower triangular.
    for_triangle_tiles(n, b, true, team, [&](int i0, int j0, int rows, int cols) {
        const int k = j0 + cols;
        double* t = tile_buffer(static_cast<std::size_t>(b) * b);
        double* g = ws.w.col(j0) + i0;
        if (i0 == j0) {
            dgemm_("N", "T", &rows, &rows, &k, &one, A.ptr() + i0, &n, Li.ptr() + i0, &n, &zero, t, &rows, 1, 1);
            for (int c = 0; c < cols; ++c)
                for (int r = c; r < rows; ++r)
                    g[r + static_cast<std::size_t>(c) * n] = t[r + c * rows] + t[c + r * rows];
            return;
        }
        dgemm_("N", "T", &rows, &cols, &k, &one, A.ptr() + i0, &n, Li.ptr() + j0, &n, &zero, g, &n, 1, 1);
        dgemm_("N", "T", &cols, &rows, &k, &one, A.ptr() + j0, &n, Li.ptr() + i0, &n, &zero, t, &cols, 1, 1);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) g[r + static_cast<std::size_t>(c) * n] += t[c + r * cols];
    });
}

// The whole of X^T F X and DSYEVD: the library's solver alone, for a user checking the program's
// own one. The eigenvectors stay in zt in ascending order.
int eigen_lapack(const Matrix& F, const Matrix& X, std::vector<double>& eps, fock_eigen_work& ws) {
    const int n = X.rows, m = X.cols;
    shape(ws.hx, n, m);
    shape(ws.zt, m, m);
    xtb_gemm('N', 'N', n, m, n, 1.0, F.ptr(), n, X.ptr(), n, 0.0, ws.hx.ptr(), n);
    xtb_gemm('T', 'N', m, m, n, 1.0, X.ptr(), n, ws.hx.ptr(), n, 0.0, ws.zt.ptr(), m);
    eps.resize(static_cast<std::size_t>(m));
    const int info = dsyevd_info('V', m, ws.zt.ptr(), m, eps.data());
    ws.d = eps;
    ws.column_of.resize(static_cast<std::size_t>(m));
    std::iota(ws.column_of.begin(), ws.column_of.end(), 0);
    ws.plain = true;
    return info;
}

void eigenvalues(const Matrix& F, const Matrix& X, bool triangular, std::vector<double>& eps, fock_eigen_work& ws,
                 int& status) {
    status = 0;
    const int n = X.rows;
    const int m = X.cols;
    if (F.rows != n || F.cols != n || m == 0) {
        status = m == 0 ? -2 : -1;
        return;
    }
    ws.plain = false;
    if (!triangular && lapack_eigensolver_only()) {
        if (eigen_lapack(F, X, eps, ws) != 0) status = -2;
        return;
    }
    if (triangular) {
        reduce_triangular(F, X, ws);
    } else {
        // F' = X^T F X: first F X in column panels, then only the lower triangle of X^T (F X), in
        // square tiles fixed by m (F' is symmetric, and the reduction below reads that triangle).
        shape(ws.hx, n, m);
        shape(ws.w, m, m);
        xtb_gemm('N', 'N', n, m, n, 1.0, F.ptr(), n, X.ptr(), n, 0.0, ws.hx.ptr(), n);
        const double tile_flops = static_cast<double>(n) * m * static_cast<double>(m);
        for_triangle_tiles(m, 128, true, xtb_team_size(tile_flops * kGemmNsPerFlop),
                           [&](int i0, int j0, int rows, int cols) {
                               blas_gemm('T', 'N', rows, cols, n, 1.0, X.col(i0), n, ws.hx.col(j0), n, 0.0,
                                         ws.w.col(j0) + i0, m);
                           });
    }
    // Householder reduction to tridiagonal form on a team, in parts fixed by m; its reflectors
    // stay in the lower triangle of w for the back-transformation of the eigenvectors.
    ws.d.resize(static_cast<std::size_t>(m));
    ws.e.resize(static_cast<std::size_t>(m));
    ws.tau.resize(static_cast<std::size_t>(m));
    const double reduction_ns = 4.0 / 3.0 * m * static_cast<double>(m) * m * kGemmNsPerFlop;
    int info = tridiagonalise_on_team(m, ws.w.ptr(), m, ws.d.data(), ws.e.data(), ws.tau.data(),
                                      meeting_team(xtb_team_size(reduction_ns)));
    if (info != 0) {
        status = -2;
        return;
    }
    // Eigenvalues (ascending) and eigenvectors of the tridiagonal matrix by divide and conquer,
    // whose leaves and merges are fixed by m: the same bits for every team. Its vectors cost
    // little beside the reduction; only the back-transformation of those that are needed below
    // is worth saving.
    double* ee = at_least(ws.ee, static_cast<std::size_t>(m));
    std::copy(ws.e.begin(), ws.e.end(), ee);
    eps.assign(ws.d.begin(), ws.d.end());
    shape(ws.zt, m, m);
    ws.column_of.resize(static_cast<std::size_t>(m));
    const double dc_ns = 2.0 * m * static_cast<double>(m) * m * kGemmNsPerFlop;
    info = tridiagonal_eigen_on_team(m, eps.data(), ee, ws.zt.ptr(), m, xtb_team_size(dc_ns), ws.column_of.data());
    if (info != 0) status = -2;
}

void eigenvectors(const Matrix& X, bool triangular, fock_eigen_work& ws, int count, Matrix& c, int& status, int first) {
    status = 0;
    const int n = X.rows;
    const int m = static_cast<int>(ws.d.size());
    if (m == 0 || X.cols != m) {
        status = -2;
        c.clear();
        return;
    }
    count = std::clamp(count, 0, m);
    first = (c.rows == n && first <= c.cols) ? std::clamp(first, 0, count) : 0;
    const int wanted = count - first;
    // The tridiagonal matrix's eigenvectors of the eigenvalues first..count-1, in order. Each
    // column is carried back on its own, so columns added later match those of one call.
    if (ws.z.rows != m || ws.z.cols < wanted) ws.z.assign(m, m);
    for (int j = 0; j < wanted; ++j) {
        const double* src = ws.zt.col(ws.column_of[static_cast<std::size_t>(first + j)]);
        std::copy(src, src + m, ws.z.col(j));
    }
    // Back to the basis of X^T F X (Q Z), the columns shared out over the team in eight chunks:
    // wide enough for the library's kernel, as many as a team of eight threads takes at once.
    const double flops = 2.0 * m * static_cast<double>(m) * wanted;
    if (!ws.plain)
        apply_tridiagonal_reflectors(m, ws.w.ptr(), m, ws.tau.data(), ws.z.ptr(), m, wanted,
                                     xtb_team_size(flops * kGemmNsPerFlop), 8);
    // And to the AO basis: c = X W. Column-major, so growing c keeps its first columns in place.
    if (first > 0) {
        c.data.resize(static_cast<std::size_t>(n) * count);
        c.cols = count;
    } else {
        shape(c, n, count);
    }
    if (wanted <= 0) return;
    if (!triangular) {
        xtb_gemm('N', 'N', n, wanted, m, 1.0, X.ptr(), n, ws.z.ptr(), m, 0.0, c.col(first), n);
        return;
    }
    // c = L^-T Y: row tile I sums over the rows of Y from the tile's first row on, as L^-T is
    // upper triangular (half the multiply-adds of a full X W).
    const double one = 1.0, zero = 0.0;
    const double* Li = X.ptr();
    for_grid_tiles(n, wanted, triangular_tile(n), xtb_team_size(0.5 * flops * kGemmNsPerFlop),
                   [&](int i0, int j0, int rows, int cols) {
                       const int k = n - i0;
                       dgemm_("T", "N", &rows, &cols, &k, &one, Li + i0 + static_cast<std::size_t>(i0) * n, &n,
                              ws.z.col(j0) + i0, &m, &zero, c.col(first + j0) + i0, &n, 1, 1);
                   });
}

}  // namespace

void fock_eigenvalues_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, fock_eigen_work& ws,
                           int& status) {
    eigenvalues(F, X, false, eps, ws, status);
}

void fock_eigenvalues_orth(const Matrix& F, const fock_orthogonaliser& orth, std::vector<double>& eps,
                           fock_eigen_work& ws, int& status) {
    eigenvalues(F, orth.X, orth.triangular, eps, ws, status);
}

void fock_eigenvectors_orth(const Matrix& X, fock_eigen_work& ws, int count, Matrix& c, int& status, int first) {
    eigenvectors(X, false, ws, count, c, status, first);
}

void fock_eigenvectors_orth(const fock_orthogonaliser& orth, fock_eigen_work& ws, int count, Matrix& c, int& status,
                            int first) {
    eigenvectors(orth.X, orth.triangular, ws, count, c, status, first);
}

void solve_fock_eigen_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, Matrix& c, int& status,
                           fock_eigen_work* work) {
    fock_eigen_work local;
    fock_eigen_work& ws = work ? *work : local;
    fock_eigenvalues_orth(F, X, eps, ws, status);
    if (status == -1) return;
    if (status != 0) {
        c.clear();
        return;
    }
    fock_eigenvectors_orth(X, ws, X.cols, c, status);
}

void solve_fock_eigen(const Matrix& F, const Matrix& S, std::vector<double>& eps, Matrix& c, int& n_keep,
                      int& status) {
    const int n = F.rows;
    if (F.cols != n || S.rows != n || S.cols != n) {
        status = -1;
        return;
    }
    eps.clear();
    c.clear();
    fock_orthogonaliser orth;
    orth.n_keep = n_keep;
    build_fock_orthogonaliser(S, orth, status);
    n_keep = orth.n_keep;
    if (status != 0) return;
    fock_eigen_work ws;
    fock_eigenvalues_orth(F, orth, eps, ws, status);
    if (status != 0) return;
    fock_eigenvectors_orth(orth, ws, orth.n_keep, c, status);
}

}  // namespace pravik
