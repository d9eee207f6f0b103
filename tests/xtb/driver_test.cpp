// The GFN2-xTB driver: settings from options and environment, the electron-count check, the
// failures before the SCC, and what a run writes into the record.
#include "xtb/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/wavefunction.h"
#include "test_support.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

// Sets (or unsets, with nullptr) the model's environment variables for one scope.
struct EnvScope {
    // Clears all four variables before setting the given ones, so values from the calling shell
    // cannot reach a test. An empty list therefore means a clean environment.
    explicit EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const char* n : {"PRAVIK_ETEMP", "PRAVIK_TIGHT_CONV", "PRAVIK_SPIN", "PRAVIK_NOSPIN"}) ::unsetenv(n);
        for (const auto& [n, v] : vars)
            if (v != nullptr) ::setenv(n, v, 1);
    }
    // Unsets the variables and does not bring back earlier values. When two scopes overlap, the
    // end of the inner one also clears what the outer one had set.
    ~EnvScope() {
        for (const char* n : {"PRAVIK_ETEMP", "PRAVIK_TIGHT_CONV", "PRAVIK_SPIN", "PRAVIK_NOSPIN"}) ::unsetenv(n);
    }
};

wavefunction atoms(std::initializer_list<test::XtbAtom> list, int charge = 0, int mult = 1) {
    return test::xtb_atoms(list, charge, mult);
}

wavefunction water_atoms(int mult = 1) {
    return atoms({{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}}, 0, mult);
}

TEST(Gfn2Settings, OptionsEnvironmentAndBrokenSymmetry) {
    const wavefunction closed = water_atoms();
    wavefunction bs = water_atoms();
    bs.bs_singlet = 1;
    // env, opt and broken are the input of a case; the fields from maxiter on are the settings
    // expected from it.
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, const char*>> env;
        gfn2_run_options opt;
        bool broken;
        int maxiter;
        double conv;
        double kelvin;
        bool spin;
    };
    // Temperature 0 and spin 0 are real choices here and must not be read as "not given". The
    // cases using these options expect 0 K, and no spin polarisation unless the environment asks
    // for it.
    gfn2_run_options given;
    given.maxiter = 40;
    given.conv = 1e-6;
    given.etemp_k = 0.0;
    given.spin = 0;
    // For the iteration limit and the threshold, in contrast, zero is no usable value and falls
    // back to 1500 and 1e-4.
    gfn2_run_options nonpositive;
    nonpositive.maxiter = 0;
    nonpositive.conv = 0.0;
    // The order of precedence differs by setting. PRAVIK_TIGHT_CONV=1 beats the option, while a
    // temperature option beats PRAVIK_ETEMP. PRAVIK_SPIN beats both PRAVIK_NOSPIN and a spin
    // option of 0. A broken-symmetry run is spin-polarised even with PRAVIK_NOSPIN, and its
    // default temperature is 0 K unless one is given.
    const Case cases[] = {
        {"defaults", {}, {}, false, 1500, 1e-4, 300.0, true},
        {"options", {}, given, false, 40, 1e-6, 0.0, false},
        {"non-positive limits mean defaults", {}, nonpositive, false, 1500, 1e-4, 300.0, true},
        {"tight convergence wins over the option", {{"PRAVIK_TIGHT_CONV", "1"}}, given, false, 40, 1e-9, 0.0, false},
        {"tight convergence needs exactly 1", {{"PRAVIK_TIGHT_CONV", "yes"}}, {}, false, 1500, 1e-4, 300.0, true},
        {"temperature from the environment", {{"PRAVIK_ETEMP", "1000"}}, {}, false, 1500, 1e-4, 1000.0, true},
        {"the option wins over the environment", {{"PRAVIK_ETEMP", "1000"}}, given, false, 40, 1e-6, 0.0, false},
        {"negative temperature ignored", {{"PRAVIK_ETEMP", "-5"}}, {}, false, 1500, 1e-4, 300.0, true},
        {"non-numeric temperature ignored", {{"PRAVIK_ETEMP", "warm"}}, {}, false, 1500, 1e-4, 300.0, true},
        {"no spin", {{"PRAVIK_NOSPIN", "1"}}, {}, false, 1500, 1e-4, 300.0, false},
        {"spin after no spin", {{"PRAVIK_NOSPIN", "1"}, {"PRAVIK_SPIN", "1"}}, given, false, 40, 1e-6, 0.0, true},
        {"broken symmetry: cold and spin-polarised", {{"PRAVIK_NOSPIN", "1"}}, {}, true, 1500, 1e-4, 0.0, true},
        {"broken symmetry with a temperature", {{"PRAVIK_ETEMP", "500"}}, {}, true, 1500, 1e-4, 500.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope env(c.env);
        const gfn2_model_settings s = gfn2_resolve_settings(c.broken ? bs : closed, c.opt);
        EXPECT_EQ(s.maxiter, c.maxiter);
        EXPECT_DOUBLE_EQ(s.conv_thr, c.conv);
        // The default kt converts back to 299.99935 K, which is 0.00065 below the listed 300, so
        // the tolerance has to be as wide as 1e-3. The exact default is checked after the loop.
        EXPECT_NEAR(gfn2_temperature_kelvin(s.kt), c.kelvin, 1e-3);
        EXPECT_EQ(s.spin, c.spin);
    }
    EnvScope none({});
    EXPECT_DOUBLE_EQ(gfn2_temperature_kelvin(gfn2_resolve_settings(closed, {}).kt), 299.99935163163605);
    EXPECT_DOUBLE_EQ(gfn2_resolve_settings(closed, {}).kt, 0.0009500425735);
}

