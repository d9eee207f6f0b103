// Runs with the FCHK exports of orbital sets: NOBDs, natural orbitals and NAO vectors. The files
// are read back with our own FCHK reader (which checks the self-overlap of the basis) and checked
// against the densities they carry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::shq;
using test::testdata;


std::vector<double> real_record(const FchkImage& img, const char* key) {
    std::vector<double> v;
    int st = 0;
    fchk_read_real_array(img, key, 0, v, st);
    EXPECT_EQ(st, 0) << key;
    return v;
}

// The file reads back with our reader (self-overlap included) and its orbitals have the expected
// count; returns the image.
FchkImage read_back(const std::string& path, int n_orbitals_expected = -1) {
    wavefunction wf;
    int st = -1;
    const std::string msg = test::capture_stdout([&] { parse_fchk_file(path, wf, st); });
    EXPECT_EQ(st, 0) << path << "\n" << msg;
    FchkImage img;
    EXPECT_TRUE(fchk_load_image(path, img)) << path;
    if (n_orbitals_expected >= 0) {
        int n = -1;
        fchk_read_int(img, "Number of independent functions", n, st);
        EXPECT_EQ(n, n_orbitals_expected);
    }
    return img;
}

// Largest |sum_k occ_k c_k c_k^T - D| over the packed lower triangle of the file, with the
// occupations taken back from the orbital-energy record.
double orbital_density_mismatch(const FchkImage& img) {
    const auto e = real_record(img, "Alpha Orbital Energies");
    const auto c = real_record(img, "Alpha MO coefficients");
    const auto d = real_record(img, "Total SCF Density");
    const std::size_t nmo = e.size();
    const std::size_t nbf = nmo ? c.size() / nmo : 0;
    EXPECT_EQ(d.size(), nbf * (nbf + 1) / 2);
    double worst = 0.0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < nbf; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++pos) {
            double s = 0.0;
            for (std::size_t k = 0; k < nmo; ++k) s += e[k] * 27.211386245988 * c[k * nbf + i] * c[k * nbf + j];
            worst = std::max(worst, std::fabs(s - d[pos]));
        }
    return worst;
}

std::string first_line(const std::string& path) {
    const std::string t = test::read_file(path);
    return t.substr(0, t.find('\n'));
}

