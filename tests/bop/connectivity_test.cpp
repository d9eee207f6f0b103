/*
 * Checks the text parsers for atom lists and pathways, the pair masks built from bonds, and the
 * bond orders computed from densities. The parser tests capture stdout, because a rejected input
 * is reported both by an error code and by an exact message. Atom numbers in the text are 1-based,
 * while the parsed results are 0-based. The mask tests follow bond pairs or a mask into the matrix
 * pm, whose diagonal holds the partner counts. The bond-order tests build densities from orbitals
 * and occupations with the local helpers, then compare the spin, spinless, direct and layered
 * forms with one another or with values worked out by hand.
 */
#include "bop/connectivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pravik {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ------------------------------------------------------------------ list parsing

struct ListCase {
    const char* text;
    // Largest atom number accepted. It bounds the values and not the length of the list: "1:5,1:5"
    // with 5 gives ten entries.
    int n_max;
    // Zero on success. Codes 1 and 2 mean an unreadable range start or end, 3 a range bound below
    // 1, 4 a range beyond n_max, 5 an unreadable single index and 6 a single index out of range.
    int ierr;
    std::vector<std::int32_t> indices;  // expected on success
    // On failure this counts the indices accepted before the bad token, while the list itself
    // comes back empty: "1,2,7x" gives 2 and no indices.
    int n_indices;                      // expected count (also on failure)
    // Numbers in messages are right-aligned in a fixed-width field, so 0 has one more space before
    // it than 13.
    const char* out;                    // exact console bytes
};

// Empty items and outer blanks are skipped, a reversed range such as 6:1 adds nothing, and
// duplicates stay in input order. A single index is read up to the first blank, so "1 2 3" gives
// atom 1 alone. A range is split at its first colon, so "1:2:3" fails on the end "2:3".
TEST(ParseAtomList, Table) {
    const std::vector<ListCase> cases = {
        {"1:6,10,12", 12, 0, {0, 1, 2, 3, 4, 5, 9, 11}, 8, ""},
        {"3 ,, 5 ,", 12, 0, {2, 4}, 2, ""},
        {"  1:3   ", 12, 0, {0, 1, 2}, 3, ""},
        {"", 12, 0, {}, 0, ""},
        {"6:1", 12, 0, {}, 0, ""},
        {"2,2", 12, 0, {1, 1}, 2, ""},
        {"1 2 3", 12, 0, {0}, 1, ""},
        {"+4", 12, 0, {3}, 1, ""},
        {"12", 12, 0, {11}, 1, ""},
        {"1:5,1:5", 5, 0, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}, 10, ""},  // more than n_max in all
        {":5", 12, 1, {}, 0, " ERROR: Invalid range start: \n"},
        {"a:5", 12, 1, {}, 0, " ERROR: Invalid range start: a\n"},
        {"3:", 12, 2, {}, 0, " ERROR: Invalid range end: \n"},
        {"1:x y", 12, 2, {}, 0, " ERROR: Invalid range end: x y\n"},
        {"1:2:3", 12, 2, {}, 0, " ERROR: Invalid range end: 2:3\n"},
        {"0:3", 12, 3, {}, 0, " ERROR: Atom indices must be >= 1\n"},
        {"3:-1", 12, 3, {}, 0, " ERROR: Atom indices must be >= 1\n"},
        {"1:99", 12, 4, {}, 0, " ERROR: Atom index out of range\n"},
        {"abc", 12, 5, {}, 0, " ERROR: Invalid atom index: abc\n"},
        {"1,2,7x", 12, 5, {}, 2, " ERROR: Invalid atom index: 7x\n"},
        {"99999999999", 12, 5, {}, 0, " ERROR: Invalid atom index: 99999999999\n"},
        {"0", 12, 6, {}, 0, " ERROR: Atom index out of range:            0\n"},
        {"1,13", 12, 6, {}, 1, " ERROR: Atom index out of range:           13\n"},
        {"-3", 12, 6, {}, 0, " ERROR: Atom index out of range:           -3\n"},
    };
    for (const ListCase& c : cases) {
        std::vector<std::int32_t> indices;
        // No case expects -1, so an output that the parser leaves unset fails the comparison.
        int n = -1, ierr = -1;
        CaptureStdout();
        parse_atom_list(c.text, c.n_max, indices, n, ierr);
        // The capture ends before the first expectation, so that gtest's own failure text goes to
        // the console and not into the compared string.
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(ierr, c.ierr) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(n, c.n_indices) << c.text;
        EXPECT_EQ(indices, c.indices) << c.text;
    }
}

