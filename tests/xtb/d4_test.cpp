/*
 * Tests the D4 dispersion model in two ways: against tables and energies read from stored xtb
 * runs, and against properties it must have on its own, such as symmetry, order independence and a
 * potential equal to the charge derivative of the energy. The energy tests share one path: build a
 * gd4_model from the atomic numbers, compute coordination numbers from the geometry, then pass
 * both with the atomic charges to gd4_dispersion_update, which fills per-atom energies and
 * potentials. The model depends on the elements alone, so one model can serve several geometries.
 * Comparisons use exact equality where the same bits are required and a tolerance where rounding
 * or printed digits limit the match.
 */
#include "xtb/d4.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {

using test::testdata;

// Row a of xyz holds the position of the atom numbers[a], so any reordering must move both
// together, along with any charge array used with them.
struct Molecule {
    std::vector<int> numbers;
    Matrix xyz;  // bohr
};

// The atom count comes from z alone. pos is indexed without a check, so it needs at least as many
// entries as z.
Molecule make_molecule(const std::vector<int>& z, const std::vector<std::array<double, 3>>& pos) {
    Molecule m;
    m.numbers = z;
    m.xyz.assign(static_cast<int>(z.size()), 3);
    for (int a = 0; a < static_cast<int>(z.size()); ++a)
        for (int c = 0; c < 3; ++c) m.xyz(a, c) = pos[a][c];
    return m;
}

// Benzene in bohr (D6h, C-C 2.64, C-H 2.05).
Molecule benzene() {
    std::vector<int> z;
    std::vector<std::array<double, 3>> p;
    for (int k = 0; k < 6; ++k) {
        const double t = k * M_PI / 3.0;
        z.push_back(6);
        p.push_back({2.64 * std::cos(t), 2.64 * std::sin(t), 0.0});
    }
    for (int k = 0; k < 6; ++k) {
        const double t = k * M_PI / 3.0;
        z.push_back(1);
        // Hydrogen k lies on the same ray as carbon k, at radius 2.64 + 2.05 = 4.69. Odd k are
        // lifted by 0.1 bohr out of the plane. Atoms 0 to 5 are carbon and 6 to 11 hydrogen, an
        // order that the charge arrays of later tests rely on.
        p.push_back({4.69 * std::cos(t), 4.69 * std::sin(t), 0.1 * (k % 2)});
    }
    return make_molecule(z, p);
}

// The start value has to be 0.0: with an integer 0, accumulate would add in int and cut off every
// fraction. An empty vector gives 0.
double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Total D4 energy (two- and three-body) of a fresh model at the given charges.
double total_energy(const Molecule& mol, const std::vector<double>& q, const gd4_bj_params& p = gd4_gfn2_params) {
    // Building the model here, on each call, keeps anything left by earlier evaluations out of the
    // result. That makes this function the reference for the test that reuses one model.
    gd4_model model;
    gd4_new_model(model, mol.numbers);
    std::vector<double> cn, e, v;
    gd4_coordination_number(mol.numbers, mol.xyz, cn);
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, p, e, v);
    return sum(e);
}

// ---------------------------------------------------------------------------------------------
// Comparison with xtb 6.5.1 (GFN2-xTB): geometry of the molden [Atoms] AU block, final Mulliken
// charges, the printed dispersion energy and the per-atom covCN / C6AA table.

struct XtbRun {
    // The name is both the directory name and the stem of the molden and output files inside it.
    // charges, cov_cn and c6aa are indexed by atom in the order in which they were read, which
    // must be the order of mol.
    std::string name;
    Molecule mol;
    std::vector<double> charges;
    double e_disp = 0.0;
    std::vector<double> cov_cn, c6aa;
};

