#pragma once
// The natural-atomic-orbital (NAO) records: the build options handed to compute_nao and the
// result record every later analysis stage reads.
//
// Arrays are 0-based C++ containers holding the values the NAO build defines: entry k-1 belongs
// to NAO k, and the label maps (nao_atom, atom_first_nao, atom_last_nao) hold 1-based numbers.
// An empty vector/matrix is the "not allocated" state.
#include <array>
#include <cstdint>
#include <vector>

#include "core/matrix.h"

namespace pravik {

// Build options of the NAO construction.
struct naoopts {
    // N-representability correction after the final NAO density:
    // 0 automatic (applied to HF/DFT densities, report only for post-HF), 1 skipped, 2 forced.
    std::int32_t nrep_mode = 0;
    // Stage-1 eigenproblem: exactly 1 selects (S D S) v = n S v ('sds'); anything else D v = n S v.
    std::int32_t atdiag_form = 1;
    // Negation of the quiet switch; kept for the caller, not read by the build.
    std::int32_t report_enabled = 0;
};

struct naodata {
    std::int32_t n_nao = 0;      // NAOs kept (n_ao until the Rydberg discard lowers it)
    std::int32_t n_atoms = 0;
    std::int32_t n_ao = 0;
    Matrix T_aonao;              // n_ao x n_ao, column k = NAO k over the AOs; columns >= n_nao zero
    Matrix D_nao;                // total density in the NAO basis (n_nao x n_nao after the build)
    Matrix D_nao_alpha;          // open shell only
    Matrix D_nao_beta;           // open shell only
    Matrix S_nao;                // NAO overlap T^T S T
    std::vector<double> nao_occ;        // occupancy per NAO (diagonal of D_nao after the build)
    std::vector<double> nao_occ_alpha;  // open shell only
    std::vector<double> nao_occ_beta;   // open shell only
    std::vector<std::int32_t> nao_atom; // 1-based atom of each NAO
    std::vector<std::int32_t> nao_l;
    std::vector<std::int32_t> nao_m;    // AO convention: l=1 +1,-1,0; l>=2 0,+1,-1,+2,-2,...
    std::vector<std::int32_t> nao_n;    // principal-quantum-number label
    std::vector<std::int32_t> nao_type; // 1 core, 2 valence, 3 Rydberg, 0 empty position
    std::vector<std::int32_t> atom_first_nao;  // per atom, 1-based NAO index (0 when none)
    std::vector<std::int32_t> atom_last_nao;
    std::vector<std::int32_t> atom_nao_count;
    bool unrestricted = false;
    bool post_hf = false;
    bool fixdm_applied = false;
    std::array<std::int32_t, 2> fixdm_n_neg{0, 0};    // [0] total or alpha, [1] beta
    std::array<std::int32_t, 2> fixdm_n_pauli{0, 0};
    double fixdm_dtrace = 0.0;
    double fixdm_dtrace_beta = 0.0;
    std::int32_t n_discrd_rounds = 0;
};

// Releases every array and resets the counts, flags and correction statistics.
// Valid on a record in its default state.
void nao_data_free(naodata& nao);

// Writes the NAO summary block (counts, Cor/Val/Ryd, spin, reference type, correction stats).
void nao_data_print_summary(const naodata& nao);

}  // namespace pravik
