// Mixing step of the SCC loop: which quantities are mixed, the residual and max|dq|, Broyden,
// DIIS or simple damping with their fall-backs, and the length limit of a Broyden step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "xtb/scc.h"

namespace pravik {

namespace {

// Largest magnitude, skipping NaN unless every entry is NaN; -max double for an empty range.
struct nan_skipping_max {
    // The start value lies below every magnitude, so the first entry that is a number replaces it.
    double value = -std::numeric_limits<double>::max();
    bool any = false, all_nan = true;
    void add(double x) {
        any = true;
        if (std::isnan(x)) return;
        all_nan = false;
        value = std::max(value, std::abs(x));
    }
    // Entries 0.2, NaN, -0.5 give 0.5, while NaN, NaN give NaN.
    double result() const { return any && all_nan ? std::numeric_limits<double>::quiet_NaN() : value; }
};

// True when Broyden has to move the shell charges together with moments or magnetisations as one
// joint vector. The residual and the mixing step both branch on this, because the mixing step
// consumes the x_mix and r_mix that the residual step filled.
bool vector_path(const scc_state& st) { return st.broyden && (st.set.use_aes || st.spin_pol); }

// Alpha 0 keeps x and 1 replaces it; with 0.3, x = 1.0 and target 2.0 give 1.3. The target needs
// at least as many entries as x.
void damp(std::vector<double>& x, const std::vector<double>& target, double alpha) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (1.0 - alpha) * x[i] + alpha * target[i];
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Also the fall-back of Broyden and DIIS. One factor serves all quantities, so charges, moments
// and magnetisations advance by the same fraction.
void simple_damping(scc_state& st) {
    const double a = st.set.mixing;
    damp(st.dq_shell, st.dq_new, a);
    if (st.set.use_aes) {
        damp(st.mu_atom_arr, st.mu_new, a);
        damp(st.theta_atom_arr, st.theta_new, a);
    }
    if (st.spin_pol) damp(st.m_shell, st.m_new, a);
}

// Scales the step from prev to x: s = 1 keeps x, s = 0 returns to prev.
void shorten(std::vector<double>& x, const std::vector<double>& prev, double s) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = prev[i] + s * (x[i] - prev[i]);
}

}  // namespace

// Must run before gfn2_scc_mix in each iteration, since the joint Broyden step reads the vectors
// written here. They are filled by index and not resized, so they must already have the joint
// length.
void gfn2_scc_residual(scc_state& st) {
    nan_skipping_max m;
    if (vector_path(st)) {
        std::size_t k = 0;
        auto put = [&](const std::vector<double>& in, const std::vector<double>& out) {
            for (std::size_t i = 0; i < in.size(); ++i, ++k) {
                st.x_mix[k] = in[i];
                st.r_mix[k] = out[i] - in[i];
            }
        };
        // The order charges, dipoles, quadrupoles, magnetisations is the layout that gfn2_scc_mix
        // unpacks; change both together.
        put(st.dq_shell, st.dq_new);
        if (st.set.use_aes) {
            put(st.mu_atom_arr, st.mu_new);
            put(st.theta_atom_arr, st.theta_new);
        }
        if (st.spin_pol) put(st.m_shell, st.m_new);
        // Here the moments count towards max|dq| too; in the other branch only charges and
        // magnetisations do.
        for (double r : st.r_mix) m.add(r);
    } else {
        for (int s = 0; s < st.n_shells; ++s) m.add(st.dq_new[s] - st.dq_shell[s]);
        if (st.spin_pol)
            for (int s = 0; s < st.n_shells; ++s) m.add(st.m_new[s] - st.m_shell[s]);
    }
    st.max_dq = m.result();
}

