#pragma once
// In-memory s-only wavefunctions for the NAO tests: each shell is one normalised s Gaussian, so
// the overlap is analytic; the density is the closed-shell ground state of an extended-Hueckel
// style Hamiltonian (H_ij = S_ij (e_i + e_j) / 2), which keeps every symmetry of the geometry.
#include <cmath>
#include <vector>

#include "linalg/linalg.h"
#include "core/types.h"
#include "core/wavefunction.h"

namespace pravik::test {

struct SAtom {
    int Z;
    double x, y, z;                 // bohr
    std::vector<double> exps;       // one s shell per exponent
};

// Builds the record; electrons = sum of Z (neutral closed shell, even count expected).
inline wavefunction make_s_wavefunction(const std::vector<SAtom>& atoms) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(atoms.size());
    wf.coords.assign(wf.n_atoms, 3);
    std::vector<double> ex, px, py, pz;
    int ne = 0;
    for (int a = 0; a < wf.n_atoms; ++a) {
        const SAtom& at = atoms[a];
        wf.atomic_numbers.push_back(at.Z);
        wf.nuclear_charges.push_back(at.Z);
        wf.atom_symbols.push_back(at.Z == 1 ? "H" : (at.Z == 3 ? "Li" : "X"));
        wf.coords(a, 0) = at.x * 0.529177210903;
        wf.coords(a, 1) = at.y * 0.529177210903;
        wf.coords(a, 2) = at.z * 0.529177210903;
        ne += at.Z;
        for (double e : at.exps) {
            wf.shell_atom.push_back(a + 1);
            wf.shell_l.push_back(0);
            wf.shell_nprim.push_back(1);
            wf.shell_first_prim.push_back(static_cast<int>(wf.prim_exp.size()) + 1);
            wf.prim_exp.push_back(e);
            wf.prim_coef.push_back(std::pow(2.0 * e / M_PI, 0.75));
            ex.push_back(e);
            px.push_back(at.x);
            py.push_back(at.y);
            pz.push_back(at.z);
        }
    }
    wf.n_shells = static_cast<int>(wf.shell_l.size());
    wf.n_prims = wf.n_shells;
    build_ao_index(wf);
    const int n = wf.n_ao;
    wf.S_ao.assign(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double a = ex[i], b = ex[j];
            const double r2 = (px[i] - px[j]) * (px[i] - px[j]) + (py[i] - py[j]) * (py[i] - py[j]) +
                              (pz[i] - pz[j]) * (pz[i] - pz[j]);
            wf.S_ao(i, j) = std::pow(2.0 * std::sqrt(a * b) / (a + b), 1.5) * std::exp(-a * b / (a + b) * r2);
        }
    // Hamiltonian in the Loewdin-orthogonalised basis.
    Matrix Sc = wf.S_ao, U;
    std::vector<double> s;
    sym_eigen(Sc, s, U);
    Matrix X(n, n);  // S^-1/2
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0.0;
            for (int k = 0; k < n; ++k) v += U(i, k) * U(j, k) / std::sqrt(s[k]);
            X(i, j) = v;
        }
    Matrix H(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) H(i, j) = -wf.S_ao(i, j) * (std::sqrt(ex[i]) + std::sqrt(ex[j]));
    Matrix Ht(n, n), tmp(n, n);
    blas_gemm('N', 'N', 1.0, H, X, 0.0, tmp);
    blas_gemm('N', 'N', 1.0, X, tmp, 0.0, Ht);
    Matrix C;
    std::vector<double> e;
    sym_eigen(Ht, e, C);  // descending: the most negative energies come last
    Matrix Cao;
    blas_gemm('N', 'N', 1.0, X, C, 0.0, Cao);
    wf.D_ao.assign(n, n);
    for (int k = 0; k < ne / 2; ++k) {
        const int col = n - 1 - k;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) wf.D_ao(i, j) += 2.0 * Cao(i, col) * Cao(j, col);
    }
    wf.n_electrons = ne;
    wf.n_alpha = wf.n_beta = ne / 2;
    wf.has_S = wf.has_D = true;
    return wf;
}

}  // namespace pravik::test
