// Runs of the program on Molden and ORCA JSON files: the overlap test on the files of independent
// programs, the ECP box for Molden input without ECP data, valence-only and ECP files against
// their mended twins, a counted warning in the completion line, and damaged or hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {

using test::run_pravik;
using test::shq;
using test::testdata;

using test::contains;

std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every Molden file whose density integrates to its electron count, and the real ORCA 6 JSON.
const char* const kLoadable[] = {
    "psi4/molden/h2o_hf_ccpvdz.molden",
    "psi4/molden/h2o_hf_ccpvtz.molden",
    "psi4/molden/h2o_hf_ccpvtz_cart.molden",
    "psi4/molden/benzene_b3lyp_631gd_cart.molden",
    "psi4/molden/benzene_b3lyp_def2svp.molden",
    "psi4/molden/c2h4_b3lyp_ccpvtz.molden",
    "psi4/molden/ch3_rohf_ccpvdz.molden",
    "psi4/molden/ch3_ub3lyp_ccpvdz.molden",
    "psi4/molden/o2_ub3lyp_631gd_cart.molden",
    "psi4/molden/hcn_hf_631gd_cart.molden",
    "psi4/molden/h2o_ccsd_ccpvdz.NO.molden",
    "psi4/molden/n2_mp2relaxed_df_ccpvdz.NO.molden",
    "nwchem/molden/benzene_b3lyp_ccpvdz.molden",
    "nwchem/molden/ch3_uhf_ccpvdz.molden",
    "nwchem/molden/h2o_b3lyp_631gd_cart.molden",
    "nwchem/molden/h2o_hf_ccpvdz.molden",
    "nwchem/molden/h2o_hf_ccpvdz_norm_janpa.molden",
    "nwchem/molden/h2o_hf_ccpvdz_norm_none.molden",
    "nwchem/molden/hi_hf_def2svp_ecp.molden",
    "xtb/benzene/benzene.xtb.molden",
    "xtb/ch3/ch3.xtb.molden",
    "xtb/o2/o2.xtb.molden",
    "external/iodata/molden/be_cisd_321g_psi4_singlet.molden",
    "external/iodata/molden/h2o_ccpvdz_cfour.molden",   // CFOUR: Cartesian d normalised like xy
    "external/iodata/molden/h2o_orca.molden",
    "external/iodata/molden/h2o_psi4_1.3.2_6-31G_d_cart.molden",
    "external/iodata/molden/he2_ghost_psi4_1.0.molden",
    "external/iodata/molden/li2_orca.molden",
    "external/iodata/molden/neon_turbomole_def2-qzvp.molden",
    "external/iodata/molden/nh3_orca.molden",
    "external/iodata/molden/nh3_turbomole.molden",   // tm2molden: Cartesian d carry sqrt(3)
    "external/iodata/molden/nh3_psi4_1.3.2_aug_cc_pvqz_cart.molden",
    "external/iodata/molden/orca_cuh_cc_pvqz_pure.molden",
    "external/iodata/molden/orca_zn_cc_pvqz_pure.molden",
    "external/iodata/molden/psi4_cuh_cc_pvqz_pure.molden",
    "external/pysisyphus/molden/orca_ch4_triplet.molden",
    "external/occ/water_cation_uhf_def2svp.json",
};

// The overlap test on the loadable files of this project, or on those of other projects (external/).
void overlap_tests(bool external) {
    for (const char* rel : kLoadable) {
        if (test::is_external(rel) != external) continue;
        SCOPED_TRACE(rel);
        // xtb's valence-only files are refused at loading unless the check is skipped.
        const std::string no_ecp = std::string(rel).rfind("xtb/", 0) == 0 ? "--no-ecp " : "";
        const auto r = run_pravik(no_ecp + "--test-overlap -i " + shq(testdata(rel)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "  RESULT: PASS   (deviation ")) << r.out;
        EXPECT_EQ(r.err, "STOP 0\n");
    }
}

TEST(MoldenJsonRun, OverlapTestPassesOnFilesOfIndependentPrograms) { overlap_tests(false); }

TEST(MoldenJsonRun, OverlapTestPassesOnFilesOfOtherProjects) { overlap_tests(true); }

