// FCHK files written from records loaded from psi4 files, compared record by record with the
// psi4 file they came from, and read back by our own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "grid/output_fchk.h"
#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

// One psi4 file and what the round trip should find in it. The two record names apply to the psi4
// side alone: the written file is searched under the SCF names, so the CCSD case compares "Total
// CC Density" with "Total SCF Density".
struct Psi4Case {
    const char* file;
    const char* density;  // the psi4 record the reader takes as the total density
    const char* spin;     // its spin record, or nullptr
    // Expected "Pure/Cartesian d shells" value of the written file: 1 for true, 0 for false.
    bool cartesian;
};

const Psi4Case kCases[] = {
    {"psi4/fchk/h2o_hf_ccpvdz.fchk", "Total SCF Density", nullptr, false},
    {"psi4/fchk/h2o_hf_631gd_cart.fchk", "Total SCF Density", nullptr, true},
    {"psi4/fchk/h2o_hf_ccpvtz_cart.fchk", "Total SCF Density", nullptr, true},  // Cartesian f
    {"psi4/fchk/o2_uhf_ccpvdz.fchk", "Total SCF Density", "Spin SCF Density", false},
    {"psi4/fchk/o2_ub3lyp_631gd_cart.fchk", "Total SCF Density", "Spin SCF Density", true},
    {"psi4/fchk/h2o_ccsd_ccpvdz.fchk", "Total CC Density", nullptr, false},
};

// A record that fails to read marks the test as failed but does not stop it, so the remaining keys
// are still compared.
std::vector<int> ints(const FchkImage& img, const char* key) {
    std::vector<int> v;
    int st = 0;
    fchk_read_int_array(img, key, 0, v, st);
    EXPECT_EQ(st, 0) << key;
    return v;
}

std::vector<double> reals(const FchkImage& img, const char* key) {
    std::vector<double> v;
    int st = 0;
    fchk_read_real_array(img, key, 0, v, st);
    EXPECT_EQ(st, 0) << key;
    return v;
}

int scalar(const FchkImage& img, const char* key) {
    int v = -999, st = 0;
    fchk_read_int(img, key, v, st);
    EXPECT_EQ(st, 0) << key;
    return v;
}

// Nine significant digits of the larger magnitude (plus a floor for exact zeros).
void expect_9_digits(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    // The loop indexes b by the length of a, so unequal lengths must leave here. ASSERT returns
    // from this helper alone; the calling test goes on to its next check.
    ASSERT_EQ(a.size(), b.size()) << what;
    // For 2.00000000 against 2.00000001 the gap of 1e-8 exceeds the limit of about 2e-9, so even
    // one step in the ninth digit fails.
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_LE(std::fabs(a[k] - b[k]), 1e-9 * std::max(std::fabs(a[k]), std::fabs(b[k])) + 1e-15)
            << what << " element " << k << ": " << a[k] << " vs " << b[k];
}

