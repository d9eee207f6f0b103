#pragma once
// D4 dispersion of the GFN2-xTB model.
//
// Per-atom C6 coefficients come from precomputed reference systems of each element, weighted by
// Gaussians in the atom's coordination number and scaled by a charge-dependent factor zeta; the
// energy is a two-body sum with rational (Becke-Johnson) damping and C8 = 3 r4r2_a r4r2_b C6,
// plus an Axilrod-Teller-Muto three-body sum with zero damping. Everything is in atomic units
// (bohr, Hartree, bohr^3); atom positions are n x 3 matrices in bohr, atom first.
//
// Use in a self-consistent-charge loop (charges in, energy and dE/dq out):
//   gd4_model model;
//   gd4_new_model(model, numbers);                          // once per molecule
//   gd4_coordination_number(numbers, xyz, cn);               // once per geometry
//   gd4_three_body_energy(model, numbers, xyz, cn, p, e3);   // once per geometry (charge-free)
//   each iteration:
//     gd4_dispersion_update(model, numbers, xyz, cn, q, p, e2, v, 0);
//     E_disp = sum(e2) + sum(e3);  v[a] = dE_disp/dq_a (q_a > 0: fewer electrons)
//   after convergence:
//     gd4_dispersion_update(model, numbers, xyz, cn, q, p, e, v);  // sum(e) = two- + three-body
// The model keeps what depends only on the geometry (the Gaussian CN weights, the pair damping
// factors and the three-body energies) from one call to the next, keyed on the atomic numbers,
// positions, coordination numbers and parameters, so an iteration costs one pass over the atom
// pairs with a 7-term contraction each. The cached values are the ones a fresh evaluation
// computes, bit for bit. A model must therefore not be shared between threads that call these
// operations at the same time.
//
// Atoms whose atomic number lies outside 1..118 take no part at all; atoms of elements without
// reference systems (Z = 104..111) get no C6 but count in their neighbours' coordination numbers.
// When the array sizes do not fit the atom count (positions n x 3, one CN and one charge per
// atom), the outputs are left at zero.
#include <optional>
#include <span>
#include <vector>

#include "core/matrix.h"
#include "xtb/d4_params.h"

