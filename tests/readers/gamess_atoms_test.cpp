/*
 * Checks the coordinate reader and the ECP core-count reader against real logs and short
 * hand-written texts. The int argument of the coordinate reader picks the source: 0 looks for the
 * block in bohr, a marker line number looks for the Angstrom block after that line. Results are
 * compared in Angstrom either way, so bohr input is expected multiplied by 0.5291772109. Both
 * wrappers start from status -1, which no test expects, so a reader that leaves the status unset
 * cannot pass as a success.
 */
#include "readers/gamess_atoms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/gamess_metadata.h"
#include "readers/gamess_fixtures.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_real_log;
using pravik::test::gms_text;
using pravik::test::testdata;

namespace {

struct read_result {
    gamess_atoms atoms;
    int status = -1;
    std::string out;
};

// Stdout is captured around the one call, so out holds just the reader's message. The capture has
// to be closed before returning, because GoogleTest allows one stdout capture at a time.
read_result read_atoms(const gamess_text& t, int p) {
    read_result r;
    testing::internal::CaptureStdout();
    gamess_read_coordinates(t, p, r.atoms, r.status);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Atom lines appended to this start on the third line of the text, directly below the column
// heading.
const std::string kBohrHeader =
    " ATOM      ATOMIC                      COORDINATES (BOHR)\n"
    "           CHARGE         X                   Y                   Z\n";

std::vector<int> zcore_of(const std::string& ecp_section, int n_atoms) {
    std::vector<int> n_core;
    int status = -1;
    gamess_read_ecp_zcore(gms_text(ecp_section), n_atoms, n_core, status);
    // EXPECT_EQ and not ASSERT_EQ: the latter returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_EQ(status, 0);
    return n_core;
}

}  // namespace

TEST(GamessAtoms, EcpCoresOfMoOCl4) {
    const gamess_text t = gms_real_log("MoOCl4-sp.gms");
    const read_result r = read_atoms(t, 0);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.atoms.n_atoms, 6);
    EXPECT_EQ(r.atoms.labels, (std::vector<std::string>{"MO", "O", "CL", "CL", "CL", "CL"}));
    EXPECT_EQ(r.atoms.atomic_numbers, (std::vector<int>{42, 8, 17, 17, 17, 17}));
    // Indexed from 0 as (atom, axis), so this is z of the O atom, converted from bohr.
    EXPECT_DOUBLE_EQ(r.atoms.xyz_ang(1, 2), 3.2909653665 * 0.5291772109);
    std::vector<int> n_core;
    int status = -1;
    gamess_read_ecp_zcore(t, r.atoms.n_atoms, n_core, status);
    EXPECT_EQ(status, 0);
    // Mo loses 28 core electrons, every Cl 10 (three of them "the same as atom 3").
    EXPECT_EQ(n_core, (std::vector<int>{28, 0, 10, 10, 10, 10}));
}

TEST(GamessAtoms, ConvergedGeometryIsTakenAfterTheMarkerInAngstrom) {
    const gamess_text t = gms_real_log("dvb_gopt_a.gms");
    // 3265 is the line of the equilibrium marker in this log, the same number the metadata tests
    // expect from the run-type gate.
    const read_result r = read_atoms(t, 3265);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.atoms.n_atoms, 20);
    // No conversion factor here: the block after the marker is already in Angstrom.
    EXPECT_DOUBLE_EQ(r.atoms.xyz_ang(0, 0), 1.4168673288);
    EXPECT_DOUBLE_EQ(r.atoms.xyz_ang(19, 1), 0.0437267381);
    EXPECT_EQ(r.atoms.atomic_numbers[19], 1);
    // The input geometry in bohr when there is no converged-geometry line.
    const read_result first = read_atoms(t, 0);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.atoms.n_atoms, 20);
}

