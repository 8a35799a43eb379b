// Calls between the three host libraries. hostcore keeps the render
// context of each thread; hostimage and hostjournal are thin front ends
// that forward the plug-ins' calls into it.
#ifndef HOST_INTERNAL_H
#define HOST_INTERNAL_H

#include "host_api.h"

#define HOST_INTERNAL extern "C" __attribute__((visibility("default")))

HOST_INTERNAL OpImage *hostcoreAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags);
HOST_INTERNAL void hostcoreFreeImage(OpImage *image);
HOST_INTERNAL void hostcoreLog(int32_t level, int32_t line, const char *file, uint32_t code, const char *text);

// Marks a host call in progress on this thread, so that allocations made by
// the host libraries themselves are not taken for the plug-in's.
struct HostCallScope {
    HostCallScope();
    ~HostCallScope();
    HostCallScope(const HostCallScope &) = delete;
    HostCallScope &operator=(const HostCallScope &) = delete;
};

#endif
