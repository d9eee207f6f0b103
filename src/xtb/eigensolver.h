#pragma once
// Generalised symmetric eigenproblem F C = S C eps of one SCC iteration, solved by canonical
// orthogonalisation: overlap directions with eigenvalues at or below 1e-6 are dropped, so the
// number of MOs (n_keep) can be smaller than the number of AOs.
//
// The orthogonaliser X (n x n_keep, X^T S X = 1) depends on S alone; the SCC loop builds it once
// and solves every Fock matrix of the run against it.
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Overlap eigenvalues above this bound are kept.
inline constexpr double kOverlapKeepThreshold = 1.0e-6;

// X(:,k) = u_i / sqrt(s_i) for the kept overlap eigenpairs in descending order of s_i.
// status 0; -1 when S is not square; -2 when the decomposition fails or nothing is kept
// (n_keep is then 0; it is left unchanged on a failed decomposition).
void build_fock_orthogonaliser(const Matrix& S, Matrix& X, int& n_keep, int& status);

// The orthogonaliser the SCC loop solves every Fock matrix of a run against. When the overlap
// drops no direction it is triangular: with the Cholesky factor S = L L^T, X = L^-T is upper
// triangular, X^T S X = 1, and F C = S C eps has the same eigenpairs as with the canonical X, while
// X^T F X and X W cost half the products (and L is one factorisation instead of S's eigenpairs).
// Otherwise, and always with PRAVIK_EIGENSOLVER=lapack, it is the canonical X.
struct fock_orthogonaliser {
    Matrix X;                 // canonical: X, n x n_keep; triangular: L^-1, n x n, zeros above the diagonal
    int n_keep = 0;
    bool triangular = false;
};

// The triangular orthogonaliser when S is positive definite with tr(S^-1) small enough to prove
// every overlap eigenvalue above twice the bound (lambda_min >= 1 / tr(S^-1)), else the canonical
// one. status as for the canonical builder.
void build_fock_orthogonaliser(const Matrix& S, fock_orthogonaliser& orth, int& status);

// Reduced form of one Fock matrix, kept between its eigenvalues and its eigenvectors, and the
// scratch of both steps, kept by a caller that solves many Fock matrices of one size.
struct fock_eigen_work {
    Matrix hx;                  // F X
    Matrix w;                   // X^T F X (lower triangle), then the reflectors of its reduction
    std::vector<double> d, e;   // the tridiagonal matrix Q^T (X^T F X) Q
    std::vector<double> tau;    // the reflectors' factors
    Matrix zt;                  // eigenvectors of the tridiagonal matrix, column column_of[j] for eigenvalue j
    std::vector<int> column_of;
    Matrix z;                   // the wanted ones in order, then carried back to the basis of X^T F X
    std::vector<double> ee;     // scratch of the divide and conquer
    bool plain = false;         // zt holds the eigenvectors of X^T F X itself (DSYEVD), in order
};

// Eigenvalues of F in the space spanned by X, ascending (eps gets n_keep entries). The reduced
// form stays in `work` for fock_eigenvectors_orth. status 0, -1 (F not n x n for X's n rows),
// -2 (X has no columns or the reduction failed).
void fock_eigenvalues_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, fock_eigen_work& work,
                           int& status);

// The eigenvectors of the `count` lowest eigenvalues of the matrix last reduced in `work`:
// c = X W (n x count), S-orthonormal columns in the order of eps. Only these columns are
// computed (the empty orbitals of an SCC step need none); with first > 0, c already holds the
// first `first` of them from the same reduction and gains the others. status 0 or -2.
void fock_eigenvectors_orth(const Matrix& X, fock_eigen_work& work, int count, Matrix& c, int& status,
                            int first = 0);

// The same two steps against either orthogonaliser.
void fock_eigenvalues_orth(const Matrix& F, const fock_orthogonaliser& orth, std::vector<double>& eps,
                           fock_eigen_work& work, int& status);
void fock_eigenvectors_orth(const fock_orthogonaliser& orth, fock_eigen_work& work, int count, Matrix& c, int& status,
                            int first = 0);

// Eigenpairs of F in the space spanned by X: eps ascending (n_keep entries), c = X W (n x n_keep),
// S-orthonormal columns. status 0, -1 (F not n x n for X's n rows), -2 (decomposition failed;
// eps then holds n_keep undefined values and c is empty).
void solve_fock_eigen_orth(const Matrix& F, const Matrix& X, std::vector<double>& eps, Matrix& c, int& status,
                           fock_eigen_work* work = nullptr);

// Both steps in one call, against the orthogonaliser build_fock_orthogonaliser chooses. eps and
// c are replaced; on -1 they and n_keep are left as they were.
void solve_fock_eigen(const Matrix& F, const Matrix& S, std::vector<double>& eps, Matrix& c, int& n_keep,
                      int& status);

}  // namespace pravik
