/*
 * Checks how a NAO record is reduced to the density of a chosen basis subset, how the subset is
 * divided among the atoms, and where an (l, m) pair sits in its shell. Most tests start from one
 * six-function record and alter its density fields to reach the total, spin-summed and
 * missing-density paths. They compare the block, the index list and the console text. Atoms in the
 * record are 1-based, while the returned indices are 0-based.
 */
#include "bop/density.h"

#include <gtest/gtest.h>

namespace pravik {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Three atoms: atom 1 (C-like) core, 2 valence, Rydberg; atom 2 (H-like) one valence NAO;
// atom 3 only a core NAO. Density entries encode their position: D(i, j) = 10 i + j.
naodata sample_record() {
    naodata nao;
    nao.n_nao = 6;
    nao.n_atoms = 3;
    nao.n_ao = 6;
    // Types are 1 for core, 2 for valence and 3 for Rydberg. The functions of an atom stand next
    // to each other, so a first and last position can describe them.
    nao.nao_type = {1, 2, 2, 3, 2, 1};
    nao.nao_atom = {1, 1, 1, 1, 2, 3};
    nao.D_nao.assign(6, 6);
    // The matrix is deliberately not symmetric: (1, 2) holds 12 and (2, 1) holds 21, so a
    // transposed block is noticed.
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) nao.D_nao(i, j) = 10.0 * i + j;
    return nao;
}

// Shifts the atom numbers to the 0-based form that is passed to subset_atom_ranges.
std::vector<std::int32_t> atom_map(const naodata& nao) {
    std::vector<std::int32_t> m;
    for (std::int32_t a : nao.nao_atom) m.push_back(a - 1);
    return m;
}

struct BasisCase {
    int code;
    std::vector<std::int32_t> indices;
    // First and last positions within the subset, not in the record, 1-based and inclusive. {1, 0}
    // stands for an atom with no function left.
    std::vector<std::pair<int, int>> lbat;
};

TEST(ExtractBasisDensity, EachCode) {
    const naodata nao = sample_record();
    const std::vector<BasisCase> cases = {
        {kBasisNao, {0, 1, 2, 3, 4, 5}, {{1, 4}, {5, 5}, {6, 6}}},
        {kBasisNmb, {0, 1, 2, 4, 5}, {{1, 3}, {4, 4}, {5, 5}}},
        {kBasisNvb, {1, 2, 4}, {{1, 2}, {3, 3}, {1, 0}}},  // hydrogen keeps its 1s; core-only atom empty
    };
    for (const BasisCase& c : cases) {
        Matrix d;
        std::vector<std::int32_t> idx;
        int n_sub = -1;
        CaptureStdout();
        extract_basis_density(nao, c.code, d, idx, n_sub);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(idx, c.indices) << c.code;
        ASSERT_EQ(n_sub, static_cast<int>(c.indices.size()));
        ASSERT_EQ(d.rows, n_sub);
        // For the kBasisNvb subset, entry (0, 2) comes from record entry (1, 4) and must be 14.
        for (int j = 0; j < n_sub; ++j)
            for (int i = 0; i < n_sub; ++i) EXPECT_EQ(d(i, j), 10.0 * idx[i] + idx[j]);
        IntMatrix lbat;
        subset_atom_ranges(atom_map(nao), idx, 3, lbat);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(lbat(a, 0), c.lbat[a].first) << c.code << " atom " << a;
            EXPECT_EQ(lbat(a, 1), c.lbat[a].second) << c.code << " atom " << a;
        }
    }
}

// An unknown code is reported on the console and yields empty outputs with a zero count, not an
// abort.
TEST(ExtractBasisDensity, UnknownCode) {
    const naodata nao = sample_record();
    Matrix d;
    std::vector<std::int32_t> idx;
    int n_sub = -1;
    CaptureStdout();
    extract_basis_density(nao, 4, d, idx, n_sub);
    EXPECT_EQ(GetCapturedStdout(), "  extract_basis_density: unknown basis type 4\n");
    EXPECT_EQ(n_sub, 0);
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(idx.empty());
}

