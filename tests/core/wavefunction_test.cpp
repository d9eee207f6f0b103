/*
 * Tests the numerical helpers around the wavefunction record on tiny systems whose results can be
 * worked out by hand. Shell lists go through the AO index builder; orbital coefficients and
 * occupations go through the density build, whose D_ao then feeds trace_DS together with an
 * overlap matrix. Most inputs come from two small builders, and an independent serial sum serves
 * as the reference for spin densities. Status integers are preset or compared so that failures are
 * told apart from successes. The remaining tests cover SP-shell expansion, the NBO record, and the
 * printed summaries, which are captured from stdout and compared as text.
 */
#include "core/wavefunction.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

namespace pravik {
namespace {

using test::capture_stdout;

// Fills only the shell count, angular momenta and owning atoms, which is enough for
// build_ao_index; primitives stay unset. Both vectors need one entry per shell, and atoms are
// numbered from 1.
wavefunction shells_record(const std::vector<int>& ls, const std::vector<int>& atoms) {
    wavefunction wf;
    wf.n_shells = static_cast<int>(ls.size());
    wf.shell_l = ls;
    wf.shell_atom = atoms;
    return wf;
}

// The expected m order is 0, +1, -1, +2, -2 and so on, except for p, where it is +1, -1, 0 to
// match x, y, z. Code that indexes AOs by position depends on this exception.
TEST(Wavefunction, BuildAoIndexTable) {
    // l and atom are the input; the other vectors are expected output. Atom, shell and first-AO
    // numbers count from 1 although the vectors themselves index from 0. In "s p on two atoms" the
    // shells hold 1, 3 and 1 functions, so they start at AOs 1, 2 and 5.
    struct Case {
        const char* name;
        std::vector<int> l, atom;
        std::vector<int> m, ao_atom, ao_shell, first_ao;
    };
    const std::vector<Case> cases = {
        {"no shells", {}, {}, {}, {}, {}, {}},
        {"s", {0}, {1}, {0}, {1}, {1}, {1}},
        {"p gives x y z", {1}, {2}, {1, -1, 0}, {2, 2, 2}, {1, 1, 1}, {1}},
        {"d", {2}, {1}, {0, 1, -1, 2, -2}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1}},
        {"s p on two atoms", {0, 1, 0}, {1, 1, 2}, {0, 1, -1, 0, 0}, {1, 1, 1, 1, 2}, {1, 2, 2, 2, 3}, {1, 2, 5}},
        {"f", {3}, {1}, {0, 1, -1, 2, -2, 3, -3}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1}},
    };
    for (const auto& c : cases) {
        wavefunction wf = shells_record(c.l, c.atom);
        build_ao_index(wf);
        EXPECT_EQ(wf.n_ao, static_cast<int>(c.m.size())) << c.name;
        EXPECT_EQ(wf.ao_m, c.m) << c.name;
        EXPECT_EQ(wf.ao_atom, c.ao_atom) << c.name;
        EXPECT_EQ(wf.ao_shell, c.ao_shell) << c.name;
        EXPECT_EQ(wf.shell_first_ao, c.first_ao) << c.name;
    }
    // l = 7: 15 functions ending with +7, -7.
    wavefunction wf = shells_record({7}, {1});
    build_ao_index(wf);
    ASSERT_EQ(wf.n_ao, 15);
    // With m = 0 at index 0, +m sits at index 2m - 1 and -m at 2m, so for l = 7 the last pair
    // lands at 13 and 14.
    EXPECT_EQ(wf.ao_m[13], 7);
    EXPECT_EQ(wf.ao_m[14], -7);
    EXPECT_EQ(wf.ao_l[14], 7);
}

