/*
 * Drives the Broyden mixer and the DIIS extrapolation on small vectors with known answers. A
 * history is initialised once with vector length and slot count, then passed to broyden_mix with
 * iteration numbers rising from 1. Each call updates q in place and relies on what the previous
 * call left in the history. DIIS takes its vectors and errors as matrix columns instead.
 */
#include "xtb/mixing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pravik {
namespace {

TEST(Broyden, FirstCallIsASimpleMixingStep) {
    broyden_history h;
    broyden_history_init(h, 3, 12);
    std::vector<double> q = {1.0, 2.0, 3.0};
    const std::vector<double> dq = {0.5, -1.0, 0.0};
    int status = -1;
    broyden_mix(q, dq, 1, 0.3, h, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(q, (std::vector<double>{1.0 + 0.3 * 0.5, 2.0 - 0.3, 3.0}));
    // The history keeps the input from before mixing, which the next call needs for its
    // differences.
    EXPECT_EQ(h.q_last, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(h.dq_last, dq);
}

// The cases fit 0.01 / norm held between 1 and 1e5: 0.001 gives 10, 0.5 would give 0.02 and is
// raised to 1, and 1e-8 would give 1e6 and is capped.
TEST(Broyden, SlotWeightFollowsTheResidualNorm) {
    struct Case {
        double norm, weight;
    } cases[] = {{1.0e-8, 1.0e5}, {0.001, 10.0}, {0.5, 1.0}};
    for (const Case& k : cases) {
        broyden_history h;
        broyden_history_init(h, 1, 4);
        std::vector<double> q = {0.0};
        int status = 0;
        broyden_mix(q, {1.0}, 1, 0.3, h, status);
        broyden_mix(q, {k.norm}, 2, 0.3, h, status);
        EXPECT_EQ(status, 0);
        EXPECT_NEAR(h.omega[0], k.weight, 1e-9 * k.weight) << k.norm;
    }
}

// Dividing a zero difference by its own norm would give NaN and spoil q.
TEST(Broyden, EqualResidualsKeepAFiniteZeroDifference) {
    broyden_history h;
    broyden_history_init(h, 2, 4);
    std::vector<double> q = {0.1, 0.2};
    const std::vector<double> dq = {0.01, -0.02};
    int status = 0;
    broyden_mix(q, dq, 1, 0.3, h, status);
    broyden_mix(q, dq, 2, 0.3, h, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(h.df(0, 0), 0.0);
    EXPECT_EQ(h.df(1, 0), 0.0);
    EXPECT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]));
}

TEST(Broyden, RingHistoryWrapsIntoTheFirstSlot) {
    // Iteration 14 with 12 slots writes slot 1 again.
    broyden_history h;
    // Iteration 2 fills column 0 and iteration 13 column 11, so iteration 14 returns to column 0
    // and leaves column 1 alone.
    broyden_history_init(h, 2, 12);
    std::vector<double> q = {0.0, 0.0};
    int status = 0;
    for (int it = 1; it <= 13; ++it) broyden_mix(q, {0.1 / it, 0.05 * it}, it, 0.3, h, status);
    const double before = h.df(0, 0);
    const double second = h.df(0, 1);
    broyden_mix(q, {7.0, -3.0}, 14, 0.3, h, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(h.df(0, 0), before);
    EXPECT_EQ(h.df(0, 1), second);
    EXPECT_EQ(h.a.rows, 12);
}

TEST(Broyden, ConvergesALinearFixedPoint) {
    // x = A x + b with a contraction A: Broyden reaches the fixed point much faster than damping.
    const double A[3][3] = {{0.5, 0.3, 0.0}, {-0.2, 0.6, 0.1}, {0.0, 0.4, -0.7}};
    const double b[3] = {1.0, -0.5, 0.25};
    broyden_history h;
    broyden_history_init(h, 3, 12);
    std::vector<double> x = {0.0, 0.0, 0.0};
    int status = 0;
    double res = 1.0;
    int it = 1;
    for (; it <= 30 && res > 1e-10; ++it) {
        std::vector<double> r(3);
        res = 0.0;
        for (int i = 0; i < 3; ++i) {
            double y = b[i];
            for (int j = 0; j < 3; ++j) y += A[i][j] * x[j];
            r[i] = y - x[i];
            res = std::max(res, std::abs(r[i]));
        }
        // Leaving here skips the increment, so it is the number of residual evaluations.
        if (res <= 1e-10) break;
        broyden_mix(x, r, it, 0.3, h, status);
        ASSERT_EQ(status, 0);
    }
    EXPECT_LE(res, 1e-10);
    EXPECT_LT(it, 20);
}

TEST(Broyden, HistoryWithoutSlotsIsRefused) {
    broyden_history h;
    // The first call needs no slot; the second does and must report failure.
    broyden_history_init(h, 2, 0);
    std::vector<double> q = {1.0, 1.0};
    int status = 0;
    broyden_mix(q, {0.1, 0.1}, 1, 0.3, h, status);
    broyden_mix(q, {0.2, 0.1}, 2, 0.3, h, status);
    EXPECT_NE(status, 0);
}

TEST(Diis, SingleVectorAndOpposedErrors) {
    Matrix vecs(2, 3), errs(2, 3);
    vecs(0, 0) = 1.0;
    vecs(1, 0) = 2.0;
    vecs(0, 1) = 3.0;
    vecs(1, 1) = 6.0;
    errs(0, 0) = 0.5;
    errs(1, 0) = -0.25;
    errs(0, 1) = -0.5;
    errs(1, 1) = 0.25;
    std::vector<double> out;
    double maxcoef = -1.0;
    int status = -1;
    diis_extrapolate(vecs, errs, 1, out, maxcoef, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(maxcoef, 0.0);

    // Errors e and -e cancel with coefficients 0.5 and 0.5, so out[0] = 0.5 * 1 + 0.5 * 3 = 2.
    diis_extrapolate(vecs, errs, 2, out, maxcoef, status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(out[0], 2.0, 1e-14);
    EXPECT_NEAR(out[1], 4.0, 1e-14);
    EXPECT_NEAR(maxcoef, 0.5, 1e-14);
}

// Equal errors leave the coefficients undetermined. The huge maxcoef fails any upper limit a
// caller sets, and out keeps its old content.
TEST(Diis, IdenticalErrorsMakeTheSystemSingular) {
    Matrix vecs(2, 2), errs(2, 2);
    vecs(0, 0) = 1.0;
    vecs(0, 1) = 2.0;
    errs(0, 0) = errs(0, 1) = 0.3;
    errs(1, 0) = errs(1, 1) = -0.1;
    std::vector<double> out = {9.0, 9.0};
    double maxcoef = 0.0;
    int status = 0;
    diis_extrapolate(vecs, errs, 2, out, maxcoef, status);
    EXPECT_GT(status, 0);
    EXPECT_EQ(maxcoef, std::numeric_limits<double>::max());
    EXPECT_EQ(out, (std::vector<double>{9.0, 9.0}));
}

}  // namespace
}  // namespace pravik
