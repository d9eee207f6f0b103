/*
 * Checks the FCHK writer from single records up to whole files: field and line formats, the
 * regrouping of internal sub-shells into file shells, the change back to the file's basis
 * functions, and the two exports with their status codes. Small text helpers pick records out of
 * the written files without the FCHK reader, so the layout is tested independently of it. Bases
 * come from BasisBuilder, and fchk_shell_groups has to fill the shell tables before the primitive
 * tables or back-transformations can use them. The transformation tests start from file-side
 * matrices, carry them to the internal basis with build_T_matrix and expect the originals back.
 */
#include "grid/output_fchk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "../core/basis_builder.h"
#include "core/fortran_format.h"
#include "core/fchk_basis.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::BasisBuilder;

// Lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the line end and gives no extra empty line after a final newline, so the tests
    // can compare line counts exactly.
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Values of an FCHK record written by us: the scalar value or the array values, as text words.
std::vector<std::string> record_words(const std::string& text, const std::string& title, char* type = nullptr) {
    // Header layout, counted from 0: title in columns 0 to 42, type letter in 43, then either a
    // scalar value or "N=" at 46 and the count from 49.
    const auto ls = lines_of(text);
    for (std::size_t i = 0; i < ls.size(); ++i) {
        // Comparing the title padded to 43 columns keeps a short title from matching a longer one
        // that begins with it.
        if (ls[i].size() < 44 || ls[i].compare(0, 43, pravik::fixed_field(title, 43)) != 0) continue;
        if (type) *type = ls[i][43];
        std::vector<std::string> words;
        // The search starts behind the type letter, so an "N=" inside a title would not turn a
        // scalar into an array.
        if (ls[i].find("N=", 44) == std::string::npos) {
            std::istringstream w(ls[i].substr(44));
            std::string x;
            w >> x;
            words.push_back(x);
            return words;
        }
        const int n = std::stoi(ls[i].substr(49));
        // The word count ends the reading, not a line count: 78 reals at five per line are
        // collected from 16 lines. A count of 0 returns an empty list at once.
        for (std::size_t k = i + 1; static_cast<int>(words.size()) < n && k < ls.size(); ++k) {
            std::istringstream w(ls[k]);
            std::string x;
            while (w >> x) words.push_back(x);
        }
        return words;
    }
    // A missing title gives the same empty list as an array of length 0; has_record tells the two
    // apart.
    return {};
}

// The values carry the nine digits of the file. Short decimals such as 1.5 come back as the same
// double and can be compared with EXPECT_EQ; others need a tolerance.
std::vector<double> record_reals(const std::string& text, const std::string& title) {
    std::vector<double> v;
    for (const auto& w : record_words(text, title)) v.push_back(std::stod(w));
    return v;
}

std::vector<int> record_ints(const std::string& text, const std::string& title) {
    std::vector<int> v;
    for (const auto& w : record_words(text, title)) v.push_back(std::stoi(w));
    return v;
}

// Matches the full padded title as record_words does, but reads no values, so it also finds a
// record of length 0.
bool has_record(const std::string& text, const std::string& title) {
    for (const auto& l : lines_of(text))
        if (l.size() >= 44 && l.compare(0, 43, pravik::fixed_field(title, 43)) == 0) return true;
    return false;
}

// ---- record formats -------------------------------------------------------------------------

TEST(FchkRecords, IntegerScalarIsSixtyOneColumns) {
    std::string out;
    fchk_write_int_scalar(out, "Number of atoms", 3);
    EXPECT_EQ(out, "Number of atoms                            I                3\n");
    // 43 columns of title, 1 of type and 17 for the right-aligned value make 61; the newline is
    // the 62nd character.
    EXPECT_EQ(out.size(), 62u);
}

TEST(FchkRecords, ArrayLineBreaksAndHeaders) {
    std::string out;
    // Integers go six to a line in 12 columns each, so the seventh value is the smallest case that
    // needs a second line.
    const int iv[7] = {1, 2, 3, 4, 5, 6, -7};
    fchk_write_int_array(out, "Shell types", iv, 7);
    auto ls = lines_of(out);
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ(ls[0], "Shell types                                I  N=            7");
    EXPECT_EQ(ls[1], "           1           2           3           4           5           6");
    EXPECT_EQ(ls[2], "          -7");

    out.clear();
    // Five reals of 16 columns fill one line exactly. The set covers a negative value, zero and
    // exponents of both signs.
    const double rv[5] = {1.0, -0.5, 0.0, 123456.789, 1e-5};
    fchk_write_real_array(out, "Total SCF Density", rv, 5);
    ls = lines_of(out);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[1], "  1.00000000E+00 -5.00000000E-01  0.00000000E+00  1.23456789E+05  1.00000000E-05");

    out.clear();
    // An empty array still gets its header but no value line, not even a blank one.
    fchk_write_real_array(out, "Empty", rv, 0);
    EXPECT_EQ(lines_of(out).size(), 1u);

    out.clear();
    // Fifteen values fill three lines of five exactly. With the header that makes four lines, so a
    // full last line must not be followed by an empty one.
    std::vector<double> fifteen(15, 2.0);
    fchk_write_real_array(out, "Coordinates of each shell", fifteen.data(), 15);
    ls = lines_of(out);
    ASSERT_EQ(ls.size(), 4u);
    EXPECT_EQ(ls[0], pravik::fixed_field("Coordinates of each shell", 43) + "R  N= " + "          15");
}

