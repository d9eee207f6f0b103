// The NAO build on wavefunctions read from psi4 formatted checkpoints.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numeric>

#include "core/console.h"
#include "core/types.h"
#include "nao/driver.h"
#include "driver/input.h"
#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

struct NaoRun {
    wavefunction wf;
    naodata nao;
    int ierr = -1;
    std::string out;
};

void load(const std::string& path, wavefunction& wf) {
    int st = -1;
    testing::internal::CaptureStdout();
    parse_fchk_file(path, wf, st);
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0) << path << "\n" << out;
}

void run_nao(NaoRun& r, int nrep_mode = 0) {
    naoopts o;
    o.nrep_mode = nrep_mode;
    testing::internal::CaptureStdout();
    compute_nao(r.wf, r.nao, o, r.ierr);
    con_flush();
    r.out = testing::internal::GetCapturedStdout();
}

std::vector<double> atom_populations(const naodata& nao) {
    std::vector<double> p(static_cast<std::size_t>(nao.n_atoms), 0.0);
    for (int k = 0; k < nao.n_nao; ++k) p[nao.nao_atom[k] - 1] += nao.nao_occ[k];
    return p;
}

std::array<int, 3> type_counts(const naodata& nao) {
    std::array<int, 3> c{0, 0, 0};
    for (int t : nao.nao_type)
        if (t >= 1 && t <= 3) c[t - 1] += 1;
    return c;
}