// Collects one run from three files: the geometry from the molden file, the charges from
// "charges", and the energy and atom table from the printed output. A file that cannot be opened
// simply leaves its vectors empty, so callers have to check the sizes before indexing.
XtbRun read_xtb_run(const std::filesystem::path& dir) {
    XtbRun run;
    run.name = dir.filename().string();
    std::ifstream molden(dir / (run.name + ".xtb.molden"));
    std::string line;
    bool atoms = false;
    std::vector<int> z;
    std::vector<std::array<double, 3>> pos;
    while (std::getline(molden, line)) {
        // rfind with start position 0 can only match at the beginning of the line, so this is a
        // "starts with" test.
        if (line.rfind("[Atoms]", 0) == 0) {
            // The coordinates are stored without conversion, so the header has to state atomic
            // units. EXPECT only records the failure, and reading goes on.
            EXPECT_NE(line.find("AU"), std::string::npos) << run.name;
            atoms = true;
            continue;
        }
        if (!atoms) continue;
        // The next section header ends the atom list. Without the break, numeric lines of later
        // sections could be taken for atoms.
        if (!line.empty() && line[0] == '[') break;
        std::istringstream in(line);
        std::string sym;
        int idx = 0, Z = 0;
        std::array<double, 3> r{};
        if (in >> sym >> idx >> Z >> r[0] >> r[1] >> r[2]) {
            z.push_back(Z);
            pos.push_back(r);
        }
    }
    run.mol = make_molecule(z, pos);
    std::ifstream ch(dir / "charges");
    double q = 0.0;
    while (ch >> q) run.charges.push_back(q);
    std::ifstream out(dir / (run.name + ".xtb.out"));
    bool table = false;
    while (std::getline(out, line)) {
        if (line.find("-> dispersion") != std::string::npos) {
            // The 10 skips the length of the word "dispersion", so that the stream starts at the
            // number. A later matching line overwrites the value, which leaves the last one
            // printed.
            std::istringstream in(line.substr(line.find("dispersion") + 10));
            in >> run.e_disp;
        }
        if (line.find("covCN") != std::string::npos && line.find("C6AA") != std::string::npos) {
            // Each table header starts the lists afresh, so an output with several tables keeps
            // only the last one instead of appending atoms twice.
            table = true;
            run.cov_cn.clear();
            run.c6aa.clear();
            continue;
        }
        if (table) {
            std::istringstream in(line);
            int idx = 0, Z = 0;
            std::string sym;
            double cn = 0, qq = 0, c6 = 0;
            // All six columns must parse for a line to count as an atom. The charge column is read
            // only to reach C6 behind it, and the first line that does not fit ends the table.
            if (in >> idx >> Z >> sym >> cn >> qq >> c6) {
                run.cov_cn.push_back(cn);
                run.c6aa.push_back(c6);
            } else {
                table = false;
            }
        }
    }
    return run;
}

std::vector<XtbRun> xtb_runs() {
    std::vector<XtbRun> runs;
    const std::string root = testdata("xtb");
    std::vector<std::filesystem::path> dirs;
    // With an error code the iterator does not throw when the directory cannot be opened. It
    // yields no entries, and the test then fails on its minimum number of runs.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec))
        if (e.is_directory() && std::filesystem::exists(e.path() / "charges")) dirs.push_back(e.path());
    // Directory iteration has no specified order. Sorting makes the runs come in the same order on
    // every machine.
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) runs.push_back(read_xtb_run(d));
    return runs;
}