namespace pravik {

// Damping parameters: s6, s8 scale the C6 and C8 terms, s9 the three-body term; a1, a2 (bohr)
// give the rational-damping radius R0 = a1 sqrt(3 r4r2_i r4r2_j) + a2; alp/3 is the exponent of
// the three-body zero damping.
struct gd4_bj_params {
    double s6 = 1.0;
    double s8 = 0.0;
    double s9 = 1.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double alp = 16.0;
};

// The parameters of D4 within GFN2-xTB.
constexpr gd4_bj_params gd4_gfn2_params{1.0, 2.7, 5.0, 0.52, 5.0, 16.0};

// What the model keeps for one geometry (see the header comment); filled on demand.
struct gd4_geometry_cache {
    bool valid = false;
    // key
    std::vector<int> numbers;
    std::vector<double> xyz;  // n x 3 as stored in the position matrix
    std::vector<double> cn;
    gd4_bj_params params;
    // values
    std::vector<double> r4r2;       // per atom, 0 outside 1..118
    Matrix gauss;                   // 7 x n: normalised Gaussian CN weights of the references
    std::vector<double> pair_damp;  // a > b at a(a-1)/2 + b: s6/(r^6+R0^6) + s8 rr/(r^8+R0^8); 0 for coincident atoms
    bool have_three_body = false;
    std::vector<double> three_body;  // per-atom three-body energies
};

// The D4 model of one molecule. Per-element arrays are indexed by Z - 1 (Z = 1..118) and filled
// only for the elements present; reference slots run 0..6.
struct gd4_model {
    double ga = 3.0;  // height of the charge scaling zeta
    double gc = 2.0;  // steepness of zeta, times the element's hardness
    double wf = 6.0;  // exponent factor of the Gaussian CN weights
    bool initialized = false;
    std::vector<double> rcov;  // [118] covalent radius (bohr)
    std::vector<double> en;    // [118] electronegativity
    std::vector<double> zeff;  // [118] effective nuclear charge
    std::vector<double> eta;   // [118] chemical hardness
    std::vector<double> r4r2;  // [118]
    std::vector<int> ref;      // [118] number of references
    IntMatrix ngw;             // 7 x 118 Gaussians per reference
    Matrix cn;                 // 7 x 118 reference coordination numbers
    Matrix q;                  // 7 x 118 reference charges
    std::vector<double> aiw;   // 23 x 7 x 118 (frequency fastest) reference polarisabilities
    // Reference C6 coefficients, held only for the elements present that have references:
    // c6_slot[Z - 1] is the element's place among them (-1 otherwise), and c6_ref holds the
    // 7 x 7 blocks, c6_ref[(r + 7 s) + 49 (slot_A + n_c6 slot_B)] = C6 of reference r of A
    // with reference s of B.
    std::vector<int> c6_slot;
    int n_c6 = 0;
    std::vector<double> c6_ref;
    gd4_geometry_cache cache;
};

// Builds the model of the elements in `numbers` (values outside 1..118 ignored). Optional values
// replace the defaults ga 3, gc 2, wf 6. A model built before is released first.
void gd4_new_model(gd4_model& model, std::span<const int> numbers, std::optional<double> ga = std::nullopt,
                   std::optional<double> gc = std::nullopt, std::optional<double> wf = std::nullopt);

// Reference C6 (Hartree bohr^6) of reference r of element A with reference s of element B
// (1-based r, s); 0 when either element is absent from the model or the slot is unused.
double gd4_ref_c6(const gd4_model& model, int r, int s, int A, int B);

// Charge scaling: exp(ga) for qmod < 0, else exp(ga (1 - exp(kappa (1 - qref/qmod)))).
double gd4_zeta(const gd4_model& model, double kappa, double qref, double qmod);

// Reference polarisabilities of element Z (alpha has 23 x 7 entries, frequency fastest): the
// tabulated values minus the charge-scaled secondary systems, times the reference scale, never
// below 0.
void gd4_set_ref_alpha(std::span<double> alpha, const gd4_model& model, double gc, int Z);

// D4 coordination numbers: an electronegativity-scaled error-function count over every pair of
// atoms (no cut-off); cn is resized to the atom count.
void gd4_coordination_number(std::span<const int> numbers, const Matrix& xyz, std::vector<double>& cn);

// Reference weights gw (7 x n, reference first) at the given coordination numbers and charges,
// and, when dgw is given, their derivatives with respect to the atom's own charge.
void gd4_weight_references(const gd4_model& model, std::span<const int> numbers, std::span<const double> cn,
                           std::span<const double> charges, Matrix& gw, Matrix* dgw = nullptr);

// Atom-pair C6 (n x n, symmetric, diagonal included) from reference weights gw.
void gd4_pair_c6(const gd4_model& model, std::span<const int> numbers, const Matrix& gw, Matrix& c6);

// Two-body energies per atom and the charge potential dE/dq_a of the two-body energy; with
// include_three_body != 0 the three-body energies are added to `energies` (not to `potential`).
void gd4_dispersion_update(gd4_model& model, std::span<const int> numbers, const Matrix& xyz,
                           std::span<const double> cn, std::span<const double> charges, const gd4_bj_params& params,
                           std::vector<double>& energies, std::vector<double>& potential, int include_three_body = 1);

// Three-body energies per atom, with the weights of neutral atoms.
void gd4_three_body_energy(gd4_model& model, std::span<const int> numbers, const Matrix& xyz,
                           std::span<const double> cn, const gd4_bj_params& params, std::vector<double>& energies);

// The Axilrod-Teller-Muto sum over atom triples i > j > k, added into `energies` (size n):
// OpenMP-parallel over fixed blocks of i whose partial sums are added in block order, so the
// result has the same bits for every thread count.
void gd4_three_body(int n, const Matrix& xyz, const Matrix& c6, std::span<const double> r4r2,
                    const gd4_bj_params& params, std::vector<double>& energies);

}  // namespace pravik
