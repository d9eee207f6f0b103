/*
 * Checks the AO overlap code from the bottom up: solid harmonics, Cartesian and quadrature tables
 * and 1-D integrals first, then whole matrices, then the self-overlap check and the helpers.
 * Expected values come from closed forms, from references written here by another route, or from a
 * second entry point that must give the same bits. The matrix tests add atoms and shells to a
 * BasisBuilder, call finish(), and only then compute S_ao. Atoms go in as Angstrom while exponents
 * and integrals work in bohr. Atom, shell and first-AO numbers count from 1, but matrix indices
 * count from 0. Status variables are mostly preset to a value the call should not return, so that
 * a status left unset shows up.
 */
#include "core/overlap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/basis_builder.h"
#include "core/console.h"
#include "core/fortran_format.h"
#include "core/fchk_basis.h"

namespace pravik {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kBohr = 0.529177210903;  // Angstrom per bohr, as the integrals use it

using test::dfact;

// The two matrices hold the same bits (both empty counts as the same).
bool same_bits(const Matrix& a, const Matrix& b) {
    // Shape and size are tested first, so memcmp never reads past a shorter matrix nor gets the
    // pointer of an empty one. Comparing bytes is stricter than ==: 0.0 and -0.0 count as
    // different, while two NaNs with the same bits count as equal.
    return a.rows == b.rows && a.cols == b.cols &&
           (a.size() == 0 || std::memcmp(a.ptr(), b.ptr(), a.size() * sizeof(double)) == 0);
}

// Independent reference: m-th component S_{L,m} from the associated Legendre function (the
// standard library's has no Condon-Shortley phase) and the Racah normalisation.
double harmonic_reference(int L, int q, double x, double y, double z) {
    // Turns the 1-based position q into the signed order m. L = 1 runs x, y, z, so q = 1, 2, 3
    // give m = 1, -1, 0; every other L runs 0, +1, -1, +2, -2, so q = 4 gives +2 and q = 5 gives
    // -2.
    int m;
    if (L == 1) m = q == 1 ? 1 : (q == 2 ? -1 : 0);
    else m = q == 1 ? 0 : (q % 2 == 0 ? q / 2 : -(q / 2));
    const int am = std::abs(m);
    // The point must not be the origin, since z / r would then be 0 / 0; the callers' points all
    // keep clear of it.
    const double r = std::sqrt(x * x + y * y + z * z);
    const double ct = z / r;
    const double phi = std::atan2(y, x);
    double fact = 1.0;
    // Multiplies only the factors that do not cancel: L = 2, |m| = 1 gives 2 * 3 = 6 = 3!/1!. For
    // m = 0 the loop is empty and the product stays 1.
    for (int k = L - am + 1; k <= L + am; ++k) fact *= k;  // (L+|m|)!/(L-|m|)!
    const double norm = m == 0 ? 1.0 : std::sqrt(2.0 / fact);
    const double ang = m > 0 ? std::cos(am * phi) : (m < 0 ? std::sin(am * phi) : 1.0);
    return norm * std::pow(r, L) * std::assoc_legendre(L, am, ct) * ang;
}

// Independent 1-D overlap of unnormalised Cartesian factors by binomial expansion.
double overlap_1d_reference(double alpha, double A, int a, double beta, double B, int b) {
    // The product of two Gaussians is one Gaussian with exponent g centred at P, times a constant
    // factor that is applied at the end.
    const double g = alpha + beta;
    const double P = (alpha * A + beta * B) / g;
    auto binom = [](int n, int k) {
        double r = 1.0;
        // Each intermediate value is itself a binomial coefficient, so the division leaves no
        // remainder: n = 5, k = 2 goes 4, then 4 * 5 / 2 = 10. Swapping the order to divide first
        // could bring in rounding.
        for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
        return r;
    };
    double s = 0.0;
    // Writes (x - A)^a as ((x - P) + (P - A))^a, and likewise for B, then integrates each power of
    // x - P. On a shared centre P - A is 0 and only the i = a term survives, which relies on
    // std::pow(0, 0) being 1.
    for (int i = 0; i <= a; ++i)
        for (int j = 0; j <= b; ++j) {
            const int n = i + j;
            // Odd powers of x - P integrate to zero by symmetry.
            if (n % 2) continue;
            // The even moment is (n-1)!! / (2g)^(n/2) * sqrt(pi/g), and dfact takes half the
            // power: n = 2 gives dfact(1) = 1 and a moment of sqrt(pi/g) / (2g).
            const double moment = dfact(n / 2) / std::pow(2.0 * g, n / 2) * std::sqrt(kPi / g);
            s += binom(a, i) * binom(b, j) * std::pow(P - A, a - i) * std::pow(P - B, b - j) * moment;
        }
    return s * std::exp(-alpha * beta * (A - B) * (A - B) / g);
}

TEST(SolidHarmonics, EdgeValues) {
    // Position 4 of L = 2 is m = +2, sqrt(3)/2 (x^2 - y^2), which is sqrt(3)/2 at (1, 0, 0). The
    // tolerance is below the spacing of doubles at this size, so the match has to be exact.
    EXPECT_NEAR(solid_harmonic_value(2, 4, 1, 0, 0), 0.8660254037844386, 1e-16);
    EXPECT_DOUBLE_EQ(solid_harmonic_value(1, 3, 0.3, -0.7, 1.9), 1.9);
    EXPECT_DOUBLE_EQ(solid_harmonic_value(1, 1, 0.3, -0.7, 1.9), 0.3);
    // An L outside 0..7 or a q outside 1..2L+1 gives exactly 0 rather than an error: here L = 8,
    // then q = 6 and q = 0 for the five functions of L = 2, then L = -1.
    EXPECT_EQ(solid_harmonic_value(8, 1, 1, 1, 1), 0.0);
    EXPECT_EQ(solid_harmonic_value(2, 6, 1, 1, 1), 0.0);
    EXPECT_EQ(solid_harmonic_value(2, 0, 1, 1, 1), 0.0);
    EXPECT_EQ(solid_harmonic_value(-1, 1, 1, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(solid_harmonic_value(0, 1, 3, 4, 5), 1.0);
    // S_{3,+3} = sqrt(5/8) x (x^2 - 3y^2), S_{4,+4} = sqrt(35)/8 (x^4 - 6x^2y^2 + y^4)
    EXPECT_NEAR(solid_harmonic_value(3, 6, 1.2, 0.4, 0.0), std::sqrt(5.0 / 8.0) * 1.2 * (1.44 - 3 * 0.16), 1e-14);
    // The m = +4 function has no z in it, so z = 0.3 must leave the value unchanged.
    EXPECT_NEAR(solid_harmonic_value(4, 8, 1.0, 0.5, 0.3), std::sqrt(35.0) / 8.0 * (1 - 6 * 0.25 + 0.0625), 1e-14);
}

TEST(SolidHarmonics, MatchLegendreDefinitionUpToL7) {
    const double pts[4][3] = {{0.3, -0.8, 0.5}, {-1.1, 0.2, 0.9}, {0.7, 0.6, -1.3}, {1.5, -0.4, 0.1}};
    for (int L = 0; L <= 7; ++L)
        for (int q = 1; q <= 2 * L + 1; ++q)
            for (const auto& p : pts) {
                const double ref = harmonic_reference(L, q, p[0], p[1], p[2]);
                // The tolerance is absolute for values up to 1 and relative above that, because
                // the harmonics grow like r^L.
                EXPECT_NEAR(solid_harmonic_value(L, q, p[0], p[1], p[2]), ref, 1e-12 * std::max(1.0, std::fabs(ref)))
                    << "L=" << L << " q=" << q;
            }
}

TEST(OverlapTables, CartesianExponents) {
    struct Case {
        int L, idx, lx, ly, lz, ierr;
    };
    // Status 1 means L is out of range and 2 means the index is; L is judged first, as the L = 8
    // and L = -1 rows use an index that would otherwise be valid. Indices count from 1, so {0, 0}
    // is refused with 2.
    const Case cases[] = {{4, 1, 0, 0, 4, 0}, {4, 15, 4, 0, 0, 0}, {3, 4, 1, 2, 0, 0}, {2, 4, 1, 1, 0, 0},
                          {2, 6, 0, 1, 1, 0}, {7, 36, 7, 0, 0, 0}, {7, 37, 0, 0, 0, 2}, {8, 1, 0, 0, 0, 1},
                          {-1, 1, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}};
    for (const Case& c : cases) {
        // The preset -9 shows that a refused call still writes its outputs: the exponents must
        // come back as 0, not be left as they were.
        int lx = -9, ly = -9, lz = -9, ierr = -9;
        cart_exponents(c.L, c.idx, lx, ly, lz, ierr);
        EXPECT_EQ(ierr, c.ierr) << c.L << "," << c.idx;
        EXPECT_EQ(lx, c.lx);
        EXPECT_EQ(ly, c.ly);
        EXPECT_EQ(lz, c.lz);
    }
    // Every L: n_cart distinct triples of degree L.
    for (int L = 0; L <= 7; ++L) {
        std::vector<int> seen;
        for (int c = 1; c <= n_cart(L); ++c) {
            int lx, ly, lz, ierr;
            cart_exponents(L, c, lx, ly, lz, ierr);
            EXPECT_EQ(lx + ly + lz, L);
            // Packs a triple into one number, (1, 2, 0) becoming 120. No exponent exceeds 7, so
            // the decimal digits cannot run into each other and equal numbers mean equal triples.
            seen.push_back(lx * 100 + ly * 10 + lz);
        }
        // std::unique drops only neighbouring duplicates, so the sort must come first; if it
        // returns the end, nothing was repeated.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    }
    // (L+1)(L+2)/2 = 8 * 9 / 2 = 36 Cartesian and 2 * 7 + 1 = 15 spherical functions. Outside the
    // supported range the counts are 0, so loops bounded by them do nothing.
    EXPECT_EQ(n_cart(7), 36);
    EXPECT_EQ(n_cart(8), 0);
    EXPECT_EQ(n_sph(7), 15);
    EXPECT_EQ(n_sph(-1), 0);
    EXPECT_EQ(get_max_l(), 7);
}

TEST(OverlapTables, C2SBlocks) {
    ensure_overlap_tables();
    ensure_overlap_tables();  // the second call does nothing
    int ierr = -1;
    Matrix C1(3, 3);
    get_c2s_block(1, C1, ierr);
    ASSERT_EQ(ierr, 0);
    // For L = 1 both the spherical and the Cartesian functions run x, y, z, so the block is the
    // identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(C1(i, j), i == j ? 1.0 : 0.0, 1e-14);
    Matrix C2(5, 6);
    get_c2s_block(2, C2, ierr);
    ASSERT_EQ(ierr, 0);
    // The m = 0 function is z^2 - (x^2 + y^2)/2. The columns run xx, yy, zz, xy, xz, yz, hence
    // -0.5, -0.5, 1 and zeros for the mixed products.
    const double row1[6] = {-0.5, -0.5, 1.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(C2(0, c), row1[c], 1e-13);
    // L = 2 needs five rows, so a 3 x 6 matrix is refused with status 2; an unsupported L gives
    // status 1 even though C2 itself is a usable matrix.
    Matrix small(3, 6);
    get_c2s_block(2, small, ierr);
    EXPECT_EQ(ierr, 2);
    get_c2s_block(8, C2, ierr);
    EXPECT_EQ(ierr, 1);

    // The fitted rows reproduce the harmonics at points away from the fit points.
    for (int L = 0; L <= 7; ++L) {
        // 15 x 36 is the size for L = 7; a smaller L uses only the leading n_sph(L) rows and
        // n_cart(L) columns, so a larger target is accepted.
        Matrix C(15, 36);
        get_c2s_block(L, C, ierr);
        ASSERT_EQ(ierr, 0);
        for (int q = 1; q <= n_sph(L); ++q) {
            // The point moves with both L and q, so agreement cannot rest on one favourable
            // position.
            const double x = -0.7 + 0.1 * q, y = 0.45 - 0.02 * L, z = 1.05 - 0.03 * q;
            double v = 0.0;
            for (int c = 1; c <= n_cart(L); ++c) {
                int lx, ly, lz, e;
                cart_exponents(L, c, lx, ly, lz, e);
                v += C(q - 1, c - 1) * std::pow(x, lx) * std::pow(y, ly) * std::pow(z, lz);
            }
            EXPECT_NEAR(v, solid_harmonic_value(L, q, x, y, z), 1e-12) << "L=" << L << " q=" << q;
        }
    }
}

TEST(OverlapTables, GaussHermiteRules) {
    for (int n = 1; n <= 10; ++n) {
        const double *x = nullptr, *w = nullptr;
        gauss_hermite_rule(n, x, w);
        ASSERT_NE(x, nullptr);
        double sw = 0.0;
        // The weights must sum to the integral of exp(-x^2), which is sqrt(pi).
        for (int k = 0; k < n; ++k) sw += w[k];
        EXPECT_NEAR(sw, std::sqrt(kPi), 1e-14) << n;
        // Exact for x^(2j), j < n: sum w x^(2j) = (2j-1)!!/2^j sqrt(pi).
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += w[k] * std::pow(x[k], 2 * j);
            // An n-point rule is exact up to degree 2n - 1, so 2j <= 2n - 2 is always covered.
            // With n = 2, j = 1 both sides are sqrt(pi)/2. The tolerance grows with dfact(j)
            // because the high moments become very large.
            EXPECT_NEAR(s, dfact(j) / std::pow(2.0, j) * std::sqrt(kPi), 1e-13 * dfact(j)) << n << " " << j;
        }
    }
    const double *x = nullptr, *w = nullptr;
    gauss_hermite_rule(10, x, w);
    // Compared exactly, so the stored node may not change in any bit; index 9 also fixes where the
    // largest node stands.
    EXPECT_EQ(x[9], 3.4361591188377374);
    // x still points at the 10-point nodes here, so the null result proves that an unsupported n
    // clears the pointer instead of leaving the old rule in place.
    gauss_hermite_rule(11, x, w);
    EXPECT_EQ(x, nullptr);
}

TEST(Overlap1D, TableMatchesBinomialReference) {
    const double alpha = 0.8, beta = 1.7, A = -0.4, B = 0.9;
    const double g = alpha + beta, P = (alpha * A + beta * B) / g;
    double table[8][8];
    overlap_1d_table(g, P, A, B, 7, 5, table);
    // overlap_1d_table leaves out the factor exp(-alpha beta (A - B)^2 / g), so K is multiplied in
    // before comparing with the reference, which includes it.
    const double K = std::exp(-alpha * beta * (A - B) * (A - B) / g);
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            // The limits passed are 7 and 5, so columns 6 and 7 must be zeroed, not left
            // uninitialised.
            if (a > 7 || b > 5) {
                EXPECT_EQ(table[a][b], 0.0);
                continue;
            }
            const double ref = overlap_1d_reference(alpha, A, a, beta, B, b);
            EXPECT_NEAR(table[a][b] * K, ref, 1e-14 * std::max(1.0, std::fabs(ref))) << a << "," << b;
        }
    // A negative limit means nothing to compute. The table still holds the values of the previous
    // call, so the zeros show that it is cleared in full.
    overlap_1d_table(g, P, A, B, -1, 3, table);
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) EXPECT_EQ(table[a][b], 0.0);
}

TEST(Overlap1D, RadialPowerTerms) {
    int e[10][3], w[10], n = -1;
    for (int k = 0; k <= 4; ++k) {
        radial_power_terms(k, e, w, n);
        // Expansion check at a point: sum w x^(2ex) y^(2ey) z^(2ez) = r^(2k) (k outside 1..3: 1).
        const double x = 0.7, y = -1.3, z = 0.4, r2 = x * x + y * y + z * z;
        // Multiplies out (x^2 + y^2 + z^2)^k, so the exponents in e count powers of the squares.
        // Being a polynomial identity, it can be tested at one generic point without fixing the
        // order of the terms.
        double s = 0.0;
        for (int t = 0; t < n; ++t) s += w[t] * std::pow(x * x, e[t][0]) * std::pow(y * y, e[t][1]) * std::pow(z * z, e[t][2]);
        const int kk = (k >= 1 && k <= 3) ? k : 0;
        EXPECT_NEAR(s, std::pow(r2, kk), 1e-12);
        // The arrays are reused from k to k, so after the ten terms of k = 3 the call for k = 4
        // must clear the weights that it does not use.
        for (int t = n; t < 10; ++t) EXPECT_EQ(w[t], 0);
    }
    radial_power_terms(3, e, w, n);
    // The cube of a three-term sum has 4 * 5 / 2 = 10 distinct terms; weight 6 = 3!/(1! 1! 1!)
    // belongs to x^2 y^2 z^2, which is therefore stored last.
    EXPECT_EQ(n, 10);
    EXPECT_EQ(w[9], 6);
}

TEST(Overlap, SameCentreSPrimitivesClosedForm) {
    test::BasisBuilder bb;
    const int a = bb.atom(0.1, 0.2, 0.3);
    bb.shell(a, 0, {1.0}, {1.0});
    // Overwrites what shell() stored, so that the integral can be checked without any
    // normalisation. It has to follow the shell() call, which creates the entry.
    bb.wf.prim_coef[0] = 0.75;  // raw coefficient c
    bb.shell(a, 0, {1.0}, {1.0});
    bb.wf.prim_coef[1] = 0.75;
    wavefunction& wf = bb.finish();
    int ierr = -1;
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(wf.has_S);
    // Two s functions of exponent 1 on one centre give c^2 (pi/2)^1.5 = 0.5625 * 1.9687 = 1.1074.
    // With lorvi_norm_factor in place of c the same integral is 1.
    EXPECT_NEAR(wf.S_ao(0, 1), 0.75 * 0.75 * std::pow(kPi / 2.0, 1.5), 1e-15);
    EXPECT_NEAR(lorvi_norm_factor(1.0, 0) * lorvi_norm_factor(1.0, 0) * std::pow(kPi / 2.0, 1.5), 1.0, 1e-15);
    // An absent radial-power array means 0 for every shell.
    const Matrix with_radpow = wf.S_ao;
    wf.shell_radpow.clear();
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(wf.S_ao.data, with_radpow.data);
}

TEST(Overlap, NormalisedPrimitivesAndCartesianSubShellsHaveUnitSelfOverlap) {
    test::BasisBuilder bb;
    const int a = bb.atom(0.0, 0.0, 0.0);
    // Pure shells go in first, so shells 1 to 8 are l = 0..7 and the orthogonality loop below can
    // address them by position. The exponents differ from shell to shell, so the norm factors are
    // tested at more than one value.
    for (int l = 0; l <= 7; ++l) bb.shell(a, l, {0.37 + 0.3 * l}, {1.0});
    for (int L = 0; L <= 7; ++L) bb.cartesian_shell(a, L, {1.9 - 0.2 * L}, {1.0});
    wavefunction& wf = bb.finish();
    int ierr = -1;
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < wf.n_ao; ++i) EXPECT_NEAR(wf.S_ao(i, i), 1.0, 1e-12) << "AO " << i + 1;
    // Components of one pure shell are orthogonal on their own centre.
    for (int s = 0; s < 8; ++s) {
        // shell_first_ao counts from 1 and S_ao from 0, hence the -1.
        const int f = wf.shell_first_ao[s] - 1, n = 2 * wf.shell_l[s] + 1;
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
                if (p != q) {
                    EXPECT_NEAR(wf.S_ao(f + p, f + q), 0.0, 1e-12);
                }
    }
    check_ao_self_overlap(wf, ierr);
    EXPECT_EQ(ierr, 0);
}

TEST(Overlap, TwoCentreSAndPClosedForms) {
    // The closed forms need the distance in bohr, 1.1 / 0.529177 = 2.079, while the builder is
    // given Angstrom.
    const double alpha = 0.9, beta = 0.35, R_ang = 1.1, R = R_ang / kBohr;
    test::BasisBuilder bb;
    const int a = bb.atom(0.0, 0.0, 0.0), b = bb.atom(R_ang, 0.0, 0.0);
    bb.shell(a, 0, {alpha}, {1.0});
    bb.shell(a, 1, {alpha}, {1.0});
    bb.shell(b, 0, {beta}, {1.0});
    bb.shell(b, 1, {beta}, {1.0});
    wavefunction& wf = bb.finish();
    int ierr = -1;
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    const double g = alpha + beta, K = std::exp(-alpha * beta * R * R / g), base = std::pow(kPi / g, 1.5) * K;
    const double ss = lorvi_norm_factor(alpha, 0) * lorvi_norm_factor(beta, 0) * base;
    const double npp = lorvi_norm_factor(alpha, 1) * lorvi_norm_factor(beta, 1) * base;
    // Along the bond the 1-D factor is 1/(2g) + (P - A)(P - B), with P - A = beta R / g and P - B
    // = -alpha R / g. Across the bond both shifts are zero, which leaves the 1/(2g) of py_py.
    const double px_px = npp * (0.5 / g - alpha * beta * R * R / (g * g));
    const double py_py = npp * 0.5 / g;
    // AOs: 1 s_A, 2-4 p_A (x,y,z), 5 s_B, 6-8 p_B.
    EXPECT_NEAR(wf.S_ao(0, 4), ss, 1e-14);
    EXPECT_NEAR(wf.S_ao(1, 5), px_px, 1e-14);
    EXPECT_NEAR(wf.S_ao(2, 6), py_py, 1e-14);
    EXPECT_NEAR(wf.S_ao(3, 7), py_py, 1e-14);
    // p_x on A with p_y on B: the y factor is odd about the shared y coordinate and integrates to
    // zero.
    EXPECT_NEAR(wf.S_ao(1, 6), 0.0, 1e-15);
    // s_A with p_B(x): N_s N_p base (P - B) with P - B = -alpha R / g.
    const double sp = lorvi_norm_factor(alpha, 0) * lorvi_norm_factor(beta, 1) * base * (-alpha * R / g);
    EXPECT_NEAR(wf.S_ao(0, 5), sp, 1e-14);
    // Mirrored blocks.
    for (int i = 0; i < wf.n_ao; ++i)
        for (int j = 0; j < wf.n_ao; ++j) EXPECT_EQ(wf.S_ao(i, j), wf.S_ao(j, i));
}

// Normalised Cartesian component c of L: lorvi(alpha, L) * sqrt((2L-1)!!/prod (2l_i-1)!!).
double cart_component_norm(double alpha, int L, int lx, int ly, int lz) {
    // The square root is 1 for x^L and larger for mixed products: for L = 2 it is sqrt(3/3) = 1
    // for xx and sqrt(3/1) for xy.
    return lorvi_norm_factor(alpha, L) * std::sqrt(dfact(L) / (dfact(lx) * dfact(ly) * dfact(lz)));
}

// A Cartesian sub-shell is stored as pure shells times powers of r^2. Recombining them with
// build_cart_decomp_block must give back the overlaps of the plain Cartesian products, which are
// computed here from 1-D integrals alone.
TEST(Overlap, CartesianDecompositionReproducesCartesianOverlaps) {
    const double A[3] = {0.2, -0.3, 0.4}, Bc[3] = {-0.5, 0.6, 1.2};  // Angstrom
    const std::vector<double> ea = {1.3, 0.45}, ca = {0.6, 0.5}, eb = {0.9, 0.3}, cb = {0.7, 0.4};
    const int pairs[][2] = {{0, 2}, {2, 2}, {3, 1}, {2, 4}, {5, 3}, {6, 6}, {7, 2}, {4, 7}};
    for (const auto& pr : pairs) {
        const int La = pr[0], Lb = pr[1];
        test::BasisBuilder bb;
        const int a = bb.atom(A[0], A[1], A[2]), b = bb.atom(Bc[0], Bc[1], Bc[2]);
        bb.cartesian_shell(a, La, ea, ca);
        bb.cartesian_shell(b, Lb, eb, cb);
        wavefunction& wf = bb.finish();
        int ierr = -1;
        compute_overlap_ao(wf, ierr);
        ASSERT_EQ(ierr, 0);
        const int na = n_cart(La), nb = n_cart(Lb);
        // Column c of BA holds the combination of internal functions that makes up component c.
        // The matrices are square because both sets have n_cart(L) members.
        Matrix BA(na, na), BB(nb, nb);
        build_cart_decomp_block(La, BA, ierr);
        ASSERT_EQ(ierr, 0);
        build_cart_decomp_block(Lb, BB, ierr);
        ASSERT_EQ(ierr, 0);
        for (int c = 0; c < na; ++c)
            for (int d = 0; d < nb; ++d) {
                // Predicted from the internal basis: sum_jk BA(j,c) S(j, na+k) BB(k,d).
                double pred = 0.0;
                // Atom b's functions follow the na functions of atom a. For the pair {0, 2}, na is
                // 1 and nb is 6, so the block is row 0, columns 1 to 6.
                for (int j = 0; j < na; ++j)
                    for (int k = 0; k < nb; ++k) pred += BA(j, c) * wf.S_ao(j, na + k) * BB(k, d);
                int ax, ay, az, bx, by, bz, e;
                cart_exponents(La, c + 1, ax, ay, az, e);
                cart_exponents(Lb, d + 1, bx, by, bz, e);
                double ref = 0.0;
                for (std::size_t i = 0; i < ea.size(); ++i)
                    for (std::size_t k = 0; k < eb.size(); ++k) {
                        const double al = ea[i], be = eb[k];
                        // A product of Cartesian Gaussians separates into x, y and z integrals, so
                        // each primitive pair costs three 1-D references. Centres are divided by
                        // kBohr because the exponents are in bohr^-2.
                        ref += ca[i] * cb[k] * cart_component_norm(al, La, ax, ay, az) *
                               cart_component_norm(be, Lb, bx, by, bz) *
                               overlap_1d_reference(al, A[0] / kBohr, ax, be, Bc[0] / kBohr, bx) *
                               overlap_1d_reference(al, A[1] / kBohr, ay, be, Bc[1] / kBohr, by) *
                               overlap_1d_reference(al, A[2] / kBohr, az, be, Bc[2] / kBohr, bz);
                    }
                EXPECT_NEAR(pred, ref, 1e-12) << "La=" << La << " Lb=" << Lb << " c=" << c << " d=" << d;
            }
        // Same-centre block: normalised Cartesian components have unit self-overlap.
        for (int c = 0; c < na; ++c) {
            double diag = 0.0;
            for (int j = 0; j < na; ++j)
                for (int k = 0; k < na; ++k) diag += BA(j, c) * wf.S_ao(j, k) * BA(k, c);
            // The primitives are normalised but the contraction is not, so the diagonal is this
            // value and not 1. For L = 0 it is 0.36 + 0.25 + 2 * 0.3 * 0.817 = 1.100, the last
            // factor being the overlap of the 1.3 and 0.45 primitives. It depends on L but not on
            // the component.
            double cn = 0.0;  // contraction norm of the component
            for (std::size_t i = 0; i < ea.size(); ++i)
                for (std::size_t k = 0; k < ea.size(); ++k)
                    cn += ca[i] * ca[k] * std::pow(2.0 * std::sqrt(ea[i] * ea[k]) / (ea[i] + ea[k]), 1.5 + La);
            EXPECT_NEAR(diag, cn, 1e-12) << "La=" << La << " c=" << c;
        }
    }
}

TEST(Overlap, RefusedInputsLeaveSUntouched) {
    auto base = [] {
        test::BasisBuilder bb;
        const int a = bb.atom(0, 0, 0);
        bb.shell(a, 0, {1.0}, {1.0});
        bb.shell(a, 2, {0.5}, {1.0});
        return bb;
    };
    // A recognisable 1 x 1 matrix: if a refused call resized or overwrote S_ao, the shape or the
    // 42 would be gone.
    Matrix marker(1, 1, 42.0);
    {  // l = 8
        test::BasisBuilder bb = base();
        // The highest supported l is 7, so this one shell makes the whole record fail with status
        // 3, although the shells from base() are valid.
        bb.shell(1, 8, {0.5}, {1.0});
        wavefunction& wf = bb.finish();
        wf.S_ao = marker;
        int ierr = 0;
        compute_overlap_ao(wf, ierr);
        EXPECT_EQ(ierr, 3);
        EXPECT_EQ(wf.S_ao.rows, 1);
        EXPECT_EQ(wf.S_ao(0, 0), 42.0);
        EXPECT_FALSE(wf.has_S);
    }
    {  // l + 2k above the tables: l = 5 with r^4
        test::BasisBuilder bb = base();
        bb.shell(1, 5, {0.5}, {1.0}, 9);
        wavefunction& wf = bb.finish();
        // Sets the radial power directly: the total degree is 5 + 4 = 9, above the 7 that
        // get_max_l reports, although l = 5 alone would be accepted.
        wf.shell_radpow.back() = 4;
        int ierr = 0;
        compute_overlap_ao(wf, ierr);
        EXPECT_EQ(ierr, 3);
        EXPECT_TRUE(wf.S_ao.empty());
    }
    {  // no shells, no AOs, missing first-AO map, inconsistent maps
        // Status 1 means there is nothing to compute, 2 that the first-AO map is absent, and 4
        // that the maps contradict each other. The cases for 4 are a shell claiming 5 primitives
        // when the record has 2, 3 AOs where the shells need 1 + 5 = 6, and atom 2 in a one-atom
        // record. Each case damages its own copy, so the faults do not add up.
        wavefunction empty;
        int ierr = 0;
        compute_overlap_ao(empty, ierr);
        EXPECT_EQ(ierr, 1);
        test::BasisBuilder bb = base();
        wavefunction& wf = bb.finish();
        wavefunction no_first = wf;
        no_first.shell_first_ao.clear();
        compute_overlap_ao(no_first, ierr);
        EXPECT_EQ(ierr, 2);
        wavefunction bad_prim = wf;
        bad_prim.shell_nprim[1] = 5;
        compute_overlap_ao(bad_prim, ierr);
        EXPECT_EQ(ierr, 4);
        wavefunction bad_ao = wf;
        bad_ao.n_ao = 3;
        compute_overlap_ao(bad_ao, ierr);
        EXPECT_EQ(ierr, 4);
        wavefunction bad_atom = wf;
        bad_atom.shell_atom[0] = 2;
        compute_overlap_ao(bad_atom, ierr);
        EXPECT_EQ(ierr, 4);
        EXPECT_TRUE(bad_atom.S_ao.empty());
    }
}

// Floating-point sums depend on their order, so equal bits mean that the split of work between
// threads does not alter the order in which any element is accumulated.
TEST(Overlap, BitwiseIdenticalForOneAndEightThreads) {
    test::BasisBuilder bb;
    const double geo[4][3] = {{0, 0, 0}, {1.2, 0.1, -0.2}, {-0.4, 1.1, 0.3}, {0.3, -0.6, 1.4}};
    for (const auto& g : geo) {
        const int a = bb.atom(g[0], g[1], g[2]);
        for (int l = 0; l <= 4; ++l) bb.shell(a, l, {3.1 / (l + 1), 0.7 / (l + 1), 0.2}, {0.3, 0.5, 0.4});
        bb.cartesian_shell(a, 3, {0.8}, {1.0});
    }
    wavefunction& wf = bb.finish();
    const int saved = omp_get_max_threads();
    int ierr = -1;
    omp_set_num_threads(1);
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    // A copy is needed because the second build writes into the same S_ao.
    const Matrix one = wf.S_ao;
    omp_set_num_threads(8);
    compute_overlap_ao(wf, ierr);
    // The thread setting is global to the process, so it is put back ahead of the comparisons; a
    // failed ASSERT returns at once and would skip a restore placed after them.
    omp_set_num_threads(saved);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(one.size(), wf.S_ao.size());
    EXPECT_EQ(std::memcmp(one.ptr(), wf.S_ao.ptr(), one.size() * sizeof(double)), 0);
}

// Atoms far enough apart that some primitive pairs' exponential factors underflow to zero: the
// full build (which passes over those pairs) gives every bit that the shell-pair blocks computed
// one by one give, for one coefficient set and for a pair of them, and also where the coordinates
// are too large for the pass-over to be safe.
TEST(Overlap, PrimitivePairsThatVanishChangeNoBit) {
    // 40 Angstrom is 75.6 bohr. Exponents 0.3 and 0.3 give exp(-0.15 * 5714) = exp(-857), which
    // underflows to zero, while 0.2 and 0.2 give exp(-571), tiny but still a number. Both kinds of
    // pair therefore occur in one matrix.
    for (const double far : {40.0, 2.0e11}) {
        test::BasisBuilder bb;
        const int a = bb.atom(0.0, 0.0, 0.0);
        const int b = bb.atom(1.1, 0.3, -0.4);
        const int c = bb.atom(far, 1.0, 0.5);
        // Each atom receives four shells: s, p, and the L = 3 Cartesian set stored as an f shell
        // and a p shell times r^2 (7 + 3 = 10 functions). The far atom's first shell is therefore
        // at position 2 * 4 = 8 of shell_first_ao.
        for (const int atom : {a, b, c}) {
            bb.shell(atom, 0, {30.0, 4.0, 0.3}, {-0.2, 0.6, 0.5});
            bb.shell(atom, 1, {9.0, 0.2}, {0.7, 0.4});
            bb.cartesian_shell(atom, 3, {5.0, 0.9}, {0.8, -0.3});
        }
        const wavefunction base = bb.finish();
        wavefunction one = base, reference = base;
        int ierr = -1;
        compute_overlap_ao(one, ierr);
        ASSERT_EQ(ierr, 0) << far;
        // shell_pair_overlap writes into a matrix that already has its full size. An element that
        // no call fills keeps -1 and fails the comparison. Only pairs with i <= j are requested,
        // so each call has to fill the mirrored block as well.
        reference.S_ao.assign(base.n_ao, base.n_ao, -1.0);
        for (int j = 1; j <= base.n_shells; ++j)
            for (int i = 1; i <= j; ++i) shell_pair_overlap(reference, i, j);
        EXPECT_TRUE(same_bits(one.S_ao, reference.S_ao)) << far;
        // The far atom's steep functions meet the others' only through zeros.
        EXPECT_EQ(one.S_ao(0, base.shell_first_ao[2 * 4] - 1), 0.0) << far;

        wavefunction second = base;
        // Both coefficient sets must have their own result: products of two coefficients change by
        // 1.69, so a matrix stored in the wrong record would not match.
        for (double& x : second.prim_coef) x *= -1.3;
        wavefunction alone = second, paired_one = base;
        compute_overlap_ao(alone, ierr);
        int st_a = -1, st_b = -1;
        compute_overlap_ao_pair(paired_one, second, st_a, st_b);
        EXPECT_TRUE(same_bits(paired_one.S_ao, one.S_ao)) << far;
        EXPECT_TRUE(same_bits(second.S_ao, alone.S_ao)) << far;

        // Unused exponents after the last shell's primitives, which have no coefficients, are
        // never read with one (the sanitizer build catches a read past the coefficients).
        wavefunction trailing = base;
        // Makes prim_exp longer than prim_coef, so the number of primitives has to follow from the
        // shells and not from the length of the exponent array.
        trailing.prim_exp.resize(trailing.prim_exp.size() + 200, 1.0);
        compute_overlap_ao(trailing, ierr);
        ASSERT_EQ(ierr, 0) << far;
        EXPECT_TRUE(same_bits(trailing.S_ao, one.S_ao)) << far;
    }
}

// Two records over the same primitives with different contraction coefficients get from the one
// shared pass exactly the matrices each gets alone (Cartesian sub-shells with r^(2k) included);
// records whose bases differ otherwise, or a refused one, are handled one at a time.
TEST(Overlap, PairOfCoefficientSetsMatchesSeparateBuildsBitwise) {
    test::BasisBuilder bb;
    const int a = bb.atom(0.0, 0.0, 0.0);
    const int b = bb.atom(0.9, -0.3, 1.1);
    for (int l = 0; l <= 3; ++l) bb.shell(a, l, {4.0 / (l + 1), 0.6, 0.15}, {0.2, 0.7, 0.4});
    bb.cartesian_shell(b, 2, {1.3, 0.4}, {0.6, 0.5});
    bb.cartesian_shell(b, 4, {0.9, 0.3}, {1.0, -0.2});
    const wavefunction base = bb.finish();
    wavefunction other = base;
    // The factor varies between 0.63 and 1.37 from one primitive to the next, so the contractions
    // change shape. A common factor would only rescale the matrix and test less.
    for (std::size_t p = 0; p < other.prim_coef.size(); ++p) other.prim_coef[p] *= 1.0 + 0.37 * std::sin(3.0 * p + 1.0);
    wavefunction moved = other;
    moved.coords(1, 2) += 0.25;
    wavefunction refused = other;
    // The record has two atoms, so atom 3 is refused with status 4; its partner in the pair must
    // still be computed and report 0.
    refused.shell_atom[0] = 3;

    struct Case {
        const char* name;
        const wavefunction& second;
        int second_status;
    };
    const Case cases[] = {{"coefficients differ", other, 0}, {"atom moved", moved, 0}, {"refused", refused, 4}};
    for (const Case& c : cases) {
        // The pair call writes into both records, so each case starts from fresh copies and base
        // and the three variants stay as built.
        wavefunction one = base, two = c.second;
        int ierr_one = -1, ierr_two = -1;
        compute_overlap_ao_pair(one, two, ierr_one, ierr_two);
        EXPECT_EQ(ierr_one, 0) << c.name;
        EXPECT_EQ(ierr_two, c.second_status) << c.name;
        wavefunction alone_one = base, alone_two = c.second;
        int st = -1;
        compute_overlap_ao(alone_one, st);
        compute_overlap_ao(alone_two, st);
        // The pair type is spelled out with references so that the loop looks at the records
        // themselves instead of copying them. For the refused case has_S must match too, and two
        // matrices that were never filled compare as equal.
        for (const auto& [got, want] : {std::pair<const wavefunction&, const wavefunction&>{one, alone_one},
                                        std::pair<const wavefunction&, const wavefunction&>{two, alone_two}}) {
            EXPECT_EQ(got.has_S, want.has_S) << c.name;
            EXPECT_TRUE(same_bits(got.S_ao, want.S_ao)) << c.name;
        }
    }
    wavefunction one = base, two = other;
    int ierr_one = -1, ierr_two = -1;
    compute_overlap_ao_pair(one, two, ierr_one, ierr_two);
    // Guards the comparisons above: if both coefficient sets happened to give the same matrix, a
    // pass that mixed up the two records would go unnoticed.
    EXPECT_FALSE(same_bits(one.S_ao, two.S_ao));
}

// The shells' own diagonal blocks give exactly the diagonal of the full matrix (the reader
// compares the two when it picks a normalisation), for normalised and unnormalised contractions,
// Cartesian sub-shells with r^(2k) factors included; refused records report as the full build.
TEST(Overlap, ShellSelfOverlapDeviationMatchesFullMatrixBitwise) {
    test::BasisBuilder bb;
    const int a = bb.atom(0.0, 0.0, 0.0);
    const int b = bb.atom(0.9, -0.3, 1.1);
    for (int l = 0; l <= 3; ++l) bb.shell(a, l, {4.0 / (l + 1), 0.6, 0.15}, {0.2, 0.7, 0.4});
    bb.cartesian_shell(b, 2, {1.3, 0.4}, {0.6, 0.5});
    bb.cartesian_shell(b, 4, {0.9}, {1.0});
    wavefunction& wf = bb.finish();
    for (double scale : {1.0, 1.7}) {
        // Scales in place, so the factors accumulate over the loop; since the first one is 1.0,
        // the second round works at 1.7 times the built coefficients.
        for (double& c : wf.prim_coef) c *= scale;
        int ierr = -1;
        // Called before the full build. In the second round S_ao still holds the matrix of the
        // first scale, so a result read from it instead of from the coefficients would be wrong.
        const double dev = max_shell_self_overlap_deviation(wf, ierr);
        ASSERT_EQ(ierr, 0);
        compute_overlap_ao(wf, ierr);
        ASSERT_EQ(ierr, 0);
        double full = 0.0;
        for (int s = 0; s < wf.n_shells; ++s) {
            // Only the first function of each shell enters the maximum, and that has to be the
            // same choice max_shell_self_overlap_deviation makes for the exact comparison to hold.
            const int i = wf.shell_first_ao[s] - 1;
            full = std::max(full, std::fabs(wf.S_ao(i, i) - 1.0));
        }
        EXPECT_EQ(dev, full) << "coefficient scale " << scale;
        if (scale != 1.0) {
            // Overlaps go with the square of the coefficients: an S_ii of 1 becomes 1.7^2 = 2.89,
            // a deviation of 1.89.
            EXPECT_GT(dev, 1.0);
        }
    }
    wavefunction bad = wf;
    bad.shell_atom[0] = 3;
    int ierr = 0;
    // A refused record returns 0.0, the same number as a perfect normalisation, so a caller has to
    // look at ierr before using the result.
    EXPECT_EQ(max_shell_self_overlap_deviation(bad, ierr), 0.0);
    EXPECT_EQ(ierr, 4);
    wavefunction empty;
    max_shell_self_overlap_deviation(empty, ierr);
    EXPECT_EQ(ierr, 1);
}

TEST(SelfOverlapCheck, StrictToleranceAndReport) {
    test::BasisBuilder bb;
    const int a = bb.atom(0, 0, 0);
    bb.shell(a, 0, {1.0}, {1.0});
    bb.shell(a, 1, {1.0}, {1.0});
    bb.shell(a, 2, {1.0}, {1.0});
    wavefunction& wf = bb.finish();
    // S is written by hand so that each deviation can be chosen freely. Shell 1 owns AO index 0,
    // shell 2 indices 1 to 3 and shell 3 indices 4 to 8. has_S must be set too, or the check tests
    // nothing.
    wf.S_ao.assign(wf.n_ao, wf.n_ao, 0.0);
    for (int i = 0; i < wf.n_ao; ++i) wf.S_ao(i, i) = 1.0;
    wf.has_S = true;
    int ierr = -1;
    // A deviation of exactly the tolerance passes (strict test).
    wf.S_ao(1, 1) = 1.0 + 0.5;
    check_ao_self_overlap(wf, ierr, 0.5);
    EXPECT_EQ(ierr, 0);
    // 2e-6 on shells 2 and 3 with the default tolerance: fails, names the first of the two.
    wf.S_ao(1, 1) = 1.0 + 2e-6;
    wf.S_ao(4, 4) = 1.0 - 2e-6;
    wf.shell_radpow = {0, 0, 0};
    testing::internal::CaptureStdout();
    check_ao_self_overlap(wf, ierr, 1e-6, "fchk");
    // Empties the console layer's buffer before the capture is read, so that the report is
    // complete.
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 1);
    // Taken back from the stored element, because 1 + 2e-6 is rounded when it is stored. fmt_es
    // pads to width 10 while 2.000E-06 has nine characters, so substr(1) removes the one leading
    // blank.
    const double dev = std::fabs(wf.S_ao(1, 1) - 1.0);
    const std::string expected =
        "  fchk: ERROR \u2014 AO basis self-overlap normalisation check FAILED.\n"
        "    worst shell idx=2  L=1  rad_pow=0  S_ii=      1.0000020000  |S_ii\u22121|= " +
        fmt_es(dev, 10, 3).substr(1) +
        "\n"
        "    threshold= 1.000E-06   max |S_ii \u2212 1| across shells= " +
        fmt_es(dev, 10, 3).substr(1) +
        "\n"
        "    Likely cause: per-L bug in pravik_parser_fchk::lorvi_norm_factor\n"
        "    or in pravik_overlap::sub_shell_norm_factor at this L.\n"
        "    See the historical-note block at lorvi_norm_factor for context.\n";
    EXPECT_EQ(out, expected);
    EXPECT_NE(out.find("|S_ii\u22121|= 2.000E-06"), std::string::npos);