// Fields are first moved away from their defaults so that a forgotten reset shows up. Two defaults
// are not zero or empty: multiplicity returns to 1 and density_source to "SCF".
TEST(Wavefunction, ClearResetsButKeepsMoTotal) {
    wavefunction wf = shells_record({0, 1}, {1, 1});
    build_ao_index(wf);
    wf.n_atoms = 2;
    wf.atomic_numbers = {1, 8};
    wf.coords.assign(2, 3, 1.0);
    wf.multiplicity = 3;
    wf.charge = -1;
    wf.n_mo = 4;
    // Differs from n_mo = 4, so the check after clearing can tell a kept total from one recomputed
    // or copied from n_mo.
    wf.n_mo_total = 17;
    wf.unrestricted = wf.rohf = wf.post_hf_density = wf.geometry_only = wf.has_S = wf.has_D = true;
    wf.density_source = "NO";
    wf.source_file = "x.fchk";
    wf.input_format = 3;
    wf.has_fatal_message = true;
    wf.fatal_message = "boxed";
    wf.has_reader_notes = true;
    wf.reader_notes = "note";
    wf.D_alpha.assign(4, 4, 1.0);
    wf_clear(wf);
    EXPECT_EQ(wf.multiplicity, 1);
    EXPECT_EQ(wf.density_source, "SCF");
    EXPECT_EQ(wf.n_mo_total, 17);
    EXPECT_EQ(wf.n_atoms, 0);
    EXPECT_EQ(wf.n_ao, 0);
    EXPECT_EQ(wf.n_mo, 0);
    EXPECT_EQ(wf.charge, 0);
    EXPECT_EQ(wf.input_format, 0);
    EXPECT_TRUE(wf.source_file.empty());
    EXPECT_FALSE(wf.unrestricted || wf.rohf || wf.post_hf_density || wf.geometry_only || wf.has_S || wf.has_D);
    EXPECT_TRUE(wf.atomic_numbers.empty() && wf.coords.empty() && wf.ao_m.empty() && wf.D_alpha.empty());
    EXPECT_FALSE(wf.has_fatal_message || wf.has_reader_notes);
    EXPECT_TRUE(wf.fatal_message.empty() && wf.reader_notes.empty());
}

// Three AOs, three MOs with simple coefficients.
wavefunction mo_record(const std::vector<double>& occ) {
    wavefunction wf;
    wf.n_ao = 3;
    wf.n_mo = static_cast<int>(occ.size());
    wf.mo_coeffs.assign(3, wf.n_mo, 0.0);
    // Each row here is one orbital, while mo_coeffs stores orbitals as columns, so the fill below
    // transposes.
    const double c[3][3] = {{0.6, 0.8, 0.0}, {0.8, -0.6, 0.1}, {0.2, 0.3, 0.9}};
    // Orbitals beyond the third reuse the same rows shifted by 0.01 per block, which keeps them
    // distinguishable. Orbital index 4, for example, becomes 0.81, -0.59, 0.11.
    for (int k = 0; k < wf.n_mo; ++k)
        for (int i = 0; i < 3; ++i) wf.mo_coeffs(i, k) = c[k % 3][i] + 0.01 * (k / 3);
    wf.mo_occ = occ;
    return wf;
}

// Serial sum of w(occ, k) * C(i,k) * C(j,k) to check the library build against. A spin_filter of 1
// keeps orbitals with spin 1, 2 keeps the others, and 0 takes all of them. With no spins stored
// the filter has no effect.
double reference_density(const wavefunction& wf, int i, int j, double (*w)(double, int), int spin_filter) {
    double s = 0.0;
    for (int k = 0; k < wf.n_mo; ++k) {
        if (std::fabs(wf.mo_occ[k]) < 1e-14) continue;
        if (spin_filter > 0 && !wf.mo_spin.empty() && (wf.mo_spin[k] == 1) != (spin_filter == 1)) continue;
        s += w(wf.mo_occ[k], k) * wf.mo_coeffs(i, k) * wf.mo_coeffs(j, k);
    }
    return s;
}

