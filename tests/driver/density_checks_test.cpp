#include "driver/density_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"
#include "driver/input.h"
#include "nbo49/archive.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::contains;

namespace {

// The record a reader leaves for path (its console lines captured); the status must be 0.
wavefunction load(const std::string& path) {
    wavefunction wf;
    int status = 0;
    testing::internal::CaptureStdout();
    read_input_file(path, wf, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << path << "\n" << out;
    return wf;
}

std::string first_line(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.front(); }

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A copy of text with the first occurrence of each `from` replaced by its `to` (each must occur).
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// Molden text with the coefficient lines of MO `to` replaced by those of MO `from` (1-based
// blocks starting at " Sym="; the coefficients follow the "Occup=" line).
std::string duplicate_orbital(const std::string& text, int from, int to) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e == std::string::npos ? text.size() : e + 1;
    }
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Sym=") != std::string::npos) starts.push_back(i);
    starts.push_back(lines.size());
    auto coefficients = [&](int k) {
        std::size_t i = starts[k - 1];
        while (lines[i].find("Occup=") == std::string::npos) ++i;
        return std::pair<std::size_t, std::size_t>{i + 1, starts[k]};
    };
    const auto [f0, f1] = coefficients(from);
    const auto [t0, t1] = coefficients(to);
    EXPECT_EQ(f1 - f0, t1 - t0);
    for (std::size_t k = 0; k < f1 - f0; ++k) lines[t0 + k] = lines[f0 + k];
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string write_temp(const std::string& name, const std::string& text) {
    const std::string path = test::make_temp_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const std::string kWaterFchk = "psi4/fchk/h2o_hf_ccpvdz.fchk";


TEST(DensityChecks, OccupationRangeAndItsWorstValue) {
    struct row {
        std::vector<double> occ;
        double upper;
        bool outside;
        double value;
    };
    const std::vector<row> rows = {
        {{2.0, 1.99, 0.0, -0.004}, 2.0, false, 0.0},  // a relaxed density within the slack
        {{2.0, 2.06, 0.0}, 2.0, true, 2.06},
        {{1.0, -0.2, 1.07}, 1.0, true, -0.2},         // the farther of two violations
        {{1.0, 0.5}, 1.0, false, 0.0},
        {{1.0, 1.06}, 1.0, true, 1.06},
        {{0.0, std::nan("")}, 2.0, true, std::nan("")},
    };
    for (const row& r : rows) {
        const occupation_extreme e = occupation_outside(r.occ, r.upper, kOccupationSlack);
        EXPECT_EQ(e.outside, r.outside);
        if (std::isnan(r.value)) {
            EXPECT_TRUE(std::isnan(e.value));
        } else if (r.outside) {
            EXPECT_DOUBLE_EQ(e.value, r.value);
        }
    }
}

TEST(DensityChecks, NaturalOccupationsAreThoseOfTheOrthonormalBasis) {
    // Two AOs with overlap s and the density of one doubly occupied orbital (1, 1)/sqrt(2 + 2s):
    // occupations 2 and 0. Off the metric (S = I) the same matrix would give 2/(1 + s) and 0.
    const double s = 0.4, c = 1.0 / std::sqrt(2.0 + 2.0 * s);
    Matrix S(2, 2, s), D(2, 2, 2.0 * c * c);
    S(0, 0) = S(1, 1) = 1.0;
    std::vector<double> occ;
    ASSERT_TRUE(natural_occupations(D, S, occ));
    ASSERT_EQ(occ.size(), 2u);
    EXPECT_NEAR(std::max(occ[0], occ[1]), 2.0, 1e-12);
    EXPECT_NEAR(std::min(occ[0], occ[1]), 0.0, 1e-12);
    // A semi-definite overlap (two identical AOs) still gives the occupations.
    Matrix S1(2, 2, 1.0), D1(2, 2, 0.5);
    ASSERT_TRUE(natural_occupations(D1, S1, occ));
    EXPECT_NEAR(std::max(occ[0], occ[1]), 2.0, 1e-12);
    EXPECT_FALSE(natural_occupations(Matrix(3, 3), S, occ));
}

TEST(DensityChecks, SpinDensityTraceAgainstTheStatedCounts) {
    wavefunction wf;
    wf.n_ao = 2;
    wf.has_S = true;
    wf.S_ao.assign(2, 2, 0.0);
    wf.S_ao(0, 0) = wf.S_ao(1, 1) = 1.0;
    wf.D_alpha.assign(2, 2, 0.0);
    wf.D_beta.assign(2, 2, 0.0);
    wf.D_alpha(0, 0) = wf.D_alpha(1, 1) = 1.0;
    wf.D_beta(0, 0) = 1.0;
    wf.n_alpha = 2;
    wf.n_beta = 1;
    EXPECT_TRUE(spin_density_errors(wf).empty());
    wf.n_alpha = 3;
    wf.n_beta = 0;
    EXPECT_EQ(first_line(spin_density_errors(wf)),
              "  ERROR: the spin density holds 1.000000 unpaired electrons (Tr((Da-Db)*S)), but the input states 3 "
              "alpha and 0 beta electrons.");
}

struct damaged_row {
    std::string kind;
    std::string source;    // below the test data; "project:" for the project's own fixtures
    std::string from, to;  // a text edit; "MO i" to "MO j": the coefficients of MO i also in MO j
    std::string expect;
};

// Each row loaded and checked: its first error line and the closing line of the block.
void expect_damaged_rows_refused(const std::vector<damaged_row>& rows) {
    for (const damaged_row& r : rows) {
        SCOPED_TRACE(r.kind);
        const bool project = r.source.rfind("project:", 0) == 0;
        std::string path = project ? test::project_data(r.source.substr(8)) : test::testdata(r.source);
        if (!r.from.empty()) {
            const std::string text = test::read_file(path);
            const std::string name = path.substr(path.find_last_of('/') + 1);
            path = write_temp(name, r.from.rfind("MO ", 0) == 0
                                        ? duplicate_orbital(text, std::stoi(r.from.substr(3)), std::stoi(r.to.substr(3)))
                                        : replaced(text, {{r.from, r.to}}));
        }
        const wavefunction wf = load(path);
        const std::vector<std::string> e = loaded_physics_errors(wf, nbo49_full_data);
        ASSERT_GE(e.size(), 2u);
        EXPECT_EQ(e.front().rfind("  ERROR: ", 0), 0u);
        EXPECT_TRUE(contains(e.front(), r.expect)) << joined(e);
        EXPECT_EQ(e.back(), "         The file is damaged or inconsistent; nothing is analysed.");
    }
}

}  // namespace

// One damaged input per kind, each made from a real file by one edit (or taken as it is from the
// damaged folder when the edit is empty), and the first error line the checks give it.
TEST(DensityChecks, DamagedInputsByKind) {
    // The JSON rows: the ORCA 6 layout of psi4's UHF methyl radical (9 electrons, 5 alpha, 4 beta).
    const std::string water = kWaterFchk, json = "project:ch3_uhf_ccpvdz.orca6.json";
    expect_damaged_rows_refused({
        {"atomic number", water, "           8           1           1", "       99999           1           1",
         "has the atomic number 99999 (elements are 1..118; 0 only for a ghost centre without nuclear charge)."},
        {"nuclear charge 6 of an all-electron O", water, "  8.00000000e+00  1.00000000e+00",
         "  6.00000000e+00  1.00000000e+00",
         "  ERROR: the effective nuclear charges sum to 8 and the input states charge 0, which leaves 8 electrons, "
         "but it states 10 electrons."},
        {"multiplicity", water, "I                1\nNumber of electrons", "I       2147483647\nNumber of electrons",
         "  ERROR: the input states the multiplicity 2147483647, but 5 alpha and 5 beta electrons give 1."},
        {"density element on a pair of zero overlap", "damaged/fchk_density_zero_overlap.fchk", "", "",
         "  ERROR: the total density (SCF) has the natural occupation 4.294967E+09, outside [-0.050000, 2.050000]."},
        {"spin density element", "damaged/fchk_spin_density_1e3_psi4.fchk", "", "",
         "  ERROR: the alpha density has the natural occupation 500.802521, outside [-0.050000, 1.050000]."},
        {"Molden occupation", "damaged/molden_occup_99999_psi4.molden", "", "",
         "  ERROR: orbital 5 (energy -0.491996 Eh) has the occupation 99999.000000, outside [-0.050000, 2.050000]."},
        {"Molden orbital duplicated", "psi4/molden/h2o_hf_ccpvdz.molden", "MO 2", "MO 3",
         "  ERROR: occupied orbitals must be orthonormal, but the overlap of orbital 2 (energy -1.333524 Eh) and "
         "orbital 3 (energy -0.703239 Eh) is 1.000000"},
        {"JSON occupancy", json, "\"Occupancy\":1.0", "\"Occupancy\":99999.0",
         "has the occupation 99999.000000, outside [-0.050000, 1.050000]."},
        {"JSON charge", json, "\"Charge\":0", "\"Charge\":2",
         "the input states charge 2, which leaves 7 electrons, but it states 9 electrons."},
        {"JSON multiplicity", json, "\"Multiplicity\":2,", "\"Multiplicity\":4,",
         "  ERROR: the input states the multiplicity 4, but 5 alpha and 4 beta electrons give 2."},
        {".49 negative NAO population", "project:nbo49/h2.49",
         "  1.0000000000000000E+00  1.0000000000000000E+00  1.0000000000000000E+00",
         " -1.0000000000000000E+00  1.0000000000000000E+00  1.0000000000000000E+00",
         "  ERROR: the total NAO density (DMNAO) gives NAO 1 the population -1.000000 (below -0.050000)."},
        {".49 NAO coefficient", "damaged/nbo49_nao_coef_1e300.49", "", "",
         "  ERROR: NAO 1 in the AO basis has the coefficient -1.000000E+300 (AO 2) and the length 1.000000E+300;"},
        {".49 NAOs no longer orthonormal", "damaged/nbo49_water_nao_coef_line_x0.9.49", "", "",
         "  ERROR: the NAOs in the AO basis must be orthonormal in the archive's AO overlap, but "},
        {".49 line of small NAO coefficients scaled by 0.9", "project:nbo49/water_cart.49",
         " -7.0333247438680163E-03  1.2550318975417531E-03  8.4025419245799121E-03 -9.5897489940493727E-04",
         " -6.3299922694812147E-03  1.1295287077875778E-03  7.5622877321219212E-03 -8.6307740946444354E-04",
         "  ERROR: the NAOs in the AO basis must be orthonormal in the archive's AO overlap, but the overlap of "
         "NAO 8 and NAO 12 is -0.000668"},
        {"spin density record removed", "damaged/fchk_o2_uhf_spin_density_record_removed.fchk", "", "",
         "  ERROR: the input states multiplicity 3 (9 alpha and 7 beta electrons), but holds no spin density;"},
        {"spin density and multiplicity records removed: the counts state the open shell",
         "damaged/fchk_o2_uhf_spin_density_record_removed.fchk", "Multiplicity                               I                3\n",
         "", "  ERROR: the input states multiplicity 3 (9 alpha and 7 beta electrons), but holds no spin density;"},
    });
}

// A missing multiplicity record or key is that of the electron counts, never a default of 1
// beside them; the file then passes the checks.
TEST(DensityChecks, MissingMultiplicityIsTakenFromTheElectronCounts) {
    struct row {
        std::string source, remove;
        int multiplicity;
    };
    const std::vector<row> rows = {
        {test::testdata("psi4/fchk/o2_uhf_ccpvdz.fchk"), "Multiplicity                               I                3\n", 3},
        {test::project_data("ch3_uhf_ccpvdz.orca6.json"), "\"Multiplicity\":2,", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        const std::string path = write_temp(r.source.substr(r.source.find_last_of('/') + 1),
                                            replaced(test::read_file(r.source), {{r.remove, ""}}));
        const wavefunction wf = load(path);
        EXPECT_FALSE(wf.multiplicity_stated);
        EXPECT_EQ(wf.multiplicity, r.multiplicity);
        EXPECT_TRUE(loaded_physics_errors(wf, nbo49_full_data).empty()) << joined(loaded_physics_errors(wf, nbo49_full_data));
    }
}

// The kinds that only files of other programs show: the charge a Turbomole or GAMESS file states
// against the electrons its occupied shells hold.
TEST(DensityChecks, DamagedInputsByKindOfOtherProjects) {
    expect_damaged_rows_refused({
        {"Turbomole $closed shells against $charge", "external/cclib/turbomole_water_mp2.tmol", " a       1-5 ",
         " a       1-4 ", "the input states charge 0, which leaves 10 electrons, but it states 8 electrons."},
        {"GAMESS charge", "external/cclib/gamess/dvb_sp.gms", "CHARGE OF MOLECULE                           =    0",
         "CHARGE OF MOLECULE                           =    2",
         "the input states charge 2, which leaves 68 electrons, but it states 70 electrons."},
    });
}

// The shared reproducers through the whole program: status 1 and the error block after loading
// (or, for a damaged reference cube, at its export).
TEST(DensityChecks, ReproducersEndWithStatusOne) {
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"-i " + test::testdata("damaged/fchk_density_zero_overlap.fchk"), "natural occupation 4.294967E+09"},
        {"-i " + test::testdata("damaged/fchk_spin_density_1e3_psi4.fchk"), "natural occupation 500.802521"},
        {"-i " + test::testdata("damaged/molden_occup_99999_psi4.molden"), "occupation 99999.000000"},
        {"-i " + test::testdata("damaged/nbo49_nao_coef_1e300.49") + " -c 10 --output-ed --output-nobd",
         "coefficient -1.000000E+300"},
        {"-i " + test::testdata("damaged/nbo49_water_nao_coef_line_x0.9.49") + " -c 80 --output-ed",
         "  ERROR: the NAOs in the AO basis must be orthonormal in the archive's AO overlap, but "},
        {"-i " + test::testdata("damaged/fchk_o2_uhf_spin_density_record_removed.fchk") + " -v",
         "  ERROR: the input states multiplicity 3 (9 alpha and 7 beta electrons), but holds no spin density;"},
        {"-i " + test::testdata("damaged/sdf_formamide_counts_5_of_6_atoms.sdf") + " -v",
         "  ERROR: malformed molfile bond line #1 (the counts line states 5 atoms and 5 bonds):"},
        {"-i " + test::testdata("psi4/fchk/h2o_hf_ccpvdz.fchk") + " --output-ded " +
             test::testdata("damaged/cube_ref_h2o_natoms_2_of_3_lines.cube"),
         "  ERROR: reference cube holds more data values than its grid of 13 x 11 x 13 points declares"},
    };
    for (const auto& [args, expect] : runs) {
        SCOPED_TRACE(args);
        const test::RunResult r = test::run_pravik(args, "PRAVIK_NO_REEXEC=1");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "\n  ERROR: ")) << r.out;
        EXPECT_TRUE(contains(r.out, expect)) << r.out;
        // Refused with the input, before any analysis; a reference cube is read for its export.
        if (!contains(args, "--output-ded")) { EXPECT_FALSE(contains(r.out, "Building natural atomic orbitals")) << r.out; }
        EXPECT_FALSE(contains(r.out, "Integrated difference")) << r.out;
    }
}

