/*
 * Runs the whole GAMESS reader on log files and checks the wavefunction it fills. Real logs cover
 * effective core potentials, high angular momenta, open shells and optimisations, while small H2
 * logs made from a gms_log description cover run types with values that can be worked out by hand.
 * Texts are written to a temporary file first because the reader takes a path. The recurring check
 * is the trace of density times overlap, which equals the electron count only if basis, row order,
 * coefficients and occupations fit together. Damaged logs must end with a defined status and
 * message.
 */
#include "readers/gamess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/wavefunction.h"
#include "nao/driver.h"
#include "readers/gamess_fixtures.h"
#include "readers/reader_test_util.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_block;
using pravik::test::gms_log;
using pravik::test::h2_log;
using pravik::test::h2_overlap;
using pravik::test::Parsed;
using pravik::test::testdata;
using pravik::test::write_temp;

namespace {

Parsed parse(const std::string& path) { return test::parse_with(parse_gamess_file, path); }

// The text goes through a real file, so reading and splitting into lines are tested along with the
// parsing.
Parsed parse_text(const std::string& text) { return parse(write_temp("log.gms", text)); }

std::string real_path(const char* name) { return testdata(std::string("external/cclib/gamess/") + name); }

// For orthonormal orbitals the trace of D times S is the sum of the occupations. A wrong primitive
// norm or a misplaced AO row spoils the orthonormality and so moves this number.
double electron_count(const wavefunction& wf) {
    int e = -1;
    const double n = trace_DS(wf, e);
    EXPECT_EQ(e, 0);
    return n;
}

// Changes the first occurrence only. A missing pattern fails the test, since otherwise an
// undamaged log would be tested as if it were damaged. EXPECT is used because ASSERT cannot appear
// in a function that returns a value.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t k = s.find(from);
    EXPECT_NE(k, std::string::npos) << from;
    if (k != std::string::npos) s.replace(k, from.size(), to);
    return s;
}

}  // namespace

TEST(GamessReader, RealLogsLoad) {
    // n_mo counts the occupied orbitals kept and n_mo_total the columns read. For a closed shell
    // n_mo is half the electrons, 52 / 2 = 26; for the unrestricted cation it is alpha plus beta,
    // 35 + 34 = 69, and the total is 2 * 60 = 120.
    struct Case {
        const char* file;
        int n_atoms, n_electrons, charge, mult, n_ao, n_mo, n_mo_total;
        bool unrestricted;
    } cases[] = {
        {"C_bigbasis.gms", 1, 6, 0, 1, 139, 3, 109, false},   // F and G rows, 109 of 139 MOs
        {"MoOCl4-sp.gms", 6, 52, -2, 1, 71, 26, 71, false},
        {"dvb_sp.gms", 20, 70, 0, 1, 60, 35, 60, false},
        {"dvb_gopt_a.gms", 20, 70, 0, 1, 60, 35, 45, false},  // 45 of 60 columns printed
        {"dvb_td_trplet.gms", 20, 70, 0, 1, 60, 35, 60, false},
        {"dvb_un_sp.gms", 20, 69, 1, 2, 60, 69, 120, true},
    };
    for (const auto& c : cases) {
        Parsed p = parse(real_path(c.file));
        ASSERT_EQ(p.ierr, 0) << c.file << "\n" << p.out;
        EXPECT_EQ(p.wf.input_format, 6);
        EXPECT_EQ(p.wf.n_atoms, c.n_atoms) << c.file;
        EXPECT_EQ(p.wf.n_electrons, c.n_electrons) << c.file;
        EXPECT_EQ(p.wf.charge, c.charge) << c.file;
        EXPECT_EQ(p.wf.multiplicity, c.mult) << c.file;
        EXPECT_EQ(p.wf.n_ao, c.n_ao) << c.file;
        EXPECT_EQ(p.wf.n_mo, c.n_mo) << c.file;
        EXPECT_EQ(p.wf.n_mo_total, c.n_mo_total) << c.file;
        EXPECT_EQ(p.wf.unrestricted, c.unrestricted) << c.file;
        EXPECT_FALSE(p.wf.rohf) << c.file;
        EXPECT_FALSE(p.wf.post_hf_density) << c.file;
        // Holds even where fewer columns than AOs are printed, because only occupied orbitals
        // enter the density.
        EXPECT_NEAR(electron_count(p.wf), c.n_electrons, 1e-8) << c.file;
    }
}

