#pragma once
// Small wavefunction records and CUBE texts for the grid tests: atoms in Angstrom, shells with
// raw contraction coefficients (the grid evaluation uses them as stored).
#include <omp.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "core/wavefunction.h"

namespace pravik::test {

struct GridWf {
    wavefunction wf;

    int atom(int z, double x, double y, double z_) {
        const int n = wf.n_atoms;
        Matrix c(n + 1, 3);
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k) c(a, k) = wf.coords(a, k);
        c(n, 0) = x;
        c(n, 1) = y;
        c(n, 2) = z_;
        wf.coords = c;
        wf.atomic_numbers.push_back(z);
        wf.nuclear_charges.push_back(static_cast<double>(z));
        wf.atom_symbols.push_back("X");
        return ++wf.n_atoms;
    }

    void shell(int atom_1based, int l, const std::vector<double>& exps, const std::vector<double>& coefs,
               int radpow = 0) {
        wf.shell_atom.push_back(atom_1based);
        wf.shell_l.push_back(l);
        wf.shell_nprim.push_back(static_cast<int>(exps.size()));
        wf.shell_first_prim.push_back(wf.n_prims + 1);
        wf.shell_radpow.push_back(radpow);
        for (std::size_t k = 0; k < exps.size(); ++k) {
            wf.prim_exp.push_back(exps[k]);
            wf.prim_coef.push_back(coefs[k]);
        }
        wf.n_prims += static_cast<int>(exps.size());
        ++wf.n_shells;
    }

    // AO maps and count.
    wavefunction& finish() {
        build_ao_index(wf);
        return wf;
    }
};

// A unit density matrix of the record's AO count.
inline Matrix identity_density(const wavefunction& wf) {
    Matrix P(wf.n_ao, wf.n_ao);
    for (int i = 0; i < wf.n_ao; ++i) P(i, i) = 1.0;
    return P;
}

// OpenMP team size for the lifetime of the object (the grid tests keep it small so that they
// stay quick on a busy machine).
struct ThreadCount {
    int saved;
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace pravik::test