TEST(Gfn2ElectronCount, StatesTheOrbitalsCannotHold) {
    // The electron count is nuclear minus charge, and n_orb is the number of spatial orbitals,
    // each holding one alpha and one beta electron.
    struct Case {
        const char* what;
        double nuclear;
        int charge, mult, n_orb;
        bool ok;
    };
    // A state fits when electrons and unpaired electrons (multiplicity - 1) have the same parity
    // and the alpha electrons find room. The hydride triplet has 1 + 1 = 2 electrons, 2 of them
    // unpaired, so (2 + 2) / 2 = 2 alpha electrons for one orbital, and it is refused.
    const Case cases[] = {
        {"closed shell", 8, 0, 1, 6, true},
        {"doublet of an odd count", 7, 0, 2, 7, true},
        {"even count as a doublet", 8, 0, 2, 6, false},
        {"triplet of an even count", 12, 0, 3, 8, true},
        {"more unpaired than electrons", 1, 0, 3, 1, false},
        {"triplet hydride: two alpha electrons in one orbital", 1, -1, 3, 1, false},
        {"hydride singlet", 1, -1, 1, 1, true},
        {"negative count", 1, 2, 1, 1, false},
        {"full shell", 2, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wavefunction wf;
        wf.nuclear_charges = {c.nuclear};
        wf.charge = c.charge;
        wf.multiplicity = c.mult;
        // An empty string means that the state fits; any text is the reason for the refusal,
        // printed here if the check fails.
        EXPECT_EQ(gfn2_electron_count_problem(wf, c.n_orb).empty(), c.ok) << gfn2_electron_count_problem(wf, c.n_orb);
    }
}

TEST(Gfn2ElectronCount, HintNamesTheWaysToAStateThatFits) {
    // n_atoms appears in the suggested XYZ header line, and format decides whether that line is
    // mentioned: the cases with 7 get it, those with 8 and 10 do not.
    struct Case {
        const char* what;
        double nuclear;
        int charge, mult, n_atoms, n_orb, format;
        const char* hint;  // empty: no state fits
    };
    // The highest multiplicity offered follows from the orbitals. With 7 electrons in 7 orbitals,
    // 8 needs (7 + 7) / 2 = 7 alpha electrons and fits. With 23 electrons in 20 orbitals, 18 needs
    // (23 + 17) / 2 = 20 and is the last. Suggested charges lie one step either side of the given
    // one, so the cation with charge 1 is offered 0 or 2, and a charge whose state would not fit
    // is left out.
    const Case cases[] = {
        // A count of the wrong parity: an ion as likely as a radical, so both ways, and for XYZ the
        // header line with both places.
        {"CH3 as a singlet (7 valence electrons, 7 orbitals)", 7, 0, 1, 4, 7, 7,
         "    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 1).\n"
         "    For a radical or another spin state, give the multiplicity with --xyz-mult (2, 4, 6 or 8 fit 7 "
         "electrons).\n"
         "    In the XYZ header line, both follow the atom count: 4 <charge> <multiplicity>."},
        {"acetate without its charge: a long list is cut", 23, 0, 1, 7, 20, 7,
         "    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 1).\n"
         "    For a radical or another spin state, give the multiplicity with --xyz-mult (2, 4, 6, ... 18 fit 23 "
         "electrons).\n"
         "    In the XYZ header line, both follow the atom count: 7 <charge> <multiplicity>."},
        {"a PDB file states neither in a header", 7, 0, 1, 4, 7, 10,
         "    For an ion, give its charge with --xyz-charge (-1 or 1 fit multiplicity 1).\n"
         "    For a radical or another spin state, give the multiplicity with --xyz-mult (2, 4, 6 or 8 fit 7 "
         "electrons)."},
        {"one charge left: two orbitals take no fourth electron as a triplet", 3, 0, 3, 1, 2, 8,
         "    For an ion, give its charge with --xyz-charge (1 fits multiplicity 3).\n"
         "    For a radical or another spin state, give the multiplicity with --xyz-mult (2 fits 3 electrons)."},
        {"water cation given as a singlet", 8, 1, 1, 3, 6, 7,
         "    For an ion, give its charge with --xyz-charge (0 or 2 fit multiplicity 1).\n"
         "    For a radical or another spin state, give the multiplicity with --xyz-mult (2, 4 or 6 fit 7 "
         "electrons).\n"
         "    In the XYZ header line, both follow the atom count: 3 <charge> <multiplicity>."},
        // A count of the right parity that the multiplicity cannot have: the multiplicities that fit.
        {"hydride triplet: one orbital holds a singlet only", 1, -1, 3, 1, 1, 7,
         "    The multiplicity that fits 2 electrons: 1. Give it with --xyz-mult 1, or as the third number of the "
         "XYZ header line (N charge multiplicity: 1 -1 1)."},
        {"septet of a molfile's 8 electrons in 6 orbitals", 8, 0, 7, 3, 6, 8,
         "    Multiplicities that fit 8 electrons: 1, 3 or 5. Give one with --xyz-mult 1."},
        {"more electrons than the orbitals hold", 5, 0, 2, 1, 2, 7, ""},
        {"negative count", 1, 2, 1, 1, 1, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wavefunction wf;
        wf.nuclear_charges = {c.nuclear};
        wf.charge = c.charge;
        wf.multiplicity = c.mult;
        wf.n_atoms = c.n_atoms;
        wf.input_format = c.format;
        // The whole text is compared, including indentation, line breaks and the singular or
        // plural verb, so any change of wording has to be made here too.
        EXPECT_EQ(gfn2_multiplicity_hint(wf, c.n_orb), c.hint);
    }
}

TEST(Gfn2Driver, FailuresBeforeTheScc) {
    EnvScope none({});
    {
        wavefunction wf = water_atoms(0);
        // The status starts at 0, the success value, so the failure code checked below must have
        // been written by the driver.
        int st = 0;
        const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st); });
        EXPECT_EQ(st, -1);
        EXPECT_EQ(out, "  ERROR: GFN2 driver: invalid multiplicity=0 (must be >= 1).\n");
        EXPECT_EQ(wf.n_shells, 0);  // no basis built
    }
    {
        wavefunction wf = atoms({{87, 0, 0, 0}});
        int st = 0;
        const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st); });
        EXPECT_EQ(st, -1);
        // Only the driver's own line is looked for, which leaves room for other output during the
        // basis construction.
        EXPECT_TRUE(test::contains(out, "  ERROR: GFN2 driver: build_gfn2_basis ierr=-1\n")) << out;
    }
    {
        // Water as a "doublet" has 4 + 4 electrons: refused, not run as a singlet.
        wavefunction wf = water_atoms(2);
        int st = 0;
        const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st); });
        EXPECT_EQ(st, kGfn2ElectronCount);
        EXPECT_TRUE(test::contains(out, "  ERROR: GFN2 driver: 8 electrons with multiplicity 2")) << out;
        // The refusal comes before any orbitals are stored, so a caller cannot mistake this record
        // for a finished calculation.
        EXPECT_TRUE(wf.mo_coeffs.empty());
    }
    {
        // A triplet hydride would need two alpha electrons in the single 1s orbital.
        wavefunction wf = atoms({{1, 0, 0, 0}}, -1, 3);
        int st = 0;
        test::capture_stdout([&] { run_gfn2_xtb(wf, st); });
        EXPECT_EQ(st, kGfn2ElectronCount);
    }
}