// The token has 301 characters, and the message must quote the first 256: the x and 255 sevens.
// The leading x keeps the token non-numeric at either length, so the code is 5.
TEST(ParseAtomList, LongTokenIsCutTo256Characters) {
    const std::string token = "x" + std::string(300, '7');
    std::vector<std::int32_t> indices;
    int n = 0, ierr = 0;
    CaptureStdout();
    parse_atom_list(token, 12, indices, n, ierr);
    EXPECT_EQ(GetCapturedStdout(), " ERROR: Invalid atom index: " + token.substr(0, 256) + "\n");
    EXPECT_EQ(ierr, 5);
}

// ------------------------------------------------------------------ pathway parsing

struct PathCase {
    const char* text;
    int n_atoms;
    // Code 1 is an index that cannot be read, code 2 an index outside 1 to n_atoms.
    int ierr;
    // Pairs are 0-based with the smaller atom first, so "3-1" is expected as {0, 2}. They are
    // compared on success only.
    std::vector<std::pair<int, int>> bonds;
    const char* out;
};

// Commas separate chains and hyphens link neighbours within a chain, so "1-2,2-3" has no pair
// joining the two chains, and a lone atom gives none. Repeated pairs are kept. Surplus hyphens are
// skipped, but a blank between two hyphens counts as a token and is an error. As in the list
// parser, only the part before a blank is read: "1 2-3" links atoms 1 and 3.
TEST(ParsePathway, Table) {
    const std::vector<PathCase> cases = {
        {"1-2-3", 6, 0, {{0, 1}, {1, 2}}, ""},
        {"3-1", 6, 0, {{0, 2}}, ""},
        {"5", 6, 0, {}, ""},
        {"1-2,2-3", 6, 0, {{0, 1}, {1, 2}}, ""},
        {" , 1-2 ,, ", 6, 0, {{0, 1}}, ""},
        {"1 2-3", 6, 0, {{0, 2}}, ""},
        {"-1--2-", 6, 0, {{0, 1}}, ""},
        {"1- 2", 6, 0, {{0, 1}}, ""},
        {"1-1-2", 6, 0, {{0, 0}, {0, 1}}, ""},
        {"1-2-3-4-5-6-1", 6, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}, ""},
        {"1-2-3-1", 3, 0, {{0, 1}, {1, 2}, {0, 2}}, ""},                       // ring through all
        {"1-2-1-2-1-2", 2, 0, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, ""},  // > n_atoms^2 pairs
        {"1-x", 6, 1, {}, " ERROR: Invalid atom index in pathway: x\n"},
        {"1- -2", 6, 1, {}, " ERROR: Invalid atom index in pathway: \n"},
        {"1-7", 6, 2, {}, " ERROR: Atom index out of range in pathway:            7\n"},
        {"1-2,0-1", 6, 2, {}, " ERROR: Atom index out of range in pathway:            0\n"},
    };
    for (const PathCase& c : cases) {
        IntMatrix bonds;
        int n = -1, ierr = -1;
        CaptureStdout();
        parse_pathway(c.text, c.n_atoms, bonds, n, ierr);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(ierr, c.ierr) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        // A failed parse leaves no pairs to compare. The count is not checked here, since it can
        // be nonzero after an error.
        if (c.ierr != 0) {
            EXPECT_TRUE(bonds.empty()) << c.text;
            continue;
        }
        // These two checks stop the test on a mismatch, because the loop below indexes both
        // containers up to n.
        ASSERT_EQ(n, static_cast<int>(c.bonds.size())) << c.text;
        ASSERT_EQ(bonds.rows, n) << c.text;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(bonds(k, 0), c.bonds[k].first) << c.text << " pair " << k;
            EXPECT_EQ(bonds(k, 1), c.bonds[k].second) << c.text << " pair " << k;
        }
    }
}

