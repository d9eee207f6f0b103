// Runs of the program on FCHK files from independent programs: loading, the validation modes,
// the verbose input summary, the stop on a stored fatal message, damaged files and the
// completion line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::shq;
using test::testdata;


// The file whose contents contradict themselves: nuclear charges that ignore the ECP.
const char* const kQchemEcp = "qchem54_MoOCl4_sp.fchk";

// The overlap test on every FCHK file below folder.
void overlap_test_on_every_file(const std::string& folder, std::size_t at_least) {
    const auto files = test::testdata_files(folder, {".fchk", ".fch"}, true);
    // The floor keeps the test from passing on nothing: with an empty or half-filled folder the
    // loop below would simply check less. A failed ASSERT returns from this helper only, which is
    // enough here because the two tests calling it do nothing afterwards.
    ASSERT_GE(files.size(), at_least);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto r = run_pravik("--test-overlap -i " + shq(f));
        // One file is expected to be refused, so it is recognised by its name anywhere in the
        // path. The run must stop before the overlap report starts, hence the check that "Overlap
        // validation" is absent, and the continue skips the PASS checks meant for the other files.
        if (contains(f, kQchemEcp)) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.out, "\n\n    -~-~-~")) << r.out;
            // The number is the sum of the nuclear charges minus (electrons + total charge), which
            // is 0 when a file agrees with itself. Here 68 electrons' worth of nuclear charge is
            // left over.
            EXPECT_TRUE(contains(r.out, "= +68; ECP quirk?")) << r.out;
            EXPECT_FALSE(contains(r.out, "Overlap validation")) << r.out;
            EXPECT_EQ(r.err, "STOP 1\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\n  RESULT: PASS   (deviation ")) << r.out;
        EXPECT_TRUE(contains(r.out, "    AOs with |diag(S)-1| > 1e-3:  0  / ")) << r.out;
        EXPECT_FALSE(contains(r.out, "Calculation completed")) << r.out;
        // The overlap mode ends the run itself: "STOP 0" on stderr and no completion line. A plain
        // run is the opposite, with a completion line and an empty stderr, as plain_runs checks.
        EXPECT_EQ(r.err, "STOP 0\n");
    }
}

TEST(FchkRun, OverlapTestOnEveryFile) { overlap_test_on_every_file("psi4/fchk", 40); }

TEST(FchkRun, OverlapTestOnEveryFileOfOtherProjects) { overlap_test_on_every_file("external", 30); }

// Plain runs on psi4's files, or on Gaussian files of other projects (external/).
void plain_runs(bool external) {
    // One list serves both tests. The filter in the loop runs the four psi4 entries when external
    // is false and the four external ones when it is true, so a new entry joins the right test by
    // its path alone.
    const char* files[] = {
        "psi4/fchk/h2o_hf_ccpvdz.fchk",          "psi4/fchk/o2_uhf_ccpvdz.fchk",
        "psi4/fchk/h2o_ccsd_ccpvdz.fchk",        "psi4/fchk/h2o_hf_631gd_cart.fchk",
        "external/cclib/fchk/g16_dvb_sp.fchk",   "external/cclib/fchk/g09_Mo4OCl4-sp.fchk",
        "external/iodata/fchk/he_spdfgh_virtual.fchk", "external/iodata/fchk/li2_g09_nbasis_indep.fchk",
    };
    for (const char* f : files) {
        if (test::is_external(f) != external) continue;
        SCOPED_TRACE(f);
        const auto r = run_pravik("-i " + shq(testdata(f)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "> Loading and parsing input file...")) << r.out;
        const std::size_t p = r.out.rfind("> Calculation completed on ");
        ASSERT_NE(p, std::string::npos) << r.out;
        // "> Calculation completed on YYYY-MM-DD. Total time: Ns." and one empty line close the run.
        const std::string tail = r.out.substr(p);
        // The opening text up to the date is 27 characters and the date YYYY-MM-DD is 10, so the
        // fixed text starts at 37 and is 14 characters long. Date and seconds change from run to
        // run and are not compared.
        EXPECT_EQ(tail.substr(37, 14), ". Total time: ") << tail;
        // Comparing the last four characters also proves that nothing is printed after the
        // completion line.
        EXPECT_EQ(tail.substr(tail.size() - 4), "s.\n\n") << tail;
        EXPECT_EQ(r.err, "");
    }
}

TEST(FchkRun, PlainRunsReachTheCompletionLine) { plain_runs(false); }

TEST(FchkRun, PlainRunsOfGaussianFilesReachTheCompletionLine) { plain_runs(true); }