TEST(Gfn2Driver, NonConvergenceKeepsItsOwnCode) {
    EnvScope none({});
    wavefunction wf = water_atoms();
    gfn2_run_options opt;
    // The limit must be positive to take effect, since 0 would mean the default of 1500. A single
    // iteration is too few for water to converge.
    opt.maxiter = 1;
    int st = 0;
    gfn2_run_result res;
    // An arbitrary marker: if it is still there afterwards, the driver has not touched the result
    // structure of a failed run.
    res.niter = -5;
    const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st, opt, &res); });
    EXPECT_EQ(st, kGfn2NotConverged);
    EXPECT_EQ(out, "");
    EXPECT_EQ(res.niter, -5);  // results only on success
    EXPECT_FALSE(wf.S_ao.empty());  // the basis and overlap stay
    EXPECT_TRUE(wf.D_ao.empty());
}

// Largest absolute difference over the stored elements. The loop runs to the size of a, so b must
// have at least as many elements; an empty a gives 0.
double max_diff(const Matrix& a, const Matrix& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a.data[i] - b.data[i]));
    return m;
}

TEST(Gfn2Driver, ClosedShellRecord) {
    EnvScope none({});
    wavefunction wf = water_atoms();
    // Starts at a failure value, so that the 0 asserted below has to come from the run itself.
    int st = -1;
    gfn2_run_result res;
    run_gfn2_xtb(wf, st, {}, &res);
    ASSERT_EQ(st, 0);
    const int N = wf.n_ao;
    EXPECT_EQ(wf.n_mo, N);
    EXPECT_EQ(wf.n_mo_total, N);
    // Valence electrons only: 6 from oxygen and 1 from each hydrogen, which fill four orbitals in
    // pairs.
    EXPECT_EQ(wf.n_electrons, 8);
    EXPECT_EQ(wf.n_alpha, 4);
    EXPECT_FALSE(wf.unrestricted);
    EXPECT_FALSE(wf.rohf);
    // The record holds whole occupations, exactly 2 or 0, although the run has an electronic
    // temperature of about 300 K.
    for (int j = 0; j < N; ++j) EXPECT_EQ(wf.mo_occ[j], j < 4 ? 2.0 : 0.0);
    EXPECT_EQ(max_diff(wf.D_alpha, wf.D_beta), 0.0);
    int ierr = 0;
    // The trace of density times overlap counts the electrons, so this ties the stored density to
    // the stored overlap matrix.
    EXPECT_NEAR(trace_DS(wf, ierr), 8.0, 1e-10);
    EXPECT_EQ(wf.density_source, "GFN2-xTB SCC (vSTO-nG)");
    EXPECT_TRUE(wf.has_S && wf.has_D && wf.geometry_only);
    EXPECT_NEAR(res.etemp_k, 299.99935163163605, 1e-9);
    EXPECT_EQ(res.q_atom.size(), 3u);
    EXPECT_LT(res.e_total, -5.0);
}