TEST(FchkRecords, TinyValuesAreWrittenAsZero) {
    // Below 1e-99 the three-digit exponent form would lose its E; such values become 0.
    EXPECT_EQ(fchk_real_field(3.2e-120), "  0.00000000E+00");
    // The sign goes as well: a tiny negative number becomes plain zero, not minus zero.
    EXPECT_EQ(fchk_real_field(-9.9e-100), "  0.00000000E+00");
    // The limit itself is still written, since its exponent fits in two digits.
    EXPECT_EQ(fchk_real_field(1e-99), "  1.00000000E-99");
    EXPECT_EQ(fchk_real_field(-2.5e-7), " -2.50000000E-07");
}

// Values an ES16.8 field cannot hold (its three-digit exponent drops the E, a negative one also
// fills all 16 columns; or the value is not finite): the record names the first of them and
// reports it; the largest value below 1e100 is still written with its E.
TEST(FchkRecords, ValuesNoFieldHoldsAreNamedAndReported) {
    struct Case {
        double value;
        std::string shown;
    };
    // The last entry lies below 1e100, but its mantissa 9.999999996 rounds to 10.00000000 at eight
    // decimals and the field would need E+100. The test on size therefore has to hold for the
    // rounded value.
    const Case refused[] = {{std::numeric_limits<double>::infinity(), "Infinity"},
                            {-std::numeric_limits<double>::infinity(), "-Infinity"},
                            {std::nan(""), "NaN"},
                            {-1e300, "-1.0000E+300"},
                            {1e100, "1.0000E+100"},
                            {9.999999996e99, "1.0000E+100"}};
    for (const Case& c : refused) {
        // The bad value stands in places 2 and 3. The exact match on the output below requires
        // that the first is named, counted from 1, and that the second adds no further line.
        const double v[3] = {1.0, c.value, c.value};
        std::string text;
        bool ok = true;
        const std::string out = test::capture_stdout([&] { ok = fchk_write_real_array(text, "Alpha MO coefficients", v, 3); });
        EXPECT_FALSE(ok) << c.shown;
        EXPECT_EQ(out, "  ERROR: value 2 of \"Alpha MO coefficients\" is " + c.shown +
                           ", which no FCHK field holds (finite, below 1E+100 in magnitude); the file is not written.\n");
    }
    // These are the outermost values that keep a two-digit exponent after rounding, at the upper
    // end with either sign.
    const double fine[3] = {9.99999999e99, -9.99999999e99, 1e-99};
    std::string text;
    bool ok = false;
    const std::string out = test::capture_stdout([&] { ok = fchk_write_real_array(text, "Total SCF Density", fine, 3); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(lines_of(text)[1], "  9.99999999E+99 -9.99999999E+99  1.00000000E-99");
}

// ---- regrouping -----------------------------------------------------------------------------

wavefunction spd_s_record(double s_exp_shift = 0.0) {
    // The d and the last s both have file L 2 and the same exponent, so they are the two parts of
    // one Cartesian d shell: 5 + 1 = 6 functions.
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.shell(1, 0, {3.0}, {1.0});
    b.shell(1, 1, {2.0}, {1.0});
    b.shell(1, 2, {1.5}, {1.0}, 2);
    b.shell(1, 0, {1.5 + s_exp_shift}, {1.0}, 2);
    return b.finish();
}

TEST(FchkShellGroups, CartesianRunsComeBack) {
    wavefunction wf = spd_s_record();
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    ASSERT_EQ(st, 0);
    // Four sub-shells give three groups, because the d and the s behind it merge.
    ASSERT_EQ(g.ngroups, 3);
    EXPECT_EQ(g.fchk_shell_type, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g.group_n_ao, (std::vector<int>{1, 3, 6}));
    // Start positions count from 1 and follow from the sizes: 1, then 1 + 1 = 2, then 2 + 3 = 5.
    EXPECT_EQ(g.group_ao_start, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(g.group_n_subshells, (std::vector<int>{1, 1, 2}));
    // Not simply the l of each group: the p shell has 0 here, and only the Cartesian group carries
    // its 2.
    EXPECT_EQ(g.group_l_orig, (std::vector<int>{0, 0, 2}));
}

// One list of sub-shells with the expected outcome. Among the expected types, a shell from d
// upwards is positive when Cartesian and negative when pure. The types are compared only for
// status 0, so the refused cases leave them empty.
struct GroupCase {
    const char* name;
    std::vector<std::array<int, 3>> shells;  // atom, l, file L (l + radial power)
    double last_exp_shift;                   // added to the exponent of the last shell
    int status;
    std::vector<int> types;
};

TEST(FchkShellGroups, TableOfRuns) {
    // A Cartesian shell of file L starts with l = L and continues with L - 2, L - 4 and so on: g
    // needs 4, 2, 0 with 9 + 5 + 1 = 15 functions. A head without followers counts as pure, since
    // its radial power is 0. A follower left without its complete run, by a missing member,
    // another atom or a different exponent, cannot stand alone and gives status 6.
    const std::vector<GroupCase> cases = {
        {"f splits into f(0) p(2)", {{1, 3, 3}, {1, 1, 3}}, 0.0, 0, {3}},
        {"g needs g d s", {{1, 4, 4}, {1, 2, 4}, {1, 0, 4}}, 0.0, 0, {4}},
        {"g head followed only by d(2)", {{1, 4, 4}, {1, 2, 4}}, 0.0, 6, {}},
        {"run interrupted by another atom", {{1, 2, 2}, {2, 0, 2}}, 0.0, 6, {}},
        {"d head last shell", {{1, 0, 0}, {1, 2, 2}}, 0.0, 0, {0, -2}},
        {"exponent off by 2e-12 relative", {{1, 2, 2}, {1, 0, 2}}, 2e-12 * 1.5, 6, {}},
        {"two Cartesian d on two atoms", {{1, 2, 2}, {1, 0, 2}, {2, 2, 2}, {2, 0, 2}}, 0.0, 0, {2, 2}},
        {"pure d followed by pure s", {{1, 2, 2}, {1, 0, 0}}, 0.0, 0, {-2, 0}},
    };
    for (const auto& c : cases) {
        BasisBuilder b;
        // Both atoms are added for each case, so that atom number 2 is valid wherever the table
        // uses it.
        b.atom(0, 0, 0);
        b.atom(0, 0, 1);
        for (std::size_t k = 0; k < c.shells.size(); ++k) {
            // The shift touches the last sub-shell alone. For the 2e-12 case its exponent becomes
            // 1.5 + 3e-12 while the head keeps 1.5.
            const double e = 1.5 + (k + 1 == c.shells.size() ? c.last_exp_shift : 0.0);
            b.shell(c.shells[k][0], c.shells[k][1], {e}, {1.0}, c.shells[k][2]);
        }
        wavefunction wf = b.finish();
        fchk_shell_tables g;
        int st = -1;
        const std::string out = test::capture_stdout([&] { fchk_shell_groups(wf, g, st); });
        EXPECT_EQ(st, c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(g.fchk_shell_type, c.types) << c.name;
            EXPECT_TRUE(out.empty()) << c.name;
        } else {
            // The message names the sub-shell; its number is left open here, as it differs from
            // case to case.
            EXPECT_NE(out.find("  fchk-out: sub-shell "), std::string::npos) << c.name << out;
            EXPECT_NE(out.find("cannot be regrouped into a Cartesian shell"), std::string::npos) << c.name;
        }
    }
}

TEST(FchkShellGroups, ExponentToleranceIsAbsoluteBelowOne) {
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.shell(1, 2, {0.5}, {1.0}, 2);
    // The gap of 5e-13 is 1e-12 of the exponent 0.5, but only 5e-13 when measured against 1, and
    // the pair must still join. The table above refuses a gap of 3e-12 at exponent 1.5.
    b.shell(1, 0, {0.5 + 5e-13}, {1.0}, 2);
    wavefunction wf = b.finish();
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g.fchk_shell_type, (std::vector<int>{2}));
}

TEST(FchkShellGroups, WithoutRadialPowersEveryHigherShellIsPure) {
    BasisBuilder b;
    b.atom(0, 0, 0);
    // The d and the s share atom and exponent, as in a Cartesian run. Without radial powers
    // nothing marks the s as the r^2 part, so the two have to stay separate shells.
    b.shell(1, 2, {1.0}, {1.0}, -1, false);
    b.shell(1, 0, {1.0}, {1.0}, -1, false);
    b.shell(1, 3, {1.0}, {1.0}, -1, false);
    wavefunction wf = b.finish();
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g.fchk_shell_type, (std::vector<int>{-2, 0, -3}));
}

TEST(FchkPrimitiveTables, NormalisationDividedOutWithTheFileL) {
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.cartesian_shell(1, 2, {4.0, 0.7}, {0.3, 0.8});
    b.shell(1, 1, {0.9}, {1.0});
    wavefunction wf = b.finish();
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    std::vector<double> ex, cc;
    // The two exponents of the Cartesian d are counted once, although its d and s sub-shells each
    // have their own primitives: 2 + 1 = 3.
    EXPECT_EQ(fchk_primitive_tables(wf, g, ex, cc), 3);
    EXPECT_EQ(ex, (std::vector<double>{4.0, 0.7, 0.9}));
    // The coefficients given to the builder must come back, which requires dividing by the same
    // normalisation that was put in, taken at L = 2 for the whole group.
    EXPECT_NEAR(cc[0], 0.3, 1e-15);
    EXPECT_NEAR(cc[1], 0.8, 1e-15);
    EXPECT_NEAR(cc[2], 1.0, 1e-15);
}

// ---- back-transformation --------------------------------------------------------------------

// A random symmetric matrix.
Matrix random_symmetric(int n, unsigned seed) {
    // The fixed seed gives the same matrix on each run, so a failure can be repeated. Different
    // seeds keep the total and alpha densities of one record distinct.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix m(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) m(i, j) = m(j, i) = u(rng);
    return m;
}

// Internal = T * file * T^T with T of the file's shell codes.
Matrix to_internal(const std::vector<int>& codes, const Matrix& file) {
    Matrix T;
    int nT = 0, cart = 0, st = 0;
    build_T_matrix(codes, static_cast<int>(codes.size()), file.rows, T, nT, cart, st);
    EXPECT_EQ(st, 0);
    // Only the row index is transformed. The function therefore takes a rectangular coefficient
    // matrix as it is, while a density needs a second pass for its columns.
    const int n = file.rows;
    Matrix out(n, file.cols);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < file.cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += T(i, k) * file(k, j);
            out(i, j) = s;
        }
    return out;
}

