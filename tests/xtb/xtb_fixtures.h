#pragma once
// Small GFN2-xTB records for the tests: atoms (Angstrom) with their vSTO-nG basis and overlap.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/overlap.h"
#include "core/types.h"
#include "xtb/basis.h"

namespace pravik::test {

struct XtbAtom {
    int z;
    double x, y, z_coord;
};

// The atoms, charge and multiplicity alone, as a geometry reader leaves the record.
inline wavefunction xtb_atoms(std::initializer_list<XtbAtom> atoms, int charge = 0, int multiplicity = 1) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(atoms.size());
    wf.coords.assign(wf.n_atoms, 3);
    int a = 0;
    for (const XtbAtom& at : atoms) {
        wf.atomic_numbers.push_back(at.z);
        wf.coords(a, 0) = at.x;
        wf.coords(a, 1) = at.y;
        wf.coords(a, 2) = at.z_coord;
        ++a;
    }
    wf.charge = charge;
    wf.multiplicity = multiplicity;
    wf.geometry_only = true;
    return wf;
}

// The record of the atoms with basis, AO maps and S_ao; an empty record when the basis fails.
inline wavefunction xtb_record(std::initializer_list<XtbAtom> atoms, int charge = 0, int multiplicity = 1) {
    wavefunction wf = xtb_atoms(atoms, charge, multiplicity);
    int status = 0;
    build_gfn2_basis(wf, status);
    if (status != 0) return wavefunction{};
    compute_overlap_ao(wf, status);
    if (status != 0) return wavefunction{};
    return wf;
}

// Water near its GFN2-xTB geometry (Angstrom).
inline wavefunction xtb_water() {
    return xtb_record({{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}});
}

// 152 carbons on an 8 x 19 grid (1.4 bohr apart, slightly puckered) with their basis (608 AOs)
// and overlap: large enough for the model's parallel regions; an empty record when the basis fails.
inline wavefunction carbon_grid_record() {
    wavefunction wf;
    wf.n_atoms = 152;
    wf.coords.assign(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a) {
        wf.atomic_numbers.push_back(6);
        wf.coords(a, 0) = 1.4 * (a % 8);
        wf.coords(a, 1) = 1.4 * (a / 8);
        wf.coords(a, 2) = 0.1 * std::sin(a);
    }
    int status = 0;
    build_gfn2_basis(wf, status);
    if (status == 0) compute_overlap_ao(wf, status);
    return status == 0 ? wf : wavefunction{};
}

// Smooth, non-trivial inputs of the AO-pair moment kernels for a record: a density shaped by the
// overlap and dipole/quadrupole integrals (3 x n^2, 6 x n^2) varying along the AO pairs.
inline void smooth_moment_inputs(const wavefunction& wf, Matrix& P, Matrix& dip, Matrix& quad) {
    const int n = wf.n_ao;
    P.assign(n, n);
    dip.assign(3, n * n);
    quad.assign(6, n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            P(i, j) = std::cos(0.37 * (i + j)) * wf.S_ao(i, j);
            for (int c = 0; c < 3; ++c) dip(c, i + n * j) = std::sin(0.1 * (i + j) + c);
            for (int c = 0; c < 6; ++c) quad(c, i + n * j) = std::cos(0.05 * (i + j) + c);
        }
}

}  // namespace pravik::test
