#pragma once
// A GFN2-xTB single point as the model runs it (vSTO-nG basis, overlap, coordination numbers,
// core Hamiltonian, SCC, band and repulsion energies), and the atoms of an xtb Molden file.
// Shared by the reference tests and the SCC benchmark.
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "core/overlap.h"
#include "core/types.h"
#include "xtb/basis.h"
#include "xtb/gfn2_params.h"
#include "xtb/hamiltonian.h"
#include "xtb/repulsion.h"
#include "xtb/scc.h"

namespace pravik::test {

// Atomic numbers and positions (Angstrom, from bohr with the model's own factor) of the
// [Atoms] AU block of a Molden file; n_atoms 0 when the block is missing.
inline wavefunction molden_au_atoms(const std::string& path) {
    wavefunction wf;
    std::ifstream in(path);
    std::string line;
    bool in_atoms = false;
    std::vector<double> xyz;
    while (std::getline(in, line)) {
        if (line.rfind("[Atoms]", 0) == 0) {
            in_atoms = true;
            continue;
        }
        if (in_atoms && line.rfind("[", 0) == 0) break;
        if (!in_atoms) continue;
        std::istringstream is(line);
        std::string sym;
        int idx = 0, z = 0;
        double x = 0, y = 0, zc = 0;
        if (!(is >> sym >> idx >> z >> x >> y >> zc)) continue;
        wf.atomic_numbers.push_back(z);
        for (double v : {x, y, zc}) xyz.push_back(v / GFN2_BOHR_PER_ANGSTROM);
    }
    wf.n_atoms = static_cast<int>(wf.atomic_numbers.size());
    wf.coords.assign(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int k = 0; k < 3; ++k) wf.coords(a, k) = xyz[3 * a + k];
    return wf;
}

struct SinglePoint {
    int status = -99;  // gfn2_scc's status; -99 when a step before it failed
    double energy = 0.0;
    scc_result scc;
};

// adjust: an optional change of the SCC settings before the run.
inline SinglePoint gfn2_single_point(wavefunction& wf, double conv_thr, bool spin = false,
                                     const std::function<void(scc_settings&)>& adjust = {}) {
    SinglePoint sp;
    int status = 0;
    build_gfn2_basis(wf, status);
    if (status != 0) return sp;
    compute_overlap_ao(wf, status);
    if (status != 0) return sp;
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    Matrix h0(wf.n_ao, wf.n_ao);
    build_h0_gfn2(wf, cn, h0, status);
    if (status != 0) return sp;
    scc_settings s;
    s.maxiter = 1500;
    s.conv_thr = conv_thr;
    s.use_broyden = true;
    s.spin_request = spin;
    s.cn = cn;
    if (adjust) adjust(s);
    sp.status = gfn2_scc(wf, h0, wf.multiplicity, wf.charge, s, sp.scc);
    const double band = std::inner_product(sp.scc.dmat.data.begin(), sp.scc.dmat.data.end(), h0.data.begin(), 0.0);
    sp.energy = sp.scc.E_elec + band + gfn2_repulsion_energy(wf);
    return sp;
}

}  // namespace pravik::test
