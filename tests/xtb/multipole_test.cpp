// AO dipole and second-moment integrals over the vSTO-nG basis.
#include "xtb/multipole.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/overlap.h"
#include "xtb/basis.h"
#include "xtb_molecules.h"

namespace pravik {
namespace {

struct Moments {
    wavefunction wf;
    Matrix D, Q;
};

Moments moments_of(wavefunction wf) {
    wf = test::with_gfn2_basis_and_overlap(wf);
    const int nn = wf.n_ao * wf.n_ao;
    Moments m{wf, Matrix(3, nn), Matrix(6, nn)};
    int ierr = -1;
    compute_ao_multipoles(m.wf, m.D, m.Q, ierr);
    EXPECT_EQ(ierr, 0);
    return m;
}

const std::vector<double> kFeComplex = {0.2, -0.1, 0.3, 0.1, 0.2, 2.1, -0.3, 0.4, 3.2, 1.7, 0.1, -0.2};

// Between contracted s functions on two hydrogens, <a|x|b> of two primitives is P_x <a|b>, with the
// Gaussian product centre P; Q_xx adds the variance 1/(2p). Checked at a bond length, at 30
// Angstrom (the tight primitive products underflow to zero, the diffuse ones are about 1e-175 and
// must survive) and at 300 Angstrom (every product is zero, and so is every block).
TEST(AoMultipoles, HydrogenPairMatchesGaussianProductFormulas) {
    for (const double dz : {0.6, 30.0, 300.0}) {
        SCOPED_TRACE(dz);
        const Moments m = moments_of(test::atoms_at({1, 1}, {0.1, -0.2, 0.3, 0.5, 0.4, 0.3 + dz}));
        const wavefunction& wf = m.wf;
        double A[3], B[3];
        for (int c = 0; c < 3; ++c) {
            A[c] = wf.coords(0, c) * GFN2_BOHR_PER_ANGSTROM;
            B[c] = wf.coords(1, c) * GFN2_BOHR_PER_ANGSTROM;
        }
        for (int mu = 0; mu < 2; ++mu)
            for (int nu = 0; nu < 2; ++nu) {
                const double* Ra = mu == 0 ? A : B;
                const double* Rb = nu == 0 ? A : B;
                double d[3] = {0, 0, 0}, qxx = 0, qxy = 0, s = 0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        const double ea = wf.prim_exp[3 * mu + a], eb = wf.prim_exp[3 * nu + b];
                        const double p = ea + eb;
                        double r2 = 0, P[3];
                        for (int c = 0; c < 3; ++c) {
                            r2 += (Ra[c] - Rb[c]) * (Ra[c] - Rb[c]);
                            P[c] = (ea * Ra[c] + eb * Rb[c]) / p;
                        }
                        const double sab = wf.prim_coef[3 * mu + a] * wf.prim_coef[3 * nu + b] *
                                           std::pow(M_PI / p, 1.5) * std::exp(-ea * eb / p * r2);
                        s += sab;
                        for (int c = 0; c < 3; ++c) d[c] += sab * P[c];
                        qxx += sab * (P[0] * P[0] + 0.5 / p);
                        qxy += sab * P[0] * P[1];
                    }
                const int col = multipole_col(mu, nu, 2);
                // Relative to the size of the pair's elements. The overlap converts with
                // 1/0.529177210903, 3e-12 relatively above the moments' 1.8897261246204404, which
                // the exponent of the distant pair carries into S as about 1e-9.
                const double scale = std::fabs(s) * (1.0 + A[2] * A[2] + B[2] * B[2]);
                if (mu != nu && dz == 300.0) {
                    EXPECT_EQ(s, 0.0);
                    EXPECT_EQ(wf.S_ao(mu, nu), 0.0);
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.D(c, col), 0.0);
                    for (int c = 0; c < 6; ++c) EXPECT_EQ(m.Q(c, col), 0.0);
                    continue;
                }
                ASSERT_GT(s, 0.0);
                EXPECT_NEAR(wf.S_ao(mu, nu), s, (dz < 1.0 ? 1e-11 : 1e-8) * s);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.D(c, col), d[c], 1e-12 * scale);
                EXPECT_NEAR(m.Q(0, col), qxx, 1e-12 * scale);
                EXPECT_NEAR(m.Q(3, col), qxy, 1e-12 * scale);
            }
        // A normalised s function (to the fit's accuracy): D_x equals the atom's x in bohr.
        EXPECT_NEAR(m.D(0, 0), A[0], 1e-10);
    }
}

