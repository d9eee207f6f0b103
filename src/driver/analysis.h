#pragma once
// The driver's analysis arrays (analysis basis, bond orders, pair masks, delocalized densities,
// NOBDs) and the run stages that fill them between the NAO stage and the summary.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "nao/types.h"

namespace pravik {

struct analysis_arrays {
    Matrix d_sub;                              // total NAO density on the analysis basis
    std::vector<std::int32_t> basis_indices;   // 0-based NAO indices of the analysis basis
    int n_sub = 0;
    bool spin = false;                         // per-spin NAO densities present
    Matrix d_tot_alpha, d_tot_beta;            // spin blocks (spin only)
    std::vector<std::int32_t> nao_atom_map_0based;
    IntMatrix atom_ranges;                     // n_atoms x 2, 1-based first/last; (1, 0) = none
    bool post_hf = false;                      // post_hf_density of the wavefunction
    Matrix wiberg_bo_matrix;                   // bond orders (pathway: its 0/1 pair mask)
    IntMatrix pair_mask;
    Matrix pm;                                 // pair matrix, diagonal = partner count
    Matrix d_del, d_del_alpha, d_del_beta;     // delocalized density (and its spin parts)
    int bop_cycles = 0;
    Matrix nobd_vec;                           // NOBDs as columns over the analysis basis
    std::vector<double> nobd_val;              // NOBD occupations, descending
    std::vector<std::int32_t> nobd_selected;   // 1 = selected NOBD
    int dissected = 0;                         // 1 once a NOBD selection cut the densities
};

// Releases every array and resets the counts and flags.
void analysis_arrays_free(analysis_arrays& a);

// Scope label of a run: "_P" with a pathway, else "_F" with a fragment, else "_G".
std::string scope_label(const std::string& pathway, const std::string& fragment);

// Atom mask bounding the CUBE box (one 0/1 entry per atom). cube_size < 0: every atom. Else a
// pathway sets the atoms of its pairs, a fragment its listed atoms; a text that does not parse
// (the parser has printed its line) falls back to every atom, as does a run without a scope.
std::vector<std::int32_t> scope_atom_mask(const std::string& pathway, const std::string& fragment,
                                          int cube_size, int n_atoms);

// Analysis basis, spin blocks, atom ranges, bond orders, pair matrix and the pathway or
// fragment restriction. Returns 0; or 1 after printing the driver's error line (empty basis,
// invalid pathway or fragment), in which case the caller releases the NAO data and the
// wavefunction and stops with status 1.
int build_analysis_inputs(analysis_arrays& a, const wavefunction& wf, const naodata& nao, int basis_code,
                          const std::string& pathway, const std::string& fragment);

}  // namespace pravik