// The first chain gives the pairs 0-1 and 1-2, then atom 9 exceeds the six atoms. The count stays
// at 2.
TEST(ParsePathway, ErrorKeepsCountReached) {
    IntMatrix bonds;
    int n = 0, ierr = 0;
    CaptureStdout();
    parse_pathway("1-2-3,4-9", 6, bonds, n, ierr);
    // The text is not compared, but this call is still needed to end the capture and restore
    // stdout.
    GetCapturedStdout();
    EXPECT_EQ(ierr, 2);
    EXPECT_EQ(n, 2);
}

// ------------------------------------------------------------------ masks

IntMatrix bonds_of(const std::vector<std::pair<int, int>>& pairs) {
    // One row per pair in the given order. Atoms are not checked, so tests can pass out-of-range
    // ones on purpose.
    IntMatrix b(static_cast<int>(pairs.size()), 2);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        b(static_cast<int>(k), 0) = pairs[k].first;
        b(static_cast<int>(k), 1) = pairs[k].second;
    }
    return b;
}

// Loops over the rows, so the matrix must have at least as many columns as rows.
std::vector<double> diagonal(const Matrix& m) {
    std::vector<double> d;
    for (int i = 0; i < m.rows; ++i) d.push_back(m(i, i));
    return d;
}

// The pairs {0, 9} and {-1, 2} name atoms outside 0 to 3 and are skipped, so they add nothing to
// the counts of atoms 0 and 2. The entry (2, 1) shows that a pair given as {1, 2} is stored in
// both directions.
TEST(PathwayPairMask, ExactlyThePathwayPairs) {
    Matrix pm;
    IntMatrix mask;
    pathway_pair_mask(bonds_of({{0, 1}, {1, 2}, {0, 9}, {-1, 2}}), 4, 4, pm, mask);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{1, 2, 1, 0}));
    EXPECT_EQ(mask(0, 1), 1);
    EXPECT_EQ(mask(2, 1), 1);
    // Atoms 0 and 2 share the neighbour 1 but are not a pair of the pathway themselves.
    EXPECT_EQ(mask(0, 2), 0);
    EXPECT_EQ(mask(0, 0), 0);
    EXPECT_EQ(pm(1, 0), 1.0);
    EXPECT_EQ(pm(3, 2), 0.0);
}

// Both ends have one partner, and atom 2, which is in no pair, has a count of 0.
TEST(PathwayPairMask, SinglePairHasNoCentralAtom) {
    Matrix pm;
    IntMatrix mask;
    pathway_pair_mask(bonds_of({{0, 1}}), 1, 3, pm, mask);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{1, 1, 0}));
}

// The diagonal of pm is the row sum of the mask, its own diagonal included: 1 + 1 = 2 for atom 0
// and 1 for atom 1.
TEST(PathwayPairMask, SelfPairCountsOnTheDiagonal) {
    Matrix pm;
    IntMatrix mask;
    pathway_pair_mask(bonds_of({{0, 0}, {0, 1}}), 2, 2, pm, mask);
    EXPECT_EQ(mask(0, 0), 1);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{2, 1}));
}

