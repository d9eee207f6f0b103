/*
 * Computes D4 dispersion energies per atom and their derivatives with respect to the atomic
 * charges. gd4_new_model must run first: it fills the element data and the reference C6 table for
 * the elements it is given. gd4_dispersion_update then weights the references by coordination
 * number and charge, contracts them to pair C6 values and sums the damped pair terms. What does
 * not depend on the charges, including the three-body energies, is kept in the model's geometry
 * cache, so repeated calls at one geometry redo only the charge-dependent two-body part.
 */
#include "xtb/d4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "xtb/teams.h"

namespace pravik {

namespace {

// Serves two purposes: squared distances below it count as coincident atoms (r below about
// 1.5e-8), and scaling parameters s6, s8 and s9 below it in magnitude switch their term off.
constexpr double kEps = std::numeric_limits<double>::epsilon();  // 2^-52
constexpr double kThreeOverPi = 0.954929658551372;
constexpr double kTinySum = 1.4916681462400413e-154;  // 2^-511: below this the Gaussian sum counts as zero
// Marks an element without a slot in the C6 table. Slots start at 0, so a negative value is
// needed.
constexpr int kNoRef = -1;

bool element_in_range(int Z) { return Z >= 1 && Z <= D4_MAX_ELEM; }

// Trapezoid weights of the imaginary-frequency grid for the Casimir-Polder integral.
std::array<double, D4_NFREQ> trapezoid_weights() {
    // The grid may be uneven but must ascend. Each inner point gets half the distance between its
    // neighbours and each end point half of its one interval: points 0, 1, 3 give 0.5, 1.5, 1.0,
    // which add up to the range 3.
    const double* w = d4_frequencies;
    std::array<double, D4_NFREQ> t{};
    t[0] = (w[1] - w[0]) / 2;
    for (int k = 1; k < D4_NFREQ - 1; ++k) t[k] = (w[k + 1] - w[k - 1]) / 2;
    t[D4_NFREQ - 1] = (w[D4_NFREQ - 1] - w[D4_NFREQ - 2]) / 2;
    return t;
}

// C6 = 3/pi * integral of alpha_A(i w) alpha_B(i w) dw on the frequency grid.
double casimir_polder(const double* a, const double* b, const std::array<double, D4_NFREQ>& w) {
    double s = 0.0;
    for (int k = 0; k < D4_NFREQ; ++k) s += w[k] * a[k] * b[k];
    return kThreeOverPi * s;
}

bool sizes_fit(std::span<const int> numbers, const Matrix& xyz) {
    const int n = static_cast<int>(numbers.size());
    return xyz.rows == n && xyz.cols == 3;
}

double dist2(const Matrix& xyz, int a, int b) {
    const double dx = xyz(a, 0) - xyz(b, 0);
    const double dy = xyz(a, 1) - xyz(b, 1);
    const double dz = xyz(a, 2) - xyz(b, 2);
    return dx * dx + dy * dy + dz * dz;
}

// Whether atom a carries reference systems in this model.
bool has_refs(const gd4_model& m, int Z) { return element_in_range(Z) && m.ref[Z - 1] > 0; }

// Normalised Gaussian weights in the coordination number (before the charge scaling). When
// the Gaussian sum underflows (CN far beyond every reference), the whole weight goes to the
// reference(s) with the largest reference CN.
void gaussian_cn_weights(const gd4_model& m, std::span<const int> numbers, std::span<const double> cn, Matrix& W) {
    const int n = static_cast<int>(numbers.size());
    W.assign(D4_MAX_REF, n, 0.0);
    for (int a = 0; a < n; ++a) {
        const int Z = numbers[a];
        if (!has_refs(m, Z)) continue;
        const int nref = m.ref[Z - 1];
        double G[D4_MAX_REF] = {};
        double S = 0.0;
        for (int r = 0; r < nref; ++r) {
            const double d = cn[a] - m.cn(r, Z - 1);
            // A reference may carry several Gaussians of growing steepness, g = 1..ngw. With wf =
            // 4, d = 0.5 and ngw = 2 it gets exp(-1) + exp(-2) = 0.503. A reference with ngw = 0
            // gets no weight unless the fallback below picks it.
            for (int g = 1; g <= m.ngw(r, Z - 1); ++g) G[r] += std::exp(-(g * m.wf) * (d * d));
            S += G[r];
        }
        // N = 0 is the signal for the fallback in the last loop. Dividing by a sum this small
        // could overflow or leave weights made of rounding noise.
        const double N = std::fabs(S) > kTinySum ? 1.0 / S : 0.0;
        double cn_max = -std::numeric_limits<double>::infinity();
        bool any = false;
        for (int r = 0; r < nref; ++r) {
            const double c = m.cn(r, Z - 1);
            // A NaN reference CN would spoil the maximum, so it is passed over here; in the
            // comparison below it yields weight 0.
            if (std::isnan(c)) continue;
            if (!any || c > cn_max) cn_max = c;
            any = true;
        }
        for (int r = 0; r < nref; ++r) {
            double w = G[r] * N;
            if (!std::isfinite(w) || N <= 0.0)
                w = (any && std::fabs(cn_max - m.cn(r, Z - 1)) < 1e-12) ? 1.0 : 0.0;
            W(r, a) = w;
        }
    }
}

// Multiplies the Gaussian weights by zeta(q) and, when dgw is given, by dzeta/dq.
void charge_scaled_weights(const gd4_model& m, std::span<const int> numbers, const Matrix& W,
                           std::span<const double> charges, Matrix& gw, Matrix* dgw) {
    const int n = static_cast<int>(numbers.size());
    gw.assign(D4_MAX_REF, n, 0.0);
    if (dgw) dgw->assign(D4_MAX_REF, n, 0.0);
    for (int a = 0; a < n; ++a) {
        const int Z = numbers[a];
        if (!has_refs(m, Z)) continue;
        const double z = m.zeff[Z - 1];
        const double kappa = m.eta[Z - 1] * m.gc;
        // Both charges are counted from the effective nuclear charge, so the scaling compares qref
        // / qmod. An empty span means neutral atoms, which is how the three-body part calls this.
        const double qmod = z + (charges.empty() ? 0.0 : charges[a]);
        for (int r = 0; r < m.ref[Z - 1]; ++r) {
            const double qref = z + m.q(r, Z - 1);
            const double zeta = gd4_zeta(m, kappa, qref, qmod);
            gw(r, a) = W(r, a) * zeta;
            if (!dgw) continue;
            double dzeta = 0.0;
            // For negative qmod, gd4_zeta returns a constant, so the derivative stays 0 there.
            if (qmod >= 0.0) {
                const double e = std::exp(kappa * (1.0 - qref / qmod));
                // e = 0 also covers qmod = 0, where the derivative vanishes in the limit.
                if (e != 0.0) dzeta = -zeta * m.ga * kappa * e * qref / (qmod * qmod);
            }
            (*dgw)(r, a) = W(r, a) * dzeta;
        }
    }
}

const double* ref_c6_block(const gd4_model& m, int slotA, int slotB) {
    // A block is 7 x 7 with the reference of slotA running fastest, and the blocks themselves are
    // column-major in the slots. With n_c6 = 3, slots 1 and 2 start at 49 * (1 + 3 * 2) = 343.
    return m.c6_ref.data() + 49 * (static_cast<std::size_t>(slotA) + static_cast<std::size_t>(m.n_c6) * slotB);
}

// Half-contracted reference C6: t(s + 7 p, a) = sum_r w(r, a) c6(r, s; Z_a, element slot p).
// Then C6(a, b) = sum_s t(s + 7 slot(Z_b), a) gw(s, b).
void contract_ref_c6(const gd4_model& m, std::span<const int> numbers, const Matrix& w, Matrix& t) {
    const int n = static_cast<int>(numbers.size());
    // The row count is kept at one block or more, so t has a valid shape even when no element has
    // references.
    t.assign(D4_MAX_REF * std::max(m.n_c6, 1), n, 0.0);
    for (int a = 0; a < n; ++a) {
        const int A = numbers[a];
        // Elements that were not passed to gd4_new_model have ref = 0 there, so such atoms drop
        // out here instead of indexing with slot -1.
        if (!has_refs(m, A)) continue;
        const int pA = m.c6_slot[A - 1];
        // The loop covers the elements of the model, not the atoms, so the reference sum over r is
        // done once per atom and element. Each atom pair then costs a sum of at most 7 terms in
        // finish_c6.
        for (int B = 1; B <= D4_MAX_ELEM; ++B) {
            const int pB = m.c6_slot[B - 1];
            if (pB == kNoRef) continue;
            const double* blk = ref_c6_block(m, pA, pB);
            double* out = &t(D4_MAX_REF * pB, a);
            for (int s = 0; s < m.ref[B - 1]; ++s) {
                double acc = 0.0;
                for (int r = 0; r < m.ref[A - 1]; ++r) acc += w(r, a) * blk[r + 7 * s];
                out[s] = acc;
            }
        }
    }
}

double finish_c6(const gd4_model& m, const Matrix& t, int a, int B, const Matrix& gw, int b) {
    // t must come from contract_ref_c6 with the same model. Built from gw it gives C6; built from
    // dgw it gives the derivative with respect to the charge of atom a, the atom whose weights
    // were contracted first.
    const double* ta = &t(D4_MAX_REF * m.c6_slot[B - 1], a);
    double acc = 0.0;
    for (int s = 0; s < m.ref[B - 1]; ++s) acc += ta[s] * gw(s, b);
    return acc;
}

// Rational damping of the pair: s6/(r^6 + R0^6) + s8 rr/(r^8 + R0^8), rr = 3 r4r2_a r4r2_b.
double pair_damping(double r2, double r4r2a, double r4r2b, const gd4_bj_params& p) {
    const double rr = 3.0 * r4r2a * r4r2b;
    const double R0 = p.a1 * std::sqrt(rr) + p.a2;
    const double R02 = R0 * R0;
    const double r6 = r2 * r2 * r2;
    const double r8 = r6 * r2;
    return p.s6 / (r6 + R02 * R02 * R02) + p.s8 * rr / (r8 + R02 * R02 * R02 * R02);
}

// Packed lower triangle, a > b.
std::size_t pair_index(int a, int b) { return static_cast<std::size_t>(a) * (a - 1) / 2 + b; }

double pair_damping(const Matrix& xyz, const std::vector<double>& r4r2, int a, int b, const gd4_bj_params& p) {
    // Coincident atoms get exactly 0, which two_body takes as the sign to skip the pair.
    const double r2 = dist2(xyz, a, b);
    return r2 < kEps ? 0.0 : pair_damping(r2, r4r2[a], r4r2[b], p);
}

bool same_params(const gd4_bj_params& x, const gd4_bj_params& y) {
    // Exact comparison is intended: a small change in any parameter must rebuild the cache. alp is
    // included because the cached three-body energies depend on it.
    return x.s6 == y.s6 && x.s8 == y.s8 && x.s9 == y.s9 && x.a1 == y.a1 && x.a2 == y.a2 && x.alp == y.alp;
}

// Brings the model's geometry cache up to the given atoms, positions, CNs and parameters.
gd4_geometry_cache& geometry_cache(gd4_model& m, std::span<const int> numbers, const Matrix& xyz,
                                   std::span<const double> cn, const gd4_bj_params& p) {
    gd4_geometry_cache& c = m.cache;
    // Charges are left out of the key because nothing in the cache depends on them. The model's
    // own ga, gc and wf are not compared either, though the Gaussian weights and three-body
    // energies use them, so they have to be set through gd4_new_model, which resets the cache
    // along with the model.
    if (c.valid && std::equal(numbers.begin(), numbers.end(), c.numbers.begin(), c.numbers.end()) &&
        std::equal(xyz.data.begin(), xyz.data.end(), c.xyz.begin(), c.xyz.end()) &&
        std::equal(cn.begin(), cn.end(), c.cn.begin(), c.cn.end()) && same_params(p, c.params))
        return c;
    const int n = static_cast<int>(numbers.size());
    // Starting from an empty cache also drops the three-body energies of the old geometry, which
    // are otherwise refilled only on demand.
    c = gd4_geometry_cache{};
    c.numbers.assign(numbers.begin(), numbers.end());
    c.xyz = xyz.data;
    c.cn.assign(cn.begin(), cn.end());
    c.params = p;
    c.r4r2.assign(n, 0.0);
    for (int a = 0; a < n; ++a)
        if (element_in_range(numbers[a])) c.r4r2[a] = m.r4r2[numbers[a] - 1];
    gaussian_cn_weights(m, numbers, cn, c.gauss);
    // n(n-1)/2 doubles: half of what the three-body C6 matrix of the same molecule takes.
    c.pair_damp.assign(static_cast<std::size_t>(n) * (n > 0 ? n - 1 : 0) / 2, 0.0);
    for (int a = 1; a < n; ++a)
        for (int b = 0; b < a; ++b) c.pair_damp[pair_index(a, b)] = pair_damping(xyz, c.r4r2, a, b, p);
    // Set last, after all the data a hit relies on has been filled.
    c.valid = true;
    return c;
}

// Two-body energies and charge potential at the given charges, with the damping factors and
// Gaussian weights of the cache.
void two_body(const gd4_model& m, const gd4_geometry_cache& c, std::span<const int> numbers,
              std::span<const double> charges, std::vector<double>& energies, std::vector<double>& potential) {
    const int n = static_cast<int>(numbers.size());
    Matrix gw, dgw, t, dt;
    // Each call evaluates both sets of weights afresh from the cached Gaussians, since zeta and
    // its derivative are the only parts that move with the charges.
    charge_scaled_weights(m, numbers, c.gauss, charges, gw, &dgw);
    contract_ref_c6(m, numbers, gw, t);
    contract_ref_c6(m, numbers, dgw, dt);
    for (int a = 1; a < n; ++a) {
        const int A = numbers[a];
        if (!has_refs(m, A)) continue;
        for (int b = 0; b < a; ++b) {
            const int B = numbers[b];
            if (!has_refs(m, B)) continue;
            const double f = c.pair_damp[pair_index(a, b)];
            if (f == 0.0) continue;
            const double c6 = finish_c6(m, t, a, B, gw, b);
            const double dc6_ab = finish_c6(m, dt, a, B, gw, b);  // d C6(a,b) / d q_a
            // The roles are swapped so that b's derivative weights are the contracted ones. This
            // relies on the reference C6 table being stored for both element orders.
            const double dc6_ba = finish_c6(m, dt, b, A, gw, a);  // d C6(a,b) / d q_b
            // The pair energy is -C6 f and each atom takes half, but the potential is the
            // derivative of the full pair energy, so it carries no factor 0.5. With C6 f = 0.02
            // each atom gets -0.01.
            const double e = 0.5 * c6 * f;
            energies[a] -= e;
            energies[b] -= e;
            potential[a] -= dc6_ab * f;
            potential[b] -= dc6_ba * f;
        }
    }
}

void zero_output(std::vector<double>& v, std::size_t n) { v.assign(n, 0.0); }

void three_body_from_cache(gd4_model& m, std::span<const int> numbers, const Matrix& xyz,
                           std::span<const double> cn, const gd4_bj_params& p, std::vector<double>& energies) {
    gd4_geometry_cache& c = geometry_cache(m, numbers, xyz, cn, p);
    if (!c.have_three_body) {
        const int n = static_cast<int>(numbers.size());
        Matrix gw, c6;
        // Weights of neutral atoms are used whatever the charges are. The three-body energy is
        // therefore fixed by the geometry, can be cached with it, and adds nothing to the charge
        // potential.
        charge_scaled_weights(m, numbers, c.gauss, {}, gw, nullptr);
        gd4_pair_c6(m, numbers, gw, c6);
        c.three_body.assign(n, 0.0);
        gd4_three_body(n, xyz, c6, c.r4r2, p, c.three_body);
        c.have_three_body = true;
    }
    // The result replaces the contents of energies; callers that want a sum add it themselves.
    energies = c.three_body;
}

// The three-body terms of atoms i > j with every k < nk (nk = j), one lane per k and no branches:
// a triple with a zero C6 or coincident atoms gets +0, which leaves the sums as they are. The
// vector widths of the clones change no rounded result: every operation is correctly rounded and
// none is fused.
__attribute__((target_clones("avx2", "default"))) void three_body_terms(
    int nk, const double* x, const double* y, const double* z, int i, int j, const double* c6i, const double* c6j,
    const double* dpi, const double* dpj, double c6ij, double r2ij, double s9, double* t) {
    const double dpij = dpi[j];
    const double xi = x[i], yi = y[i], zi = z[i], xj = x[j], yj = y[j], zj = z[j];
    for (int k = 0; k < nk; ++k) {
        const double c6ik = c6i[k];
        const double c6jk = c6j[k];
        const double dxi = xi - x[k], dyi = yi - y[k], dzi = zi - z[k];
        const double dxj = xj - x[k], dyj = yj - y[k], dzj = zj - z[k];
        const double r2ik = dxi * dxi + dyi * dyi + dzi * dzi;
        const double r2jk = dxj * dxj + dyj * dyj + dzj * dzj;
        // The single & evaluates all four tests without branching, which keeps the loop
        // vectorisable. Divisions by zero for coincident atoms still happen further down, but
        // their results are dropped by the selection at the end.
        const bool used = (c6ik != 0.0) & (c6jk != 0.0) & (r2ik >= kEps) & (r2jk >= kEps);
        // The minus sign is undone by the caller, which subtracts each term. A compact triple thus
        // ends up raising the energy.
        const double c9 = -s9 * std::sqrt(std::fabs(c6ij * c6ik * c6jk));
        const double P = r2ij * r2ik * r2jk;
        const double rho = std::sqrt(P);
        const double rho3 = rho * P;
        // The three pair factors already hold the power alp/3, so only the product is left to
        // form. Overlapping atoms make it large and damp goes to 0; far apart it goes to 1.
        const double damp = 1.0 / (1.0 + 6.0 * (dpij * dpi[k] * dpj[k]));
        // This is the Axilrod-Teller angular factor (3 cos cos cos + 1) / (r_ij r_ik r_jk)^3 with
        // the cosines written through squared distances. Unit distances on all sides give 0.375 +
        // 1 = 1.375; a straight chain with distances 1, 1, 2 gives (-3 + 1) / 8 = -0.25.
        const double ang =
            0.375 * (r2ij + r2jk - r2ik) * (r2ij - r2jk + r2ik) * (-r2ij + r2jk + r2ik) / (P * rho3) + 1.0 / rho3;
        // One third of the triple's energy, because each of its three atoms is credited with the
        // same share.
        const double third = ang * damp * c9 / 3.0;
        t[k] = used ? third : 0.0;
    }
}

}  // namespace

double gd4_zeta(const gd4_model& model, double kappa, double qref, double qmod) {
    // For positive qref this is the limit of the formula as qmod falls to 0, so the function joins
    // up smoothly and the division by a vanishing qmod is kept to the boundary. At qmod = qref the
    // formula gives exactly 1.
    if (qmod < 0.0) return std::exp(model.ga);
    return std::exp(model.ga * (1.0 - std::exp(kappa * (1.0 - qref / qmod))));
}

void gd4_set_ref_alpha(std::span<double> alpha, const gd4_model& model, double gc, int Z) {
    // The whole span is cleared first, so an unknown element, a span that is too short or a
    // skipped reference leaves zeros rather than old values.
    std::fill(alpha.begin(), alpha.end(), 0.0);
    if (!element_in_range(Z) || alpha.size() < static_cast<std::size_t>(D4_NFREQ * D4_MAX_REF)) return;
    for (int r = 0; r < d4_ref_count[Z - 1]; ++r) {
        const int s = d4_ref_sec[Z - 1][r];
        if (s == 0) continue;
        const double z = gd4_get_zeff(s);
        const double eta = gd4_get_hardness(s);
        // ga is taken from the model but gc from the argument, so the caller has to pass the gc
        // that goes with the model.
        const double zeta = gd4_zeta(model, eta * gc, z, z + d4_ref_sec_q[Z - 1][r]);
        const bool tabulated = s >= 1 && s <= D4_NSEC;
        const double sec_scale = tabulated ? d4_sec_scale[s - 1] : 0.0;
        const double scale = d4_ref_scale[Z - 1][r];
        const double count = d4_ref_sec_count[Z - 1][r];
        for (int k = 0; k < D4_NFREQ; ++k) {
            // The share of the secondary element is taken off the tabulated value and the result
            // is held at 0 or above. With scale 1, a tabulated 10, count 2, sec_scale 0.5, sec 4
            // and zeta 1 this leaves 10 - 4 = 6; a tabulated 3 would give 0.
            const double sec = tabulated ? d4_sec_alpha[s - 1][k] : 0.0;
            alpha[k + D4_NFREQ * r] =
                std::max(0.0, scale * (d4_ref_alpha[Z - 1][r][k] - count * sec_scale * sec * zeta));
        }
    }
}

void gd4_new_model(gd4_model& model, std::span<const int> numbers, std::optional<double> ga,
                   std::optional<double> gc, std::optional<double> wf) {
    // The reset also clears the geometry cache. The overrides must follow it and come before the
    // element loop, where gd4_set_ref_alpha reads ga and gc.
    model = gd4_model{};
    if (ga) model.ga = *ga;
    if (gc) model.gc = *gc;
    if (wf) model.wf = *wf;

    // Repeated and out-of-range atomic numbers collapse here, so each element is set up once
    // however many atoms it has.
    bool present[D4_MAX_ELEM] = {};
    for (int Z : numbers)
        if (element_in_range(Z)) present[Z - 1] = true;

    model.rcov.assign(D4_MAX_ELEM, 0.0);
    model.en.assign(D4_MAX_ELEM, 0.0);
    model.zeff.assign(D4_MAX_ELEM, 0.0);
    model.eta.assign(D4_MAX_ELEM, 0.0);
    model.r4r2.assign(D4_MAX_ELEM, 0.0);
    model.ref.assign(D4_MAX_ELEM, 0);
    model.ngw.assign(D4_MAX_REF, D4_MAX_ELEM, 0);
    model.cn.assign(D4_MAX_REF, D4_MAX_ELEM, 0.0);
    model.q.assign(D4_MAX_REF, D4_MAX_ELEM, 0.0);
    model.aiw.assign(static_cast<std::size_t>(D4_NFREQ) * D4_MAX_REF * D4_MAX_ELEM, 0.0);
    model.c6_slot.assign(D4_MAX_ELEM, kNoRef);

    for (int Z = 1; Z <= D4_MAX_ELEM; ++Z) {
        if (!present[Z - 1]) continue;
        model.rcov[Z - 1] = gd4_get_rcov(Z);
        model.en[Z - 1] = gd4_get_en(Z);
        model.zeff[Z - 1] = gd4_get_zeff(Z);
        model.eta[Z - 1] = gd4_get_hardness(Z);
        model.r4r2[Z - 1] = gd4_get_r4r2(Z);
        model.ref[Z - 1] = gd4_get_nref(Z);
        gd4_get_ref_cn(std::span<double>(model.cn.col(Z - 1), D4_MAX_REF), Z);
        gd4_get_ngw(std::span<int>(model.ngw.col(Z - 1), D4_MAX_REF), Z);
        gd4_get_ref_q(std::span<double>(model.q.col(Z - 1), D4_MAX_REF), Z);
        gd4_set_ref_alpha(std::span<double>(&model.aiw[static_cast<std::size_t>(D4_NFREQ) * D4_MAX_REF * (Z - 1)],
                                            D4_NFREQ * D4_MAX_REF),
                          model, model.gc, Z);
        // Slots are handed out by rising atomic number and only to elements with references. For
        // atoms O, H, H this makes H slot 0 and O slot 1, and the table below holds 49 * 2 * 2 =
        // 196 values.
        if (model.ref[Z - 1] > 0) model.c6_slot[Z - 1] = model.n_c6++;
    }

    // Reference C6 of every pair of present elements, each unordered pair once, stored both ways.
    const auto w = trapezoid_weights();
    const std::size_t np = static_cast<std::size_t>(model.n_c6);
    model.c6_ref.assign(49 * np * np, 0.0);
    const double* aiw = model.aiw.data();
    for (int A = 1; A <= D4_MAX_ELEM; ++A) {
        const int pA = model.c6_slot[A - 1];
        if (pA == kNoRef) continue;
        for (int B = 1; B <= A; ++B) {
            const int pB = model.c6_slot[B - 1];
            if (pB == kNoRef) continue;
            double* ab = &model.c6_ref[49 * (pA + np * pB)];
            double* ba = &model.c6_ref[49 * (pB + np * pA)];
            for (int r = 0; r < model.ref[A - 1]; ++r) {
                const double* aA = aiw + D4_NFREQ * (r + D4_MAX_REF * (A - 1));
                for (int s = 0; s < model.ref[B - 1]; ++s) {
                    const double* aB = aiw + D4_NFREQ * (s + D4_MAX_REF * (B - 1));
                    const double c6 = casimir_polder(aA, aB, w);
                    // The second store is the transpose for the swapped element order. For A = B
                    // both pointers name the same block, and writing each value to both places
                    // keeps that block exactly symmetric.
                    ab[r + 7 * s] = c6;
                    ba[s + 7 * r] = c6;
                }
            }
        }
    }
    // Set last; the public functions that take a model return zeros while this is unset.
    model.initialized = true;
}

// r and s count from 1 here, unlike the 0-based indices used elsewhere in the model. Any index or
// element outside the model gives 0.
double gd4_ref_c6(const gd4_model& model, int r, int s, int A, int B) {
    if (!model.initialized || !element_in_range(A) || !element_in_range(B)) return 0.0;
    const int pA = model.c6_slot[A - 1];
    const int pB = model.c6_slot[B - 1];
    if (pA == kNoRef || pB == kNoRef || r < 1 || s < 1 || r > model.ref[A - 1] || s > model.ref[B - 1]) return 0.0;
    return ref_c6_block(model, pA, pB)[(r - 1) + 7 * (s - 1)];
}

void gd4_coordination_number(std::span<const int> numbers, const Matrix& xyz, std::vector<double>& cn) {
    const int n = static_cast<int>(numbers.size());
    zero_output(cn, numbers.size());
    if (!sizes_fit(numbers, xyz)) return;
    for (int a = 0; a < n; ++a) {
        const int Za = numbers[a];
        if (!element_in_range(Za)) continue;
        for (int b = a + 1; b < n; ++b) {
            const int Zb = numbers[b];
            if (!element_in_range(Zb)) continue;
            const double r2 = dist2(xyz, a, b);
            if (r2 < kEps) continue;
            const double r = std::sqrt(r2);
            // Distances and covalent radii must share one unit, since only their ratio matters. At
            // r = R the error function is 0 and the pair counts half its maximum: about 0.49 for
            // equal electronegativities, whose prefactor is 0.98. At r = 1.2 R only about 0.017 is
            // left.
            const double R = d4_rcov[Za - 1] + d4_rcov[Zb - 1];
            const double den = std::fabs(d4_en[Za - 1] - d4_en[Zb - 1]);
            // Polar bonds count less: a Gaussian in the electronegativity difference.
            const double count = 4.10451 * std::exp(-((den + 19.08857) * (den + 19.08857)) / 254.55531485519995) *
                                 0.5 * (1.0 + std::erf(-7.5 * (r - R) / R));
            cn[a] += count;
            cn[b] += count;
        }
    }
}

void gd4_weight_references(const gd4_model& model, std::span<const int> numbers, std::span<const double> cn,
                           std::span<const double> charges, Matrix& gw, Matrix* dgw) {
    const int n = static_cast<int>(numbers.size());
    // One charge per atom is required here; the empty span that the internal helper takes as
    // neutral is refused unless there are no atoms. On a mismatch the outputs still get their full
    // shape, filled with zeros.
    if (!model.initialized || cn.size() != numbers.size() || charges.size() != numbers.size()) {
        gw.assign(D4_MAX_REF, n, 0.0);
        if (dgw) dgw->assign(D4_MAX_REF, n, 0.0);
        return;
    }
    Matrix W;
    gaussian_cn_weights(model, numbers, cn, W);
    charge_scaled_weights(model, numbers, W, charges, gw, dgw);
}

void gd4_pair_c6(const gd4_model& model, std::span<const int> numbers, const Matrix& gw, Matrix& c6) {
    const int n = static_cast<int>(numbers.size());
    c6.assign(n, n, 0.0);
    if (!model.initialized || gw.rows != D4_MAX_REF || gw.cols != n) return;
    Matrix t;
    contract_ref_c6(model, numbers, gw, t);
    for (int a = 0; a < n; ++a) {
        if (!has_refs(model, numbers[a])) continue;
        // The loop includes b = a, so the diagonal holds the C6 of an atom with its own kind.
        // Pairs without references keep the 0 that gd4_three_body uses to skip triples.
        for (int b = 0; b <= a; ++b) {
            if (!has_refs(model, numbers[b])) continue;
            const double v = finish_c6(model, t, a, numbers[b], gw, b);
            c6(a, b) = v;
            c6(b, a) = v;
        }
    }
}

void gd4_dispersion_update(gd4_model& model, std::span<const int> numbers, const Matrix& xyz,
                           std::span<const double> cn, std::span<const double> charges, const gd4_bj_params& params,
                           std::vector<double>& energies, std::vector<double>& potential, int include_three_body) {
    zero_output(energies, numbers.size());
    zero_output(potential, numbers.size());
    // The outputs are already sized and zeroed, so a rejected call returns zeros for each atom.
    if (!model.initialized || !sizes_fit(numbers, xyz) || cn.size() != numbers.size() ||
        charges.size() != numbers.size())
        return;
    const gd4_geometry_cache& c = geometry_cache(model, numbers, xyz, cn, params);
    // The term is skipped only when both s6 and s8 vanish, as they share the same contracted C6.
    if (std::fabs(params.s6) >= kEps || std::fabs(params.s8) >= kEps)
        two_body(model, c, numbers, charges, energies, potential);
    if (include_three_body != 0 && std::fabs(params.s9) >= kEps) {
        std::vector<double> e3;
        three_body_from_cache(model, numbers, xyz, cn, params, e3);
        // Only the energies change; the potential is left to the two-body part because the
        // three-body weights ignore the charges.
        for (std::size_t a = 0; a < energies.size(); ++a) energies[a] += e3[a];
    }
}

void gd4_three_body_energy(gd4_model& model, std::span<const int> numbers, const Matrix& xyz,
                           std::span<const double> cn, const gd4_bj_params& params, std::vector<double>& energies) {
    zero_output(energies, numbers.size());
    if (!model.initialized || std::fabs(params.s9) < kEps || !sizes_fit(numbers, xyz) ||
        cn.size() != numbers.size())
        return;
    // Goes through the same cache as gd4_dispersion_update, so calling both at one geometry and
    // parameter set computes the triples once.
    three_body_from_cache(model, numbers, xyz, cn, params, energies);
}

void gd4_three_body(int n, const Matrix& xyz, const Matrix& c6, std::span<const double> r4r2,
                    const gd4_bj_params& p, std::vector<double>& energies) {
    // Energies are added to, not reset, so the caller must supply a zeroed or meaningful array of
    // at least n entries. Fewer than three atoms form no triple.
    if (std::fabs(p.s9) < kEps || n < 3) return;
    if (xyz.rows != n || xyz.cols != 3 || c6.rows != n || c6.cols != n || r4r2.size() < static_cast<std::size_t>(n) ||
        energies.size() < static_cast<std::size_t>(n))
        return;
    const double alp3 = p.alp / 3.0;

    // Zero damping 1/(1 + 6 (R0_ij R0_ik R0_jk / (r_ij r_ik r_jk))^(alp/3)): the power of the
    // product is the product of the pair powers (R0_xy / r_xy)^(alp/3), taken once per pair.
    Matrix damp_pow(n, n, 0.0);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < a; ++b) {
            const double r2 = dist2(xyz, a, b);
            // The factor stays 0 for coincident atoms; triples containing such a pair are skipped
            // later, so that value never reaches a result.
            if (r2 < kEps) continue;
            const double R0 = p.a1 * std::sqrt(3.0 * r4r2[a] * r4r2[b]) + p.a2;
            damp_pow(a, b) = damp_pow(b, a) = std::pow(R0 / std::sqrt(r2), alp3);
        }

