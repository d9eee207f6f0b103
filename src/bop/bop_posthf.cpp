/*
 * Projects a natural-orbital density onto bond orbitals one occupation layer at a time. Each entry
 * point diagonalizes its density into eigenvector groups, sizes the progress line and passes the
 * groups to bop_posthf_layer, which runs bop_analysis and compute_d_del on a growing cumulative
 * density. The spin-resolved path does this once per spin over one shared progress line, then adds
 * the two results.
 */
#include "bop/bop_posthf.h"

#include <string>

#include "bop/alloc_guard.h"
#include "bop/bop_analysis.h"
#include "bop/density.h"
#include "core/console.h"
#include "linalg/linalg.h"

namespace pravik {

namespace {

// The diagonal of pm holds partner counts, so an atom counts as central from two partners up; an
// atom with a single partner is left out.
int count_central_atoms(const Matrix& pm) {
    int n_central = 0;
    for (int a = 0; a < pm.rows; ++a)
        if (pm(a, a) > 1.0) ++n_central;
    return n_central;
}

// The progress line of the layered projection: four blanks and "Progress:" padded to 39.
void begin_layer_progress(int total) {
    if (!console_flags.verbose) return;
    std::string label = "    Progress:";
    label.resize(39, ' ');
    progress_begin(total, label, false);
}

}  // namespace

void bop_posthf_layer(const std::vector<eigen_group>& groups, int n, const Matrix& eigenvectors,
                      int n_groups, const Matrix& pm, const IntMatrix& lbat, Matrix& d_del, bool spin) {
    bop_detail::require_unallocated(d_del, "d_del");
    Matrix d_cum(n, n);
    Matrix d_qorv_prev(n, n);
    d_del.assign(n, n);
    const double f_layer = spin ? 1.0 : 2.0;

    for (int g = 0; g < n_groups; ++g) {
        // first and last are 1-based and inclusive: first = 3, last = 5 gives m = 3 columns
        // starting at column index 2.
        const eigen_group& grp = groups[g];
        const int m = grp.last - grp.first + 1;
        // Cumulative density of the first g+1 layers, each counted as fully occupied.
        if (n > 0 && m > 0)
            blas_gemm('N', 'T', n, n, m, f_layer, eigenvectors.col(grp.first - 1), n,
                      eigenvectors.col(grp.first - 1), n, 1.0, d_cum.ptr(), n);

        Matrix ddm(n, n);
        Matrix d_qorv_cur;
        double H;
        if (spin) {
            bop_analysis(d_cum, pm, lbat, ddm);
            compute_d_del(d_cum, ddm, d_qorv_cur, true);
            H = grp.mean;
        } else {
            // Halve a copy, because d_cum must keep occupation 2 for the next layer to add onto
            // and for compute_d_del below.
            Matrix d_half = d_cum;
            for (double& v : d_half.data) v *= 0.5;
            bop_analysis(d_half, pm, lbat, ddm);
            compute_d_del(d_cum, ddm, d_qorv_cur, false);
            // Q_g already carries occupation 2, so a layer with mean 1.9 gets weight 0.95.
            H = 0.5 * grp.mean;
        }
        // Only the change since the previous layer is weighted. With spinless means 2.0 and 1.0
        // the sum is Q_1 + 0.5 (Q_2 - Q_1).
        for (std::size_t i = 0; i < d_del.size(); ++i)
            d_del.data[i] += (d_qorv_cur.data[i] - d_qorv_prev.data[i]) * H;
        d_qorv_prev = std::move(d_qorv_cur);
    }
}

void bop_posthf_restricted(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& d_del,
                           int* n_cycles) {
    const int n = D.rows;
    const int n_central = count_central_atoms(pm);
    std::vector<double> eigenvalues;
    Matrix eigenvectors;
    std::vector<eigen_group> groups;
    diagonalize_and_group(D, n, eigenvalues, eigenvectors, groups);
    const int n_groups = static_cast<int>(groups.size());
    if (n_cycles) *n_cycles = n_groups;

    begin_layer_progress(n_groups * n_central);
    // bop_posthf_layer insists on an empty output, so a result left from an earlier call is
    // dropped first.
    d_del.clear();
    bop_posthf_layer(groups, n, eigenvectors, n_groups, pm, lbat, d_del, false);
    if (console_flags.verbose) progress_end();
}

void bop_posthf_unrestricted(const Matrix& D_alpha, const Matrix& D_beta, const Matrix& pm,
                             const IntMatrix& lbat, Matrix& d_del, Matrix& d_del_alpha,
                             Matrix& d_del_beta, int* n_cycles) {
    // Both spin densities must share this dimension, since n also sizes the beta diagonalization
    // and the final sum.
    const int n = D_alpha.rows;
    const int n_central = count_central_atoms(pm);
    std::vector<double> eig_alpha, eig_beta;
    Matrix vec_alpha, vec_beta;
    std::vector<eigen_group> groups_alpha, groups_beta;
    diagonalize_and_group(D_alpha, n, eig_alpha, vec_alpha, groups_alpha);
    diagonalize_and_group(D_beta, n, eig_beta, vec_beta, groups_beta);
    const int n_alpha_groups = static_cast<int>(groups_alpha.size());
    const int n_beta_groups = static_cast<int>(groups_beta.size());
    if (n_cycles) *n_cycles = n_alpha_groups + n_beta_groups;

    // One total covers both spins: 4 alpha and 3 beta layers with 5 central atoms give 35.
    begin_layer_progress((n_alpha_groups + n_beta_groups) * n_central);
    d_del_alpha.clear();
    bop_posthf_layer(groups_alpha, n, vec_alpha, n_alpha_groups, pm, lbat, d_del_alpha, true);
    d_del_beta.clear();
    bop_posthf_layer(groups_beta, n, vec_beta, n_beta_groups, pm, lbat, d_del_beta, true);
    if (console_flags.verbose) progress_end();

    bop_detail::require_unallocated(d_del, "d_del");
    d_del.assign(n, n);
    for (std::size_t i = 0; i < d_del.size(); ++i) d_del.data[i] = d_del_alpha.data[i] + d_del_beta.data[i];
}

}  // namespace pravik