// Lets to_internal reach the columns of a density, since that function works on rows.
Matrix transpose(const Matrix& m) {
    Matrix t(m.cols, m.rows);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) t(j, i) = m(i, j);
    return t;
}

TEST(FchkBackTransform, RecoversCartesianDensityAndCoefficients) {
    // s, Cartesian d, p, Cartesian f: file functions 1 + 6 + 3 + 10 = 20.
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.shell(1, 0, {2.0}, {1.0});
    b.cartesian_shell(1, 2, {1.1}, {1.0});
    b.shell(1, 1, {0.8}, {1.0});
    b.cartesian_shell(1, 3, {0.6}, {1.0});
    wavefunction wf = b.finish();
    ASSERT_EQ(wf.n_ao, 20);
    const std::vector<int> codes = {0, 2, 1, 3};
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    // T is built from codes and the writer works from g, so the two must describe the same shells
    // before their results can be compared.
    ASSERT_EQ(g.fchk_shell_type, codes);

    const Matrix d_file = random_symmetric(20, 7);
    // The inner call gives T * F, its transpose is F^T * T^T, the second call puts T in front, and
    // the last transpose yields T * F * T^T.
    const Matrix d_int = transpose(to_internal(codes, transpose(to_internal(codes, d_file))));
    // The back-transformation overwrites its argument, so it gets a copy.
    Matrix d = d_int;
    cart_decomp_back_transform_matrix(g, 20, d, st);
    ASSERT_EQ(st, 0);
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) EXPECT_NEAR(d(i, j), d_file(i, j), 1e-12);

    // Four columns are stored but three are requested below, so the fourth must not appear: 3 * 20
    // = 60 values.
    Matrix c_file(20, 4);
    for (std::size_t k = 0; k < c_file.size(); ++k) c_file.data[k] = std::sin(1.0 + k);
    const Matrix c_int = to_internal(codes, c_file);
    std::vector<double> flat;
    coefs_to_fchk_flat(c_int, 3, g, 20, flat, st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(flat.size(), 60u);
    // The flat array runs orbital by orbital: function i of orbital j is at j * 20 + i.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 20; ++i) EXPECT_NEAR(flat[j * 20 + i], c_file(i, j), 1e-12);
}