namespace {

void expect_natural_occupations_pass(std::initializer_list<const char*> files) {
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        const wavefunction wf = load(test::testdata(rel));
        EXPECT_TRUE(wf.post_hf_density);
        EXPECT_TRUE(natural_occupation_errors(wf).empty()) << joined(natural_occupation_errors(wf));
    }
}

void expect_spin_trace_passes(std::initializer_list<const char*> files) {
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        const wavefunction wf = load(test::testdata(rel));
        ASSERT_FALSE(wf.D_alpha.empty());
        EXPECT_TRUE(spin_density_errors(wf).empty()) << joined(spin_density_errors(wf));
    }
}

void expect_stated_charges_pass(std::initializer_list<const char*> files) {
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        const wavefunction wf = load(test::testdata(rel));
        EXPECT_TRUE(wf.charge_stated);
        EXPECT_TRUE(atom_and_charge_errors(wf).empty()) << joined(atom_and_charge_errors(wf));
    }
}

void expect_orbitals_pass(std::initializer_list<const char*> files) {
    for (const char* rel : files) {
        SCOPED_TRACE(rel);
        const wavefunction wf = load(test::testdata(rel));
        EXPECT_TRUE(orbital_occupation_errors(wf).empty()) << joined(orbital_occupation_errors(wf));
        EXPECT_TRUE(orbital_overlap_errors(wf).empty()) << joined(orbital_overlap_errors(wf));
    }
}

}  // namespace

