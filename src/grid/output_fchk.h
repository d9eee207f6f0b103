#pragma once
// Gaussian formatted-checkpoint (FCHK) writers.
//
// Lower layer shared by every FCHK export: the three record line formats, the regrouping of the
// internal pure sub-shells back into the shells of the file (a complete run L, L-2, ... of
// sub-shells split off one Cartesian shell becomes that Cartesian shell again), the primitive
// tables with the primitive normalisation divided out, and the inverse Cartesian decomposition
// that carries densities and orbital coefficients of such shells back to Cartesian components.
//
// Upper layer: the export of the wavefunction record (basis, total and spin density) and the
// export of an orbital set (NOBDs, natural orbitals, NAO vectors) with a chosen density.
//
// Every file is first composed in memory and opened only once everything has been computed, so
// a failed back-transformation leaves an existing file of the same name untouched. Lengths in
// the file are bohr (1.8897259886 bohr per Angstrom).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Bohr per Angstrom used by every FCHK writer.
inline constexpr double fchk_bohr_per_angstrom = 1.8897259886;

// ---- record line formats ------------------------------------------------------------------

// "(A43,A1,I17)": title in 43 columns, "I", value in 17 columns; appended to out with a line end.
void fchk_write_int_scalar(std::string& out, std::string_view title, int value);
// Header "(A43,A1,A5,I12)" with "I" and "  N= ", then the first n values as "(6I12)".
void fchk_write_int_array(std::string& out, std::string_view title, const int* values, int n);
// Header with "R", then the first n values as "(5ES16.8)". A value smaller than 1e-99 in
// magnitude is written as 0: its three-digit exponent would drop the letter E, which no reader
// takes back. Returns false, after an "  ERROR:" line naming the record, the value's position
// and the value, when a value is not finite or reaches 1e100 in magnitude: ES16.8 cannot hold it
// (a three-digit exponent drops the E, and with it a negative value would also fill the whole
// field and touch the value before it). Such a number is never a coordinate, exponent,
// coefficient, energy or density of a molecule, only a damaged number carried through, so the
// exports refuse the file (status kFchkUnwritableValue) instead of writing it in another form.
bool fchk_write_real_array(std::string& out, std::string_view title, const double* values, int n);

// One real value as it stands in a "(5ES16.8)" line (16 characters).
std::string fchk_real_field(double x);

// Status of every FCHK export whose records hold a value that fchk_write_real_array refuses;
// nothing is written.
inline constexpr int kFchkUnwritableValue = 7;

// ---- shell regrouping and primitive tables -------------------------------------------------

// The output shells ("groups"); index g is 0-based, every stored number is as the file wants it
// (atoms, shells and AOs 1-based).
struct fchk_shell_tables {
    int ngroups = 0;
    std::vector<int> fchk_shell_type;     // 0 s, 1 p, +L Cartesian (L >= 2), -l pure (l >= 2)
    std::vector<int> fchk_n_prims;        // primitives of the group (its head shell's)
    std::vector<int> fchk_shell_atom;     // 1-based atom
    std::vector<int> group_l_orig;        // L of a Cartesian group, 0 otherwise
    std::vector<int> group_first_shell;   // 1-based internal head shell
    std::vector<int> group_n_subshells;   // internal shells merged (1 for a single shell)
    std::vector<int> group_ao_start;      // 1-based first internal AO
    std::vector<int> group_n_ao;          // (L+1)(L+2)/2 Cartesian, 2l+1 otherwise
};

// Walks the internal shells once and regroups them. Status 0; 6 when a shell carrying a radial
// power r^(2k), k >= 1, cannot be merged back into a complete Cartesian shell (its factor would
// be lost in a pure shell), after the line "  <tag>: sub-shell <u> (l=<l>, r^<2k>) cannot be
// regrouped into a Cartesian shell". tag is "fchk-out" or "fchk-orb".
void fchk_shell_groups(const wavefunction& wf, fchk_shell_tables& g, int& status,
                       std::string_view tag = "fchk-out");