TEST(FchkBackTransform, PureBasisUnchangedAndLowerTrianglePacking) {
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.shell(1, 0, {1.0}, {1.0});
    b.shell(1, 1, {1.0}, {1.0});
    wavefunction wf = b.finish();
    fchk_shell_tables g;
    int st = -1;
    fchk_shell_groups(wf, g, st);
    // Each element spells its own row and column, so 21 is row 2, column 1. The matrix is
    // deliberately unsymmetric: 21 rather than 12 in second place shows that the lower triangle is
    // read, row by row.
    Matrix d(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) d(i, j) = 10 * (i + 1) + (j + 1);
    std::vector<double> lt;
    density_to_fchk_ltri(d, g, 4, lt, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(lt, (std::vector<double>{11, 21, 22, 31, 32, 33, 41, 42, 43, 44}));
}

// ---- exports --------------------------------------------------------------------------------

// Water-like record: O with s, p and a Cartesian d, two H with s; 12 AOs (the Cartesian d keeps
// all six components as d + s(r^2)).
wavefunction small_record(bool unrestricted) {
    BasisBuilder b;
    b.atom(0, 0, 0.1);
    b.atom(0, 0.75, -0.5);
    b.atom(0, -0.75, -0.5);
    b.shell(1, 0, {130.0, 23.0, 6.4}, {0.15, 0.53, 0.44});
    b.shell(1, 1, {5.0, 1.2}, {0.15, 0.6});
    b.cartesian_shell(1, 2, {0.8}, {1.0});
    b.shell(2, 0, {3.4, 0.6}, {0.15, 0.9});
    b.shell(3, 0, {3.4, 0.6}, {0.15, 0.9});
    wavefunction& wf = b.finish();
    wf.atomic_numbers = {8, 1, 1};
    wf.n_electrons = 10;
    // The open-shell numbers agree with each other: 6 + 4 = 10 electrons and 6 - 4 + 1 = 3 for the
    // multiplicity.
    wf.n_alpha = unrestricted ? 6 : 5;
    wf.n_beta = unrestricted ? 4 : 5;
    wf.multiplicity = unrestricted ? 3 : 1;
    wf.unrestricted = unrestricted;
    const int n = wf.n_ao;
    // Random numbers do instead of a physical density, as these tests check how the matrix is
    // written and not what it describes.
    wf.D_ao = random_symmetric(n, 3);
    if (unrestricted) {
        wf.D_alpha = random_symmetric(n, 4);
        wf.D_beta.assign(n, n);
        // Beta is the remainder, so alpha and beta add up to the total density.
        for (std::size_t k = 0; k < wf.D_ao.size(); ++k) wf.D_beta.data[k] = wf.D_ao.data[k] - wf.D_alpha.data[k];
    }
    // The reference points into the local builder; returning by value copies the record out before
    // the builder is destroyed.
    return wf;
}

// Exports to a temporary directory and returns the text, or an empty string if the status is not
// 0. Without a title argument the writer uses its default first line.
std::string write_and_read(const wavefunction& wf, int& st, std::optional<std::string_view> title = std::nullopt) {
    const std::string path = test::make_temp_dir() + "/out.fchk";
    test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st, title); });
    return st == 0 ? test::read_file(path) : std::string();
}