TEST(GamessReader, EffectiveChargesBasisAndSpins) {
    Parsed mo = parse(real_path("MoOCl4-sp.gms"));
    ASSERT_EQ(mo.ierr, 0) << mo.out;
    EXPECT_EQ(mo.wf.atomic_numbers, (std::vector<int>{42, 8, 17, 17, 17, 17}));
    // Effective core potentials take 28 electrons from Mo and 10 from each Cl, so the nuclear
    // charges differ from the atomic numbers. The charges sum to 14 + 8 + 4 * 7 = 50, and the
    // charge of -2 gives the 52 electrons expected in the table above.
    EXPECT_EQ(mo.wf.nuclear_charges, (std::vector<double>{14, 8, 7, 7, 7, 7}));
    EXPECT_EQ(mo.wf.atom_symbols[0], "MO");

    // Cartesian G shells: sub-shells 4, 2 and 0 with radial powers 0, 2 and 4.
    Parsed c = parse(real_path("C_bigbasis.gms"));
    ASSERT_EQ(c.ierr, 0) << c.out;
    int g = -1;
    // Stops at the first G shell; g stays -1 if there is none, which the assertion below catches
    // before g is used as an index.
    for (int s = 0; s < c.wf.n_shells && g < 0; ++s)
        if (c.wf.shell_l[s] == 4) g = s;
    ASSERT_GE(g, 0);
    // The 15 Cartesian G functions split into 9 + 5 + 1 functions of angular momentum 4, 2 and 0.
    // Angular momentum and radial power add up to 4 in each sub-shell.
    EXPECT_EQ(c.wf.shell_l[g + 1], 2);
    EXPECT_EQ(c.wf.shell_l[g + 2], 0);
    EXPECT_EQ(c.wf.shell_radpow[g + 1], 2);
    EXPECT_EQ(c.wf.shell_radpow[g + 2], 4);

    Parsed u = parse(real_path("dvb_un_sp.gms"));
    ASSERT_EQ(u.ierr, 0) << u.out;
    // Alpha orbitals come first, so index 35 is the first beta orbital.
    EXPECT_EQ(std::count(u.wf.mo_spin.begin(), u.wf.mo_spin.end(), 1), 35);
    EXPECT_EQ(u.wf.mo_spin[35], 2);
    EXPECT_EQ(u.wf.D_alpha.rows, 60);
    EXPECT_NEAR(electron_count(u.wf), 69.0, 1e-8);

    // The converged optimisation: final geometry in Angstrom from after the marker.
    Parsed o = parse(real_path("dvb_gopt_a.gms"));
    ASSERT_EQ(o.ierr, 0) << o.out;
    EXPECT_DOUBLE_EQ(o.wf.coords(0, 0), 1.4168673288);
}