// Exponents and contraction coefficients of the output shells (head shell primitives only), the
// coefficient divided by lorvi_norm_factor(exponent, L of the group). Returns the total count.
int fchk_primitive_tables(const wavefunction& wf, const fchk_shell_tables& g, std::vector<double>& prim_exponents,
                          std::vector<double>& ctr_coef_raw);

// ---- back-transformation to Cartesian components -------------------------------------------

// d (nbf x nbf) in place: T^-1 d T^-T on the rows and columns of every Cartesian group.
// Status 0; 3 decomposition block failed; 4 LU failed; 5 inversion failed ("  fchk-out: ..."
// lines). Groups before a failing one are already transformed.
void cart_decomp_back_transform_matrix(const fchk_shell_tables& g, int nbf, Matrix& d, int& status);
// c (nbf x n_mo) in place: T^-1 c on the rows of every Cartesian group ("  fchk-orb: ..." lines).
void cart_decomp_back_transform_coefs(const fchk_shell_tables& g, int nbf, int n_mo, Matrix& c, int& status);

// Copy of d back-transformed and packed as its lower triangle by rows (element (i, j), j <= i,
// 1-based, at position i(i-1)/2 + j). On failure d_ltri is left empty.
void density_to_fchk_ltri(const Matrix& d, const fchk_shell_tables& g, int nbf, std::vector<double>& d_ltri,
                          int& status);
// The first n_mo columns of c back-transformed and stored column after column.
void coefs_to_fchk_flat(const Matrix& c, int n_mo, const fchk_shell_tables& g, int nbf, std::vector<double>& c_flat,
                        int& status);

// ---- exports -------------------------------------------------------------------------------

// The whole FCHK text of the wavefunction record (header records, basis, "Total SCF Density",
// and "Spin SCF Density" for an unrestricted record with both spin densities). Status 0; 1 no
// D_ao; 3, 4, 5 back-transformation failures; 6 a sub-shell that cannot be regrouped; 7
// (kFchkUnwritableValue) a value no field holds (text left empty).
void fchk_wavefunction_text(const wavefunction& wf, std::optional<std::string_view> title, std::string& text,
                            int& ierr);

// The wavefunction record as an FCHK file. Default title "Generated by Pravik (lorvi)".
// Status 0, or 1 (no D_ao), 2 (open or write), 3, 4, 5 (back-transformation), 6 (regrouping),
// 7 (a value no field holds); on 1, 3, 4, 5, 6, 7 the file is not touched.
void write_fchk_from_wavefunction(const std::string& filename, const wavefunction& wf, int& ierr,
                                  std::optional<std::string_view> title = std::nullopt);

// An orbital set: the first n_mo columns of mo_coefs_ao (n_ao rows) as alpha MOs, the first n_mo
// values of mo_occupations as "Alpha Orbital Energies", density_emit (n_ao x n_ao) as "Total SCF
// Density". Default title "Generated by Pravik (lorvi) — orbital export". Status 0; 1 a shape
// check failed; 2 open or write; 3, 4, 5 back-transformation; 6 regrouping; 7 a value no field
// holds (nothing written).
void write_fchk_orbitals(const std::string& filename, const wavefunction& wf, const Matrix& density_emit,
                         const Matrix& mo_coefs_ao, const std::vector<double>& mo_occupations, int n_mo, int& ierr,
                         std::optional<std::string_view> title = std::nullopt);

// The GFN2-xTB wavefunction of a geometry input: the record's file with the model's job line,
// its alpha (and, unrestricted, beta) orbital energies and coefficients before the densities, and
// "Number of independent functions" = the alpha orbital count. Status 0; 1 no D_ao or no MO arrays
// (or MO arrays shorter than their spin labels); 2 open or write (an incomplete file is removed);
// 3, 4, 5 back-transformation (a failing spin density or beta set fails the export too); 7 a value
// no field holds (nothing written).
void fchk_xtb_text(const wavefunction& wf, std::optional<std::string_view> title, std::string& text, int& ierr);
void write_fchk_xtb(const std::string& filename, const wavefunction& wf, int& ierr,
                    std::optional<std::string_view> title = std::nullopt);

}  // namespace pravik