TEST(D4Xtb, EnergyCoordinationNumbersAndC6MatchXtb) {
    const auto runs = xtb_runs();
    // Without this lower bound an empty data directory would skip the loop and the test would pass
    // without comparing anything.
    ASSERT_GE(runs.size(), 10u);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const int n = static_cast<int>(run.mol.numbers.size());
        ASSERT_GT(n, 0);
        ASSERT_EQ(run.charges.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(run.cov_cn.size(), static_cast<std::size_t>(n));
        gd4_model model;
        gd4_new_model(model, run.mol.numbers);
        std::vector<double> cn, e3, e, v;
        gd4_coordination_number(run.mol.numbers, run.mol.xyz, cn);
        gd4_three_body_energy(model, run.mol.numbers, run.mol.xyz, cn, gd4_gfn2_params, e3);
        gd4_dispersion_update(model, run.mol.numbers, run.mol.xyz, cn, run.charges, gd4_gfn2_params, e, v);
        EXPECT_NEAR(sum(e), run.e_disp, 1e-7);

        Matrix gw, c6;
        // The update hands back only energies and potentials, so the weights and pair coefficients
        // are computed again here. The diagonal of the pair matrix is what the C6AA column lists.
        gd4_weight_references(model, run.mol.numbers, cn, run.charges, gw);
        gd4_pair_c6(model, run.mol.numbers, gw, c6);
        for (int a = 0; a < n; ++a) {
            // The tolerance is half a unit in the third decimal plus a little slack: a computed
            // 3.7415 may stand as 3.742 in a table with three decimals.
            EXPECT_NEAR(cn[a], run.cov_cn[a], 5.0001e-4) << "atom " << a + 1;
            EXPECT_NEAR(c6(a, a), run.c6aa[a], 5.0001e-4) << "atom " << a + 1;
        }
    }
}


// ---------------------------------------------------------------------------------------------
// Model construction

TEST(D4Model, HydrogenReferencePolarisabilitiesAndC6) {
    gd4_model model;
    gd4_new_model(model, std::vector<int>{1});
    ASSERT_TRUE(model.initialized);
    EXPECT_EQ(model.ref[0], 2);
    // ngw is indexed by reference and element, both from zero, so (1, 0) is the second reference
    // of hydrogen.
    EXPECT_EQ(model.ngw(0, 0), 3);
    EXPECT_EQ(model.ngw(1, 0), 1);
    for (int k = 0; k < D4_NFREQ; ++k) {
        // aiw is flat, with D4_NFREQ values for each reference: hydrogen's first reference starts
        // at 0 and its second at D4_NFREQ.
        EXPECT_EQ(model.aiw[k], d4_ref_alpha[0][0][k]);               // no secondary system
        EXPECT_EQ(model.aiw[k + D4_NFREQ], 0.5 * d4_ref_alpha[0][1][k]);  // half of H2
    }
    // gd4_ref_c6 counts references from 1 and takes atomic numbers, unlike the zero-based arrays
    // above. The expected values have six decimals, hence a tolerance of half a unit in the sixth.
    EXPECT_NEAR(gd4_ref_c6(model, 1, 1, 1, 1), 7.636241, 5e-7);
    EXPECT_NEAR(gd4_ref_c6(model, 2, 2, 1, 1), 3.037415, 5e-7);
    EXPECT_EQ(gd4_ref_c6(model, 1, 2, 1, 1), gd4_ref_c6(model, 2, 1, 1, 1));
    EXPECT_EQ(gd4_ref_c6(model, 3, 1, 1, 1), 0.0);  // unused slot
    EXPECT_EQ(gd4_ref_c6(model, 1, 1, 1, 6), 0.0);  // element not in the molecule
}