// Eleven copies of psi4's water (HF/cc-pVDZ, 24 MOs) 80 bohr apart along x in one Molden file:
// 264 MOs of 264 coefficients each, so that the reader's MO buffers grow past 256. Each copy keeps
// its own orbitals, zero on the other copies, and their overlap across 80 bohr vanishes.
std::string eleven_waters(const std::string& dir) {
    std::istringstream in(test::read_file(testdata("psi4/molden/h2o_hf_ccpvdz.molden")));
    std::vector<std::string> atoms, gto, head, mo;
    std::string section, line;
    while (std::getline(in, line)) {
        if (line.rfind("[", 0) == 0) {
            section = line.substr(0, line.find(']') + 1);
            if (section != "[Atoms]" && section != "[GTO]" && section != "[MO]") head.push_back(line);
            continue;
        }
        if (section == "[Atoms]") atoms.push_back(line);
        if (section == "[GTO]") gto.push_back(line);
        if (section == "[MO]") mo.push_back(line);
    }
    const int copies = 11, n_atoms = static_cast<int>(atoms.size()), n_ao = 24;
    std::ostringstream out;
    out << std::fixed << std::setprecision(12) << "[Molden Format]\n[Atoms] (AU)\n";
    for (int c = 0; c < copies; ++c)
        for (int a = 0; a < n_atoms; ++a) {
            std::istringstream f(atoms[a]);
            std::string sym;
            int idx = 0, z = 0;
            double x = 0, y = 0, w = 0;
            f >> sym >> idx >> z >> x >> y >> w;
            out << sym << " " << c * n_atoms + idx << " " << z << " " << x + 80.0 * c << " " << y << " " << w << "\n";
        }
    out << "[GTO]\n";
    for (int c = 0; c < copies; ++c)
        for (const std::string& g : gto) {
            std::istringstream f(g);
            int idx = 0, zero = -1;
            std::string rest;
            // An atom's block opens with "index 0"; shell and primitive lines pass unchanged.
            if ((f >> idx >> zero) && zero == 0 && !(f >> rest)) out << "  " << c * n_atoms + idx << " 0\n";
            else out << g << "\n";
        }
    for (const std::string& h : head)
        if (h != "[Molden Format]") out << h << "\n";
    out << "[MO]\n";
    for (int c = 0; c < copies; ++c)
        for (std::size_t k = 0; k < mo.size();) {
            while (k < mo.size() && mo[k].find('=') != std::string::npos) out << mo[k++] << "\n";
            std::vector<std::string> coef(n_ao * copies, "0.0");
            while (k < mo.size() && mo[k].find('=') == std::string::npos) {
                std::istringstream f(mo[k++]);
                int i = 0;
                std::string v;
                if (f >> i >> v) coef[c * n_ao + i - 1] = v;
            }
            for (std::size_t i = 0; i < coef.size(); ++i) out << " " << i + 1 << " " << coef[i] << "\n";
        }
    const std::string path = dir + "/eleven_waters.molden";
    std::ofstream(path) << out.str();
    return path;
}

TEST(MoldenJsonRun, MoreThan256OrbitalsPassTheOverlapTest) {
    const std::string dir = test::make_temp_dir();
    const auto r = run_pravik("--test-overlap -i " + shq(eleven_waters(dir)));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  RESULT: PASS   (deviation ")) << r.out;
    EXPECT_EQ(r.err, "STOP 0\n");
    const auto a = run_pravik("-q -i " + shq(dir + "/eleven_waters.molden"));
    EXPECT_EQ(a.status, 0) << a.out;
}

TEST(MoldenJsonRun, EcpBoxForYttriumWithoutPseudoData) {
    const std::string f = testdata("external/pysisyphus/molden/orca_yttrium_ecp.molden");
    const auto r = run_pravik("-i " + shq(f));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "\n\n    -~-~-~-~")) << r.out;
    EXPECT_TRUE(contains(r.out, "      atom    1 (Y):  q_Mulliken =    28.00    (max realistic: +3)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    re-run with --no-ecp to skip this check.\n")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
    const auto q = run_pravik("--quiet -i " + shq(f));
    EXPECT_EQ(q.status, 1);
    EXPECT_TRUE(contains(q.out, "ERROR! - per-atom Mulliken charge")) << q.out;

    const auto n = run_pravik("--no-ecp --test-overlap -i " + shq(f));
    EXPECT_EQ(n.status, 0) << n.out;
    EXPECT_FALSE(contains(n.out, "ERROR! - per-atom")) << n.out;
    EXPECT_TRUE(contains(n.out, "  RESULT: PASS")) << n.out;
}