// Each guard on real files where it applies and comes closest to firing.
TEST(DensityChecks, NaturalOccupationsOfRealCorrelatedDensitiesPass) {
    expect_natural_occupations_pass({"psi4/fchk/n2_mp2relaxed_df_ccpvdz.fchk"});
}

TEST(DensityChecks, NaturalOccupationsOfRealCorrelatedDensitiesOfOtherProjectsPass) {
    // The CI density of this file steps 5.3e-3 out of [0, 2]; the per-spin CI densities of
    // nitrogen-ci 4.3e-4 out of [0, 1].
    expect_natural_occupations_pass({"external/iodata/fchk/2h-azirine-ci.fchk", "external/iodata/fchk/nitrogen-ci.fchk",
                                     "external/cclib/fchk/g16_water_mp2.fchk"});
    const wavefunction ci = load(test::testdata("external/iodata/fchk/2h-azirine-ci.fchk"));
    std::vector<double> occ;
    ASSERT_TRUE(natural_occupations(ci.D_ao, ci.S_ao, occ));
    EXPECT_TRUE(occupation_outside(occ, 2.0, 1e-3).outside);  // the slack is needed
}

TEST(DensityChecks, SpinTraceOfRealOpenShellsPasses) {
    expect_spin_trace_passes({"psi4/fchk/o2_uhf_ccpvdz.fchk", "psi4/molden/o2_ub3lyp_631gd_cart.molden"});
}

