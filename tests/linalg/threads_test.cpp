#include "linalg/threads.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <limits>

#include "linalg/lapack.h"

namespace pravik {
namespace {
// The library runs on one thread between calls; a call gets more only for large work, outside
// parallel regions and outside blas_threads_single, and never more than the saved count or the
// idle cores; a reduction always runs on one.
TEST(Linalg, BlasThreadsFollowTheWork) {
    assume_idle_cores(8);
    set_blas_threads(4);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_EQ(threads_for_work(gemm_flops(40, 40, 40)), 1);
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
    EXPECT_EQ(threads_for_work(std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(threads_for_work(sym_eigen_flops(3000, true), blas_kind::reduction), 1);
    assume_idle_cores(3);
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 3);
    assume_idle_cores(8);
    // A call's threads are the library's and this thread's OpenMP count (an OpenMP build takes
    // them from there), both restored after the call.
    const int omp_before = omp_get_max_threads();
    {
        const blas_work_threads scope(gemm_flops(3000, 3000, 3000));
        EXPECT_EQ(openblas_get_num_threads(), 4);
        EXPECT_EQ(omp_get_max_threads(), 4);
    }
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_EQ(omp_get_max_threads(), omp_before);
    {
        const blas_work_threads scope(gemm_flops(40, 40, 40));
        EXPECT_EQ(omp_get_max_threads(), 1);
    }
    EXPECT_EQ(omp_get_max_threads(), omp_before);
    int in_region = 1;  // an active region gives every call one thread
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        if (omp_in_parallel()) in_region = threads_for_work(gemm_flops(3000, 3000, 3000));
    }
    EXPECT_EQ(in_region, 1);
    blas_threads_single();
    blas_threads_single();
    blas_threads_restore();
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 1);
    blas_threads_restore();
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
    set_blas_threads(1);
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 1);
    assume_idle_cores(0);
}

// A loop of tasks gets a team only for the work beside its largest chunk, and no more threads than
// it has chunks or idle cores: a few atoms of which one heavy one holds most of the work start no
// thread.
TEST(Linalg, TaskTeamsLeaveOutTheLargestChunk) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(8);
    assume_idle_cores(8);
    ASSERT_EQ(team_for_work(1.0e12), 8);  // from here on the team's threads are started
    struct Case {
        double work_ns, largest_ns;
        long long items;
        int chunk, team;
    };
    const Case cases[] = {
        {3.3e6, 2.9e6, 4, 1, 1},       // one heavy atom of four: 0.4 ms beside it
        {6.0e6, 1.5e6, 4, 1, 4},       // four alike: a team of four
        {4.0e7, 1.0e5, 400, 1, 8},     // many small atoms: the whole team
        {4.0e7, 1.0e5, 400, 4, 8},
        {4.0e7, 1.0e6, 12, 4, 3},      // shared out four at a time: three chunks
        {4.0e6, 1.0e6, 4, 4, 1},       // one chunk holds everything
        {4.0e5, 1.0e4, 100, 1, 1},     // below the least work for a team
        {5.0e6, 9.0e6, 3, 1, 1},       // a largest above the estimated whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(team_for_tasks(c.work_ns, c.largest_ns, c.items, c.chunk), c.team)
            << c.work_ns << " " << c.largest_ns << " " << c.items << " " << c.chunk;
    assume_idle_cores(3);
    EXPECT_EQ(team_for_work(4.0e7), 3);
    EXPECT_EQ(team_for_work(std::numeric_limits<double>::quiet_NaN()), 1);
    omp_set_num_threads(saved);
    assume_idle_cores(0);
}

// A forced team size holds past the work rules and the idle cores, at most the items, until the
// scope ends; inside parallel regions and one-thread scopes library calls still get one thread.
TEST(Linalg, ForcedTeamSizes) {
    assume_idle_cores(1);
    for (const int n : {1, 4, 5, 8}) {
        const forced_team_scope forced(n);
        EXPECT_EQ(team_for_work(0.0), n);
        EXPECT_EQ(team_for_work(1.0e12, 3), n < 3 ? n : 3);
        EXPECT_EQ(team_for_tasks(1.0, 1.0, 100, 4), n);
        EXPECT_EQ(meeting_team(1), n);
        EXPECT_EQ(threads_for_work(0.0), n);
        {
            const blas_single_scope single;
            EXPECT_EQ(threads_for_work(1.0e12), 1);
        }
    }
    EXPECT_EQ(forced_team_size(), 0);
    EXPECT_EQ(team_for_work(1.0e12), 1);  // one idle core
    assume_idle_cores(0);
}

}  // namespace
}  // namespace pravik
