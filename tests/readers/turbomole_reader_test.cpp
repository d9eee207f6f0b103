// The Turbomole reader entry: small hand-made files for the rules of assembly, the real
// concatenations of the test corpus, and one psi4 calculation read as FCHK and as .tmol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/wavefunction.h"
#include "nao/driver.h"
#include "readers/fchk.h"
#include "readers/reader_test_util.h"
#include "readers/turbomole_reader.h"
#include "test_support.h"

using namespace pravik;
using test::Parsed;

namespace {

Parsed parse(const std::string& path) { return test::parse_with(parse_turbomole_file, path); }

// The text goes through a real file, so opening it and splitting it into lines are tested along
// with the parsing.
Parsed parse_text(const std::string& text) { return parse(test::write_temp("t.tmol", text)); }

std::string f20(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%20.12E", v);
    return b;
}

// An orbital section of n_mo records over n_ao functions (orbital k: k on function k, else 0.1).
std::string mo_section(const std::string& key, int n_mo, int n_ao, int nsaos = -1) {
    // The key selects the kind of orbitals: $scfmo for one common set, $uhfmo_alpha and
    // $uhfmo_beta for a set per spin.
    std::string s = key + "    scfconv=7   format(4d20.14)\n";
    for (int k = 1; k <= n_mo; ++k) {
        // The last digit of k becomes the exponent, so orbital 2 has the energy -.1D+02 = -10. The
        // stated nsaos can differ from the number of coefficients written, which lets a test
        // damage the header alone.
        s += "     " + std::to_string(k) + "  a      eigenvalue=-.1D+0" + std::to_string(k % 10) +
             "   nsaos=" + std::to_string(nsaos < 0 ? n_ao : nsaos) + "\n";
        for (int i = 1; i <= n_ao; ++i) {
            // These orbitals are not orthonormal. They serve to check bookkeeping and simple
            // density elements, not to give a trace that matches the electron count.
            s += f20(i == k ? 1.0 : 0.1);
            if (i % 4 == 0 || i == n_ao) s += "\n";
        }
    }
    return s + "$end\n";
}

// A chain of n hydrogen atoms 1.4 bohr apart, one s shell each, with the control lines given.
std::string h_chain(int n, const std::string& control, const std::string& mos) {
    // The control part names $coord and $basis with file= references and is closed by $end; the
    // sections with the data follow it, as when the separate files are joined into one. The reader
    // has to get past the references to the real sections.
    std::string s = "$title\n$symmetry c1\n$coord    file=coord\n$basis    file=basis\n" + control + "$end\n$coord\n";
    // Each atom brings one proton and one function, so n is at once the total nuclear charge and
    // the number of basis functions.
    for (int a = 0; a < n; ++a) s += "    0.0 0.0 " + std::to_string(1.4 * a) + "  h\n";
    s += "$end\n$basis\n*\nh test\n*\n   2  s\n  3.4252509 0.15432897\n  0.6239137 0.53532814\n*\n$end\n";
    return s + mos;
}

// Returns the largest elementwise difference. Matrices of different size give 1e300, so a
// comparison with a tolerance fails instead of passing on the elements they share.
double max_abs_diff(const Matrix& a, const Matrix& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return a.size() == b.size() ? d : 1e300;
}

// max |C^T S C - I| over the columns [first, first + n).
double orthonormality_error(const wavefunction& wf, int first, int n) {
    double worst = 0.0;
    for (int i = first; i < first + n; ++i)
        for (int j = first; j < first + n; ++j) {
            // This is the element (i, j) of C^T S C, summed over all pairs of functions; it should
            // be 1 on the diagonal and 0 elsewhere.
            double s = 0.0;
            for (int p = 0; p < wf.n_ao; ++p)
                for (int q = 0; q < wf.n_ao; ++q) s += wf.mo_coeffs(p, i) * wf.S_ao(p, q) * wf.mo_coeffs(q, j);
            worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

}  // namespace

TEST(TmolReader, ClosedShellCountsAndRecord) {
    Parsed p = parse_text(h_chain(2, "$scfmo   file=mos\n$closed shells\n a       1                    ( 2 )\n",
                                  mo_section("$scfmo", 2, 2)));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.out, "");
    const wavefunction& wf = p.wf;
    EXPECT_EQ(wf.input_format, 5);
    EXPECT_EQ(wf.n_atoms, 2);
    EXPECT_EQ(wf.atom_symbols, (std::vector<std::string>{"h", "h"}));
    // The file gives 1.4 bohr and the reader stores angstrom, about 0.741.
    EXPECT_DOUBLE_EQ(wf.coords(1, 2), 1.4 * 0.52917721067);
    EXPECT_EQ(wf.n_ao, 2);
    EXPECT_EQ(wf.n_mo, 2);
    EXPECT_EQ(wf.mo_occ, (std::vector<double>{2.0, 0.0}));
    // The second record's energy is written as -.1D+02.
    EXPECT_DOUBLE_EQ(wf.mo_energy[1], -10.0);
    EXPECT_EQ(wf.n_electrons, 2);
    // The charge is the nuclear charge minus the electrons, here 2 - 2.
    EXPECT_EQ(wf.charge, 0);
    EXPECT_EQ(wf.n_alpha, 1);
    EXPECT_EQ(wf.n_beta, 1);
    EXPECT_EQ(wf.multiplicity, 1);
    EXPECT_FALSE(wf.unrestricted);
    EXPECT_TRUE(wf.mo_spin.empty());
    EXPECT_TRUE(wf.has_S);
    EXPECT_TRUE(wf.has_D);
    EXPECT_EQ(wf.shell_radpow, (std::vector<int>{0, 0}));
    // The two primitives with coefficients 0.154 and 0.535 would give a self-overlap of only about
    // 0.41, so a value of 1 shows that the contraction as a whole is normalised.
    EXPECT_NEAR(wf.S_ao(0, 0), 1.0, 1e-12);
    // D = 2 c c^T for the one occupied orbital (1, 0.1).
    EXPECT_NEAR(wf.D_ao(0, 1), 0.2, 1e-12);
}

TEST(TmolReader, OccupationsAndElectronCounts) {
    const struct {
        const char* name;
        // Number of hydrogen atoms and so the nuclear charge: without occupation sections the
        // electrons are counted from it, and the expected charge is atoms minus electrons.
        int atoms;
        std::string control, mos;
        // With separate spin sets the alpha orbitals come first and the beta orbitals after them.
        // In "beta over defaults" four electrons give {1, 1, 0} for each spin, and the $beta line
        // then clears the second beta orbital, leaving {1, 1, 0, 1, 0, 0}.
        std::vector<double> occ;
        // A closed-shell file is filled in pairs only: with N = 5 two orbitals are doubly
        // occupied, which gives 4 electrons and charge 1. The spin-resolved file splits the same
        // five into 3 alpha and 2 beta.
        int n_el, charge, n_alpha, n_beta, mult;
        // The restricted open shell sets both flags, so unrestricted alone does not mean that
        // there are two sets of orbitals.
        bool unrestricted, rohf;
    } cases[] = {
        {"closed from N", 4, "$scfmo file=mos\n", mo_section("$scfmo", 6, 4), {2, 2, 0, 0, 0, 0}, 4, 0, 2, 2, 1, false,
         false},
        {"odd N", 5, "$scfmo file=mos\n", mo_section("$scfmo", 6, 5), {2, 2, 0, 0, 0, 0}, 4, 1, 2, 2, 1, false, false},
        {"restricted open shell", 5, "$closed shells\n a 1-2 (2)\n$open shells\n a 3 (1)\n",
         mo_section("$scfmo", 6, 5), {2, 2, 1, 0, 0, 0}, 5, 0, 3, 2, 2, true, true},
        {"unrestricted from N", 5, "", mo_section("$uhfmo_alpha", 3, 5) + mo_section("$uhfmo_beta", 3, 5),
         {1, 1, 1, 1, 1, 0}, 5, 0, 3, 2, 2, true, false},
        {"alpha shells only", 4, "$alpha shells\n a 1-2 (1)\n",
         mo_section("$uhfmo_alpha", 3, 4) + mo_section("$uhfmo_beta", 3, 4), {1, 1, 0, 0, 0, 0}, 2, 2, 2, 0, 3, true,
         false},
        {"beta over defaults", 4, "$beta shells\n a 2 (0)\n",
         mo_section("$uhfmo_alpha", 3, 4) + mo_section("$uhfmo_beta", 3, 4), {1, 1, 0, 1, 0, 0}, 3, 1, 2, 1, 2, true,
         false},
        // More beta than alpha electrons is the same spin state turned over: 2S+1 from |N_a - N_b|.
        {"more beta than alpha", 4, "$alpha shells\n a 1 (1)\n$beta shells\n a 1-2 (1)\n",
         mo_section("$uhfmo_alpha", 3, 4) + mo_section("$uhfmo_beta", 3, 4), {1, 0, 0, 1, 1, 0}, 3, 1, 1, 2, 2, true,
         false},
    };
    for (const auto& c : cases) {
        Parsed p = parse_text(h_chain(c.atoms, c.control, c.mos));
        // A failed read ends the whole test, since the fields compared below would have no
        // meaning.
        ASSERT_EQ(p.ierr, 0) << c.name << "\n" << p.out;
        const wavefunction& wf = p.wf;
        EXPECT_EQ(wf.mo_occ, c.occ) << c.name;
        EXPECT_EQ(wf.n_electrons, c.n_el) << c.name;
        EXPECT_EQ(wf.charge, c.charge) << c.name;
        EXPECT_EQ(wf.n_alpha, c.n_alpha) << c.name;
        EXPECT_EQ(wf.n_beta, c.n_beta) << c.name;
        EXPECT_EQ(wf.multiplicity, c.mult) << c.name;
        EXPECT_EQ(wf.unrestricted, c.unrestricted) << c.name;
        EXPECT_EQ(wf.rohf, c.rohf) << c.name;
        // Spin labels are expected only where alpha and beta have orbitals of their own; the
        // restricted open-shell case shares one set.
        if (c.unrestricted && !c.rohf) {
            EXPECT_EQ(wf.mo_spin, (std::vector<int>{1, 1, 1, 2, 2, 2})) << c.name;
        }
        if (c.unrestricted) {
            // This must stop the test, because the next check reads elements of the spin
            // densities.
            ASSERT_FALSE(wf.D_alpha.empty()) << c.name;
            EXPECT_NEAR(wf.D_ao(0, 0), wf.D_alpha(0, 0) + wf.D_beta(0, 0), 1e-12) << c.name;
        }
    }
}

TEST(TmolReader, EcpCoreChargesAndSymmetry) {
    // One s function on each atom gives two basis functions, matching the two orbitals of the
    // sections below.
    const std::string basis = "$basis\nag x\n  1 s\n 1.0 1.0\nh x\n  1 s\n 1.0 1.0\n$end\n";
    const std::string coord = "$coord\n 0 0 0 ag\n 0 0 3 h\n$end\n";
    const std::string ecp = "$ecp\n*\nag def2-ecp\n*\n  ncore = 28   lmax = 3\n$end\n";
    // Both orbitals doubly occupied: 4 electrons against N = 20 after the ECP.
    const std::string closed = "$closed shells\n a 1-2 (2)\n";
    Parsed p = parse_text("$symmetry c1\n" + coord + basis + ecp + closed + mo_section("$scfmo", 2, 2));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.atomic_numbers, (std::vector<int>{47, 1}));
    // The 28 core electrons of the ECP are taken off the silver charge, 47 - 28 = 19, while the
    // atomic number stays 47. Together with hydrogen that makes 20, so 4 electrons leave charge
    // 16.
    EXPECT_EQ(p.wf.nuclear_charges, (std::vector<double>{19.0, 1.0}));
    EXPECT_EQ(p.wf.n_electrons, 4);
    EXPECT_EQ(p.wf.charge, 16);
    // Without occupations the 20 electrons would need 10 orbitals: refused, not half filled.
    Parsed q = parse_text("$symmetry c1\n" + coord + basis + ecp + mo_section("$scfmo", 2, 2));
    EXPECT_EQ(q.ierr, 3);
    EXPECT_EQ(q.out, "  tmol: ERROR: 10 occupied orbitals needed, but only 2 orbitals read.\n");

