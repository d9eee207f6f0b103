/*
 * Sums a screened pair repulsion over the atoms, visiting each pair once with b < a and leaving
 * out elements without parameters.
 */
#include "xtb/repulsion.h"

#include <cmath>

#include "xtb/gfn2_params.h"

namespace pravik {

double gfn2_repulsion_energy(const wavefunction& wf) {
    double e = 0.0;
    for (int a = 1; a < wf.n_atoms; ++a) {
        const int za = wf.atomic_numbers[a];
        if (!gfn2_element_ok(za)) continue;
        for (int b = 0; b < a; ++b) {
            const int zb = wf.atomic_numbers[b];
            if (!gfn2_element_ok(zb)) continue;
            // Coordinates are stored in angstrom, while the parameters expect bohr.
            const double dx = (wf.coords(a, 0) - wf.coords(b, 0)) * GFN2_BOHR_PER_ANGSTROM;
            const double dy = (wf.coords(a, 1) - wf.coords(b, 1)) * GFN2_BOHR_PER_ANGSTROM;
            const double dz = (wf.coords(a, 2) - wf.coords(b, 2)) * GFN2_BOHR_PER_ANGSTROM;
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (r == 0.0) continue;
            // Light pairs (H, He) decay with R, all others with R^1.5.
            const double rk = (za <= 2 && zb <= 2) ? r : r * std::sqrt(r);
            // The geometric mean of the two alphas sets the decay. At R = 4 a hydrogen-carbon pair
            // uses rk = 4 * 2 = 8, two hydrogens rk = 4.
            e += gfn2_rep_zeff[za] * gfn2_rep_zeff[zb] / r * std::exp(-std::sqrt(gfn2_rep_alpha[za] * gfn2_rep_alpha[zb]) * rk);
        }
    }
    return e;
}

}  // namespace pravik