TEST(GamessReader, CrlfLogReadsTheSame) {
    std::string text = test::read_file(real_path("dvb_sp.gms"));
    std::string crlf;
    for (char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    Parsed a = parse(real_path("dvb_sp.gms"));
    Parsed b = parse_text(crlf);
    ASSERT_EQ(b.ierr, 0) << b.out;
    // The loop below indexes both matrices by the size of the first, so the sizes must agree
    // before it runs.
    ASSERT_EQ(a.wf.D_ao.size(), b.wf.D_ao.size());
    // Exact equality is intended: the same digits go through the same arithmetic, and only the
    // line ends differ.
    for (std::size_t i = 0; i < a.wf.D_ao.size(); ++i) EXPECT_EQ(a.wf.D_ao.data[i], b.wf.D_ao.data[i]);
}

TEST(GamessReader, NaturalPopulationsOfSymmetryEquivalentAtomsAgree) {
    Parsed p = parse(real_path("dvb_sp.gms"));
    ASSERT_EQ(p.ierr, 0) << p.out;
    naodata nao;
    naoopts opts;
    int ierr = -1;
    testing::internal::CaptureStdout();
    compute_nao(p.wf, nao, opts, ierr);
    // Pending console output has to be flushed while the capture is open, or it could appear after
    // it.
    con_flush();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0);
    std::vector<double> pop(20, 0.0);
    // nao_atom counts atoms from 1, the vector from 0.
    for (int k = 0; k < nao.n_nao; ++k) pop[nao.nao_atom[k] - 1] += nao.nao_occ[k];
    // C2h: atoms 2k-1 and 2k are images of each other.
    for (int a = 0; a < 20; a += 2) EXPECT_NEAR(pop[a], pop[a + 1], 1e-5) << "atoms " << a + 1 << ", " << a + 2;
    double total = 0.0;
    for (double x : pop) total += x;
    EXPECT_NEAR(total, 70.0, 1e-6);
    nao_data_free(nao);
}