    // The group name is accepted in either case, after several blanks, or not given at all. The
    // closed shells are needed here: without the ECP the nuclear charge is 48, and filling by
    // electron count would ask for 24 orbitals.
    for (const char* sym : {"$symmetry c1\n", "$symmetry   C1\n", ""}) {
        Parsed q = parse_text(sym + coord + basis + closed + mo_section("$scfmo", 2, 2));
        EXPECT_EQ(q.ierr, 0) << sym << q.out;
    }
    Parsed c2v = parse_text("$symmetry c2v\n" + coord + basis + mo_section("$scfmo", 2, 2));
    // This file has neither ECP nor occupations, so its two orbitals would not be enough either.
    // Status 4 shows that the symmetry is refused before that count is checked.
    EXPECT_EQ(c2v.ierr, 4);
    EXPECT_EQ(c2v.out,
              "  tmol: non-C1 symmetry detected in $symmetry: $symmetry c2v\n"
              "        Under non-C1 Turbomole writes irrep-relative MO blocks\n"
              "        ($scfmo nsaos < n_ao) and irrep-keyed occupation ranges\n"
              "        ($closed shells), which the .tmol parser does not\n"
              "        currently handle and would silently corrupt the densities.\n"
              "        Fix: re-run Turbomole with '$symmetry c1' (or remove the\n"
              "        keyword) and reuse this control / coord / mos triplet.\n");
}