TEST(NaoFchk, CountsAndLabels) {
    struct Case {
        const char* file;
        int n_nao;
        std::array<int, 3> cvr;
    };
    const Case cases[] = {
        {"psi4/fchk/h2o_hf_ccpvdz.fchk", 24, {1, 6, 17}},
        {"psi4/fchk/h2o_hf_631gd_cart.fchk", 19, {1, 6, 12}},  // Cartesian d: 6 -> 5 + s
        {"psi4/fchk/benzene_hf_ccpvdz.fchk", 114, {6, 30, 78}},
        {"psi4/fchk/o2_uhf_ccpvdz.fchk", 28, {2, 8, 18}},
    };
    for (const Case& c : cases) {
        NaoRun r;
        load(test::testdata(c.file), r.wf);
        run_nao(r);
        ASSERT_EQ(r.ierr, 0) << c.file << "\n" << r.out;
        EXPECT_EQ(r.nao.n_nao, c.n_nao) << c.file;
        EXPECT_EQ(type_counts(r.nao), c.cvr) << c.file;
        // NAOs are S-orthonormal.
        double worst = 0.0;
        for (int i = 0; i < r.nao.n_nao; ++i)
            for (int j = 0; j < r.nao.n_nao; ++j)
                worst = std::max(worst, std::fabs(r.nao.S_nao(i, j) - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(worst, 1e-10) << c.file;
    }
}

TEST(NaoFchk, CartesianDShellGivesAugmentedRydberg) {
    // Oxygen in 6-31G*: the s part split off the Cartesian d shell is an s Rydberg ranked after
    // the regular s functions (1s Cor, 2s Val, 3s Ryd, then the augmented one).
    NaoRun r;
    load(test::testdata("psi4/fchk/h2o_hf_631gd_cart.fchk"), r.wf);
    run_nao(r);
    ASSERT_EQ(r.ierr, 0);
    std::vector<int> s_types, s_n;
    for (int k = 0; k < r.nao.n_nao; ++k)
        if (r.nao.nao_atom[k] == 1 && r.nao.nao_l[k] == 0) {
            s_types.push_back(r.nao.nao_type[k]);
            s_n.push_back(r.nao.nao_n[k]);
        }
    EXPECT_EQ(s_types, (std::vector<int>{1, 2, 3, 3}));
    EXPECT_EQ(s_n, (std::vector<int>{1, 2, 3, 4}));
}

TEST(NaoFchk, PopulationsSumToElectronCount) {
    int n_files = 0;
    for (const std::string& path : test::testdata_files("psi4/fchk", {".fchk"})) {
        NaoRun r;
        load(path, r.wf);
        run_nao(r, /*nrep_mode=*/1);
        ASSERT_EQ(r.ierr, 0) << path << "\n" << r.out;
        const std::vector<double> p = atom_populations(r.nao);
        const double total = std::accumulate(p.begin(), p.end(), 0.0);
        EXPECT_NEAR(total, r.wf.n_electrons, 1e-6) << path;
        double worst = 0.0;
        for (int i = 0; i < r.nao.n_nao; ++i)
            for (int j = 0; j < r.nao.n_nao; ++j)
                worst = std::max(worst, std::fabs(r.nao.S_nao(i, j) - (i == j ? 1.0 : 0.0)));
        // The Cartesian 6-31G* sets are close to linear dependence: how far the NAO overlap stays
        // from the identity follows the rounding of the library's kernels (2.2e-8 for CH4 HF with
        // OpenBLAS's AVX-512 kernels, below 1e-8 with its others).
        EXPECT_LT(worst, 1e-7) << path;
        ++n_files;
    }
    EXPECT_GE(n_files, 40);
}

TEST(NaoFchk, BenzeneEquivalentAtomsAgree) {
    // An exactly D6h benzene (tests/data/nao/benzene_hf_sto3g_d6h.in) and the shared cc-pVDZ
    // file, whose geometry is symmetric only to about 1e-6 (psi4's own Mulliken charges of its
    // carbons spread by 3.6e-6).
    struct Case {
        std::string path;
        double tol;
    };
    const Case cases[] = {{test::project_data("nao/benzene_hf_sto3g_d6h.fchk"), 1e-6},
                          {test::testdata("psi4/fchk/benzene_hf_ccpvdz.fchk"), 5e-6}};
    for (const Case& cs : cases) {
        NaoRun r;
        load(cs.path, r.wf);
        run_nao(r, 1);
        ASSERT_EQ(r.ierr, 0);
        const std::vector<double> p = atom_populations(r.nao);
        std::vector<double> c, h;
        for (int a = 0; a < r.wf.n_atoms; ++a) (r.wf.atomic_numbers[a] == 6 ? c : h).push_back(p[a]);
        ASSERT_EQ(c.size(), 6u);
        ASSERT_EQ(h.size(), 6u);
        for (int i = 1; i < 6; ++i) {
            EXPECT_NEAR(c[i], c[0], cs.tol) << cs.path;
            EXPECT_NEAR(h[i], h[0], cs.tol) << cs.path;
        }
    }
}

TEST(NaoFchk, FormaldehydeNaturalCharges) {
    // RHF/STO-3G formaldehyde (generated with psi4, tests/data/nao/h2co_hf_sto3g.in).
    // Published natural charges: C +0.1669, O -0.1873, H +0.0102. The minimal-basis cascade
    // orthogonalises the core set before the valence set instead of treating both in one
    // weighted step, which moves the charges by up to 2.4e-3 (oxygen); the measured values are
    // pinned as well.
    NaoRun r;
    load(test::project_data("nao/h2co_hf_sto3g.fchk"), r.wf);
    run_nao(r);
    ASSERT_EQ(r.ierr, 0) << r.out;
    EXPECT_EQ(type_counts(r.nao), (std::array<int, 3>{2, 10, 0}));
    const std::vector<double> p = atom_populations(r.nao);
    const double q[4] = {6.0 - p[0], 8.0 - p[1], 1.0 - p[2], 1.0 - p[3]};
    EXPECT_NEAR(q[0], 0.1669, 2e-3);
    EXPECT_NEAR(q[1], -0.1873, 3e-3);
    EXPECT_NEAR(q[2], 0.0102, 2e-3);
    EXPECT_NEAR(q[3], q[2], 1e-8);
    EXPECT_NEAR(q[0], 0.16611, 1e-4);
    EXPECT_NEAR(q[1], -0.18966, 1e-4);
    EXPECT_NEAR(q[2], 0.01177, 1e-4);
}

TEST(NaoFchk, RotatedAndShiftedMoleculeSamePopulations) {
    NaoRun a, b;
    load(test::testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"), a.wf);
    load(test::project_data("nao/h2o_hf_ccpvdz_rotated.fchk"), b.wf);
    run_nao(a, 1);
    run_nao(b, 1);
    ASSERT_EQ(a.ierr, 0);
    ASSERT_EQ(b.ierr, 0);
    const std::vector<double> pa = atom_populations(a.nao), pb = atom_populations(b.nao);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pa[i], pb[i], 1e-6);
}

TEST(NaoFchk, SameCalculationThroughFchkAndMolden) {
    // psi4 wrote each calculation both as FCHK and as Molden: the natural populations agree.
    for (const char* job : {"h2o_hf_631gd_cart", "benzene_hf_ccpvdz", "ch3_uhf_ccpvdz"}) {
        NaoRun a, b;
        load(test::testdata(std::string("psi4/fchk/") + job + ".fchk"), a.wf);
        int st = -1;
        testing::internal::CaptureStdout();
        read_input_file(test::testdata(std::string("psi4/molden/") + job + ".molden"), b.wf, st);
        con_flush();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0) << job << "\n" << out;
        run_nao(a, 1);
        run_nao(b, 1);
        ASSERT_EQ(a.ierr, 0);
        ASSERT_EQ(b.ierr, 0);
        EXPECT_EQ(a.nao.n_nao, b.nao.n_nao) << job;
        const std::vector<double> pa = atom_populations(a.nao), pb = atom_populations(b.nao);
        ASSERT_EQ(pa.size(), pb.size());
        for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-5) << job << " atom " << i + 1;
    }
}

