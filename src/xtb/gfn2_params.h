#pragma once
// Element parameters of the GFN2-xTB tight-binding model, H to Rn (Z = 1..86).
//
// The tables are program constants (generated into gfn2_params_tables.cpp). Every per-element
// table has a row for Z = 0 (all zero) so that the atomic number indexes it directly.
//
// Two kinds of three-column shell tables exist and must not be mixed up:
//  - by SHELL POSITION k = 1..gfn2_nshell[Z] in the element's own shell order, read as [Z][k-1]
//    (the transition metals Sc-Cu, Y-Ag and La-Au store their d shell first);
//  - by ANGULAR MOMENTUM l = 0, 1, 2 (s, p, d), read as [Z][l], whatever the shell order.
// Energies are in Hartree, lengths as stated per table.

namespace pravik {

constexpr int GFN2_NZ = 86;

// Bohr per Angstrom of the model's geometry (the model's own constant).
constexpr double GFN2_BOHR_PER_ANGSTROM = 1.8897261246204404;
// The factor 4/3 on the D3 covalent radii of the coordination number.
constexpr double GFN2_RCOV_D3_SCALE = 1.3333333333333333;

// Per element.
extern const int gfn2_nshell[GFN2_NZ + 1];
// By shell position [Z][k-1].
extern const int gfn2_shell_n[GFN2_NZ + 1][3];
extern const int gfn2_shell_l[GFN2_NZ + 1][3];
extern const int gfn2_shell_nprim[GFN2_NZ + 1][3];
extern const double gfn2_slater_exp[GFN2_NZ + 1][3];   // bohr^-1
extern const double gfn2_level[GFN2_NZ + 1][3];        // Hartree
// By angular momentum [Z][l].
extern const double gfn2_ref_occ[GFN2_NZ + 1][3];
extern const double gfn2_kcn[GFN2_NZ + 1][3];          // Hartree per unit CN
extern const double gfn2_shpoly[GFN2_NZ + 1][3];
extern const double gfn2_shell_hardness[GFN2_NZ + 1][3];
// Spin constants (Hartree), packed ss, sp, pp, sd, pd, dd.
extern const double gfn2_spin_w[GFN2_NZ + 1][6];
// Per element.
extern const double gfn2_hardness[GFN2_NZ + 1];        // Hartree
extern const double gfn2_hubbard_deriv[GFN2_NZ + 1];   // Hartree
extern const double gfn2_rep_zeff[GFN2_NZ + 1];
extern const double gfn2_rep_alpha[GFN2_NZ + 1];
extern const double gfn2_aes_vcn[GFN2_NZ + 1];
extern const double gfn2_aes_rad[GFN2_NZ + 1];         // bohr
extern const double gfn2_aes_dkernel[GFN2_NZ + 1];
extern const double gfn2_aes_qkernel[GFN2_NZ + 1];
extern const double gfn2_en[GFN2_NZ + 1];              // Pauling electronegativity
extern const double gfn2_rcov[GFN2_NZ + 1];            // Angstrom
extern const double gfn2_rcov_d3[GFN2_NZ + 1];         // Angstrom, without the factor 4/3
// By angular momentum alone, l = 0..7.
extern const double gfn2_third_order_lfac[8];
extern const double gfn2_kshell[8];

// 1 <= Z <= 86.
bool gfn2_element_ok(int Z);
// The symmetric 3x3 spin matrix W[l][l'] (l = s, p, d) of element Z; all zero outside 1..86.
void gfn2_get_spin_constants(int Z, double W[3][3]);
// Covalent radius in bohr (gfn2_rcov x the model's bohr factor); 0 outside 1..86.
double gfn2_get_rcov_bohr(int Z);
// D3 covalent radius x 4/3, in Angstrom; 0 outside 1..86.
double gfn2_get_rcov_d3(int Z);
// Pauling electronegativity; -1 outside 1..86.
double gfn2_get_en(int Z);

}  // namespace pravik
