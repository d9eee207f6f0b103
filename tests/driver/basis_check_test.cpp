#include "driver/basis_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/types.h"
#include "driver/input.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::testdata;

namespace {

// The record of a file as the driver loads it; status 0 expected unless a status is asked for.
wavefunction load(const std::string& path, int* status_out = nullptr) {
    wavefunction wf;
    int status = -1;
    testing::internal::CaptureStdout();
    read_input_file(path, wf, status);
    const std::string out = testing::internal::GetCapturedStdout();
    if (status_out != nullptr) *status_out = status;
    else EXPECT_EQ(status, 0) << path << "\n" << out;
    return wf;
}

// One atom of atomic number z and charge z_eff with s shells of the given tightest exponents (one
// primitive each), and n_p p shells.
wavefunction one_atom(int z, double z_eff, const std::vector<double>& s_exponents, int n_p = 0) {
    wavefunction wf;
    wf.n_atoms = 1;
    wf.atomic_numbers = {z};
    wf.nuclear_charges = {z_eff};
    wf.atom_symbols = {"A"};
    for (std::size_t k = 0; k < s_exponents.size() + static_cast<std::size_t>(n_p); ++k) {
        const bool s = k < s_exponents.size();
        wf.shell_atom.push_back(1);
        wf.shell_l.push_back(s ? 0 : 1);
        wf.shell_nprim.push_back(1);
        wf.shell_first_prim.push_back(static_cast<int>(k) + 1);
        wf.prim_exp.push_back(s ? s_exponents[k] : 1.0);
        wf.prim_coef.push_back(1.0);
    }
    wf.n_shells = static_cast<int>(wf.shell_l.size());
    wf.n_prims = wf.n_shells;
    return wf;
}

}  // namespace

TEST(BasisCheck, OccupiedSShellsOutsideTheCore) {
    struct Case {
        int z;
        double z_eff;
        int s;
    } cases[] = {
        {1, 1, 1},   {2, 2, 1},   {3, 3, 2},   {6, 6, 2},  {6, 4, 1},   {8, 6, 1},  {17, 7, 1},  {26, 26, 4},
        {26, 8, 1},  {46, 18, 2}, {46, 46, 5}, {53, 25, 2}, {53, 7, 1}, {79, 19, 2},
        {20, 6, -1},  // a core of 14 electrons is no potential the shell table knows: nothing demanded
    };
    for (const Case& c : cases) EXPECT_EQ(s_shells_outside_core(c.z, c.z_eff), c.s) << c.z << " " << c.z_eff;
}

TEST(BasisCheck, TightestSExponentOfAnAtomWithoutCore) {
    // Lithium (Z^2 = 9) with its two s shells: refused only below Z^2; a core removed, a lone s
    // function on H or He, or a ghost, is never judged by the exponent.
    EXPECT_TRUE(find_basis_shortfalls(one_atom(3, 3, {9.0, 0.5})).empty());
    const std::vector<basis_shortfall> f = find_basis_shortfalls(one_atom(3, 3, {8.99, 0.5}));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].no_core_s);
    EXPECT_FALSE(f[0].too_few_s);
    EXPECT_EQ(f[0].z_fit, 0);
    EXPECT_TRUE(find_basis_shortfalls(one_atom(11, 1, {0.5})).empty());   // sodium on a 10-electron core
    EXPECT_TRUE(find_basis_shortfalls(one_atom(2, 2, {0.3})).empty());
    // H and He with a split s set: the limit holds (LANL2DZ sodium read as hydrogen: 0.497 Z^2).
    EXPECT_TRUE(find_basis_shortfalls(one_atom(1, 1, {1.0, 0.2})).empty());
    EXPECT_EQ(find_basis_shortfalls(one_atom(1, 1, {0.497, 0.056})).size(), 1u);
    EXPECT_EQ(find_basis_shortfalls(one_atom(2, 2, {3.9, 0.3})).size(), 1u);
    EXPECT_TRUE(find_basis_shortfalls(one_atom(0, 0, {})).empty());
    // A single s shell on carbon: too few, and a [Pseudo] charge of 4 fits it.
    const std::vector<basis_shortfall> c = find_basis_shortfalls(one_atom(6, 6, {100.0}, 1));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].too_few_s);
    EXPECT_EQ(c[0].z_fit, 4);
    // An atom with no s function at all: no charge fits.
    const std::vector<basis_shortfall> none = find_basis_shortfalls(one_atom(1, 1, {}, 1));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].z_fit, 0);
}