TEST(DensityChecks, SpinTraceOfRealOpenShellsOfOtherProjectsPasses) {
    expect_spin_trace_passes({"external/iodata/fchk/ch3_uhf_sto3g.fchk", "external/cclib/turbomole_dvb_un_sp.tmol",
                              "external/cclib/gamess/dvb_un_sp.gms"});
}

TEST(DensityChecks, StatedChargesAndMultiplicitiesOfRealFilesPass) {
    // An open-shell FCHK and the JSON of the same radical.
    expect_stated_charges_pass({"psi4/fchk/ch3_uhf_ccpvdz.fchk", "ch3_uhf_ccpvdz.orca6.json"});
}

TEST(DensityChecks, StatedChargesAndMultiplicitiesOfRealFilesOfOtherProjectsPass) {
    // An anion with an ECP on Mo, a pseudopotential GAMESS run, Turbomole's "$charge from dscf" and
    // a JSON cation doublet.
    expect_stated_charges_pass({"external/cclib/fchk/g16_Mo4OCl4-sp.fchk", "external/cclib/gamess/MoOCl4-sp.gms",
                                "external/cclib/turbomole_water_mp2.tmol", "external/occ/water_cation_uhf_def2svp.json"});
    // A ghost centre (atomic number 0, no nuclear charge) is no damage.
    const wavefunction ghost = load(test::testdata("external/iodata/molden/he2_ghost_psi4_1.0.molden"));
    EXPECT_EQ(*std::min_element(ghost.atomic_numbers.begin(), ghost.atomic_numbers.end()), 0);
    EXPECT_TRUE(atom_and_charge_errors(ghost).empty()) << joined(atom_and_charge_errors(ghost));
}

