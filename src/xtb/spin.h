#pragma once
// On-site spin polarisation of spin-polarised GFN2-xTB: the shell magnetisations m_i (alpha
// minus beta populations) of one atom couple through the element's spin constants W(l, l'),
// E_spin = 1/2 sum_A sum_{i,j in A} m_i W_A(l_i, l_j) m_j, with the shell potential v_i = dE/dm_i
// entering the alpha Fock matrix with + and the beta Fock matrix with -.
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

void gfn2_spin_potential(const wavefunction& wf, const std::vector<double>& m_shell, std::vector<double>& v_spin,
                         double& e_spin);

// F_alpha += 1/2 (v_i + v_j) S and F_beta -= the same.
void gfn2_spin_fock(const wavefunction& wf, const std::vector<double>& v_spin, Matrix& f_alpha, Matrix& f_beta);

}  // namespace pravik
