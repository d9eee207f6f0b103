/*
 * Checks how an NAO density, a basis number, a pathway and a fragment become the reduced arrays of
 * an analysis, and how the two strings alone give a scope label and an atom mask. Each test of the
 * arrays starts from a fresh three-atom chain, changes the fields its case needs and reads the
 * filled analysis_arrays back. Atom numbers in the data and in the strings start at 1, matrix
 * indices at 0. Bad input is judged by the return value 1 together with the exact console text.
 */
#include "driver/analysis.h"

#include <gtest/gtest.h>

namespace pravik {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A chain of three atoms A1-A2-A3, each with one valence NAO, plus a Rydberg NAO on A2.
// Bonds 1-2 and 2-3 are strong, 1-3 is below the threshold.
struct Sample {
    wavefunction wf;
    naodata nao;
};

Sample chain() {
    Sample s;
    s.wf.n_atoms = 3;
    s.nao.n_atoms = 3;
    s.nao.n_nao = 4;
    // Atom numbers here are 1-based: NAO indices 0, 1 and 3 are the valence functions of A1, A2
    // and A3, and index 2 is the Rydberg function, marked by type 3.
    s.nao.nao_atom = {1, 2, 2, 3};
    s.nao.nao_type = {2, 2, 3, 2};
    s.nao.D_nao.assign(4, 4, 0.0);
    Matrix& d = s.nao.D_nao;
    for (int i = 0; i < 4; ++i) d(i, i) = 1.0;
    d(0, 1) = d(1, 0) = 0.6;
    d(1, 3) = d(3, 1) = 0.5;
    d(0, 3) = d(3, 0) = 0.01;  // 0.5 * 0.01^2 < 0.001
    d(2, 0) = d(0, 2) = 0.3;   // Rydberg coupling, only seen with --basis nao
    return s;
}

std::vector<double> diagonal(const Matrix& m) {
    std::vector<double> v;
    for (int i = 0; i < m.rows; ++i) v.push_back(m(i, i));
    return v;
}

TEST(AnalysisInputs, GlobalScopeValenceBasis) {
    Sample s = chain();
    analysis_arrays a;
    EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, 3, "", ""), 0);
    EXPECT_EQ(a.n_sub, 3);
    // Basis 3 drops NAO 2, so A3 moves from index 3 to index 2 in the reduced arrays. The atom
    // ranges count from 1 and include both ends.
    EXPECT_EQ(a.basis_indices, (std::vector<std::int32_t>{0, 1, 3}));
    EXPECT_EQ(a.atom_ranges(1, 0), 2);
    EXPECT_EQ(a.atom_ranges(1, 1), 2);
    EXPECT_FALSE(a.spin);
    // With one function per atom the bond order is half the squared density element: 0.5 * 0.6^2 =
    // 0.18 and 0.5 * 0.5^2 = 0.125.
    EXPECT_NEAR(a.wiberg_bo_matrix(0, 1), 0.18, 1e-15);
    EXPECT_NEAR(a.wiberg_bo_matrix(1, 2), 0.125, 1e-15);
    EXPECT_NEAR(a.wiberg_bo_matrix(0, 2), 0.5e-4, 1e-15);
    // The diagonal of pm counts the partners of an atom. The 1-3 bond order is stored but gives no
    // pair.
    EXPECT_EQ(diagonal(a.pm), (std::vector<double>{1, 2, 1}));
    EXPECT_EQ(a.pair_mask(0, 2), 0);
}