TEST(Gfn2Driver, OpenShellWithAndWithoutSpinPolarisation) {
    EnvScope none({});
    // Methyl radical: 7 valence electrons, doublet.
    auto methyl = [] {
        return atoms({{6, 0, 0, 0}, {1, 1.079, 0, 0}, {1, -0.5395, 0.93444, 0}, {1, -0.5395, -0.93444, 0}}, 0, 2);
    };
    for (int spin : {0, 1}) {
        SCOPED_TRACE(spin);
        wavefunction wf = methyl();
        gfn2_run_options opt;
        opt.spin = spin;
        int st = -1;
        run_gfn2_xtb(wf, st, opt);
        ASSERT_EQ(st, 0);
        const int N = wf.n_ao;
        // Open shells store both spins side by side: alpha orbitals in columns 0 to N - 1 and beta
        // orbitals in N to 2N - 1.
        EXPECT_EQ(wf.n_mo, 2 * N);
        EXPECT_TRUE(wf.unrestricted);
        // Without spin polarisation both spins share one set of orbitals and differ only in
        // occupation, which the record marks as rohf in addition to unrestricted.
        EXPECT_EQ(wf.rohf, spin == 0);
        // Seven electrons with one unpaired: (7 + 1) / 2 = 4 alpha and 3 beta.
        EXPECT_EQ(wf.n_alpha, 4);
        EXPECT_EQ(wf.n_beta, 3);
        for (int j = 0; j < N; ++j) {
            EXPECT_EQ(wf.mo_spin[j], 1);
            EXPECT_EQ(wf.mo_spin[N + j], 2);
            EXPECT_EQ(wf.mo_occ[j], j < 4 ? 1.0 : 0.0);
            EXPECT_EQ(wf.mo_occ[N + j], j < 3 ? 1.0 : 0.0);
        }
        // Despite its name this is the largest difference between an alpha coefficient and its
        // beta partner, so 0 means identical halves.
        double same = 0.0;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) same = std::max(same, std::abs(wf.mo_coeffs(i, j) - wf.mo_coeffs(i, N + j)));
        if (spin == 0) EXPECT_EQ(same, 0.0);  // beta half repeats the alpha half
        else EXPECT_GT(same, 1e-6);
        int ierr = 0;
        EXPECT_NEAR(trace_DS(wf, ierr), 7.0, 1e-10);
        // trace_DS works on D_ao, so a copy with the alpha density in that place counts the alpha
        // electrons alone and leaves the record as it was.
        wavefunction a = wf;
        a.D_ao = wf.D_alpha;
        EXPECT_NEAR(trace_DS(a, ierr), 4.0, 1e-10);
    }
}