TEST(MoldenJsonRun, ValenceOnlyXtbFileOfIodineNeedsNoEcp) {
    // xtb writes the full atomic number of iodine beside its 7 valence electrons.
    const std::string f = testdata("xtb/hi/hi.xtb.molden");
    const auto r = run_pravik("--test-overlap -i " + shq(f));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "(I):  q_Mulliken =")) << r.out;
    const auto n = run_pravik("--no-ecp --test-overlap -i " + shq(f));
    EXPECT_EQ(n.status, 0) << n.out;
    EXPECT_TRUE(contains(n.out, "  RESULT: PASS")) << n.out;
}

// The printed tables of a run (atomic, NOBD and orbital tables and the summary), as words: numbers
// compared to within tol, every other word exactly; stage times are left out.
void expect_same_tables(const std::string& a, const std::string& b, double tol = 1.01e-5) {
    auto words = [](const std::string& out) {
        std::size_t from = out.find("> Printing results");
        if (from == std::string::npos) from = out.find("> Printing summary");
        const std::size_t to = out.find("> Calculation completed");
        std::vector<std::string> w;
        if (from == std::string::npos || to == std::string::npos) return w;
        std::istringstream in(out.substr(from, to - from));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("> ", 0) == 0 && !line.empty() && line.back() == 's') continue;
            std::istringstream ws(line);
            for (std::string t; ws >> t;) w.push_back(t);
        }
        return w;
    };
    const std::vector<std::string> x = words(a), y = words(b);
    ASSERT_FALSE(x.empty()) << a;
    ASSERT_EQ(x.size(), y.size()) << a << "\n" << b;
    for (std::size_t k = 0; k < x.size(); ++k) {
        char* ex = nullptr;
        char* ey = nullptr;
        const double u = std::strtod(x[k].c_str(), &ex), v = std::strtod(y[k].c_str(), &ey);
        if (*ex == '\0' && *ey == '\0' && ex != x[k].c_str() && ey != y[k].c_str())
            EXPECT_NEAR(u, v, tol) << "word " << k;
        else
            EXPECT_EQ(x[k], y[k]) << "word " << k;
    }
}

// The [Pseudo] block a box prints, pasted before [GTO].
std::string with_printed_block(std::string molden, const std::string& box) {
    const std::size_t from = box.find("        [Pseudo]\n");
    if (from == std::string::npos) return molden;
    const std::size_t to = box.find("\n\n", from);
    molden.insert(molden.find("[GTO]"), box.substr(from, to - from + 1));
    return molden;
}

TEST(MoldenJsonRun, ValenceOnlyXtbFilesAreRefusedAndThePrintedBlockMendsThem) {
    const std::string dir = test::make_temp_dir();
    for (const char* mol : {"benzene", "c2h2", "c2h4", "ch3", "ch4", "h2o", "hcn", "n2", "nh3", "o2"}) {
        SCOPED_TRACE(mol);
        const std::string path = testdata(std::string("xtb/") + mol + "/" + mol + ".xtb.molden");
        const auto box = run_pravik("-i " + shq(path));
        EXPECT_EQ(box.status, 1);
        EXPECT_EQ(box.err, "STOP 1\n");
        EXPECT_TRUE(contains(box.out, "ERROR! - the basis set cannot describe the electrons the file gives")) << box.out;
        EXPECT_TRUE(contains(box.out, "        [Pseudo]\n")) << box.out;
        const auto skipped = run_pravik("--no-ecp -i " + shq(path));
        EXPECT_EQ(skipped.status, 0) << skipped.out;

        // With the block pasted, the tables are those of the model's own road on the same atoms
        // (converged as tightly as xtb; open shells without spin polarisation, as xtb ran them).
        const std::string text = test::read_file(path);
        const auto mended = run_pravik("-i " + shq(write_file(dir, std::string(mol) + ".molden",
                                                               with_printed_block(text, box.out))));
        ASSERT_EQ(mended.status, 0) << mended.out;
        const int mult = test::xtb_reference_multiplicity(mol);
        const std::string xyz = write_file(dir, std::string(mol) + ".xyz", test::xtb_reference_xyz(mol));
        const auto road = run_pravik("-i " + shq(xyz) + (mult > 1 ? " --xtb-nospin" : ""),
                                     "-u PRAVIK_ETEMP -u PRAVIK_SPIN -u PRAVIK_NOSPIN -u PRAVIK_BS_SINGLET -u PRAVIK_STAGE "
                                     "PRAVIK_NO_REEXEC=1 PRAVIK_TIGHT_CONV=1");
        ASSERT_EQ(road.status, 0) << road.out;
        expect_same_tables(mended.out, road.out);
    }
}

