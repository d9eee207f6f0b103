#include "xtb/multipole.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/overlap.h"
#include "xtb/gfn2_params.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

constexpr int kMaxCart = 36;  // Cartesian functions of l = 7
constexpr int kMaxSph = 15;   // pure functions of l = 7

// Half-power k of the shell's radial factor r^(2k) (0 when absent or outside 0..3).
int radial_half_power(const wavefunction& wf, int s) {
    if (wf.shell_radpow.size() <= static_cast<std::size_t>(s)) return 0;
    const int k = wf.shell_radpow[s] / 2;
    return (k >= 0 && k <= 3) ? k : 0;
}

// The pure block C_i * M * C_j^T of one Cartesian component block M; zero Cartesian elements are
// skipped.
void multipole_block_accumulate(const Matrix& ci, const Matrix& cj, int nci, int ncj, int nsi, int nsj,
                                const double M[kMaxCart][kMaxCart], double out[kMaxSph][kMaxSph]) {
    double T[kMaxSph][kMaxCart];
    for (int p = 0; p < nsi; ++p)
        for (int d = 0; d < ncj; ++d) T[p][d] = 0.0;
    for (int p = 0; p < nsi; ++p)
        for (int q = 0; q < nsj; ++q) out[p][q] = 0.0;
    for (int c = 0; c < nci; ++c)
        for (int d = 0; d < ncj; ++d) {
            const double m = M[c][d];
            if (m == 0.0) continue;
            for (int p = 0; p < nsi; ++p) T[p][d] += ci(p, c) * m;
        }
    for (int p = 0; p < nsi; ++p)
        for (int d = 0; d < ncj; ++d) {
            const double t = T[p][d];
            if (t == 0.0) continue;
            for (int q = 0; q < nsj; ++q) out[p][q] += t * cj(q, d);
        }
}

// Writes a pure block into component c at the shells' first AOs (0-based), and its transpose when asked.
void multipole_block_copy(const double block[kMaxSph][kMaxSph], int nsi, int nsj, int ao_i, int ao_j, int n_ao,
                          int c, bool transpose, Matrix& dst) {
    for (int p = 0; p < nsi; ++p)
        for (int q = 0; q < nsj; ++q) {
            dst(c, multipole_col(ao_i + p, ao_j + q, n_ao)) = block[p][q];
            if (transpose) dst(c, multipole_col(ao_j + q, ao_i + p, n_ao)) = block[p][q];
        }
}

// The Cartesian-to-pure blocks of l = 0..7, read once for all shell pairs.
struct C2sBlocks {
    Matrix block[MAX_L + 1];
    bool ok[MAX_L + 1] = {};
};

const C2sBlocks& c2s_blocks() {
    static const C2sBlocks blocks = [] {
        C2sBlocks b;
        ensure_overlap_tables();
        for (int l = 0; l <= MAX_L; ++l) {
            b.block[l].assign(n_sph(l), n_cart(l));
            int ierr = 0;
            get_c2s_block(l, b.block[l], ierr);
            b.ok[l] = ierr == 0;
        }
        return b;
    }();
    return blocks;
}

// exp(-x) rounds to +0 for every x above this (the smallest subnormal is exp(-744.44)).
constexpr double kExpVanishes = 746.0;

// Whether a primitive pair whose Gaussian product factor is zero adds exact zeros to every
// accumulator: with positions below 1e10 bohr and exponents between 1e-20 and 1e250 every
// one-dimensional moment integral is finite, and with coefficients below 1e150 so is every
// product of two. Sums that start at +0 stay +0 when zeros are added.
bool vanishing_terms_exact(const wavefunction& wf) {
    for (double x : wf.coords.data)
        if (!(std::fabs(x) * GFN2_BOHR_PER_ANGSTROM < 1e10)) return false;
    const std::size_t np = std::min(wf.prim_exp.size(), wf.prim_coef.size());
    for (std::size_t p = 0; p < np; ++p)
        if (!(wf.prim_exp[p] > 1e-20 && wf.prim_exp[p] < 1e250 && std::fabs(wf.prim_coef[p]) < 1e150)) return false;
    return true;
}

// The smallest alpha beta / (alpha + beta) over the primitive pairs of shells si and sj (0-based):
// the product is increasing in both exponents, so it is the one of the two smallest exponents,
// taken 1e-12 smaller to cover the rounding of the per-pair values.
double smallest_reduced_exponent(const wavefunction& wf, int si, int sj) {
    double amin = HUGE_VAL, bmin = HUGE_VAL;
    for (int p = 0; p < wf.shell_nprim[si]; ++p) amin = std::min(amin, wf.prim_exp[wf.shell_first_prim[si] - 1 + p]);
    for (int p = 0; p < wf.shell_nprim[sj]; ++p) bmin = std::min(bmin, wf.prim_exp[wf.shell_first_prim[sj] - 1 + p]);
    if (!(amin > 0.0 && bmin > 0.0)) return 0.0;
    return (amin * bmin / (amin + bmin)) * (1.0 - 1e-12);
}

}  // namespace