void gfn2_scc_mix(scc_state& st) {
    const double alpha = st.set.mixing;
    // The inputs are overwritten below, and the Broyden step limit still needs their old values.
    const std::vector<double> dq_prev = st.dq_shell;
    const std::vector<double> mu_prev = st.mu_atom_arr;
    const std::vector<double> theta_prev = st.theta_atom_arr;
    const std::vector<double> m_prev = st.m_shell;
    int status = 0;

    if (st.broyden) {
        if (vector_path(st)) {
            broyden_mix(st.x_mix, st.r_mix, st.iscf, alpha, st.broyden_h, status);
            // The joint step works on x_mix, so on failure the state still holds the old inputs
            // and damping starts from them.
            if (status == 0) {
                std::size_t k = 0;
                auto take = [&](std::vector<double>& v) {
                    for (double& x : v) x = st.x_mix[k++];
                };
                take(st.dq_shell);
                if (st.set.use_aes) {
                    take(st.mu_atom_arr);
                    take(st.theta_atom_arr);
                }
                if (st.spin_pol) take(st.m_shell);
            }
        } else {
            for (int s = 0; s < st.n_shells; ++s) st.err_vec[s] = st.dq_new[s] - st.dq_shell[s];
            broyden_mix(st.dq_shell, st.err_vec, st.iscf, alpha, st.broyden_h, status);
        }
        if (status != 0) {
            simple_damping(st);
            return;
        }
        // A Broyden step may move the charges at most 1.5 times as far as the raw residual; the
        // whole step is shortened by the factor the shell charges need.
        const double d_raw = max_abs_diff(st.dq_new, dq_prev);
        // With d_raw = 0.2 and d_mix = 0.6 the limit is 0.3, so s = 0.5 and the largest charge
        // move becomes 0.3.
        const double d_mix = max_abs_diff(st.dq_shell, dq_prev);
        if (d_mix > 1.5 * d_raw && d_mix > 0.0) {
            const double s = 1.5 * d_raw / d_mix;
            shorten(st.dq_shell, dq_prev, s);
            if (st.set.use_aes) {
                shorten(st.mu_atom_arr, mu_prev, s);
                shorten(st.theta_atom_arr, theta_prev, s);
            }
            if (st.spin_pol) shorten(st.m_shell, m_prev, s);
        }
        return;
    }

    // No pair is stored while iscf is at most 2, so the DIIS history starts with the third
    // iteration.
    if (st.iscf <= 2 || !st.diis) {
        simple_damping(st);
        return;
    }
    const int n = st.n_shells;
    for (int s = 0; s < n; ++s) st.err_vec[s] = st.dq_new[s] - st.dq_shell[s];
    const int hist = st.set.diis_hist;
    // With diis_hist = 6 the first six pairs fill columns 0 to 5; the seventh shifts columns 1 to
    // 5 down by one and takes column 5. A length of 1 overwrites its single column each time.
    if (st.diis_count < hist) {
        ++st.diis_count;
    } else if (hist >= 2) {
        // Drop the oldest pair; the newest goes last.
        std::copy(st.diis_vecs.col(1), st.diis_vecs.col(hist), st.diis_vecs.col(0));
        std::copy(st.diis_errs.col(1), st.diis_errs.col(hist), st.diis_errs.col(0));
    }
    std::copy(st.dq_shell.begin(), st.dq_shell.end(), st.diis_vecs.col(st.diis_count - 1));
    std::copy(st.err_vec.begin(), st.err_vec.end(), st.diis_errs.col(st.diis_count - 1));
    // One pair gives nothing to combine, so the step is damped; with a history length of 1 this
    // holds for every iteration.
    if (st.diis_count < 2) {
        simple_damping(st);
        return;
    }
    std::vector<double> out;
    double maxcoef = 0.0;
    diis_extrapolate(st.diis_vecs, st.diis_errs, st.diis_count, out, maxcoef, status);
    // Large coefficients mean nearly dependent residuals, whose extrapolation could throw the
    // charges far off. A NaN coefficient fails this comparison as well and ends in damping.
    if (status == 0 && maxcoef < 50.0) {
        st.dq_shell = out;
        // The moments and magnetisations are not part of the extrapolated vector; they follow
        // by damping towards the new density.
        if (st.set.use_aes) {
            damp(st.mu_atom_arr, st.mu_new, alpha);
            damp(st.theta_atom_arr, st.theta_new, alpha);
        }
        if (st.spin_pol) damp(st.m_shell, st.m_new, alpha);
        return;
    }
    // Emptying the history discards the pairs behind the rejected step. The next call stores one
    // pair and damps again, and the one after can extrapolate.
    st.diis_count = 0;
    simple_damping(st);
}

}  // namespace pravik