    // Default label, no radial powers, and a NaN diagonal never passes.
    wf.shell_radpow.clear();
    wf.S_ao(1, 1) = 1.0;
    // Every ordered comparison with NaN is false, so a plain test for a deviation above the
    // tolerance would let it through. Index 4 is the first function of shell 3, which the report
    // must name now that shell 2 is back at 1.
    wf.S_ao(4, 4) = std::nan("");
    testing::internal::CaptureStdout();
    check_ao_self_overlap(wf, ierr);
    con_flush();
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(out2.rfind("  parser: ERROR", 0), 0u);
    EXPECT_NE(out2.find("worst shell idx=3  L=2  rad_pow=0"), std::string::npos);

    // A long label is cut to 16 characters.
    testing::internal::CaptureStdout();
    // The surrounding blanks are removed before the cut: a-very-long-read is exactly 16
    // characters, and the two blanks in front of it in the output are the report's own indent.
    check_ao_self_overlap(wf, ierr, 1e-6, "  a-very-long-reader-tag  ");
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("  a-very-long-read: ERROR", 0), 0u);

    // Nothing tested without S.
    wf.has_S = false;
    // The NaN is still in S_ao, yet the status is 0: with has_S false the check passes without
    // looking, so 0 does not prove that a matrix was tested.
    check_ao_self_overlap(wf, ierr);
    EXPECT_EQ(ierr, 0);
}

