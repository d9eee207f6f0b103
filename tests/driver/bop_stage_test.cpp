// Summary section and MO-resolved table of the driver, on hand-made analysis arrays.
#include "driver/bop_stage.h"

#include <gtest/gtest.h>

#include <regex>

#include <string>

#include "core/console.h"
#include "test_support.h"

namespace pravik {
namespace {

// Three atoms with 2, 1 and 1 functions; atom 3 has no partner (diagonal 0).
analysis_arrays three_atoms(bool spin) {
    analysis_arrays a;
    a.atom_ranges.assign(3, 2);
    // Ranges hold the first and last function of an atom, counted from 1 with both ends included,
    // so atom 1 owns rows 0 and 1 of the density matrices.
    a.atom_ranges(0, 0) = 1; a.atom_ranges(0, 1) = 2;
    a.atom_ranges(1, 0) = 3; a.atom_ranges(1, 1) = 3;
    a.atom_ranges(2, 0) = 4; a.atom_ranges(2, 1) = 4;
    a.pm.assign(3, 3);
    a.pm(0, 1) = a.pm(1, 0) = 1.0;
    // The diagonal of pm is the partner count that decides whether an atom enters the sums; atom 3
    // keeps 0.
    a.pm(0, 0) = a.pm(1, 1) = 1.0;
    a.pair_mask.assign(3, 3);
    a.pair_mask(0, 1) = a.pair_mask(1, 0) = 1;
    a.d_sub.assign(4, 4);
    a.d_del.assign(4, 4);
    // The diagonals of d_sub and d_del give ED and QORV per function. The last function carries
    // the largest QORV and belongs to atom 3, so a sum that wrongly took in that atom would give
    // 5.0 and 1.875 instead of 3.0 and 0.875.
    const double ed[4] = {1.5, 0.5, 1.0, 2.0}, q[4] = {0.25, 0.125, 0.5, 1.0};
    for (int i = 0; i < 4; ++i) {
        a.d_sub(i, i) = ed[i];
        a.d_del(i, i) = q[i];
    }
    // The spin parts are copied first and scaled afterwards, so each pair still adds up to its
    // total. ED is split 3 to 1 and QORV in halves; the uneven split makes swapped alpha and beta
    // lines visible in the summary.
    if (spin) {
        a.spin = true;
        a.d_tot_alpha = a.d_sub;
        a.d_tot_beta = a.d_sub;
        a.d_del_alpha = a.d_del;
        a.d_del_beta = a.d_del;
        for (double& v : a.d_tot_alpha.data) v *= 0.75;
        for (double& v : a.d_tot_beta.data) v *= 0.25;
        for (double& v : a.d_del_alpha.data) v *= 0.5;
        for (double& v : a.d_del_beta.data) v *= 0.5;
    }
    return a;
}

std::string captured_summary(const analysis_arrays& a, const std::string& scope, bool pathway) {
    testing::internal::CaptureStdout();
    print_summary(a, scope, pathway);
    // Flushing before the capture ends puts any text the console code still holds into the
    // returned string, not into the output that follows.
    con_flush();
    return testing::internal::GetCapturedStdout();
}

// EDLB is the difference ED - QORV, here 3.0 - 0.875 = 2.125, and the averages divide by the two
// atoms in scope, not by all three.
TEST(Summary, RestrictedGlobalScopeSkipsAtomsWithoutPartners) {
    // ED = 1.5 + 0.5 + 1.0 over atoms 1 and 2; QORV = 0.25 + 0.125 + 0.5; atom 3 is out.
    const std::string expect =
        "> Printing summary of QORV calculations:\n"
        "\n"
        "        Total   ED_G population:            3.00000    per atom:     1.50000\n"
        "        Total EDLB_G population:            2.12500    per atom:     1.06250\n"
        "        Total QORV_G population:            0.87500    per atom:     0.43750\n"
        "\n";
    EXPECT_EQ(captured_summary(three_atoms(false), "_G", false), expect);
}

TEST(Summary, PathwayPrintsTheCyclicDelocalizationIndex) {
    const std::string out = captured_summary(three_atoms(false), "_P", true);
    // Atom QORV: 0.375 (atom 1) and 0.5 (atom 2): the index is the smaller one.
    EXPECT_NE(out.find("        Total QORV_P population:            0.87500    per atom:     0.43750\n"
                       "\n"
                       "    Cyclic Delocal. Index (CDI):            0.37500\n"
                       "\n"),
              std::string::npos)
        << out;
}

// A range from 1 to 0 is empty, but both atoms keep their partner count and stay in scope. The
// populations are then plain zeros, while the index has no atom value to take the smallest of and
// prints as asterisks.
TEST(Summary, CdiOfAScopeWithoutFunctionsOverflowsItsField) {
    analysis_arrays a = three_atoms(false);
    a.atom_ranges(0, 0) = 1; a.atom_ranges(0, 1) = 0;
    a.atom_ranges(1, 0) = 1; a.atom_ranges(1, 1) = 0;
    const std::string out = captured_summary(a, "_P", true);
    EXPECT_NE(out.find("    Cyclic Delocal. Index (CDI):       ************\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Total   ED_P population:            0.00000    per atom:     0.00000"), std::string::npos);
}

// The alpha lines follow from the scaled arrays: ED 0.75 * 3.0 = 2.25, QORV 0.5 * 0.875 = 0.4375,
// EDLB 2.25 - 0.4375 = 1.8125. Each spin has its own index, half of 0.375 here. The whole text is
// compared, so blank lines count too.
TEST(Summary, SpinBlocksAndSpinIndices) {
    const std::string out = captured_summary(three_atoms(true), "_P", true);
    const std::string expect =
        "> Printing summary of QORV calculations:\n"
        "\n"
        "        Total   ED_P population:            3.00000    per atom:     1.50000\n"
        "                   - alpha spin:            2.25000    per atom:     1.12500\n"
        "                   -  beta spin:            0.75000    per atom:     0.37500\n"
        "\n"
        "        Total EDLB_P population:            2.12500    per atom:     1.06250\n"
        "                   - alpha spin:            1.81250    per atom:     0.90625\n"
        "                   -  beta spin:            0.31250    per atom:     0.15625\n"
        "\n"
        "        Total QORV_P population:            0.87500    per atom:     0.43750\n"
        "                   - alpha spin:            0.43750    per atom:     0.21875\n"
        "                   -  beta spin:            0.43750    per atom:     0.21875\n"
        "\n"
        "\n"
        "    Cyclic Delocal. Index (CDI):            0.37500\n"
        "                   - alpha spin:            0.18750\n"
        "                   -  beta spin:            0.18750\n"
        "\n";
    EXPECT_EQ(out, expect);
}

TEST(Summary, NoAtomInScopeGivesZeroAveragesAndNoIndex) {
    analysis_arrays a = three_atoms(false);
    // Clearing pm sets the partner counts to 0 and leaves the densities alone. The averages must
    // then print as 0 instead of dividing by zero atoms, and the index line is left out even for a
    // pathway.
    a.pm.assign(3, 3);
    const std::string out = captured_summary(a, "_P", true);
    EXPECT_EQ(out.find("CDI"), std::string::npos);
    EXPECT_NE(out.find("Total QORV_P population:            0.00000    per atom:     0.00000"), std::string::npos);
}

// Two AOs, orthonormal, T_aonao = identity; MOs (1,0), (0,1) and an empty one.
struct MoFixture {
    wavefunction wf;
    naodata nao;
    analysis_arrays a;
    MoFixture(bool spin) {
        wf.n_ao = 2;
        wf.n_mo = 3;
        wf.source_file = "water.fchk";
        wf.S_ao.assign(2, 2);
        // With overlap and transformation both the identity, MO coefficients carry over unchanged,
        // so MO 1 reads density element (0,0) and MO 2 reads (1,1).
        wf.S_ao(0, 0) = wf.S_ao(1, 1) = 1.0;
        wf.mo_coeffs.assign(2, 3);
        wf.mo_coeffs(0, 0) = 1.0;
        wf.mo_coeffs(1, 1) = 1.0;
        // The third MO repeats the coefficients of the first but has an occupation of only 1e-6.
        // If it were not skipped as empty, the ED total would rise from 3.5 to 5.5.
        wf.mo_coeffs(0, 2) = 1.0;
        wf.mo_occ = {spin ? 1.0 : 2.0, spin ? 1.0 : 2.0, 1e-6};
        wf.mo_energy = {-1.25, -0.5, 0.3};
        // Spin 0 marks the spinless set, 1 alpha and 2 beta.
        wf.mo_spin = spin ? std::vector<int>{1, 2, 1} : std::vector<int>{0, 0, 0};
        nao.T_aonao = wf.S_ao;
        a.basis_indices = {0, 1};
        a.d_sub.assign(2, 2);
        a.d_sub(0, 0) = 2.0;
        a.d_sub(1, 1) = 1.5;
        a.d_del.assign(2, 2);
        a.d_del(0, 0) = 0.5;
        a.d_del(1, 1) = 0.25;
        if (spin) {
            a.spin = true;
            a.d_tot_alpha = a.d_sub;
            a.d_tot_beta = a.d_sub;
            a.d_del_alpha = a.d_del;
            a.d_del_beta = a.d_del;
            // Only the beta density differs here, so a beta row computed from the alpha or the
            // total density would show 1.5 instead of 0.75.
            a.d_tot_beta(1, 1) = 0.75;
        }
    }
};

// The rows add up to ED 2.0 + 1.5 = 3.5, equal to the trace of d_sub, because the two occupied MOs
// span the whole basis. ED is not scaled by the occupation: the spin fixture gives 2.0 for MO 1 as
// well, with an occupation of 1.
TEST(MoTable, SpinlessRowsTotalsAndReference) {
    MoFixture f(false);
    const std::string dir = test::make_temp_dir();
    const std::string file = dir + "/t.MOA.txt";
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_mo_table(f.wf, f.nao, f.a, "NVB", file), 0);
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n  MO-analysis table written: " + file + "\n\n");
    const std::string expect =
        "# Pravik --output-moa : MO-resolved ED / EDLB / QORV populations\n"
        "# Input file     : water.fchk\n"
        "# Analysis basis : NVB\n"
        "# Populations in electrons; per MO  ED = EDLB + QORV.\n"
        "# Occupied MOs only. Spin: A/B = alpha/beta (unrestricted), AB = spinless set.\n"
        "#\n"
        "#   MO  Spin       E(au)        occ            ED          EDLB          QORV\n"
        "     1   AB      -1.250000     2.00000      2.000000      1.500000      0.500000\n"
        "     2   AB      -0.500000     2.00000      1.500000      1.250000      0.250000\n"
        "#\n"
        "# TOTAL (occupied MOs)                                  3.500000      2.750000      0.750000\n"
        "# Reference (Tr of basis density)                       3.500000      2.750000      0.750000\n"
        "# (reference = printed Total ED / EDLB_G / QORV_G; difference = virtual-space residual in the "
        "truncated valence basis)\n";
    EXPECT_EQ(test::read_file(file), expect);
}

TEST(MoTable, SpinRowsAreNumberedPerSpin) {
    MoFixture f(true);
    const std::string file = test::make_temp_dir() + "/u.txt";
    // Quiet mode silences the message about the written table but not the table itself. The flag
    // is global, so it has to be reset before other tests capture console text.
    console_flags.quiet = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_mo_table(f.wf, f.nao, f.a, "NAO", file), 0);
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    console_flags.quiet = false;
    EXPECT_EQ(out, "");
    const std::string text = test::read_file(file);
    // The beta MO is second in the record but gets number 1, as counting starts anew for each
    // spin. Its EDLB is 0.75 - 0.25 = 0.5.
    EXPECT_NE(text.find("     1   A       -1.250000     1.00000      2.000000      1.500000      0.500000\n"
                        "     1   B       -0.500000     1.00000      0.750000      0.500000      0.250000\n"),
              std::string::npos)
        << text;
}