TEST(TmolReader, AoCountMismatchNamesCartesianFiles) {
    // One atom with an s and a d shell: 6 spherical functions, 7 Cartesian ones.
    const std::string head = "$coord\n 0 0 0 ne\n$end\n$basis\nne x\n  1 d\n 1.0 1.0\n  1 s\n 2.0 1.0\n$end\n";
    // Neon's 10 electrons need 5 of the 6 orbitals, so no occupation section is required.
    Parsed ok = parse_text(head + mo_section("$scfmo", 6, 6));
    ASSERT_EQ(ok.ierr, 0) << ok.out;
    // The basis lists the d shell before the s shell, yet the s shell comes first in the result;
    // functions therefore follow the reader's shell order and not the order of the $basis entries.
    EXPECT_EQ(ok.wf.shell_l, (std::vector<int>{0, 2}));
    // Only the stated nsaos changes; each record still has 6 coefficients. The count 7 equals 1 +
    // 6, the Cartesian size of this basis, and that match selects the diagnosis.
    Parsed cart = parse_text(head + mo_section("$scfmo", 6, 6, 7));
    EXPECT_EQ(cart.ierr, 3);
    EXPECT_EQ(cart.out,
              "  tmol: nsaos mismatch \u2014 file says 7 but expected n_ao=6\n"
              "        Diagnosis: the mos file uses CARTESIAN d/f/g shells.\n"
              "        The .tmol lane only reads Turbomole's default SPHERICAL\n"
              "        basis. Remove '$pople CAO' / '$cao' from your control\n"
              "        file and re-run dscf/ridft to regenerate `mos` in the\n"
              "        spherical (SAO) representation.\n");
    // 8 fits neither the spherical 6 nor the Cartesian 7, so the message must not blame Cartesian
    // shells.
    Parsed other = parse_text(head + mo_section("$scfmo", 6, 6, 8));
    EXPECT_EQ(other.ierr, 3);
    EXPECT_EQ(other.out,
              "  tmol: nsaos mismatch \u2014 file says 8 but expected n_ao=6\n"
              "        (Note: the all-Cartesian count would be 7; this isn't a simple CAO/SAO swap.)\n");
}

