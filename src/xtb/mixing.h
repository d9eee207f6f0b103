#pragma once
// Charge mixing of the SCC loop: modified Broyden mixing with a ring history of normalised
// residual differences, and Pulay DIIS extrapolation over stored vectors and their errors.
// Both work on plain vectors of any length; the history belongs to the caller.
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Broyden history of one SCC run: n = vector length, hist = ring length.
struct broyden_history {
    int hist = 0;
    std::vector<double> q_last;   // input vector of the previous iteration
    std::vector<double> dq_last;  // residual of the previous iteration
    std::vector<double> omega;    // weight per slot
    Matrix df;                    // n x hist, normalised residual differences
    Matrix u;                     // n x hist, update vectors
    Matrix a;                     // hist x hist, overlaps of the df columns
};

// Zeroed history for vectors of length n and hist slots.
void broyden_history_init(broyden_history& h, int n, int hist);

// One Broyden step. q: the current input vector on entry, the next input on return; dq: its
// residual (output - input); iter: 1 on the first call of a run (a plain step q + alpha dq).
// status: 0, LAPACK's INFO of the small solve (q unchanged), or -1 for a history without slots.
void broyden_mix(std::vector<double>& q, const std::vector<double>& dq, int iter, double alpha, broyden_history& h,
                 int& status);

// DIIS over the first m columns of vecs/errs (n x >= m): out = sum c_i vecs(:,i) with the c_i
// minimising |sum c_i errs(:,i)| under sum c_i = 1. maxcoef = max |c_i|. m < 2 returns
// vecs(:,m) with maxcoef 0. A failed solve leaves out unchanged, sets status to LAPACK's INFO
// and maxcoef to the largest finite double.
void diis_extrapolate(const Matrix& vecs, const Matrix& errs, int m, std::vector<double>& out, double& maxcoef,
                      int& status);

}  // namespace pravik
