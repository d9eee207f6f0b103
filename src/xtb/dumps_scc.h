#pragma once
// Stage dumps of the SCC loop (PRAVIK_STAGE = H, I or J): the quantities of the first iteration
// (H) or of the finished loop (I: charges, orbitals and density; J: atomic charges, moments and
// the molecular dipole) printed one value per line, after which the program ends with status 0
// (gfn2_stage_requested and gfn2_stage_stop of the set-up dumps select and end them).
#include "xtb/scc.h"

namespace pravik {

void scc_dump_stage_h(const scc_state& st);
void scc_dump_stage_i(const scc_state& st);
void scc_dump_stage_j(const scc_state& st);

// Molecular dipole (au) of the loop state: sum over atoms of q_A R_A + mu_A (no mu without AES).
void scc_molecular_dipole(const scc_state& st, double d[3]);

}  // namespace pravik