TEST(D4Model, PresentElementsOnlySymmetricAndIndependentOfOrder) {
    // Repeated numbers, any order, values outside 1..118 and an element without references.
    const std::vector<int> a = {8, 1, 1, 6, 53, 0, 106, 6, 119, 112};
    std::vector<int> b(a.rbegin(), a.rend());
    gd4_model ma, mb;
    gd4_new_model(ma, a);
    gd4_new_model(mb, b);
    // The distinct elements of a that lie in 1..118. 0 and 119 drop out, and the repeated 1 and 6
    // count once.
    const int present[] = {1, 6, 8, 53, 106, 112};
    for (int Z = 1; Z <= 118; ++Z) {
        const bool here = std::find(std::begin(present), std::end(present), Z) != std::end(present);
        EXPECT_EQ(ma.ref[Z - 1], here ? gd4_get_nref(Z) : 0) << Z;
        EXPECT_EQ(ma.rcov[Z - 1], here ? gd4_get_rcov(Z) : 0.0) << Z;
    }
    EXPECT_EQ(ma.ref[105], 0);  // Z = 106 has no references
    EXPECT_EQ(ma.ref[111], 1);  // Z = 112 has one
    EXPECT_EQ(ma.eta[111], 0.0);
    // Six elements are present, but 106 has no references and gets no C6 entry, which leaves 1, 6,
    // 8, 53 and 112.
    EXPECT_EQ(ma.n_c6, 5);
    for (int A : present)
        for (int B : present)
            for (int r = 1; r <= 7; ++r)
                for (int s = 1; s <= 7; ++s) {
                    const double v = gd4_ref_c6(ma, r, s, A, B);
                    // Swapping the elements must swap the references with them: the value for
                    // reference r of A with s of B is stored as s of B with r of A.
                    EXPECT_EQ(v, gd4_ref_c6(ma, s, r, B, A));
                    EXPECT_EQ(v, gd4_ref_c6(mb, r, s, A, B));
                    if (A == 106 || B == 106 || r > gd4_get_nref(A) || s > gd4_get_nref(B)) EXPECT_EQ(v, 0.0);
                    else EXPECT_GT(v, 0.0);
                }

    // Building again into the same model leaves only the new molecule.
    gd4_new_model(ma, std::vector<int>{7}, 2.5);
    // The third argument of gd4_new_model sets ga, so a rebuild replaces the parameters as well as
    // the elements.
    EXPECT_EQ(ma.ga, 2.5);
    EXPECT_EQ(ma.n_c6, 1);
    EXPECT_EQ(ma.ref[0], 0);
    EXPECT_EQ(gd4_ref_c6(ma, 1, 1, 1, 1), 0.0);
    EXPECT_GT(gd4_ref_c6(ma, 1, 1, 7, 7), 0.0);

    // No atoms: an initialised, empty model whose energies are zero.
    gd4_model empty;
    gd4_new_model(empty, std::vector<int>{});
    EXPECT_TRUE(empty.initialized);
    EXPECT_EQ(empty.n_c6, 0);
    const Molecule mol = benzene();
    std::vector<double> cn, e, v;
    gd4_coordination_number(mol.numbers, mol.xyz, cn);
    // Twelve charges match benzene's twelve atoms, so the zero energy comes from the empty model
    // and not from an array of the wrong size.
    gd4_dispersion_update(empty, mol.numbers, mol.xyz, cn, std::vector<double>(12, 0.0), gd4_gfn2_params, e, v);
    EXPECT_EQ(sum(e), 0.0);
}

