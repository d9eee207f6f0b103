#pragma once
// Orthogonalisation kernels of the NAO build, in the metric of the AO overlap S:
//  - nao_owso: occupation-weighted symmetric orthogonalisation of a set of NAO columns,
//    T' = T W (W T^T S T W)^(-1/2) with W = diag(max(occ/occ_max, 1e-4));
//  - cgs2: classical Gram-Schmidt projection (applied twice) of one set of columns against
//    another, without renormalisation.
// Index lists hold 1-based NAO (column) numbers; only the listed columns of T are touched.
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Makes the columns sel[0..n_sel-1] of T S-orthonormal. ierr 0 on success or when n_sel < 2
// (nothing done); 1 when the weighted overlap is singular (eigenvalue < 1e-13, one line printed)
// or its eigensolver fails (no line). On failure T is unchanged. occ is indexed by NAO number - 1.
void nao_owso(Matrix& T, const Matrix& S, const std::vector<int>& sel, int n_sel,
              const std::vector<double>& occ, int n_ao, int& ierr);

// Replaces each column of set_b by its part S-orthogonal to the columns of set_a
// (V <- V - Q (Q^T S V), twice). No-op when either set is empty.
void cgs2(Matrix& T, const Matrix& S, const std::vector<int>& set_a, int n_a,
          const std::vector<int>& set_b, int n_b, int n_ao);

}  // namespace pravik
