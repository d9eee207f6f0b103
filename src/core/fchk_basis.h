#pragma once
// Basis-conversion helpers shared by the wavefunction readers and the FCHK writers: the size of
// a shell-type code, the primitive normalisation folded into stored contraction coefficients,
// and the matrix T that carries a file's AO list into the internal pure basis
// (C_internal = T * C_file, D_internal = T * D_file * T^T).
//
// Shell-type codes (Gaussian's): 0 s, 1 p, -1 sp, t >= 2 Cartesian shell of L = t,
// t <= -2 pure shell of L = |t|.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// N(alpha, l) = (2 alpha/pi)^(3/4) * sqrt((4 alpha)^l) / sqrt((2l-1)!!), the normalisation of a
// primitive x^l exp(-alpha r^2) (1 for the double-factorial part when l > 7).
double lorvi_norm_factor(double alpha, int l);

// Number of functions of a shell-type code: 4 for sp, 1 s, 3 p, (t+1)(t+2)/2 Cartesian, 2|t|+1 pure.
int shell_nfunc(int t);

// T (n x n, allocated here) for the file shells with codes types[0..n_shells-1]: identity blocks
// for s, p, sp and pure shells, the Cartesian decomposition block for every Cartesian shell (rows
// internal sub-shell functions, columns file Cartesian functions). n_T = order of T; has_cart = 1
// when any Cartesian shell occurs. ierr 0; 4 a decomposition block failed; 5 the shells do not fit
// the stated AO count n (a shell reaching beyond n, a total other than n, a negative n or count)
// -- checked before anything is written, T then stays all zero.
void build_T_matrix(const int* types, int n_shells, int n, Matrix& T, int& n_T, int& has_cart, int& ierr);
void build_T_matrix(const std::vector<int>& types, int n_shells, int n, Matrix& T, int& n_T, int& has_cart, int& ierr);

// C_internal = T * C_file with the T of build_T_matrix for the shells types, without forming T:
// the rows of every Cartesian shell go through its decomposition block, all other rows are
// copied. The result equals the dense product; the cost grows with the rows, not their square.
// ierr 0; 4 a decomposition block failed; 5 the shells do not tile the rows of C_file
// (C_internal is then empty).
void apply_T_matrix(const std::vector<int>& types, const Matrix& C_file, Matrix& C_internal, int& ierr);

// The internal sub-shells of a file's shells, collected shell by shell and then moved into the
// record. A file shell of code 0, 1 or t <= -2 stays one shell of L = |t|; an sp shell becomes
// an s and a p shell (the p part with its own coefficients); a Cartesian shell of L the pure
// sub-shells L, L-2, ..., the one of L-2k carrying r^(2k) and its coefficients multiplied by
// sub_shell_norm_factor(L, l). The coefficients handed in are the stored ones (primitive
// normalisation of the file shell's L already folded in).
struct sub_shell_list {
    std::vector<int> atom, l, nprim, first_prim, radpow;
    std::vector<double> prim_exp, prim_coef;
};
// Adds the sub-shells of one file shell on atom (1-based) with nprim primitives.
void add_file_shell(sub_shell_list& list, int atom, int code, int nprim, const double* exps, const double* coefs,
                    const double* coefs_sp_p = nullptr);
// Moves the shells and primitives into wf and builds its AO index.
void install_sub_shells(sub_shell_list&& list, wavefunction& wf);

}  // namespace pravik
