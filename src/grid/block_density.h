#pragma once
// The density on a block of grid points from the basis values there and the density matrix
// restricted to the AOs that reach the block:
//   rho_p = sum_m phi_pm y_pm,   y_pm = sum_{k <= m} phi_pk U_km,
// with U the upper triangle of P(act, act) and its off-diagonal elements doubled (rho =
// phi^T P phi = phi^T U phi at half the cost).
//
// The sums are formed in one fixed order, so that a block's values do not depend on what
// computes them (the vector kernel here, or the BLAS panel product of cube_grid where the
// kernel does not run). With n active AOs:
// - the columns m fall into panels of width max(32, (n + 5) / 6); the panel [c0, c0 + nc) has
//   the length K = c0 + nc;
// - the sum over k runs in chunks of [0, K): of the remaining length r, a chunk takes 256 when
//   r >= 512, (r / 2) rounded up to a multiple of 4 when 256 < r < 512, and r otherwise;
// - within a chunk y_pm is one chain of fused multiply-adds in k from zero; only the last column
//   of a panel of odd width, at the points before the last (npt mod 4), keeps four partial
//   chains (k = 0, 1, 2, 3 mod 4 from the chunk's start, over the first 8 * floor(len / 8)
//   terms; the remaining terms go to the first) and adds them as (s0 + s1) + (s2 + s3);
// - each chunk's sum is added to the sum of the chunks before it;
// - rho_p adds the rounded products phi_pm y_pm one after the other, m = 0, 1, ..., n - 1.
// This is the order in which the BLAS library's DGEMM forms the panel product
// Y(:, panel) = X(:, 0:K) U(0:K, panel), so both give the same bits.
#include <cstddef>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// True when this machine runs the vector kernel (AVX-512).
bool block_density_kernel_available();

// Width of the column panels of the density sums over n active AOs (see above).
inline int density_panel_width(int n) { return (n + 5) / 6 > 32 ? (n + 5) / 6 : 32; }

// One block of at most 8 consecutive columns of U, packed row by row (8 values per row k,
// zero where k > m or beyond the block's columns).
struct density_column_block {
    int m0 = 0;             // first column
    int width = 0;          // columns in the block, 1..8
    int chunk_length = 0;   // K of the columns' panel when the sum over k is cut into chunks; 0: one chunk
    int tail_mask = 0;      // bit j: column m0 + j is the last column of a panel of odd width
    std::size_t offset = 0; // into packed
};

// Last column of a panel of odd width: its column, the panel's length, where its U sits.
struct density_tail_column {
    int m = 0;
    int K = 0;
    const double* u = nullptr;  // U(k, m) at u[8 * k]
};

// Work space of the kernel: the packed U of the last gathered AO set.
struct block_density {
    int n = 0;
    std::vector<int> gathered_map;
    std::vector<density_column_block> blocks;
    std::vector<density_tail_column> tails;
    std::vector<double> packed;  // U, block by block
    std::vector<double> Xp;      // basis values of a last, partial group of 24 points: [k][24]
    std::vector<double> tail_y;  // y of the tail columns for one group: [tail][24]
};

// U from P for the AOs ao_map (0-based basis indices, increasing), planned in column blocks.
// Skipped when ao_map is the AO set gathered last.
void gather_block_density(const Matrix& P, const std::vector<int>& ao_map, block_density& bd);

// rho_p for the npt points of a block from X (column m = AO m of the gathered set at the
// points, leading dimension ld). Needs block_density_kernel_available().
void contract_block_density(const double* X, std::size_t ld, int npt, block_density& bd, double* rho);

}  // namespace pravik