TEST(D4Model, ChargeScalingAndGaussianWeights) {
    gd4_model model;
    gd4_new_model(model, std::vector<int>{6, 1});
    // The last two arguments are the reference and the actual effective charge. An actual charge
    // at or below zero gives the upper limit exp(ga), with ga = 3 here, equal charges give exactly
    // 1, and a larger actual charge gives less than 1.
    EXPECT_EQ(gd4_zeta(model, 0.8, 4.0, -0.1), std::exp(3.0));
    EXPECT_EQ(gd4_zeta(model, 0.8, 4.0, 4.0), 1.0);
    EXPECT_LT(gd4_zeta(model, 0.8, 4.0, 5.0), 1.0);  // more positive: less polarisable

    const std::vector<int> z = {6, 1};
    Matrix gw, dgw;
    // A CN far beyond every reference: all weight on carbon's largest-CN reference (slot 5).
    gd4_weight_references(model, z, std::vector<double>{1000.0, 0.0}, std::vector<double>{0.0, 0.0}, gw, &dgw);
    for (int r = 0; r < 7; ++r) {
        // The expected scaling compares carbon's charge in reference r, 6 + q(r, 5), with that of
        // the neutral atom, 6. Only r = 4, the fifth slot counted from zero, may carry weight, and
        // there the Gaussian part must be exactly 1.
        const double zeta = gd4_zeta(model, model.eta[5] * model.gc, 6.0 + model.q(r, 5), 6.0);
        EXPECT_EQ(gw(r, 0), r == 4 ? zeta : 0.0) << r;
    }
    // Weights at a normal CN sum to about one (zeta ~ 1 at the reference charges).
    gd4_weight_references(model, z, std::vector<double>{3.0, 1.0}, std::vector<double>{0.0, 0.0}, gw, &dgw);
    double s = 0.0;
    for (int r = 0; r < 7; ++r) s += gw(r, 0);
    EXPECT_NEAR(s, 1.0, 0.05);
    // A charge beyond the effective nuclear charge: zeta = exp(ga), no derivative.
    gd4_weight_references(model, z, std::vector<double>{3.0, 1.0}, std::vector<double>{0.0, -1.5}, gw, &dgw);
    // Weights at the same CN but zero charge. Dividing them by their own zeta leaves the bare
    // Gaussian weight, which times exp(3) must give the weight at charge -1.5, where the effective
    // charge is 1 - 1.5 = -0.5.
    Matrix w0;
    gd4_weight_references(model, z, std::vector<double>{3.0, 1.0}, std::vector<double>{0.0, 0.0}, w0);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(dgw(r, 1), 0.0);
        EXPECT_NEAR(gw(r, 1), w0(r, 1) / gd4_zeta(model, model.eta[0] * 2.0, 1.0 + model.q(r, 0), 1.0) * std::exp(3.0),
                    1e-12);
    }
    // Exactly at the effective charge the derivative is 0 rather than 0 * infinity.
    gd4_weight_references(model, z, std::vector<double>{3.0, 1.0}, std::vector<double>{0.0, -1.0}, gw, &dgw);
    EXPECT_EQ(dgw(0, 1), 0.0);
    EXPECT_TRUE(std::isfinite(gw(0, 1)));
}

// ---------------------------------------------------------------------------------------------
// Energies and potential

TEST(D4Energy, PotentialIsTheChargeDerivative) {
    // Iodine, nitrogen, oxygen and hydrogen with charges of both signs.
    const Molecule mol = make_molecule({53, 1, 7, 8, 6, 1},
                                       {{{0, 0, 0}, {3.0, 0.2, 0}, {0.5, 3.9, 0.3}, {-3.1, 1.0, 1.2},
                                         {-1.0, -3.5, 0.4}, {-2.2, -4.8, 1.5}}});
    const std::vector<double> q = {-0.3, 0.25, -0.4, -0.5, 0.6, 0.35};
    gd4_model model;
    gd4_new_model(model, mol.numbers);
    std::vector<double> cn, e, v, e3;
    gd4_coordination_number(mol.numbers, mol.xyz, cn);
    // The final 0 leaves out the three-body term, so e holds the two-body energies alone. They are
    // needed again at the end of the test.
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, gd4_gfn2_params, e, v, 0);
    const double h = 1e-4;
    for (int a = 0; a < 6; ++a) {
        std::vector<double> qp = q, qm = q, ep, em;
        qp[a] += h;
        qm[a] -= h;
        // The CN stays fixed while one charge moves by h, so the difference quotient is the pure
        // charge derivative. The central form has an error of order h squared, about 1e-8, below
        // the tolerance.
        gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, qp, gd4_gfn2_params, ep, v, 0);
        gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, qm, gd4_gfn2_params, em, v, 0);
        std::vector<double> dummy;
        // The two displaced runs have overwritten v, so it is computed once more at the
        // undisplaced charges. The energies go into dummy to leave e untouched.
        gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, gd4_gfn2_params, dummy, v, 0);
        EXPECT_NEAR(v[a], (sum(ep) - sum(em)) / (2 * h), 1e-7) << "atom " << a + 1;
        // Guards against a potential that is zero everywhere, which could agree with an equally
        // flat energy.
        EXPECT_NE(v[a], 0.0);
    }
    // The three-body term does not depend on the charges and adds nothing to the potential.
    std::vector<double> e_all, v_all;
    gd4_three_body_energy(model, mol.numbers, mol.xyz, cn, gd4_gfn2_params, e3);
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, gd4_gfn2_params, e_all, v_all);
    EXPECT_EQ(v_all, v);
    // Exact equality requires the update to add the finished three-body energy of an atom to its
    // finished two-body energy in one addition. Mixing the terms during the sum would round
    // differently.
    for (int a = 0; a < 6; ++a) EXPECT_EQ(e_all[a], e[a] + e3[a]);
    EXPECT_NE(sum(e3), 0.0);
}