// In the chain 0-1-2-3 the fragment holds atoms 0 to 2, so the pair 2-3 is cleared in both
// directions. The counts must follow: atom 2 drops from 2 to 1 and atom 3 from 1 to 0. The members
// 17 and -1 match no atom and are ignored.
TEST(FragmentPairMask, RemovesPairsLeavingTheFragment) {
    IntMatrix mask(4, 4, 0);
    for (auto [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}}) mask(a, b) = mask(b, a) = 1;
    Matrix pm;
    pair_mask_to_matrix(mask, pm);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{1, 2, 2, 1}));
    fragment_pair_mask(pm, mask, {0, 1, 2, 17, -1}, 4);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{1, 2, 1, 0}));
    EXPECT_EQ(mask(2, 3), 0);
    EXPECT_EQ(mask(3, 2), 0);
    EXPECT_EQ(pm(2, 3), 0.0);
    EXPECT_EQ(mask(1, 2), 1);
}

TEST(PairMaskToMatrix, DiagonalIsPartnerCount) {
    IntMatrix mask(3, 3, 0);
    mask(0, 1) = mask(1, 0) = mask(1, 2) = mask(2, 1) = 1;
    Matrix pm;
    pair_mask_to_matrix(mask, pm);
    EXPECT_EQ(diagonal(pm), (std::vector<double>{1, 2, 1}));
    EXPECT_EQ(pm(0, 1), 1.0);
    EXPECT_EQ(pm(0, 2), 0.0);
}

// An output that already has a size ends the process with status 2 instead of being overwritten,
// so callers must pass an empty pm. EXPECT_EXIT runs the call in a child process, which lets the
// test program go on.
TEST(PairMaskToMatrix, OutputInUseIsARuntimeError) {
    IntMatrix mask(2, 2, 0);
    Matrix pm(1, 1);
    EXPECT_EXIT(pair_mask_to_matrix(mask, pm), testing::ExitedWithCode(2), "'pm' is already allocated");
}

// ------------------------------------------------------------------ bond orders

IntMatrix ranges(const std::vector<std::pair<int, int>>& r) {
    // Each row holds the first and last basis function of an atom, 1-based and inclusive. A last
    // below the first, as in {1, 0}, describes an atom without functions.
    IntMatrix lbat(static_cast<int>(r.size()), 2);
    for (std::size_t a = 0; a < r.size(); ++a) {
        lbat(static_cast<int>(a), 0) = r[a].first;
        lbat(static_cast<int>(a), 1) = r[a].second;
    }
    return lbat;
}

// Random orthonormal columns (Gram-Schmidt) for idempotent test densities.
Matrix orthonormal_columns(int n, int k, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix c(n, k);
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < n; ++i) c(i, j) = u(gen);
        // Each dot product uses the column as already reduced by the earlier steps (modified
        // Gram-Schmidt), which limits the build-up of round-off. k must not exceed n, or the
        // remainder is only round-off and normalising it gives a meaningless column.
        for (int p = 0; p < j; ++p) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i) dot += c(i, p) * c(i, j);
            for (int i = 0; i < n; ++i) c(i, j) -= dot * c(i, p);
        }
        // The norm is taken after the projections, since they shorten the column.
        double norm = 0.0;
        for (int i = 0; i < n; ++i) norm += c(i, j) * c(i, j);
        for (int i = 0; i < n; ++i) c(i, j) /= std::sqrt(norm);
    }
    return c;
}

// Sums occ[k] times the outer product of column k with itself, so occ must not be longer than the
// number of columns. Occupations of 0 and 1 give an idempotent matrix, and all 2 gives twice a
// projector.
Matrix density_of(const Matrix& c, const std::vector<double>& occ) {
    Matrix d(c.rows, c.rows, 0.0);
    for (int k = 0; k < static_cast<int>(occ.size()); ++k)
        for (int j = 0; j < c.rows; ++j)
            for (int i = 0; i < c.rows; ++i) d(i, j) += occ[k] * c(i, k) * c(j, k);
    return d;
}

