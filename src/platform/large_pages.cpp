#include "platform/large_pages.h"

#include <malloc.h>
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "linalg/threads.h"

namespace pravik {

void advise_large_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p == nullptr || bytes < kLargePageMinBytes) return;
    const long ps = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = ps > 0 ? static_cast<std::uintptr_t>(ps) : 4096;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (a + page - 1) / page * page;
    const std::uintptr_t last = (a + bytes) / page * page;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void touch_pages_on_team(void* p, std::size_t bytes) {
    if (p == nullptr || bytes < kLargePageMinBytes) return;
    // A fault on a huge page clears 2 MiB, one on a small page 4 KiB: one write per 4 KiB reaches
    // every page of either kind. The writes land in storage no element has been given yet.
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kChunk = std::size_t{2} << 20;
    unsigned char* const base = static_cast<unsigned char*>(p);
    const long long chunks = static_cast<long long>((bytes + kChunk - 1) / kChunk);
    // About a tenth of a nanosecond per byte for the kernel to clear a fresh page.
    const int team = team_for_work(0.1 * static_cast<double>(bytes), chunks);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (long long c = 0; c < chunks; ++c) {
        const std::size_t first = static_cast<std::size_t>(c) * kChunk;
        const std::size_t last = first + kChunk < bytes ? first + kChunk : bytes;
        for (std::size_t b = first; b < last; b += kPage) base[b] = 0;
    }
}

void reuse_freed_arrays() {
#ifdef M_MMAP_THRESHOLD
    // Arrays below the threshold come from the heap and go back to it when freed; the heap is
    // given back to the kernel only when more than the trim threshold lies free at its top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // The heap grows by at least 64 MiB at a time, so that the next matrices find room there
    // rather than in fresh mappings.
    mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace pravik