    // The outer index is cut into a fixed number of blocks of about equal work (~i^2 each);
    // every block sums into its own array and the arrays are added in block order, so the
    // bits do not depend on how many threads ran or which block finished first.
    const int nblk = std::min(n, 64);
    // Work up to atom i grows like i^3, hence the cube root. For n = 1000 and 64 blocks, boundary
    // 8 lies at 1000 * cbrt(1/8) = 500, while the last block covers only atoms 995 to 999.
    std::vector<int> first(nblk + 1);
    for (int m = 0; m <= nblk; ++m)
        first[m] = static_cast<int>(std::lround(n * std::cbrt(static_cast<double>(m) / nblk)));
    // The ends are pinned so that rounding cannot lose or add atoms. Blocks may come out empty for
    // small n, which the loops accept.
    first[0] = 0;
    first[nblk] = n;
    for (int m = 1; m <= nblk; ++m) first[m] = std::max(first[m], first[m - 1]);
    Matrix partial(n, nblk, 0.0);

    // About 5 ns of serial work per atom triple.
    const int team = xtb_team_size(0.8 * n * static_cast<double>(n) * n);
    const double* x = xyz.col(0);
    const double* y = xyz.col(1);
    const double* z = xyz.col(2);
#pragma omp parallel num_threads(team)
    {
        // The triple terms of one (i, j) for every k < j, formed lane by lane without branches;
        // a triple that is passed over gets +0, which leaves the sums as they are.
        std::vector<double> third_k(static_cast<std::size_t>(n));
#pragma omp for schedule(dynamic, 1)
        for (int blk = nblk - 1; blk >= 0; --blk) {
            // A block writes to atoms k and j below its own range as well, which is why it needs a
            // full column of n entries rather than a slice of a shared array.
            double* e = partial.col(blk);
            for (int i = first[blk]; i < first[blk + 1]; ++i) {
                // Column access: C6 and the damping powers are symmetric, so (k, i) reads contiguously.
                const double* c6i = c6.col(i);
                const double* dpi = damp_pow.col(i);
                // With k < j < i each triple is visited once, so no symmetry factor is needed.
                for (int j = 0; j < i; ++j) {
                    const double c6ij = c6i[j];
                    if (c6ij == 0.0) continue;
                    const double r2ij = dist2(xyz, i, j);
                    if (r2ij < kEps) continue;
                    const double* c6j = c6.col(j);
                    const double* dpj = damp_pow.col(j);
                    double* t = third_k.data();
                    three_body_terms(j, x, y, z, i, j, c6i, c6j, dpi, dpj, c6ij, r2ij, p.s9, t);
                    // The sums in k order, as one triple after the other.
                    double ei = e[i], ej = e[j];
                    // ei and ej are held in locals while e[k] is updated; this is valid because k
                    // stays below both i and j.
                    for (int k = 0; k < j; ++k) {
                        ei -= t[k];
                        ej -= t[k];
                        e[k] -= t[k];
                    }
                    e[i] = ei;
                    e[j] = ej;
                }
            }
        }
    }
    for (int blk = 0; blk < nblk; ++blk) {
        const double* e = partial.col(blk);
        for (int a = 0; a < n; ++a) energies[a] += e[a];
    }
}

}  // namespace pravik
