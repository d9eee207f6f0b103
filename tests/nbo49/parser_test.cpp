// NBO7 .49 archive reader: messages and statuses of damaged archives, line ends, the NAO-count
// walk, closed and open shells, and the wavefunction record and archive cache of a read.
#include "nbo49/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/wavefunction.h"
#include "nbo49/archive.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::capture_stdout;
using test::project_data;

std::string fixture(const std::string& name) { return project_data("nbo49/" + name); }

// Outcome of one read. The status starts at -1 so that a read which never sets it cannot pass for
// a success, which is 0.
struct read_result {
    int status = -1;
    std::string out;
};

// Runs the reader with its console output captured. The record belongs to the caller, so a test
// can check either what was filled in or that nothing was touched; the archive cache is global and
// is inspected separately.
read_result read_archive(const std::string& path, wavefunction& wf) {
    read_result r;
    r.out = capture_stdout([&] { parse_nbo49_file(path, wf, r.status); });
    return r;
}

// One damaged fixture with the complete output and the status expected from it.
struct error_case {
    const char* file;
    const char* line;
    int status;
};

TEST(Nbo49Reader, DamagedArchivesGiveTheirLineAndStatus) {
    // Status 4 means no AONAO section and 5 no DMNAO section; 7 is for parts that contradict each
    // other or come in the wrong order, and 2 for content that is short, unreadable or out of
    // range. In the short DMNAO case the reader needs 3 values because a symmetric matrix over 2
    // NAOs is stored as one triangle, 2 * 3 / 2 = 3.
    const error_case cases[] = {
        {"err_not_archive.49", "  nbo49: missing AONAO section\n", 4},
        {"err_one_line.49", "  nbo49: missing AONAO section\n", 4},
        {"err_no_dmnao.49", "  nbo49: missing DMNAO section\n", 5},
        {"err_empty_aonao.49", "  nbo49: empty AONAO matrix\n", 2},
        {"err_no_ints.49", "  nbo49: missing AONAO integer tables\n", 2},
        {"err_n_nao.49", "  nbo49: cannot determine n_nao from integer tables\n", 2},
        {"err_not_divisible.49", "  nbo49: matrix value count 3 not divisible by n_nao=2\n", 2},
        {"err_count_vs_basis.49", "  nbo49: AONAO n_ao = 2 but AOINFO basis count = 1\n", 7},
        {"err_aoinfo_after.49", "  nbo49: AONAO n_ao = 2 but AOINFO basis count = 1\n", 7},
        {"err_dmnao_first.49", "  nbo49: DMNAO encountered before AONAO \xE2\x80\x94 n_nao unknown\n", 7},
        {"err_dmnao_short.49", "  nbo49: DMNAO short \xE2\x80\x94 got 2 need 3\n", 2},
        {"err_beta_short.49", "  nbo49: DMNAO BETA block short or missing\n", 2},
        {"err_dmnao_trace.49", "  nbo49: DMNAO trace is not an electron count between 0 and 2*n_nao\n", 2},
        {"err_beta_trace.49", "  nbo49: DMNAO trace is not an electron count between 0 and 2*n_nao\n", 2},
        {"err_duplicate_aonao.49", "  nbo49: second AONAO section in the archive\n", 2},
        // Basis section.
        {"err_aoinfo_eof.49", "  nbo49: unexpected EOF in AOINFO header\n", 2},
        {"err_aoinfo_header.49", "  nbo49: AOINFO header expected 4 integers (NBO7)\n", 2},
        {"err_xyz_eof.49", "  nbo49: unexpected EOF in XYZ table\n", 2},
        {"err_xyz_parse.49", "  nbo49: XYZ parse error on atom 1\n", 2},
        {"err_shell_eof.49", "  nbo49: EOF in shell-info block\n", 2},
        {"err_shell_parse.49", "  nbo49: shell-info parse error at shell 1\n", 2},
        {"err_codes_eof.49", "  nbo49: EOF in NBO codes\n", 2},
        {"err_exponents.49", "  nbo49: only read 1 of 2 exponents\n", 2},
        {"err_coefficients.49", "  nbo49: short coefficient block at L=0\n", 2},
        {"err_negative_counts.49", "  nbo49: AOINFO header counts out of range: -2 2 2\n", 2},
        // The basis must describe the AONAO rows and the atoms.
        {"err_shell_atom.49", "  nbo49: shell 2 sits on atom 3, outside 1..2\n", 2},
        {"err_shell_codes.49", "  nbo49: shell 2 has unknown, repeated or mixed NBO AO codes\n", 2},
        {"err_prim_pointer.49", "  nbo49: shell 2 primitives do not follow the previous shell within 1..2\n", 2},
        {"err_nao_atom.49", "  nbo49: NAO 2 sits on atom 3, outside 1..2\n", 7},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.file);
        wavefunction wf;
        wf.n_atoms = 99;  // a failed read leaves the record alone
        const read_result r = read_archive(fixture(c.file), wf);
        // The comparison covers the whole output, so a second message after the first error would
        // fail the case.
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(wf.n_atoms, 99);
    }
}