// The numbers of an FCHK record ("Name  I/R  N=  count" and its values, or "Name  I/R  value").
std::vector<double> fchk_record(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The title must start the line and be followed by a space, so a longer word with the same
        // beginning is passed over. The first matching line wins. The length test has to come
        // before the index, since line may be shorter than name.
        if (line.compare(0, name.size(), name) != 0 || line.size() < 45 || line[name.size()] != ' ') continue;
        // The type letter stands at offset 43. Starting there skips the title, whose words would
        // otherwise be read as type and count.
        std::istringstream head(line.substr(43));
        std::string type, n_eq;
        std::vector<double> v;
        double x = 0.0;
        if (!(head >> type >> n_eq)) return v;
        // A scalar record has its value where an array has "N=", so "I                9" gives the
        // single element 9.
        if (n_eq != "N=") return {std::stod(n_eq)};
        long count = 0;
        // The count comes from the header line, but the values are read from in, which already
        // stands behind that line and crosses line ends freely. If a value can't be read as a
        // number the loop stops, and the caller gets fewer values than announced.
        head >> count;
        while (static_cast<long>(v.size()) < count && in >> x) v.push_back(x);
        return v;
    }
    // A missing record gives an empty vector, not an error. For the scalars that molden_from_fchk
    // takes with at(0), this ends in an exception.
    return {};
}

// A Molden file of the orbitals an FCHK file holds (s, p and sp shells, one restricted set),
// occupied 2 up to n_beta and 1 up to n_alpha.
std::string molden_from_fchk(const std::string& text) {
    const auto z = fchk_record(text, "Atomic numbers"), xyz = fchk_record(text, "Current cartesian coordinates");
    const auto types = fchk_record(text, "Shell types"), nprim = fchk_record(text, "Number of primitives per shell");
    const auto atom = fchk_record(text, "Shell to atom map"), exps = fchk_record(text, "Primitive exponents");
    const auto cs = fchk_record(text, "Contraction coefficients");
    const auto cp = fchk_record(text, "P(S=P) Contraction coefficients");
    const auto eps = fchk_record(text, "Alpha Orbital Energies"), c = fchk_record(text, "Alpha MO coefficients");
    const int na = static_cast<int>(fchk_record(text, "Number of alpha electrons").at(0));
    const int nb = static_cast<int>(fchk_record(text, "Number of beta electrons").at(0));
    std::ostringstream m;
    // The stored values have nine significant digits. The default stream precision of six would
    // round them, and the two analyses are later compared to 1e-5.
    m.precision(12);
    m << "[Molden Format]\n[Atoms] AU\n";
    for (std::size_t a = 0; a < z.size(); ++a)
        m << "X " << a + 1 << " " << z[a] << " " << xyz[3 * a] << " " << xyz[3 * a + 1] << " " << xyz[3 * a + 2] << "\n";
    m << "[GTO]\n";
    std::size_t p = 0;
    // Molden lists the shells under their atom, while FCHK keeps one list of shells with an atom
    // map counted from 1, so a also starts at 1. The orbital coefficients are copied further down
    // without reordering, so the FCHK shells must already be grouped in atom order.
    for (std::size_t a = 1; a <= z.size(); ++a) {
        m << a << " 0\n";
        // q is the index of the first primitive of shell s. It is advanced in the loop header,
        // before ++s, so it grows by the size of the shell just passed even when continue skips a
        // shell of another atom. With shells of 3 and 3 primitives, the second starts at q = 3.
        for (std::size_t s = 0, q = 0; s < types.size(); q += static_cast<std::size_t>(nprim[s]), ++s) {
            if (static_cast<std::size_t>(atom[s]) != a) continue;
            const int t = static_cast<int>(types[s]);
            m << (t == 0 ? " s " : t == 1 ? " p " : " sp ") << nprim[s] << " 1.00\n";
            for (std::size_t k = q; k < q + static_cast<std::size_t>(nprim[s]); ++k) {
                m << " " << exps[k] << " " << (t == 1 ? cp[k] : cs[k]);
                // An sp shell (type -1) shares its exponents between s and p, so its lines hold
                // three numbers: exponent, s coefficient, p coefficient.
                if (t == -1) m << " " << cp[k];
                m << "\n";
            }
            p += static_cast<std::size_t>(nprim[s]);
        }
        m << "\n";
    }
    m << "[MO]\n";
    // The number of orbital energies is used as the number of basis functions too. This needs a
    // square coefficient matrix, that is, a file from which no orbital was dropped; otherwise j *
    // nbf + i would address the wrong coefficient.
    const std::size_t nbf = eps.size();
    for (std::size_t j = 0; j < nbf; ++j) {
        // With 5 alpha and 4 beta electrons, orbitals 0 to 3 get 2, orbital 4 gets 1 and the rest
        // 0, which adds up to 9.
        const int occ = static_cast<int>(j) < nb ? 2 : static_cast<int>(j) < na ? 1 : 0;
        m << " Sym= A\n Ene= " << eps[j] << "\n Spin= Alpha\n Occup= " << occ << "\n";
        for (std::size_t i = 0; i < nbf; ++i) m << " " << i + 1 << " " << c[j * nbf + i] << "\n";
    }
    return m.str();
}