TEST(GamessAtoms, AtomLinesAndTheirEnd) {
    // The first atom line has a 12-character label to be cut to 8, a charge that needs rounding
    // and a Fortran D exponent. The second has tokens after z that must be ignored. The H line
    // below the heading must not be read, or there would be three atoms.
    const gamess_text t = gms_text(kBohrHeader +
                                  " LONGLABEL123  10.5  1.0  0.0  -2.0D0\n"
                                  " C   6.0  0.0  1.0  0.0  extra tokens\n"
                                  " INTERNUCLEAR DISTANCES (ANGS.)\n"
                                  " H   1.0  0.0  0.0  9.0\n");
    const read_result r = read_atoms(t, 0);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.atoms.n_atoms, 2);   // the heading line ends the block without an error
    EXPECT_EQ(r.atoms.labels[0], "LONGLABE");
    EXPECT_EQ(r.atoms.atomic_numbers[0], 11);   // halves away from zero
    // The charge is kept unrounded beside the rounded atomic number.
    EXPECT_DOUBLE_EQ(r.atoms.nuclear_charges[0], 10.5);
    EXPECT_DOUBLE_EQ(r.atoms.xyz_ang(0, 0), 0.5291772109);
    EXPECT_DOUBLE_EQ(r.atoms.xyz_ang(0, 2), -2.0 * 0.5291772109);
    EXPECT_EQ(r.atoms.atomic_numbers[1], 6);

    struct Case {
        const char* what;
        std::string text;
        int p, status;
        std::string out;
    } cases[] = {
        {"no bohr header", " COORDINATES OF ALL ATOMS ARE (ANGS)\n", 0, 2,
         "  gamess: 'COORDINATES (BOHR)' header not found\n"},
        {"no final coordinates after the marker", " COORDINATES OF ALL ATOMS ARE (ANGS)\n x\n marker\n", 3, 2,
         "  gamess: 'COORDINATES OF ALL ATOMS ARE' header (post-OPT) not found\n"},
        {"blank line first", kBohrHeader + "\n H 1.0 0 0 0\n", 0, 2, "  gamess: no atoms parsed in COORDINATES block.\n"},
        {"short atom line", kBohrHeader + " H 1.0 0 0\n", 0, 2, "  gamess: no atoms parsed in COORDINATES block.\n"},
        {"charge of no element", kBohrHeader + " X 1.0E30 0 0 0\n", 0, 4,
         "  gamess: nuclear charge 1.0000E+30 of atom 1 is outside 0..200.\n"},
    };
    // Status 2 goes with something absent, 4 with a value out of range. A blank line or a line
    // with two coordinates ends the block, which is an error here because no atom came before it.
    // The charge 1.0E30 has to be refused before any conversion to int, where it would be
    // undefined behaviour.
    for (const auto& c : cases) {
        const read_result e = read_atoms(gms_text(c.text), c.p);
        EXPECT_EQ(e.status, c.status) << c.what;
        EXPECT_EQ(e.out, c.out) << c.what;
        EXPECT_EQ(e.atoms.n_atoms, 0) << c.what;
    }
}

TEST(GamessAtoms, AtomCapacity) {
    std::string block = kBohrHeader;
    // Exactly gamess_max_atoms lines, which must still be accepted. x grows with k, so no two
    // atoms share a position.
    for (int k = 0; k < gamess_max_atoms; ++k) block += " H 1.0 " + std::to_string(k) + ".0 0 0\n";
    read_result r = read_atoms(gms_text(block), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.atoms.n_atoms, 10000);
    // One atom over the limit refuses the whole read: n_atoms goes back to 0 and the first 10000
    // are not kept.
    r = read_atoms(gms_text(block + " H 1.0 0 0 0\n"), 0);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "  gamess: more than 10000 atoms \u2014 bump cap.\n");
    EXPECT_EQ(r.atoms.n_atoms, 0);
}

TEST(GamessAtoms, EcpSection) {
    const std::string head = "          ECP POTENTIALS\n";
    struct Case {
        const char* what;
        std::string text;
        // Index 0 is atom 1. An atom without a usable line stays at 0.
        std::vector<int> n_core;
    } cases[] = {
        {"no section", " PARAMETERS FOR \"X\" ON ATOM 1 WITH ZCORE 10 AND LMAX 2 ARE\n", {0, 0, 0}},
        {"same as an earlier atom",
         head + " PARAMETERS FOR \"A\" ON ATOM    1 WITH ZCORE  10 AND LMAX  2 ARE\n"
                " PARAMETERS FOR \"A\" ON ATOM    2 ARE THE SAME AS ATOM   1\n",
         {10, 10, 0}},
        // A reference to an atom whose line comes later takes its count as it stands (0).
        {"same as a later atom",
         head + " PARAMETERS FOR \"A\" ON ATOM    1 ARE THE SAME AS ATOM   2\n"
                " PARAMETERS FOR \"A\" ON ATOM    2 WITH ZCORE  10 AND LMAX  2 ARE\n",
         {0, 10, 0}},
        {"atoms out of range and bad counts",
         head + " PARAMETERS FOR \"A\" ON ATOM    0 WITH ZCORE  10\n"
                " PARAMETERS FOR \"A\" ON ATOM    4 WITH ZCORE  10\n"
                " PARAMETERS FOR \"A\" ON ATOM    1 WITH ZCORE  -2\n"
                " PARAMETERS FOR \"A\" ON ATOM    2 WITH ZCORE  X\n"
                " PARAMETERS FOR \"A\" ON ATOM    3 ARE THE SAME AS ATOM   9\n",
         {0, 0, 0}},
        {"total line right after the marker",
         head + " TOTAL NUMBER OF SHELLS\n PARAMETERS FOR \"A\" ON ATOM    1 WITH ZCORE  10\n", {0, 0, 0}},
        {"integration grid ends the scan",
         head + " INTEGRATION GRID\n PARAMETERS FOR \"A\" ON ATOM    1 WITH ZCORE  10\n", {0, 0, 0}},
        {"line 5000 after the marker is read",
         head + std::string(4999, '\n') + " PARAMETERS FOR \"A\" ON ATOM 1 WITH ZCORE 2\n", {2, 0, 0}},
        {"line 5001 after the marker is not",
         head + std::string(5000, '\n') + " PARAMETERS FOR \"A\" ON ATOM 1 WITH ZCORE 2\n", {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(zcore_of(c.text, 3), c.n_core) << c.what;
}