TEST(FchkWavefunctionExport, ClosedShellFile) {
    wavefunction wf = small_record(false);
    int st = -1;
    const std::string text = write_and_read(wf, st);
    ASSERT_EQ(st, 0);
    const auto ls = lines_of(text);
    EXPECT_EQ(ls[0], "Generated by Pravik (lorvi)");
    EXPECT_EQ(ls[1], "SP        RHF");
    EXPECT_EQ(record_ints(text, "Number of basis functions"), (std::vector<int>{12}));
    // The five codes stand for six sub-shells: the Cartesian d and its s are one shell in the
    // file.
    EXPECT_EQ(record_ints(text, "Shell types"), (std::vector<int>{0, 1, 2, 0, 0}));
    EXPECT_EQ(record_ints(text, "Pure/Cartesian d shells"), (std::vector<int>{1}));
    // There is no f shell at all, and the flag is then 0, the same as for pure ones.
    EXPECT_EQ(record_ints(text, "Pure/Cartesian f shells"), (std::vector<int>{0}));
    EXPECT_EQ(record_ints(text, "Highest angular momentum"), (std::vector<int>{2}));
    EXPECT_EQ(record_ints(text, "Largest degree of contraction"), (std::vector<int>{3}));
    EXPECT_EQ(record_ints(text, "Shell to atom map"), (std::vector<int>{1, 1, 1, 2, 3}));
    // 8 + 1 + 1 protons minus 10 electrons.
    EXPECT_EQ(record_ints(text, "Charge"), (std::vector<int>{0}));
    EXPECT_EQ(record_ints(text, "IOpCl"), (std::vector<int>{0}));
    EXPECT_EQ(record_reals(text, "Nuclear charges"), (std::vector<double>{8, 1, 1}));
    const auto xyz = record_reals(text, "Current cartesian coordinates");
    ASSERT_EQ(xyz.size(), 9u);
    // Index 4 is the y coordinate of the second atom (3 * 1 + 1), given as 0.75 Angstrom and
    // written in bohr.
    EXPECT_NEAR(xyz[4], 0.75 * 1.8897259886, 1e-8);
    EXPECT_EQ(record_reals(text, "Total SCF Density").size(), 12u * 13u / 2u);
    EXPECT_FALSE(has_record(text, "Spin SCF Density"));
    // The density is the last record.
    char type = 0;
    record_words(text, "Total SCF Density", &type);
    EXPECT_EQ(type, 'R');
    // Array headers are the lines with "N=", so the last such line belongs to the last array in
    // the file.
    std::size_t last_header = 0;
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (ls[i].find("N=") != std::string::npos) last_header = i;
    EXPECT_EQ(ls[last_header].substr(0, 17), "Total SCF Density");
}

