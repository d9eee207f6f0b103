#pragma once
// The angular part of the internal AO basis and the AO overlap integrals.
//
// Internal basis: pure shells with l = 0..7, each component a Racah-normalised real regular
// solid harmonic S_{l,q} (no Condon-Shortley phase). Component order within a shell, q = 1..2l+1:
// m = 0, +1, -1, +2, -2, ..., +l, -l; for l = 1 the functions x, y, z.
//
// Program-wide tables, built once on first use (ensure_overlap_tables): the Cartesian exponent
// triples of every L (the order of Cartesian functions in formatted-checkpoint files), the
// Cartesian-to-spherical coefficients (fitted numerically and verified) and the Gauss-Hermite
// rules with 1..10 points.
//
// Index conventions follow the wavefunction record: q, Cartesian indices, shells and AOs are
// 1-based in the arguments; Matrix storage itself is 0-based.
#include <string_view>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

constexpr int MAX_L = 7;

// S_{L,q}(x, y, z) as an explicit polynomial; 0 for L outside 0..7 or q outside 1..2L+1.
double solid_harmonic_value(int L, int q, double x, double y, double z);
// 2L+1 for L = 0..7, else 0.
int n_sph(int L);
// (L+1)(L+2)/2 for L = 0..7, else 0.
int n_cart(int L);
// 7.
int get_max_l();

// Builds the tables unless they exist (safe to call again; the second call does nothing).
void ensure_overlap_tables();
// The idx-th (1-based) Cartesian exponent triple of L. ierr 1: L outside 0..7; 2: idx outside
// 1..n_cart(L); on error lx = ly = lz = 0.
void cart_exponents(int L, int idx, int& lx, int& ly, int& lz, int& ierr);
// Copies C2S_L (rows: pure components q, columns: Cartesian monomials) into C(0..n_sph-1,
// 0..n_cart-1). C must already have at least that many rows and columns. ierr 1: L outside 0..7;
// 2: C too small.
void get_c2s_block(int L, Matrix& C, int& ierr);
// Prints the C2S tables of L = 2 and 3.
void dump_c2s_table();

// Factor sqrt((2l+1)/(2L+1)) of the sub-shell l split off a Cartesian shell of L.
double sub_shell_norm_factor(int L, int l);
// B(j, c): normalised Cartesian function c of L (order of cart_exponents) expressed through the
// normalised internal sub-shell functions j (l = L, L-2, ..., each in the internal order), so that
// chi_c = sum_j B(j, c) phi_j. B must already have at least n_cart(L) rows and columns; only the
// leading n_cart(L) x n_cart(L) block is written. ierr 0; 1 L outside 0..7; 2 B too small;
// 3 function counts disagree; 4 DGESV failed (one "overlap:" line printed); 5 the L = 0 block is not 1.
void build_cart_decomp_block(int L, Matrix& B, int& ierr);

// Fills wf.S_ao (n_ao x n_ao) and sets wf.has_S. ierr 0; 1 no shells or no AOs; 2 shell_first_ao
// absent; 3 some shell's angular momentum outside 0..7, or l + 2k above 7 for a shell carrying
// r^(2k); 4 the shell, primitive, atom or AO maps do not fit together (a shell pointing outside
// the primitives, atoms or AOs). Nothing is changed on failure.
void compute_overlap_ao(wavefunction& wf, int& ierr);
// The overlaps of two records whose bases differ only in their contraction coefficients (the same
// atoms, shells and exponents) from one pass over the primitive pairs: each S_ao and has_S as
// compute_overlap_ao gives them, bit for bit, and each ierr as it reports for that record.
// Records that differ in more are computed one after the other.
void compute_overlap_ao_pair(wavefunction& a, wavefunction& b, int& ierr_a, int& ierr_b);
// max over the shells of |S_ii - 1| at the shell's first AO i, max'ed as std::max does (a NaN
// term is passed over), from each shell's own diagonal block: the values compute_overlap_ao
// writes there, without the n x n matrix. ierr as compute_overlap_ao (0.0 returned on failure).
double max_shell_self_overlap_deviation(const wavefunction& wf, int& ierr);
// Block S(AOs of shell i, AOs of shell j) (1-based, i <= j) and, when i != j, its transpose,
// written into wf.S_ao. Needs the tables and a consistent record (compute_overlap_ao checks).
void shell_pair_overlap(wavefunction& wf, int i, int j);
// table[a][b] = integral of (x-A)^a (x-B)^b exp(-gamma (x-P)^2) dx for a = 0..la, b = 0..lb
// (la, lb <= 7), by the smallest exact Gauss-Hermite rule; every other entry 0.
void overlap_1d_table(double gamma, double P, double A, double B, int la, int lb, double table[8][8]);
// The same with the first power up to 9 (la <= 9), for integrals that raise it by a moment operator.
void overlap_1d_table_wide(double gamma, double P, double A, double B, int la, int lb, double table[10][8]);
// The same without zeroing the entries beyond la, lb (they keep what they held).
void overlap_1d_table_wide_used(double gamma, double P, double A, double B, int la, int lb, double table[10][8]);
// The n-point Gauss-Hermite rule (n = 1..10) of the tables: n nodes (ascending) and weights.
// Null pointers for any other n.
void gauss_hermite_rule(int n, const double*& nodes, const double*& weights);
// r^(2k) = sum_t weights[t] (x^2)^e[t][0] (y^2)^e[t][1] (z^2)^e[t][2], for k = 1..3; any other k
// gives the single term 1. Entries beyond nterms are 0.
void radial_power_terms(int k, int exponents[10][3], int weights[10], int& nterms);

// Tests the diagonal of S_ao at the first AO of every shell: ierr 1 and a report on standard
// output (naming the worst shell) when some |S_ii - 1| exceeds tol; else 0.
void check_ao_self_overlap(const wavefunction& wf, int& ierr, double tol = 1e-6, std::string_view label = "parser");

// Packed lower triangle by rows, (1,1), (2,1), (2,2), (3,1), ..., into the full symmetric n x n matrix.
void unpack_lower_triangle(const double* packed, int n, Matrix& full);

}  // namespace pravik
