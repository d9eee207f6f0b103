#pragma once
// Multicentre bond-orbital projection (BOP) of one density given in the orthonormal analysis
// basis. For every central atom (two or more pair partners) two-centre bond orbitals are built
// from the SVD of the density's off-diagonal atom blocks; the three-centre coupling decides which
// part of each bond orbital is shared across X-A-Y, and the density is projected onto the shared
// parts. The result P is block-diagonal by atom; D_del = f*D*P*D follows in compute_d_del.
#include <cstdint>
#include <functional>
#include <vector>

#include "bop/degenerate_shares.h"
#include "core/matrix.h"

namespace pravik {

// Fills P (n x n, resized and overwritten) from the density D (n x n, analysis basis), the real
// pair matrix pm (n_atoms x n_atoms: 1.0 for a treated pair, diagonal = partner count) and the
// atom ranges lbat (n_atoms x 2, 1-based first/last position of each atom in D; (1, 0) = none).
// Runs the central atoms in parallel (dynamic schedule) with the BLAS library held to one thread
// around the loop; each central atom's projection is kept on the rows of its atom and partners
// and merged in atom order, so P does not depend on the thread count. Steps the progress line
// once per central atom. Prints nothing itself except the line of a pair whose SVD fails.
// Bond orbitals of one pair whose squared singular values are equal (degenerate_group_sizes)
// take their shares together, in the basis of the group that maximises the group's total share
// (degenerate_group_shares), so that P does not depend on the basis the SVD returned inside them.
void bop_analysis(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& P);

// Called with the SVD d_ax = U diag(s) VT of each pair (central atom A, partner X, both 1-based)
// before its bond orbitals are built; it may change U, s and VT (tests use it to choose another
// basis inside the degenerate groups). With per_orbital, every bond orbital takes its share alone
// and the three-centre block keeps exactly its leading n_A eigenvectors, in whatever basis the
// solvers returned (the rule that the groups refine; without degeneracies both give the same bits).
using pair_svd_hook = std::function<void(int A, int X, Matrix& U, std::vector<double>& s, Matrix& VT)>;
void bop_analysis(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& P, const pair_svd_hook& hook,
                  bool per_orbital = false);

// The degenerate groups of one central atom's bond orbitals: group_of[r] is the index in groups
// of bond orbital column r (0-based), or -1 for a bond orbital alone in its group.
struct central_groups {
    std::vector<int> group_of;
    std::vector<degenerate_group> groups;
};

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
// at row row_first[Z] of bond_cols (0-based; needed for A, X and Y). With groups, the bond
// orbitals of a degenerate group keep their shares: the triple's coupling restricted to each group
// of X and of Y is appended to the group's couplings instead. Without whole_eigenvalue_sets the
// leading n_A eigenvectors of the three-centre block are taken even where they cut a set of equal
// eigenvalues.
void bop_three_centre_coupling(int A, int X, int Y, const Matrix& D, const IntMatrix& lbat,
                               const std::vector<int>& nb, const std::vector<int>& col_offset,
                               const Matrix& bond_cols, const std::vector<int>& row_first,
                               const Matrix& sigma_sq, Matrix& share, central_groups* groups = nullptr,
                               bool whole_eigenvalue_sets = true);

}  // namespace pravik
