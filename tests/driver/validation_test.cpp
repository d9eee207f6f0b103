// Validation modes: the convention probe finds a deliberately swapped and negated g-shell
// convention and restores orthonormal MOs; the overlap test's lines on real files.
#include "driver/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "linalg/linalg.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "core/fchk_basis.h"
#include "driver/input.h"
#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

wavefunction load_with_mos(const std::string& rel) {
    wavefunction wf;
    int status = -1;
    fchk_read_mo_records = true;
    parse_fchk_file(test::testdata(rel), wf, status);
    fchk_read_mo_records = false;
    EXPECT_EQ(status, 0);
    return wf;
}

// Two atoms with one g shell each: unlike on a single centre, the overlap between the shells
// changes when the m = +1/-1 pair is swapped, so a wrong convention shows in C^T S C.
wavefunction two_g_centres() {
    wavefunction wf;
    wf.n_atoms = 2;
    wf.atomic_numbers = {2, 2};
    wf.nuclear_charges = {2.0, 2.0};
    wf.coords.assign(2, 3, 0.0);
    wf.coords(1, 0) = 1.0;
    wf.coords(1, 1) = 0.3;
    wf.coords(1, 2) = 0.2;
    wf.atom_symbols = {"He", "He"};
    wf.n_shells = 2;
    wf.n_prims = 2;
    wf.shell_atom = {1, 2};
    wf.shell_l = {4, 4};
    wf.shell_nprim = {1, 1};
    wf.shell_first_prim = {1, 2};
    wf.prim_exp = {0.8, 0.8};
    wf.prim_coef = {lorvi_norm_factor(0.8, 4), lorvi_norm_factor(0.8, 4)};
    build_ao_index(wf);
    int ierr = 0;
    compute_overlap_ao(wf, ierr);
    EXPECT_EQ(ierr, 0);
    // Orthonormal MOs: C = S^-1/2.
    const int n = wf.n_ao;
    Matrix A = wf.S_ao, V;
    std::vector<double> w;
    sym_eigen(A, w, V);
    Matrix X(n, n, 0.0);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) X(i, k) = V(i, k) / std::sqrt(w[k]);
    blas_gemm('N', 'T', 1.0, X, V, 0.0, wf.mo_coeffs);
    wf.n_mo = n;
    return wf;
}

TEST(ConventionProbe, RestoresSwappedAndNegatedGFunctions) {
    wavefunction wf = two_g_centres();
    ASSERT_EQ(wf.n_ao, 18);
    const Matrix original = wf.mo_coeffs;
    EXPECT_LT(orthonormality_residual(wf.mo_coeffs, wf.S_ao), 1e-10);
    // Swap the m = +1/-1 pair and negate the m = 0 function of both g shells.
    for (int s = 0; s < wf.n_shells; ++s) {
        const int f = wf.shell_first_ao[s] - 1;
        for (int j = 0; j < wf.n_mo; ++j) {
            std::swap(wf.mo_coeffs(f + 1, j), wf.mo_coeffs(f + 2, j));
            wf.mo_coeffs(f, j) = -wf.mo_coeffs(f, j);
        }
    }
    EXPECT_GT(orthonormality_residual(wf.mo_coeffs, wf.S_ao), 1e-3);

    testing::internal::CaptureStdout();
    const int status = run_convention_probe(wf);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("  L=4 : 2 shells, 9 AOs/shell, 16 pair-swap perms \u00d7 512 signs\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    scanned 2 of 16 perms \u00d7 all signs; best residual = "), std::string::npos) << out;
    EXPECT_NE(out.find("    perm = [ 1 3 2 4 5 6 7 8 9 ]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    \u03c3    = [ -1 +1 +1 +1 +1 +1 +1 +1 +1 ]\n"), std::string::npos) << out;
    double worst = 0.0;
    for (std::size_t i = 0; i < original.data.size(); ++i)
        worst = std::max(worst, std::fabs(original.data[i] - wf.mo_coeffs.data[i]));
    EXPECT_EQ(worst, 0.0);
}