// The Mulliken box prints the [Pseudo] lines of the file's own atoms: pasted as it says, xtb's
// iodine file runs into the tables of the model's own road, and ORCA's yttrium file (whose
// 28-electron ECP the user once had to work out) reads with Z_eff 11.
TEST(MoldenJsonRun, MullikenBoxPrintsTheLinesThatMendTheFile) {
    const std::string dir = test::make_temp_dir();
    const std::string hi = testdata("xtb/hi/hi.xtb.molden");
    const auto box = run_pravik("-i " + shq(hi));
    EXPECT_EQ(box.status, 1);
    EXPECT_TRUE(contains(box.out, "ERROR! - per-atom Mulliken charge")) << box.out;
    EXPECT_TRUE(contains(box.out, "        [Pseudo]\n        I        1    7\n\n    Insert the block on the line "
                                  "before [GTO].\n"))
        << box.out;
    const auto mended =
        run_pravik("-i " + shq(write_file(dir, "hi.molden", with_printed_block(test::read_file(hi), box.out))));
    ASSERT_EQ(mended.status, 0) << mended.out;
    const auto road = run_pravik("-i " + shq(write_file(dir, "hi.xyz", test::xtb_reference_xyz("hi"))),
                                 "-u PRAVIK_ETEMP -u PRAVIK_SPIN -u PRAVIK_NOSPIN -u PRAVIK_BS_SINGLET -u PRAVIK_STAGE "
                                 "PRAVIK_NO_REEXEC=1 PRAVIK_TIGHT_CONV=1");
    ASSERT_EQ(road.status, 0) << road.out;
    expect_same_tables(mended.out, road.out);
}

TEST(MoldenJsonRun, MullikenBoxPrintsTheLinesThatMendTheFileExternal) {
    const std::string y = testdata("external/pysisyphus/molden/orca_yttrium_ecp.molden");
    const auto box = run_pravik("-i " + shq(y));
    EXPECT_EQ(box.status, 1);
    EXPECT_TRUE(contains(box.out, "        [Pseudo]\n        Y        1   11\n\n")) << box.out;
    const std::string dir = test::make_temp_dir();
    const auto mended =
        run_pravik("-v -i " + shq(write_file(dir, "y.molden", with_printed_block(test::read_file(y), box.out))));
    EXPECT_EQ(mended.status, 0) << mended.out;
    EXPECT_TRUE(contains(mended.out, "    Effective core potential:          Yes (28e core)\n")) << mended.out;
}

// Molden files state no charge: the verbose summary takes it from the nuclei (with their ECP
// charges) and the electrons, so psi4's PdCl4(2-) shows its charge and its 28-electron core.
TEST(MoldenJsonRun, VerboseSummaryOfAMoldenIonGivesItsChargeAndCore) {
    const auto r = run_pravik("-v -i " + shq(testdata("psi4/ecp/pdcl4_b3lyp_svp.molden")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    Effective core potential:          Yes (28e core)\n"
                                "    Charge / multiplicity:             -2 / 1\n"))
        << r.out;
}