namespace {

// The blocks of shell pair (i, j) as compute_shell_pair_multipoles writes them. skip_vanishing
// comes from vanishing_terms_exact; with blocks_zeroed the arrays already hold zeros there, and a
// pair whose Gaussian products all vanish writes nothing.
void shell_pair_multipoles(const wavefunction& wf, int i, int j, bool skip_vanishing, bool blocks_zeroed,
                           Matrix& dipole_ao, Matrix& quadrupole_ao) {
    const int si = i - 1, sj = j - 1;
    const int li = wf.shell_l[si], lj = wf.shell_l[sj];
    const int ki = radial_half_power(wf, si), kj = radial_half_power(wf, sj);
    if (li + 2 * ki > MAX_L || lj + 2 * kj > MAX_L || li < 0 || lj < 0) return;
    int ei[10][3], wi[10], nti = 0, ej[10][3], wj[10], ntj = 0;
    radial_power_terms(ki, ei, wi, nti);
    radial_power_terms(kj, ej, wj, ntj);

    const int ai = wf.shell_atom[si] - 1, aj = wf.shell_atom[sj] - 1;
    double A[3], B[3];
    for (int c = 0; c < 3; ++c) {
        A[c] = wf.coords(ai, c) * GFN2_BOHR_PER_ANGSTROM;
        B[c] = wf.coords(aj, c) * GFN2_BOHR_PER_ANGSTROM;
    }
    const double ab2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);

    const int nci = n_cart(li), ncj = n_cart(lj);
    int cti[kMaxCart][3], ctj[kMaxCart][3];
    bool oki[kMaxCart], okj[kMaxCart];
    for (int c = 0; c < nci; ++c) {
        int e = 0;
        cart_exponents(li, c + 1, cti[c][0], cti[c][1], cti[c][2], e);
        oki[c] = e == 0;
    }
    for (int d = 0; d < ncj; ++d) {
        int e = 0;
        cart_exponents(lj, d + 1, ctj[d][0], ctj[d][1], ctj[d][2], e);
        okj[d] = e == 0;
    }

    // Nine Cartesian accumulators: x, y, z, xx, yy, zz, xy, xz, yz.
    double M[9][kMaxCart][kMaxCart];
    for (int m = 0; m < 9; ++m)
        for (int c = 0; c < nci; ++c)
            for (int d = 0; d < ncj; ++d) M[m][c][d] = 0.0;

    const int Li = li + 2 * ki, Lj = lj + 2 * kj;
    // When even the most diffuse primitives of the two shells have a vanishing Gaussian product,
    // every primitive pair has, and the pair's blocks are zeros.
    const bool all_vanish = skip_vanishing && smallest_reduced_exponent(wf, si, sj) * ab2 > kExpVanishes;
    if (all_vanish && blocks_zeroed) return;
    // Bra powers reach two above the shell for the moment operator.
    double I[3][10][8], I1[3][8][8], I2[3][8][8];
    for (int pa = 0; pa < (all_vanish ? 0 : wf.shell_nprim[si]); ++pa) {
        const int ia = wf.shell_first_prim[si] - 1 + pa;
        const double alpha = wf.prim_exp[ia], ca = wf.prim_coef[ia];
        for (int pb = 0; pb < wf.shell_nprim[sj]; ++pb) {
            const int ib = wf.shell_first_prim[sj] - 1 + pb;
            const double beta = wf.prim_exp[ib], cb = wf.prim_coef[ib];
            const double p = alpha + beta;
            const double arg = (alpha * beta / p) * ab2;
            // exp(-arg) is +0 for arg beyond about 745.13; the library's slow underflow path is
            // not taken for a result known in advance.
            const double K = arg > kExpVanishes ? 0.0 : std::exp(-arg);
            // A primitive pair with K = 0 adds exact zeros to every accumulator (its integrals
            // and coefficients are finite), which leaves the sums as they are.
            if (skip_vanishing && K == 0.0) continue;
            for (int c = 0; c < 3; ++c)
                overlap_1d_table_wide_used(p, (alpha * A[c] + beta * B[c]) / p, A[c], B[c], Li + 2, Lj, I[c]);
            // Moments about the origin, x = (x - A_x) + A_x, per coordinate and power pair: the
            // first (I1) and second (I2) moment beside the overlap I.
            for (int c = 0; c < 3; ++c)
                for (int u = 0; u <= Li; ++u)
                    for (int v = 0; v <= Lj; ++v) {
                        I1[c][u][v] = I[c][u + 1][v] + A[c] * I[c][u][v];
                        I2[c][u][v] = I[c][u + 2][v] + 2.0 * A[c] * I[c][u + 1][v] + A[c] * A[c] * I[c][u][v];
                    }
            for (int t = 0; t < ntj; ++t)
                for (int s = 0; s < nti; ++s) {
                    const double w = static_cast<double>(wi[s] * wj[t]) * ca * cb * K;
                    for (int d = 0; d < ncj; ++d) {
                        if (!okj[d]) continue;
                        const int vx = ctj[d][0] + 2 * ej[t][0], vy = ctj[d][1] + 2 * ej[t][1], vz = ctj[d][2] + 2 * ej[t][2];
                        for (int c = 0; c < nci; ++c) {
                            if (!oki[c]) continue;
                            const int ux = cti[c][0] + 2 * ei[s][0], uy = cti[c][1] + 2 * ei[s][1],
                                      uz = cti[c][2] + 2 * ei[s][2];
                            const double Sx = I[0][ux][vx], Sy = I[1][uy][vy], Sz = I[2][uz][vz];
                            const double X1 = I1[0][ux][vx], Y1 = I1[1][uy][vy], Z1 = I1[2][uz][vz];
                            const double X2 = I2[0][ux][vx], Y2 = I2[1][uy][vy], Z2 = I2[2][uz][vz];
                            M[0][c][d] += w * X1 * Sy * Sz;
                            M[1][c][d] += w * Sx * Y1 * Sz;
                            M[2][c][d] += w * Sx * Sy * Z1;
                            M[3][c][d] += w * X2 * Sy * Sz;
                            M[4][c][d] += w * Sx * Y2 * Sz;
                            M[5][c][d] += w * Sx * Sy * Z2;
                            M[6][c][d] += w * X1 * Y1 * Sz;
                            M[7][c][d] += w * X1 * Sy * Z1;
                            M[8][c][d] += w * Sx * Y1 * Z1;
                        }
                    }
                }
        }
    }

