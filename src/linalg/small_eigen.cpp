#include "linalg/small_eigen.h"

#include <algorithm>
#include <cstddef>

#include "linalg/lapack.h"
#include "linalg/linalg.h"

namespace pravik {

namespace {

// Householder reduction of the upper triangle of the n x n matrix a (ld n) to tridiagonal form,
// as LAPACK's unblocked DSYTD2 with UPLO 'U' does it, from the last column to the first:
// diagonal d, superdiagonal e, reflectors above the superdiagonal of a with their factors tau.
// x is workspace of n entries.
void reduce_to_tridiagonal(int n, double* a, double* d, double* e, double* tau, double* x) {
    const std::size_t ld = static_cast<std::size_t>(n);
    const auto at = [a, ld](int r, int c) -> double& {
        return a[static_cast<std::size_t>(c) * ld + static_cast<std::size_t>(r)];
    };
    const int one = 1;
    for (int k = n - 1; k >= 1; --k) {
        // The reflector of length k annihilates a(0..k-2, k); v = a(0..k-1, k) with v(k-1) = 1.
        double* v = &at(0, k);
        double taui = 0.0;
        dlarfg_(&k, &v[k - 1], v, &one, &taui);
        e[k - 1] = v[k - 1];
        if (taui != 0.0) {
            v[k - 1] = 1.0;
            // x = tau * A11 * v from the upper triangle of the leading k x k block A11.
            std::fill(x, x + k, 0.0);
            for (int c = 0; c < k; ++c) {
                const double* col = &at(0, c);
                const double vc = v[c];
                double above = 0.0;
                for (int r = 0; r < c; ++r) {
                    x[r] += col[r] * vc;
                    above += col[r] * v[r];
                }
                x[c] += col[c] * vc + above;
            }
            double xv = 0.0;
            for (int r = 0; r < k; ++r) {
                x[r] *= taui;
                xv += x[r] * v[r];
            }
            // x = x - (tau/2)(x.v) v, then the rank-2 update A11 -= v x^T + x v^T.
            const double alpha = -0.5 * taui * xv;
            for (int r = 0; r < k; ++r) x[r] += alpha * v[r];
            for (int c = 0; c < k; ++c) {
                double* col = &at(0, c);
                const double vc = v[c], xc = x[c];
                for (int r = 0; r <= c; ++r) col[r] -= v[r] * xc + x[r] * vc;
            }
            v[k - 1] = e[k - 1];
        }
        d[k] = at(k, k);
        tau[k - 1] = taui;
    }
    d[0] = at(0, 0);
}

}  // namespace

void sym_eigen_small(Matrix& A, std::vector<double>& w, Matrix& V, int* status) {
    const int n = A.rows;
    if (n > kSmallEigenOrder) {
        sym_eigen(A, w, V, status);
        return;
    }
    *status = 0;
    w.assign(static_cast<std::size_t>(n), 0.0);
    V.assign(n, n);
    if (n == 0) return;
    std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n)), tau(static_cast<std::size_t>(n));
    const int lwork = std::max(1, 2 * n) * 32;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    reduce_to_tridiagonal(n, A.ptr(), d.data(), e.data(), tau.data(), work.data());
    int info = 0;
    dorgtr_("U", &n, A.ptr(), &n, tau.data(), work.data(), &lwork, &info, 1);
    if (info == 0) dsteqr_("V", &n, d.data(), e.data(), A.ptr(), &n, work.data(), &info, 1);
    if (info != 0) {
        *status = info;
        return;
    }
    // Descending order, as sym_eigen returns them.
    for (int j = 0; j < n; ++j) {
        w[static_cast<std::size_t>(j)] = d[static_cast<std::size_t>(n - 1 - j)];
        std::copy(A.col(n - 1 - j), A.col(n - 1 - j) + n, V.col(j));
    }
}

void small_gemm(char transa, char transb, int m, int n, int k, const double* A, int lda, const double* B, int ldb,
                double* C, int ldc) {
    const bool ta = transa == 'T' || transa == 't';
    const bool tb = transb == 'T' || transb == 't';
    const std::size_t la = static_cast<std::size_t>(lda), lb = static_cast<std::size_t>(ldb);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double sum = 0.0;
            for (int p = 0; p < k; ++p) {
                const double a = ta ? A[static_cast<std::size_t>(i) * la + p] : A[static_cast<std::size_t>(p) * la + i];
                const double b = tb ? B[static_cast<std::size_t>(p) * lb + j] : B[static_cast<std::size_t>(j) * lb + p];
                sum += a * b;
            }
            C[static_cast<std::size_t>(j) * static_cast<std::size_t>(ldc) + i] = sum;
        }
}

}  // namespace pravik
