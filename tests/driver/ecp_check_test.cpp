/*
 * Exercises the check that compares each atom's Mulliken charge with the highest formal oxidation
 * state of its element. The helper builds a wavefunction in which an atom's charge is simply its
 * nuclear charge minus the given population, so a test sets charges directly.
 * check_ecp_by_mulliken leaves its verdict in the same record, where has_fatal_message and
 * fatal_message are read back.
 */
#include "driver/ecp_check.h"

#include <gtest/gtest.h>

#include <string>

#include "core/types.h"

using namespace pravik;

namespace {

// n atoms, one AO each, S = I, D diagonal with the given populations.
wavefunction record(const std::vector<int>& z, const std::vector<double>& zeff, const std::vector<double>& pop,
                    const std::vector<std::string>& sym) {
    wavefunction wf;
    const int n = static_cast<int>(z.size());
    wf.n_atoms = n;
    wf.n_ao = n;
    wf.atomic_numbers = z;
    wf.nuclear_charges = zeff;
    wf.atom_symbols = sym;
    wf.S_ao.assign(n, n, 0.0);
    wf.D_ao.assign(n, n, 0.0);
    for (int i = 0; i < n; ++i) {
        wf.S_ao(i, i) = 1.0;
        wf.D_ao(i, i) = pop[i];
        // Atom numbers in ao_atom count from 1, although the matrices are indexed from 0.
        wf.ao_atom.push_back(i + 1);
    }
    return wf;
}

}  // namespace

TEST(EcpCheck, OxidationStateTable) {
    EXPECT_EQ(max_oxidation_state(9), 0);
    EXPECT_EQ(max_oxidation_state(6), 4);
    EXPECT_EQ(max_oxidation_state(74), 6);
    EXPECT_EQ(max_oxidation_state(44), 8);
    EXPECT_EQ(max_oxidation_state(39), 3);
    // Values outside the table, and 43 within it, get 7.
    for (int z : {0, -3, 104, 200, 43}) EXPECT_EQ(max_oxidation_state(z), 7) << z;
}

TEST(EcpCheck, ThresholdIsStrict) {
    // C at +6.0 (m = 4) exactly at the limit: not flagged; F at +2.5 (m = 0): flagged.
    wavefunction a = record({6}, {6.0}, {0.0}, {"C"});
    // The limit is m + 2: 6.0 - 0.0 equals 4 + 2 and passes, while 9.0 - 6.5 = 2.5 exceeds 0 + 2.
    check_ecp_by_mulliken(a);
    EXPECT_FALSE(a.has_fatal_message);
    wavefunction b = record({9}, {9.0}, {6.5}, {"F"});
    check_ecp_by_mulliken(b);
    ASSERT_TRUE(b.has_fatal_message);
    std::string rule = "    ";
    for (int k = 0; k < 42; ++k) rule += "-~";
    const std::string expect = rule + "\n    ERROR! - per-atom Mulliken charge exceeds element's max formal oxidation state\n" +
                               rule + "\n\n      atom    1 (F):  q_Mulliken =     2.50    (max realistic: +0)\n\n";
    EXPECT_EQ(b.fatal_message.substr(0, expect.size()), expect);
    // The message ends with the rule itself, without a final newline.
    EXPECT_EQ(b.fatal_message.substr(b.fatal_message.size() - rule.size() - 1), "\n" + rule);
}

TEST(EcpCheck, TenFlaggedAtomsListEightAndTheRest) {
    wavefunction wf = record(std::vector<int>(10, 74), std::vector<double>(10, 74.0), std::vector<double>(10, 14.0),
                             std::vector<std::string>(10, "W"));
    check_ecp_by_mulliken(wf);
    ASSERT_TRUE(wf.has_fatal_message);
    EXPECT_NE(wf.fatal_message.find("oxidation state on 10 atoms\n"), std::string::npos);
    // Each charge is 74 - 14 = 60. The match spans two lines, so the remainder, 10 - 8 = 2, must
    // directly follow the eighth atom.
    EXPECT_NE(wf.fatal_message.find("      atom    8 (W):  q_Mulliken =    60.00    (max realistic: +6)\n      ... and 2 more\n"),
              std::string::npos);
    EXPECT_EQ(wf.fatal_message.find("atom    9"), std::string::npos);
}

TEST(EcpCheck, MissingInputsMeanNoCheck) {
    wavefunction wf = record({9}, {9.0}, {0.0}, {"F"});
    // F would stand at +9 here, so only the absent overlap can explain the missing message.
    wf.S_ao.clear();
    check_ecp_by_mulliken(wf);
    EXPECT_FALSE(wf.has_fatal_message);
}
