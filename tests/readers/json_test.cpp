/*
 * Checks the JSON reader at two levels: its scanning functions, called on short strings, and the
 * whole reader, called on files. The reader tests take a stored file or build a document from
 * h_atom, mo and doc, write it with write_temp and hand the path to parse, which returns the
 * status, the printed text and the filled record together. Tests that expect success assert status
 * 0 first, so that no later check runs on a record that failed to load. Scanner positions count
 * from 1, which leaves 0 free to mean that a key was not found.
 */
#include "readers/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/console.h"
#include "core/wavefunction.h"
#include "readers/reader_test_util.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::make_temp_dir;
using pravik::test::Parsed;
using pravik::test::testdata;
using pravik::test::write_temp;

namespace {

Parsed parse(const std::string& path) { return test::parse_with(parse_json_file, path); }

// One H atom per entry of atoms_json; MOs as given.
std::string doc(const std::string& atoms, const std::string& mos, const std::string& top = "") {
    // A non-empty top must end with a comma, because it lands directly before the Atoms key.
    return "{\"Molecule\": {" + top + "\"Atoms\": [" + atoms + "], \"MolecularOrbitals\": {\"MOs\": [" + mos + "]}}}";
}

// The basis argument is a complete member, key included, so a caller can swap in other shells or
// another key. The default is one s shell with one primitive: one basis function per atom, and so
// one coefficient per atom in each MO.
std::string h_atom(double x, const std::string& basis = "\"Basis\": [{\"Shell\": \"s\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}]") {
    // std::to_string writes six decimals, so 1.8897259886 reaches the file as 1.889726.
    return "{" + basis + ", \"Coords\": [" + std::to_string(x) + ", 0, 0], \"ElementLabel\": \"H\", \"ElementNumber\": 1}";
}

// The coefs text goes between the brackets unchecked: an empty string gives an empty array, and
// true or 1.5-3 gives an entry the reader has to refuse.
std::string mo(double occ, const std::string& coefs) {
    return "{\"MOCoefficients\": [" + coefs + "], \"Occupancy\": " + std::to_string(occ) + ", \"OrbitalEnergy\": -0.5}";
}

}  // namespace

// The length is the number of commas at the array's own level plus one, so [1,,2] gives 3 and a
// lone opening bracket gives 1. Commas inside nested arrays, objects or strings do not count. An
// array of white space gives 0, as does text that starts with no bracket.
TEST(JsonScanner, ArrayLengths) {
    struct Case {
        std::string text;
        int n;
    } cases[] = {{"[ \n\t ]", 0}, {"[1, 2, 3]", 3}, {"[[1,2],[3,4]]", 2}, {"[1,,2]", 3}, {"[", 1}, {"x", 0},
                 {"[\"a,b\", {\"k\": [1,2]}]", 2}};
    for (const auto& c : cases) EXPECT_EQ(json_array_length(c.text, 1), c.n) << c.text;
}

TEST(JsonScanner, FindKeyIsFirstOccurrenceOnly) {
    const std::string t = "{\"a\": \"Charge\", \"Charge\": 3, \"b\" \n : 7}";
    // The search does not go on to the real key behind it, so the 3 is not reached.
    EXPECT_EQ(json_find_key(t, "Charge", 1), 0u);   // first occurrence is a value
    std::size_t p = json_find_key(t, "b", 1);       // whitespace and a line break before the colon
    ASSERT_NE(p, 0u);
    EXPECT_DOUBLE_EQ(json_read_number(t, p), 7.0);
    // The member lookup stays inside its object and at its own level.
    const std::string u = "[{\"x\": {\"Occupancy\": 5}}, {\"Occupancy\": 2}]";
    // Position 2 is the brace of the first object. One Occupancy lies a level deeper, under x, and
    // the other belongs to the next object, so neither may be returned.
    EXPECT_EQ(json_object_member(u, 2, "Occupancy"), 0u);
    // Position 27 is the opening brace of the second object.
    std::size_t q = json_object_member(u, 27, "Occupancy");
    ASSERT_NE(q, 0u);
    EXPECT_DOUBLE_EQ(json_read_number(u, q), 2.0);
}

