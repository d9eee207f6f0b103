/*
 * Empties an NAO record for reuse and prints its summary block; the printing reads the record as
 * it stands and changes nothing in it.
 */
#include "nao/types.h"

#include <cmath>
#include <string>

#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

void nao_data_free(naodata& nao) {
    nao.T_aonao.clear();
    nao.D_nao.clear();
    nao.D_nao_alpha.clear();
    nao.D_nao_beta.clear();
    nao.S_nao.clear();
    // Clearing a vector keeps its capacity, so shrink_to_fit follows to ask for the memory back as
    // well; the matrices above rely on their own clear.
    auto release = [](auto& v) {
        v.clear();
        v.shrink_to_fit();
    };
    release(nao.nao_occ);
    release(nao.nao_occ_alpha);
    release(nao.nao_occ_beta);
    release(nao.nao_atom);
    release(nao.nao_l);
    release(nao.nao_m);
    release(nao.nao_n);
    release(nao.nao_type);
    release(nao.atom_first_nao);
    release(nao.atom_last_nao);
    release(nao.atom_nao_count);
    nao.n_nao = 0;
    nao.n_atoms = 0;
    nao.n_ao = 0;
    nao.unrestricted = false;
    nao.post_hf = false;
    nao.fixdm_applied = false;
    nao.fixdm_n_neg = {0, 0};
    nao.fixdm_n_pauli = {0, 0};
    nao.fixdm_dtrace = 0.0;
    nao.fixdm_dtrace_beta = 0.0;
}

void nao_data_print_summary(const naodata& nao) {
    con_line("  NAO data:");
    con_line("    n_atoms:               " + fmt_i0(nao.n_atoms));
    con_line("    n_nao / n_ao:          " + fmt_i0(nao.n_nao) + " / " + fmt_i0(nao.n_ao) +
             (nao.n_nao == nao.n_ao ? " (full rank)            " : " (LD-reduced)           "));
    // The count runs over the whole allocated type array; positions beyond n_nao hold 0.
    long long n_cor = 0, n_val = 0, n_ryd = 0;
    // Codes other than 1, 2 and 3 fall through uncounted, so types 1, 2, 2, 3, 0 print as 1 / 2 /
    // 1.
    for (std::int32_t t : nao.nao_type) {
        if (t == 1) ++n_cor;
        else if (t == 2) ++n_val;
        else if (t == 3) ++n_ryd;
    }
    con_line("    Cor / Val / Ryd:       " + fmt_i0(n_cor) + " / " + fmt_i0(n_val) + " / " +
             fmt_i0(n_ryd));
    con_line(nao.unrestricted ? "    Spin treatment:        unrestricted (\u03b1 + \u03b2)"
                              : "    Spin treatment:        restricted");
    con_line(nao.post_hf ? "    Reference type:        post-HF / NO density"
                         : "    Reference type:        HF / DFT");
    // Entry 0 of the count arrays belongs to alpha in an unrestricted record and to the total
    // density in a restricted one, so the same numbers are labelled differently in the two
    // branches.
    if (nao.fixdm_applied) {
        if (nao.unrestricted) {
            con_line("    fixdm applied: \u03b1 n_neg=" + fmt_i0(nao.fixdm_n_neg[0]) +
                     " n_pauli=" + fmt_i0(nao.fixdm_n_pauli[0]) + " |\u0394trace|=" +
                     fmt_es(std::fabs(nao.fixdm_dtrace), 10, 2) + "    \u03b2 |\u0394trace|=" +
                     fmt_es(std::fabs(nao.fixdm_dtrace_beta), 10, 2));
        } else {
            // The trace change is printed as a magnitude; whether the correction added or removed
            // electrons has to be read from the sign of fixdm_dtrace itself.
            con_line("    fixdm applied: n_neg=" + fmt_i0(nao.fixdm_n_neg[0]) + " n_pauli=" +
                     fmt_i0(nao.fixdm_n_pauli[0]) + " |\u0394trace|=" +
                     fmt_es(std::fabs(nao.fixdm_dtrace), 10, 2));
        }
    }
}

}  // namespace pravik