TEST(MoTable, BasisLabels) {
    EXPECT_EQ(moa_basis_label(1), "NAO");
    EXPECT_EQ(moa_basis_label(2), "NMB");
    EXPECT_EQ(moa_basis_label(3), "NVB");
}

TEST(MoTable, MissingMosAndUnopenableFile) {
    MoFixture f(false);
    testing::internal::CaptureStdout();
    // An output file that cannot be opened returns 2, while missing MO coefficients return 1. The
    // second call gets a writable path, so its status can come only from the missing MOs.
    EXPECT_EQ(write_mo_table(f.wf, f.nao, f.a, "NVB", "/nonexistent-dir/x/t.txt"), 2);
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  ERROR: cannot open --output-moa file: /nonexistent-dir/x/t.txt\n");

    f.wf.n_mo = 0;
    f.wf.mo_coeffs.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_mo_table(f.wf, f.nao, f.a, "NVB", test::make_temp_dir() + "/t.txt"), 1);
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n  ERROR: --output-moa requested, but no MO coefficients are\n"
              "         available (the wavefunction model produced none).\n\n");
}


TEST(BopStage, VerboseSettingsOfASinglePairPathway) {
    analysis_arrays a = three_atoms(false);
    console_flags.verbose = true;
    testing::internal::CaptureStdout();
    run_bop_stage(a, "1-2", "");
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    console_flags.verbose = false;
    const std::string head =
        "\n> Performing multicenter bond-orbital projections (BOP)...\n"
        "\n"
        "    Type of QORV function:             QORV_P (specific bond pathway)\n"
        "    Bond pathway definition:           1-2\n"
        "    BOP algorithm:                     Standard BOP (HF/DFT 1-densities)\n"
        "    Atoms included in BOP:             2\n"
        "    Pairs included in BOP:             1\n"
        "    Bond-order threshold:              0.00100\n";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    // The elapsed time depends on the machine's load: only its layout is fixed.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("    Number of BOP cycles:              1\n    BOP time:                          [0-9]+s\n\n")))
        << out;
    EXPECT_EQ(a.bop_cycles, 1);
    // The fixture fills the diagonal of d_del with nonzero values, so the zeros show that the
    // stage replaces the old content instead of adding to it.
    ASSERT_EQ(a.d_del.rows, 4);
    for (double v : a.d_del.data) EXPECT_EQ(v, 0.0);  // no central atom
}

