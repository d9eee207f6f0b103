/*
 * Diagonalises the leading block of a symmetric matrix and splits the resulting eigenvalue list
 * into runs of nearly equal neighbours, each kept as a 1-based inclusive index range with its
 * mean.
 */
#include "bop/layer_decomp.h"

#include <cmath>

#include "bop/alloc_guard.h"
#include "core/console.h"
#include "linalg/linalg.h"

namespace pravik {

// Only neighbours are compared, so equal values must be adjacent. With tol 0.1, the list 2.00,
// 1.95, 1.88, 0.50 gives ranges 1-3 (mean 1.943) and 4-4.
void group_eigenvalues(const double* eigenvalues, int n, double tol,
                       std::vector<eigen_group>& groups, int stride) {
    groups.clear();
    auto value = [&](int k) { return eigenvalues[static_cast<std::ptrdiff_t>(k) * stride]; };
    int start = 0;  // 0-based first index of the open group
    for (int k = 0; k < n; ++k) {
        // A chain of close neighbours stays one group even when its total span exceeds tol.
        const bool closes = (k == n - 1) || std::fabs(value(k) - value(k + 1)) >= tol;
        if (!closes) continue;
        const int m = k - start + 1;
        double sum = 0.0;
        for (int i = start; i <= k; ++i) sum += value(i);
        const double mean = sum / m;
        // Signed test: groups of vanishing or negative occupations are dropped.
        if (mean >= tol) groups.push_back(eigen_group{start + 1, k + 1, mean});
        // Advances past dropped groups too, so the stored ranges still index the full list and may
        // leave gaps.
        start = k + 1;
    }
}

void diagonalize_and_group(const Matrix& matrix, int n, std::vector<double>& eigenvalues,
                           Matrix& eigenvectors, std::vector<eigen_group>& groups) {
    bop_detail::require_unallocated(eigenvalues, "eigenvalues");
    bop_detail::require_unallocated(eigenvectors, "eigenvectors");
    const int nn = n < 0 ? 0 : n;
    eigenvalues.assign(static_cast<std::size_t>(nn), 0.0);
    eigenvectors.assign(nn, nn, 0.0);
    if (nn > 0) {
        // The copy packs the block with leading dimension nn, as the solver call expects, even
        // when matrix is larger, and leaves the input unchanged.
        Matrix work_matrix(nn, nn);
        for (int j = 0; j < nn; ++j)
            for (int i = 0; i < nn; ++i) work_matrix(i, j) = matrix(i, j);
        int status = 0;
        sym_eigen(work_matrix.ptr(), eigenvalues.data(), eigenvectors.ptr(), nn, &status);
        if (status != 0) {
            con_line("ERROR: Diagonalization failed in diagonalize_and_group");
            stop_program(1);
        }
    }
    group_eigenvalues(eigenvalues.data(), nn, kEigenGroupTol, groups);
}

}  // namespace pravik
