/*
 * Replaces the C allocation functions with wrappers that forward to glibc and keep a process-wide
 * total of live heap bytes. Between arm and disarm, the wrappers also count the calls made while a
 * plug-in runs, fail a chosen one and list the blocks not yet freed. That state is thread-local,
 * so arm, the render and disarm must share a thread. Under the address sanitizer nothing is
 * replaced and only the byte total is real.
 */
#include "alloc_faults.h"

#include "host_api.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TESTHOST_NO_INTERPOSER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTHOST_NO_INTERPOSER 1
#endif
#endif

#ifndef TESTHOST_NO_INTERPOSER

extern "C" {
// The wrappers must call these glibc entry points, since calling malloc from inside malloc would
// recurse.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

// Plain thread-local words only: the hooks run inside malloc and must not
// allocate or construct anything themselves.
constexpr int maxLive = 256;
thread_local bool counting = false;
// Counted from 1; 0 fails nothing, because calls is raised before the comparison.
thread_local int failAtCall = 0;
thread_local int calls = 0;
thread_local int liveCount = 0;
thread_local void *live[maxLive];
// Bytes of every live block of the process, whoever allocated it.
std::atomic<size_t> heapBytes{0};

// Adds the usable size, not the requested one, because free gets only a pointer and must subtract
// the same figure.
void *added(void *block) {
    if (block) heapBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}
void removed(void *block) {
    if (block) heapBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

bool watched() { return counting && hostPluginRunning(); }

// Counts one allocation call; true when this one must fail.
bool countCall() {
    ++calls;
    // Equality fails a single call: with failAtCall 3, calls 1, 2 and 4 go through.
    return calls == failAtCall;
}

void remember(void *block) {
    if (block && liveCount < maxLive) live[liveCount++] = block;
}

void forget(void *block) {
    for (int i = 0; i < liveCount; ++i)
        if (live[i] == block) {
            // The last entry fills the gap, so order is lost: A, B, C without A becomes C, B.
            live[i] = live[--liveCount];
            return;
        }
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    if (!watched()) return added(__libc_malloc(size));
    if (countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = added(__libc_malloc(size));
    remember(block);
    return block;
}

void *calloc(size_t count, size_t size) {
    if (!watched()) return added(__libc_calloc(count, size));
    if (countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = added(__libc_calloc(count, size));
    remember(block);
    return block;
}

void *realloc(void *block, size_t size) {
    const bool watch = watched();
    if (watch && countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    // Read now, as the old block may be gone after the call.
    const size_t before = block ? malloc_usable_size(block) : 0;
    void *moved = __libc_realloc(block, size);
    // A failed resize leaves the old block alive, so the total stays.
    if (moved || size == 0) {
        heapBytes.fetch_sub(before, std::memory_order_relaxed);
        added(moved);
    }
    if (watch && moved) {
        forget(block);
        remember(moved);
    }
    return moved;
}

void *memalign(size_t alignment, size_t size) {
    if (!watched()) return added(__libc_memalign(alignment, size));
    if (countCall()) return nullptr;
    void *block = added(__libc_memalign(alignment, size));
    remember(block);
    return block;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void free(void *block) {
    // Tests counting rather than watched(), so a plug-in's block freed after the plug-in returns
    // is still crossed off.
    if (counting && block) forget(block);
    // Must precede the release, while the block's size can still be read.
    removed(block);
    __libc_free(block);
}

} // extern "C"

namespace testhost::allocfaults {

bool available() { return true; }

size_t heapBytesInUse() { return heapBytes.load(std::memory_order_relaxed); }

void arm(int failAt) {
    calls = 0;
    liveCount = 0;
    failAtCall = failAt;
    counting = true;
}

void disarm(int &allocations, int &liveBlocks) {
    counting = false;
    allocations = calls;
    liveBlocks = liveCount;
    failAtCall = 0;
}

} // namespace testhost::allocfaults

#else

// The address sanitizer's allocator owns the heap; its count of live bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);

namespace testhost::allocfaults {
bool available() { return false; }
size_t heapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }
void arm(int) {}
void disarm(int &allocations, int &liveBlocks) { allocations = liveBlocks = 0; }
} // namespace testhost::allocfaults

#endif