TEST(DensityChecks, OrbitalsOfRealFilesPass) {
    // Natural orbitals with fractional occupations, and restricted open-shell orbitals.
    expect_orbitals_pass({"psi4/molden/h2o_ccsd_ccpvdz.NO.molden", "psi4/molden/ch3_rohf_ccpvdz.molden"});
}

TEST(DensityChecks, OrbitalsOfRealFilesOfOtherProjectsPass) {
    // The largest deviation from orthonormality of all real files (3.5e-5, coefficients printed
    // with few digits).
    expect_orbitals_pass({"external/iodata/molden/nh3_molden_pure.molden"});
}

TEST(DensityChecks, NboArchivesPass) {
    // The program's own NAOs of psi4 water and a Cartesian-d archive built from psi4's overlap.
    for (const char* rel : {"nbo49/water_own_nao.49", "nbo49/water_cart.49", "nbo49/h2_open.49"}) {
        SCOPED_TRACE(rel);
        const wavefunction wf = load(test::project_data(rel));
        EXPECT_TRUE(loaded_physics_errors(wf, nbo49_full_data).empty())
            << joined(loaded_physics_errors(wf, nbo49_full_data));
    }
}

// The NAOs of every archive are orthonormal in the overlap of its own AOs. Closest to the
// tolerance: the program's own NAOs of psi4 water, printed with seven decimals.
TEST(DensityChecks, NaosOfEveryArchiveAreOrthonormalInItsOverlap) {
    double largest = 0.0;
    std::string where;
    for (const std::string& path : test::testdata_files("nbo49", {".49"}, false)) {
        if (path.find("/err_") != std::string::npos) continue;
        SCOPED_TRACE(path);
        load(path);
        const double d = nbo49_nao_orthonormality_deviation(nbo49_full_data);
        if (path.find("noaoinfo") != std::string::npos) {
            EXPECT_EQ(d, -1.0);  // no basis: nothing to measure
            continue;
        }
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, kNaoOverlapTolerance);
        if (d > largest) largest = d, where = path;
    }
    EXPECT_NE(where.find("water_own_nao.49"), std::string::npos) << where << " " << largest;
    EXPECT_GT(largest, 1e-7);
    EXPECT_LT(largest, 1e-5);
}