TEST(Gfn2Driver, BrokenSymmetrySinglets) {
    EnvScope none({});
    {
        // H2: one pair and h - pairs = 0, so no seeding and no note; the singlet still runs.
        wavefunction wf = atoms({{1, 0, 0, 0}, {1, 0, 0, 2.5}});
        wf.bs_singlet = 1;
        int st = -1;
        gfn2_run_result res;
        const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st, {}, &res); });
        ASSERT_EQ(st, 0);
        EXPECT_FALSE(test::contains(out, "NOTE")) << out;
        EXPECT_FALSE(res.seeded);
        EXPECT_TRUE(wf.unrestricted);
        // No temperature is set, so the broken-symmetry default of 0 K applies instead of the
        // usual 300 K.
        EXPECT_EQ(res.etemp_k, 0.0);
        // Stretched: the broken-symmetry solution puts opposite spins on the two atoms.
        wavefunction a = wf;
        a.D_ao = wf.D_alpha;
        // Turns D_ao of the copy into the spin density, alpha minus beta. It would vanish
        // throughout if the run had ended in the closed-shell solution.
        for (std::size_t i = 0; i < a.D_ao.size(); ++i) a.D_ao.data[i] -= wf.D_beta.data[i];
        // Element (0, 0) belongs to the first hydrogen. The absolute value is taken because either
        // atom may end up with the alpha spin.
        EXPECT_GT(std::abs(a.D_ao(0, 0)), 0.1);
    }
    {
        // Ethylene twisted by 90 degrees: the triplet parent seeds the singlet.
        wavefunction wf = atoms({{6, 0, 0, 0.667},
                                 {6, 0, 0, -0.667},
                                 {1, 0.92684, 0, 1.23488},
                                 {1, -0.92684, 0, 1.23488},
                                 {1, 0, 0.92684, -1.23488},
                                 {1, 0, -0.92684, -1.23488}});
        wf.bs_singlet = 1;
        // A triplet parent has two unpaired alpha electrons. Flipping one of them gives a singlet,
        // which is the one magnetic pair named in the note.
        wf.bs_parent_mult = 3;
        int st = -1;
        gfn2_run_result res;
        const std::string out = test::capture_stdout([&] { run_gfn2_xtb(wf, st, {}, &res); });
        ASSERT_EQ(st, 0);
        EXPECT_TRUE(test::contains(
            out, "  NOTE: broken-symmetry singlet seeded from the 3-multiplicity parent (1 magnetic pair(s) flipped).\n"))
            << out;
        EXPECT_TRUE(res.seeded);
        // Twelve valence electrons, four from each carbon and one from each hydrogen, must end as
        // equal numbers of both spins once the flip has undone the triplet's excess.
        EXPECT_EQ(wf.n_alpha, wf.n_beta);
    }
}

}  // namespace
}  // namespace pravik