// Both functions belong to the same atom, so the diagonal stays zero in every output although the
// density block is full of ones.
TEST(BondOrders, OneAtomHasNoPairs) {
    Matrix d(2, 2, 1.0), bo, pm;
    IntMatrix mask;
    compute_bond_orders_direct(d, ranges({{1, 2}}), kBondOrderThreshold, mask, false, nullptr, nullptr, &bo);
    pair_mask_to_matrix(mask, pm);
    EXPECT_EQ(bo.rows, 1);
    EXPECT_EQ(bo(0, 0), 0.0);
    EXPECT_EQ(mask(0, 0), 0);
    EXPECT_EQ(pm(0, 0), 0.0);
}

// A pair enters the mask only if its bond order exceeds the threshold. The order w is about 0.001:
// a threshold of exactly w leaves the pair out, and the next smaller double lets it in.
TEST(BondOrders, ThresholdIsStrict) {
    Matrix d(2, 2, 0.0);
    d(0, 1) = d(1, 0) = std::sqrt(0.002);
    // Computed from the stored element and not written as 0.001, because squaring the rounded root
    // need not give 0.002 back and the comparison below is exact.
    const double w = 0.5 * d(0, 1) * d(0, 1);
    for (auto [threshold, in_mask] : std::vector<std::pair<double, int>>{{w, 0}, {std::nextafter(w, 0.0), 1}}) {
        Matrix bo;
        IntMatrix mask;
        compute_bond_orders_direct(d, ranges({{1, 1}, {2, 2}}), threshold, mask, false, nullptr, nullptr, &bo);
        EXPECT_EQ(bo(0, 1), w);
        EXPECT_EQ(mask(0, 1), in_mask) << threshold;
    }
}

// The middle atom has the empty range {1, 0}, so its sums have no terms. The outer atoms couple
// through two elements of 0.7, which gives 0.5 * 2 * 0.49 = 0.49.
TEST(BondOrders, AtomWithoutFunctionsNeverEntersTheMask) {
    Matrix d(3, 3, 0.7);
    Matrix bo;
    IntMatrix mask;
    compute_bond_orders_direct(d, ranges({{1, 2}, {1, 0}, {3, 3}}), kBondOrderThreshold, mask, false, nullptr,
                               nullptr, &bo);
    EXPECT_EQ(bo(0, 1), 0.0);
    EXPECT_EQ(bo(1, 2), 0.0);
    EXPECT_NEAR(bo(0, 2), 0.5 * 2 * 0.49, 1e-15);
    EXPECT_EQ(mask(0, 1) + mask(1, 0) + mask(1, 2) + mask(2, 1), 0);
    EXPECT_EQ(mask(0, 2), 1);
}

// Both spins fill the same three orbitals, so d is twice pa and the two forms must agree up to
// round-off.
TEST(BondOrders, ClosedShellSpinAndSpinlessFormsAgree) {
    const Matrix c = orthonormal_columns(7, 3, 11);
    const Matrix pa = density_of(c, {1, 1, 1});
    const Matrix d = density_of(c, {2, 2, 2});
    const IntMatrix lbat = ranges({{1, 3}, {4, 4}, {5, 7}});
    Matrix bo_spin, bo_total, bo_missing;
    IntMatrix m1, m2, m3;
    compute_bond_orders_direct(d, lbat, kBondOrderThreshold, m1, true, &pa, &pa, &bo_spin);
    compute_bond_orders_direct(d, lbat, kBondOrderThreshold, m2, false, nullptr, nullptr, &bo_total);
    // One spin block absent: the spinless formula on D.
    const Matrix empty;
    compute_bond_orders_direct(d, lbat, kBondOrderThreshold, m3, true, &pa, &empty, &bo_missing);
    for (std::size_t k = 0; k < bo_spin.size(); ++k) {
        EXPECT_NEAR(bo_spin.data[k], bo_total.data[k], 1e-14);
        // Compared exactly, because the fallback must do the same arithmetic on the same density.
        EXPECT_EQ(bo_missing.data[k], bo_total.data[k]);
    }
}