TEST(MoldenJsonRun, EcpFilesReadByTheirLabelEqualTheirPseudoTwins) {
    // NWChem's "I 1 25" and psi4's "PD 1 18" against the same files with the element's number and
    // a [Pseudo] line; psi4's FCHK file of PdCl4 is refused until its atomic number is mended.
    const std::string dir = test::make_temp_dir();
    struct Twin {
        const char* rel;
        const char* line;
        const char* mended;
        const char* pseudo;
    } twins[] = {
        {"nwchem/molden/hi_hf_def2svp_ecp.molden", "   I     1   25", "   I     1   53", "[Pseudo]\nI 1 25\n"},
        {"psi4/ecp/pdcl4_b3lyp_svp.molden", "PD   1   18", "PD   1   46", "[Pseudo]\nPD 1 18\n"},
    };
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.rel);
        std::string text = test::read_file(testdata(t.rel));
        const std::size_t at = text.find(t.line);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(t.line).size(), t.mended);
        text.insert(text.find("[GTO]"), t.pseudo);
        const std::string twin = write_file(dir, "twin.molden", text);
        for (const char* basis : {"", " -b nao"}) {
            const auto a = run_pravik("-v" + std::string(basis) + " -i " + shq(testdata(t.rel)));
            const auto b = run_pravik("-v" + std::string(basis) + " -i " + shq(twin));
            ASSERT_EQ(a.status, 0) << a.out;
            ASSERT_EQ(b.status, 0) << b.out;
            EXPECT_TRUE(contains(a.out, "  NOTE: [Atoms] labels name heavier elements")) << a.out;
            expect_same_tables(a.out, b.out, 0.0);
        }
    }

    const std::string fchk = testdata("psi4/ecp/pdcl4_b3lyp_svp.fchk");
    const auto refused = run_pravik("-i " + shq(fchk));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.out, "      atom    1 (Ar):  largest s exponent 8.48 = 0.026 Z^2: no 1s shell"))
        << refused.out;
    EXPECT_TRUE(contains(refused.out, "'Atomic numbers'")) << refused.out;
    std::string text = test::read_file(fchk);
    const std::size_t numbers = text.find("Atomic numbers");
    const std::size_t pd = text.find("          18", numbers);
    ASSERT_NE(pd, std::string::npos);
    text.replace(pd, 12, "          46");
    const std::string mended = write_file(dir, "pd46.fchk", text);
    std::string twin_text = test::read_file(testdata("psi4/ecp/pdcl4_b3lyp_svp.molden"));
    twin_text.insert(twin_text.find("[GTO]"), "[Pseudo]\nPD 1 18\n");
    twin_text.replace(twin_text.find("PD   1   18"), 11, "PD   1   46");
    const std::string twin = write_file(dir, "pd_twin.molden", twin_text);
    for (const char* basis : {"", " -b nao"}) {
        const auto a = run_pravik("-v" + std::string(basis) + " -i " + shq(mended));
        const auto b = run_pravik("-v" + std::string(basis) + " -i " + shq(twin));
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_EQ(b.status, 0) << b.out;
        expect_same_tables(a.out, b.out);
    }
}

