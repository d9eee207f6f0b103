#include "xtb/eigensolver.h"

#include <cmath>
#include <cstddef>

#include "linalg/linalg.h"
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
    Matrix U = S;
    std::vector<double> s;
    Matrix V;
    int info = 0;
    sym_eigen(U, s, V, &info);  // descending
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
    X.assign(n, keep);
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (!(s[i] > kOverlapKeepThreshold)) continue;
        const double f = 1.0 / std::sqrt(s[i]);
        const double* u = V.col(i);
        double* x = X.col(k++);
        for (int r = 0; r < n; ++r) x[r] = u[r] * f;
    }
}

void solve_fock_eigen_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, Matrix& c, int& status,
                           fock_eigen_work* work) {
    status = 0;
    const int n = X.rows;
    const int m = X.cols;
    if (F.rows != n || F.cols != n || m == 0) {
        status = m == 0 ? -2 : -1;
        return;
    }
    fock_eigen_work local;
    fock_eigen_work& ws = work ? *work : local;
    // F' = X^T F X, then its eigenvectors carried back by X. The products overwrite their
    // outputs (beta = 0), so the scratch is only resized, never cleared.
    if (ws.hx.rows != n || ws.hx.cols != m) ws.hx.assign(n, m);
    if (ws.w.rows != m || ws.w.cols != m) ws.w.assign(m, m);
    // Column panel J of X^T F X needs only panel J of F X, so one pass over the panels forms both.
    const double flops = 2.0 * n * static_cast<double>(n) * m + 2.0 * m * static_cast<double>(m) * n;
    xtb_for_panels(m, flops * kGemmNsPerFlop, [&](int j0, int nj) {
        blas_gemm('N', 'N', n, nj, n, 1.0, F.ptr(), n, X.col(j0), n, 0.0, ws.hx.col(j0), n);
        blas_gemm('T', 'N', m, nj, n, 1.0, X.ptr(), n, ws.hx.col(j0), n, 0.0, ws.w.col(j0), m);
    });
    eps.resize(static_cast<std::size_t>(m));
    // DSYEVD returns the eigenvalues ascending, which is the order the orbitals are wanted in. It
    // runs on the caller's single BLAS thread: its tridiagonal reduction is thousands of short
    // matrix-vector steps, each of which would wake and synchronise the BLAS threads, and on a busy
    // machine that made a 1400-AO SCC step ten times slower on 8 threads than on 1.
    if (dsyevd_info('V', m, ws.w.ptr(), m, eps.data()) != 0) {
        c.clear();
        status = -2;
        return;
    }
    if (c.rows != n || c.cols != m) c.assign(n, m);
    xtb_gemm('N', 'N', n, m, m, 1.0, X.ptr(), n, ws.w.ptr(), m, 0.0, c.ptr(), n);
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
