/*
 * Converts the archive's shells and contraction coefficients into the two forms the lane needs:
 * FCHK coefficients, and a wavefunction basis of pure sub-shells with its transformation matrix T.
 * The second is built on the first: the primitive normalisation is divided out and then multiplied
 * back per sub-shell. Primitives are consumed in shell order throughout, so the running primitive
 * offset must advance by each shell's count.
 */
#include "nbo49/lane_basis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/overlap.h"
#include "core/wavefunction.h"
#include "core/fchk_basis.h"

namespace pravik {

double nbo49_lane_factor(int L) {
    static constexpr double kFactor[8] = {1, 1, 2, 2, 8, 8, 16, 16};
    return L >= 0 && L <= 7 ? kFactor[L] : 1.0;
}

int nbo49_shell_nfunc(int type) { return shell_nfunc(type); }

// Both vectors get their full length of zeros first, so they can be indexed up to n_prims even
// when the coefficient table is too small and nothing is converted.
void nbo49_fchk_coefficients(const nbo49data& a, std::vector<double>& coef, std::vector<double>& sp_coef) {
    coef.assign(static_cast<std::size_t>(a.n_prims), 0.0);
    sp_coef.assign(static_cast<std::size_t>(a.n_prims), 0.0);
    if (a.prim_coef.rows < 2 || a.prim_coef.cols < a.n_prims) return;
    long long p = 0;
    for (int s = 0; s < a.n_shells && s < static_cast<int>(a.shell_type.size()); ++s) {
        const int t = a.shell_type[s];
        // Type -1 is an sp shell, whose row 0 holds the s part, so its L is 0 and not the absolute
        // value 1.
        const int L = t == -1 ? 0 : std::abs(t);
        for (int k = 0; k < a.shell_nprim[s] && p < a.n_prims; ++k, ++p) {
            const double alpha = a.prim_exp[p];
            coef[p] = a.prim_coef(0, static_cast<int>(p)) * nbo49_lane_factor(L) / lorvi_norm_factor(alpha, L);
            // No lane factor appears because it is 1 for L = 1.
            if (t == -1) sp_coef[p] = a.prim_coef(1, static_cast<int>(p)) / lorvi_norm_factor(alpha, 1);
        }
    }
}

// Status starts as 1 and becomes 0 only on the last line, so each early return reports failure
// with w and T cleared.
void nbo49_internal_basis(const nbo49data& a, wavefunction& w, Matrix& T, int& status) {
    status = 1;
    wf_clear(w);
    T.clear();
    const int ns = a.n_shells;
    if (ns < 1 || a.n_atoms < 1 || static_cast<int>(a.shell_type.size()) != ns ||
        static_cast<int>(a.shell_nprim.size()) != ns || static_cast<int>(a.shell_atom.size()) != ns ||
        static_cast<int>(a.prim_exp.size()) != a.n_prims || a.coords.rows != a.n_atoms)
        return;
    long long nfunc = 0, nprim = 0;
    for (int s = 0; s < ns; ++s) {
        const int t = a.shell_type[s];
        if (std::abs(t) > 7 || a.shell_atom[s] < 1 || a.shell_atom[s] > a.n_atoms || a.shell_nprim[s] < 0) return;
        nfunc += shell_nfunc(t);
        nprim += a.shell_nprim[s];
    }
    // Function counts must agree exactly, while primitives left over after the last shell are
    // tolerated.
    if (nfunc != a.n_ao || nprim > a.n_prims) return;

    // Internal sub-shells carry the full primitive normalisation: c_L times the archive's value.
    std::vector<double> fchk_coef, fchk_sp;
    nbo49_fchk_coefficients(a, fchk_coef, fchk_sp);
    w.n_atoms = a.n_atoms;
    w.atomic_numbers = a.atomic_numbers;
    w.coords = a.coords;
    long long p0 = 0;
    for (int s = 0; s < ns; ++s) {
        const int t = a.shell_type[s];
        const int np = a.shell_nprim[s];
        // Appends one sub-shell with its own copy of the primitives; the first-primitive index is
        // 1-based and must be taken before the copies are pushed.
        auto add_sub = [&](int l, int radpow, const std::vector<double>& src, int L, double factor) {
            w.shell_atom.push_back(a.shell_atom[s]);
            w.shell_l.push_back(l);
            w.shell_nprim.push_back(np);
            w.shell_first_prim.push_back(static_cast<int>(w.prim_exp.size()) + 1);
            w.shell_radpow.push_back(radpow);
            for (long long p = p0; p < p0 + np; ++p) {
                w.prim_exp.push_back(a.prim_exp[p]);
                // The normalisation cancels the one divided out earlier: an archive d coefficient
                // of 0.3 ends as 0.3 * 2 = 0.6 for any exponent, times the sub-shell factor.
                w.prim_coef.push_back(src[p] * lorvi_norm_factor(a.prim_exp[p], L) * factor);
            }
        };
        if (t == -1) {
            add_sub(0, 0, fchk_coef, 0, 1.0);
            add_sub(1, 0, fchk_sp, 1, 1.0);
        } else if (t >= 2) {
            // A Cartesian shell splits into pure ones of l = t, t-2, ... with growing powers of r.
            // Type 3 gives l = 3 with r^0 and l = 1 with r^2, so 7 + 3 = 10 functions, as many as
            // the Cartesian f shell has.
            for (int l = t, k = 0; l >= 0; l -= 2, ++k) add_sub(l, 2 * k, fchk_coef, t, sub_shell_norm_factor(t, l));
        } else {
            add_sub(std::abs(t), 0, fchk_coef, std::abs(t), 1.0);
        }
        p0 += np;
    }
    w.n_shells = static_cast<int>(w.shell_l.size());
    w.n_prims = static_cast<int>(w.prim_exp.size());
    build_ao_index(w);
    int tn = 0, has_cart = 0, terr = 0;
    build_T_matrix(a.shell_type, ns, a.n_ao, T, tn, has_cart, terr);
    // The split keeps the number of functions, so a different AO count means that T and the basis
    // do not belong together.
    if (terr != 0 || w.n_ao != a.n_ao) {
        wf_clear(w);
        T.clear();
        return;
    }
    status = 0;
}

}  // namespace pravik