// psi4 1.3.2 stores an ECP atom's remaining charge as its atomic number in FCHK files: iodine
// (28-electron core) becomes manganese, xenon iron, sodium (LANL2DZ, 10) hydrogen. The empty core
// (or, for hydrogen, the missing 1s exponent) refuses them; with the element's own number in
// 'Atomic numbers', as the box says, each equals the Molden file of the same run. A hole in O 1s
// keeps its rank-1 core NAO full and runs, FCHK and Molden alike.
TEST(MoldenJsonRun, EcpAtomsStoredAsLighterElementsAreRefusedUntilMended) {
    const std::string dir = test::make_temp_dir();
    struct Misread {
        const char* name;
        const char* line;     // of the box
        const char* numbers;  // 'Atomic numbers' as psi4 wrote them, and mended
        const char* mended;
    } files[] = {
        {"hi_hf_def2tzvp", "      atom    1 (Mn):  core NAO 3s holds 0.026 electrons  (Mn with Z_eff = 25)\n",
         "          25           1", "          53           1"},
        {"xef2_hf_def2svp", "      atom    1 (Fe):  core NAO 3s holds 0.198 electrons  (Fe with Z_eff = 26)\n",
         "          26           9           9", "          54           9           9"},
        {"nah_hf_lanl2dz", "      atom    1 (H):  largest s exponent 0.50 = 0.497 Z^2: no 1s shell (needs ~1)\n",
         "           1           1", "          11           1"},
    };
    for (const Misread& m : files) {
        SCOPED_TRACE(m.name);
        const std::string fchk = testdata(std::string("psi4/ecp/") + m.name + ".fchk");
        const auto refused = run_pravik("-i " + shq(fchk));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "STOP 1\n");
        EXPECT_TRUE(contains(refused.out, m.line)) << refused.out;
        EXPECT_TRUE(contains(refused.out, "or analyse the Molden file of the same run")) << refused.out;
        EXPECT_FALSE(contains(refused.out, "> Printing")) << refused.out;
        EXPECT_EQ(run_pravik("--no-ecp -i " + shq(fchk)).status, 0);

        std::string text = test::read_file(fchk);
        const std::size_t at = text.find(m.numbers, text.find("Atomic numbers"));
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(m.numbers).size(), m.mended);
        const auto a = run_pravik("-v -i " + shq(write_file(dir, std::string(m.name) + ".fchk", text)));
        const auto b = run_pravik("-v -i " + shq(testdata(std::string("psi4/ecp/") + m.name + ".molden")));
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_EQ(b.status, 0) << b.out;
        expect_same_tables(a.out, b.out);
    }
    const auto hole_fchk = run_pravik("-v -i " + shq(testdata("psi4/corehole/h2o_o1s_hole_uhf_ccpvdz.fchk")));
    const auto hole_molden = run_pravik("-v -i " + shq(testdata("psi4/corehole/h2o_o1s_hole_uhf_ccpvdz.molden")));
    ASSERT_EQ(hole_fchk.status, 0) << hole_fchk.out;
    ASSERT_EQ(hole_molden.status, 0) << hole_molden.out;
    expect_same_tables(hole_fchk.out, hole_molden.out);

    // The Molden twin of HI with its label saying manganese too: the same empty 3s, and the way
    // around is the atomic number, since the density holds the whole charge (no [Pseudo] line fits).
    std::string mn = test::read_file(testdata("psi4/ecp/hi_hf_def2tzvp.molden"));
    mn.replace(mn.find("I    1   25"), 11, "MN   1   25");
    const auto m = run_pravik("-i " + shq(write_file(dir, "mn.molden", mn)));
    EXPECT_EQ(m.status, 1);
    EXPECT_TRUE(contains(m.out, "      atom    1 (MN):  core NAO 3s holds 0.026 electrons  (Mn with Z_eff = 25)\n"))
        << m.out;
    EXPECT_TRUE(contains(m.out, "    For molden files, write the element's own atomic number in the [Atoms]\n")) << m.out;
    EXPECT_FALSE(contains(m.out, "        [Pseudo]")) << m.out;
}

TEST(MoldenJsonRun, PseudoBlockSilencesTheEcpCheck) {
    // The same yttrium file with the ECP's effective charge (Z_eff = 11) stated.
    std::string text = test::read_file(testdata("external/pysisyphus/molden/orca_yttrium_ecp.molden"));
    const std::size_t gto = text.find("[GTO]");
    ASSERT_NE(gto, std::string::npos);
    text.insert(gto, "[Pseudo]\nY 1 11\n");
    const std::string dir = test::make_temp_dir();
    const auto r = run_pravik("--test-overlap -i " + shq(write_file(dir, "y.molden", text)));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "ERROR! - per-atom")) << r.out;
}

TEST(MoldenJsonRun, CountedWarningShowsInTheCompletionLine) {
    // The first MO block of a psi4 file without its last coefficient line: the MO size matches
    // neither basis count, the reader warns once and reads the basis as spherical.
    std::string text = test::read_file(testdata("psi4/molden/h2o_hf_ccpvdz.molden"));
    const std::size_t first = text.find("\n 24 ", text.find("[MO]"));
    ASSERT_NE(first, std::string::npos);
    text.erase(first, text.find('\n', first + 1) - first);
    const std::string dir = test::make_temp_dir();
    const auto r = run_pravik("-i " + shq(write_file(dir, "w.molden", text)));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  molden: WARNING \u2014 MO size 23 matches neither cart=24 nor sph=24 (using sph)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "> Calculation completed (with 1 warning!) on ")) << r.out;
}