TEST(TmolReader, DamagedFilesEndWithTheReadersLine) {
    const std::string good = h_chain(2, "$scfmo file=mos\n", mo_section("$scfmo", 2, 2));
    std::string crlf;
    // Each newline gets a carriage return in front of it and all other characters are copied, so
    // both texts have the same lines.
    for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const struct {
        const char* name;
        // Cutting 30 characters from the LF file removes "$end" with its newline, the newline
        // before it and 24 of the last record's 40 coefficient characters. The 16 left are less
        // than one field. The binary text is built with an explicit length, since its zero bytes
        // would otherwise end the string.
        std::string text;
        // 1 stands for a path that gives no text, such as an empty file or a directory, 2 for a
        // missing section, and 3 for a section whose content cannot be used.
        int status;
        std::string line;   // first line printed
    } cases[] = {
        {"empty", "", 1, ""},
        {"truncated before the basis", good.substr(0, good.find("$basis\n*")), 2,
         "  tmol: missing required section ($coord and/or $basis)"},
        {"truncated inside the orbitals", good.substr(0, good.size() - 30), 3,
         "  tmol/MO: unexpected EOF inside coefficient block"},
        {"crlf truncated", crlf.substr(0, crlf.size() - 30), 3, "  tmol/MO: unexpected EOF inside coefficient block"},
        {"binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0$coord\n\xff\xfe$basis\n", 26), 2,
         "  tmol: missing required section ($coord and/or $basis)"},
        {"no orbitals", "$coord\n 0 0 0 h\n$basis\nh x\n  1 s\n 1 1\n", 2,
         "  tmol: no $scfmo or $uhfmo_alpha/$uhfmo_beta block found"},
        {"element without basis", "$coord\n 0 0 0 he\n$basis\nh x\n  1 s\n 1 1\n" + mo_section("$scfmo", 1, 1), 3,
         "  tmol: no $basis entry for element 'he'"},
        {"shell without primitives", "$coord\n 0 0 0 h\n$basis\nh x\n  0 s\n  1 p\n 1 1\n" + mo_section("$scfmo", 1, 3), 3,
         "  tmol: $basis shell without primitives for element 'h'"},
        {"negative count", "$coord\n 0 0 0 h\n$basis\nh x\n  -1 s\n  1 s\n 1 1\n" + mo_section("$scfmo", 1, 1), 3,
         "  tmol/$basis: negative primitive count on shell line: -1 s"},
        {"huge count", "$coord\n 0 0 0 h\n$basis\nh x\n  2147483647 s\n 1 1\n" + mo_section("$scfmo", 1, 1), 3,
         "  tmol/$basis: too many primitives"},
        {"negative exponent", "$coord\n 0 0 0 h\n$basis\nh x\n  1 s\n -1 1\n" + mo_section("$scfmo", 1, 1), 3,
         "  tmol: ERROR \u2014 AO basis self-overlap normalisation check FAILED."},
        {"bad occupation range", h_chain(2, "$closed shells\n a 1-3 (2)\n", mo_section("$scfmo", 2, 2)), 3,
         "  tmol/shells: range 1-3 out of bounds for n_mo=2"},
        // Without occupation sections the electrons fill the lowest orbitals: they must all be there.
        {"more electrons than orbitals", h_chain(6, "$scfmo file=mos\n", mo_section("$scfmo", 2, 6)), 3,
         "  tmol: ERROR: 3 occupied orbitals needed, but only 2 orbitals read."},
        {"more alpha electrons than orbitals", h_chain(5, "", mo_section("$uhfmo_alpha", 2, 5) + mo_section("$uhfmo_beta", 2, 5)),
         3, "  tmol: ERROR: 3 occupied orbitals needed, but only 2 orbitals read."},
    };
    for (const auto& c : cases) {
        Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ierr, c.status) << c.name << "\n" << p.out;
        // Some errors print further lines of explanation, so only the first is compared. If
        // nothing was printed, find returns npos and the empty output is compared as it is.
        EXPECT_EQ(p.out.substr(0, p.out.find('\n')), c.line) << c.name;
    }
    Parsed d = parse(test::make_temp_dir());
    EXPECT_EQ(d.ierr, 1);
    // The same file with CR LF line ends reads as with LF.
    Parsed a = parse_text(good), b = parse_text(crlf);
    ASSERT_EQ(a.ierr, 0) << a.out;
    ASSERT_EQ(b.ierr, 0) << b.out;
    // Equality is exact because the same digits are parsed in both cases; a stray carriage return
    // in a field would change a value or fail the read.
    EXPECT_EQ(max_abs_diff(a.wf.D_ao, b.wf.D_ao), 0.0);
}