TEST(JsonScanner, NumbersStringsAndSkipping) {
    std::size_t p = 1;
    // A Fortran D exponent is not taken: reading stops at the D and gives 1.5, not 150.
    EXPECT_DOUBLE_EQ(json_read_number("1.5D+02", p), 1.5);
    p = 1;
    EXPECT_DOUBLE_EQ(json_read_number(" -1.25E-2,", p), -0.0125);
    p = 1;
    // Text that is no number gives 0 and leaves p in place; the unmoved position tells it apart
    // from a real 0.
    EXPECT_DOUBLE_EQ(json_read_number("null", p), 0.0);
    EXPECT_EQ(p, 1u);
    p = 1;
    EXPECT_EQ(json_read_string("\"" + std::string(40, 'a') + "\"", p), std::string(32, 'a'));
    p = 1;
    // A backslash does not escape the quote after it: the string ends there and keeps the
    // backslash.
    EXPECT_EQ(json_read_string("\"ab\\\"cd\"", p), "ab\\");
    p = 1;
    EXPECT_EQ(json_read_string("\"unterminated", p), "");
    // The text has 13 characters, so 14 is one past its end.
    EXPECT_EQ(p, 14u);
    // The outer object is never closed, so the skip has to stop at the end of the text.
    const std::string open = "{\"a\": [1, {\"b\": \"}\"}]";
    p = 1;
    json_skip_value(open, p);
    EXPECT_EQ(p, open.size() + 1);
    // Deeply nested arrays are skipped without recursion.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    p = 1;
    json_skip_value(deep, p);
    EXPECT_EQ(p, deep.size() + 1);
}

// Neutral water has 10 electrons, so the cation has 9, split 5 and 4 as a doublet. The def2-SVP
// basis has 14 functions on O and 5 on each H, 24 in all.
TEST(JsonReader, RealOrcaSixFile) {
    Parsed p = parse(testdata("external/occ/water_cation_uhf_def2svp.json"));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.n_ao, 24);
    EXPECT_EQ(p.wf.n_electrons, 9);
    EXPECT_EQ(p.wf.n_alpha, 5);
    EXPECT_EQ(p.wf.n_beta, 4);
    EXPECT_EQ(p.wf.charge, 1);
    EXPECT_EQ(p.wf.multiplicity, 2);
    EXPECT_TRUE(p.wf.unrestricted);
    EXPECT_EQ(p.wf.input_format, 2);
    int e = 0;
    // The trace of density times overlap returns the electron count when coefficients, function
    // order and normalisation agree, so one number tests the whole conversion.
    EXPECT_NEAR(trace_DS(p.wf, e), 9.0, 1e-5);
}

// ORCA 5 kept the shells under "BasisFunctions": the file is named as such, with the way around.
const char* const kOrcaFiveLines =
    "  json: no orbital basis shells found in any atom\n"
    "  json: this is an ORCA 5 file (shells under \"BasisFunctions\"); the ORCA 6 layout (\"Basis\") is read.\n"
    "  json: write the JSON with ORCA 6, or a Molden file with orca_2mkl job -molden and rename job.molden.input to "
    "job.molden.\n";

TEST(JsonReader, OrcaFiveLayoutHasNoBasisShells) {
    Parsed p = parse(testdata("external/pysisyphus/orca5/orca_h2o_sto3g.json"));
    EXPECT_EQ(p.ierr, 2);
    EXPECT_EQ(p.out, kOrcaFiveLines);
}

TEST(JsonReader, OrcaFiveLayoutIsNamedAndOtherAtomsWithoutShellsAreNot) {
    // Apart from its key this is the default shell of h_atom, so the key alone brings out the ORCA
    // 5 lines.
    const std::string shells = "\"BasisFunctions\": [{\"Shell\": \"s\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}]";
    Parsed five = parse(write_temp("orca5.json", doc(h_atom(0.0, shells), mo(2.0, "1.0"))));
    EXPECT_EQ(five.ierr, 2);
    EXPECT_EQ(five.out, kOrcaFiveLines);
    Parsed none = parse(write_temp("bare.json", doc(h_atom(0.0, "\"Shells\": []"), mo(2.0, "1.0"))));
    EXPECT_EQ(none.ierr, 2);
    EXPECT_EQ(none.out, "  json: no orbital basis shells found in any atom\n");
}

TEST(JsonReader, LookupsStayInsideTheirObject) {
    // Atom 1 has no basis of its own: it must not take atom 2's shell. MO 1 has no occupancy:
    // it must not take MO 2's.
    const std::string atoms = "{\"Coords\": [0,0,0], \"ElementNumber\": 1}, " + h_atom(1.4);
    const std::string mos = "{\"MOCoefficients\": [1.0], \"OrbitalEnergy\": 0.1}, " + mo(2.0, "1.0");
    Parsed p = parse(write_temp("a.json", doc(atoms, mos)));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.n_shells, 1);
    // Shells name their atom counting from 1.
    EXPECT_EQ(p.wf.shell_atom[0], 2);
    // The MO without an occupancy counts in the total but is not kept.
    EXPECT_EQ(p.wf.n_mo, 1);
    EXPECT_EQ(p.wf.n_mo_total, 2);
    EXPECT_EQ(p.wf.n_electrons, 2);
}

