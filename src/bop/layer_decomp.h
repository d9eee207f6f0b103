#pragma once
// Natural-occupation layers: a symmetric matrix (a density in an orthonormal basis) is
// diagonalised and its descending eigenvalue spectrum is cut into groups of near-degenerate
// values. Each kept group is one layer of the layer-by-layer analyses (post-HF projection and
// bond orders), built up from the largest occupations down.
#include <cstdint>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// One group of consecutive eigenvalues of the descending list.
struct eigen_group {
    std::int32_t first = 0;  // 1-based index of the group's first (largest) eigenvalue
    std::int32_t last = 0;   // 1-based index of its last (smallest) eigenvalue
    double mean = 0.0;       // arithmetic mean of eigenvalues first..last
};

// Tolerance of both grouping tests (neighbour gap and smallest kept mean).
inline constexpr double kEigenGroupTol = 1.0e-6;

// Single-linkage grouping of neighbours in one pass over n descending eigenvalues read at
// eigenvalues[0], eigenvalues[stride], ...: a group continues while the gap to the next value is
// below tol, and is kept only when its mean is at least tol (so vanishing and negative
// occupations never form a layer). groups is replaced by the kept groups, in order.
void group_eigenvalues(const double* eigenvalues, int n, double tol,
                       std::vector<eigen_group>& groups, int stride = 1);

// Diagonalises the n x n symmetric matrix (upper triangle read; the matrix itself is not
// changed) and groups its eigenvalues with tol = kEigenGroupTol. eigenvalues (descending) and
// eigenvectors (column j belongs to eigenvalue j) must be empty on entry; groups may hold a
// previous list, which is replaced. n_groups = groups.size(). A failing eigen-solver prints
// "ERROR: Diagonalization failed in diagonalize_and_group" and stops the program with status 1.
void diagonalize_and_group(const Matrix& matrix, int n, std::vector<double>& eigenvalues,
                           Matrix& eigenvectors, std::vector<eigen_group>& groups);

}  // namespace pravik