    const C2sBlocks& c2s = c2s_blocks();
    if (!c2s.ok[li] || !c2s.ok[lj]) return;
    const int nsi = n_sph(li), nsj = n_sph(lj);
    const int ao_i = wf.shell_first_ao[si] - 1, ao_j = wf.shell_first_ao[sj] - 1;
    double block[kMaxSph][kMaxSph];
    for (int m = 0; m < 9; ++m) {
        multipole_block_accumulate(c2s.block[li], c2s.block[lj], nci, ncj, nsi, nsj, M[m], block);
        if (m < 3)
            multipole_block_copy(block, nsi, nsj, ao_i, ao_j, wf.n_ao, m, i != j, dipole_ao);
        else
            multipole_block_copy(block, nsi, nsj, ao_i, ao_j, wf.n_ao, m - 3, i != j, quadrupole_ao);
    }
}

}  // namespace

void compute_shell_pair_multipoles(const wavefunction& wf, int i, int j, Matrix& dipole_ao, Matrix& quadrupole_ao) {
    shell_pair_multipoles(wf, i, j, vanishing_terms_exact(wf), false, dipole_ao, quadrupole_ao);
}

void compute_ao_multipoles(const wavefunction& wf, Matrix& dipole_ao, Matrix& quadrupole_ao, int& ierr) {
    const int n = wf.n_ao;
    const long long nn = static_cast<long long>(n) * n;
    if (dipole_ao.rows != 3 || dipole_ao.cols != nn || quadrupole_ao.rows != 6 || quadrupole_ao.cols != nn) {
        ierr = 1;
        return;
    }
    // The shells must fit the AO count and the primitive and atom tables they point into.
    for (int s = 0; s < wf.n_shells; ++s) {
        const int first_ao = wf.shell_first_ao[s], first_prim = wf.shell_first_prim[s];
        if (first_ao < 1 || first_ao + 2 * wf.shell_l[s] > n || wf.shell_l[s] < 0 || first_prim < 1 ||
            first_prim - 1 + wf.shell_nprim[s] > static_cast<int>(wf.prim_exp.size()) ||
            wf.shell_atom[s] < 1 || wf.shell_atom[s] > wf.coords.rows) {
            ierr = 1;
            return;
        }
    }
    ierr = 0;
    ensure_overlap_tables();
    c2s_blocks();
    const bool skip_vanishing = vanishing_terms_exact(wf);
    dipole_ao.fill(0.0);
    quadrupole_ao.fill(0.0);
    // Every AO element belongs to one unordered shell pair, so the threads write disjoint blocks.
    // About 2.5 microseconds of serial work per shell pair.
    const int team = xtb_team_size(1250.0 * wf.n_shells * static_cast<double>(wf.n_shells + 1));
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int j = 1; j <= wf.n_shells; ++j)
        for (int i = 1; i <= j; ++i) shell_pair_multipoles(wf, i, j, skip_vanishing, true, dipole_ao, quadrupole_ao);
}

}  // namespace pravik
