#include "xtb/eigensolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

}  // namespace

void fock_eigenvalues_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, fock_eigen_work& ws,
                           int& status) {
    status = 0;
    const int n = X.rows;
    const int m = X.cols;
    if (F.rows != n || F.cols != n || m == 0) {
        status = m == 0 ? -2 : -1;
        return;
    }
    // F' = X^T F X: first F X in column panels, then only the lower triangle of X^T (F X), in
    // square tiles fixed by m (F' is symmetric, and the reduction below reads that triangle).
    shape(ws.hx, n, m);
    shape(ws.w, m, m);
    xtb_gemm('N', 'N', n, m, n, 1.0, F.ptr(), n, X.ptr(), n, 0.0, ws.hx.ptr(), n);
    const double tile_flops = static_cast<double>(n) * m * static_cast<double>(m);
    for_triangle_tiles(m, 128, true, xtb_team_size(tile_flops * kGemmNsPerFlop), [&](int i0, int j0, int rows, int cols) {
        blas_gemm('T', 'N', rows, cols, n, 1.0, X.col(i0), n, ws.hx.col(j0), n, 0.0, ws.w.col(j0) + i0, m);
    });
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

void fock_eigenvectors_orth(const Matrix& X, fock_eigen_work& ws, int count, Matrix& c, int& status, int first) {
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
    // Back to the basis of X^T F X (Q Z), the columns shared out over the team.
    const double flops = 2.0 * m * static_cast<double>(m) * wanted;
    apply_tridiagonal_reflectors(m, ws.w.ptr(), m, ws.tau.data(), ws.z.ptr(), m, wanted,
                                 xtb_team_size(flops * kGemmNsPerFlop));
    // And to the AO basis: c = X W. Column-major, so growing c keeps its first columns in place.
    if (first > 0) {
        c.data.resize(static_cast<std::size_t>(n) * count);
        c.cols = count;
    } else {
        shape(c, n, count);
    }
    if (wanted > 0) xtb_gemm('N', 'N', n, wanted, m, 1.0, X.ptr(), n, ws.z.ptr(), m, 0.0, c.col(first), n);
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
    Matrix X;
    build_fock_orthogonaliser(S, X, n_keep, status);
    if (status != 0) return;
    solve_fock_eigen_orth(F, X, eps, c, status);
}

}  // namespace pravik
