/*
 * Turns an atomic number into model parameters behind one range check, so a number outside 1..86
 * gives a neutral value instead of indexing past a table.
 */
#include "xtb/gfn2_params.h"

namespace pravik {

bool gfn2_element_ok(int Z) { return Z >= 1 && Z <= GFN2_NZ; }

void gfn2_get_spin_constants(int Z, double W[3][3]) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) W[a][b] = 0.0;
    if (!gfn2_element_ok(Z)) return;
    const double* w = gfn2_spin_w[Z];
    W[0][0] = w[0];
    // The packing puts pp (w[2]) before sd (w[3]), so the indices do not follow matrix rows.
    W[0][1] = W[1][0] = w[1];
    W[1][1] = w[2];
    W[0][2] = W[2][0] = w[3];
    W[1][2] = W[2][1] = w[4];
    W[2][2] = w[5];
}

double gfn2_get_rcov_bohr(int Z) { return gfn2_element_ok(Z) ? gfn2_rcov[Z] * GFN2_BOHR_PER_ANGSTROM : 0.0; }

double gfn2_get_rcov_d3(int Z) { return gfn2_element_ok(Z) ? gfn2_rcov_d3[Z] * GFN2_RCOV_D3_SCALE : 0.0; }

double gfn2_get_en(int Z) { return gfn2_element_ok(Z) ? gfn2_en[Z] : -1.0; }

}  // namespace pravik