// One value of the H2 archive damaged in place: a value with trailing characters is refused
// wherever it stands, also at the end of its line or block, and never read as two numbers
// ("1.05+00" once gave 1.05 and 0).
TEST(Nbo49Reader, ValuesThatDoNotReadAreNamed) {
    // Each case starts from this readable archive, which leaves the replaced value as the only
    // thing wrong with the text.
    const std::string h2 = test::read_file(fixture("h2.49"));
    const struct {
        const char* what;
        std::string from, to, line;
    } cases[] = {
        {"NBO code", "\n     2     1     2     1\n    1\n", "\n     2     1     2     1\n    1x\n",
         "  nbo49: NBO code '1x' of shell 2 on line 12 is not an integer\n"},
        {"exponent", "  1.0000000000000000E+00  1.0000000000000000E+00\n",
         "  1.0000000000000000E+00  1.0000000000000000*+00\n",
         "  nbo49: exponent '1.0000000000000000*+00' on line 14 is not a number\n"},
        {"coefficient", "  7.1270547035499021E-01  7.1270547035499021E-01\n",
         "  7.1270547035499021E-01  7.12705470354990-1\n",
         "  nbo49: contraction coefficient '7.12705470354990-1' (L=0) on line 15 is not a number\n"},
        {"AONAO, last value of the block", " -2.0625979232989045E-01  1.0589661992139536E+00\n",
         " -2.0625979232989045E-01  1.0589661992139536+00\n",
         "  nbo49: AONAO: value '1.0589661992139536+00' on line 24 is not a number\n"},
        {"DMNAO", "  1.0000000000000000E+00  1.0000000000000000E+00  1.0000000000000000E+00",
         "  1.0000000000000000E+00  1.0000000000000000E+00  1.0O00000000000000E+00",
         "  nbo49: DMNAO: value '1.0O00000000000000E+00' on line 30 is not a number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = h2;
        // find returns the first match, so each pattern carries enough of its surroundings to hit
        // the intended block. The DMNAO pattern, for example, has three values in a row and cannot
        // match the exponent line, which ends after two.
        const std::size_t k = text.find(c.from);
        // Stops the test if the fixture no longer holds the pattern; replace would throw
        // std::out_of_range at npos.
        ASSERT_NE(k, std::string::npos);
        text.replace(k, c.from.size(), c.to);
        // A new parser state for each case keeps values parsed from the previous text out of this
        // one.
        parser_state ps;
        int status = 0;
        // The text is parsed straight from memory, so the damaged archives need no files of their
        // own.
        const std::string out = capture_stdout([&] { nbo49_parse_text(text, "damaged.49", ps, status); });
        EXPECT_EQ(status, 2);
        EXPECT_EQ(out, c.line);
    }
}

// Three distinct failures share status 1 and differ only in their message: a path that does not
// exist, a file without content, and a path that exists but is no regular file.
TEST(Nbo49Reader, FilesThatCannotBeReadGiveStatus1) {
    const std::string dir = test::make_temp_dir();
    wavefunction wf;
    read_result r = read_archive(dir + "/missing.49", wf);
    EXPECT_EQ(r.out, "  nbo49: file not found: " + dir + "/missing.49\n");
    EXPECT_EQ(r.status, 1);
    r = read_archive(fixture("err_empty.49"), wf);
    EXPECT_EQ(r.out, "  nbo49: empty file: " + fixture("err_empty.49") + "\n");
    EXPECT_EQ(r.status, 1);
    // The directory itself is passed as the archive. It exists, so the expected message is the one
    // for a failed open and not the one for a missing file.
    r = read_archive(dir, wf);
    EXPECT_EQ(r.out, "  nbo49: cannot open: " + dir + "\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Nbo49Reader, H2ArchiveFillsRecordAndCache) {
    wavefunction wf;
    const read_result r = read_archive(fixture("h2.49"), wf);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(wf.input_format, 4);
    EXPECT_EQ(wf.n_atoms, 2);
    EXPECT_EQ(wf.atom_symbols[1], "H");
    // The second atom lies 1.4 bohr along z and the record keeps coordinates in angstrom, so about
    // 0.7408 is expected.
    EXPECT_NEAR(wf.coords(1, 2), 1.4 * 0.529177210903, 1e-12);
    EXPECT_EQ(wf.n_ao, 2);
    EXPECT_EQ(wf.n_shells, 2);
    EXPECT_EQ(wf.n_prims, 2);
    EXPECT_EQ(wf.n_electrons, 2);
    EXPECT_EQ(wf.n_alpha, 1);
    EXPECT_EQ(wf.n_beta, 1);
    EXPECT_EQ(wf.charge, 0);
    EXPECT_EQ(wf.multiplicity, 1);
    EXPECT_FALSE(wf.unrestricted || wf.post_hf_density || wf.has_S || wf.has_D);
    // The wavefunction record gets atoms and counts only. Its shell tables and matrices stay
    // empty, and the basis and NAO data are read from the archive cache checked below.
    EXPECT_TRUE(wf.shell_atom.empty() && wf.S_ao.empty() && wf.D_ao.empty());

    // AONAO = S^-1/2 of S12 = exp(-0.98).
    const double s = std::exp(-0.98), p = 1 / std::sqrt(1 + s), m = 1 / std::sqrt(1 - s);
    ASSERT_TRUE(nbo49_cache_valid);
    // S has eigenvalues 1 + s and 1 - s with vectors (1, 1) and (1, -1) over sqrt(2), so S^-1/2
    // has (p + m) / 2 on the diagonal and (p - m) / 2 off it. With s = 0.3753, p = 0.8527 and m =
    // 1.2652, this gives 1.0590 and -0.2063. The exponent 0.98 is 1.4^2 / 2, from two
    // unit-exponent Gaussians 1.4 bohr apart.
    EXPECT_NEAR(nbo49_aonao(0, 0), (p + m) / 2, 1e-15);
    EXPECT_NEAR(nbo49_aonao(1, 0), (p - m) / 2, 1e-15);
    double trace = 0.0;
    ASSERT_TRUE(nbo49_dmnao_trace(trace));
    EXPECT_DOUBLE_EQ(trace, 2.0);
    // A closed-shell archive has only the total density, so both spin matrices stay empty.
    EXPECT_TRUE(nbo49_dmnao_alpha.empty() && nbo49_dmnao_beta.empty());

    const nbo49data& d = nbo49_full_data;
    EXPECT_EQ(d.source_file, fixture("h2.49"));
    EXPECT_EQ(d.loaded, 1);
    EXPECT_TRUE(d.has_basis);
    EXPECT_FALSE(d.open_shell);
    EXPECT_EQ(d.n_nmb, 2);
    EXPECT_EQ(d.shell_type, (std::vector<int>{0, 0}));
    // Primitive pointers count from 1, unlike the atom indices in nao_atom_map and nao_info, which
    // count from 0.
    EXPECT_EQ(d.shell_first_prim, (std::vector<int>{1, 2}));
    EXPECT_EQ(d.shell_ncomp, (std::vector<int>{1, 1}));
    // Rows are components and columns are shells: the second shell has code 1 in its only
    // component, and the unused slot below it holds 0.
    EXPECT_EQ(d.shell_ao_codes(0, 1), 1);
    EXPECT_EQ(d.shell_ao_codes(1, 1), 0);
    // One row per angular momentum of a contraction, s in row 0 and p in row 1, with one column
    // per primitive. These shells are pure s, so the p row is zero.
    ASSERT_EQ(d.prim_coef.rows, 2);
    // This is (2 / pi)^(3/4), the norm of an s Gaussian with exponent 1, so the stored coefficient
    // already includes the primitive's normalisation.
    EXPECT_NEAR(d.prim_coef(0, 1), 0.7127054703549902, 1e-15);
    EXPECT_EQ(d.prim_coef(1, 1), 0.0);
    EXPECT_EQ(d.nao_atom_map, (std::vector<int>{0, 1}));
    ASSERT_EQ(d.nao_info.size(), 2u);
    const orbitalinfo& o = d.nao_info[1];
    EXPECT_EQ(o.index, 1);
    EXPECT_EQ(o.atom, 1);
    EXPECT_EQ(o.l, 0);
    EXPECT_EQ(o.pure, 1);
    EXPECT_EQ(o.component, 1);
    EXPECT_EQ(o.flag, 1);
}

TEST(Nbo49Reader, CrLfLineEndsReadAsLf) {
    wavefunction a, b;
    ASSERT_EQ(read_archive(fixture("h2.49"), a).status, 0);
    // This has to be a copy. The next read overwrites the global record, and a reference would
    // compare the second archive with itself.
    const nbo49data lf = nbo49_full_data;
    ASSERT_EQ(read_archive(fixture("h2_crlf.49"), b).status, 0);
    const nbo49data& crlf = nbo49_full_data;
    // Exact equality is intended: the same digits must give the same doubles whatever the line
    // ends.
    EXPECT_EQ(crlf.aonao.data, lf.aonao.data);
    EXPECT_EQ(crlf.dmnao_total.data, lf.dmnao_total.data);
    EXPECT_EQ(crlf.prim_coef.data, lf.prim_coef.data);
    EXPECT_EQ(crlf.coords.data, lf.coords.data);
    EXPECT_EQ(b.n_electrons, a.n_electrons);
}

// Both fixtures describe H2 with one electron. One alpha and no beta electron give multiplicity 1
// - 0 + 1 = 2, and two protons less one electron give charge +1.
TEST(Nbo49Reader, OpenShellBlocks) {
    for (const char* name : {"h2_open.49", "h2_alfa.49"}) {
        SCOPED_TRACE(name);
        wavefunction wf;
        ASSERT_EQ(read_archive(fixture(name), wf).status, 0);
        EXPECT_TRUE(wf.unrestricted);
        EXPECT_EQ(wf.n_electrons, 1);
        EXPECT_EQ(wf.n_alpha, 1);
        EXPECT_EQ(wf.n_beta, 0);
        EXPECT_EQ(wf.multiplicity, 2);
        EXPECT_EQ(wf.charge, 1);
        EXPECT_TRUE(nbo49_full_data.open_shell);
        // The beta matrix must exist even with no beta electrons; an empty matrix would mean a
        // closed shell.
        EXPECT_FALSE(nbo49_dmnao_beta.empty());
        // Total = alpha + beta.
        EXPECT_DOUBLE_EQ(nbo49_dmnao_total(0, 1), 0.5);
        // get_dmnao has to return the sum of both spins here, matching the cached total.
        EXPECT_DOUBLE_EQ(get_dmnao(nbo49_full_data)(1, 1), 0.5);
    }
}

// The basis section is optional: without it the read still succeeds and n_ao comes from the AONAO
// matrix, but there are no atoms, shells or primitives to report.
TEST(Nbo49Reader, ArchiveWithoutBasisSection) {
    wavefunction wf;
    ASSERT_EQ(read_archive(fixture("h2_noaoinfo.49"), wf).status, 0);
    EXPECT_EQ(wf.n_atoms, 0);
    EXPECT_EQ(wf.n_ao, 2);
    EXPECT_FALSE(nbo49_full_data.has_basis);
    EXPECT_TRUE(nbo49_atomic_numbers.empty());
    EXPECT_TRUE(nbo49_full_data.prim_coef.empty());
}

TEST(Nbo49Reader, ShellTypesFromCodes) {
    struct shell_case {
        const char* file;
        std::vector<int> types;
        int n_ao;
    };
    // Type 0 is s, 1 is p, -1 is a combined SP shell and 2 is Cartesian d, while -2 and -6 are
    // pure d and pure i. The AO counts follow from the components: s plus SP is 1 + 4 = 5, s plus
    // Cartesian d is 1 + 6 = 7, and s plus pure i is 1 + 13 = 14. For water.49, seven s, four p
    // and one pure d shell give 7 + 12 + 5 = 24.
    const shell_case cases[] = {
        {"sp.49", {0, -1}, 5},
        {"cart_d.49", {0, 2}, 7},
        {"i_shell.49", {0, -6}, 14},
        {"ag.49", {0, 0, 1, 1, -2}, 13},
        {"water.49", {0, 0, 0, 1, 1, -2, 0, 0, 1, 0, 0, 1}, 24},
        {"water_cart.49", {0, 0, 1, 0, 1, 2, 0, 0, 0, 0}, 19},
    };
    for (const shell_case& c : cases) {
        SCOPED_TRACE(c.file);
        wavefunction wf;
        const read_result r = read_archive(fixture(c.file), wf);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(nbo49_full_data.shell_type, c.types);
        EXPECT_EQ(wf.n_ao, c.n_ao);
    }
    // The SP shell keeps its s coefficients in row 1 and its p coefficients in row 2.
    wavefunction wf;
    ASSERT_EQ(read_archive(fixture("sp.49"), wf).status, 0);
    const Matrix& c = nbo49_full_data.prim_coef;
    // Column 1 is a primitive of the SP shell, whose s and p parts share exponents but not
    // coefficients.
    EXPECT_NE(c(0, 1), c(1, 1));
    EXPECT_NE(c(1, 2), 0.0);
    // The first primitive belongs to the plain s shell, so its p coefficient stays zero.
    EXPECT_DOUBLE_EQ(c(1, 0), 0.0);
}

TEST(Nbo49Reader, EffectiveChargeOfAnAtomWithoutInnerMinimalBasis) {
    wavefunction wf;
    ASSERT_EQ(read_archive(fixture("ag.49"), wf).status, 0);
    EXPECT_EQ(wf.atom_symbols[0], "Z47");
    // The nuclear charge is reduced by the electrons of the shells absent from the minimal basis:
    // 47 - 28 = 19, where 28 = 2 + 8 + 18 fills n = 1 to 3. With 19 electrons in the density the
    // charge comes out as 0; using the full 47 would give +28.
    EXPECT_DOUBLE_EQ(wf.nuclear_charges[0], 19.0);
    EXPECT_EQ(wf.n_electrons, 19);
    EXPECT_EQ(wf.charge, 0);
    // An odd electron count cannot be a singlet, so 19 electrons without separate spin blocks are
    // reported as a doublet.
    EXPECT_EQ(wf.multiplicity, 2);
    EXPECT_EQ(nbo49_full_data.atom_symbols[0], "Z47");
}

TEST(Nbo49Reader, WaterFromPsi4) {
    wavefunction wf;
    ASSERT_EQ(read_archive(fixture("water.49"), wf).status, 0);
    EXPECT_EQ(wf.n_atoms, 3);
    EXPECT_EQ(wf.n_electrons, 10);
    EXPECT_EQ(wf.charge, 0);
    EXPECT_EQ(wf.multiplicity, 1);
    EXPECT_FALSE(wf.post_hf_density);  // Loewdin occupations of an SCF density are 0 or 2
    double trace = 0.0;
    ASSERT_TRUE(nbo49_dmnao_trace(trace));
    EXPECT_NEAR(trace, 10.0, 1e-6);
    // The minimal basis has five functions on oxygen (1s, 2s and three 2p) and one on each
    // hydrogen.
    EXPECT_EQ(nbo49_full_data.n_nmb, 7);
}

// The integers are consecutive tables of n_nao entries each: atoms, labels, then a third table. In
// 1 2 | 51 51 | 1 1 the jump from small atom numbers to labels marks the end of the first table,
// which gives 2. When no boundary can be accepted, the count falls back to a third of the list
// length.
TEST(Nbo49Reader, NaoCountWalk) {
    // Boundary between the atom table and the label table.
    EXPECT_EQ(nbo49_infer_n_nao({1, 2, 51, 51, 1, 1}), 2);
    // Integers after the third table do not move the boundary.
    EXPECT_EQ(nbo49_infer_n_nao({1, 2, 51, 51, 1, 0, 7, 8, 9, 4}), 2);
    // s labels written as 1: no boundary, count / 3.
    EXPECT_EQ(nbo49_infer_n_nao({1, 2, 1, 1, 1, 1}), 2);
    // A candidate whose third table holds a 2 is passed over.
    EXPECT_EQ(nbo49_infer_n_nao({1, 1, 51, 51, 2, 1}), 2);
    // Seven integers without a boundary do not divide into three equal tables, so the result is 0,
    // meaning that the count is unknown.
    EXPECT_EQ(nbo49_infer_n_nao({1, 2, 1, 1, 1, 1, 1}), 0);
}

TEST(Nbo49Reader, NumberBlockIsNeverCut) {
    // One line of many values: far more than the six-per-line capacity guess.
    std::string text = " title\n NAOs in the AO basis\n";
    // All 3000 values go on a single line. With 1000 NAOs they must yield 3000 / 1000 = 3 AO rows,
    // so any value dropped from the line would show in the count.
    for (int i = 0; i < 3000; ++i) text += " 0.5";
    text += "\n";
    // Integer tables, ten to a line (at most 30 are taken from one line).
    for (const char* v : {" 1", " 51", " 1"})
        for (int i = 0; i < 1000; ++i) text += std::string(v) + (i % 10 == 9 ? "\n" : "");
    // The section header is written without values after it, so the parse ends in an error, but
    // only once the AONAO block and the integer tables have been processed.
    text += " NAO density matrix\n";
    parser_state ps;
    int status = 0;
    const std::string out = capture_stdout([&] { nbo49_parse_text(text, "mem.49", ps, status); });
    EXPECT_EQ(status, 2) << out;  // the DMNAO block is empty
    // The parser state keeps the dimensions found before the failure, and these show that the long
    // line was read in full.
    EXPECT_EQ(ps.n_nao, 1000);
    EXPECT_EQ(ps.n_ao, 3);
}

}  // namespace
}  // namespace pravik
