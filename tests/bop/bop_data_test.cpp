// The projection on real wavefunctions: FCHK files read, NAOs built, natural valence basis,
// bond orders and pair matrix, then the projection as the driver runs it.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bop/bop_analysis.h"
#include "bop/bop_posthf.h"
#include "bop/degenerate_shares.h"
#include "bop/density.h"
#include "core/console.h"
#include "linalg/linalg.h"
#include "driver/analysis.h"
#include "driver/bop_stage.h"
#include "driver/input.h"
#include "nao/driver.h"
#include "xtb/driver.h"
#include "test_support.h"

namespace pravik {
namespace {

// One molecule's run from input to result. analyse fills wf first, then nao from wf, then a from
// both, and the tests read mostly a, where the projection stage leaves d_del and its cycle count.
struct Analysis {
    wavefunction wf;
    naodata nao;
    analysis_arrays a;
};

// Load, NAOs and projection inputs; then the BOP stage (quiet).
void analyse(const std::string& file, Analysis& r, const std::string& pathway = "", int basis_code = 3) {
    // Results leave through r because the ASSERT macros return from the function on failure, which
    // gtest allows only in a void function. The quiet flag is saved here and put back at the end,
    // so that summary_text can print afterwards.
    const bool quiet = console_flags.quiet;
    console_flags.quiet = true;
    int status = 0;
    // The capture stays open across all stages. The streamed GetCapturedStdout calls run only when
    // their assertion fails, to show what the stages printed; on success the call near the end
    // closes the capture, which must happen before summary_text opens another.
    testing::internal::CaptureStdout();
    read_input_file(file, r.wf, status);
    ASSERT_EQ(status, 0) << testing::internal::GetCapturedStdout();
    if (r.wf.geometry_only) {  // a bare geometry: the model's wavefunction first
        run_gfn2_xtb(r.wf, status);
        ASSERT_EQ(status, 0) << testing::internal::GetCapturedStdout();
    }
    naoopts opts;
    compute_nao(r.wf, r.nao, opts, status);
    ASSERT_EQ(status, 0) << testing::internal::GetCapturedStdout();
    ASSERT_EQ(build_analysis_inputs(r.a, r.wf, r.nao, basis_code, pathway, ""), 0) << testing::internal::GetCapturedStdout();
    // The stage needs the same pathway text as build_analysis_inputs above. An empty string is the
    // whole-molecule case, and something like "1-2" limits the analysis to that path.
    run_bop_stage(r.a, pathway, "");
    testing::internal::GetCapturedStdout();
    console_flags.quiet = quiet;
}

// Call this after analyse has returned, since gtest allows one stdout capture at a time. A
// non-empty pathway changes the label and the last flag, and the population lines then end in _P
// instead of _G. The flush comes before the capture ends so that console text still held back is
// part of the string.
std::string summary_text(const Analysis& r, const std::string& pathway = "") {
    testing::internal::CaptureStdout();
    print_summary(r.a, scope_label(pathway, ""), !pathway.empty());
    con_flush();
    return testing::internal::GetCapturedStdout();
}

// Sums the diagonal of d_del over one atom's functions. The atom argument is 0-based, while
// atom_ranges holds 1-based first and last positions, both inclusive: a range of 3 to 5 reads
// diagonal entries 2, 3 and 4.
double atom_qorv(const Analysis& r, int atom) {
    double q = 0.0;
    for (int i = r.a.atom_ranges(atom, 0) - 1; i <= r.a.atom_ranges(atom, 1) - 1; ++i) q += r.a.d_del(i, i);
    return q;
}

// sym_eigen orders eigenvalues from high to low, so the smallest is the last one. It works on a
// copy, leaving M as it was, and an empty matrix gives 0.
double min_eigenvalue(const Matrix& M) {
    Matrix c = M;
    std::vector<double> w;
    Matrix V;
    sym_eigen(c, w, V);
    return w.empty() ? 0.0 : w.back();
}

double max_abs(const Matrix& M) {
    double m = 0.0;
    for (double v : M.data) m = std::max(m, std::fabs(v));
    return m;
}

// bop_analysis expects the density of one spin. A closed-shell spinless density carries 2 per
// occupied orbital, so halving brings an occupation of 2.0 to 1.0.
Matrix halved(const Matrix& M) {
    Matrix h = M;
    for (double& v : h.data) v *= 0.5;
    return h;
}

TEST(BopData, DiatomicsAndSinglePairsHaveNoDelocalizedDensity) {
    for (const char* f : {"psi4/fchk/h2_hf_ccpvdz.fchk", "psi4/fchk/n2_ccsd_ccpvdz.fchk",
                          "psi4/fchk/o2_uhf_ccpvdz.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        // The comparison with zero is exact: with a single pair there is no central atom and so no
        // triple to add anything, not even rounding noise.
        EXPECT_EQ(max_abs(r.a.d_del), 0.0) << f;
        const std::string s = summary_text(r);
        EXPECT_NE(s.find("Total QORV_G population:            0.00000"), std::string::npos) << f << "\n" << s;
    }
    Analysis r;
    // The same rule inside a larger molecule: the pathway keeps one bond of ethylene, so neither
    // of its atoms has a second partner.
    analyse(test::testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk"), r, "1-2");
    EXPECT_EQ(max_abs(r.a.d_del), 0.0);
    const std::string s = summary_text(r, "1-2");
    EXPECT_NE(s.find("Total QORV_P population:            0.00000"), std::string::npos) << s;
    // EDLB equals ED: the two population lines carry the same numbers.
    const std::size_t ed = s.find("Total   ED_P population:"), edlb = s.find("Total EDLB_P population:");
    ASSERT_NE(ed, std::string::npos);
    // Both labels are 24 characters long, padding included, so the offset lands just after the
    // colon in each line and the 40 characters compared start with the numbers.
    EXPECT_EQ(s.substr(ed + 24, 40), s.substr(edlb + 24, 40));
}

TEST(BopData, ProjectionIsAtomBlockDiagonalAndPositive) {
    for (const char* f : {"psi4/fchk/c2h4_b3lyp_ccpvdz.fchk", "psi4/fchk/ch3_uhf_ccpvdz.fchk",
                          "psi4/fchk/h2o_mp2relaxed_df_ccpvdz.fchk", "psi4/fchk/nh3_hf_631gd_cart.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        Matrix P;
        // An unrestricted file already has a separate alpha density, which is used as it is; only
        // the spinless one is halved.
        bop_analysis(r.a.spin ? r.a.d_tot_alpha : halved(r.a.d_sub), r.a.pm, r.a.atom_ranges, P);
        const int n_atoms = r.a.pm.rows;
        for (int a = 0; a < n_atoms; ++a)
            for (int b = 0; b < n_atoms; ++b) {
                if (a == b) continue;
                for (int i = r.a.atom_ranges(a, 0) - 1; i <= r.a.atom_ranges(a, 1) - 1; ++i)
                    for (int j = r.a.atom_ranges(b, 0) - 1; j <= r.a.atom_ranges(b, 1) - 1; ++j)
                        ASSERT_NEAR(P(i, j), 0.0, 1e-12) << f;
            }
        EXPECT_GE(min_eigenvalue(P), -1e-12) << f;
        EXPECT_GE(min_eigenvalue(r.a.d_del), -1e-12) << f;
        double q = 0.0;
        for (int i = 0; i < r.a.d_del.rows; ++i) q += r.a.d_del(i, i);
        // A matrix of zeros would pass the block and eigenvalue checks above, so the trace must
        // also be clearly positive.
        EXPECT_GT(q, 1e-3) << f;
    }
}

TEST(BopData, ClosedShellAsRhfAndAsUhfPrintsTheSameSummary) {
    Analysis rhf, uhf;
    analyse(test::testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk"), rhf);
    analyse(test::project_data("bop/c2h4_uhf_ccpvdz.fchk"), uhf);
    // The differing cycle counts and the spin flag show that the two files took different routes,
    // so the agreement below is not one calculation compared with itself.
    EXPECT_EQ(rhf.a.bop_cycles, 1);
    EXPECT_EQ(uhf.a.bop_cycles, 2);
    ASSERT_TRUE(uhf.a.spin);
    for (int atom = 0; atom < 6; ++atom) EXPECT_NEAR(atom_qorv(rhf, atom), atom_qorv(uhf, atom), 1e-8);
    // The spinless lines of the unrestricted summary are those of the restricted one.
    const std::string s_rhf = summary_text(rhf), s_uhf = summary_text(uhf);
    for (const char* label : {"Total   ED_G", "Total EDLB_G", "Total QORV_G"}) {
        const std::size_t a = s_rhf.find(label), b = s_uhf.find(label);
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // Compares the printed line from its label up to the newline, so padding and every printed
        // digit must match.
        EXPECT_EQ(s_rhf.substr(a, s_rhf.find('\n', a) - a), s_uhf.substr(b, s_uhf.find('\n', b) - b));
    }
}

TEST(BopData, IdempotentDensityThroughTheLayeredPathGivesTheHfResult) {
    // The valence block of a determinant's NAO density is not idempotent; the projector onto its
    // leading eigenvectors (occupation 2) is, and has the molecule's bonding pattern.
    for (const char* f : {"psi4/fchk/c2h4_hf_ccpvdz.fchk", "psi4/fchk/h2o_hf_ccpvdz.fchk",
                          "psi4/fchk/ch4_b3lyp_ccpvdz.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        const int n = r.a.d_sub.rows;
        Matrix c = r.a.d_sub, V;
        std::vector<double> w;
        sym_eigen(c, w, V);
        Matrix D(n, n);
        // Eigenvalues descend, so the loop stops at the first one not above 1. Each kept orbital
        // gets occupation 2 whatever its own value: 1.97 becomes 2, and 0.03 ends the loop. As the
        // eigenvectors are orthonormal, D/2 is idempotent.
        for (int k = 0; k < n && w[k] > 1.0; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) D(i, j) += 2.0 * V(i, k) * V(j, k);

        Matrix P, direct;
        // The direct route halves D for the projection but passes the full D to compute_d_del. The
        // layered route below takes the full D, and must finish in one cycle.
        bop_analysis(halved(D), r.a.pm, r.a.atom_ranges, P);
        compute_d_del(D, P, direct);
        Matrix layered;
        int cycles = 0;
        bop_posthf_restricted(D, r.a.pm, r.a.atom_ranges, layered, &cycles);
        EXPECT_EQ(cycles, 1) << f;
        double diff = 0.0, q = 0.0;
        for (std::size_t i = 0; i < direct.size(); ++i) diff = std::max(diff, std::fabs(direct.data[i] - layered.data[i]));
        for (int i = 0; i < n; ++i) q += direct(i, i);
        EXPECT_LT(diff, 1e-10) << f;
        EXPECT_GT(q, 1e-3) << f;
    }
}

TEST(BopData, CorrelatedDensityRunsLayerByLayer) {
    Analysis r;
    analyse(test::testdata("psi4/fchk/h2o_ccsd_ccpvdz.fchk"), r);
    ASSERT_TRUE(r.a.post_hf);
    EXPECT_GT(r.a.bop_cycles, 1);
    EXPECT_GE(min_eigenvalue(r.a.d_del), -1e-12);
    EXPECT_GT(atom_qorv(r, 0), 1e-3);
    EXPECT_NEAR(atom_qorv(r, 1), atom_qorv(r, 2), 1e-6);  // the two hydrogens
}

TEST(BopData, BenzeneAtomsAreEqualAndTheRingPrintsItsIndex) {
    Analysis r;
    analyse(test::project_data("bop/benzene_d6h_hf_631g.fchk"), r);
    // Atoms 0 to 5 are the carbons and 6 to 11 the hydrogens; each is compared with the first of
    // its kind.
    for (int atom = 1; atom < 6; ++atom) {
        EXPECT_NEAR(atom_qorv(r, atom), atom_qorv(r, 0), 1e-6) << "C" << atom + 1;
        EXPECT_NEAR(atom_qorv(r, atom + 6), atom_qorv(r, 6), 1e-6) << "H" << atom + 7;
    }
    EXPECT_GT(atom_qorv(r, 0), 0.5);

    Analysis ring;
    // Naming atom 1 again at the end closes the ring.
    analyse(test::project_data("bop/benzene_d6h_hf_631g.fchk"), ring, "1-2-3-4-5-6-1");
    const std::string s = summary_text(ring, "1-2-3-4-5-6-1");
    const std::size_t cdi = s.find("    Cyclic Delocal. Index (CDI):       ");
    ASSERT_NE(cdi, std::string::npos) << s;
    // The label with its padding is 39 characters long, so the number starts there. It carries
    // only the printed digits, hence the wider tolerance below.
    const double index = std::stod(s.substr(cdi + 39, 12));
    EXPECT_NEAR(index, atom_qorv(ring, 0), 1e-5);
    EXPECT_GT(index, 0.1);
}

TEST(BopData, OneAndEightThreadsAgree) {
    const int saved = omp_get_max_threads();
    Analysis one, eight;
    omp_set_num_threads(1);
    // Each run starts again from the file, so the comparison covers the NAO and input stages as
    // well as the projection.
    analyse(test::testdata("psi4/fchk/benzene_b3lyp_ccpvdz.fchk"), one);
    omp_set_num_threads(8);
    analyse(test::testdata("psi4/fchk/benzene_b3lyp_ccpvdz.fchk"), eight);
    omp_set_num_threads(saved);
    double diff = 0.0;
    for (std::size_t i = 0; i < one.a.d_del.size(); ++i)
        diff = std::max(diff, std::fabs(one.a.d_del.data[i] - eight.a.d_del.data[i]));
    EXPECT_LT(diff, 1e-10);
    EXPECT_EQ(summary_text(one), summary_text(eight));
}

double max_abs_diff(const Matrix& a, const Matrix& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return d;
}

// Rotates the returned singular vectors inside every degenerate group of s^2 by a pseudo-random
// orthogonal matrix (U -> U Q, VT -> Q^T VT): another basis the solver could have returned.
// Counts the groups it rotated.
pair_svd_hook rotate_inside_groups(int& rotated) {
    // The returned hook holds a reference to the caller's counter, which must outlive it. The
    // increment is atomic because the hook may run on several threads at once.
    return [&rotated](int A, int X, Matrix& U, std::vector<double>& s, Matrix& VT) {
        std::vector<double> s2(s.size());
        for (std::size_t j = 0; j < s.size(); ++j) s2[j] = s[j] * s[j];
        int first = 0;
        for (int size : degenerate_group_sizes(s2.data(), static_cast<int>(s2.size()))) {
            if (size > 1) {
                // The seed depends only on the pair and the group's first index, for example 222
                // for A=2, X=3, first=1. Thread order therefore cannot change the rotation, and a
                // second run repeats it.
                const Matrix Q = test::pseudo_random_orthogonal(size, 100u * A + 7u * X + first);
                // Every new vector mixes all old ones of its group, so the results are gathered in
                // separate matrices and copied back afterwards. With equal s in the group, U Q s
                // Q^T VT equals U s VT, so the pair block itself is unchanged.
                Matrix Ug(U.rows, size), Vg(size, VT.cols);
                for (int c = 0; c < size; ++c)
                    for (int i = 0; i < U.rows; ++i)
                        for (int l = 0; l < size; ++l) Ug(i, c) += U(i, first + l) * Q(l, c);
                for (int i = 0; i < VT.cols; ++i)
                    for (int c = 0; c < size; ++c)
                        for (int l = 0; l < size; ++l) Vg(c, i) += Q(l, c) * VT(first + l, i);
                for (int c = 0; c < size; ++c) {
                    for (int i = 0; i < U.rows; ++i) U(i, first + c) = Ug(i, c);
                    for (int i = 0; i < VT.cols; ++i) VT(first + c, i) = Vg(c, i);
                }
#pragma omp atomic
                ++rotated;
            }
            // Groups of one also advance the offset: sizes 1, 2, 1 start at 0, 1 and 3.
            first += size;
        }
    };
}

TEST(BopData, OctahedralMoleculesDoNotDependOnTheBasisInsideDegenerateSets) {
    // Exactly octahedral geometries through the model: the pi pairs of every axis bond and the
    // t2g/eg sets of the centre are degenerate. Any basis inside them gives the same P, and
    // symmetry-equivalent atoms get the same delocalization.
    struct Case {
        const char* file;
        std::vector<std::vector<int>> equivalent;  // 0-based atoms
    };
    const Case cases[] = {{"bop/sf6_oh.xyz", {{1, 2, 3, 4, 5, 6}}},
                          {"bop/crco6_oh.xyz", {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}};
    for (const Case& c : cases) {
        Analysis r;
        analyse(test::project_data(c.file), r);
        const Matrix half = halved(r.a.d_sub);
        Matrix P, rotated_P, per_orbital, per_orbital_rotated;
        bop_analysis(half, r.a.pm, r.a.atom_ranges, P);
        int rotated = 0;
        bop_analysis(half, r.a.pm, r.a.atom_ranges, rotated_P, rotate_inside_groups(rotated));
        // Without this check the next one could pass merely because nothing was rotated.
        EXPECT_GT(rotated, 6) << c.file;
        EXPECT_LT(max_abs_diff(P, rotated_P), 1e-10) << c.file;
        // The rule of one bond orbital at a time does depend on that basis.
        bop_analysis(half, r.a.pm, r.a.atom_ranges, per_orbital, pair_svd_hook{}, true);
        bop_analysis(half, r.a.pm, r.a.atom_ranges, per_orbital_rotated, rotate_inside_groups(rotated), true);
        // This is the control: the same rotations do move the per-orbital result, so the agreement
        // above comes from treating groups as a whole.
        EXPECT_GT(max_abs_diff(per_orbital, per_orbital_rotated), 1e-5) << c.file;

        // These values come from the d_del that analyse left in r, not from the matrices computed
        // above.
        for (const std::vector<int>& set : c.equivalent)
            for (int atom : set) EXPECT_NEAR(atom_qorv(r, atom), atom_qorv(r, set.front()), 1e-10) << c.file << " atom " << atom + 1;
    }
}

TEST(BopData, WithoutDegeneracyTheGroupsChangeNoBit) {
    // Ethylene and water: no two bond orbitals of a pair share their s^2, and no cut of a
    // three-centre block splits a set of equal eigenvalues.
    for (const char* f : {"psi4/fchk/c2h4_b3lyp_ccpvdz.fchk", "psi4/fchk/h2o_hf_ccpvdz.fchk"}) {
        Analysis r;
        analyse(test::testdata(f), r);
        const Matrix half = halved(r.a.d_sub);
        int groups = 0;
        Matrix P, per_orbital;
        bop_analysis(half, r.a.pm, r.a.atom_ranges, P, rotate_inside_groups(groups));
        bop_analysis(half, r.a.pm, r.a.atom_ranges, per_orbital, pair_svd_hook{}, true);
        // No group was rotated, so the hook left the singular vectors alone and P is the ordinary
        // result. That is what allows the bit-for-bit comparison below.
        EXPECT_EQ(groups, 0) << f;
        ASSERT_EQ(P.size(), per_orbital.size());
        for (std::size_t i = 0; i < P.size(); ++i) ASSERT_EQ(P.data[i], per_orbital.data[i]) << f;
        EXPECT_GT(max_abs(P), 1e-3) << f;
    }
}

}  // namespace
}  // namespace pravik