TEST(TmolReader, BasisTooLargeForTheFileIsRefusedBeforeTheOverlap) {
    // 2000 atoms of an element with many k shells: far beyond any dense n_ao x n_ao matrix.
    std::string s = "$coord\n";
    for (int a = 0; a < 2000; ++a) s += " 0 0 " + std::to_string(a) + " h\n";
    s += "$basis\nh x\n";
    // A k shell has L = 7 and 2 * 7 + 1 = 15 functions, so 2000 atoms with 10 shells each give
    // 300000 functions.
    for (int k = 0; k < 10; ++k) s += "  1 k\n 1 1\n";
    // The section states nsaos=1, which does not fit the basis either. The expected message is the
    // one about size, so the limit is checked before the orbitals are compared with the basis.
    s += mo_section("$scfmo", 1, 1);
    Parsed p = parse_text(s);
    EXPECT_EQ(p.ierr, 3);
    EXPECT_EQ(p.out, "  tmol: basis of 300000 functions exceeds the supported 16384\n");
    // A dense overlap of this size would need 300000 * 300000 * 8 bytes, about 720 GB, so it must
    // not have been allocated when the reader refuses.
    EXPECT_TRUE(p.wf.S_ao.empty());
}

// The real concatenations of the corpus: closed-shell water (two programs' versions), the
// unrestricted divinylbenzene cation and the two C2h sets that must be refused.
TEST(TmolCorpus, RealFilesLoadOrAreRefused) {
    const struct {
        const char* file;
        // For the unrestricted file n_mo counts both spins, 2 * 60 = 120. The zeros in the refused
        // rows are placeholders, because the loop moves on before it compares them.
        int status, n_atoms, n_ao, n_mo, n_el, n_alpha, n_beta;
    } cases[] = {
        {"turbomole_water_mp2.tmol", 0, 3, 7, 7, 10, 5, 5},
        {"turbomole_water_hf_solvent_cosmo.tmol", 0, 3, 7, 7, 10, 5, 5},
        {"turbomole_dvb_un_sp.tmol", 0, 20, 60, 120, 69, 35, 34},
        {"turbomole_dvb_sp.tmol", 4, 0, 0, 0, 0, 0, 0},
        {"turbomole_dvb_sp_symm.tmol", 4, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Parsed p = parse(test::testdata(std::string("external/cclib/") + c.file));
        ASSERT_EQ(p.ierr, c.status) << c.file << "\n" << p.out;
        if (c.status != 0) {
            EXPECT_TRUE(test::contains(p.out, "  tmol: non-C1 symmetry detected in $symmetry: $symmetry c2h\n")) << c.file;
            continue;
        }
        const wavefunction& wf = p.wf;
        EXPECT_EQ(wf.n_atoms, c.n_atoms) << c.file;
        EXPECT_EQ(wf.n_ao, c.n_ao) << c.file;
        EXPECT_EQ(wf.n_mo, c.n_mo) << c.file;
        EXPECT_EQ(wf.n_electrons, c.n_el) << c.file;
        EXPECT_EQ(wf.n_alpha, c.n_alpha) << c.file;
        EXPECT_EQ(wf.n_beta, c.n_beta) << c.file;
        // The unrestricted cation is the only entry with 69 electrons, one fewer than its nuclear
        // charge of 70; the water files are neutral.
        EXPECT_EQ(wf.charge, c.n_el == 69 ? 1 : 0) << c.file;
        int ierr = 0;
        // The trace of D S gives the number of electrons back only if the coefficients, their
        // order and signs, and the overlap all fit together, which makes it a check of the whole
        // assembly.
        EXPECT_NEAR(trace_DS(wf, ierr), c.n_el, 1e-6) << c.file;
        // Each spin's orbitals are orthonormal in the basis as built.
        const int per_spin = wf.unrestricted ? wf.n_mo / 2 : wf.n_mo;
        EXPECT_LT(orthonormality_error(wf, 0, per_spin), 1e-6) << c.file;
        if (wf.unrestricted) {
            // The beta orbitals start at column per_spin. They are tested apart from the alpha
            // ones because orbitals of different spin need not be orthogonal in space.
            EXPECT_LT(orthonormality_error(wf, per_spin, per_spin), 1e-6) << c.file;
        }
    }
}

// One psi4 calculation (ammonia, C1, d, f and g shells on nitrogen) read from its checkpoint
// file and from the Turbomole form that tests/data/turbomole/fchk_to_tmol.py made of it.
TEST(TmolPsi4Pair, SameBasisDensityAndNaturalPopulationsAsTheCheckpointFile) {
    Parsed t = parse(test::project_data("turbomole/nh3_rhf_dfg.tmol"));
    ASSERT_EQ(t.ierr, 0) << t.out;
    wavefunction f;
    // Starting from -1 makes the check for 0 fail if the reader leaves the status untouched.
    int st = -1;
    testing::internal::CaptureStdout();
    parse_fchk_file(test::project_data("turbomole/nh3_rhf_dfg.fchk"), f, st);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0);
    // The counts must agree before the matrices are compared element by element.
    ASSERT_EQ(t.wf.n_ao, f.n_ao);
    EXPECT_EQ(t.wf.shell_l, f.shell_l);
    // The checkpoint file holds contraction coefficients to 9 digits, so its AOs are normalised
    // to about 1e-8; the component order and signs must match exactly.
    EXPECT_LT(max_abs_diff(t.wf.S_ao, f.S_ao), 1e-7);
    // The density also carries the rounding of the orbital coefficients, so its tolerance is ten
    // times wider than that of the overlap.
    EXPECT_LT(max_abs_diff(t.wf.D_ao, f.D_ao), 1e-6);
    EXPECT_LT(orthonormality_error(t.wf, 0, t.wf.n_mo), 1e-7);

    naodata nt, nf;
    // Both analyses use the same default options, so a difference in the populations can only come
    // from the wavefunctions.
    naoopts o;
    int e1 = -1, e2 = -1;
    testing::internal::CaptureStdout();
    compute_nao(t.wf, nt, o, e1);
    compute_nao(f, nf, o, e2);
    // The flush has to come before the capture ends, so that console text still held back goes
    // into the discarded output.
    con_flush();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(e1, 0);
    ASSERT_EQ(e2, 0);
    ASSERT_EQ(nt.n_nao, nf.n_nao);
    std::vector<double> pt(4, 0.0), pf(4, 0.0);
    // Atom numbers in nao_atom count from 1, hence the - 1; the four slots are nitrogen and the
    // three hydrogens of ammonia.
    for (int k = 0; k < nt.n_nao; ++k) pt[nt.nao_atom[k] - 1] += nt.nao_occ[k];
    for (int k = 0; k < nf.n_nao; ++k) pf[nf.nao_atom[k] - 1] += nf.nao_occ[k];
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(pt[a], pf[a], 1e-5) << "atom " << a + 1;
    // Atom sums could hide errors that cancel within an atom, so the occupations are also compared
    // one by one, which requires both runs to list their NAOs in the same order.
    for (int k = 0; k < nt.n_nao; ++k) EXPECT_NEAR(nt.nao_occ[k], nf.nao_occ[k], 1e-5) << "NAO " << k + 1;
}