TEST(JsonReader, UnitsChargeAndUhfWarning) {
    const std::string top = "\"CoordinateUnits\": \"Bohrs\", \"HFTyp\": \"UHF\", \"Charge\": -1.0, \"Multiplicity\": 2, ";
    // The counter is shared between tests, so only its change over this call can be checked.
    const int before = warning_count;
    Parsed p = parse(write_temp("u.json", doc(h_atom(1.8897259886), mo(1.0, "1.0"), top)));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_NEAR(p.wf.coords(0, 0), 1.0, 1e-6);
    EXPECT_EQ(p.wf.charge, -1);
    EXPECT_EQ(warning_count, before + 1);
    // One basis function for each of two spins makes 2 expected MOs. Finding 1 is a warning, not
    // an error.
    EXPECT_NE(p.out.find("  json: WARNING \u2014 UHF expects 2 MOs but found 1"), std::string::npos);
}

TEST(JsonReader, PShellRotationAndFShellSigns) {
    // p shell: the file's z, x, y become x, y, z. f shell: positions 6 and 7 change sign.
    const std::string basis =
        "\"Basis\": [{\"Shell\": \"p\", \"Exponents\": [1.0], \"Coefficients\": [1.0]},"
        " {\"Shell\": \"f\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}]";
    Parsed p = parse(write_temp("pf.json", doc(h_atom(0, basis), mo(1.0, "3,1,2, 1,2,3,4,5,6,7"))));
    ASSERT_EQ(p.ierr, 0) << p.out;
    ASSERT_EQ(p.wf.n_ao, 10);
    // The p values 3,1,2 name their targets: x takes 1, y takes 2 and z takes 3. The exact
    // comparison also rules out any scaling of the coefficients.
    const double expect[10] = {1, 2, 3, 1, 2, 3, 4, 5, -6, -7};
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(p.wf.mo_coeffs(i, 0), expect[i]) << i;
}