TEST(ConventionProbe, NoGShellsLeavesMosAndJudgesThem) {
    wavefunction wf = load_with_mos("psi4/fchk/h2o_hf_ccpvdz.fchk");
    testing::internal::CaptureStdout();
    const int status = run_convention_probe(wf);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find("  L="), std::string::npos) << out;
    // A spoiled MO set fails the final residual.
    for (int i = 0; i < wf.n_ao; ++i) wf.mo_coeffs(i, 0) *= 1.01;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_convention_probe(wf), 1);
    testing::internal::GetCapturedStdout();
}

TEST(OverlapTest, PassAndFailLines) {
    wavefunction wf = load_with_mos("psi4/fchk/h2o_hf_631gd_cart.fchk");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(print_overlap_test(wf, false, 0.0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("    Tr(D_ao*S_ao) =     10.000000\n    N_electrons   = 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    max |CtSC - I|_ij             = "), std::string::npos) << out;
    wf.n_electrons = 11;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(print_overlap_test(wf, false, 0.0));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n  RESULT: FAIL   (deviation   1.00E+00)\n"), std::string::npos) << out;
    // The archive variant: its own count, no fingerprints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(print_overlap_test(wf, true, 11.0));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Overlap validation:  Tr(DMNAO)  vs  N_electrons\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Tr(DMNAO)    =     11.000000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("fingerprints"), std::string::npos) << out;
}

// The density's electron count against the stated one: 1e-3 electrons per 100 electrons, at
// least 1e-3; a count that is no finite number never passes.
TEST(ElectronCountCheck, ThresholdScalesWithTheElectronCount) {
    const struct {
        double trace;
        int n;
        bool refused;
    } cases[] = {
        {2.0009, 2, false},      {2.0011, 2, true},      {1.9989, 2, true},       {1000.0099, 1000, false},
        {1000.0101, 1000, true}, {0.0, 0, false},         {120.0, 70, true},       {std::nan(""), 2, true},
        {HUGE_VAL, 2, true},     {-HUGE_VAL, 2, true},    {1e300, 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(!electron_count_mismatch(c.trace, c.n).empty(), c.refused) << c.trace;
    const std::vector<std::string> lines = electron_count_mismatch(120.0, 70);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  ERROR: the density holds 120.000000 electrons (Tr(D*S)), but the input states 70 electrons.");
    EXPECT_EQ(electron_count_mismatch(1e300, 0)[0],
              "  ERROR: the density holds 1.000000E+300 electrons (Tr(D*S)), but the input states 0 electrons.");
}

// Atoms closer than 0.01 Angstrom, named with their symbols and distance; atoms that share an x
// coordinate but lie apart are no pair.
TEST(CoincidentAtoms, FirstCloserPairNamed) {
    wavefunction wf;
    wf.n_atoms = 4;
    wf.coords.assign(4, 3, 0.0);
    const double xyz[4][3] = {{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {2.0, 0.0, 0.0}, {0.0, 1.0, 0.009}};
    for (int a = 0; a < 4; ++a)
        for (int c = 0; c < 3; ++c) wf.coords(a, c) = xyz[a][c];
    wf.atom_symbols = {"C", "H", "N", "O"};
    std::vector<std::string> lines = coincident_atoms(wf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  ERROR: atom 2 (H) and atom 4 (O) are 0.009000 Angstrom apart (less than 0.01 Angstrom).");
    wf.coords(3, 2) = 0.0101;
    EXPECT_TRUE(coincident_atoms(wf).empty());
    wf.coords(3, 0) = std::nan("");
    EXPECT_TRUE(coincident_atoms(wf).empty());
}

// A coordinate beyond 1e4 Angstrom (or not a number) names its atom and value; 1e4 itself passes.
TEST(FarAtoms, FirstAtomBeyondTheBoundNamed) {
    wavefunction wf;
    wf.n_atoms = 3;
    wf.coords.assign(3, 3, 0.0);
    wf.atom_symbols = {"H", "O", "H"};
    wf.coords(0, 0) = -1.0e4;
    wf.coords(2, 1) = 1.0e4;
    EXPECT_TRUE(far_atoms(wf).empty());
    struct Case {
        int atom, axis;
        double value;
        std::string line;
    };
    const Case cases[] = {
        {1, 2, 1.0e7, "  ERROR: atom 2 (O) lies at z = 1.000000E+07 Angstrom, beyond the 1E+04 Angstrom from the origin "
                      "within which the model computes sensibly."},
        {0, 0, -10000.5, "  ERROR: atom 1 (H) lies at x = -1.000050E+04 Angstrom, beyond the 1E+04 Angstrom from the "
                         "origin within which the model computes sensibly."},
        {2, 1, std::nan(""), "  ERROR: atom 3 (H) lies at y = NaN Angstrom, beyond the 1E+04 Angstrom from the origin "
                             "within which the model computes sensibly."},
    };
    for (const Case& c : cases) {
        wavefunction w = wf;
        w.coords(c.atom, c.axis) = c.value;
        const std::vector<std::string> lines = far_atoms(w);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.line);
    }
}

// Pairs nearer than 0.5 Angstrom but not refused get one warning each, in atom order, at most
// max_lines of them; a pair a hair farther than 0.5 and the refused 0.009 are no such pair.
TEST(CloseAtoms, PairsBetweenTheRefusalAndAnyBondNamed) {
    wavefunction wf;
    wf.n_atoms = 5;
    wf.coords.assign(5, 3, 0.0);
    wf.atom_symbols = {"C", "H", "H", "O", "N"};
    const double xyz[5][3] = {{0.0, 0.0, 0.0}, {5.0, 0.0, 0.0}, {0.0, 0.02, 0.0}, {5.3, 0.4, 0.0}, {10.0, 0.0, 0.5}};
    for (int a = 0; a < 5; ++a)
        for (int c = 0; c < 3; ++c) wf.coords(a, c) = xyz[a][c];
    std::vector<std::string> lines = close_atoms(wf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  WARNING: atom 1 (C) and atom 3 (H) are 0.020000 Angstrom apart, closer than any bond (0.5 "
                        "Angstrom); check the geometry.");
    EXPECT_EQ(lines[1], "  WARNING: atom 2 (H) and atom 4 (O) are 0.500000 Angstrom apart, closer than any bond (0.5 "
                        "Angstrom); check the geometry.");
    lines = close_atoms(wf, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  WARNING: ... and 1 more pairs of atoms closer than 0.5 Angstrom.");
    wf.coords(3, 1) = 0.4000001;  // 0.5 Angstrom and a little more
    wf.coords(2, 1) = 0.009;      // refused by coincident_atoms, not warned
    EXPECT_TRUE(close_atoms(wf).empty());
}

void expect_no_geometry_guard_fires(std::initializer_list<const char*> files) {
    for (const char* rel : files) {
        wavefunction wf;
        int status = -1;
        test::capture_stdout([&] { read_input_file(test::testdata(rel), wf, status); });
        ASSERT_EQ(status, 0) << rel;
        EXPECT_TRUE(far_atoms(wf).empty()) << rel;
        EXPECT_TRUE(close_atoms(wf).empty()) << rel;
        EXPECT_TRUE(coincident_atoms(wf).empty()) << rel;
    }
}

// Neither guard fires on the geometries of the test data: the shortest bond (H2, 0.74 Angstrom)
// is no close pair.
TEST(GeometryGuards, RealGeometriesPass) {
    expect_no_geometry_guard_fires({"psi4/fchk/h2_hf_ccpvdz.fchk", "obabel/single/water.xyz"});
}

// The largest structure (a protein fragment, 29 Angstrom from its origin) is no far atom.
TEST(GeometryGuards, RealGeometriesOfOtherProjectsPass) {
    expect_no_geometry_guard_fires({"external/iodata/geometry/2luv.pdb", "external/cclib/fchk/g16_dvb_sp.fchk"});
}

}  // namespace
}  // namespace pravik
