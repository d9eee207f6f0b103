#pragma once
// Layer-by-layer bond-orbital projection of a post-HF (natural-orbital) density. The natural
// occupations are grouped into near-degenerate layers; cumulative densities of fully occupied
// layers are projected from the largest occupations down, and the layer increments of their
// delocalized densities are added, weighted by the layer's mean occupation:
//   D_del = sum_g H_g (Q_g - Q_{g-1}),  Q_0 = 0,
// H_g = mean occupation (per-spin density) or half of it (spinless density).
#include <vector>

#include "bop/layer_decomp.h"
#include "core/matrix.h"

namespace pravik {

// Accumulates D_del over the first n_groups groups of `groups` (columns of eigenvectors, n x n).
// spin: true for a per-spin density (layers counted with occupation 1), false for a spinless one
// (occupation 2, projected as half the cumulative density). d_del must be empty; created n x n.
void bop_posthf_layer(const std::vector<eigen_group>& groups, int n, const Matrix& eigenvectors,
                      int n_groups, const Matrix& pm, const IntMatrix& lbat, Matrix& d_del, bool spin);

// Spinless post-HF density D. d_del is replaced. n_cycles (when given) = number of layers.
// With the verbose switch a progress line spans all layers and central atoms.
void bop_posthf_restricted(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& d_del,
                           int* n_cycles = nullptr);

// Alpha and beta post-HF densities. d_del_alpha and d_del_beta are replaced; d_del must be empty
// and becomes their sum. n_cycles (when given) = alpha layers + beta layers.
void bop_posthf_unrestricted(const Matrix& D_alpha, const Matrix& D_beta, const Matrix& pm,
                             const IntMatrix& lbat, Matrix& d_del, Matrix& d_del_alpha,
                             Matrix& d_del_beta, int* n_cycles = nullptr);

}  // namespace pravik
