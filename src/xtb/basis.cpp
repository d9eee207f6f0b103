/*
 * Turns a list of atoms into the vSTO-nG shell and primitive arrays of the wavefunction record.
 * gfn2_count_basis walks the element tables to get the array sizes, then build_gfn2_basis walks
 * the same atoms and shells to fill them, so the two must agree on shells and primitives per
 * element. Each shell goes through slater_to_gauss, which picks a row of the unit-exponent fits
 * and scales it to the shell's zeta. The AO index is built last, once the shell arrays and their
 * counts are in place.
 */
#include "xtb/basis.h"

#include <cstddef>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"
#include "core/fchk_basis.h"
#include "xtb/gfn2_params.h"

namespace pravik {

namespace {

// The 6s and 6p fits exist only with six Gaussians.
constexpr double kSto6sAlpha[6] = {0.5800292686, 0.2718262251, 0.07938523262,
                                   0.04975088254, 0.02983643556, 0.01886067216};
constexpr double kSto6sCoef[6] = {0.004554359511, 0.05286443143, -0.7561016358,
                                  -0.226980382, 1.332494651, 0.3622518293};
constexpr double kSto6pAlpha[6] = {0.6696537714, 0.1395089793, 0.0816389496,
                                   0.04586329272, 0.02961305556, 0.01882221321};
constexpr double kSto6pCoef[6] = {0.00278272368, -0.128288778, -0.2266255943,
                                  0.4682259383, 0.6752048848, 0.1091534212};

// Row (0-based) of the fit tables for (n, l) with n <= 5, or -1.
int fit_row(int n, int l) {
    // The offsets follow the table order 1s-5s, 2p-5p, 3d-5d, 4f, 5f, 5g, where each l starts at n
    // = l + 1. So 2p gives 2 + 3 = 5, right after 5s in row 4, and 5d gives 5 + 6 = 11, right
    // before 4f in row 12.
    switch (l) {
        case 0: return (n >= 1 && n <= 5) ? n - 1 : -1;
        case 1: return (n >= 2 && n <= 5) ? n + 3 : -1;
        case 2: return (n >= 3 && n <= 5) ? n + 6 : -1;
        case 3: return (n == 4 || n == 5) ? n + 8 : -1;
        case 4: return n == 5 ? 14 : -1;
        default: return -1;
    }
}

// N must already lie in 1..6 and row in 0..14: the default branch takes whatever is left as six
// Gaussians, and row is used as an index without a check.
const double* fit_alpha(int N, int row) {
    switch (N) {
        case 1: return sto_ng_alpha_1[row];
        case 2: return sto_ng_alpha_2[row];
        case 3: return sto_ng_alpha_3[row];
        case 4: return sto_ng_alpha_4[row];
        case 5: return sto_ng_alpha_5[row];
        default: return sto_ng_alpha_6[row];
    }
}

const double* fit_coef(int N, int row) {
    switch (N) {
        case 1: return sto_ng_coef_1[row];
        case 2: return sto_ng_coef_2[row];
        case 3: return sto_ng_coef_3[row];
        case 4: return sto_ng_coef_4[row];
        case 5: return sto_ng_coef_5[row];
        default: return sto_ng_coef_6[row];
    }
}

}  // namespace

void slater_to_gauss(int N, int n, int l, double zeta, double* alpha, double* coef, int& info) {
    info = 0;
    if (N < 1 || N > 6) {
        info = 1;
        return;
    }
    const double* a = nullptr;
    const double* c = nullptr;
    // This case has to come before fit_row, whose rows stop at n = 5 and which would answer -1 for
    // 6s and 6p.
    if (n == 6) {
        if (N != 6) {
            info = 3;
            return;
        }
        if (l == 0) {
            a = kSto6sAlpha;
            c = kSto6sCoef;
        } else if (l == 1) {
            a = kSto6pAlpha;
            c = kSto6pCoef;
        } else {
            info = 2;
            return;
        }
    } else {
        const int row = fit_row(n, l);
        if (row < 0) {
            info = 2;
            return;
        }
        a = fit_alpha(N, row);
        c = fit_coef(N, row);
    }
    // Stretching a function by zeta multiplies its Gaussian exponents by zeta^2: a fitted exponent
    // of 0.5 becomes 2.0 at zeta = 2. The coefficients stay as fitted; the factor that depends on
    // the exponent is applied in build_gfn2_basis.
    const double z2 = zeta * zeta;
    for (int i = 0; i < N; ++i) {
        alpha[i] = a[i] * z2;
        coef[i] = c[i];
    }
}

void gfn2_count_basis(const std::vector<int>& Z, int& n_ao, int& n_core, int& status, int* n_shells, int* n_prims) {
    n_ao = 0;
    n_core = 0;
    status = 0;
    int shells = 0, prims = 0;
    long long z_sum = 0;
    double occ_sum = 0.0;
    for (int z : Z) {
        if (!gfn2_element_ok(z)) {
            status = -1;
            return;
        }
        for (int k = 0; k < gfn2_nshell[z]; ++k) {
            n_ao += 2 * gfn2_shell_l[z][k] + 1;
            prims += gfn2_shell_nprim[z][k];
        }
        shells += gfn2_nshell[z];
        z_sum += z;
        occ_sum += gfn2_ref_occ[z][0] + gfn2_ref_occ[z][1] + gfn2_ref_occ[z][2];
    }
    // The occupations are summed as doubles over the whole molecule and rounded once, so
    // fractional shell occupations cannot add up a rounding error per atom. An atom with Z = 8 and
    // occupations summing to 6 adds 2 core electrons.
    n_core = static_cast<int>(z_sum - nint(occ_sum));
    if (n_shells) *n_shells = shells;
    if (n_prims) *n_prims = prims;
}

void build_gfn2_basis(wavefunction& wf, int& status) {
    status = 0;
    if (wf.n_atoms < 1 || static_cast<int>(wf.atomic_numbers.size()) < wf.n_atoms) {
        status = -2;
        return;
    }
    // All elements are checked before the first write to the record, which is what keeps it
    // unchanged on status -1. It also means the count below cannot fail, so count_status is not
    // looked at.
    for (int a = 0; a < wf.n_atoms; ++a) {
        const int z = wf.atomic_numbers[a];
        if (!gfn2_element_ok(z)) {
            con_line("  ERROR: GFN2 basis: atom Z = " + fmt_i(z, 3) + " not in the GFN2 parameter table (H..Rn only).");
            status = -1;
            return;
        }
    }
    // atomic_numbers may be longer than n_atoms; the copy keeps surplus entries out of the count.
    const std::vector<int> atoms(wf.atomic_numbers.begin(), wf.atomic_numbers.begin() + wf.n_atoms);
    int n_ao = 0, n_core = 0, count_status = 0, n_shells = 0, n_prims = 0;
    gfn2_count_basis(atoms, n_ao, n_core, count_status, &n_shells, &n_prims);

    if (wf.nuclear_charges.size() < static_cast<std::size_t>(wf.n_atoms)) wf.nuclear_charges.resize(wf.n_atoms, 0.0);
    wf.shell_atom.assign(n_shells, 0);
    wf.shell_l.assign(n_shells, 0);
    wf.shell_nprim.assign(n_shells, 0);
    wf.shell_first_prim.assign(n_shells, 0);
    wf.shell_radpow.assign(n_shells, 0);
    wf.prim_exp.assign(n_prims, 0.0);
    wf.prim_coef.assign(n_prims, 0.0);

    int s = 0, p = 0;
    for (int a = 0; a < wf.n_atoms; ++a) {
        const int z = atoms[a];
        wf.nuclear_charges[a] = gfn2_ref_occ[z][0] + gfn2_ref_occ[z][1] + gfn2_ref_occ[z][2];
        for (int k = 0; k < gfn2_nshell[z]; ++k) {
            const int n = gfn2_shell_n[z][k], l = gfn2_shell_l[z][k], N = gfn2_shell_nprim[z][k];
            // Six entries are enough because slater_to_gauss refuses N above 6 before it writes
            // anything.
            double alpha[6], coef[6];
            int info = 0;
            slater_to_gauss(N, n, l, gfn2_slater_exp[z][k], alpha, coef, info);
            if (info != 0) {
                con_line("  ERROR: GFN2 basis: slater_to_gauss failed for Z=" + fmt_i0(z) + " shell " + fmt_i0(k + 1) +
                         " (n=" + fmt_i0(n) + ", l=...), info = " + fmt_i0(info));
                status = -3;
                return;
            }
            // Atom and primitive indices are stored 1-based, while s and p count from 0. Readers
            // subtract 1, as the Coulomb code does with shell_atom.
            wf.shell_atom[s] = a + 1;
            wf.shell_l[s] = l;
            wf.shell_nprim[s] = N;
            wf.shell_first_prim[s] = p + 1;
            for (int i = 0; i < N; ++i) {
                wf.prim_exp[p + i] = alpha[i];
                // The norm must use the scaled exponent alpha[i], not the tabulated one, since it
                // belongs to the Gaussian actually stored.
                wf.prim_coef[p + i] = coef[i] * lorvi_norm_factor(alpha[i], l);
            }
            p += N;
            ++s;
        }
    }
    wf.n_shells = n_shells;
    wf.n_prims = n_prims;
    build_ao_index(wf);
}

}  // namespace pravik