TEST(ExtractBasisDensity, MissingDensities) {
    for (bool unrestricted : {false, true}) {
        naodata nao = sample_record();
        nao.D_nao.clear();
        nao.unrestricted = unrestricted;
        Matrix d;
        std::vector<std::int32_t> idx;
        int n_sub = -1;
        CaptureStdout();
        extract_basis_density(nao, kBasisNao, d, idx, n_sub);
        // The escapes are the UTF-8 bytes of a dash and of the Greek letters alpha and beta, so
        // the comparison does not depend on the source file's encoding.
        EXPECT_EQ(GetCapturedStdout(), unrestricted
                                           ? "  extract_basis_density: ERROR \xE2\x80\x94 no D_nao_\xCE\xB1/\xCE\xB2 available\n"
                                           : "  extract_basis_density: ERROR \xE2\x80\x94 D_nao not allocated\n");
        EXPECT_EQ(n_sub, 0);
        EXPECT_TRUE(idx.empty());
    }
}

// The total density is cleared, so the values can only come from the two spin parts. Positions 0
// and 2 are functions 1 and 4 of the record: 14 + 0.5 = 14.5.
TEST(ExtractBasisDensity, SpinDensitiesAreSummed) {
    naodata nao = sample_record();
    nao.unrestricted = true;
    nao.D_nao_alpha = nao.D_nao;
    nao.D_nao_beta.assign(6, 6, 0.5);
    nao.D_nao.clear();
    Matrix d;
    std::vector<std::int32_t> idx;
    int n_sub = 0;
    extract_basis_density(nao, kBasisNvb, d, idx, n_sub);
    ASSERT_EQ(n_sub, 3);
    EXPECT_EQ(d(0, 2), 10.0 * 1 + 4 + 0.5);
    EXPECT_EQ(subset_block(nao.D_nao_beta, idx)(1, 2), 0.5);
}

// A missing beta density is no error while the total is present. Position (4, 3) is record entry
// (5, 4), so 54 is expected with nothing added.
TEST(ExtractBasisDensity, UnrestrictedWithoutBetaUsesTotalSilently) {
    naodata nao = sample_record();
    nao.unrestricted = true;
    nao.D_nao_alpha = nao.D_nao;
    Matrix d;
    std::vector<std::int32_t> idx;
    int n_sub = 0;
    CaptureStdout();
    extract_basis_density(nao, kBasisNmb, d, idx, n_sub);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(n_sub, 5);
    EXPECT_EQ(d(4, 3), 10.0 * 5 + 4);
}

// Only the zero count is required; the console text is captured and dropped, so it may or may not
// be empty.
TEST(ExtractBasisDensity, EmptyRecord) {
    naodata nao;
    Matrix d;
    std::vector<std::int32_t> idx;
    int n_sub = -1;
    CaptureStdout();
    extract_basis_density(nao, kBasisNvb, d, idx, n_sub);
    GetCapturedStdout();
    EXPECT_EQ(n_sub, 0);
}

// For l = 2 and above these cases follow 2m for positive m and 2|m| + 1 otherwise, so (3, 3) is 6
// and (7, -7) is 15. The p shell differs, with m = 1, -1, 0 at positions 1, 2, 3. An m larger than
// l gives 0.
TEST(LmToShellPosition, Table) {
    struct Case { int l, m, pos; };
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {1, -1, 2}, {1, 0, 3}, {1, 2, 0}, {2, 0, 1}, {2, 1, 2},
                          {2, -1, 3}, {2, 2, 4}, {2, -2, 5}, {3, 3, 6}, {3, -3, 7}, {7, -7, 15}};
    for (const Case& c : cases) EXPECT_EQ(lm_to_shell_position(c.l, c.m), c.pos) << c.l << " " << c.m;
}

}  // namespace
}  // namespace pravik