TEST(D4Energy, SmallAndDegenerateSystems) {
    const gd4_bj_params p = gd4_gfn2_params;
    gd4_model model;
    // One model covers the elements of all the small molecules below, since it holds nothing that
    // belongs to a geometry.
    gd4_new_model(model, std::vector<int>{1, 6, 106});
    std::vector<double> cn, e, v, e3;

    // One atom: everything zero.
    const Molecule one = make_molecule({6}, {{{0, 0, 0}}});
    gd4_coordination_number(one.numbers, one.xyz, cn);
    gd4_dispersion_update(model, one.numbers, one.xyz, cn, std::vector<double>{0.3}, p, e, v);
    EXPECT_EQ(cn, std::vector<double>{0.0});
    EXPECT_EQ(e, std::vector<double>{0.0});
    EXPECT_EQ(v, std::vector<double>{0.0});

    // H2: equal halves of the pair energy, equal potentials, no three-body term.
    const Molecule h2 = make_molecule({1, 1}, {{{0, 0, 0}, {0, 0, 1.4}}});
    gd4_coordination_number(h2.numbers, h2.xyz, cn);
    gd4_three_body_energy(model, h2.numbers, h2.xyz, cn, p, e3);
    EXPECT_EQ(e3, std::vector<double>(2, 0.0));
    gd4_dispersion_update(model, h2.numbers, h2.xyz, cn, std::vector<double>{0.0, 0.0}, p, e, v);
    EXPECT_EQ(e[0], e[1]);
    EXPECT_LT(e[0], 0.0);
    EXPECT_EQ(v[0], v[1]);

    // s6 = s8 = 0: no two-body term, but the three-body term is still added.
    const Molecule tri = make_molecule({1, 6, 1}, {{{0, 0, 0}, {2.0, 0.5, 0}, {4.0, 0, 0.3}}});
    const std::vector<double> q3 = {0.1, -0.2, 0.1};
    gd4_coordination_number(tri.numbers, tri.xyz, cn);
    gd4_bj_params no2 = p;
    no2.s6 = no2.s8 = 0.0;
    gd4_dispersion_update(model, tri.numbers, tri.xyz, cn, q3, no2, e, v);
    gd4_three_body_energy(model, tri.numbers, tri.xyz, cn, no2, e3);
    // With the two-body part exactly zero, the update must return the bits of the separate
    // three-body call. The potential comes from the two-body part alone and therefore vanishes.
    EXPECT_EQ(e, e3);
    EXPECT_NE(e[0], 0.0);
    EXPECT_EQ(v, std::vector<double>(3, 0.0));
    // s9 = 0: no three-body term at all.
    gd4_bj_params no3 = p;
    no3.s9 = 0.0;
    gd4_three_body_energy(model, tri.numbers, tri.xyz, cn, no3, e3);
    EXPECT_EQ(e3, std::vector<double>(3, 0.0));
    std::vector<double> e2only;
    gd4_dispersion_update(model, tri.numbers, tri.xyz, cn, q3, p, e2only, v, 0);
    gd4_dispersion_update(model, tri.numbers, tri.xyz, cn, q3, no3, e, v);
    // There are two ways to drop the three-body term, the final argument 0 and s9 = 0, and they
    // must agree bit for bit.
    EXPECT_EQ(e, e2only);

    // An element without references (Z = 106) counts in its neighbour's CN but has no C6.
    const Molecule heavy = make_molecule({6, 106, 1}, {{{0, 0, 0}, {3.5, 0, 0}, {0, 2.0, 0}}});
    const Molecule light = make_molecule({6, 1}, {{{0, 0, 0}, {0, 2.0, 0}}});
    std::vector<double> cnh, cnl, eh, el;
    gd4_coordination_number(heavy.numbers, heavy.xyz, cnh);
    gd4_coordination_number(light.numbers, light.xyz, cnl);
    EXPECT_GT(cnh[0], cnl[0]);
    EXPECT_GT(cnh[1], 0.0);
    Matrix gw, c6;
    gd4_weight_references(model, heavy.numbers, cnh, std::vector<double>(3, 0.0), gw);
    gd4_pair_c6(model, heavy.numbers, gw, c6);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(c6(1, b), 0.0);
    gd4_dispersion_update(model, heavy.numbers, heavy.xyz, cnh, std::vector<double>(3, 0.0), p, eh, v);
    EXPECT_EQ(eh[1], 0.0);

    // Atom numbers outside 1..118 take no part, not even in the CN.
    const Molecule ghost = make_molecule({6, 0, 1}, {{{0, 0, 0}, {1.0, 0, 0}, {0, 2.0, 0}}});
    gd4_coordination_number(ghost.numbers, ghost.xyz, cnh);
    // The ghost sits at 1.0 bohr, closer to carbon than the hydrogen at 2.0, so counting it at all
    // would change the CN.
    EXPECT_EQ(cnh[0], cnl[0]);
    EXPECT_EQ(cnh[1], 0.0);

    // Two atoms at the same place: their pair is skipped in the CN, the two-body sum and every
    // triple holding both.
    const Molecule dup = make_molecule({1, 1, 6}, {{{0, 0, 0}, {0, 0, 0}, {2.0, 0, 0}}});
    const Molecule single = make_molecule({1, 6}, {{{0, 0, 0}, {2.0, 0, 0}}});
    gd4_coordination_number(dup.numbers, dup.xyz, cn);
    gd4_coordination_number(single.numbers, single.xyz, cnl);
    EXPECT_EQ(cn[0], cnl[0]);
    // Both hydrogens are at the same distance from carbon and each adds the same amount. Doubling
    // is exact in binary floating point, so equality holds without a tolerance.
    EXPECT_EQ(cn[2], 2 * cnl[1]);
    gd4_three_body_energy(model, dup.numbers, dup.xyz, cn, p, e3);
    // Three atoms form a single triple, and it holds both coincident atoms, so nothing is left to
    // sum.
    EXPECT_EQ(e3, std::vector<double>(3, 0.0));
    gd4_dispersion_update(model, dup.numbers, dup.xyz, cn, std::vector<double>(3, 0.0), p, e, v);
    EXPECT_TRUE(std::isfinite(sum(e)));
    EXPECT_LT(e[0], 0.0);

    // An unbuilt model and arrays that do not fit the atoms give zeros.
    gd4_model unbuilt;
    gd4_dispersion_update(unbuilt, h2.numbers, h2.xyz, std::vector<double>{1, 1}, std::vector<double>{0, 0}, p, e, v);
    EXPECT_EQ(e, std::vector<double>(2, 0.0));
    // One coordination number for two atoms: the update checks the length and returns zeros sized
    // by the atom list.
    gd4_dispersion_update(model, h2.numbers, h2.xyz, std::vector<double>{1}, std::vector<double>{0, 0}, p, e, v);
    EXPECT_EQ(e, std::vector<double>(2, 0.0));
    gd4_coordination_number(h2.numbers, one.xyz, cn);
    EXPECT_EQ(cn, std::vector<double>(2, 0.0));
}

