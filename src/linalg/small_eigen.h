#pragma once
// Symmetric eigenproblems and products of very small order (tens of functions), as the
// bond-orbital projection solves them by the thousand inside its threads.
//
// The library's level-2 and level-3 entry points take a work buffer from one pool shared by all
// threads on every call; for an order-20 problem the reduction alone asks for it twenty times, and
// with eight threads doing nothing else the pool's lock costs more than the arithmetic. These
// kernels do the same arithmetic in plain loops (the Householder reduction, LAPACK's DORGTR and
// DSTEQR on the tridiagonal matrix, whose calls take no buffer) and never touch the pool.
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Orders up to this go through sym_eigen_small's own reduction; larger ones through sym_eigen.
constexpr int kSmallEigenOrder = 32;

// Eigenpairs of the symmetric n x n matrix A (upper triangle used), as sym_eigen returns them:
// w(0..n-1) descending, column j of V the eigenvector of w(j); V is (re)sized here. A is
// destroyed. Orders above kSmallEigenOrder are handed to sym_eigen. *status is 0, or DSTEQR's
// INFO when the QL/QR iteration fails (the outputs are then undefined).
void sym_eigen_small(Matrix& A, std::vector<double>& w, Matrix& V, int* status);

// C = op(A) * op(B) for small operands, in plain loops: each element is one dot product summed in
// increasing k. transa/transb 'N' or 'T'.
void small_gemm(char transa, char transb, int m, int n, int k, const double* A, int lda, const double* B, int ldb,
                double* C, int ldc);

}  // namespace pravik