// The comparison is tight enough to notice the 1e-15 occupation: it would add 6.4e-16 to D(0,0) =
// 0.72, about six units in the last place, where EXPECT_DOUBLE_EQ accepts four.
TEST(Wavefunction, BuildDClosedShellIgnoresTinyOccupationAndDropsSpinBlocks) {
    wavefunction wf = mo_record({2.0, 1e-15, 0.0});
    // Spin blocks left from an earlier open-shell build must not survive a closed-shell build.
    wf.D_alpha.assign(3, 3, 7.0);
    wf.D_beta.assign(3, 3, 7.0);
    int ierr = -1;
    build_D_from_MOs(wf, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(wf.has_D);
    EXPECT_TRUE(wf.D_alpha.empty());
    EXPECT_TRUE(wf.D_beta.empty());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(wf.D_ao(i, j), 2.0 * wf.mo_coeffs(i, 0) * wf.mo_coeffs(j, 0));
}

// In restricted open-shell mode a doubly occupied orbital contributes once to each spin and a
// singly occupied one to alpha only. Occupations 2, 1, 0 therefore put orbitals 0 and 1 in alpha
// and orbital 0 alone in beta.
TEST(Wavefunction, BuildDRestrictedOpenShell) {
    wavefunction wf = mo_record({2.0, 1.0, 0.0});
    wf.rohf = true;
    int ierr = -1;
    build_D_from_MOs(wf, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double a = wf.mo_coeffs(i, 0) * wf.mo_coeffs(j, 0) + wf.mo_coeffs(i, 1) * wf.mo_coeffs(j, 1);
            double b = wf.mo_coeffs(i, 0) * wf.mo_coeffs(j, 0);
            EXPECT_NEAR(wf.D_alpha(i, j), a, 1e-15);
            EXPECT_NEAR(wf.D_beta(i, j), b, 1e-15);
            EXPECT_DOUBLE_EQ(wf.D_ao(i, j), wf.D_alpha(i, j) + wf.D_beta(i, j));
        }
}

TEST(Wavefunction, BuildDUnrestricted) {
    // Combined with the spins below, alpha collects orbitals 0, 1 and 3, the last at half weight,
    // and beta collects 2 and 5. Orbital 4 is beta but empty. The spins are interleaved on purpose
    // of coverage: a build that assumed all alpha orbitals come first would fail.
    wavefunction wf = mo_record({1.0, 1.0, 1.0, 0.5, 0.0, 1.0});
    wf.unrestricted = true;
    wf.mo_spin = {1, 1, 2, 1, 2, 2};
    int ierr = -1;
    build_D_from_MOs(wf, ierr);
    ASSERT_EQ(ierr, 0);
    auto occ = [](double n, int) { return n; };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(wf.D_alpha(i, j), reference_density(wf, i, j, occ, 1), 1e-14);
            EXPECT_NEAR(wf.D_beta(i, j), reference_density(wf, i, j, occ, 2), 1e-14);
            EXPECT_DOUBLE_EQ(wf.D_ao(i, j), wf.D_alpha(i, j) + wf.D_beta(i, j));
        }
    // Unrestricted flag without spins: closed-shell formula over all MOs.
    wf.mo_spin.clear();
    build_D_from_MOs(wf, ierr);
    ASSERT_EQ(ierr, 0);
    // The spin blocks filled by the previous build must be dropped here, otherwise they would no
    // longer add up to D_ao.
    EXPECT_TRUE(wf.D_alpha.empty());
    EXPECT_NEAR(wf.D_ao(1, 2), reference_density(wf, 1, 2, occ, 0), 1e-14);
}

// Status 1 means coefficients or occupations are missing; status 2 means the counts are zero or
// disagree with the array sizes.
TEST(Wavefunction, BuildDFailuresLeaveRecordUnchanged) {
    // spoil breaks one precondition of an otherwise valid three-orbital record, and ierr is the
    // status the build must then return.
    struct Case {
        const char* name;
        void (*spoil)(wavefunction&);
        int ierr;
    };
    const std::vector<Case> cases = {
        {"no coefficients", [](wavefunction& w) { w.mo_coeffs.clear(); }, 1},
        {"no occupations", [](wavefunction& w) { w.mo_occ.clear(); }, 1},
        {"n_ao zero", [](wavefunction& w) { w.n_ao = 0; }, 2},
        {"n_mo zero", [](wavefunction& w) { w.n_mo = 0; }, 2},
        {"no orbital kept: n_ao rows, no column", [](wavefunction& w) {
             // The occupations are empty here as well, yet the expected status is 2, so the zero
             // orbital count has to take precedence over the missing-array test.
             w.n_mo = 0;
             w.mo_coeffs.assign(3, 0);
             w.mo_occ.clear();
         }, 2},
        {"coefficient rows differ from n_ao", [](wavefunction& w) { w.n_ao = 4; }, 2},
        {"too few occupations", [](wavefunction& w) { w.mo_occ.resize(1); }, 2},
        {"too few spins", [](wavefunction& w) { w.unrestricted = true; w.mo_spin = {1}; }, 2},
    };
    for (const auto& c : cases) {
        wavefunction wf = mo_record({2.0, 2.0, 0.0});
        // A sentinel that no failed build may overwrite; has_D must stay false too.
        wf.D_ao.assign(3, 3, 5.0);
        c.spoil(wf);
        int ierr = 0;
        build_D_from_MOs(wf, ierr);
        EXPECT_EQ(ierr, c.ierr) << c.name;
        EXPECT_FALSE(wf.has_D) << c.name;
        EXPECT_EQ(wf.D_ao(0, 0), 5.0) << c.name;
    }
}