// xtb's valence-only files: one s shell on C, N, O (and iodine), the full atomic number.
TEST(BasisCheck, XtbMoldenFilesHoldValenceElectronsOnly) {
    const std::map<int, int> valence = {{6, 4}, {7, 5}, {8, 6}, {53, 7}};
    for (const char* mol : {"benzene", "c2h2", "c2h4", "ch3", "ch4", "h2", "h2o", "hcn", "hi", "n2", "nh3", "o2"}) {
        SCOPED_TRACE(mol);
        const wavefunction wf = load(testdata(std::string("xtb/") + mol + "/" + mol + ".xtb.molden"));
        const std::vector<basis_shortfall> f = find_basis_shortfalls(wf);
        std::size_t k = 0;
        for (int i = 0; i < wf.n_atoms; ++i) {
            if (wf.atomic_numbers[i] == 1) continue;   // hydrogen: its one s shell is all it has
            ASSERT_LT(k, f.size());
            EXPECT_EQ(f[k].atom, i + 1);
            EXPECT_TRUE(f[k].too_few_s);
            EXPECT_EQ(f[k].s_have, 1);
            EXPECT_EQ(f[k].z_fit, valence.at(wf.atomic_numbers[i]));
            ++k;
        }
        EXPECT_EQ(k, f.size());
    }
}

TEST(BasisCheck, EcpBasisReadAsALighterElementHasNo1sShell) {
    // psi4 1.3 writes palladium on its 28-electron ECP as element 18 with charge 18.
    wavefunction pd = load(testdata("psi4/ecp/pdcl4_b3lyp_svp.fchk"));
    std::vector<basis_shortfall> f = find_basis_shortfalls(pd);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].atom, 1);
    EXPECT_TRUE(f[0].no_core_s);
    EXPECT_NEAR(f[0].tight_s / (18.0 * 18.0), 0.026, 0.001);
    pd.atomic_numbers[0] = 46;   // the element's own number: an ECP of 28 electrons
    EXPECT_TRUE(find_basis_shortfalls(pd).empty());

    // NWChem's iodine basis, read by the label as iodine on its ECP: nothing missing; read as
    // the column says (Mn, all electrons) its tightest s exponent is 0.71 Z^2.
    wavefunction hi = load(testdata("nwchem/molden/hi_hf_def2svp_ecp.molden"));
    EXPECT_TRUE(find_basis_shortfalls(hi).empty());
    hi.atomic_numbers[0] = 25;
    f = find_basis_shortfalls(hi);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].no_core_s);
    EXPECT_NEAR(f[0].tight_s / (25.0 * 25.0), 0.713, 0.001);
    EXPECT_TRUE(find_basis_shortfalls(load(testdata("psi4/ecp/pdcl4_b3lyp_svp.molden"))).empty());
}