TEST(D4Energy, IndependentOfAtomOrderAndOfEarlierGeometries) {
    const Molecule mol = benzene();
    std::vector<double> q(12);
    // Carbons run from -0.030 to -0.035 and hydrogens from 0.030 to 0.035, which sums to zero. No
    // two atoms share a charge, so a charge assigned to the wrong atom would matter.
    for (int a = 0; a < 12; ++a) q[a] = a < 6 ? -0.03 - 0.001 * a : 0.03 + 0.001 * (a - 6);
    const double e_ref = total_energy(mol, q);

    // Reversed atom order.
    Molecule rev = mol;
    std::vector<double> qr(12);
    for (int a = 0; a < 12; ++a) {
        rev.numbers[a] = mol.numbers[11 - a];
        for (int c = 0; c < 3; ++c) rev.xyz(a, c) = mol.xyz(11 - a, c);
        qr[a] = q[11 - a];
    }
    // The reversed order adds the same terms in another sequence, which can change the last bits,
    // so this comparison needs a small tolerance.
    EXPECT_NEAR(total_energy(rev, qr), e_ref, 1e-15);

    // A model that has seen other geometries, charges and parameters gives the bits of a fresh one.
    gd4_model model;
    gd4_new_model(model, mol.numbers);
    Molecule moved = mol;
    moved.xyz(3, 2) += 0.3;
    std::vector<double> cn, cn_moved, e, v;
    gd4_coordination_number(mol.numbers, mol.xyz, cn);
    gd4_coordination_number(moved.numbers, moved.xyz, cn_moved);
    // The calls on this model change one thing after another: the geometry, then a2, then the
    // charges. The last call returns to the reference input, so anything kept from an earlier call
    // would show up in its energy.
    gd4_dispersion_update(model, moved.numbers, moved.xyz, cn_moved, q, gd4_gfn2_params, e, v);
    const double e_moved = sum(e);
    gd4_bj_params p2 = gd4_gfn2_params;
    p2.a2 = 4.0;
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, p2, e, v);
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, std::vector<double>(12, 0.1), gd4_gfn2_params, e, v);
    gd4_dispersion_update(model, mol.numbers, mol.xyz, cn, q, gd4_gfn2_params, e, v);
    EXPECT_EQ(sum(e), e_ref);
    EXPECT_EQ(total_energy(moved, q), e_moved);
    EXPECT_NE(e_moved, e_ref);
}