TEST(GamessReader, HandMadeRunTypes) {
    // RHF: one s primitive of exponent 1 with printed coefficient 1 is stored as N(1, 0).
    Parsed rhf = parse_text(h2_log(gms_log{}));
    ASSERT_EQ(rhf.ierr, 0) << rhf.out;
    // For an s Gaussian of exponent 1 the norm is (2 / pi)^(3/4) = 0.71270547.
    EXPECT_DOUBLE_EQ(rhf.wf.prim_coef[0], 0.7127054703549902);
    EXPECT_EQ(rhf.wf.n_mo, 1);
    EXPECT_EQ(rhf.wf.n_mo_total, 2);
    EXPECT_NEAR(electron_count(rhf.wf), 2.0, 1e-9);
    // The log gives the distance as 1.4 bohr, while the wavefunction stores Angstrom.
    EXPECT_DOUBLE_EQ(rhf.wf.coords(1, 2), 1.4 * 0.5291772109);

    // ROHF H2- doublet: occupations 2 and 1, separate spin densities.
    gms_log o;
    o.scftyp = "ROHF";
    o.mult = 2;
    o.charge = -1;
    o.n_electrons = 3;
    o.n_alpha = 2;
    Parsed rohf = parse_text(h2_log(o));
    ASSERT_EQ(rohf.ierr, 0) << rohf.out;
    EXPECT_TRUE(rohf.wf.rohf);
    // An ROHF run sets both flags. Its orbitals are shared by the two spins and all carry spin 1,
    // so the open shell shows in the occupations and in the separate D_beta, not in mo_spin.
    EXPECT_TRUE(rohf.wf.unrestricted);
    EXPECT_EQ(rohf.wf.mo_occ, (std::vector<double>{2.0, 1.0}));
    EXPECT_EQ(rohf.wf.mo_spin, (std::vector<int>{1, 1}));
    EXPECT_NEAR(electron_count(rohf.wf), 3.0, 1e-9);
    EXPECT_FALSE(rohf.wf.D_beta.empty());
    EXPECT_FALSE(rohf.wf.post_hf_density);

    // MCSCF natural orbitals of H2 with two active orbitals: a correlated density.
    const double S = h2_overlap();
    // These factors normalise the sum and the difference of the two s functions: g^2 * (2 + 2S) =
    // 1 and u^2 * (2 - 2S) = 1. Only then does the trace give 1.9 + 0.1 = 2.
    const double g = 1.0 / std::sqrt(2.0 * (1.0 + S)), u = 1.0 / std::sqrt(2.0 * (1.0 - S));
    gms_log m;
    m.scftyp = "MCSCF";
    m.summary_extra = " NUMBER OF CORE ORBITALS                      =    0\n"
                      " NUMBER OF ACTIVE ORBITALS                    =    2\n";
    m.before_orbitals = "\n          ----------------------\n          MCSCF NATURAL ORBITALS\n"
                        "          ----------------------\n" +
                        gms_block(1, {1.9, 0.1}, {{g, g}, {u, -u}}, {"H  1  S", "H  2  S"});
    Parsed mc = parse_text(h2_log(m));
    ASSERT_EQ(mc.ierr, 0) << mc.out;
    EXPECT_TRUE(mc.wf.post_hf_density);
    EXPECT_EQ(mc.wf.density_source, "NO");
    EXPECT_FALSE(mc.wf.rohf);
    EXPECT_EQ(mc.wf.mo_occ, (std::vector<double>{1.9, 0.1}));
    // The printed row was used as occupations, so no orbital energies are left to report.
    EXPECT_EQ(mc.wf.mo_energy, (std::vector<double>{0.0, 0.0}));
    EXPECT_NEAR(electron_count(mc.wf), 2.0, 1e-9);
    // Only the multiplicity changes, which shows that for natural orbitals it alone turns on the
    // open-shell flags.
    m.mult = 3;
    mc = parse_text(h2_log(m));
    ASSERT_EQ(mc.ierr, 0) << mc.out;
    EXPECT_TRUE(mc.wf.rohf);
    EXPECT_TRUE(mc.wf.unrestricted);

    // A converged optimisation reads after its marker; the orbitals of the first geometry (here
    // deliberately unnormalised) are ignored.
    gms_log opt;
    opt.runtyp = "OPTIMIZE";
    opt.converged_marker = "***** EQUILIBRIUM GEOMETRY LOCATED *****";
    opt.before_orbitals = "\n          EIGENVECTORS\n" +
                          gms_block(1, {-9.0, 9.0}, {{3.0, 3.0}, {3.0, -3.0}}, {"H  1  S", "H  2  S"});
    Parsed op = parse_text(h2_log(opt));
    ASSERT_EQ(op.ierr, 0) << op.out;
    // 1.4 bohr would convert to 0.74084809526, so this slightly different number must come from
    // the final geometry printed in Angstrom.
    EXPECT_DOUBLE_EQ(op.wf.coords(1, 2), 0.7408481953);
    // The block before the marker has -9.0 here; reading it would also spoil the electron count
    // through its coefficients of 3.0.
    EXPECT_DOUBLE_EQ(op.wf.mo_energy[0], -0.6);
    EXPECT_NEAR(electron_count(op.wf), 2.0, 1e-9);
}