TEST(MoldenJsonRun, DamagedAndHostileFilesEndWithTheReadersLine) {
    const std::string dir = test::make_temp_dir();
    const std::string molden = test::read_file(testdata("psi4/molden/h2o_hf_ccpvdz.molden"));
    const std::string json = test::read_file(test::project_data("ch3_uhf_ccpvdz.orca6.json"));
    std::filesystem::create_directory(dir + "/dir.molden");
    std::string nprim = molden;
    nprim.replace(nprim.find(" s    8  1.00"), 13, " s 99999999  1.00");
    std::string nonnum = molden;
    nonnum.replace(nonnum.find("11720.0000000000"), 16, "11720.OOOOOOOOOO");
    std::string mo_index = molden;
    mo_index.replace(mo_index.find("\n  2 ", mo_index.find("[MO]")), 5, "\n 99 ");
    std::string coef = json;
    coef.replace(coef.find("\"MOCoefficients\":[") + 18, 1, "\"x\",");
    struct Case {
        std::string name, text, line;
    } cases[] = {
        {"empty.molden", "", "  molden: file is empty: "},
        {"cut_atoms.molden", molden.substr(0, 60), "  molden: missing required section ([Atoms]/[GTO]/[MO])"},
        {"cut_gto.molden", molden.substr(0, molden.find("[GTO]") + 200), "  molden: missing required section"},
        {"cut_mo.molden", molden.substr(0, molden.find("[MO]") + 5), "  molden: [MO] section parsed 0 MOs"},
        {"cut_middle.molden", molden.substr(0, molden.size() / 2), "section ends inside its last line (no line end); the file is cut short"},
        {"nprim.molden", nprim, "declares 99999999 primitives, more than the lines that follow"},
        {"nonnum.molden", nonnum, "lists 0 of its 8 primitives"},
        {"mo_index.molden", mo_index, "  molden: [MO] coefficient index 99 on line "},
        {"binary.molden", std::string("\x7f" "ELF\x02\x01\x01\0\0\0[\xff\xfe\x00\x01", 15), "  molden: missing required section"},
        {"empty.json", "", "  json: file is empty: "},
        {"cut.json", json.substr(0, json.size() / 2), "  json: "},
        {"unterminated.json", "{\"Molecule\": {\"Atoms\": [{\"ElementLabel\": \"O",
         "  json: the document ends after 43 bytes with 4 bracket(s) still open; the file is cut short\n"},
        {"nested.json", "{\"Atoms\": " + std::string(200000, '[') + "1" + std::string(200000, ']') + "}",
         "  json: no orbital basis shells found"},
        {"coef.json", coef, "'MOCoefficients' holds "},
        {"binary.json", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\"\xff", 12), "  json: 'Atoms' key not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_pravik("-i " + shq(write_file(dir, c.name, c.text)));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        EXPECT_TRUE(contains(r.out, "\n  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
    const auto d = run_pravik("-i " + shq(dir + "/dir.molden"));
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(contains(d.out, "  molden: file is empty: ")) << d.out;
}

// A Molden file whose last line is whole but has no line end prints exactly what the same file
// with its line end prints (stage lines, the source name and the threads line, whose idle-core
// count follows the machine's load, aside).
TEST(MoldenJsonRun, FileWithoutItsFinalLineEndPrintsLikeItsOriginal) {
    auto tables = [](const std::string& out) {
        std::string kept;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find("Source file:") == std::string::npos && line.find("    Threads:") != 0 &&
                line.rfind("> ", 0) != 0)
                kept += line + "\n";
        return kept;
    };
    const auto a = run_pravik("-v -i " + shq(testdata("damaged/molden_h2o_no_final_newline.molden")));
    const auto b = run_pravik("-v -i " + shq(testdata("psi4/molden/h2o_hf_ccpvdz.molden")));
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(tables(a.out), tables(b.out));
}

}  // namespace
}  // namespace pravik
