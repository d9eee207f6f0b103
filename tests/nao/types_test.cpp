/*
 * Pins the option defaults, the reset of a NAO record and the exact text of its printed summary.
 * Records are filled by hand, with no analysis run. The summary tests compare the whole captured
 * output, so spacing and line order count as well as the numbers.
 */
#include "nao/types.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace pravik {
namespace {

// The console is flushed before the capture ends, so that buffered text lands in the returned
// string.
std::string capture_summary(const naodata& d) {
    testing::internal::CaptureStdout();
    nao_data_print_summary(d);
    con_flush();
    return testing::internal::GetCapturedStdout();
}

TEST(NaoTypes, DefaultsAndFree) {
    naoopts o;
    EXPECT_EQ(o.nrep_mode, 0);
    EXPECT_EQ(o.atdiag_form, 1);
    EXPECT_EQ(o.report_enabled, 0);

    naodata d;
    nao_data_free(d);  // valid on a default record
    EXPECT_EQ(d.n_nao, 0);
    EXPECT_TRUE(d.T_aonao.empty());

    // Scalars, arrays and flags are all given non-default values, so a field that the reset passes
    // over shows up below.
    d.n_nao = d.n_ao = 3;
    d.n_atoms = 1;
    d.T_aonao.assign(3, 3, 1.0);
    d.nao_type = {1, 2, 3};
    d.atom_first_nao = {1};
    d.unrestricted = d.post_hf = d.fixdm_applied = true;
    d.fixdm_n_neg = {1, 2};
    d.fixdm_dtrace = -0.5;
    nao_data_free(d);
    EXPECT_EQ(d.n_nao, 0);
    EXPECT_EQ(d.n_ao, 0);
    EXPECT_EQ(d.n_atoms, 0);
    EXPECT_TRUE(d.T_aonao.empty());
    EXPECT_TRUE(d.nao_type.empty());
    EXPECT_TRUE(d.atom_first_nao.empty());
    EXPECT_FALSE(d.unrestricted || d.post_hf || d.fixdm_applied);
    EXPECT_EQ(d.fixdm_n_neg[0], 0);
    EXPECT_EQ(d.fixdm_dtrace, 0.0);
}

TEST(NaoTypes, SummaryRestricted) {
    naodata d;
    d.n_atoms = 3;
    d.n_ao = 24;
    d.n_nao = 24;
    // Types 1, 2 and 3 are counted as Cor, Val and Ryd: one, then six, leaving 24 - 7 = 17.
    d.nao_type.assign(24, 3);
    d.nao_type[0] = 1;
    for (int i = 1; i < 7; ++i) d.nao_type[i] = 2;
    const std::string six =
        "  NAO data:\n"
        "    n_atoms:               3\n"
        "    n_nao / n_ao:          24 / 24 (full rank)            \n"
        "    Cor / Val / Ryd:       1 / 6 / 17\n"
        "    Spin treatment:        restricted\n"
        "    Reference type:        HF / DFT\n";
    EXPECT_EQ(capture_summary(d), six);

    d.fixdm_applied = true;
    d.fixdm_dtrace = -1.25e-7;  // printed as its magnitude
    EXPECT_EQ(capture_summary(d), six + "    fixdm applied: n_neg=0 n_pauli=0 |\u0394trace|=  1.25E-07\n");
}

TEST(NaoTypes, SummaryReducedUnrestricted) {
    naodata d;
    d.n_atoms = 1;
    d.n_ao = 5;
    d.n_nao = 4;
    // There are five entries but n_nao is 4; the trailing 0 adds to no class, giving 1 / 1 / 2.
    d.nao_type = {1, 2, 3, 3, 0};
    d.unrestricted = true;
    d.post_hf = true;
    d.fixdm_applied = true;
    // The second entries here and in fixdm_n_pauli, 7 and 9, do not appear in the expected text:
    // the beta part shows only its trace change.
    d.fixdm_n_neg = {2, 7};
    d.fixdm_n_pauli = {1, 9};
    d.fixdm_dtrace = 3e-3;
    d.fixdm_dtrace_beta = -4e-4;
    EXPECT_EQ(capture_summary(d),
              "  NAO data:\n"
              "    n_atoms:               1\n"
              "    n_nao / n_ao:          4 / 5 (LD-reduced)           \n"
              "    Cor / Val / Ryd:       1 / 1 / 2\n"
              "    Spin treatment:        unrestricted (\u03b1 + \u03b2)\n"
              "    Reference type:        post-HF / NO density\n"
              "    fixdm applied: \u03b1 n_neg=2 n_pauli=1 |\u0394trace|=  3.00E-03    \u03b2 |\u0394trace|=  4.00E-04\n");
}

}  // namespace
}  // namespace pravik
