// The vSTO-nG basis: STO-NG fits, basis counts and the basis written into the record.
#include "xtb/basis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/overlap.h"
#include "core/fchk_basis.h"
#include "test_support.h"
#include "xtb/gfn2_params.h"

namespace pravik {
namespace {

wavefunction atoms_at_origin_line(const std::vector<int>& Z) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(Z.size());
    wf.atomic_numbers = Z;
    wf.coords.assign(wf.n_atoms, 3);
    for (int a = 0; a < wf.n_atoms; ++a) wf.coords(a, 2) = 1.1 * a;
    return wf;
}

// Ties each kind of bad argument to its own info code: 1 for N outside 1..6, 2 for an l that n
// does not allow or the tables lack (6d here), and 3 for n = 6 asked with N = 4. The 6s and 6p
// rows succeed with N = 6.
TEST(SlaterToGauss, StatusTable) {
    struct Case {
        int N, n, l, info;
    };
    const Case cases[] = {
        {7, 1, 0, 1}, {0, 1, 0, 1}, {4, 6, 0, 3}, {6, 6, 2, 2}, {6, 6, 0, 0}, {6, 6, 1, 0},
        {3, 1, 1, 2}, {3, 2, 2, 2}, {3, 3, 3, 2}, {3, 5, 5, 2}, {3, 4, -1, 2}, {3, 0, 0, 2},
        {3, 4, 3, 0}, {3, 5, 3, 0}, {2, 5, 2, 0}, {1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        double alpha[8], coef[8];
        // The marker -99 shows afterwards which slots were written. Eight slots leave room to look
        // one past the longest fit, N = 6.
        for (int i = 0; i < 8; ++i) alpha[i] = coef[i] = -99.0;
        int info = -7;
        slater_to_gauss(c.N, c.n, c.l, 1.0, alpha, coef, info);
        EXPECT_EQ(info, c.info) << "N=" << c.N << " n=" << c.n << " l=" << c.l;
        // Picks the first slot that must still hold the marker: alpha[0] for the failing {7, 1,
        // 0}, alpha[6] for the successful {6, 6, 0}.
        const int untouched = c.info != 0 ? 0 : c.N;  // nothing on failure, else only the first N
        EXPECT_EQ(alpha[untouched], -99.0);
    }
    for (int N = 1; N <= 6; ++N) {  // the 5g row exists for every N
        double alpha[6], coef[6];
        int info = -1;
        slater_to_gauss(N, 5, 4, 1.3, alpha, coef, info);
        EXPECT_EQ(info, 0) << N;
    }
}

// Every fit is a normalised contraction of normalised Gaussians of its l; zeta scales the
// exponents by zeta^2 and leaves the coefficients alone.
TEST(SlaterToGauss, FitsAreNormalisedAndScaleWithZeta) {
    // All (n, l) pairs with l < n up to n = 5, which makes 5 + 4 + 3 + 2 + 1 = 15 rows. The n = 6
    // rows are left out because the loop runs over every N from 1, and a short fit of n = 6 is
    // refused.
    const int rows[15][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {2, 1}, {3, 1}, {4, 1},
                             {5, 1}, {3, 2}, {4, 2}, {5, 2}, {4, 3}, {5, 3}, {5, 4}};
    for (int N = 1; N <= 6; ++N)
        for (const auto& r : rows) {
            double a1[6], c1[6], a2[6], c2[6];
            int info1 = -1, info2 = -1;
            slater_to_gauss(N, r[0], r[1], 1.0, a1, c1, info1);
            slater_to_gauss(N, r[0], r[1], 2.0, a2, c2, info2);
            ASSERT_EQ(info1, 0);
            ASSERT_EQ(info2, 0);
            double s = 0.0;
            for (int i = 0; i < N; ++i) {
                // Exact equality holds because zeta = 2 scales by 4, and multiplying by a power of
                // two does not round in binary.
                EXPECT_EQ(a2[i], 4.0 * a1[i]);
                EXPECT_EQ(c2[i], c1[i]);
                // Sums the self-overlap of the contraction. Two normalised Gaussians of equal l on
                // one centre overlap by (2 sqrt(ab) / (a + b))^(l + 3/2), which is 1 for a = b, so
                // the diagonal terms give the squares of the coefficients.
                for (int j = 0; j < N; ++j)
                    s += c1[i] * c1[j] * std::pow(2.0 * std::sqrt(a1[i] * a1[j]) / (a1[i] + a1[j]), r[1] + 1.5);
            }
            if (N > 1) {  // one Gaussian is normalised by itself
                EXPECT_NEAR(s, 1.0, 1e-6) << "N=" << N << " n=" << r[0] << " l=" << r[1];
            }
        }
    // Rows quoted with the model's element shells.
    double a[6], c[6];
    int info = 0;
    // With zeta = 1 the exponents come out unscaled, so they can be compared with the table
    // literals to the last bit.
    slater_to_gauss(4, 2, 0, 1.0, a, c, info);
    EXPECT_EQ(a[0], 11.61525551);
    EXPECT_EQ(c[3], 0.4770079976);
    slater_to_gauss(3, 5, 2, 1.0, a, c, info);
    EXPECT_EQ(a[2], 0.0359420929);
    EXPECT_EQ(c[0], -0.02010175008);
    slater_to_gauss(6, 6, 1, 1.0, a, c, info);
    EXPECT_EQ(a[5], 0.01882221321);
    EXPECT_EQ(c[1], -0.128288778);
    slater_to_gauss(1, 1, 0, 1.0, a, c, info);
    EXPECT_EQ(a[0], 0.2709498091);
    EXPECT_EQ(c[0], 1.0);
}

TEST(Gfn2CountBasis, CountsAndErrors) {
    struct Case {
        std::vector<int> Z;
        int n_ao, n_core, status, n_shells, n_prims;
    };
    // The core count is the nuclear charge minus the valence electrons: water has 10 - 8 = 2, iron
    // 26 - 8 = 18. The nitrogen row catches rounding per shell, since 1.5 + 3.5 is 5 and leaves 2
    // core electrons, while 2 + 4 would leave 1. In the row with Z = 87 the oxygen has already
    // added its 4 AOs when counting stops, and the hydrogen after it is not reached.
    const Case cases[] = {
        {{8, 1, 1}, 6, 2, 0, 4, 14},
        {{26}, 9, 18, 0, 3, 11},
        {{86}, 9, 78, 0, 3, 15},
        {{}, 0, 0, 0, 0, 0},
        {{14, 14}, 18, 20, 0, 6, 22},       // Si: 1.5 + 2.5 valence electrons
        {{7}, 4, 2, 0, 2, 8},               // N: 1.5 + 3.5, rounded once over the molecule
        {{8, 87, 1}, 4, 0, -1, -5, -5},     // partial n_ao, optional counts untouched
        {{0}, 0, 0, -1, -5, -5},
    };
    for (const Case& c : cases) {
        // Different start values tell the results apart: the three required ones must be
        // overwritten even for an empty molecule, while the two optional ones keep -5 when the
        // count fails.
        int n_ao = -9, n_core = -9, status = -9, n_shells = -5, n_prims = -5;
        gfn2_count_basis(c.Z, n_ao, n_core, status, &n_shells, &n_prims);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(n_ao, c.n_ao);
        EXPECT_EQ(n_core, c.n_core);
        EXPECT_EQ(n_shells, c.n_shells);
        EXPECT_EQ(n_prims, c.n_prims);
    }
    int n_ao = 0, n_core = 0, status = 0;
    gfn2_count_basis({6, 1}, n_ao, n_core, status);  // optional results absent
    EXPECT_EQ(n_ao, 5);
    EXPECT_EQ(n_core, 2);
}

// Fixes the layout of the record. The vectors are indexed from 0 but the atom, primitive and AO
// numbers stored in them start at 1. Each first primitive is the previous one plus its shell's
// length: 1, 1 + 4 = 5, 5 + 4 = 9, 9 + 3 = 12. The nuclear charges become valence charges, 6 for
// oxygen instead of 8.
TEST(BuildGfn2Basis, Water) {
    wavefunction wf = atoms_at_origin_line({8, 1, 1});
    int status = -9;
    build_gfn2_basis(wf, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(wf.n_shells, 4);
    EXPECT_EQ(wf.n_prims, 14);
    EXPECT_EQ(wf.n_ao, 6);
    EXPECT_EQ(wf.shell_atom, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(wf.shell_l, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(wf.shell_nprim, (std::vector<int>{4, 4, 3, 3}));
    EXPECT_EQ(wf.shell_first_prim, (std::vector<int>{1, 5, 9, 12}));
    EXPECT_EQ(wf.shell_radpow, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(wf.shell_first_ao, (std::vector<int>{1, 2, 5, 6}));
    EXPECT_EQ(wf.ao_atom, (std::vector<int>{1, 1, 1, 1, 2, 3}));
    EXPECT_EQ(wf.nuclear_charges, (std::vector<double>{6, 1, 1}));
    // H 1s: STO-3G with zeta 1.23, coefficients carrying the primitive normalisation.
    const double zeta = gfn2_slater_exp[1][0];
    // Index 8 is primitive 9 in the record's numbering, the first of the third shell. Zeta is
    // squared before the multiplication because another grouping could round differently and break
    // the exact comparison.
    EXPECT_EQ(wf.prim_exp[8], 2.227660584 * (zeta * zeta));
    EXPECT_EQ(wf.prim_coef[8], 0.1543289673 * lorvi_norm_factor(wf.prim_exp[8], 0));
}

// The shell order belongs to the element and is not sorted by l: iron stores d, s, p and radon s,
// p, d. Both have 9 AOs, so a mixed-up order would not show in the count and the l values are
// checked themselves.
TEST(BuildGfn2Basis, DFirstMetalAndRadon) {
    wavefunction fe = atoms_at_origin_line({26});
    int status = -9;
    build_gfn2_basis(fe, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fe.shell_l, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(fe.shell_nprim, (std::vector<int>{3, 4, 4}));
    EXPECT_EQ(fe.n_ao, 9);
    EXPECT_EQ(fe.n_prims, 11);
    EXPECT_EQ(fe.nuclear_charges, (std::vector<double>{8}));
    wavefunction rn = atoms_at_origin_line({86});
    build_gfn2_basis(rn, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rn.shell_l, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rn.shell_nprim, (std::vector<int>{6, 6, 3}));
    EXPECT_EQ(rn.n_ao, 9);
}

// Every element's shells are normalised functions: the overlap diagonal of the basis is 1.
TEST(BuildGfn2Basis, EveryElementGivesNormalisedShells) {
    std::vector<int> Z;
    for (int z = 1; z <= GFN2_NZ; ++z) Z.push_back(z);
    wavefunction wf = atoms_at_origin_line(Z);
    int status = -9;
    build_gfn2_basis(wf, status);
    ASSERT_EQ(status, 0);
    int ierr = -1;
    // Needs the finished basis and fills S_ao. A diagonal element involves one centre, so the
    // neighbouring atoms do not affect it, and the tolerance is the one the STO-NG fits themselves
    // meet.
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < wf.n_ao; ++i) EXPECT_NEAR(wf.S_ao(i, i), 1.0, 1e-6) << "AO " << i + 1;
}

// A failed build must leave no half-made basis. The valid oxygen comes first, so its shells would
// remain if the build simply stopped at Z = 87, and the made-up nuclear charges show that the old
// ones are kept.
TEST(BuildGfn2Basis, Failures) {
    wavefunction wf = atoms_at_origin_line({8, 87});
    wf.nuclear_charges = {5.0, 6.0};
    int status = 0;
    const std::string out = test::capture_stdout([&] { build_gfn2_basis(wf, status); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "  ERROR: GFN2 basis: atom Z =  87 not in the GFN2 parameter table (H..Rn only).\n");
    EXPECT_EQ(wf.n_shells, 0);
    EXPECT_TRUE(wf.shell_atom.empty());
    EXPECT_EQ(wf.nuclear_charges, (std::vector<double>{5.0, 6.0}));

    wavefunction none;
    // Here status still holds -1 from the failure above, so the -2 can come from this call alone.
    // This refusal prints nothing, unlike the unknown element.
    const std::string quiet = test::capture_stdout([&] { build_gfn2_basis(none, status); });
    EXPECT_EQ(status, -2);
    EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace pravik
