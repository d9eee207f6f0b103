#pragma once
// Householder reduction of a large symmetric matrix to tridiagonal form on a team of threads.

namespace pravik {

// DSYTRD with UPLO "L" on a team: A (n x n, leading dimension lda, lower triangle used) becomes
// Q^T A Q = tridiagonal with diagonal d(0..n-1) and off-diagonal e(0..n-2); Q = H(0) ... H(n-2),
// H(j) = I - tau(j) v v^T with v(j+1) = 1 implicit and v(j+2..n-1) stored in A(j+2.., j), the
// diagonal and subdiagonal of A hold d and e, the strictly upper triangle is not touched: the
// layout DSTEDC and the reflector back-transformation expect.
//
// The columns are reduced in panels of kTridiagonalPanel columns, as LAPACK does, with the
// whole reduction in one parallel region whose threads meet at spinning barriers (three per
// column). Rows, the lower-triangle matrix-vector products and the rank-2k updates are split
// into kTridiagonalSlots fixed parts, each summed in a fixed order, and one thread takes the same
// parts in turn, so that the result does not depend on the team size (at most kTridiagonalSlots
// threads) or on the machine's load. The team is the threads of `team` that start promptly; when
// a member loses its core or the team runs slower than one thread would, the team gives way and
// its first thread finishes the same parts alone. The last kSerialTail columns, and the whole
// matrix on a machine without AVX-512, take LAPACK's DSYTRD on the calling thread: fixed by the
// order and the machine.
// Returns DSYTRD's INFO (0).
inline constexpr int kTridiagonalPanel = 32;
inline constexpr int kTridiagonalSlots = 8;
int tridiagonalise_on_team(int n, double* A, int lda, double* d, double* e, double* tau, int team);

}  // namespace pravik
