#include "core/fchk_basis.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "core/overlap.h"
#include "core/wavefunction.h"

namespace pravik {

// Historical note on the primitive normalisation.
// The factor is the normalisation of the Cartesian primitive x^l exp(-alpha r^2) -- the one whose
// component runs along a single axis -- not that of a general x^a y^b z^c. It is taken with the
// L of the shell as the file states it, also for the sub-shells split off a Cartesian shell
// (their own factor sqrt((2l+1)/(2L+1)) comes from sub_shell_norm_factor). With Racah-normalised
// solid harmonics this gives every internal primitive r^(2k) S_{l,m} exp(-alpha r^2) unit norm,
// because the angular integral of S_{l,m}^2 is 4 pi/(2l+1), exactly that of z^(2l) over the
// sphere scaled by (2l-1)!!. A wrong (2l-1)!! at some l shows up as a self-overlap far from 1 for
// every shell of that l, which is what the self-overlap check reports.
double lorvi_norm_factor(double alpha, int l) {
    constexpr double pi = 3.141592653589793;
    // sqrt((2l-1)!!) for l = 2..7; 1 for l = 0, 1 and beyond the table.
    static const double root_df[8] = {1.0,
                                      1.0,
                                      1.7320508075688772,
                                      3.872983346207417,
                                      10.246950765959598,
                                      30.740852297878796,
                                      101.95587280779857,
                                      367.6071272432024};
    const double c = (l >= 0 && l <= 7) ? root_df[l] : 1.0;
    return std::pow(2.0 * alpha / pi, 0.75) * std::sqrt(std::pow(4.0 * alpha, l)) / c;
}

int shell_nfunc(int t) {
    if (t == -1) return 4;
    if (t == 0) return 1;
    if (t == 1) return 3;
    // Computed wide and capped, so that a nonsense code read from a file cannot overflow.
    const long long tt = t;
    const long long n = tt >= 2 ? (tt + 1) * (tt + 2) / 2 : 2 * (-tt) + 1;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

void build_T_matrix(const int* types, int n_shells, int n, Matrix& T, int& n_T, int& has_cart, int& ierr) {
    ierr = 0;
    has_cart = 0;
    n_T = n < 0 ? 0 : n;
    T.assign(n_T, n_T, 0.0);
    if (n < 0 || n_shells < 0 || (n_shells > 0 && types == nullptr)) {
        ierr = 5;
        return;
    }
    // The shells must tile exactly 0..n-1 before anything is written into T.
    long long total = 0;
    for (int s = 0; s < n_shells; ++s) {
        total += shell_nfunc(types[s]);
        if (total > n) {
            ierr = 5;
            return;
        }
    }
    if (total != n) {
        ierr = 5;
        return;
    }

    int u = 0;
    for (int s = 0; s < n_shells; ++s) {
        const int t = types[s];
        const int size = shell_nfunc(t);
        if (t >= 2) {
            has_cart = 1;
            Matrix B(size, size);
            int block_err = 0;
            build_cart_decomp_block(t, B, block_err);
            if (block_err != 0) {
                ierr = 4;
                return;
            }
            for (int c = 0; c < size; ++c)
                for (int j = 0; j < size; ++j) T(u + j, u + c) = B(j, c);
        } else {
            for (int j = 0; j < size; ++j) T(u + j, u + j) = 1.0;
        }
        u += size;
    }
}

void build_T_matrix(const std::vector<int>& types, int n_shells, int n, Matrix& T, int& n_T, int& has_cart,
                    int& ierr) {
    if (n_shells > static_cast<int>(types.size())) {
        T.assign(n < 0 ? 0 : n, n < 0 ? 0 : n, 0.0);
        n_T = n < 0 ? 0 : n;
        has_cart = 0;
        ierr = 5;
        return;
    }
    build_T_matrix(types.data(), n_shells, n, T, n_T, has_cart, ierr);
}

void apply_T_matrix(const std::vector<int>& types, const Matrix& C_file, Matrix& C_internal, int& ierr) {
    ierr = 0;
    C_internal = Matrix();
    const int n = C_file.rows, m = C_file.cols;
    long long total = 0;
    for (int t : types) total += shell_nfunc(t);
    if (total != n) {
        ierr = 5;
        return;
    }
    Matrix out(n, m, 0.0);
    Matrix blocks[MAX_L + 1];   // decomposition block of each Cartesian L, built when first met
    int u = 0;
    for (int t : types) {
        const int size = shell_nfunc(t);
        if (t >= 2) {
            if (t > MAX_L) {
                ierr = 4;
                return;
            }
            Matrix& B = blocks[t];
            if (B.empty()) {
                B.assign(size, size);
                int block_err = 0;
                build_cart_decomp_block(t, B, block_err);
                if (block_err != 0) {
                    ierr = 4;
                    return;
                }
            }
            for (int col = 0; col < m; ++col) {
                const double* src = C_file.col(col) + u;
                double* dst = out.col(col) + u;
                for (int c = 0; c < size; ++c) {
                    const double x = src[c];
                    for (int j = 0; j < size; ++j) dst[j] += B(j, c) * x;
                }
            }
        } else {
            for (int col = 0; col < m; ++col)
                for (int j = 0; j < size; ++j) out(u + j, col) = C_file(u + j, col);
        }
        u += size;
    }
    C_internal = std::move(out);
}

void add_file_shell(sub_shell_list& list, int atom, int code, int nprim, const double* exps, const double* coefs,
                    const double* coefs_sp_p) {
    auto add = [&](int l, int radpow, const double* c, double factor) {
        list.atom.push_back(atom);
        list.l.push_back(l);
        list.nprim.push_back(nprim);
        list.first_prim.push_back(static_cast<int>(list.prim_exp.size()) + 1);
        list.radpow.push_back(radpow);
        for (int p = 0; p < nprim; ++p) {
            list.prim_exp.push_back(exps[p]);
            list.prim_coef.push_back(c[p] * factor);
        }
    };
    if (code == -1) {
        add(0, 0, coefs, 1.0);
        add(1, 0, coefs_sp_p, 1.0);
    } else if (code >= 2) {
        for (int l = code, rp = 0; l >= 0; l -= 2, rp += 2) add(l, rp, coefs, sub_shell_norm_factor(code, l));
    } else {
        add(std::abs(code), 0, coefs, 1.0);
    }
}

void install_sub_shells(sub_shell_list&& list, wavefunction& wf) {
    wf.n_shells = static_cast<int>(list.l.size());
    wf.n_prims = static_cast<int>(list.prim_exp.size());
    wf.shell_atom = std::move(list.atom);
    wf.shell_l = std::move(list.l);
    wf.shell_nprim = std::move(list.nprim);
    wf.shell_first_prim = std::move(list.first_prim);
    wf.shell_radpow = std::move(list.radpow);
    wf.prim_exp = std::move(list.prim_exp);
    wf.prim_coef = std::move(list.prim_coef);
    build_ao_index(wf);
}

}  // namespace pravik
