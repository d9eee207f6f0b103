// FCHK export of a GFN2-xTB wavefunction: orbital records, job line and spin records, and the
// file read back by the program's own FCHK reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>

#include "core/fortran_format.h"
#include "grid/output_fchk.h"
#include "readers/fchk.h"
#include "test_support.h"
#include "xtb/eigensolver.h"
#include "xtb/hamiltonian.h"
#include "xtb/populations.h"
#include "../xtb/xtb_fixtures.h"

namespace pravik {
namespace {

// Hydrogen iodide: s, p and pure d shells of iodine.
wavefunction hi_record() { return test::xtb_record({{53, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.609}}); }

// Orbitals of the core Hamiltonian as a stand-in for converged SCC orbitals; restricted record
// with n_occ doubly occupied orbitals, or (open) alpha and beta sets with the beta orbitals
// taken from the same eigenvectors in reverse sign.
void fill_orbitals(wavefunction& wf, int n_a, int n_b, bool open, bool store_beta) {
    std::vector<double> cn;
    gfn2_coordination_number(wf, cn);
    Matrix h0(wf.n_ao, wf.n_ao);
    int st = 0;
    build_h0_gfn2(wf, cn, h0, st);
    ASSERT_EQ(st, 0);
    std::vector<double> eps;
    Matrix c;
    int n_mo = 0;
    solve_fock_eigen(h0, wf.S_ao, eps, c, n_mo, st);
    ASSERT_EQ(st, 0);
    const int n = wf.n_ao;
    wf.n_alpha = n_a;
    wf.n_beta = n_b;
    wf.n_electrons = n_a + n_b;
    wf.unrestricted = open;
    // An open record holds two blocks side by side: alpha orbitals in columns 0 to n_mo - 1, beta
    // orbitals in n_mo to 2 n_mo - 1.
    const int ncol = open ? 2 * n_mo : n_mo;
    wf.mo_coeffs.assign(n, ncol);
    wf.mo_energy.assign(ncol, 0.0);
    wf.mo_spin.assign(ncol, 1);
    for (int j = 0; j < n_mo; ++j) {
        for (int i = 0; i < n; ++i) wf.mo_coeffs(i, j) = c(i, j);
        wf.mo_energy[j] = eps[j];
        if (open) {
            // A density is quadratic in the coefficients, so the flipped sign leaves it unchanged
            // and D_beta can be formed from c below.
            for (int i = 0; i < n; ++i) wf.mo_coeffs(i, n_mo + j) = -c(i, j);
            wf.mo_energy[n_mo + j] = eps[j] + 0.01;
            // With store_beta false the second block is still there but carries label 1, so
            // counting labels gives 2 n_mo alpha orbitals and no beta ones.
            wf.mo_spin[n_mo + j] = store_beta ? 2 : 1;
        }
    }
    // The first n_a and n_b columns get one electron each, so neither number may exceed n_mo. With
    // 4 and 4 the two spin densities are equal and their sum describes four doubly occupied
    // orbitals.
    std::vector<double> fa(n_mo, 0.0), fb(n_mo, 0.0);
    for (int k = 0; k < n_a; ++k) fa[k] = 1.0;
    for (int k = 0; k < n_b; ++k) fb[k] = 1.0;
    std::vector<double> zero(n_mo, 0.0);
    gfn2_density_matrix(c, fa, zero, wf.D_alpha);
    gfn2_density_matrix(c, fb, zero, wf.D_beta);
    wf.D_ao = wf.D_alpha;
    for (std::size_t i = 0; i < wf.D_ao.size(); ++i) wf.D_ao.data[i] += wf.D_beta.data[i];
    if (!open) {
        wf.D_alpha.clear();
        wf.D_beta.clear();
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Record titles in file order (lines whose column 44 holds the type letter).
std::vector<std::string> record_titles(const std::string& text) {
    std::vector<std::string> t;
    const auto ls = lines_of(text);
    for (std::size_t i = 2; i < ls.size(); ++i)
        if (ls[i].size() >= 44 && (ls[i][43] == 'I' || ls[i][43] == 'R') && std::isalpha(static_cast<unsigned char>(ls[i][0])))
            t.push_back(trim_right(ls[i].substr(0, 43)));
    return t;
}

// The scalar value, or the count N= of an array record.
int record_int(const std::string& text, const std::string& title) {
    for (const auto& l : lines_of(text))
        if (l.size() >= 44 && trim_right(l.substr(0, 43)) == title) {
            // An array line ending in "N= 36" gives 36. A line without N= is a scalar and is read
            // from column 45 on; stoi skips the blanks before the number.
            const std::size_t n = l.find("N=", 44);
            return std::stoi(n == std::string::npos ? l.substr(44) : l.substr(n + 2));
        }
    // Marks an absent record; the tests below use it to show that a record was not written.
    return -999;
}

// Four doubly occupied orbitals hold the 8 valence electrons, 7 from iodine and 1 from hydrogen,
// which is why the charge record must be 0. The text is checked first, then the same wavefunction
// goes through a file and the reader.
TEST(FchkXtbExport, ClosedShellRecordsAndReadBack) {
    wavefunction wf = hi_record();
    ASSERT_GT(wf.n_ao, 0);
    fill_orbitals(wf, 4, 4, false, false);
    std::string text;
    int st = -1;
    fchk_xtb_text(wf, std::nullopt, text, st);
    ASSERT_EQ(st, 0);
    const auto ls = lines_of(text);
    EXPECT_EQ(ls[0], "GFN2-xTB vSTO-nG wavefunction (Pravik --output-xtb); valence-only effective-core density -- "
                     "DFT guess / visualisation, NOT an all-electron wavefunction");
    EXPECT_EQ(ls[1], "SP        RGFN2-xTB  vSTO-nG");
    EXPECT_EQ(record_int(text, "IOpCl"), 0);
    EXPECT_EQ(record_int(text, "IROHF"), 0);
    EXPECT_EQ(record_int(text, "Number of independent functions"), wf.mo_coeffs.cols);
    // Only s, p and pure d shells: both flags say "pure" in Gaussian's convention (0).
    EXPECT_EQ(record_int(text, "Pure/Cartesian d shells"), 0);
    EXPECT_EQ(record_int(text, "Pure/Cartesian f shells"), 0);
    EXPECT_EQ(record_int(text, "Highest angular momentum"), 2);
    EXPECT_EQ(record_int(text, "Charge"), 0);  // valence nuclear charges against valence electrons
    EXPECT_EQ(record_int(text, "Alpha Orbital Energies"), wf.mo_coeffs.cols);
    EXPECT_EQ(record_int(text, "Alpha MO coefficients"), wf.n_ao * wf.mo_coeffs.cols);
    const auto titles = record_titles(text);
    // The indices below count back from the end and size() is unsigned, so a short list would wrap
    // round to a huge index.
    ASSERT_GE(titles.size(), 4u);
    EXPECT_EQ(titles[titles.size() - 4], "IROHF");
    EXPECT_EQ(titles[titles.size() - 3], "Alpha Orbital Energies");
    EXPECT_EQ(titles.back(), "Total SCF Density");

    const std::string dir = test::make_temp_dir();
    const std::string file = dir + "/hi.XTB.fchk";
    // The trailing blanks must not become part of the file name, as the file is read back under
    // the name without them. No title is passed, so the contents have to equal the text made with
    // nullopt.
    write_fchk_xtb(file + "   ", wf, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(test::read_file(file), text);
    wavefunction back;
    parse_fchk_file(file, back, st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(back.n_ao, wf.n_ao);
    for (int s : back.shell_l) EXPECT_LE(s, 2);
    double dmax = 0.0;
    // FCHK reals carry nine significant digits, so an element near 2 is rounded by about 5e-9,
    // well inside the 1e-7 allowed. Elements are compared by storage position, so a changed order
    // of basis functions would show too.
    for (std::size_t i = 0; i < wf.D_ao.size(); ++i) dmax = std::max(dmax, std::abs(back.D_ao.data[i] - wf.D_ao.data[i]));
    EXPECT_LT(dmax, 1e-7);
    EXPECT_EQ(back.n_electrons, 8);
}

// Five alpha and three beta electrons leave two unpaired, so D_alpha and D_beta differ and the
// spin density is not zero.
TEST(FchkXtbExport, OpenShellWritesBetaSetAndSpinDensityLast) {
    wavefunction wf = test::xtb_water();
    fill_orbitals(wf, 5, 3, true, true);
    std::string text;
    int st = -1;
    fchk_xtb_text(wf, std::string_view("my title   "), text, st);
    ASSERT_EQ(st, 0);
    const auto ls = lines_of(text);
    EXPECT_EQ(ls[0], "my title");
    EXPECT_EQ(ls[1], "SP        UGFN2-xTB  vSTO-nG");
    EXPECT_EQ(record_int(text, "IOpCl"), 1);
    EXPECT_EQ(record_int(text, "Number of independent functions"), wf.n_ao);
    EXPECT_EQ(record_int(text, "Beta Orbital Energies"), wf.n_ao);
    EXPECT_EQ(record_int(text, "Beta MO coefficients"), wf.n_ao * wf.n_ao);
    const std::vector<std::string> tail = {"Alpha Orbital Energies", "Alpha MO coefficients", "Beta Orbital Energies",
                                           "Beta MO coefficients", "Total SCF Density", "Spin SCF Density"};
    const auto titles = record_titles(text);
    ASSERT_GE(titles.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(titles.end() - tail.size(), titles.end()), tail);

    const std::string file = test::make_temp_dir() + "/w.fchk";
    write_fchk_xtb(file, wf, st);
    ASSERT_EQ(st, 0);
    wavefunction back;
    parse_fchk_file(file, back, st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(back.unrestricted);
    EXPECT_EQ(back.n_alpha, 5);
    EXPECT_EQ(back.n_beta, 3);
    double dmax = 0.0;
    // The densities at the end of the file are the total and the spin density, not alpha and beta.
    // Alpha is half their sum: 1.5 and 0.5 give 1.0.
    for (std::size_t i = 0; i < wf.D_alpha.size(); ++i)
        dmax = std::max(dmax, std::abs(back.D_alpha.data[i] - wf.D_alpha.data[i]));
    EXPECT_LT(dmax, 1e-7);
}

TEST(FchkXtbExport, SpinLabelsDecideTheOrbitalCounts) {
    // Unrestricted without a beta label: no beta records, the job line still unrestricted.
    wavefunction wf = test::xtb_water();
    fill_orbitals(wf, 5, 3, true, false);
    std::string text;
    int st = -1;
    fchk_xtb_text(wf, std::nullopt, text, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(lines_of(text)[1], "SP        UGFN2-xTB  vSTO-nG");
    EXPECT_EQ(record_int(text, "Beta Orbital Energies"), -999);
    EXPECT_EQ(record_int(text, "Alpha Orbital Energies"), 2 * wf.n_ao);

    // Restricted record with beta labels: counted, not written.
    fill_orbitals(wf, 5, 3, true, true);
    // The labels and both spin densities stay as they were and only the flag changes. The labels
    // still keep the beta columns out of the alpha count, while the flag holds back the beta
    // records and the spin density.
    wf.unrestricted = false;
    fchk_xtb_text(wf, std::nullopt, text, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(record_int(text, "Alpha Orbital Energies"), wf.n_ao);
    EXPECT_EQ(record_int(text, "Beta MO coefficients"), -999);
    EXPECT_EQ(record_int(text, "Spin SCF Density"), -999);

    // No spin labels: every column is an alpha orbital.
    wf.mo_spin.clear();
    fchk_xtb_text(wf, std::nullopt, text, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(record_int(text, "Alpha Orbital Energies"), 2 * wf.n_ao);
}

// Status 1 stands for unusable input and status 2 for a file that cannot be opened. Each case in
// the table starts from a complete record and breaks one thing.
TEST(FchkXtbExport, RefusalsLeaveNoFile) {
    const std::string dir = test::make_temp_dir();
    struct Case {
        const char* what;
        void (*damage)(wavefunction&);
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"no density", [](wavefunction& w) { w.D_ao.clear(); }, 1, "  fchk-xtb: wf%D_ao not allocated -- nothing to write"},
        {"no energies", [](wavefunction& w) { w.mo_energy.clear(); }, 1,
         "  fchk-xtb: wf MO arrays not allocated -- nothing to write"},
        {"no coefficients", [](wavefunction& w) { w.mo_coeffs.clear(); }, 1,
         "  fchk-xtb: wf MO arrays not allocated -- nothing to write"},
        // More spin labels than stored columns must not read past them.
        {"labels beyond columns", [](wavefunction& w) { w.mo_spin.resize(w.mo_spin.size() + 3, 2); }, 1,
         "  fchk-xtb:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wavefunction wf = test::xtb_water();
        fill_orbitals(wf, 4, 4, false, false);
        c.damage(wf);
        const std::string file = dir + "/" + c.what + ".fchk";
        int st = 0;
        const std::string out = test::capture_stdout([&] { write_fchk_xtb(file, wf, st); });
        EXPECT_EQ(st, c.status);
        EXPECT_TRUE(test::contains(out, c.line)) << out;
        struct stat sb;
        // stat returns 0 for an existing path, so any other value shows that the refusal left no
        // file behind.
        EXPECT_NE(::stat(file.c_str(), &sb), 0);
    }
    wavefunction wf = test::xtb_water();
    fill_orbitals(wf, 4, 4, false, false);
    int st = 0;
    // The record itself is complete, so the missing parent directory is what makes this call fail:
    // the writer does not create directories.
    const std::string out = test::capture_stdout([&] { write_fchk_xtb(dir + "/missing/dir/x.fchk", wf, st); });
    EXPECT_EQ(st, 2);
    EXPECT_TRUE(test::contains(out, "  fchk-xtb: cannot open file " + dir + "/missing/dir/x.fchk")) << out;
}

}  // namespace
}  // namespace pravik