TEST(GamessReader, RefusedAndDamagedLogs) {
    const std::string good = h2_log(gms_log{});
    gms_log opt;
    opt.runtyp = "OPTIMIZE";
    opt.converged_marker = "***** EQUILIBRIUM GEOMETRY LOCATED *****";
    gms_log no_occ;
    no_occ.n_alpha = 0;
    // More occupied orbitals than the two printed: a density of the wrong electron count.
    gms_log over_rhf;
    over_rhf.n_electrons = 6;
    over_rhf.n_alpha = over_rhf.n_beta = 3;
    gms_log over_rohf = over_rhf;
    over_rohf.scftyp = "ROHF";
    // Two alpha orbitals fit the two printed columns and three beta ones do not, so the beta check
    // is reached after the alpha check has passed.
    over_rohf.n_electrons = 5;
    over_rohf.n_alpha = 2;
    over_rohf.n_beta = 3;
    const std::string real = test::read_file(real_path("dvb_sp.gms"));
    const std::size_t table = real.find("ATOMIC BASIS SET");
    const std::size_t orbitals = real.find("EIGENVECTORS");
    // Each line is searched for within the output, so entries may stop before a part that varies.
    // The binary text is given an explicit length because it contains zero bytes, at which a plain
    // literal would end. The text cut in the orbitals ends after a complete line, so the reader
    // runs out of lines instead of failing on half a row. A zero exponent makes the norm of the s
    // function vanish, which the self-overlap check reports.
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string line;
    } cases[] = {
        {"empty", "", 1, "  gamess: empty file: "},
        {"binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0=\xff\xfe\n\n", 15), 2,
         "  gamess: $CONTRL OPTIONS block not found"},
        {"truncated before the echo", real.substr(0, real.find("$CONTRL OPTIONS")), 2,
         "  gamess: $CONTRL OPTIONS block not found"},
        // The echo and counts moved in front of a table cut short: the expansion misses shells.
        {"truncated in the table",
         real.substr(real.find(" TOTAL NUMBER OF BASIS SET SHELLS"), 2000) + real.substr(0, table + 1500), 4,
         "  gamess: atom 7 (H) has no basis block of its label in the ATOMIC BASIS SET table."},
        {"truncated in the orbitals", real.substr(0, real.find('\n', orbitals + 3000) + 1), 4, "  gamess: ran out of lines reading AO row "},
        {"no orbitals", real.substr(0, orbitals), 2, "  gamess: EIGENVECTORS section not found."},
        {"no atoms", good.substr(good.find(" TOTAL NUMBER OF BASIS")), 2,
         "  gamess: 'COORDINATES (BOHR)' header not found"},
        {"no occupied orbital", h2_log(no_occ), 4, "  gamess: build_D_from_MOs failed, ierr="},
        {"more occupied than read", h2_log(over_rhf), 4,
         "  gamess: ERROR: NUMBER OF OCCUPIED ORBITALS (ALPHA) = 3 exceeds the 2 orbitals read.\n"},
        {"more beta occupied than read", h2_log(over_rohf), 4,
         "  gamess: ERROR: NUMBER OF OCCUPIED ORBITALS (BETA) = 3 exceeds the 2 orbitals read.\n"},
        {"optimisation without its orbitals", replaced(h2_log(opt), "MOLECULAR ORBITALS", "EIGENVECTORS"), 2,
         "  gamess: 'MOLECULAR ORBITALS' header (post-OPT) not found."},
        {"basis table and counts disagree",
         replaced(good, "NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    2", "NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    3"),
         4, "  gamess: failed parsing AO row 3\n"},
        {"huge basis-function count",
         replaced(good, "NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    2",
                  "NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS = 2147483647"),
         4, "is more than a log of"},
        {"negative electron count", replaced(good, "NUMBER OF ELECTRONS                          =    2",
                                             "NUMBER OF ELECTRONS                          =   -2"),
         2, "  gamess: incomplete metadata. n_ao_cart=2 n_electrons=-2"},
        {"unnormalisable basis", replaced(good, "1   S       1             1.0000000", "1   S       1             0.0000000"),
         4, "  gamess: ERROR \u2014 AO basis self-overlap normalisation check FAILED."},
    };
    for (const auto& c : cases) {
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ierr, c.status) << c.what << "\n" << p.out;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << c.what << "\n" << p.out;
        // The format code is set even when the log is refused.
        EXPECT_EQ(p.wf.input_format, 6);
    }
    Parsed dir = parse(test::make_temp_dir());
    EXPECT_EQ(dir.ierr, 1);

    // These runs are refused before any atoms are stored: only the source path is filled in,
    // n_atoms stays 0, and the message is the entire output.
    for (const char* f : {"water_mp2.gms", "water_ccsd.gms"}) {
        const std::string path = real_path(f);
        Parsed p = parse(path);
        EXPECT_EQ(p.ierr, 99) << f;
        EXPECT_EQ(p.out, "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n");
        EXPECT_EQ(p.wf.source_file, path);
        EXPECT_EQ(p.wf.n_atoms, 0);
    }
}
