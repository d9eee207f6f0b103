#include "platform/large_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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
