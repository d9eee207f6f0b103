#pragma once
// Bond orbitals of one pair with equal squared singular values (the two pi bond orbitals of a
// bond along a symmetry axis, the t2g or eg sets of an octahedral centre) are defined only as a
// set: the pair SVD may return any orthonormal basis of such a group, and a perturbation of the
// density at round-off level picks another one. The share each bond orbital gets from the
// three-centre couplings depends on that basis, so a group takes its shares in the basis that
// gives it the largest total share (the most favourable alignment of the degenerate bond
// orbitals, the top of what nearby distorted geometries give), independent of the basis the
// solver returned. A group of one keeps the per-orbital rule unchanged.
//
// Likewise, where the leading n_A eigenvectors of the three-centre block cut through a set of
// equal eigenvalues, the whole set is taken.
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Two neighbouring squared singular values of one pair belong to one group when they differ by
// less than kDegenerateOfLargest of the pair's largest one and by less than kDegenerateOfOwn of
// the smaller of the two. Round-off and the nine significant digits of a formatted checkpoint
// split an exact degeneracy by at most about 5.5e-8 relative. A structure that is symmetric only
// to 1e-3 bohr splits the pi pair of a bond along its axis by about 1.3e-6 (an oxo ligand on a
// nearly square-pyramidal metal), so little that a change of 1e-9 in the density turns that pair's
// basis by about 1e-2: it is treated as degenerate too. Genuine gaps between bond orbitals start
// near 4e-6. The relative test keeps two small but genuinely different values apart (a
// square-planar d8 centre has weak bond orbitals of 1e-7 and 2e-7 that the first test alone would
// join).
inline constexpr double kDegenerateOfLargest = 2.0e-6;
inline constexpr double kDegenerateOfOwn = 1.0e-3;
// Total shares or sums of squared shares closer than this are equal (shares are at most a
// squared singular value of a density block, of order one).
inline constexpr double kShareTieTol = 1.0e-12;

// Whether the neighbouring values a >= b of a descending list whose largest entry is `largest`
// form one degenerate group (the test above).
bool degenerate_pair(double a, double b, double largest);

// Sizes of the groups of consecutive degenerate values in the descending list v[0], v[stride],
// ... (n values; single linkage of neighbours), in list order; they add up to n. Groups of one
// are listed too.
std::vector<int> degenerate_group_sizes(const double* v, int n, int stride = 1);

// Number of leading eigenvectors to take from the descending eigenvalues e of the three-centre
// block when n_A are asked for: n_A, extended to the end of a set of equal eigenvalues that the
// cut would split. Eigenvalues are singular values of the coupling, so exact zeros spread by
// round-off carry no relative precision: two values both within kDegenerateOfLargest of the
// largest magnitude count as equal too.
int whole_eigenvalue_groups(const std::vector<double>& e, int n_A);

// Degenerate bond orbitals of one pair: `size` consecutive columns from `first` (0-based) of the
// central atom's bond orbitals, with the coupling each three-centre triple gives the group:
// M_T = sum_j t_T(j) c_j c_j^T (size x size, in the basis the SVD returned; c_j the group's rows
// of the orthonormalised overlaps, t_T(j) the triple's per-eigenvector weights). Bond orbital b
// of an orthonormal basis of the group would receive b^T M_T b from triple T.
struct degenerate_group {
    int first = 0;
    int size = 0;
    double cap = 0.0;               // squared singular value of the group (mean of its members)
    std::vector<Matrix> couplings;  // one per triple that reached the group
};

// The group's share block S (size x size, in the returned basis): with the basis B (columns b_r)
// that maximises f(B) = sum_r share_r, share_r = min(cap, max(0, max_T b_r^T M_T b_r)),
// S = sum_r share_r b_r b_r^T. Among bases reaching the largest f (to kShareTieTol) the one with
// the largest sum of squared shares is taken, and where that still ties, the mean of the tied
// (distinct) S. Two orbitals: exact maximum over the rotation angle (f is made of branches
// h + p cos 2t + q sin 2t; its maximum lies at a stationary point of a branch or of a sum of two
// branches, or where two branches meet, all found in closed form). Larger groups: sweeps of plane
// rotations from several starts (the identity, the eigenbases of every M_T and of their sum),
// each plane solved exactly; the global maximum is then not guaranteed. Without couplings S = 0.
void degenerate_group_shares(const degenerate_group& group, Matrix& S);

}  // namespace pravik