TEST(FchkExportsRun, NobdFileCarriesItsDensityWithoutSelection) {
    // Cartesian d shells, pure shells, and an unrestricted density.
    for (const char* f : {"psi4/fchk/h2o_hf_631gd_cart.fchk", "psi4/fchk/c2h4_hf_ccpvdz.fchk",
                          "psi4/molden/o2_uhf_ccpvdz.molden"}) {
        SCOPED_TRACE(f);
        const std::string dir = test::make_temp_dir();
        const auto r = run_pravik("-i " + shq(testdata(f)) + " --output-nobd out.NOBD.fchk", "", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\n> Exporting NOBD orbitals to out.NOBD.fchk...")) << r.out;
        const std::string path = dir + "/out.NOBD.fchk";
        const FchkImage img = read_back(path);
        EXPECT_LT(orbital_density_mismatch(img), 1e-7);
        EXPECT_EQ(first_line(path),
                  "Pravik (lorvi): NOBD orbitals (eigvecs of D_del); energies = NOBD occupations / 27.2114 "
                  "(Avogadro2 eV display reads back as occupation)");
    }
}

TEST(FchkExportsRun, NobdTitleNamesTheSelection) {
    const std::string dir = test::make_temp_dir();
    const std::string in = shq(testdata("psi4/fchk/c2h4_hf_ccpvdz.fchk"));
    auto r = run_pravik("-i " + in + " --select-nobd 1,2 --output-nobd sel.fchk", "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(first_line(dir + "/sel.fchk"), "density block = selected NOBDs only (--select-nobd 1,2);"));
    // Benzene has pi-type NOBDs to select (ethylene's --auto-pi finds none and cuts nothing).
    r = run_pravik("-i " + shq(testdata("psi4/fchk/benzene_hf_631gd_cart.fchk")) + " --auto-pi --output-nobd pi.fchk",
                   "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(first_line(dir + "/pi.fchk"), "density block = pi-only (--auto-pi);"));
    // The file still holds every NOBD, selected or not.
    read_back(dir + "/pi.fchk");
}

TEST(FchkExportsRun, NaturalOrbitalTableDiagnosticsAndFile) {
    const std::string dir = test::make_temp_dir();
    const auto r = run_pravik("-i " + shq(testdata("psi4/fchk/o2_uhf_ccpvdz.fchk")) + " --output-no", "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "> Exporting natural orbitals (NOs) of spinless 1-density to o2_uhf_ccpvdz.NO.fchk..."));
    EXPECT_TRUE(contains(r.out, "\n   Index  Occ      NOON        Cor     %      Val     %      Ryd     %\n"
                           "   -----  ---    =======     -------  ---   -------  ---   -------  ---\n"
                           "       1  2.0    2.00000 "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n   Multireference-character diagnostics from the NOON spectrum:\n"));
    // psi4's own <S^2> of this UHF solution: 2.033185634.
    EXPECT_TRUE(contains(r.out, "\n       <S^2>       (UHF)                    =    2.03319\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n       <S^2>_exact (Sz(Sz+1))               =    2.00000\n"));
    // Two singly occupied pi* NOs.
    EXPECT_TRUE(contains(r.out, "       n_frac      (NOs with 0.02<n<1.98)   =        2      [active-space hint]\n"));
    const std::string path = dir + "/o2_uhf_ccpvdz.NO.fchk";
    const FchkImage img = read_back(path);
    EXPECT_TRUE(contains(first_line(path), "NOs of spinless 1-density in NAO basis"));
    // Occupations sum to the electron count (16).
    double sum = 0.0;
    for (double e : real_record(img, "Alpha Orbital Energies")) sum += e * 27.211386245988;
    EXPECT_NEAR(sum, 16.0, 1e-5);

    // Quiet: no stage line, no table, but the file.
    const std::string qdir = test::make_temp_dir();
    const auto q = run_pravik("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-no --quiet", "", qdir);
    ASSERT_EQ(q.status, 0);
    EXPECT_FALSE(contains(q.out, "NOON"));
    EXPECT_TRUE(std::filesystem::exists(qdir + "/h2o_hf_ccpvdz.NO.fchk"));
}

TEST(FchkExportsRun, NaoVectorFileReadsBack) {
    const std::string dir = test::make_temp_dir();
    const auto r =
        run_pravik("-i " + shq(testdata("psi4/fchk/h2o_hf_631gd_cart.fchk")) + " --output-ao --basis nmb", "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n> Exporting L_val-projected NMB orbitals to h2o_hf_631gd_cart.NMB.fchk...")) << r.out;
    const std::string path = dir + "/h2o_hf_631gd_cart.NMB.fchk";
    // Minimal basis of water: O 1s 2s 2p (5) and two H 1s.
    const FchkImage img = read_back(path, 7);
    EXPECT_EQ(first_line(path),
              "Pravik (lorvi): NMB basis vectors in AO (HLRL-projected for visualisation; Alpha Orbital Energies = "
              "NAO occupations / 27");  // cut to 120 characters
    double sum = 0.0;
    for (double e : real_record(img, "Alpha Orbital Energies")) sum += e * 27.211386245988;
    EXPECT_GT(sum, 9.9);  // nearly all ten electrons sit in the minimal basis
    EXPECT_LT(sum, 10.0);
}

TEST(FchkExportsRun, OutputOptionWritesQorvCubeAndNobdFileInTheCurrentDirectory) {
    const std::string dir = test::make_temp_dir();
    const auto r = run_pravik("-o -i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --cube-size 20", "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/h2o_hf_ccpvdz.QORV.cube"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/h2o_hf_ccpvdz.NOBD.fchk"));
    // The cube comes before the NOBD file.
    const auto cube = r.out.find("> Exporting QORV_G to h2o_hf_ccpvdz.QORV.cube...");
    const auto nobd = r.out.find("> Exporting NOBD orbitals to h2o_hf_ccpvdz.NOBD.fchk...");
    ASSERT_NE(cube, std::string::npos) << r.out;
    ASSERT_NE(nobd, std::string::npos) << r.out;
    EXPECT_LT(cube, nobd);
    read_back(dir + "/h2o_hf_ccpvdz.NOBD.fchk");
}

TEST(FchkExportsRun, WriteFailureStopsTheRun) {
    const std::string dir = test::make_temp_dir();
    // A missing directory is found before the input is loaded.
    auto r = run_pravik("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-nobd no/such/x.fchk", "", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "\n  ERROR: the directory of --output-nobd does not exist: no/such\n")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
    // A write that fails after the analysis (a file-size limit, as on a full disk) still stops the
    // run with the writer's line.
    {
        const test::FileSizeLimit limit(8192);  // the report is about 3 KB, the NOBD file about 11 KB
        r = run_pravik("-i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")) + " --output-nobd x.fchk", "", dir);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "  fchk-orb: write failed on file x.fchk")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  ERROR: NOBD .fchk write failed, ierr=2\n")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

}  // namespace
}  // namespace pravik