TEST(AnalysisInputs, PathwayReplacesPairsAndBondOrders) {
    Sample s = chain();
    analysis_arrays a;
    EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, 1, "1-3", ""), 0);
    EXPECT_EQ(a.n_sub, 4);
    EXPECT_EQ(diagonal(a.pm), (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(a.pair_mask(0, 2), 1);
    EXPECT_EQ(a.pair_mask(0, 1), 0);
    // A pathway overwrites the computed bond orders: 1 for the pair it names, 0 for 1-2 although
    // the density gives 0.18 there.
    EXPECT_EQ(a.wiberg_bo_matrix(0, 2), 1.0);
    EXPECT_EQ(a.wiberg_bo_matrix(0, 1), 0.0);
}

TEST(AnalysisInputs, FragmentKeepsBondOrders) {
    Sample s = chain();
    analysis_arrays a;
    EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, 2, "", "1:2"), 0);
    EXPECT_EQ(diagonal(a.pm), (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(a.pair_mask(1, 2), 0);
    // The pair 2-3 leaves the scope, yet its bond order stays as computed.
    EXPECT_NEAR(a.wiberg_bo_matrix(1, 2), 0.125, 1e-15);
}

TEST(AnalysisInputs, Errors) {
    struct Case {
        int basis;
        const char* pathway;
        const char* fragment;
        const char* out;
    };
    const Case cases[] = {
        {3, "", "1:99", " ERROR: Atom index out of range\n  ERROR: Invalid --fragment specification\n"},
        {3, "2-4", "", " ERROR: Atom index out of range in pathway:            4\n"
                       "  ERROR: Invalid --pathway specification\n"},
        {4, "", "", "  extract_basis_density: unknown basis type 4\n  ERROR: NMB basis is empty\n"},
    };
    for (const Case& c : cases) {
        Sample s = chain();
        analysis_arrays a;
        CaptureStdout();
        EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, c.basis, c.pathway, c.fragment), 1);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
    Sample s = chain();
    // Without a type 2 NAO, basis 3 selects nothing, which is an error even though the basis
    // number is valid.
    s.nao.nao_type = {1, 1, 3, 1};
    analysis_arrays a;
    CaptureStdout();
    EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, 3, "", ""), 1);
    EXPECT_EQ(GetCapturedStdout(), "  ERROR: NMB basis is empty\n");
}

TEST(AnalysisInputs, SpinBlocksOnlyWithBothSpinDensities) {
    Sample s = chain();
    s.nao.unrestricted = true;
    // An alpha density alone is ignored, so the spin arrays stay empty.
    s.nao.D_nao_alpha = s.nao.D_nao;
    analysis_arrays a;
    EXPECT_EQ(build_analysis_inputs(a, s.wf, s.nao, 3, "", ""), 0);
    EXPECT_FALSE(a.spin);
    EXPECT_TRUE(a.d_tot_alpha.empty());

    Sample t = chain();
    t.nao.unrestricted = true;
    t.nao.D_nao_alpha = t.nao.D_nao;
    t.nao.D_nao_beta = t.nao.D_nao;
    for (double& x : t.nao.D_nao_alpha.data) x *= 0.5;
    for (double& x : t.nao.D_nao_beta.data) x *= 0.5;
    analysis_arrays b;
    EXPECT_EQ(build_analysis_inputs(b, t.wf, t.nao, 3, "", ""), 0);
    EXPECT_TRUE(b.spin);
    EXPECT_EQ(b.d_tot_beta(0, 1), 0.3);
    // Closed shell split in halves: the spin form gives the spinless bond order.
    EXPECT_NEAR(b.wiberg_bo_matrix(0, 1), 0.18, 1e-15);
}

TEST(ScopeLabelAndMask, Table) {
    EXPECT_EQ(scope_label("1-2", ""), "_P");
    // A pathway of blanks counts as not given, so the fragment decides the label.
    EXPECT_EQ(scope_label("  ", "1:3"), "_F");
    EXPECT_EQ(scope_label("", ""), "_G");
    EXPECT_EQ(scope_atom_mask("2-3", "", 100, 4), (std::vector<std::int32_t>{0, 1, 1, 0}));
    // A negative third argument selects all atoms despite the pathway; 0 and 100 keep the scope.
    EXPECT_EQ(scope_atom_mask("2-3", "", -50, 4), (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(scope_atom_mask("", "1,4", 0, 4), (std::vector<std::int32_t>{1, 0, 0, 1}));
    EXPECT_EQ(scope_atom_mask("", "", 100, 2), (std::vector<std::int32_t>{1, 1}));
    CaptureStdout();
    // An invalid pathway prints its error and falls back to all atoms.
    EXPECT_EQ(scope_atom_mask("1-9", "", 100, 3), (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(GetCapturedStdout(), " ERROR: Atom index out of range in pathway:            9\n");
}

}  // namespace
}  // namespace pravik
