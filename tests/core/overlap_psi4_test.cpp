// AO overlap matrices against psi4 (tests/data/overlap/*.psi4ovl, made by psi4_overlap.py beside
// them): the basis is rebuilt in the internal convention, psi4's AOs are expressed through the
// internal functions, and every element must agree to 1e-10.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/basis_builder.h"
#include "core/overlap.h"
#include "core/fchk_basis.h"
#include "test_support.h"

namespace pravik {
namespace {

constexpr double kAngstromPerBohr = 0.529177210903;

void compare_with_psi4(const std::string& name) {
    const test::Psi4Overlap ref = test::read_psi4_overlap(test::project_data("overlap/" + name + ".psi4ovl"));
    ASSERT_TRUE(ref.ok) << "unreadable reference file for " << name;
    test::BasisBuilder bb;
    for (std::size_t a = 0; a < ref.xyz.size(); a += 3)
        bb.atom(ref.xyz[a] * kAngstromPerBohr, ref.xyz[a + 1] * kAngstromPerBohr, ref.xyz[a + 2] * kAngstromPerBohr);

    // U(j, k): psi4 AO k as a combination of internal AOs j.
    std::vector<std::vector<std::pair<int, double>>> U(ref.nbf);
    int k0 = 0, j0 = 0;
    for (const test::Psi4Shell& sh : ref.shells) {
        const std::vector<double> coefs = test::normalised_contraction(sh);
        if (sh.pure || sh.l <= 1) {
            bb.shell(sh.center, sh.l, sh.exps, coefs);
            const int n = 2 * sh.l + 1;
            for (int k = 0; k < n; ++k) {
                // psi4 pure p shells run z, x, y; every other shell has the internal order.
                int j = k;
                if (sh.l == 1 && sh.pure) j = (k + 2) % 3;
                U[k0 + k].push_back({j0 + j, 1.0});
            }
            k0 += n;
            j0 += n;
        } else {
            const int L = sh.l, n = n_cart(L);
            bb.cartesian_shell(sh.center, L, sh.exps, coefs);
            Matrix B(n, n);
            int ierr = -1;
            build_cart_decomp_block(L, B, ierr);
            EXPECT_EQ(ierr, 0);
            // psi4 order: lx descending, then ly descending; each component normalised like x^L.
            int k = 0;
            for (int lx = L; lx >= 0; --lx)
                for (int ly = L - lx; ly >= 0; --ly, ++k) {
                    const int lz = L - lx - ly;
                    int c = -1;
                    for (int cc = 1; cc <= n; ++cc) {
                        int ex, ey, ez, e;
                        cart_exponents(L, cc, ex, ey, ez, e);
                        if (ex == lx && ey == ly && ez == lz) c = cc - 1;
                    }
                    ASSERT_GE(c, 0);
                    const double scale = 1.0 / std::sqrt(test::dfact(L) / (test::dfact(lx) * test::dfact(ly) * test::dfact(lz)));
                    for (int j = 0; j < n; ++j)
                        if (B(j, c) != 0.0) U[k0 + k].push_back({j0 + j, B(j, c) * scale});
                }
            k0 += n;
            j0 += n;
        }
    }
    ASSERT_EQ(k0, ref.nbf);
    wavefunction& wf = bb.finish();
    int ierr = -1;
    compute_overlap_ao(wf, ierr);
    ASSERT_EQ(ierr, 0);
    check_ao_self_overlap(wf, ierr, 1e-10);
    EXPECT_EQ(ierr, 0);

    double worst = 0.0;
    for (int k = 0; k < ref.nbf; ++k)
        for (int m = 0; m <= k; ++m) {
            double v = 0.0;
            for (const auto& [j, u] : U[k])
                for (const auto& [i, w] : U[m]) v += u * w * wf.S_ao(j, i);
            worst = std::max(worst, std::fabs(v - ref.S(k, m)));
            EXPECT_NEAR(v, ref.S(k, m), 1e-10) << name << " psi4 AOs " << k + 1 << "," << m + 1;
        }
    ::testing::Test::RecordProperty("max_abs_deviation", std::to_string(worst));
    std::printf("%s: max |S - S(psi4)| = %.3e\n", name.c_str(), worst);
}

TEST(OverlapPsi4, WaterCcPVDZ) { compare_with_psi4("water_ccpvdz"); }
TEST(OverlapPsi4, Water631GStarCartesian) { compare_with_psi4("water_631gs_cart"); }
TEST(OverlapPsi4, WaterCcPVTZ) { compare_with_psi4("water_ccpvtz"); }
TEST(OverlapPsi4, WaterOxygenCcPVQZ) { compare_with_psi4("water_qz_o"); }
TEST(OverlapPsi4, HighAngularMomentumPure) { compare_with_psi4("ohh_high_l_pure"); }
TEST(OverlapPsi4, HighAngularMomentumCartesian) { compare_with_psi4("ohh_high_l_cart"); }

}  // namespace
}  // namespace pravik