TEST(Wavefunction, BuildDAndTraceDoNotDependOnThreadCount) {
    // A larger random-like system: compare 1 and 4 threads.
    const int n = 37, nmo = 23;
    wavefunction wf;
    wf.n_ao = n;
    wf.n_mo = nmo;
    wf.mo_coeffs.assign(n, nmo);
    // The quadratic term in k keeps the columns from being simple shifts of one another, and the
    // values are reproducible without a random generator.
    for (int k = 0; k < nmo; ++k)
        for (int i = 0; i < n; ++i) wf.mo_coeffs(i, k) = std::sin(1.3 * i + 0.7 * k * k + 0.1);
    for (int k = 0; k < nmo; ++k) wf.mo_occ.push_back(k < 10 ? 2.0 : (k < 15 ? 0.3 : 0.0));
    wf.S_ao.assign(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) wf.S_ao(i, j) = std::exp(-0.2 * std::abs(i - j));
    wf.has_S = true;
    int ierr = 0;
    omp_set_num_threads(1);
    build_D_from_MOs(wf, ierr);
    // A copy is needed because the second build overwrites D_ao.
    Matrix d1 = wf.D_ao;
    double t1 = trace_DS(wf, ierr);
    omp_set_num_threads(4);
    build_D_from_MOs(wf, ierr);
    double t4 = trace_DS(wf, ierr);
    // The thread setting outlives this test, so it is put back to one before the assertions.
    omp_set_num_threads(1);
    EXPECT_EQ(wf.D_ao.data, d1.data);  // each element summed in the same order
    // The trace gets a relative tolerance, unlike the matrix, because partial sums of a
    // floating-point total may be combined in a different order when the thread count changes.
    EXPECT_NEAR(t1, t4, 1e-12 * std::fabs(t1));
    double ref = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ref += wf.D_ao(i, j) * wf.S_ao(j, i);
    EXPECT_NEAR(t1, ref, 1e-12 * std::fabs(ref));
}

// trace_DS needs both the has_S flag and an overlap matrix matching n_ao; lacking either, it
// returns 0 with status 1. Callers must read the status, since 0 alone is ambiguous.
TEST(Wavefunction, TraceDSStatus) {
    wavefunction wf = mo_record({2.0});
    int ierr = 0;
    build_D_from_MOs(wf, ierr);
    EXPECT_EQ(trace_DS(wf, ierr), 0.0);
    EXPECT_EQ(ierr, 1);  // no S
    wf.S_ao.assign(3, 3, 0.0);
    for (int i = 0; i < 3; ++i) wf.S_ao(i, i) = 1.0;
    EXPECT_EQ(trace_DS(wf, ierr), 0.0);
    EXPECT_EQ(ierr, 1);  // has_S still false
    wf.has_S = true;
    // With a unit overlap the trace reduces to the occupation times the squared norm of the
    // orbital: 2 * (0.36 + 0.64 + 0.04) = 2.08.
    double c2 = 0.0;
    for (int i = 0; i < 3; ++i) c2 += wf.mo_coeffs(i, 0) * wf.mo_coeffs(i, 0);
    EXPECT_NEAR(trace_DS(wf, ierr), 2.0 * c2, 1e-14);
    EXPECT_EQ(ierr, 0);
    wf.S_ao.assign(2, 2, 1.0);  // wrong shape
    EXPECT_EQ(trace_DS(wf, ierr), 0.0);
    EXPECT_EQ(ierr, 1);
}