TEST(BopStage, SpinDensitiesRunTwoCyclesAndSumTheirParts) {
    analysis_arrays a = three_atoms(true);
    // Joining atoms 2 and 3 makes atom 2 a central atom with two partners, which the projection
    // needs to give a nonzero result.
    a.pm(1, 2) = a.pm(2, 1) = 1.0;
    a.pm(1, 1) = 2.0;
    a.pm(2, 2) = 1.0;
    for (Matrix* m : {&a.d_tot_alpha, &a.d_tot_beta}) {
        (*m)(0, 2) = (*m)(2, 0) = 0.3;
        (*m)(2, 3) = (*m)(3, 2) = 0.4;
        (*m)(1, 2) = (*m)(2, 1) = -0.2;
    }
    console_flags.quiet = true;
    run_bop_stage(a, "", "");
    console_flags.quiet = false;
    // One cycle runs per spin, and the total d_del is the sum of both parts. The exact populations
    // are not fixed here, only that their sum is positive.
    EXPECT_EQ(a.bop_cycles, 2);
    double q = 0.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(a.d_del(i, i), a.d_del_alpha(i, i) + a.d_del_beta(i, i));
        q += a.d_del(i, i);
    }
    EXPECT_GT(q, 0.0);
}

}  // namespace
}  // namespace pravik
