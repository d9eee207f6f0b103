/*
 * Adds the shift to F in two matrix products, S C_v and then its scaled outer product, so no
 * separate projector matrix is formed.
 */
#include "xtb/level_shift.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "xtb/teams.h"

namespace pravik {

void apply_virtual_level_shift(Matrix& F, const Matrix& S, const Matrix& C, int n_occ, double sigma) {
    if (std::abs(sigma) < std::numeric_limits<double>::min()) return;
    const int n = C.rows;
    const int n_virt = C.cols - n_occ;
    if (n_virt < 1 || n_occ < 0 || n == 0) return;
    // Projector onto the virtual space in the non-orthogonal AO basis.
    Matrix scv(n, n_virt);
    // Columns count from 0, so C.col(n_occ) is the first virtual orbital.
    xtb_gemm('N', 'N', n, n_virt, n, 1.0, S.ptr(), n, C.col(n_occ), n, 0.0, scv.ptr(), n);
    xtb_gemm('N', 'T', n, n, n_virt, sigma, scv.ptr(), n, scv.ptr(), n, 1.0, F.ptr(), n);
}

}  // namespace pravik
