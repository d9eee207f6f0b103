#include "nao/orth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "nao/lapack_direct.h"

namespace pravik {

using nao_detail::gemm;
using nao_detail::shape;

namespace {

// Threads for a pass over n columns of n_ao entries each: about a nanosecond per entry (memory
// traffic), a team from a few hundred columns of a large basis on.
int column_pass_team(int n_ao, int n) { return team_for_work(static_cast<double>(n_ao) * n, n); }

// Copies the listed columns of T into a contiguous n_ao x n block.
Matrix gather_columns(const Matrix& T, const std::vector<int>& list, int n, int n_ao) {
    Matrix X;
    shape(X, n_ao, n);
#pragma omp parallel for schedule(static) num_threads(column_pass_team(n_ao, n))
    for (int j = 0; j < n; ++j)
        std::memcpy(X.col(j), T.col(list[j] - 1), sizeof(double) * static_cast<std::size_t>(n_ao));
    return X;
}

void scatter_columns(Matrix& T, const Matrix& X, const std::vector<int>& list, int n, int n_ao) {
#pragma omp parallel for schedule(static) num_threads(column_pass_team(n_ao, n))
    for (int j = 0; j < n; ++j)
        std::memcpy(T.col(list[j] - 1), X.col(j), sizeof(double) * static_cast<std::size_t>(n_ao));
}

}  // namespace

void nao_owso(Matrix& T, const Matrix& S, const std::vector<int>& sel, int n_sel,
              const std::vector<double>& occ, int n_ao, int& ierr) {
    ierr = 0;
    if (n_sel < 2) return;

    double cmax = 1e-8;
    for (int j = 0; j < n_sel; ++j) cmax = std::max(cmax, occ[sel[j] - 1]);

    // The weighted columns X = T_sel W, gathered in one pass.
    Matrix X;
    shape(X, n_ao, n_sel);
#pragma omp parallel for schedule(static) num_threads(column_pass_team(n_ao, n_sel))
    for (int j = 0; j < n_sel; ++j) {
        const double w = std::max(occ[sel[j] - 1] / cmax, 1e-4);
        const double* t = T.col(sel[j] - 1);
        double* c = X.col(j);
        for (int i = 0; i < n_ao; ++i) c[i] = w * t[i];
    }

    // Weighted overlap M = X^T S X. The storage of S X later holds M^(-1/2).
    Matrix Y;
    shape(Y, n_ao, n_sel);
    gemm('N', 'N', n_ao, n_sel, n_ao, 1.0, S.ptr(), S.rows, X.ptr(), n_ao, 0.0, Y.ptr(), n_ao);
    Matrix V;
    shape(V, n_sel, n_sel);
    symmetric_gemm_tn(n_sel, n_ao, X.ptr(), n_ao, Y.ptr(), n_ao, V);

    std::vector<double> lam(static_cast<std::size_t>(n_sel));
    if (nao_detail::dsyevd('V', n_sel, V.ptr(), n_sel, lam.data(), nullptr) != 0) {
        ierr = 1;
        return;
    }
    for (int k = 0; k < n_sel; ++k) {
        if (lam[k] < 1e-13) {
            con_line("  nao_owso: singular weighted overlap, eig(" + fmt_i0(k + 1) + ") = " +
                     fmt_es(lam[k], 10, 2));
            ierr = 1;
            return;
        }
    }

    // M^(-1/2) = V diag(lambda^-1/2) V^T, over the storage of S X; the scaled eigenvectors are
    // held in the storage of the result X M^(-1/2) until it is written.
    Matrix Xn;
    shape(Xn, n_ao, n_sel);
    double* Vs = Xn.ptr();
    for (int k = 0; k < n_sel; ++k) {
        const double f = 1.0 / std::sqrt(lam[k]);
        const double* v = V.col(k);
        double* c = Vs + static_cast<std::size_t>(k) * n_sel;
        for (int i = 0; i < n_sel; ++i) c[i] = v[i] * f;
    }
    Matrix& Minvh = Y;
    shape(Minvh, n_sel, n_sel);
    gemm('N', 'T', n_sel, n_sel, n_sel, 1.0, Vs, n_sel, V.ptr(), n_sel, 0.0, Minvh.ptr(), n_sel);
    V.clear();

    // A few milliseconds on one thread for a set of a few hundred: on the team.
    blas_gemm_team('N', 'N', n_ao, n_sel, n_sel, 1.0, X.ptr(), n_ao, Minvh.ptr(), n_sel, 0.0, Xn.ptr(), n_ao);
    scatter_columns(T, Xn, sel, n_sel, n_ao);
}

void cgs2(Matrix& T, const Matrix& S, const std::vector<int>& set_a, int n_a,
          const std::vector<int>& set_b, int n_b, int n_ao) {
    if (n_a == 0 || n_b == 0) return;
    Matrix Q = gather_columns(T, set_a, n_a, n_ao);
    Matrix V = gather_columns(T, set_b, n_b, n_ao);
    Matrix SQ;
    shape(SQ, n_ao, n_a);
    gemm('N', 'N', n_ao, n_a, n_ao, 1.0, S.ptr(), S.rows, Q.ptr(), n_ao, 0.0, SQ.ptr(), n_ao);
    Matrix P(n_a, n_b);
    for (int pass = 0; pass < 2; ++pass) {
        gemm('T', 'N', n_a, n_b, n_ao, 1.0, SQ.ptr(), n_ao, V.ptr(), n_ao, 0.0, P.ptr(), n_a);
        gemm('N', 'N', n_ao, n_b, n_a, -1.0, Q.ptr(), n_ao, P.ptr(), n_a, 1.0, V.ptr(), n_ao);
    }
    scatter_columns(T, V, set_b, n_b, n_ao);
}

}  // namespace pravik
