// The picture handling shared by the transitions that compose their result
// in a new picture: both sources fetched at the record's position, the new
// picture allocated, both sources released before the new picture is handed
// back.
#ifndef OP_NEWPICTURE_H
#define OP_NEWPICTURE_H

#include "op_frame.h"

#include <cstdint>

namespace op {

// What one render of such a transition holds. Each failure check stays in
// the plug-in's render (so the log record names the check's own line); this
// record only remembers what to release.
struct NewPictureTransition {
    explicit NewPictureTransition(const LogSite &logSite) : site(logSite) {}

    // Fetches source 0 or 1 at the record's position; false when the host
    // has none.
    bool fetch(int32_t source, const OpActionRecord &record);

    // The new picture, opAllocImage(-1, -1, 1, 0): source 0's size and
    // layout. False when the host has none.
    bool allocateResult();

    // The failure path: releases source 0, then source 1 (whichever are
    // held), writes one log record naming the failing check's line and
    // returns -1.
    int32_t fail(int32_t line = __builtin_LINE());

    // The successful end: releases source 0, then source 1, hands the new
    // picture back and returns opPutField's result.
    int32_t handBack();

    const LogSite &site;
    OpImage *source0 = nullptr;
    OpImage *source1 = nullptr;
    OpImage *result = nullptr;
};

} // namespace op

#endif // OP_NEWPICTURE_H
