#pragma once
// The run's FCHK exports of orbital sets: the natural orbitals of the spinless one-particle
// density with their occupation table and multireference/spin diagnostics (--output-no), the
// analysis-basis NAO vectors projected onto each atom's valence angular momenta (--output-ao),
// and the NOBDs (--output-nobd). The occupations go into the orbital-energy record divided by
// 27.211386245988, so that a viewer converting hartree to eV shows the occupation itself.
//
// Each export returns 0, or 1 after printing its "  ERROR: " line; the caller then releases the
// NAO data and the wavefunction and stops with status 1.
#include <string>

#include "core/matrix.h"
#include "core/types.h"
#include "driver/analysis.h"
#include "nao/types.h"

namespace pravik {

// Hartree-to-eV factor used to scale occupations into the orbital-energy record.
inline constexpr double occupation_energy_scale = 27.211386245988;

// Diagnostics of a natural-occupation spectrum (descending occupations n_k).
struct noon_diagnostics {
    double n_u_mayer = 0.0;   // sum n(2-n)
    double n_u_hg = 0.0;      // sum (n(2-n))^2
    double n_sum = 0.0;
    double y0 = 0.0;          // biradical character from HONO and LUNO
    double delta_idem = 0.0;  // N_U^Mayer / N
    int n_frac = 0;           // NOs with 0.02 < n < 1.98
};
noon_diagnostics compute_noon_diagnostics(const std::vector<double>& noon);

// --output-no: table and diagnostics (unless quiet) and the NO file. file is the option value.
int export_natural_orbitals(const wavefunction& wf, const naodata& nao, const std::string& file, bool quiet);

// Projects the AO vector c (n_ao entries) onto the AOs of atom (1-based) with l <= lmax in the
// overlap metric (plain truncation without S_ao or when the overlap block is not positive
// definite). Unchanged when the atom has no such AO.
void project_vector_valence_l(const wavefunction& wf, double* c, int atom, int lmax);

// --output-ao: the analysis-basis NAO vectors with occupations from d_sub. basis_code 1 nao,
// 2 nmb, 3 nvb.
int export_nao_vectors(const wavefunction& wf, const naodata& nao, const analysis_arrays& a, int basis_code,
                       const std::string& file, bool quiet);

// Title of the NOBD file: names the selection that cut the density (the --select-nobd list when
// one was given, else --auto-pi) when the densities were dissected.
std::string nobd_file_title(bool dissected, const std::string& select_list);

// --output-nobd: all n_sub NOBDs in the AO basis with d_del_ao as the density.
int export_nobd_orbitals(const wavefunction& wf, const naodata& nao, const analysis_arrays& a, const Matrix& d_del_ao,
                         const std::string& file, const std::string& select_list, bool quiet);

}  // namespace pravik