TEST(NaoFchk, CorrelatedDensityReportOnlyAndForced) {
    const std::string file = test::testdata("psi4/fchk/h2o_ccsd_ccpvdz.fchk");
    NaoRun r;
    load(file, r.wf);
    ASSERT_TRUE(r.wf.post_hf_density);
    const Matrix D0 = r.wf.D_ao;
    run_nao(r, 0);
    ASSERT_EQ(r.ierr, 0);
    EXPECT_TRUE(r.nao.post_hf);
    EXPECT_FALSE(r.nao.fixdm_applied);
    EXPECT_EQ(r.wf.D_ao.data, D0.data);  // report only

    NaoRun f;
    load(file, f.wf);
    run_nao(f, 2);
    ASSERT_EQ(f.ierr, 0);
    EXPECT_TRUE(f.nao.fixdm_applied);
    const bool fix_needed = f.nao.fixdm_n_neg[0] > 0 || f.nao.fixdm_n_pauli[0] > 0 || std::fabs(f.nao.fixdm_dtrace) > 5e-6;
    EXPECT_EQ(fix_needed, r.nao.fixdm_n_neg[0] > 0 || r.nao.fixdm_n_pauli[0] > 0 || std::fabs(r.nao.fixdm_dtrace) > 5e-6);
    if (fix_needed) {
        EXPECT_NE(f.wf.D_ao.data, D0.data);
    }
    // The corrected NAO density has no negative occupation and an integral trace.
    double tr = 0.0;
    for (int k = 0; k < f.nao.n_nao; ++k) tr += f.nao.nao_occ[k];
    EXPECT_NEAR(tr, std::round(tr), 1e-8);
}

TEST(NaoFchk, ThreadCountInvariance) {
    for (const char* file : {"psi4/fchk/benzene_hf_ccpvdz.fchk", "psi4/fchk/ch3_uhf_ccpvdz.fchk"}) {
        NaoRun r1, r8;
        load(test::testdata(file), r1.wf);
        load(test::testdata(file), r8.wf);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(1);
        run_nao(r1);
        omp_set_num_threads(8);
        run_nao(r8);
        omp_set_num_threads(saved);
        ASSERT_EQ(r1.ierr, 0);
        ASSERT_EQ(r8.ierr, 0);
        for (int k = 0; k < r1.nao.n_nao; ++k) {
            EXPECT_NEAR(r1.nao.nao_occ[k], r8.nao.nao_occ[k], 1e-10) << file << " NAO " << k + 1;
            if (r1.nao.unrestricted) {
                EXPECT_NEAR(r1.nao.nao_occ_alpha[k], r8.nao.nao_occ_alpha[k], 1e-10);
            }
        }
    }
}

}  // namespace
}  // namespace pravik