// One shell pair computed alone overwrites its blocks, also where every product vanishes.
TEST(AoMultipoles, OneShellPairOverwritesItsBlocks) {
    for (const double dz : {0.6, 300.0}) {
        const Moments m = moments_of(test::atoms_at({1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, dz}));
        Matrix D(3, 4, std::nan("")), Q(6, 4, std::nan(""));
        compute_shell_pair_multipoles(m.wf, 1, 2, D, Q);
        for (const int col : {multipole_col(0, 1, 2), multipole_col(1, 0, 2)}) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(D(c, col), m.D(c, col)) << dz;
            for (int c = 0; c < 6; ++c) EXPECT_EQ(Q(c, col), m.Q(c, col)) << dz;
        }
        EXPECT_TRUE(std::isnan(D(0, 0)));  // the diagonal blocks belong to other pairs
    }
}

TEST(AoMultipoles, SymmetricInTheAoPair) {
    for (const wavefunction& geo : {test::xtb_molden_atoms("h2o"), test::atoms_at({26, 6, 8, 1}, kFeComplex)}) {
        const Moments m = moments_of(geo);
        const int n = m.wf.n_ao;
        for (int mu = 0; mu < n; ++mu)
            for (int nu = 0; nu < n; ++nu) {
                // Blocks between shells are stored transposed (exactly equal); within a shell
                // the block is symmetric to round-off.
                const bool same_shell = m.wf.ao_shell[mu] == m.wf.ao_shell[nu];
                const double tol = same_shell ? 1e-14 : 0.0;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(m.D(c, multipole_col(mu, nu, n)), m.D(c, multipole_col(nu, mu, n)), tol);
                for (int c = 0; c < 6; ++c)
                    EXPECT_NEAR(m.Q(c, multipole_col(mu, nu, n)), m.Q(c, multipole_col(nu, mu, n)), tol);
            }
    }
}

TEST(AoMultipoles, OneAtomAtTheOriginHasParitySelection) {
    const Moments m = moments_of(test::atoms_at({8}, {0, 0, 0}));  // AOs s, px, py, pz
    EXPECT_EQ(m.D(0, multipole_col(0, 0, 4)), 0.0);
    EXPECT_GT(std::fabs(m.D(0, multipole_col(0, 1, 4))), 0.1);       // s | x | px
    EXPECT_NEAR(m.D(0, multipole_col(0, 2, 4)), 0.0, 1e-15);          // s | x | py
    EXPECT_NEAR(m.D(1, multipole_col(0, 2, 4)), m.D(0, multipole_col(0, 1, 4)), 1e-14);
    EXPECT_NEAR(m.Q(0, multipole_col(0, 0, 4)), m.Q(2, multipole_col(0, 0, 4)), 1e-14);  // spherical s
}

// Moving every atom by t changes the moments about the origin by the matching shift of the operator:
// D' = D + t S, m'_ab = m_ab + t_a D_b + t_b D_a + t_a t_b S.
TEST(AoMultipoles, TranslationIdentity) {
    const double t[3] = {0.7, -1.3, 2.2};  // Angstrom
    std::vector<double> moved = kFeComplex;
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i] += t[i % 3];
    const Moments m0 = moments_of(test::atoms_at({26, 6, 8, 1}, kFeComplex));
    const Moments m1 = moments_of(test::atoms_at({26, 6, 8, 1}, moved));
    const int n = m0.wf.n_ao;
    double tb[3];
    for (int c = 0; c < 3; ++c) tb[c] = t[c] * GFN2_BOHR_PER_ANGSTROM;
    const int qa[6] = {0, 1, 2, 0, 0, 1}, qb[6] = {0, 1, 2, 1, 2, 2};
    for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu < n; ++nu) {
            const int col = multipole_col(mu, nu, n);
            const double s = m0.wf.S_ao(mu, nu);
            EXPECT_NEAR(m1.wf.S_ao(mu, nu), s, 1e-12);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(m1.D(c, col), m0.D(c, col) + tb[c] * s, 1e-11);
            for (int c = 0; c < 6; ++c) {
                const int a = qa[c], b = qb[c];
                const double expect = m0.Q(c, col) + tb[a] * m0.D(b, col) + tb[b] * m0.D(a, col) + tb[a] * tb[b] * s;
                EXPECT_NEAR(m1.Q(c, col), expect, 1e-10);
            }
        }
}

TEST(AoMultipoles, WrongExtentsLeaveBothArraysAlone) {
    wavefunction wf = test::atoms_at({8, 1}, {0, 0, 0, 0, 0, 1});
    int status = 0;
    build_gfn2_basis(wf, status);
    const int nn = wf.n_ao * wf.n_ao;
    for (const auto& shape : {std::pair{4, 6}, std::pair{3, 5}}) {
        Matrix D(shape.first, nn, 2.0), Q(shape.second, nn, 2.0);
        int ierr = 0;
        compute_ao_multipoles(wf, D, Q, ierr);
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(D.data, std::vector<double>(D.size(), 2.0));
        EXPECT_EQ(Q.data, std::vector<double>(Q.size(), 2.0));
    }
}

}  // namespace
}  // namespace pravik