TEST(OverlapTables, DumpC2STable) {
    testing::internal::CaptureStdout();
    dump_c2s_table();
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string rule(58, '=');
    // rfind with start position 0 can match only at the beginning, so this fixes the header as the
    // very first output.
    EXPECT_EQ(out.rfind("\n" + rule + "\n  C2S TABLE DUMP  (Racah-normalised real solid harmonics)\n" + rule + "\n", 0), 0u);
    EXPECT_NE(out.find("\n  L = 2 (5 sph x nc Cart)\n    row m=1:\n"
                       "      cart_idx=1  (ix,iy,iz)=( 2, 0, 0)   C2S= -0.50000000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  L = 3 (7 sph x nc Cart)"), std::string::npos);
    // The last 59 characters are the 58 signs of the closing rule and its newline, so nothing may
    // be printed after it.
    EXPECT_EQ(out.substr(out.size() - 59), rule + "\n");
}

TEST(Overlap, UnpackLowerTriangle) {
    // A 2 x 2 lower triangle has 2 * 3 / 2 = 3 elements: 1, 2 and 3 go to (0,0), (1,0) and (1,1),
    // and the 2 is copied to (0,1). The target starts empty, so the call has to size it.
    const double packed[3] = {1, 2, 3};
    Matrix full;
    unpack_lower_triangle(packed, 2, full);
    ASSERT_EQ(full.rows, 2);
    EXPECT_EQ(full(0, 0), 1.0);
    EXPECT_EQ(full(1, 0), 2.0);
    EXPECT_EQ(full(0, 1), 2.0);
    EXPECT_EQ(full(1, 1), 3.0);
}

}  // namespace
}  // namespace pravik
