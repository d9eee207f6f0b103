/*
 * Turns ascending orbital energies and an electron count into occupations for the alpha and beta
 * channels. set_occupations splits the electrons by multiplicity, rejects unusable input before it
 * touches the vectors, and then goes either to aufbau_occupations for whole numbers or to
 * fermi_occupations for smeared ones. The Fermi path searches for the level mu at which the summed
 * occupations equal the electron count, and it counts with the same cut-off function that gives
 * the final occupations.
 */
#include "xtb/occupations.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pravik {

namespace {

// Fermi function with the exponential cut off beyond |x| = 30; exp_used tells whether the
// value came from the exponential.
double fermi_value(double e, double mu, double beta, bool& exp_used) {
    // At |x| = 30 the neglected tail is about 1e-13 per orbital, well under the 1e-10 tolerance of
    // the count. Beyond it the result is exactly 0 or 1, so the orbitals far above the level are
    // exactly empty.
    const double x = (e - mu) * beta;
    exp_used = false;
    if (x > 30.0) return 0.0;
    if (x < -30.0) return 1.0;
    exp_used = true;
    return 1.0 / (std::exp(x) + 1.0);
}

// Electron count and its slope sum D = sum f(1-f) at level mu.
void fermi_count(const std::vector<double>& eps, double mu, double beta, double& count, double& slope) {
    count = 0.0;
    slope = 0.0;
    for (double e : eps) {
        bool mid = false;
        const double f = fermi_value(e, mu, beta, mid);
        count += f;
        if (mid) slope += f * (1.0 - f);
    }
}

// Electrons per spin channel; false when the count and the multiplicity cannot go together.
bool spin_channel_counts(int n_el, int mult, int& n_a, int& n_b) {
    // Equal parity would make n_el + mult - 1 odd and the halving inexact. Nine electrons with
    // multiplicity 2 give n_a = (9 + 2 - 1) / 2 = 5 and n_b = 4.
    if (n_el < 0 || mult < 1 || (n_el - mult) % 2 == 0) return false;
    n_a = (n_el + mult - 1) / 2;
    n_b = n_el - n_a;
    return true;
}

}  // namespace

void fermi_occupations(const std::vector<double>& eps, int n_el, double kT, std::vector<double>& occ,
                       double& entropy) {
    const int n_mo = static_cast<int>(eps.size());
    occ.assign(eps.size(), 0.0);
    entropy = 0.0;
    if (n_el < 1) return;
    if (n_el >= n_mo) {
        std::fill(occ.begin(), occ.end(), 1.0);
        return;
    }
    const double beta = 1.0 / kT;
    const double target = static_cast<double>(n_el);
    // The early returns guarantee 1 <= n_el < n_mo, so both indices exist. The search starts
    // midway between the highest filled and the lowest empty orbital.
    double mu = 0.5 * (eps[n_el - 1] + eps[n_el]);
    // At lo every orbital is more than 30 kT above the level and the count is 0; at hi it is n_mo.
    // The target therefore lies inside the bracket from the start.
    double lo = eps.front() - 50.0 * kT;
    double hi = eps.back() + 50.0 * kT;
    constexpr double tol = 1.0e-10;

    // Newton steps on the level, kept inside the bracket that the electron count narrows.
    bool found = false;
    for (int it = 0; it < 50; ++it) {
        double count = 0.0, slope = 0.0;
        fermi_count(eps, mu, beta, count, slope);
        const double delta = count - target;
        if (std::abs(delta) < tol) {
            found = true;
            break;
        }
        if (delta > 0.0)
            hi = std::min(hi, mu);
        else
            lo = std::max(lo, mu);
        // The count changes with mu at the rate slope * beta. With the level deep in a wide gap
        // the slope almost vanishes and a Newton step would be huge, so the bracket is halved
        // instead.
        if (slope > 1.0e-12) {
            const double proposal = mu - delta / (slope * beta);
            mu = (proposal > lo && proposal < hi) ? proposal : 0.5 * (lo + hi);
        } else {
            mu = 0.5 * (lo + hi);
        }
    }
    // Plain bisection when Newton did not settle.
    if (!found) {
        // Continues from the bracket as Newton narrowed it; the count grows with mu, which decides
        // the half to keep.
        for (int it = 0; it < 50; ++it) {
            mu = 0.5 * (lo + hi);
            double count = 0.0, slope = 0.0;
            fermi_count(eps, mu, beta, count, slope);
            if (count > target)
                hi = mu;
            else
                lo = mu;
            if (std::abs(count - target) < tol) break;
        }
    }
    for (int i = 0; i < n_mo; ++i) {
        bool mid = false;
        const double f = fermi_value(eps[i], mu, beta, mid);
        occ[i] = f;
        // The limits keep log(0) out of the sum. A half-filled orbital adds ln 2, about 0.693.
        if (mid && f > 1.0e-15 && f < 0.999999999999999) entropy -= f * std::log(f) + (1.0 - f) * std::log(1.0 - f);
    }
}

void aufbau_occupations(int n_el, int mult, std::vector<double>& occ_a, std::vector<double>& occ_b, int& status) {
    status = 0;
    int n_a = 0, n_b = 0;
    if (!spin_channel_counts(n_el, mult, n_a, n_b)) {
        status = -3;
        return;
    }
    std::fill(occ_a.begin(), occ_a.end(), 0.0);
    std::fill(occ_b.begin(), occ_b.end(), 0.0);
    std::fill_n(occ_a.begin(), std::min<std::size_t>(static_cast<std::size_t>(n_a), occ_a.size()), 1.0);
    std::fill_n(occ_b.begin(), std::min<std::size_t>(static_cast<std::size_t>(n_b), occ_b.size()), 1.0);
}

void set_occupations(const std::vector<double>& eps, int n_el, int mult, double kT, std::vector<double>& occ_a,
                     std::vector<double>& occ_b, double& entropy, int& status) {
    status = 0;
    int n_a = 0, n_b = 0;
    if (!spin_channel_counts(n_el, mult, n_a, n_b)) {
        status = -3;
        return;
    }
    if (static_cast<int>(eps.size()) < std::max(n_a, n_b)) {
        status = -3;
        return;
    }
    entropy = 0.0;
    if (kT <= kAufbauTemperature) {
        // aufbau_occupations fills vectors at their present length, so they are sized first.
        occ_a.assign(eps.size(), 0.0);
        occ_b.assign(eps.size(), 0.0);
        aufbau_occupations(n_el, mult, occ_a, occ_b, status);
        return;
    }
    double s_a = 0.0;
    fermi_occupations(eps, n_a, kT, occ_a, s_a);
    // Equal counts share the same energies and level, so one search serves both channels and its
    // entropy counts twice.
    if (n_b != n_a) {
        double s_b = 0.0;
        fermi_occupations(eps, n_b, kT, occ_b, s_b);
        entropy = s_a + s_b;
    } else {
        occ_b = occ_a;
        entropy = 2.0 * s_a;
    }
}

}  // namespace pravik