// The numbers printed from the NAO stage on (tables and summary), in order.
std::vector<double> printed_numbers(const std::string& out) {
    std::vector<double> v;
    // The text before this stage names the file format and so differs between the two inputs. If
    // the stage line is absent, find gives npos and substr throws, so a run that stopped early
    // can't pass as an empty list.
    std::istringstream in(out.substr(out.find("> Building natural atomic orbitals")));
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double x = std::strtod(word.c_str(), &end);
        // A word counts only if strtod uses all of it and it holds a decimal point. This drops
        // indices and labels such as "5_a", and also the date and the "Ns." of the completion
        // line, which would differ between two equal runs.
        if (end != word.c_str() && *end == '\0' && word.find('.') != std::string::npos) v.push_back(x);
    }
    return v;
}

// A Gaussian 03 ROHF file stores a "Total SCF Density" that holds the alpha electrons only (5 of
// 9) and no spin density: it is read from its orbitals, with a note, and analysed as the same
// orbitals written as a Molden file are.
TEST(FchkRun, GaussianRohfFileIsReadFromItsOrbitals) {
    const std::string fchk = testdata("external/iodata/fchk/ch3_rohf_sto3g_g03.fchk");
    const auto r = run_pravik("-i " + shq(fchk) + " -v");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "    Charge / multiplicity:             0 / 2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    Total electrons:                   9 = 5_a + 4_b\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  NOTE: the \"Total SCF Density\" of this file does not match its restricted "
                                "open-shell\n        orbitals (it holds 5.000000 electrons,")) << r.out;
    const std::string dir = test::make_temp_dir();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(dir + "/ch3_rohf.molden") << molden_from_fchk(test::read_file(fchk));
    const auto m = run_pravik("-i " + shq(dir + "/ch3_rohf.molden") + " -v");
    ASSERT_EQ(m.status, 0) << m.out;
    const std::vector<double> a = printed_numbers(r.out), b = printed_numbers(m.out);
    // Equal lengths are asserted first because the loop indexes both lists with one counter. The
    // lower bound on the size then rules out a comparison of two nearly empty lists.
    ASSERT_EQ(a.size(), b.size()) << r.out << m.out;
    EXPECT_GT(a.size(), 100u);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-5) << k;

    // Densities that disagree with the orbitals otherwise stay refused: the same file made a closed
    // shell (10 electrons), and a stored density that is neither the orbitals' total nor their
    // alpha density (one element damaged), which is not rebuilt from the orbitals.
    using Edit = std::pair<std::string, std::string>;
    const struct {
        const char* name;
        // The closed-shell case changes three records together: multiplicity 2 to 1, electrons 9
        // to 10 and beta electrons 4 to 5. Each search text is longer than the value it changes,
        // because a bare number would match elsewhere in the file.
        std::vector<Edit> edits;
        // The damaged element is the first diagonal one, raised from 1.036 to 9.036. A normalised
        // basis function has overlap 1 with itself, so Tr(D*S) grows by 8, from 5 to the 13 in the
        // message.
        const char* error;
    } refused[] = {
        {"closed shell",
         {{"I                2\nNumber of electrons                        I                9",
           "I                1\nNumber of electrons                        I               10"},
          {"Number of beta electrons                   I                4",
           "Number of beta electrons                   I                5"}},
         "\n  ERROR: the density holds 5.000000 electrons (Tr(D*S)), but the input states 10 electrons.\n"},
        {"density element damaged",
         {{"R   N=          36\n  1.03622450E+00", "R   N=          36\n  9.03622450E+00"}},
         "\n  ERROR: the density holds 13.000000 electrons (Tr(D*S)), but the input states 9 electrons.\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::string text = test::read_file(fchk);
        for (const auto& [from, to] : c.edits) {
            // An edit that finds nothing must fail here. The unchanged file is accepted by the
            // program, so the checks below would fail for a misleading reason.
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        std::ofstream(dir + "/refused.fchk") << text;
        const auto x = run_pravik("-i " + shq(dir + "/refused.fchk"));
        EXPECT_EQ(x.status, 1) << x.out;
        EXPECT_TRUE(contains(x.out, c.error)) << x.out;
        EXPECT_FALSE(contains(x.out, "NOTE: the \"Total SCF Density\"")) << x.out;
        // The refusal has to come before the analysis, so no table computed from a contradictory
        // density is printed.
        EXPECT_FALSE(contains(x.out, "Building natural atomic orbitals")) << x.out;
        EXPECT_EQ(x.err, "STOP 1\n");
    }
}

TEST(FchkRun, QuietRunPrintsNoStageLine) {
    const auto r = run_pravik("--quiet -i " + shq(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk")));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "> Loading")) << r.out;
    EXPECT_TRUE(contains(r.out, "> Calculation completed on ")) << r.out;
}

// The verbose summary of psi4's files, or of Gaussian files of other projects (external/).
void verbose_summaries(bool external) {
    struct Case {
        const char* file;
        const char* density;  // nullptr: SCF, no density line
        const char* extra;    // a further line the summary must hold
    };
    const Case cases[] = {
        {"psi4/fchk/h2o_ccsd_ccpvdz.fchk", "CC", "    Number of natural orbitals:        24\n"},
        {"psi4/fchk/n2_mp2relaxed_df_ccpvdz.fchk", "CC", "    Reference type:                    post-HF\n"},
        {"external/cclib/fchk/g16_water_mp2.fchk", "MP2", "    Number of basis functions:         7 (spherical)\n"},
        {"external/iodata/fchk/2h-azirine-ci.fchk", "CI", "    Total electrons:                   22\n"},
        {"external/iodata/fchk/nitrogen-cc.fchk", "CC", "    Unrestricted:                      Yes\n"},
        {"external/cclib/fchk/g16_water_cisd.fchk", nullptr, "    Reference type:                    HF / DFT\n"},
        {"psi4/fchk/h2o_hf_631gd_cart.fchk", nullptr, "    Number of basis functions:         19 (cartesian)\n"},
        {"psi4/fchk/o2_uhf_ccpvdz.fchk", nullptr, "    Total electrons:                   16 = 9_a + 7_b\n"},
        {"external/cclib/fchk/g16_Mo4OCl4-sp.fchk", nullptr, "    Effective core potential:          Yes (68e core)\n"},
    };
    for (const Case& c : cases) {
        if (test::is_external(c.file) != external) continue;
        SCOPED_TRACE(c.file);
        // The summary must appear even though --quiet is given along with --verbose.
        // --test-overlap ends the run after the overlap check, without the full analysis.
        const auto r = run_pravik("--verbose --quiet --test-overlap -i " + shq(testdata(c.file)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\n    File format:                       Gaussian Formatted Checkpoint File (FCHK)\n"))
            << r.out;
        if (c.density) {
            EXPECT_TRUE(contains(r.out, std::string("\n    Density type:                      ") + c.density + "\n"))
                << r.out;
        } else {
            // Files with a plain SCF density must not show the line at all, so its absence is
            // checked as strictly as its text is in the other branch.
            EXPECT_FALSE(contains(r.out, "Density type:")) << r.out;
        }
        EXPECT_TRUE(contains(r.out, c.extra)) << r.out;
    }
}

TEST(FchkRun, VerboseSummaryNamesTheDensity) { verbose_summaries(false); }

TEST(FchkRun, VerboseSummaryNamesTheDensityOfGaussianFiles) { verbose_summaries(true); }

TEST(FchkRun, FatalMessageStopsEvenWhenQuiet) {
    const auto r = run_pravik("--quiet -i " + shq(testdata(std::string("external/cclib/fchk/") + kQchemEcp)));
    EXPECT_EQ(r.status, 1);
    // The box, then its title as the run's error line.
    const std::string last = "\n    Heavy atoms (Z > 18) found:  Z42 (atom 1)\n\n"
                             "  ERROR: inconsistent fchk: sum(Nuclear charges) - (N_electrons + Charge) = +68; ECP quirk?\n\n";
    // Without this check a short output would make the unsigned subtraction below wrap around, and
    // substr would throw instead of reporting the output.
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
    EXPECT_FALSE(contains(r.out, "Calculation completed")) << r.out;
    EXPECT_EQ(r.err, "STOP 1\n");
}

TEST(FchkRun, ProbeConventionsOnGShells) {
    // --output-moa matters here although no orbital file is checked: the same command without it,
    // further down, has no MO coefficients to probe.
    const auto r = run_pravik("--probe-conventions --output-moa -i " +
                              shq(testdata("external/cclib/fchk/g16_C_bigbasis.fchk")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  RESULT: PASS")) << r.out;  // the overlap block comes first
    // A pure g shell has 2 * 4 + 1 = 9 functions. The search sizes are powers of two: 16 = 2^4 for
    // swapping or keeping each of four pairs, and 512 = 2^9 for one sign per function.
    EXPECT_TRUE(contains(r.out, "\n  L=4 : 2 shells, 9 AOs/shell, 16 pair-swap perms \u00d7 512 signs\n")) << r.out;
    // The identity permutation is the expected answer: the order in which the g functions are read
    // already fits the overlap matrix.
    EXPECT_TRUE(contains(r.out, "    perm = [ 1 2 3 4 5 6 7 8 9 ]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  Final \u2016C\u1d40SC \u2212 I\u2016_\u221e after all corrections: ")) << r.out;
    EXPECT_EQ(r.err, "STOP 0\n");
    // Without MO records the probe has nothing to work on.
    const auto n = run_pravik("--probe-conventions -i " + shq(testdata("external/cclib/fchk/g16_C_bigbasis.fchk")));
    EXPECT_EQ(n.status, 1);
    EXPECT_TRUE(contains(n.out, "  ERROR: probe needs S_ao + mo_coeffs (native input only)\n")) << n.out;
}

// Damaged inputs end with the reader's line (when it has one), the driver's error block and
// status 1; never a crash.
TEST(FchkRun, DamagedFilesStopCleanly) {
    std::ifstream in(testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(good.empty());
    const std::string dir = test::make_temp_dir();
    // Writes the text and returns the path, so each row of the case table creates its own input
    // while the table is being built.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    };
    // Replaces the first occurrence only. EXPECT is used because ASSERT can't appear in a function
    // that returns a value; the npos test then keeps replace from throwing, and the test is
    // already marked as failed.
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const std::size_t p = s.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        if (p != std::string::npos) s.replace(p, from.size(), to);
        return s;
    };
    std::string binary;
    // The formula gives the same bytes in every run. As 131 is odd, any 256 consecutive values of
    // i yield each byte once, so zero bytes and line ends are among them.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131 + 7) % 256);
    std::filesystem::create_directory(dir + "/folder.fchk");
    struct Case {
        std::string path;
        const char* reader_line;
    };
    // The announced counts stay and the data end early. In cut2, 100 characters cover the 62 of
    // the header line and 38 of data: two 16-character values and the start of a third, which
    // still counts, hence 3. In cut3, the last 200 characters are two full lines (10 values) and
    // two whole values of the line before, so 288 of 300 remain.
    const Case cases[] = {
        {write("cut1.fchk", good.substr(0, good.find("Atomic numbers"))), "  fchk: missing required section: Atomic numbers"},
        {write("cut2.fchk", good.substr(0, good.find("Contraction coefficients") + 100)),
         "  fchk: malformed or truncated section: Contraction coefficients (N=32 announced, 3 values before the end of the file)"},
        {write("cut3.fchk", good.substr(0, good.size() - 200)), "  fchk: malformed or truncated section: Total SCF Density (N=300 announced, 288 values before the end of the file)"},
        {write("count.fchk", edit("Atomic numbers                             I   N=           3",
                                  "Atomic numbers                             I   N=           4")),
         "  fchk: malformed or truncated section: Atomic numbers (N=4 announced, 3 values before the next record)"},
        {write("nbf.fchk", edit("Number of basis functions                  I               24",
                                "Number of basis functions                  I               23")),
         "  fchk: internal AO count mismatch 24 vs 23"},
        {write("words.fchk", edit("  8.00000000e+00  1.00000000e+00", "  8.00000000e+00  one")),
         "  fchk: malformed or truncated section: Nuclear charges (line 14: 'one' is not a number)"},
        {write("empty.fchk", ""), "  fchk: missing required section: Number of atoms"},
        {write("binary.fchk", binary), "  fchk: missing required section: Number of atoms"},
        {dir + "/folder.fchk", nullptr},
        {dir + "/absent.fchk", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = run_pravik("-i " + shq(c.path));
        EXPECT_EQ(r.status, 1) << r.out;
        // The reader's line continues the open stage line.
        if (c.reader_line) {
            EXPECT_TRUE(contains(r.out, std::string("> Loading and parsing input file...") + c.reader_line + "\n"))
                << r.out;
        }
        // This block is common to every case, with or without a line from the reader, and it must
        // be the very end of the output.
        const std::string tail = "\n  ERROR: Failed to parse input file.\n\n";
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
}

}  // namespace
}  // namespace pravik
