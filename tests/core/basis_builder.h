#pragma once
// Builds an internal AO basis in memory for the overlap tests: atoms in Angstrom, shells of the
// internal convention (pure l, optional r^(2k)), contraction coefficients of normalised
// primitives with the primitive normalisation folded in as the readers do.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/overlap.h"
#include "core/types.h"
#include "core/fchk_basis.h"

namespace pravik::test {

// (2n-1)!! with (-1)!! = 1.
inline double dfact(int n) {
    double v = 1.0;
    for (int k = 2 * n - 1; k > 1; k -= 2) v *= k;
    return v;
}

struct BasisBuilder {
    wavefunction wf;
    std::vector<double> xyz;  // atoms, Angstrom

    int atom(double x, double y, double z) {
        xyz.push_back(x);
        xyz.push_back(y);
        xyz.push_back(z);
        return static_cast<int>(xyz.size() / 3);
    }

    // A pure shell of l on a 1-based atom: coefficients of normalised primitives of angular
    // momentum L_norm (the file's shell L), times sub_shell_norm_factor(L_norm, l) when split off a
    // Cartesian shell (radpow = L_norm - l).
    void shell(int atom_index, int l, const std::vector<double>& exps, const std::vector<double>& coefs,
               int L_norm = -1, bool keep_radpow = true) {
        if (L_norm < 0) L_norm = l;
        const int radpow = L_norm - l;
        wf.shell_atom.push_back(atom_index);
        wf.shell_l.push_back(l);
        wf.shell_nprim.push_back(static_cast<int>(exps.size()));
        wf.shell_first_prim.push_back(wf.n_prims + 1);
        if (keep_radpow) wf.shell_radpow.push_back(radpow);
        for (std::size_t k = 0; k < exps.size(); ++k) {
            wf.prim_exp.push_back(exps[k]);
            double c = coefs[k] * lorvi_norm_factor(exps[k], L_norm);
            if (radpow > 0) c *= sub_shell_norm_factor(L_norm, l);
            wf.prim_coef.push_back(c);
        }
        wf.n_prims += static_cast<int>(exps.size());
        ++wf.n_shells;
    }

    // A Cartesian shell of L split into its pure sub-shells L, L-2, ...
    void cartesian_shell(int atom_index, int L, const std::vector<double>& exps, const std::vector<double>& coefs) {
        for (int l = L; l >= 0; l -= 2) shell(atom_index, l, exps, coefs, L);
    }

    wavefunction& finish() {
        wf.n_atoms = static_cast<int>(xyz.size() / 3);
        wf.coords.assign(wf.n_atoms, 3);
        for (int a = 0; a < wf.n_atoms; ++a)
            for (int d = 0; d < 3; ++d) wf.coords(a, d) = xyz[3 * a + d];
        wf.shell_first_ao.clear();
        int t = 0;
        for (int s = 0; s < wf.n_shells; ++s) {
            wf.shell_first_ao.push_back(t + 1);
            t += 2 * wf.shell_l[s] + 1;
        }
        wf.n_ao = t;
        return wf;
    }
};

// Reference overlap files written by tests/data/overlap/psi4_overlap.py (format described there).
struct Psi4Shell {
    int center = 0, l = 0, pure = 0;
    std::vector<double> exps, coefs;
};

struct Psi4Overlap {
    std::vector<double> xyz;  // bohr
    std::vector<Psi4Shell> shells;
    int nbf = 0;
    Matrix S;
    bool ok = false;  // the file was read completely
};

inline Psi4Overlap read_psi4_overlap(const std::string& path) {
    std::ifstream in(path);
    Psi4Overlap r;
    std::string line, word;
    std::getline(in, line);  // comment
    int n = 0;
    in >> word >> n;
    for (int a = 0; a < n; ++a) {
        int z;
        double x, y, w;
        in >> z >> x >> y >> w;
        r.xyz.push_back(x);
        r.xyz.push_back(y);
        r.xyz.push_back(w);
    }
    in >> word >> n;
    for (int s = 0; s < n; ++s) {
        Psi4Shell sh;
        int nprim = 0;
        in >> sh.center >> sh.l >> sh.pure >> nprim;
        for (int k = 0; k < nprim; ++k) {
            double e, c;
            in >> e >> c;
            sh.exps.push_back(e);
            sh.coefs.push_back(c);
        }
        r.shells.push_back(sh);
    }
    in >> word >> r.nbf;
    r.S.assign(r.nbf, r.nbf);
    for (int i = 0; i < r.nbf; ++i)
        for (int j = 0; j <= i; ++j) {
            in >> r.S(i, j);
            r.S(j, i) = r.S(i, j);
        }
    r.ok = !in.fail();
    return r;
}

// Contraction coefficients of normalised primitives, scaled so that the contracted function has
// unit norm (as a file that carries this basis states them).
inline std::vector<double> normalised_contraction(const Psi4Shell& sh) {
    double s = 0.0;
    for (std::size_t i = 0; i < sh.exps.size(); ++i)
        for (std::size_t k = 0; k < sh.exps.size(); ++k) {
            const double a = sh.exps[i], b = sh.exps[k];
            s += sh.coefs[i] * sh.coefs[k] * std::pow(2.0 * std::sqrt(a * b) / (a + b), sh.l + 1.5);
        }
    std::vector<double> c = sh.coefs;
    for (double& v : c) v /= std::sqrt(s);
    return c;
}

}  // namespace pravik::test
