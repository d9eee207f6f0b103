#pragma once
// The natural-atomic-orbital (NAO) build: per-atom m-averaged diagonalisation (stage 1), the
// Rydberg linear-dependence discard (3), the minimal-basis cascade (6.1-6.4), the Rydberg
// re-solve (6.5), the Rydberg cascade (6.6-6.9), the (atom, l) block re-diagonalisation (7), the
// final NAO density and overlap (8) and the N-representability correction (9).
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "nao/types.h"

namespace pravik {

// Status codes of compute_nao.
enum nao_status : int {
    NAO_OK = 0,
    NAO_ERR_INPUT = 1,        // no AOs, no overlap or no density
    NAO_ERR_STAGE1 = 2,       // a stage-1 block could not be solved
    NAO_ERR_DISCARD = 3,      // the eigen-decomposition of the Rydberg discard failed
    NAO_ERR_CASCADE = 4,      // a symmetric orthogonalisation of a cascade failed (singular set)
    NAO_ERR_BLOCK = 5,        // a Rydberg re-solve or block re-diagonalisation failed
    NAO_ERR_NREP = 6,         // the eigen-decomposition of the N-representability check failed
};

// Fills nao (freed first) from S_ao and D_ao of wf. ierr 0 on success; otherwise one of the
// codes above, after the failing step's own console line. The N-representability correction
// may replace D_ao, D_alpha and D_beta of wf.
void compute_nao(wavefunction& wf, naodata& nao, const naoopts& opts, int& ierr);

// out = T_k^T (S D S) T_k and out = T_k^T S T_k, T_k = the first n_nao columns of T.
void transform_density_to_nao(const Matrix& D, const Matrix& T, const Matrix& S, int n_ao, int n_nao,
                              Matrix& out);
void nao_overlap(const Matrix& S, const Matrix& T, int n_ao, int n_nao, Matrix& out);

// ---- stages (exposed for the tests) ----

// Stage 1. SDS = S D S for the (S D S) v = n S v form, null for D v = n S v.
// Returns the number of (atom, l) blocks whose eigenproblem failed.
int stage1_all_atoms(const wavefunction& wf, naodata& nao, const Matrix* SDS);
// Solves A v = lambda B v (n x n); eval descending, B-normalised vectors in the columns of vec.
// ierr 1 workspace query failed, 2 B not positive definite, 3 no convergence (line printed).
void stage_atdiag(const double* A, const double* B, int n, std::vector<double>& eval,
                  std::vector<double>& vec, int& n_kept, int& ierr);
// m-averaged blocks; idx is (2l+1) x n column-major, 1-based AO numbers.
void average_block_over_m(const wavefunction& wf, const std::vector<int>& idx, int n, int l,
                          std::vector<double>& D_avg, std::vector<double>& S_avg, const Matrix* SDS);

// Stages 6.1-6.4 and 6.6-6.9; return the number of failed orthogonalisations.
int nmb_cascade(const wavefunction& wf, naodata& nao);
int ryd_orth(const wavefunction& wf, naodata& nao);

// (atom, l) blocks of consecutive NAOs; first/last are 1-based NAO numbers.
void build_nao_blocks(const naodata& nao, int& n_blocks, std::vector<int>& block_start,
                      std::vector<int>& block_end, std::vector<int>& block_atom, std::vector<int>& block_l);

// Stage 6.5 and stage 7 for one block; return false when the block's eigenproblem failed
// (line printed, block untouched).
bool newryd(naodata& nao, const Matrix& D, const Matrix& S, int first, int last, int L);
bool rediag(naodata& nao, const Matrix& D, int first, int last, int L);

// Stage 9 for "total", "alpha" or "beta". Returns 0 normally, 1 when the eigen-decomposition
// failed (line printed, nothing changed). *rebuilt tells whether the AO density was replaced.
// images, when given, is S T_k of the current NAOs (n_ao x n_nao); it is computed otherwise.
int nrep_fixdm(wavefunction& wf, naodata& nao, const std::string& label, double occ_limit, bool apply,
               bool report_only, bool* rebuilt = nullptr, const Matrix* images = nullptr);

}  // namespace pravik
