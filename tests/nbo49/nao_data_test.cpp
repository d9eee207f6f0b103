// NAO data record filled from a read .49 archive: copies, labels (l, m, principal-number label,
// type), atom ranges and the failures before and without a read.
#include "nbo49/nao_data.h"

#include <gtest/gtest.h>

#include "nbo49/archive.h"
#include "nbo49_fixtures.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::capture_stdout;

void read_fixture(const std::string& name) { test::read_nbo49_fixture(name); }

TEST(Nbo49NaoData, EmptyOrMissingCacheIsStatus7) {
    // Before any archive was read (this test runs first in its own process only when filtered;
    // the cache flag is reset here to the state before a read).
    nbo49_cache_valid = false;
    naodata nao;
    nao.n_nao = 5;
    int status = 0;
    std::string out = capture_stdout([&] { populate_naodata_from_nbo49(nao, status); });
    EXPECT_EQ(out, "  nbo49: no cached NAO data; was parse_nbo49_file called?\n");
    EXPECT_EQ(status, 7);
    EXPECT_EQ(nao.n_nao, 0);

    read_fixture("h2_noaoinfo.49");
    out = capture_stdout([&] { populate_naodata_from_nbo49(nao, status); });
    EXPECT_EQ(out, "  nbo49: cached NAO data is empty\n");
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(nao.D_nao.empty() && nao.nao_atom.empty());
}

TEST(Nbo49NaoData, H2RecordCopiesTheArchive) {
    read_fixture("h2.49");
    naodata nao;
    int status = -1;
    populate_naodata_from_nbo49(nao, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(nao.n_nao, 2);
    EXPECT_EQ(nao.n_ao, 2);
    EXPECT_EQ(nao.n_atoms, 2);
    EXPECT_EQ(nao.T_aonao.data, nbo49_aonao.data);
    EXPECT_EQ(nao.nao_occ, (std::vector<double>{1.0, 1.0}));
    EXPECT_FALSE(nao.unrestricted || nao.post_hf || nao.fixdm_applied);
    EXPECT_TRUE(nao.D_nao_alpha.empty() && nao.nao_occ_alpha.empty() && nao.S_nao.empty());
    EXPECT_EQ(nao.nao_atom, (std::vector<int>{1, 2}));
    EXPECT_EQ(nao.nao_n, (std::vector<int>{1, 1}));
    EXPECT_EQ(nao.nao_type, (std::vector<int>{2, 2}));
    EXPECT_EQ(nao.atom_first_nao, (std::vector<int>{1, 2}));
    EXPECT_EQ(nao.atom_nao_count, (std::vector<int>{1, 1}));
    EXPECT_EQ(nao.n_discrd_rounds, 0);
    // A second call gives the same record.
    naodata again;
    populate_naodata_from_nbo49(again, status);
    EXPECT_EQ(again.nao_n, nao.nao_n);
    EXPECT_EQ(again.D_nao.data, nao.D_nao.data);
}

TEST(Nbo49NaoData, OpenShellSpinDensities) {
    read_fixture("h2_open.49");
    naodata nao;
    int status = -1;
    populate_naodata_from_nbo49(nao, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(nao.unrestricted);
    EXPECT_EQ(nao.nao_occ_alpha, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(nao.nao_occ_beta, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(nao.nao_occ, (std::vector<double>{0.5, 0.5}));
}

TEST(Nbo49NaoData, LabelsOfAnEcpLikeSilverAtom) {
    // NAOs: 4s 5s | 4px 5px 4py 5py 4pz 5pz | 4d (xy, xz, yz, x2-y2, z2); minimal basis 4s 5s 4p 4d.
    read_fixture("ag.49");
    naodata nao;
    int status = -1;
    populate_naodata_from_nbo49(nao, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(nao.nao_l, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(nao.nao_m, (std::vector<int>{0, 0, 1, 1, -1, -1, 0, 0, -2, 1, -1, 2, 0}));
    EXPECT_EQ(nao.nao_n, (std::vector<int>{4, 5, 4, 5, 4, 5, 4, 5, 4, 4, 4, 4, 4}));
    EXPECT_EQ(nao.nao_type, (std::vector<int>{2, 2, 2, 3, 2, 3, 2, 3, 2, 2, 2, 2, 2}));
    EXPECT_EQ(nao.atom_first_nao, (std::vector<int>{1}));
    EXPECT_EQ(nao.atom_last_nao, (std::vector<int>{13}));
}

TEST(Nbo49NaoData, HighAngularMomentumComponents) {
    // Pure i codes 651..663: components 1..13 give m = 0, +1, -1, ..., +6, -6 (not code mod 10).
    read_fixture("i_shell.49");
    naodata nao;
    int status = -1;
    populate_naodata_from_nbo49(nao, status);
    ASSERT_EQ(status, 0);
    const std::vector<int> m(nao.nao_m.begin() + 1, nao.nao_m.end());
    EXPECT_EQ(m, (std::vector<int>{0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}));
    // Every component starts its own run: n = l + 1.
    for (int i = 1; i < 14; ++i) EXPECT_EQ(nao.nao_n[i], 7);
    EXPECT_EQ(nao.nao_type[1], 3);
}

}  // namespace
}  // namespace pravik