TEST(FchkWavefunctionExport, SpinDensityChargeMultiplicityAndTitle) {
    wavefunction wf = small_record(true);
    int st = -1;
    // Trailing blanks of a title are dropped.
    std::string text = write_and_read(wf, st, "My title   ");
    ASSERT_EQ(st, 0);
    EXPECT_EQ(lines_of(text)[0], "My title");
    EXPECT_EQ(record_ints(text, "IOpCl"), (std::vector<int>{1}));
    EXPECT_EQ(record_ints(text, "Multiplicity"), (std::vector<int>{3}));
    const auto spin = record_reals(text, "Spin SCF Density");
    ASSERT_EQ(spin.size(), 78u);
    // Element (2,1) of a pure/s part: untouched by the back-transformation.
    EXPECT_NEAR(spin[1], wf.D_alpha(1, 0) - wf.D_beta(1, 0), 1e-8);

    // Unrestricted without one spin density: no spin record.
    wf.D_beta.clear();
    text = write_and_read(wf, st);
    // The open-shell mark follows the unrestricted flag and does not depend on the spin densities
    // being present.
    EXPECT_EQ(record_ints(text, "IOpCl"), (std::vector<int>{1}));
    EXPECT_FALSE(has_record(text, "Spin SCF Density"));

    // Charge rule: an explicit charge as is; 0 means nuclear-charge total minus electrons.
    wf.charge = 1;
    text = write_and_read(wf, st);
    EXPECT_EQ(record_ints(text, "Charge"), (std::vector<int>{1}));
    wf.charge = 0;
    wf.atomic_numbers = {9, 1, 1};  // 11 protons, 10 electrons
    text = write_and_read(wf, st);
    EXPECT_EQ(record_ints(text, "Charge"), (std::vector<int>{1}));
    wf.nuclear_charges = {6.0, 1.0, 1.0};  // an ECP removed two core electrons
    // Nuclear charges, once given, count instead of the atomic numbers: 6 + 1 + 1 - 8 = 0, where 9
    // + 1 + 1 - 8 would be 3.
    wf.n_electrons = 8;
    text = write_and_read(wf, st);
    EXPECT_EQ(record_ints(text, "Charge"), (std::vector<int>{0}));
    EXPECT_EQ(record_reals(text, "Nuclear charges"), (std::vector<double>{6, 1, 1}));
    // A multiplicity of 0 is written as 1.
    wf.multiplicity = 0;
    text = write_and_read(wf, st);
    EXPECT_EQ(record_ints(text, "Multiplicity"), (std::vector<int>{1}));
}

TEST(FchkWavefunctionExport, FlagsOfPureAndCartesianShells) {
    // The shells of one atom with the expected d flag, f flag and highest angular momentum. A flag
    // is 1 only if a Cartesian shell of just that l is present; pure and absent shells both give
    // 0.
    struct Case {
        std::vector<std::array<int, 2>> shells;  // l, file L
        int d, f, highest;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {1, 1}, {2, 2}}, 0, 0, 2},           // pure d
        {{{0, 0}, {3, 3}, {1, 3}}, 0, 1, 3},           // Cartesian f
        {{{4, 4}, {2, 4}, {0, 4}}, 0, 0, 4},           // Cartesian g touches neither flag
        {{{0, 0}}, 0, 0, 0},                           // only s
        {{{2, 2}, {0, 2}, {3, 3}, {1, 3}}, 1, 1, 3},   // Cartesian d and f
    };
    for (const auto& c : cases) {
        BasisBuilder b;
        b.atom(0, 0, 0);
        // All sub-shells get exponent 1.0, since members of one Cartesian run must agree in it.
        for (const auto& s : c.shells) b.shell(1, s[0], {1.0}, {1.0}, s[1]);
        wavefunction& wf = b.finish();
        wf.atomic_numbers = {2};
        wf.n_electrons = 2;
        // The export refuses a record without a density, so a zero matrix of the right size is
        // supplied.
        wf.D_ao.assign(wf.n_ao, wf.n_ao, 0.0);
        int st = -1;
        const std::string text = write_and_read(wf, st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(record_ints(text, "Pure/Cartesian d shells"), (std::vector<int>{c.d}));
        EXPECT_EQ(record_ints(text, "Pure/Cartesian f shells"), (std::vector<int>{c.f}));
        EXPECT_EQ(record_ints(text, "Highest angular momentum"), (std::vector<int>{c.highest}));
    }
}

TEST(FchkWavefunctionExport, FailuresLeaveAnExistingFileAlone) {
    const std::string dir = test::make_temp_dir();
    const std::string path = dir + "/keep.fchk";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the export starts.
    std::ofstream(path) << "old\n";
    wavefunction wf = small_record(false);
    wf.D_ao.clear();
    int st = -1;
    std::string out = test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out, "  fchk-out: wf%D_ao not allocated \u2014 nothing to write\n");
    // The old content can survive only if the record is checked before the file is opened for
    // writing.
    EXPECT_EQ(test::read_file(path), "old\n");

    // A sub-shell that cannot be regrouped: status 6, file untouched.
    wf = small_record(false);
    // shell_first_prim counts primitives from 1 while prim_exp is indexed from 0, hence the - 1.
    // Sub-shell index 3 follows s, p and d.
    wf.prim_exp[wf.shell_first_prim[3] - 1] += 0.01;  // the s(2) member of the d shell
    out = test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
    EXPECT_EQ(st, 6);
    EXPECT_EQ(test::read_file(path), "old\n");

    // Success replaces the file.
    wf = small_record(false);
    test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
    EXPECT_EQ(st, 0);
    EXPECT_NE(test::read_file(path), "old\n");

    out = test::capture_stdout([&] { write_fchk_from_wavefunction(dir + "/no/such/dir.fchk", wf, st); });
    EXPECT_EQ(st, 2);
    EXPECT_EQ(out, "  fchk-out: cannot open file " + dir + "/no/such/dir.fchk\n");
}

