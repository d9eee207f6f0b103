#include "platform/blas_buffers.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/linalg.h"
#include "core/matrix.h"

extern "C" void* blas_memory_alloc(int procpos);
extern "C" void blas_memory_free(void* buffer);

namespace pravik {
namespace {

// A small symmetric eigenproblem and a small product, as the projection's per-atom work has them.
struct small_case {
    int n;  // eigenproblem order
    int m, k;  // product (m x k) * (k x n)
};
constexpr small_case kCases[] = {{6, 5, 7}, {17, 13, 29}, {40, 31, 40}};

struct small_result {
    std::vector<double> w;
    Matrix V, C;
};

double filler(unsigned& s) {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) & 0xffff) / 65536.0 - 0.5;
}

small_result solve(const small_case& c, unsigned seed) {
    unsigned s = seed;
    Matrix A(c.n, c.n);
    for (int j = 0; j < c.n; ++j)
        for (int i = 0; i <= j; ++i) A(i, j) = A(j, i) = filler(s);
    Matrix X(c.m, c.k), Y(c.k, c.n);
    for (double& x : X.data) x = filler(s);
    for (double& y : Y.data) y = filler(s);
    small_result r;
    int status = -1;
    sym_eigen(A, r.w, r.V, &status);
    EXPECT_EQ(status, 0);
    r.C.assign(c.m, c.n, 0.0);
    blas_gemm('N', 'N', c.m, c.n, c.k, 1.0, X.ptr(), c.m, Y.ptr(), c.k, 0.0, r.C.ptr(), c.m);
    return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(const small_result& a, const small_result& b) {
    return same_bits(a.w, b.w) && same_bits(a.V.data, b.V.data) && same_bits(a.C.data, b.C.data);
}

// Eight threads run small eigenproblems and products at once, each thread reusing its own work
// buffers; every result has the bits one thread alone gets. A buffer handed to two calls at once
// would mix their packed panels and change the results.
TEST(BlasBuffers, ConcurrentSmallCallsMatchOneThread) {
    ASSERT_TRUE(keep_blas_buffers_per_thread());
    blas_threads_single();
    constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);
    std::vector<small_result> reference;
    for (int c = 0; c < kCaseCount; ++c) reference.push_back(solve(kCases[c], 100u + c));
    // The library's calls reach this program's allocator: the buffer handed back stays with the thread.
    EXPECT_GE(blas_buffers_kept_by_this_thread(), 1);

    constexpr int kThreads = 8, kRounds = 20;
    std::vector<int> mismatches(kThreads, 0), kept(kThreads, 0);
#pragma omp parallel num_threads(kThreads)
    {
        const int t = omp_get_thread_num();
        for (int r = 0; r < kRounds; ++r) {
            const int c = (t + r) % kCaseCount;
            if (!same_bits(solve(kCases[c], 100u + c), reference[static_cast<std::size_t>(c)])) ++mismatches[t];
        }
        kept[t] = blas_buffers_kept_by_this_thread();
    }
    blas_threads_restore();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_LE(kept[t], kBlasBuffersPerThread) << "thread " << t;
    }
}

// A thread may hold two buffers at once (a threaded call holds the caller's and a worker's): both
// come back from the thread's own store, never the same buffer twice, even when one was handed
// back twice; a third request goes to the library.
TEST(BlasBuffers, NestedBuffersComeBackDistinct) {
    ASSERT_TRUE(keep_blas_buffers_per_thread());
    std::thread worker([] {
        void* a = blas_memory_alloc(0);
        void* b = blas_memory_alloc(0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(a, b);
        blas_memory_free(b);
        blas_memory_free(a);
        blas_memory_free(a);
        EXPECT_EQ(blas_buffers_kept_by_this_thread(), 2);
        void* a2 = blas_memory_alloc(0);
        void* b2 = blas_memory_alloc(0);
        void* c = blas_memory_alloc(0);
        EXPECT_EQ(a2, a);
        EXPECT_EQ(b2, b);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c, a);
        EXPECT_NE(c, b);
        EXPECT_EQ(blas_buffers_kept_by_this_thread(), 0);
        blas_memory_free(c);
        blas_memory_free(b2);
        blas_memory_free(a2);  // the thread's store is full: back to the library
        EXPECT_EQ(blas_buffers_kept_by_this_thread(), kBlasBuffersPerThread);
    });
    worker.join();
}

// Threads that end give their buffers back: many more short-lived threads than the process may
// keep buffers for each run a product, and afterwards the allowance is whole again.
TEST(BlasBuffers, EndingThreadsGiveBuffersBack) {
    ASSERT_TRUE(keep_blas_buffers_per_thread());
    const small_result reference = solve(kCases[1], 7u);
    const int before = blas_buffers_allowance_left();
    for (int i = 0; i < 3 * kBlasBuffersKeptTotal / kBlasBuffersPerThread; ++i) {
        bool same = false;
        int kept = 0;
        std::thread worker([&] {
            omp_set_num_threads(1);  // this thread's own calls stay on one thread
            same = same_bits(solve(kCases[1], 7u), reference);
            kept = blas_buffers_kept_by_this_thread();
        });
        worker.join();
        ASSERT_TRUE(same) << "thread " << i;
        ASSERT_GE(kept, 1) << "thread " << i;
        ASSERT_EQ(blas_buffers_allowance_left(), before) << "thread " << i;
    }
}

}  // namespace
}  // namespace pravik
