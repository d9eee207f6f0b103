#pragma once
// Multicentre bond-orbital projection (BOP) of one density given in the orthonormal analysis
// basis. For every central atom (two or more pair partners) two-centre bond orbitals are built
// from the SVD of the density's off-diagonal atom blocks; the three-centre coupling decides which
// part of each bond orbital is shared across X-A-Y, and the density is projected onto the shared
// parts. The result P is block-diagonal by atom; D_del = f*D*P*D follows in compute_d_del.
#include <cstdint>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Fills P (n x n, resized and overwritten) from the density D (n x n, analysis basis), the real
// pair matrix pm (n_atoms x n_atoms: 1.0 for a treated pair, diagonal = partner count) and the
// atom ranges lbat (n_atoms x 2, 1-based first/last position of each atom in D; (1, 0) = none).
// Runs the central atoms in parallel (dynamic schedule) with the BLAS library held to one thread
// around the loop; each central atom's projection is kept on the rows of its atom and partners
// and merged in atom order, so P does not depend on the thread count. Steps the progress line
// once per central atom. Prints nothing itself except the line of a pair whose SVD fails.
void bop_analysis(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& P);

// target := target + V*M*V^T, V n x k (leading dimension ldv), M k x k (ldm), target n x n
// (ldt), as two matrix products: temp = M*V^T, then target += V*temp.
void bop_project_block(const double* V, int ldv, int n, int k, const double* M, int ldm,
                       double* target, int ldt);

// Three-centre coupling of the central atom A (1-based) with its partners X < Y (1-based):
// raises diagonal entries of share (k x k) for the bond orbitals of X and of Y. nb and col_offset
// are indexed by atom number: nb[X] for X = 1..n_atoms (entry 0 unused), col_offset[X] for
// X = 0..n_atoms. bond_cols is n x k, sigma_sq and share k x k. Silent in every case.
void bop_three_centre_coupling(int A, int X, int Y, const Matrix& D, const IntMatrix& lbat,
                               const std::vector<int>& nb, const std::vector<int>& col_offset,
                               const Matrix& bond_cols, const Matrix& sigma_sq, Matrix& share);
// The same with bond_cols holding only some atoms' rows: the functions of atom Z (1-based) start
// at row row_first[Z] of bond_cols (0-based; needed for A, X and Y).
void bop_three_centre_coupling(int A, int X, int Y, const Matrix& D, const IntMatrix& lbat,
                               const std::vector<int>& nb, const std::vector<int>& col_offset,
                               const Matrix& bond_cols, const std::vector<int>& row_first,
                               const Matrix& sigma_sq, Matrix& share);

}  // namespace pravik