// An occupation's deviation is its distance from the nearest integer value allowed for the spin
// treatment, and those above the tolerance are counted. A nonzero count sets post_hf_density and
// turns the source into "NO".
TEST(Wavefunction, FractionalOccupationsTable) {
    struct Case {
        const char* name;
        std::vector<double> occ;
        bool unrestricted, rohf;
        int count;
        double max_dev;
        const char* source;
    };
    // An occupation of 2 deviates by 1.0 in an unrestricted record, but by nothing once rohf is
    // set, even with unrestricted also true. The maximum deviation is reported even when nothing
    // is counted, as with 1.9995 giving 5e-4.
    const std::vector<Case> cases = {
        {"tiny deviation", {2.0, 1.9995}, false, false, 0, 5e-4, "SCF"},
        {"fractional", {2.0, 1.998}, false, false, 1, 2e-3, "NO"},
        {"unrestricted 2 counts", {1.0, 2.0}, true, false, 1, 1.0, "NO"},
        {"rohf allows 2", {2.0, 1.0, 0.0}, true, true, 0, 0.0, "SCF"},
        {"natural orbitals", {1.98, 1.5, 0.5, 0.02}, false, false, 4, 0.5, "NO"},
        {"exactly tol is not counted", {1.999}, false, false, 0, 1e-3, "SCF"},
    };
    for (const auto& c : cases) {
        wavefunction wf;
        wf.mo_occ = c.occ;
        wf.n_mo = static_cast<int>(c.occ.size());
        wf.unrestricted = c.unrestricted;
        wf.rohf = c.rohf;
        int count = -1;
        double dev = -1;
        detect_fractional_occupations(wf, 1e-3, &count, &dev);
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_NEAR(dev, c.max_dev, 1e-12) << c.name;
        EXPECT_EQ(wf.post_hf_density, c.count > 0) << c.name;
        EXPECT_EQ(wf.density_source, c.source) << c.name;
    }
    // Without occupations the flag is still reset and the count written, but the existing
    // density_source is left alone.
    wavefunction empty;
    empty.density_source = "custom";
    empty.post_hf_density = true;
    int count = -1;
    detect_fractional_occupations(empty, 1e-3, &count);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(empty.post_hf_density);
    EXPECT_EQ(empty.density_source, "custom");
}