// A density, spin density or orbital record holding a value no field holds: status 7, nothing
// written, an existing file left as it was; every other export of the same record is unchanged.
TEST(FchkWavefunctionExport, UnwritableValueLeavesNoFile) {
    const std::string dir = test::make_temp_dir();
    const std::string path = dir + "/keep.fchk";
    std::ofstream(path) << "old\n";
    wavefunction wf = small_record(true);
    // The total density stays finite and passes, so the failure comes at a later record, after
    // others have already been formatted.
    wf.D_alpha(0, 0) = std::numeric_limits<double>::infinity();  // reaches the spin density only
    int st = -1;
    std::string out = test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
    EXPECT_EQ(st, kFchkUnwritableValue);
    EXPECT_TRUE(out.find("  ERROR: value 1 of \"Spin SCF Density\" is ") != std::string::npos) << out;
    EXPECT_EQ(test::read_file(path), "old\n");

    wf = small_record(false);
    // Both halves are set to keep the matrix symmetric. Row 3, column 2 is value 5 of the packed
    // triangle: rows 1 and 2 hold three values, and this is the second of row 3. Both functions
    // belong to the p shell, which is written unchanged.
    wf.D_ao(2, 1) = wf.D_ao(1, 2) = -1e300;
    out = test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
    EXPECT_EQ(st, kFchkUnwritableValue);
    EXPECT_TRUE(out.find("  ERROR: value 5 of \"Total SCF Density\" is -1.0000E+300, ") != std::string::npos) << out;
    EXPECT_EQ(test::read_file(path), "old\n");

    wf = small_record(false);
    Matrix c(wf.n_ao, 2, 0.1);
    // The bad value sits in the second orbital, so checking the first column alone would miss it.
    c(3, 1) = std::nan("");
    out = test::capture_stdout([&] { write_fchk_orbitals(path, wf, wf.D_ao, c, {0.1, 0.2}, 2, st); });
    EXPECT_EQ(st, kFchkUnwritableValue);
    EXPECT_TRUE(out.find("\"Alpha MO coefficients\" is NaN") != std::string::npos) << out;
    EXPECT_EQ(test::read_file(path), "old\n");
}

