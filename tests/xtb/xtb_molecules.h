#pragma once
// The xtb reference molecules of the shared test data: geometries from the [Atoms] AU block of
// <mol>/<mol>.xtb.molden (bohr, stored in the record in Angstrom) and small hand-made records.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/overlap.h"
#include "core/types.h"
#include "test_support.h"
#include "xtb/basis.h"
#include "xtb/gfn2_params.h"

namespace pravik::test {

inline const std::vector<std::string>& xtb_molecules() {
    static const std::vector<std::string> names = {"benzene", "c2h2", "c2h4", "ch3", "ch4", "h2",
                                                   "h2o",     "hcn",  "hi",   "n2",  "nh3", "o2"};
    return names;
}

// Atoms (Z, coordinates) of an xtb molden file; bohr converted with the model's own factor.
inline wavefunction xtb_molden_atoms(const std::string& mol) {
    std::ifstream in(testdata("xtb/" + mol + "/" + mol + ".xtb.molden"));
    wavefunction wf;
    std::vector<double> xyz;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find('[') != std::string::npos) {
            inside = line.find("[Atoms]") != std::string::npos;
            continue;
        }
        std::istringstream f(line);
        std::string sym;
        int idx = 0, z = 0;
        double x = 0, y = 0, w = 0;
        if (inside && (f >> sym >> idx >> z >> x >> y >> w)) {
            wf.atomic_numbers.push_back(z);
            xyz.insert(xyz.end(), {x, y, w});
        }
    }
    wf.n_atoms = static_cast<int>(wf.atomic_numbers.size());
    wf.coords.assign(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int c = 0; c < 3; ++c) wf.coords(a, c) = xyz[3 * a + c] / GFN2_BOHR_PER_ANGSTROM;
    return wf;
}

// Atoms Z at the given Angstrom positions.
inline wavefunction atoms_at(const std::vector<int>& Z, const std::vector<double>& xyz_angstrom) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(Z.size());
    wf.atomic_numbers = Z;
    wf.coords.assign(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int c = 0; c < 3; ++c) wf.coords(a, c) = xyz_angstrom[3 * a + c];
    return wf;
}

// The record with its vSTO-nG basis and overlap matrix (both steps expected to succeed).
inline wavefunction with_gfn2_basis_and_overlap(wavefunction wf) {
    int status = -9;
    build_gfn2_basis(wf, status);
    EXPECT_EQ(status, 0);
    compute_overlap_ao(wf, status);
    EXPECT_EQ(status, 0);
    return wf;
}

}  // namespace pravik::test
