#pragma once
// Operations on the shared records: clearing and indexing the wavefunction, density matrices
// from molecular orbitals, Tr(D*S), fractional-occupation detection, the NBO-archive accessor
// and the (unused) QORV results record.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Frees every array and both variable-length texts and resets the scalars to their defaults
// (multiplicity 1, density_source "SCF"); n_mo_total keeps its value. Never fails.
void wf_clear(wavefunction& wf);

// n_ao = sum over shells of (2l+1) and the 1-based AO maps (ao_atom, ao_l, ao_m, ao_shell,
// shell_first_ao). AO order within a shell: s: m=0; p: +1,-1,0 (x,y,z); l>=2: 0,+1,-1,...,+l,-l.
void build_ao_index(wavefunction& wf);

// (Re)builds D_ao (and D_alpha, D_beta for open shells) from mo_coeffs, mo_occ and mo_spin.
// ierr: 0 success (has_D true); 1 mo_coeffs or mo_occ absent (mo_coeffs never shaped, or no
// occupations for n_mo >= 1 orbitals; an n_ao x 0 table is present); 2 n_ao < 1, n_mo < 1 or the
// orbital arrays do not have the shapes n_ao x n_mo / n_mo. On failure the record is unchanged.
// A closed-shell build removes any D_alpha/D_beta left from an earlier open-shell state.
void build_D_from_MOs(wavefunction& wf, int& ierr);

// 2S+1 of N_alpha and N_beta electrons: |N_alpha - N_beta| + 1 (beta in excess is the same spin
// state turned over).
inline int multiplicity_from_counts(long long n_alpha, long long n_beta) {
    return static_cast<int>((n_alpha > n_beta ? n_alpha - n_beta : n_beta - n_alpha) + 1);
}

// Tr(D_ao * S_ao), the electron count of the density. ierr 1 (result 0) when has_D or has_S is
// false or either matrix is absent or not n_ao x n_ao.
double trace_DS(const wavefunction& wf, int& ierr);

// Occupations farther than tol from {0,1} (unrestricted, not ROHF) or {0,1,2} mark a natural-
// orbital density: sets post_hf_density and density_source ("NO" / "SCF").
void detect_fractional_occupations(wavefunction& wf, double tol = 1e-3, int* count = nullptr,
                                   double* max_dev = nullptr);

// Print a short block describing the record (not used by the run sequence).
void print_wavefunction_summary(const wavefunction& wf);

// Replaces every shell with shell_l == -1 (SP) by an s and a p shell on the same primitives;
// the s shell keeps prim_coef, the p shell takes its coefficients from sp_coefs (indexed like
// prim_coef). Rebuilds the shell, primitive and AO arrays. ierr 0 success; 1 a shell's
// primitive range lies outside prim_exp/prim_coef/sp_coefs (record unchanged).
void expand_sp_shells(wavefunction& wf, const std::vector<double>& sp_coefs, int& ierr);

// NAO density of an archive: alpha + beta when open shell and both present, else a copy of the
// total when present, else an empty matrix.
Matrix get_dmnao(const nbo49data& nbo);
// Frees every array and zeroes the counts and flags; source_file keeps its text.
void nbo49_data_free(nbo49data& nbo);

void results_allocate(qorvresults& res, int n_atoms, int n_basis);
void results_free(qorvresults& res);
void print_results_summary(const qorvresults& res);

}  // namespace pravik
