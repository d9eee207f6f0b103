/*
 * Produces the next SCC input vector from earlier ones, either by a Broyden step or by a DIIS
 * combination; both reduce the history to a small dense linear system and solve it with LU.
 * Broyden keeps its state in the caller's broyden_history, which must be initialised for the same
 * vector length before a run and then passed with iter rising by one per call, since iter alone
 * selects the ring slot. DIIS keeps no state and reads just the columns it is given.
 */
#include "xtb/mixing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "linalg/linalg.h"
#include "linalg/lapack.h"

namespace pravik {

namespace {

double dot(const double* x, const double* y, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

// Solves A x = b in place (b becomes x); returns LAPACK's INFO.
int solve_dense(std::vector<double>& A, std::vector<double>& b, int n) {
    // A is overwritten too, by its LU factors, so callers assemble it afresh for every solve.
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    const int nrhs = 1;
    int info = 0;
    const blas_work_threads threads(2.0 * n * n * static_cast<double>(n) / 3.0, blas_kind::reduction);
    dgesv_(&n, &nrhs, A.data(), &n, ipiv.data(), b.data(), &n, &info);
    return info;
}

}  // namespace

void broyden_history_init(broyden_history& h, int n, int hist) {
    h.hist = hist;
    const int slots = std::max(hist, 0);
    h.q_last.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    h.dq_last.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    h.omega.assign(static_cast<std::size_t>(slots), 0.0);
    h.df.assign(n, slots);
    h.u.assign(n, slots);
    h.a.assign(slots, slots);
}

void broyden_mix(std::vector<double>& q, const std::vector<double>& dq, int iter, double alpha, broyden_history& h,
                 int& status) {
    status = 0;
    const int n = static_cast<int>(q.size());
    if (iter < 2) {
        if (n < 1) return;
        h.dq_last = dq;
        h.q_last = q;
        for (int i = 0; i < n; ++i) q[i] += alpha * dq[i];
        return;
    }
    const int H = h.hist;
    if (H < 1) {
        status = -1;
        return;
    }
    // With H = 3, iterations 2, 3, 4, 5 write slots 0, 1, 2, 0 and use K = 1, 2, 3, 3 columns; the
    // oldest slot is the one replaced.
    const int s = (iter - 2) % H;
    const int K = std::min(iter - 1, H);

    // Weight of the new slot: small residuals weigh more, so the history near convergence dominates.
    const double r = std::sqrt(dot(dq.data(), dq.data(), n));
    // A residual norm of 0.001 gives weight 10, and norms of 0.01 or more give 1. The cap 1e5
    // equals 0.01 / 1e-7, so the weight has no jump there and a zero norm never divides.
    h.omega[s] = r > 1.0e-7 ? std::max(1.0, 0.01 / r) : 1.0e5;

    double* dfs = h.df.col(s);
    for (int i = 0; i < n; ++i) dfs[i] = dq[i] - h.dq_last[i];
    // The floor keeps nu finite when two successive residuals are identical; the column is then
    // simply zero.
    const double nu = 1.0 / std::max(std::sqrt(dot(dfs, dfs, n)), std::numeric_limits<double>::epsilon());
    for (int i = 0; i < n; ++i) dfs[i] *= nu;

    std::vector<double> c(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k) {
        // Only column s of df has changed, so refreshing row and column s brings the stored
        // overlaps up to date.
        const double ov = dot(h.df.col(k), dfs, n);
        h.a(k, s) = ov;
        h.a(s, k) = ov;
        c[k] = h.omega[k] * dot(h.df.col(k), dq.data(), n);
    }
    std::vector<double> beta(static_cast<std::size_t>(K) * K);
    // The 1e-4 on the diagonal keeps the system solvable when stored differences are nearly
    // parallel.
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < K; ++i)
            beta[static_cast<std::size_t>(k) * K + i] = h.omega[i] * h.omega[k] * h.a(i, k) + (i == k ? 1.0e-4 : 0.0);
    const int info = solve_dense(beta, c, K);
    if (info != 0) {
        status = info;
        return;
    }
    double* us = h.u.col(s);
    // This needs the previous q_last and the still unmixed q, so it must precede the assignments
    // below. Slot s is also among the K columns subtracted at the end.
    for (int i = 0; i < n; ++i) us[i] = alpha * dfs[i] + nu * (q[i] - h.q_last[i]);
    h.dq_last = dq;
    h.q_last = q;
    for (int i = 0; i < n; ++i) q[i] += alpha * dq[i];
    for (int k = 0; k < K; ++k) {
        const double w = h.omega[k] * c[k];
        const double* uk = h.u.col(k);
        for (int i = 0; i < n; ++i) q[i] -= w * uk[i];
    }
}

void diis_extrapolate(const Matrix& vecs, const Matrix& errs, int m, std::vector<double>& out, double& maxcoef,
                      int& status) {
    status = 0;
    const int n = vecs.rows;
    if (m < 2) {
        // Both m = 0 and m = 1 select the first column.
        const double* v = vecs.col(std::max(m, 1) - 1);
        out.assign(v, v + n);
        maxcoef = 0.0;
        return;
    }
    const int dim = m + 1;
    std::vector<double> B(static_cast<std::size_t>(dim) * dim, 0.0);
    std::vector<double> c(static_cast<std::size_t>(dim), 0.0);
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) B[static_cast<std::size_t>(j) * dim + i] = dot(errs.col(i), errs.col(j), n);
        B[static_cast<std::size_t>(j) * dim + m] = 1.0;
        B[static_cast<std::size_t>(m) * dim + j] = 1.0;
    }
    // The last row enforces sum c_i = 1, and the last unknown is its Lagrange multiplier, with a
    // zero corner in B. For one-component errors 1 and -1 the solution is c = 0.5, 0.5 with
    // multiplier 0, and the combined error vanishes.
    c[m] = 1.0;
    const int info = solve_dense(B, c, dim);
    if (info != 0) {
        status = info;
        maxcoef = std::numeric_limits<double>::max();
        return;
    }
    maxcoef = 0.0;
    for (int i = 0; i < m; ++i) {
        // A NaN coefficient must reach the caller's acceptance test.
        if (std::isnan(c[i])) maxcoef = c[i];
        // Once maxcoef is NaN this test keeps later finite coefficients from replacing it.
        if (!std::isnan(maxcoef)) maxcoef = std::max(maxcoef, std::abs(c[i]));
    }
    out.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < m; ++i) {
        const double* v = vecs.col(i);
        for (int r = 0; r < n; ++r) out[r] += c[i] * v[r];
    }
}

}  // namespace pravik
