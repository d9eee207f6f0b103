#pragma once
// A barrier for a team that meets many times inside one parallel region, phases of microseconds
// to milliseconds apart: waking a thread asleep in the kernel takes about a tenth of a
// millisecond on this kind of machine, so the threads spin first.
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pravik {

namespace spin_barrier_detail {

// Sleeping on and waking the threads waiting for a 32-bit word to change.
inline void sleep_while_equal(std::atomic<unsigned>& word, unsigned value) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    if (word.load(std::memory_order_acquire) == value) std::this_thread::yield();
#endif
}
inline void wake_all(std::atomic<unsigned>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

}  // namespace spin_barrier_detail

// The threads spin on a generation count (about a microsecond per meeting on eight cores)
// instead of sleeping in the OpenMP runtime. A thread that waits longer than a quarter of a
// millisecond, as when a team member has lost its core to another process, sleeps on the count,
// so that its core can go to the one the team waits for.
class spin_barrier {
public:
    // Every thread of the team passes the same team size.
    void wait(int team) {
        const unsigned gen = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == team) {
            arrived_.store(0, std::memory_order_relaxed);
            // Sequentially consistent: the new generation is visible before the sleepers are
            // counted, and a sleeper counts itself before it checks the generation.
            generation_.store(gen + 1, std::memory_order_seq_cst);
            if (sleepers_.load(std::memory_order_seq_cst) > 0) spin_barrier_detail::wake_all(generation_);
            return;
        }
        // A bounded spin, then the waiting thread sleeps: on a machine with more runnable threads
        // than cores a spinning member takes the time slice the one it waits for needs.
        constexpr auto kSpinTime = std::chrono::microseconds(250);
        const auto start = std::chrono::steady_clock::now();
        for (int spins = 1; generation_.load(std::memory_order_acquire) == gen; ++spins) {
            _mm_pause();
            if (spins % 128 == 0 && std::chrono::steady_clock::now() - start > kSpinTime) {
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                while (generation_.load(std::memory_order_seq_cst) == gen)
                    spin_barrier_detail::sleep_while_equal(generation_, gen);
                sleepers_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
        }
    }

private:
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
    alignas(64) std::atomic<int> sleepers_{0};
};

}  // namespace pravik
