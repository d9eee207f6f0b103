#include "linalg/sym_tridiagonal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/threads.h"

 
namespace pravik {
namespace {

struct reduction {
    std::vector<double> A, d, e, tau;
};

reduction lapack_reduction(int n, const std::vector<double>& A, int lda) {
    const blas_work_threads one_thread(0.0);
    reduction r{A, std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    int info = 0, lwork = -1;
    double wq = 0.0;
    dsytrd_("L", &n, r.A.data(), &lda, r.d.data(), r.e.data(), r.tau.data(), &wq, &lwork, &info, 1);
    lwork = static_cast<int>(wq);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsytrd_("L", &n, r.A.data(), &lda, r.d.data(), r.e.data(), r.tau.data(), work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return r;
}

// The reduction on a team of exactly `team` threads, however busy the machine is.
reduction team_reduction(int n, const std::vector<double>& A, int lda, int team) {
    const forced_team_scope forced(team);
    reduction r{A, std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    EXPECT_EQ(tridiagonalise_on_team(n, r.A.data(), lda, r.d.data(), r.e.data(), r.tau.data(), team), 0);
    return r;
}

// The reduction on a team is LAPACK's DSYTRD "L" up to round-off, bit for bit the same for
// every team size: the same tridiagonal matrix,
// the same reflectors in the same places, and the strictly upper triangle untouched. The orders
// put the end of the team's panels before, at and after a panel boundary; the block-diagonal
// matrix makes the reduction meet columns that are already reduced (tau = 0, e = 0 exactly),
// inside the team's panels and at their ends. Teams of four and five threads share the eight
// parts of the work evenly and unevenly.
TEST(SymTridiagonal, TeamReductionIsLapacksReduction) {
    struct Case {
        const char* name;
        int n, lda, team;
        std::vector<int> blocks;  // block-diagonal matrix with these block orders; none: dense
    };
    const std::vector<Case> cases = {
        {"one panel", 160, 160, 4, {}},
        {"ragged order, padded rows", 291, 300, 5, {}},
        {"several panels", 389, 389, 4, {}},
        {"block diagonal", 347, 347, 5, {37, 31, 1, 64, 96, 118}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.n, lda = c.lda;
        std::vector<int> block_of(n, 0);
        for (int b = 0, start = 0; b < static_cast<int>(c.blocks.size()); start += c.blocks[b], ++b)
            std::fill(block_of.begin() + start, block_of.begin() + start + c.blocks[b], b);
        std::vector<double> A(static_cast<std::size_t>(lda) * n, 7.0);  // padding and upper triangle: 7
        unsigned s = 2024u + n;
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) {
                s = s * 1103515245u + 12345u;
                const double x = static_cast<double>((s >> 8) & 0xffff) / 32768.0 - 1.0;
                A[i + static_cast<std::size_t>(j) * lda] = block_of[i] == block_of[j] ? x + (i == j ? 0.5 * i / n : 0.0) : 0.0;
            }
        const reduction ref = lapack_reduction(n, A, lda);
        {
            const reduction got = team_reduction(n, A, lda, c.team);
            // Every team size, one thread included, gives the same bits.
            for (int team : {1, 8}) {
                const reduction other = team_reduction(n, A, lda, team);
                EXPECT_EQ(other.A, got.A) << "team " << team;
                EXPECT_EQ(other.d, got.d) << "team " << team;
                EXPECT_EQ(other.e, got.e) << "team " << team;
                EXPECT_EQ(other.tau, got.tau) << "team " << team;
            }
            double dd = 0.0, de = 0.0, dt = 0.0, dv = 0.0;
            for (int j = 0; j < n; ++j) {
                dd = std::max(dd, std::fabs(got.d[j] - ref.d[j]));
                if (j + 1 < n) {
                    de = std::max(de, std::fabs(got.e[j] - ref.e[j]));
                    dt = std::max(dt, std::fabs(got.tau[j] - ref.tau[j]));
                }
                for (int i = 0; i < lda; ++i) {
                    const std::size_t k = i + static_cast<std::size_t>(j) * lda;
                    if (i > j + 1 && i < n)
                        dv = std::max(dv, std::fabs(got.A[k] - ref.A[k]));
                    else if (i < j || i >= n)
                        ASSERT_EQ(got.A[k], 7.0) << "row " << i << " column " << j;
                    else
                        EXPECT_EQ(got.A[k], i == j ? got.d[j] : got.e[j]);
                }
            }
            EXPECT_LT(dd, 1e-10);
            EXPECT_LT(de, 1e-10);
            EXPECT_LT(dt, 1e-10);
            EXPECT_LT(dv, 1e-10);
            if (!c.blocks.empty()) {
                // The last column of each block has nothing left to annihilate.
                for (int b = 0, end = 0; b + 1 < static_cast<int>(c.blocks.size()); ++b) {
                    end += c.blocks[b];
                    EXPECT_EQ(got.e[end - 1], 0.0) << "block end " << end;
                    EXPECT_EQ(got.tau[end - 1], 0.0) << "block end " << end;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pravik