TEST(Wavefunction, ExpandSpShells) {
    wavefunction wf;
    wf.n_shells = 2;
    // An angular momentum of -1 marks a combined SP shell, which expansion replaces by an s shell
    // followed by a p shell on the same atom.
    wf.shell_l = {0, -1};
    wf.shell_atom = {1, 2};
    wf.shell_nprim = {1, 2};
    wf.shell_first_prim = {1, 2};
    wf.n_prims = 3;
    wf.prim_exp = {10.0, 3.0, 0.5};
    wf.prim_coef = {1.0, 0.4, 0.6};
    // Runs parallel to prim_coef and holds the p coefficients; the s shell's slot is just a
    // placeholder.
    std::vector<double> sp = {0.0, 0.7, 0.3};
    int ierr = -1;
    expand_sp_shells(wf, sp, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(wf.n_shells, 3);
    EXPECT_EQ(wf.shell_l, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(wf.shell_atom, (std::vector<int>{1, 2, 2}));
    // The s and p parts do not share primitives: exponents 3.0 and 0.5 are duplicated, so the p
    // shell starts at primitive 4 and the total grows from 3 to 5.
    EXPECT_EQ(wf.shell_first_prim, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(wf.n_prims, 5);
    EXPECT_EQ(wf.prim_exp, (std::vector<double>{10.0, 3.0, 0.5, 3.0, 0.5}));
    EXPECT_EQ(wf.prim_coef, (std::vector<double>{1.0, 0.4, 0.6, 0.7, 0.3}));
    // The AO count is refreshed as part of the expansion: 1 + 1 + 3 functions.
    EXPECT_EQ(wf.n_ao, 5);
    // Primitive range outside the arrays: status 1, record unchanged.
    wavefunction bad = wf;
    bad.shell_l[2] = -1;
    // Primitive 5 lies beyond the three entries of sp, so the range must be rejected before
    // anything is expanded.
    bad.shell_first_prim[2] = 5;
    expand_sp_shells(bad, sp, ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(bad.n_shells, 3);
}

// get_dmnao adds the spin matrices when the record is open-shell and both are present, and
// otherwise returns the total. The spin sum 1.25 differs from the stored total 1.5, which reveals
// the branch taken. Freeing resets counts, flags and arrays but keeps source_file.
TEST(Wavefunction, GetDmnaoAndFree) {
    nbo49data nbo;
    EXPECT_TRUE(get_dmnao(nbo).empty());
    nbo.dmnao_total.assign(2, 2, 1.5);
    Matrix t = get_dmnao(nbo);
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.data, nbo.dmnao_total.data);
    nbo.open_shell = true;
    nbo.dmnao_alpha.assign(2, 2, 1.0);
    nbo.dmnao_beta.assign(2, 2, 0.25);
    EXPECT_EQ(get_dmnao(nbo)(1, 0), 1.25);
    nbo.dmnao_beta.clear();  // one spin missing: total
    EXPECT_EQ(get_dmnao(nbo)(1, 0), 1.5);
    nbo.source_file = "a.49";
    nbo.n_ao = nbo.n_nao = nbo.n_nmb = nbo.n_atoms = nbo.n_shells = nbo.n_prims = 3;
    nbo.has_basis = true;
    nbo.loaded = 1;
    nbo.nao_atom_map = {0, 1};
    nbo49_data_free(nbo);
    EXPECT_EQ(nbo.source_file, "a.49");
    EXPECT_EQ(nbo.n_ao + nbo.n_nao + nbo.n_nmb + nbo.n_atoms + nbo.n_shells + nbo.n_prims, 0);
    EXPECT_FALSE(nbo.open_shell || nbo.has_basis);
    EXPECT_EQ(nbo.loaded, 0);
    EXPECT_TRUE(nbo.dmnao_total.empty() && nbo.nao_atom_map.empty());
}

TEST(Wavefunction, ResultsRecordAndSummary) {
    qorvresults res;
    results_allocate(res, 2, 3);
    EXPECT_EQ(res.density.rows, 3);
    EXPECT_EQ(res.atom_in_scope, (std::vector<bool>{true, true}));
    res.basis_type = "NVB";
    res.total_electrons = 10.0;
    res.qorv_population = 1.5;
    res.lewis_population = 8.5;
    // Fixed five-decimal formatting rounds this to zero but keeps the sign, hence "-0.00000" in
    // the expected text.
    res.delocalization_index = -1e-7;
    res.atom_labels = {"O", "H"};
    res.atom_qorv = {1.0, 0.5};
    res.atom_lewis = {7.0, 1.5};
    // Out-of-scope atoms get no per-atom line, though they still count in "Number of atoms". For
    // atom 1 the percentage is QORV over total: 1.0 / 8.0 = 12.5%.
    res.atom_in_scope[1] = false;
    std::string out = capture_stdout([&] { print_results_summary(res); });
    const std::string rule(70, '=');
    std::string expect = rule + "\nQORV Analysis Results\n" + "  Basis type:            NVB\n" +
                         "  Number of atoms:       2\n" + "  Number of basis funcs: 3\n" +
                         "  Total electrons:           10.00000\n\n" +
                         "  QORV population:            1.50000 e\n" +
                         "  Lewis population:           8.50000 e\n" +
                         "  Delocalization index:      -0.00000\n\n" + "  Per-atom QORV populations:\n" +
                         "      1         O   QORV:  1.00000  Lewis:  7.00000  Total:  8.00000  ( 12.5% deloc)\n" +
                         rule + "\n";
    EXPECT_EQ(out, expect);
    results_free(res);
    EXPECT_TRUE(res.density.empty() && res.atom_qorv.empty() && res.pair_mask.empty());
}

TEST(Wavefunction, SummaryBlock) {
    wavefunction wf;
    wf.input_format = 1;
    wf.source_file = "h2o.fchk";
    wf.n_atoms = 3;
    wf.n_shells = 12;
    wf.n_prims = 30;
    wf.n_ao = 24;
    wf.n_electrons = 10;
    wf.has_S = true;
    std::string out = capture_stdout([&] { print_wavefunction_summary(wf); });
    // Comparing the whole block also proves that a restricted record prints no alpha / beta line.
    EXPECT_EQ(out,
              "  Wavefunction:\n"
              "    Format:               Gaussian FCHK\n"
              "    Source file:          h2o.fchk\n"
              "    Atoms:                3\n"
              "    Shells:               12\n"
              "    Primitives:           30\n"
              "    AO functions:         24\n"
              "    Electrons (total):    10\n"
              "    Density source:       SCF\n"
              "    Spin:                 restricted\n"
              "    S_ao:                 computed\n");
    // A format code without a known name must print as "unknown" and not stop the summary.
    wf.input_format = 7;
    wf.unrestricted = true;
    wf.n_alpha = 6;
    wf.n_beta = 4;
    out = capture_stdout([&] { print_wavefunction_summary(wf); });
    EXPECT_NE(out.find("    Format:               unknown\n"), std::string::npos);
    EXPECT_NE(out.find("    alpha / beta:         6 / 4\n"), std::string::npos);
}

}  // namespace
}  // namespace pravik