// Within each density the occupied orbitals share one occupation, 2 in d and 1 in pa and pb, so
// there is a single layer of full weight and the layered result reduces to the direct one. The
// spin case fills four alpha and three beta orbitals, so it also covers unequal spins.
TEST(BondOrders, LayeredEqualsDirectForIdempotentDensities) {
    const Matrix c = orthonormal_columns(9, 4, 5);
    const IntMatrix lbat = ranges({{1, 4}, {5, 5}, {6, 9}});
    const Matrix d = density_of(c, {2, 2, 2, 2});
    const Matrix pa = density_of(c, {1, 1, 1, 1});
    const Matrix pb = density_of(c, {1, 1, 1, 0});
    Matrix direct, layered, direct_spin, layered_spin;
    IntMatrix m1, m2, m3, m4;
    compute_bond_orders_direct(d, lbat, kBondOrderThreshold, m1, false, nullptr, nullptr, &direct);
    compute_wiberg_bond_orders(d, lbat, kBondOrderThreshold, m2, false, nullptr, nullptr, &layered);
    compute_bond_orders_direct(d, lbat, kBondOrderThreshold, m3, true, &pa, &pb, &direct_spin);
    compute_wiberg_bond_orders(d, lbat, kBondOrderThreshold, m4, true, &pa, &pb, &layered_spin);
    for (std::size_t k = 0; k < direct.size(); ++k) {
        EXPECT_NEAR(layered.data[k], direct.data[k], 1e-12);
        EXPECT_NEAR(layered_spin.data[k], direct_spin.data[k], 1e-12);
    }
    EXPECT_EQ(m1.data, m2.data);
    EXPECT_EQ(m3.data, m4.data);
}

TEST(BondOrders, LayeredWeightsEachLayerByItsOccupation) {
    // Two one-function atoms, natural orbitals (1, 1)/sqrt2 with occupation 2 and (1, -1)/sqrt2
    // with occupation 1. Layer 1: P = [[1,1],[1,1]], index 0.5, weight 1. Layer 2: P = 2 I,
    // index 0, weight 0.5. Bond order 0.5 + (0 - 0.5) * 0.5 = 0.25 (the direct form gives 0.125).
    Matrix d(2, 2);
    // From the two orbitals: 2 * 0.5 + 1 * 0.5 = 1.5 on the diagonal and 2 * 0.5 - 1 * 0.5 = 0.5
    // off it.
    d(0, 0) = d(1, 1) = 1.5;
    d(0, 1) = d(1, 0) = 0.5;
    Matrix bo;
    IntMatrix mask;
    compute_wiberg_bond_orders(d, ranges({{1, 1}, {2, 2}}), kBondOrderThreshold, mask, false, nullptr, nullptr,
                               &bo);
    EXPECT_NEAR(bo(0, 1), 0.25, 1e-14);
    EXPECT_NEAR(bo(1, 0), 0.25, 1e-14);
    EXPECT_EQ(mask(0, 1), 1);
}

// The natural occupations are about 5e-7 and -0.2, one negligible and one negative, so no layer
// forms. The result is exactly zero even though the off-diagonal element is not.
TEST(BondOrders, LayeredWithoutOccupiedLayersIsZero) {
    Matrix d(2, 2, 0.0);
    d(0, 0) = 5e-7;
    d(1, 1) = -0.2;
    d(0, 1) = d(1, 0) = 1e-8;
    Matrix bo;
    IntMatrix mask;
    compute_wiberg_bond_orders(d, ranges({{1, 1}, {2, 2}}), kBondOrderThreshold, mask, false, nullptr, nullptr,
                               &bo);
    EXPECT_EQ(bo(0, 1), 0.0);
    EXPECT_EQ(mask(0, 1), 0);
}

}  // namespace
}  // namespace pravik