// Every wavefunction file below the given test data folders with a basis: only the valence-only
// and the misread ECP files (expected_flagged; the xtb files are all valence-only) fail, and the
// all-electron atoms keep a wide margin above the exponent limit.
void check_real_files(std::initializer_list<const char*> dirs, const std::vector<std::string>& expected_flagged,
                      int min_loaded, int min_atoms) {
    std::vector<std::string> files;
    for (const char* dir : dirs)
        for (const std::string& f : test::testdata_files(dir, {".fchk", ".fch", ".molden", ".json", ".gms", ".tmol"}, true))
            files.push_back(f);
    ASSERT_GE(files.size(), static_cast<std::size_t>(min_loaded));
    std::vector<std::string> flagged;
    double smallest_ratio = 1e300;
    std::string smallest_at;
    int all_electron_atoms = 0, loaded = 0;
    for (const std::string& path : files) {
        const std::string rel = path.substr(path.find("/external/") != std::string::npos
                                                ? test::external_testdata_dir().size() + 1
                                                : test::testdata_dir().size() + 1);
        int status = 0;
        const wavefunction wf = load(path, &status);
        if (status != 0) continue;   // refused by its reader (ORCA 5 JSON, files with no occupied MO)
        ++loaded;
        const std::vector<basis_shortfall> f = find_basis_shortfalls(wf);
        if (!f.empty() && rel.rfind("xtb/", 0) != 0) flagged.push_back(rel);
        for (int i = 0; i < wf.n_atoms; ++i) {
            const int z = wf.atomic_numbers[i];
            if (z < 3 || std::llround(z - wf.nuclear_charges[i]) != 0) continue;
            if (std::any_of(f.begin(), f.end(), [&](const basis_shortfall& s) { return s.atom == i + 1; })) continue;
            double tight = 0.0;
            for (int s = 0; s < wf.n_shells; ++s) {
                if (wf.shell_atom[s] != i + 1 || wf.shell_l[s] != 0) continue;
                for (int p = wf.shell_first_prim[s] - 1; p < wf.shell_first_prim[s] - 1 + wf.shell_nprim[s]; ++p)
                    tight = std::max(tight, wf.prim_exp[p]);
            }
            ++all_electron_atoms;
            if (tight / (z * z) < smallest_ratio) {
                smallest_ratio = tight / (z * z);
                smallest_at = rel;
            }
        }
    }
    std::sort(flagged.begin(), flagged.end());
    EXPECT_GE(loaded, min_loaded);
    EXPECT_EQ(flagged, expected_flagged);
    EXPECT_GE(all_electron_atoms, min_atoms);
    EXPECT_GE(smallest_ratio, 1.9) << smallest_at;
    std::printf("  %d all-electron atoms (Z >= 3); smallest largest-s-exponent / Z^2 = %.3f (%s)\n", all_electron_atoms,
                smallest_ratio, smallest_at.c_str());
}

TEST(BasisCheck, RealFilesOfIndependentPrograms) {
    check_real_files({"psi4", "nwchem", "xtb"}, {"psi4/ecp/nah_hf_lanl2dz.fchk", "psi4/ecp/pdcl4_b3lyp_svp.fchk"}, 100,
                     150);
}

TEST(BasisCheck, RealFilesOfOtherProjects) {
    check_real_files({"external"},
                     {"external/cclib/fchk/qchem54_MoOCl4_sp.fchk", "external/pysisyphus/molden/orca_yttrium_ecp.molden"},
                     40, 40);
}

TEST(BasisCheck, BoxNamesTheAtomsAndTheWayAroundPerFormat) {
    wavefunction benzene = load(testdata("xtb/benzene/benzene.xtb.molden"));
    check_basis_holds_electrons(benzene);
    ASSERT_TRUE(benzene.has_fatal_message);
    const std::string& m = benzene.fatal_message;
    std::string rule = "    ";
    for (int k = 0; k < 42; ++k) rule += "-~";
    EXPECT_EQ(m.substr(0, rule.size() + 1), rule + "\n");
    EXPECT_EQ(m.substr(m.size() - rule.size() - 1), "\n" + rule);
    EXPECT_NE(m.find("    ERROR! - the basis set cannot describe the electrons the file gives 6 atoms\n"), std::string::npos);
    EXPECT_NE(m.find("      atom    6 (C):  1 s function; C with Z_eff = 6 has 2 occupied s shells\n"), std::string::npos);
    EXPECT_NE(m.find("\n        [Pseudo]\n        C        1    4\n"), std::string::npos) << m;
    EXPECT_NE(m.find("        C        6    4\n\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("    7    "), std::string::npos) << m;   // hydrogen needs no line
    EXPECT_NE(m.find("re-run with --no-ecp"), std::string::npos);

    wavefunction pd = load(testdata("psi4/ecp/pdcl4_b3lyp_svp.fchk"));
    pd.fatal_message.clear();
    pd.has_fatal_message = false;
    check_basis_holds_electrons(pd);
    ASSERT_TRUE(pd.has_fatal_message);
    EXPECT_NE(pd.fatal_message.find("      atom    1 (Ar):  largest s exponent 8.48 = 0.026 Z^2: no 1s shell (needs ~324)\n"),
              std::string::npos)
        << pd.fatal_message;
    EXPECT_NE(pd.fatal_message.find("Write the element's own atomic number in 'Atomic numbers'"), std::string::npos);
    EXPECT_EQ(pd.fatal_message.find("[Pseudo]"), std::string::npos);

    // Nothing missing: the record is left alone.
    wavefunction water = load(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    check_basis_holds_electrons(water);
    EXPECT_FALSE(water.has_fatal_message);
}