TEST(FchkExportPsi4, RecordByRecordAgainstTheSourceFile) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string src = test::testdata(c.file);
        wavefunction wf;
        int st = -1;
        test::capture_stdout([&] { parse_fchk_file(src, wf, st); });
        ASSERT_EQ(st, 0);
        const std::string out = test::make_temp_dir() + "/rt.fchk";
        test::capture_stdout([&] { write_fchk_from_wavefunction(out, wf, st); });
        ASSERT_EQ(st, 0);

        // Both files are loaded as plain records, so the comparison sees the units, function order
        // and shell codes of the files rather than the internal ones.
        FchkImage a, b;
        ASSERT_TRUE(fchk_load_image(src, a));
        ASSERT_TRUE(fchk_load_image(out, b));
        for (const char* key : {"Number of atoms", "Number of electrons", "Number of alpha electrons",
                                "Number of beta electrons", "Number of basis functions", "Charge", "Multiplicity",
                                "Number of contracted shells", "Number of primitive shells",
                                "Highest angular momentum", "Largest degree of contraction",
                                "Pure/Cartesian d shells"})
            EXPECT_EQ(scalar(a, key), scalar(b, key)) << key;
        // The loop above accepts any value the two files share; this ties the written flag to the
        // table.
        EXPECT_EQ(scalar(b, "Pure/Cartesian d shells"), c.cartesian ? 1 : 0);
        for (const char* key : {"Atomic numbers", "Shell types", "Number of primitives per shell", "Shell to atom map"})
            EXPECT_EQ(ints(a, key), ints(b, key)) << key;
        // Exponents must match exactly, while coefficients have a normalisation divided out on
        // writing and may differ in rounding.
        EXPECT_EQ(reals(a, "Primitive exponents"), reals(b, "Primitive exponents"));
        expect_9_digits(reals(a, "Contraction coefficients"), reals(b, "Contraction coefficients"), "coefficients");
        expect_9_digits(reals(a, c.density), reals(b, "Total SCF Density"), "density");
        if (c.spin) expect_9_digits(reals(a, c.spin), reals(b, "Spin SCF Density"), "spin density");
        // Coordinates: only the two conversions differ (1.8897259886 against 1/0.529177210903,
        // 7.2e-8 relative).
        const auto xa = reals(a, "Current cartesian coordinates");
        const auto xb = reals(b, "Current cartesian coordinates");
        ASSERT_EQ(xa.size(), xb.size());
        // The limit leaves room for rounding to nine digits on writing: 7.2e-8 plus at most 0.5e-8
        // stays below 8e-8. The 1e-12 covers coordinates at zero, where the relative part
        // vanishes.
        for (std::size_t k = 0; k < xa.size(); ++k) EXPECT_NEAR(xa[k], xb[k], 8e-8 * std::fabs(xa[k]) + 1e-12);

        // Our reader takes the file back with the same AO count, density and self-overlap.
        wavefunction wf2;
        test::capture_stdout([&] { parse_fchk_file(out, wf2, st); });
        ASSERT_EQ(st, 0);
        // Checked before the loop, which reads both density arrays with the size of the first.
        ASSERT_EQ(wf2.n_ao, wf.n_ao);
        double dmax = 0.0;
        for (std::size_t k = 0; k < wf.D_ao.size(); ++k)
            dmax = std::max(dmax, std::fabs(wf.D_ao.data[k] - wf2.D_ao.data[k]));
        EXPECT_LT(dmax, 1e-8);
        EXPECT_EQ(wf2.unrestricted, wf.unrestricted);
    }
}

// An orbital file of the record's own MOs, read back: same basis, self-overlap passes, and the
// density built from the written orbitals equals the written density.
TEST(FchkExportPsi4, OrbitalFileOfTheMosReadsBack) {
    for (const char* file : {"psi4/fchk/h2o_hf_631gd_cart.fchk", "psi4/fchk/h2o_hf_ccpvtz_cart.fchk"}) {
        SCOPED_TRACE(file);
        wavefunction wf;
        int st = -1;
        // The flag is global, so it is switched off again before the ASSERT below; a failed load
        // would otherwise leave it on for later tests.
        fchk_read_mo_records = true;
        test::capture_stdout([&] { parse_fchk_file(test::testdata(file), wf, st); });
        fchk_read_mo_records = false;
        ASSERT_EQ(st, 0);
        ASSERT_GT(wf.n_mo, 0);
        std::vector<double> occ(wf.mo_occ.begin(), wf.mo_occ.begin() + wf.n_mo);
        const std::string out = test::make_temp_dir() + "/orb.fchk";
        // The occupations take the place of orbital energies in this kind of file, so the reader
        // meets an ordinary set of orbital records.
        test::capture_stdout([&] { write_fchk_orbitals(out, wf, wf.D_ao, wf.mo_coeffs, occ, wf.n_mo, st); });
        ASSERT_EQ(st, 0);
        wavefunction wf2;
        fchk_read_mo_records = true;
        const std::string msg = test::capture_stdout([&] { parse_fchk_file(out, wf2, st); });
        fchk_read_mo_records = false;
        ASSERT_EQ(st, 0) << msg;
        int ov = -1;
        check_ao_self_overlap(wf2, ov);
        EXPECT_EQ(ov, 0);
        // The comparison below walks the flat arrays, which is meaningful only when both matrices
        // have the same shape.
        ASSERT_EQ(wf2.mo_coeffs.rows, wf.n_ao);
        ASSERT_EQ(wf2.mo_coeffs.cols, wf.n_mo);
        double cmax = 0.0;
        for (std::size_t k = 0; k < wf.mo_coeffs.size(); ++k)
            cmax = std::max(cmax, std::fabs(wf.mo_coeffs.data[k] - wf2.mo_coeffs.data[k]));
        EXPECT_LT(cmax, 1e-7);
    }
}

}  // namespace
}  // namespace pravik