TEST(FchkWavefunctionExport, WriteErrorAfterOpeningIsAnError) {
    // A file-size limit of 1 kB makes the write fail after a successful open (in a child, so
    // that the limit and the ignored signal do not outlive the test).
    const std::string path = test::make_temp_dir() + "/big.fchk";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exceeding the size limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write returns an error that the exporter can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The 78 density values alone take 78 * 16 = 1248 characters, so the file cannot fit into
        // 1024 bytes.
        rlimit lim{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        wavefunction wf = small_record(false);
        int st = -1;
        std::string out = test::capture_stdout([&] { write_fchk_from_wavefunction(path, wf, st); });
        // A failed EXPECT in the child would not reach the parent's test result, so the findings
        // are collected here and passed on as the exit code.
        const bool line = out == "  fchk-out: write failed on file " + path + "\n";
        struct stat sb {};
        const bool removed = stat(path.c_str(), &sb) != 0;
        // _exit skips the exit handlers and stream flushing inherited from the parent, so the
        // child neither repeats buffered output nor runs the test program's cleanup.
        _exit(st == 2 && line && removed ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal has no exit code to read, so this is settled first.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "status 2, the write-failure line and no file left";
}

// ---- orbital export -------------------------------------------------------------------------

TEST(FchkOrbitalExport, CountsTitleAndShapes) {
    BasisBuilder b;
    b.atom(0, 0, 0);
    b.shell(1, 0, {1.0}, {1.0});
    b.shell(1, 1, {1.0}, {1.0});
    b.shell(1, 0, {0.3}, {1.0});
    b.shell(1, 0, {0.1}, {1.0});
    b.shell(1, 0, {0.05}, {1.0});
    b.shell(1, 0, {0.02}, {1.0});
    b.shell(1, 0, {0.01}, {1.0});
    wavefunction& wf = b.finish();
    ASSERT_EQ(wf.n_ao, 9);
    wf.atomic_numbers = {10};
    wf.n_electrons = 10;
    // Set on purpose: an orbital file is written as closed shell all the same, with IOpCl 0 and no
    // spin density.
    wf.unrestricted = true;
    const Matrix dens = random_symmetric(9, 1);
    // Five orbitals and occupations are available but three are requested; the record lengths
    // below show that the rest is left out.
    Matrix c(9, 5, 0.25);
    const std::vector<double> occ = {2.0, 1.5, 1.0, 0.5, 0.1};
    const std::string dir = test::make_temp_dir();
    const std::string path = dir + "/orb.fchk";
    int st = -1;
    test::capture_stdout([&] { write_fchk_orbitals(path, wf, dens, c, occ, 3, st); });
    ASSERT_EQ(st, 0);
    const std::string text = test::read_file(path);
    EXPECT_EQ(lines_of(text)[0], "Generated by Pravik (lorvi) \u2014 orbital export");
    EXPECT_EQ(record_ints(text, "Number of independent functions"), (std::vector<int>{3}));
    // The energy record carries the occupations, in the order given.
    EXPECT_EQ(record_reals(text, "Alpha Orbital Energies"), (std::vector<double>{2.0, 1.5, 1.0}));
    // 3 orbitals times 9 functions; the density below has 9 * 10 / 2 = 45 values.
    EXPECT_EQ(record_reals(text, "Alpha MO coefficients").size(), 27u);
    EXPECT_EQ(record_ints(text, "IOpCl"), (std::vector<int>{0}));
    EXPECT_FALSE(has_record(text, "Spin SCF Density"));
    EXPECT_EQ(record_reals(text, "Total SCF Density").size(), 45u);

    std::ofstream(path) << "old\n";
    struct Bad {
        Matrix d, c;
        std::vector<double> occ;
        std::string line;
    };
    // Each entry spoils one argument for 9 functions and 3 orbitals: a density that is not square,
    // too few columns, too few rows, and two occupations where three are needed. Surplus columns,
    // as in the 9 by 5 matrix, are accepted.
    const std::vector<Bad> bad = {
        {Matrix(9, 8), c, occ, "  fchk-orb: density_emit has wrong shape\n"},
        {dens, Matrix(9, 2), occ, "  fchk-orb: mo_coefs_ao has wrong shape\n"},
        {dens, Matrix(8, 5), occ, "  fchk-orb: mo_coefs_ao has wrong shape\n"},
        {dens, c, {1.0, 2.0}, "  fchk-orb: mo_occupations too short\n"},
    };
    for (const auto& x : bad) {
        const std::string out = test::capture_stdout([&] { write_fchk_orbitals(path, wf, x.d, x.c, x.occ, 3, st); });
        EXPECT_EQ(st, 1);
        EXPECT_EQ(out, x.line);
        EXPECT_EQ(test::read_file(path), "old\n");
    }
}

TEST(FchkOrbitalExport, CartesianDShellHasSixCoefficientsPerOrbital) {
    wavefunction wf = small_record(false);
    const int n = wf.n_ao;  // 12: s, p, d(5) + s(r^2), s, s
    Matrix c(n, 2, 0.0);
    // Orbital 1: the internal d(z2) function; orbital 2: the r^2 s sub-shell.
    c(4, 0) = 1.0;
    // Index 9 follows from the order of sub-shells: s at 0, p at 1 to 3, d at 4 to 8, then the r^2
    // s.
    c(9, 1) = 1.0;
    const std::string path = test::make_temp_dir() + "/d.fchk";
    int st = -1;
    test::capture_stdout([&] { write_fchk_orbitals(path, wf, wf.D_ao, c, {1.0, 1.0}, 2, st, "t"); });
    ASSERT_EQ(st, 0);
    const std::string text = test::read_file(path);
    const auto cf = record_reals(text, "Alpha MO coefficients");
    // Twelve functions for each of two orbitals: the Cartesian d counts six in the file, as d + s
    // does internally.
    ASSERT_EQ(cf.size(), 24u);
    // Columns of T^-1 for the d block: Cartesian components xx, yy, zz, xy, xz, yz at 5..10.
    Matrix T;
    int nT = 0, cart = 0, s2 = 0;
    // Multiplying by T tests the written coefficients against their definition, so the test needs
    // no inverse of its own.
    build_T_matrix(std::vector<int>{0, 1, 2, 0, 0}, 5, n, T, nT, cart, s2);
    // T * c_file must give back the internal unit vectors.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += T(i, k) * cf[j * n + k];
            // The coefficients were read back from text with nine digits, which rules out a limit
            // near machine precision.
            EXPECT_NEAR(s, c(i, j), 1e-7) << i << " " << j;
        }
    // The r^2 s sub-shell is x^2 + y^2 + z^2 up to normalisation: equal xx, yy, zz and no xy, xz, yz.
    EXPECT_NEAR(cf[n + 4], cf[n + 5], 1e-7);
    // In the second orbital the file's d block starts at n + 4, so xx, yy and zz are at n + 4 to n
    // + 6 and xy is at n + 7.
    EXPECT_NEAR(cf[n + 4], cf[n + 6], 1e-7);
    EXPECT_NEAR(cf[n + 7], 0.0, 1e-12);
}

}  // namespace
}  // namespace pravik