TEST(JsonReader, DamagedFilesEndWithTheReadersLine) {
    // Half of this text ends inside the first atom, where the outer object, Molecule, the Atoms
    // array and the atom are open: 4 brackets. Without its last character only the outer object is
    // open: 1 bracket.
    const std::string good = doc(h_atom(0), mo(2.0, "1.0"));
    struct Case {
        // The line may stand anywhere in the output, so a distinctive part of the message is
        // enough. Cases that edit an atom replace the 18 characters of its ElementNumber member,
        // and so depend on how h_atom writes it.
        std::string name, text, line;
        // In these cases 1 stands for a file that gives no text, 2 for refused content and 4 for a
        // density that could not be built.
        int status;
    } cases[] = {
        {"empty", "", "  json: file is empty: ", 1},
        {"truncated", good.substr(0, good.size() / 2),
         "  json: the document ends after " + std::to_string(good.size() / 2) + " bytes with 4 bracket(s) still open; "
         "the file is cut short\n", 2},
        {"truncated_after_last_value", good.substr(0, good.size() - 1),
         "  json: the document ends after " + std::to_string(good.size() - 1) + " bytes with 1 bracket(s) still open", 2},
        {"short_coefficients", doc(h_atom(0), mo(2.0, "")), "'MOCoefficients' holds 0 entries, the basis has 1", 2},
        {"long_coefficients", doc(h_atom(0), mo(2.0, "1, 2")), "'MOCoefficients' holds 2 entries", 2},
        {"non_number", doc(h_atom(0), mo(2.0, "true")), "'MOCoefficients' entry 1 is not a number", 2},
        {"unterminated_string", "{\"Atoms\": [{\"ElementLabel\": \"H", "the file is cut short", 2},
        {"deep_nesting", "{\"Atoms\": " + std::string(100000, '['), "with 100001 bracket(s) still open", 2},
        // A number that does not read is an error, never 0 (an occupation of 0 drops the orbital).
        {"occupancy_letter", doc(h_atom(0), "{\"MOCoefficients\": [1.0], \"Occupancy\": 2.0x, \"OrbitalEnergy\": -0.5}"),
         "  json: MO 1: 'Occupancy' is not a number: 2.0x\n", 2},
        {"occupancy_null", doc(h_atom(0), "{\"MOCoefficients\": [1.0], \"Occupancy\": null, \"OrbitalEnergy\": -0.5}"),
         "  json: MO 1: 'Occupancy' is not a number: null\n", 2},
        {"energy_cut", doc(h_atom(0), "{\"MOCoefficients\": [1.0], \"Occupancy\": 2, \"OrbitalEnergy\": -0.5e}"),
         "  json: MO 1: 'OrbitalEnergy' is not a number: -0.5e\n", 2},
        {"nuclear_charge_string", doc(h_atom(0).replace(h_atom(0).find("\"ElementNumber\": 1"), 18,
                                                        "\"ElementNumber\": 1, \"NuclearCharge\": \"1\""), mo(2.0, "1.0")),
         "  json: atom 1: 'NuclearCharge' is not a number: \"1\"\n", 2},
        {"element_number_sign", doc(h_atom(0).replace(h_atom(0).find("\"ElementNumber\": 1"), 18, "\"ElementNumber\": 1-"),
                                    mo(2.0, "1.0")), "  json: atom 1: 'ElementNumber' is not a number: 1-\n", 2},
        {"charge_exponent_lost", doc(h_atom(0), mo(2.0, "1.0"), "\"Charge\": 1.0-1, "),
         "  json: 'Charge' is not a number: 1.0-1\n", 2},
        {"coefficient_exponent_lost", doc(h_atom(0), mo(2.0, "1.5-3")), "'MOCoefficients' entry 1 is not a number", 2},
        {"bad_label", doc(h_atom(0, "\"Basis\": [{\"Shell\": \"x\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}]"),
                          mo(2.0, "1.0")), "unknown shell label 'x'", 2},
        {"no_coefficients", doc(h_atom(0, "\"Basis\": [{\"Shell\": \"s\", \"Exponents\": [1.0]}]"), mo(2.0, "1.0")),
         "no 'Coefficients'", 2},
        {"zero_occupations", doc(h_atom(0), mo(0.0, "1.0")), "  json: WARNING \u2014 no MOs with non-zero occupation found\n"
         "  json: build_D_from_MOs failed, ierr=2\n", 4},
        {"negative_element", doc(h_atom(0) + ", " + h_atom(1.4).replace(h_atom(1.4).find("\"ElementNumber\": 1"), 18,
                                                                           "\"ElementNumber\": -3"), mo(2.0, "1.0, 0")),
         "  json: atom 2 has atomic number -3 outside 0..118\n", 2},
        {"huge_element", doc(h_atom(0).replace(h_atom(0).find("\"ElementNumber\": 1"), 18, "\"ElementNumber\": 1e300"),
                             mo(2.0, "1.0")), "  json: atom 1 has atomic number  1.000+300 outside 0..118\n", 2},
        {"element_119", doc(h_atom(0).replace(h_atom(0).find("\"ElementNumber\": 1"), 18, "\"ElementNumber\": 119"),
                            mo(2.0, "1.0")), "  json: atom 1 has atomic number 119 outside 0..118\n", 2},
        {"binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0\"\xff", 12), "  json: 'Atoms' key not found", 2},
    };
    for (const auto& c : cases) {
        Parsed p = parse(write_temp(c.name + ".json", c.text));
        EXPECT_EQ(p.ierr, c.status) << c.name << "\n" << p.out;
        EXPECT_NE(p.out.find(c.line), std::string::npos) << c.name << "\n" << p.out;
    }
    Parsed d = parse(make_temp_dir());
    EXPECT_EQ(d.ierr, 1);
}

// Shell letters run s, p, d, f, g, h, i, k and leave out j, so k is l = 7 and takes 2*7 + 1 = 15
// coefficients.
TEST(JsonReader, KMeansSeven) {
    const std::string basis = "\"Basis\": [{\"Shell\": \"k\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}]";
    Parsed p = parse(write_temp("k.json", doc(h_atom(0, basis), mo(1.0, "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0"))));
    ASSERT_EQ(p.ierr, 0) << p.out;
    EXPECT_EQ(p.wf.shell_l[0], 7);
}

TEST(JsonReader, RoksIsARestrictedOpenShell) {
    const std::string top = "\"HFTyp\": \"ROKS\", \"Multiplicity\": 2, ";
    const std::string atoms = h_atom(0) + ", " + h_atom(1.4);
    // With occupations 2, 1 and 0, alpha takes one electron from each of the first two MOs and
    // beta one from the first, 3 in all. The empty MO counts only in n_mo_total.
    Parsed p = parse(write_temp("r.json", doc(atoms, mo(2.0, "1, 0") + ", " + mo(1.0, "0, 1") + ", " + mo(0.0, "1, -1"), top)));
    ASSERT_EQ(p.ierr, 0) << p.out;
    // The rohf flag comes on top of unrestricted and does not replace it.
    EXPECT_TRUE(p.wf.unrestricted);
    EXPECT_TRUE(p.wf.rohf);
    EXPECT_EQ(p.wf.n_alpha, 2);
    EXPECT_EQ(p.wf.n_beta, 1);
    EXPECT_EQ(p.wf.n_electrons, 3);
    EXPECT_EQ(p.wf.n_mo, 2);
    EXPECT_EQ(p.wf.n_mo_total, 3);
}
