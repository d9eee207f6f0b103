#pragma once
// Atom connectivity for the bond-orbital projection: Wiberg-type bond orders of the density in
// the orthonormal analysis basis, the atom-pair mask they give, the real pair matrix the
// projection reads, and the user's scope restrictions (fragment atom lists and bond pathways).
//
// Conventions shared with the projection:
//  - lbat (atom ranges): n_atoms x 2, row A = first and last 1-based position of atom A's
//    functions in the analysis basis; (1, 0) for an atom without functions.
//  - pair_mask: n_atoms x n_atoms, 0/1, symmetric.
//  - pm (pair matrix): 1.0 where pair_mask is 1, else 0.0; diagonal = number of partners.
//  - Output arrays are created by the procedure that fills them and must be empty on entry.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// The driver's bond-order threshold: a pair takes part when its bond order is strictly greater.
inline constexpr double kBondOrderThreshold = 0.001;

// Bond order above which two atoms are bonded neighbours: the local directions of the pi
// selection are built from them, and a pathway step between atoms below it is reported.
inline constexpr double kNeighbourBondOrder = 0.3;

// Bond orders in one pass over the density (HF/DFT densities). Spinless:
// W(A,B) = 0.5 * sum_{mu in A, nu in B} D(mu,nu)^2. Spin treatment (spin true and both blocks
// given and non-empty; D is then not read): W = sum Pa^2 + sum Pb^2. pair_mask(A,B) = 1 when
// W > threshold. wiberg_bo_matrix (when given) receives every W, zero diagonal.
void compute_bond_orders_direct(const Matrix& D, const IntMatrix& lbat, double threshold,
                                IntMatrix& pair_mask, bool spin = false,
                                const Matrix* d_alpha = nullptr, const Matrix* d_beta = nullptr,
                                Matrix* wiberg_bo_matrix = nullptr);

// Bond orders layer by layer over the natural-occupation groups (post-HF densities); same
// arguments and outputs as the direct form.
void compute_wiberg_bond_orders(const Matrix& D, const IntMatrix& lbat, double threshold,
                                IntMatrix& pair_mask, bool spin = false,
                                const Matrix* d_alpha = nullptr, const Matrix* d_beta = nullptr,
                                Matrix* wiberg_bo_matrix = nullptr);

// Worker of compute_wiberg_bond_orders: bo (an existing n_atoms x n_atoms matrix) is
// overwritten with sum_g w_g (W(P_g) - W(P_{g-1})), P_g the projector onto the first g layers
// (doubled and with the pair scale 0.5 for a spinless density), w_g the layer's mean occupation
// (halved when spinless).
void wiberg_by_layers(const Matrix& density, const IntMatrix& lbat, int n_atoms, bool spin,
                      Matrix& bo);

// pm = pair_mask as reals, with each diagonal entry replaced by its row sum (the partner count).
void pair_mask_to_matrix(const IntMatrix& pair_mask, Matrix& pm);

// Parses a list such as "1:6,10,12" (1-based numbers and ranges a:b, comma separated) into
// 0-based indices in the order given, repeats kept. On success ierr = 0 and indices holds
// n_indices entries. On failure indices stays empty, n_indices is the count reached, one message
// line is printed and ierr is: 1 bad range start, 2 bad range end, 3 a range bound <= 0,
// 4 a range bound > n_max, 5 bad single index, 6 single index <= 0 or > n_max. `item` is what
// the numbers count, as the messages name it ("atom"; "NOBD" for a list of NOBDs).
void parse_atom_list(const std::string& text, int n_max, std::vector<std::int32_t>& indices,
                     int& n_indices, int& ierr, const std::string& item = "atom");

// Parses chains such as "1-2-3,5-6" into consecutive atom pairs (n_bonds x 2, 0-based, smaller
// index first), in chain order, repeats and self-pairs kept. ierr: 0 success, 1 bad atom field,
// 2 atom out of 1..n_atoms (one message line printed; bonds stays empty).
void parse_pathway(const std::string& text, int n_atoms, IntMatrix& bonds, int& n_bonds,
                   int& ierr);

// pm and pair_mask (created here) hold exactly the pathway's pairs; pairs outside
// 0..n_atoms-1 are skipped; pm's diagonal is the partner count.
void pathway_pair_mask(const IntMatrix& bonds, int n_bonds, int n_atoms, Matrix& pm,
                       IntMatrix& pair_mask);

// Removes every pair that leaves the fragment: rows and columns of atoms outside are zeroed in
// both matrices; an inside atom's pm diagonal becomes its partner count left inside.
void fragment_pair_mask(Matrix& pm, IntMatrix& pair_mask, const std::vector<std::int32_t>& indices,
                        int n_atoms);

}  // namespace pravik
