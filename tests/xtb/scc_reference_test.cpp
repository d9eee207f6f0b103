// Single points of the reference molecules against xtb 6.5.1 (GFN2-xTB, 300 K): total energy,
// Mulliken charges and the molecular dipole, with the SCC converged to 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <omp.h>

#include "linalg/linalg.h"
#include "linalg/team_eigen.h"
#include "test_support.h"
#include "xtb_single_point.h"

namespace pravik {
namespace {

struct Reference {
    wavefunction wf;  // atoms only
    double energy = 0.0;
    std::vector<double> charges;
    double dipole[3] = {0, 0, 0};
};

// Atoms of the Molden [Atoms] AU block, energy, dipole and multiplicity of the xtb output,
// charges of its `charges` file.
Reference load_reference(const std::string& mol) {
    Reference r;
    const std::string dir = test::testdata("xtb/" + mol);
    r.wf = test::molden_au_atoms(dir + "/" + mol + ".xtb.molden");
    const std::string out = test::read_file(dir + "/" + mol + ".xtb.out");
    const auto e = out.find("TOTAL ENERGY");
    if (e != std::string::npos) r.energy = std::stod(out.substr(e + 12, 40));
    const auto d = out.find("full:", out.find("molecular dipole:"));
    if (d != std::string::npos) {
        std::istringstream is(out.substr(d + 5, 60));
        is >> r.dipole[0] >> r.dipole[1] >> r.dipole[2];
    }
    const std::string cmd = test::read_file(dir + "/command.txt");
    const auto u = cmd.find("--uhf");
    r.wf.multiplicity = u == std::string::npos ? 1 : std::stoi(cmd.substr(u + 5)) + 1;
    std::ifstream ch(dir + "/charges");
    double q = 0.0;
    while (ch >> q) r.charges.push_back(q);
    return r;
}

using SinglePointPair = test::SinglePoint[2];

class XtbReference : public ::testing::TestWithParam<const char*> {};

TEST_P(XtbReference, EnergyChargesAndDipoleMatchXtb) {
    Reference ref = load_reference(GetParam());
    ASSERT_GT(ref.wf.n_atoms, 0);
    const test::SinglePoint sp = test::gfn2_single_point(ref.wf, 1.0e-9);
    ASSERT_EQ(sp.status, 0);
    EXPECT_NEAR(sp.energy, ref.energy, 1.0e-6);
    ASSERT_EQ(ref.charges.size(), sp.scc.q_atom.size());
    for (std::size_t a = 0; a < ref.charges.size(); ++a) EXPECT_NEAR(sp.scc.q_atom[a], ref.charges[a], 1.0e-5) << a;
    // The molecular dipole, sum q_A R_A + mu_A (au); xtb prints three decimals.
    double d[3] = {0, 0, 0};
    for (int a = 0; a < ref.wf.n_atoms; ++a)
        for (int k = 0; k < 3; ++k)
            d[k] += sp.scc.q_atom[a] * ref.wf.coords(a, k) * GFN2_BOHR_PER_ANGSTROM + sp.scc.mu_atom[3 * a + k];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], ref.dipole[k], 5.0e-4 + 1.0e-4) << k;
}

INSTANTIATE_TEST_SUITE_P(Molecules, XtbReference,
                         ::testing::Values("benzene", "c2h2", "c2h4", "ch3", "ch4", "h2", "h2o", "hcn", "hi", "n2",
                                           "nh3", "o2"));

// Every mixing path and the level shift end at the same self-consistent solution as the default.
TEST(XtbReferenceMixing, MixingMethodsAndLevelShiftReachTheSameSolution) {
    struct Case {
        const char* name;
        std::optional<bool> broyden;
        bool diis;
        double shift, etemp;
    } cases[] = {
        {"broyden", true, false, 0.0, 0.0009500425735},
        {"diis", false, true, 0.0, 0.0009500425735},
        {"damping", false, false, 0.0, 0.0009500425735},
        {"broyden, level shift", true, false, 0.4, 0.0009500425735},
        {"diis, level shift", false, true, 0.4, 0.0009500425735},
        {"aufbau", std::nullopt, true, 0.0, 0.0},
    };
    for (const char* mol : {"h2o", "o2"}) {
        double ref = 0.0;
        for (const Case& k : cases) {
            wavefunction wf = load_reference(mol).wf;
            test::SinglePoint sp = test::gfn2_single_point(wf, 1.0e-9, false, [&](scc_settings& s) {
                s.use_broyden = k.broyden;
                s.use_diis = k.diis;
                s.level_shift = k.shift;
                s.etemp = k.etemp;
            });
            ASSERT_EQ(sp.status, 0) << mol << " " << k.name;
            if (k.name == cases[0].name) ref = sp.energy;
            EXPECT_NEAR(sp.energy, ref, 1.0e-8) << mol << " " << k.name;
        }
    }
}

// Teams of 1, 4, 5 and 8 threads (forced, however busy the machine is) give the same energy bits.
TEST(XtbReferenceThreads, OneAndEightThreadsGiveTheSameEnergy) {
    const int threads[] = {1, 4, 5, 8};
    double e[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        omp_set_num_threads(threads[i]);
        set_blas_threads(threads[i]);
        const forced_team_scope forced(threads[i]);
        Reference ref = load_reference("benzene");
        const test::SinglePoint sp = test::gfn2_single_point(ref.wf, 1.0e-9);
        ASSERT_EQ(sp.status, 0);
        e[i] = sp.energy;
    }
    omp_set_num_threads(1);
    set_blas_threads(1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(e[0], e[i]) << threads[i] << " threads";
}

// PRAVIK_EIGENSOLVER=lapack: the Fock matrices through the canonical orthogonaliser and DSYEVD
// give the energy and charges of the program's own solver, to round-off.
TEST(XtbReferenceLapack, LibraryEigensolverGivesTheSameSolution) {
    for (const char* mol : {"benzene", "o2"}) {
        SinglePointPair runs;
        for (int lapack : {0, 1}) {
            force_lapack_eigensolver(lapack);
            Reference ref = load_reference(mol);
            runs[lapack] = test::gfn2_single_point(ref.wf, 1.0e-9);
        }
        force_lapack_eigensolver(-1);
        ASSERT_EQ(runs[0].status, 0) << mol;
        ASSERT_EQ(runs[1].status, 0) << mol;
        EXPECT_NEAR(runs[1].energy, runs[0].energy, 1.0e-10) << mol;
        for (std::size_t a = 0; a < runs[0].scc.q_atom.size(); ++a)
            EXPECT_NEAR(runs[1].scc.q_atom[a], runs[0].scc.q_atom[a], 1.0e-9) << mol << " atom " << a;
    }
}

}  // namespace
}  // namespace pravik
