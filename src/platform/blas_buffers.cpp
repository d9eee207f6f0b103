#include "platform/blas_buffers.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "platform/large_pages.h"

extern "C" void* blas_memory_alloc(int procpos);
extern "C" void blas_memory_free(void* buffer);

namespace {

using alloc_fn = void* (*)(int);
using free_fn = void (*)(void*);

// The library's own functions; looked up at the first call, which may come from the library's
// constructors before main or from threads the library starts itself.
std::atomic<alloc_fn> g_library_alloc{nullptr};
std::atomic<free_fn> g_library_free{nullptr};
std::atomic<int> g_lookup{0};  // 0 not yet, 1 found, -1 absent

bool library_found() {
    const int state = g_lookup.load(std::memory_order_acquire);
    if (state != 0) return state > 0;
    // Several threads may get here at once; each finds the same two addresses.
    void* a = dlsym(RTLD_NEXT, "blas_memory_alloc");
    void* f = dlsym(RTLD_NEXT, "blas_memory_free");
    const bool found = a != nullptr && f != nullptr && a != reinterpret_cast<void*>(&blas_memory_alloc) &&
                       f != reinterpret_cast<void*>(&blas_memory_free);
    if (found) {
        g_library_alloc.store(reinterpret_cast<alloc_fn>(a), std::memory_order_relaxed);
        g_library_free.store(reinterpret_cast<free_fn>(f), std::memory_order_relaxed);
    }
    g_lookup.store(found ? 1 : -1, std::memory_order_release);
    return found;
}

// Plain data with constant initialisation: reachable from any thread at any time, including before
// main, without an initialiser or an allocation.
struct thread_buffers {
    void* kept[pravik::kBlasBuffersPerThread];
    int count;
    int allowance;  // 0: not asked yet; -1: keeps none; otherwise how many it may keep
};
thread_local thread_buffers t_buffers{};

std::atomic<int> g_allowance_left{pravik::kBlasBuffersKeptTotal};

void give_back(thread_buffers& b) {
    const free_fn library_free = g_library_free.load(std::memory_order_relaxed);
    while (b.count > 0) library_free(b.kept[--b.count]);
    if (b.allowance > 0) g_allowance_left.fetch_add(b.allowance, std::memory_order_relaxed);
    b.allowance = -1;  // whatever the thread frees from now on goes straight back
}

// A thread's buffers go back to the library when the thread ends (the key's destructor runs on the
// ending thread while its thread-local storage still exists).
pthread_key_t g_exit_key;
bool g_exit_key_made = false;
pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;

void give_back_at_exit(void* p) { give_back(*static_cast<thread_buffers*>(p)); }

void make_exit_key() { g_exit_key_made = pthread_key_create(&g_exit_key, give_back_at_exit) == 0; }

void ask_allowance(thread_buffers& b) {
    b.allowance = -1;
    if (pthread_once(&g_exit_key_once, make_exit_key) != 0 || !g_exit_key_made) return;
    int left = g_allowance_left.load(std::memory_order_relaxed);
    int take = 0;
    do {
        take = std::min(left, pravik::kBlasBuffersPerThread);
        if (take <= 0) return;
    } while (!g_allowance_left.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
    if (pthread_setspecific(g_exit_key, &b) != 0) {
        g_allowance_left.fetch_add(take, std::memory_order_relaxed);
        return;
    }
    b.allowance = take;
}

// Buffers already advised for huge pages (the library hands the same few out again and again).
constexpr int kAdvisedSlots = 64;
std::atomic<void*> g_advised[kAdvisedSlots];

// The library maps its buffers on 4 KiB pages, and the packing of the first products a thread
// runs touches a few megabytes of its buffer page by page; on a virtual machine each first touch
// of a 4 KiB page is a costly fault. The first kAdvisedBytes of a new buffer (every work buffer of
// the library on x86-64 is at least twice as large, and the packed panels of a product lie at its
// start) are advised for transparent huge pages before anything touches them.
constexpr std::size_t kAdvisedBytes = std::size_t{16} << 20;

void advise_new_buffer(void* buffer) {
    if (buffer == nullptr) return;
    for (int i = 0; i < kAdvisedSlots; ++i) {
        void* seen = g_advised[i].load(std::memory_order_acquire);
        if (seen == buffer) return;
        if (seen == nullptr) {
            if (!g_advised[i].compare_exchange_strong(seen, buffer, std::memory_order_acq_rel)) {
                if (seen == buffer) return;
                continue;
            }
            pravik::advise_large_pages(buffer, kAdvisedBytes);
            return;
        }
    }
}

}  // namespace

// The library asks for a buffer: the thread's last one handed back if it keeps one, otherwise one
// from the library. The argument only names the caller's role; every buffer has the same size.
extern "C" void* blas_memory_alloc(int procpos) {
    thread_buffers& b = t_buffers;
    if (b.count > 0) return b.kept[--b.count];
    if (!library_found()) return nullptr;
    void* buffer = g_library_alloc.load(std::memory_order_relaxed)(procpos);
    advise_new_buffer(buffer);
    return buffer;
}

extern "C" void blas_memory_free(void* buffer) {
    if (!library_found()) return;
    thread_buffers& b = t_buffers;
    if (buffer != nullptr) {
        // Handed back twice: kept once, and never also given back to the library (which would
        // hand it out again while it is kept here).
        for (int i = 0; i < b.count; ++i)
            if (b.kept[i] == buffer) return;
        if (b.allowance == 0) ask_allowance(b);
        if (b.count < b.allowance) {
            b.kept[b.count++] = buffer;
            return;
        }
    }
    g_library_free.load(std::memory_order_relaxed)(buffer);
}

namespace pravik {

bool keep_blas_buffers_per_thread() { return library_found(); }

int blas_buffers_kept_by_this_thread() { return t_buffers.count; }

int blas_buffers_allowance_left() { return g_allowance_left.load(std::memory_order_relaxed); }

}  // namespace pravik