TEST(D4Energy, ThreeBodySumHasTheSameBitsForAnyThreadCount) {
    // A 90-atom stack of benzene rings and a few heavier atoms.
    Molecule mol;
    std::vector<int> z;
    std::vector<std::array<double, 3>> pos;
    const Molecule b = benzene();
    for (int layer = 0; layer < 7; ++layer)
        for (int a = 0; a < 12; ++a) {
            // Seven layers of twelve atoms give 84, and the six atoms added below bring the total
            // to 90.
            z.push_back(b.numbers[a]);
            pos.push_back({b.xyz(a, 0) + 0.4 * layer, b.xyz(a, 1), b.xyz(a, 2) + 6.4 * layer});
        }
    for (int k = 0; k < 6; ++k) {
        z.push_back(k % 2 ? 8 : 17);
        pos.push_back({9.0 + 0.7 * k, 1.5 * k, 3.0 * k});
    }
    mol = make_molecule(z, pos);
    const int n = static_cast<int>(z.size());
    // The thread setting outlives the test, so it is saved here and put back after the loop for
    // the tests that follow.
    const int saved = omp_get_max_threads();
    std::vector<std::vector<double>> results;
    // The single-threaded run comes first and is the reference for the other two. Model and
    // coordination numbers are rebuilt under each setting, so they are covered too.
    for (int threads : {1, 8, 3}) {
        omp_set_num_threads(threads);
        gd4_model model;
        gd4_new_model(model, mol.numbers);
        std::vector<double> cn, e3;
        gd4_coordination_number(mol.numbers, mol.xyz, cn);
        gd4_three_body_energy(model, mol.numbers, mol.xyz, cn, gd4_gfn2_params, e3);
        results.push_back(e3);
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(results[0].size(), static_cast<std::size_t>(n));
    for (std::size_t t = 1; t < results.size(); ++t)
        EXPECT_EQ(std::memcmp(results[0].data(), results[t].data(), n * sizeof(double)), 0) << "run " << t;
    EXPECT_NE(sum(results[0]), 0.0);
}

}  // namespace
}  // namespace pravik
