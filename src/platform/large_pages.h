#pragma once
// Large arrays on transparent huge pages. A fresh n x n matrix or a file image of tens of
// megabytes is otherwise touched page by page (4 KiB each), and on a virtual machine every such
// page fault costs tens of microseconds; with 2 MiB pages the zero-fill takes a few faults.
// Only a hint to the kernel: where huge pages are unavailable nothing changes.
#include <algorithm>
#include <cstddef>

namespace pravik {

// Keeps freed arrays of up to 32 MiB in the process for the next allocation instead of returning
// them to the kernel: the stages allocate and free matrices of the same sizes one after another,
// and every fresh array costs its page faults again (on a virtual machine several milliseconds
// for a 1000 x 1000 matrix).
void reuse_freed_arrays();

// Below this size an array is allocated as usual.
constexpr std::size_t kLargePageMinBytes = std::size_t{4} << 20;

// Asks for huge pages over the whole pages inside [p, p + bytes).
void advise_large_pages(void* p, std::size_t bytes);

// Room for n elements in v, with fresh storage advised for huge pages before it is first touched
// when it is large (the old contents are dropped then).
template <typename V>
void reserve_on_large_pages(V& v, std::size_t n) {
    const std::size_t bytes = n * sizeof(typename V::value_type);
    if (bytes >= kLargePageMinBytes && v.capacity() < n) {
        V fresh;
        fresh.reserve(n);
        advise_large_pages(fresh.data(), bytes);
        v.swap(fresh);
    }
}

// v sized to n elements on huge pages when large (reserve_on_large_pages). New elements are as
// v.resize leaves them: uninitialised with an allocator that does not construct, for a caller
// that writes every one.
template <typename V>
void size_on_large_pages(V& v, std::size_t n) {
    reserve_on_large_pages(v, n);
    v.resize(n);
}

// v.assign(n, fill) on huge pages when large: one pass over the storage, which resizing first
// would value-initialise and then fill a second time.
template <typename V>
void assign_on_large_pages(V& v, std::size_t n, typename V::value_type fill) {
    reserve_on_large_pages(v, n);
    v.assign(n, fill);
}

}  // namespace pravik
