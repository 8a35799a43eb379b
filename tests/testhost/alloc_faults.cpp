#include "alloc_faults.h"

#include "host_api.h"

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
thread_local int failAtCall = 0;
thread_local int calls = 0;
thread_local int liveCount = 0;
thread_local void *live[maxLive];

bool watched() { return counting && hostPluginRunning(); }

// Counts one allocation call; true when this one must fail.
bool countCall() {
    ++calls;
    return calls == failAtCall;
}

void remember(void *block) {
    if (block && liveCount < maxLive) live[liveCount++] = block;
}

void forget(void *block) {
    for (int i = 0; i < liveCount; ++i)
        if (live[i] == block) {
            live[i] = live[--liveCount];
            return;
        }
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    if (!watched()) return __libc_malloc(size);
    if (countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_malloc(size);
    remember(block);
    return block;
}

void *calloc(size_t count, size_t size) {
    if (!watched()) return __libc_calloc(count, size);
    if (countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_calloc(count, size);
    remember(block);
    return block;
}

void *realloc(void *block, size_t size) {
    if (!watched()) return __libc_realloc(block, size);
    if (countCall()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *moved = __libc_realloc(block, size);
    if (moved) {
        forget(block);
        remember(moved);
    }
    return moved;
}

void *memalign(size_t alignment, size_t size) {
    if (!watched()) return __libc_memalign(alignment, size);
    if (countCall()) return nullptr;
    void *block = __libc_memalign(alignment, size);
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
    if (counting && block) forget(block);
    __libc_free(block);
}

} // extern "C"

namespace testhost::allocfaults {

bool available() { return true; }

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

namespace testhost::allocfaults {
bool available() { return false; }
void arm(int) {}
void disarm(int &allocations, int &liveBlocks) { allocations = liveBlocks = 0; }
} // namespace testhost::allocfaults

#endif
