#pragma once
// The NOBD stage of a run (natural orbitals for bond delocalization, their selection and the
// dissection of the densities) and the three population tables: by NOBD, by orbital of the
// analysis basis and by atom.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "driver/analysis.h"
#include "nao/types.h"

namespace pravik {

// What the NOBD stage takes from the command line.
struct nobd_stage_settings {
    bool auto_pi = false;          // --auto-pi
    std::string select_list;       // --select-nobd list (blank: none)
    bool select_without_list = false;  // --select-nobd given without a list
    bool output_nobd = false;      // --output-nobd (also set by --output)
    bool output_ao = false;        // --output-ao
    bool quiet = false;
    bool verbose = false;
    int basis_code = 3;            // 1 nao, 2 nmb, 3 nvb (after the .49 rule)
};

// Diagonalises d_del into NOBDs, applies --auto-pi / --select-nobd (cutting d_del, d_sub and
// the spin blocks down to the span of the selected NOBDs), and prints the tables that are due.
// Returns 0; or 1 after the error line (failed eigensystem, bad --select-nobd list), in which
// case the caller releases the NAO data and the wavefunction and stops with status 1.
int run_nobd_stage(analysis_arrays& a, const wavefunction& wf, const naodata& nao,
                   const nobd_stage_settings& settings);

// Table of the NOBDs with occupation >= 1e-4: occupation and its s, p, d, f shares.
void print_nobd_table(const Matrix& nobd_vec, const std::vector<double>& nobd_val,
                      const std::vector<std::int32_t>& nao_l, const std::vector<std::int32_t>& basis_indices,
                      int n_sub, const std::vector<std::int32_t>& nobd_selected);

// Diagonal delocalization and population of every analysis-basis function of an atom in scope.
// The spin columns are filled when all four spin matrices are given (non-null, non-empty).
void print_orbital_population_table(const Matrix& d_del, const Matrix& d_sub, const naodata& nao,
                                    const std::vector<std::int32_t>& basis_indices, int n_sub, const Matrix& pm,
                                    const std::string& basis_label, const std::vector<int>& atomic_numbers,
                                    const Matrix* d_del_alpha = nullptr, const Matrix* d_del_beta = nullptr,
                                    const Matrix* d_tot_alpha = nullptr, const Matrix* d_tot_beta = nullptr);

// Per-atom sums of the delocalization and the population over the atom's range.
void print_atomic_population_table(const Matrix& d_del, const Matrix& d_sub, const IntMatrix& atom_ranges,
                                   const Matrix& pm, const std::vector<int>& atomic_numbers,
                                   const Matrix* d_del_alpha = nullptr, const Matrix* d_del_beta = nullptr,
                                   const Matrix* d_tot_alpha = nullptr, const Matrix* d_tot_beta = nullptr);

// Five-character orbital label: n as one digit, the l letter and the running number c
// (s functions: "s" and three blanks).
std::string orbital_label(int n, int l, int c);

}  // namespace pravik
