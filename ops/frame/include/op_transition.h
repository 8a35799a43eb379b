// The picture handling shared by the area transitions: both sources fetched
// at the record's position, work buffers of source 0's area size, and a
// result canvas that replaces source 1's area before source 1 is handed back
// and source 0 released.
#ifndef OP_TRANSITION_H
#define OP_TRANSITION_H

#include "op_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace op {

// What one render of an area transition holds. Each failure check stays in
// the plug-in's render (so the log record names the check's own line); this
// record only remembers what to release and in which order.
struct AreaTransition {
    static constexpr int maxBuffers = 3;

    explicit AreaTransition(const LogSite &logSite) : site(logSite) {}

    // Fetches source 0 or 1 at the record's position; false when the host
    // has none.
    bool fetch(int32_t source, const OpActionRecord &record);

    // One more work buffer of source 0's areaWidth x areaHeight pixels, null
    // when the heap has no room. Source 0 must be held.
    uint32_t *allocate();

    // The failure path: releases the buffers in the order they were
    // allocated, then source 0, then source 1 (whichever are held), writes
    // one log record naming the failing check's line and returns -1.
    int32_t fail(int32_t line = __builtin_LINE());

    // Ends a render that cannot go on for a reason the host is not told
    // of: releases the buffers in allocation order, then source 0, then
    // source 1, writes no log record and returns -1.
    int32_t abandon();

    // The successful end: copies `canvas` into source 1's area, releases the
    // buffers in allocation order and then source 0, hands source 1 back and
    // returns opPutField's result.
    int32_t handBack(const uint32_t *canvas);

    // The successful end of a render that drew its result straight into
    // source 1's area (the canvas copy of that area would have been read
    // nowhere else): releases the buffers in allocation order and then
    // source 0, hands source 1 back and returns opPutField's result.
    int32_t handBackDrawn();

    // The first pixel of source 0's and of source 1's area; the area's rows
    // are the picture's width apart.
    const uint32_t *area0() const { return areaOf(source0); }
    uint32_t *area1() const { return areaOf(source1); }
    static uint32_t *areaOf(const OpImage *picture) {
        return pixelsOf(picture) + static_cast<ptrdiff_t>(picture->areaY) * picture->width + picture->areaX;
    }

    // Source 0's area size, the size of every work buffer.
    int32_t width() const { return source0->areaWidth; }
    int32_t height() const { return source0->areaHeight; }

    const LogSite &site;
    OpImage *source0 = nullptr;
    OpImage *source1 = nullptr;
    uint32_t *buffers[maxBuffers] = {};
    int bufferCount = 0;
};

// Copies `rows` pixels down one column: from[r x stride] to to[r x stride].
// Both pointers address the first pixel of their run; nothing happens for
// rows of 0 or less.
inline void copyColumn(uint32_t *to, const uint32_t *from, int32_t rows, int32_t stride) {
    for (int32_t r = 0; r < rows; ++r, to += stride, from += stride) *to = *from;
}

// Copies `rows` whole rows of `width` pixels: from row `fromRow` of `from`
// onward to row `toRow` of `to` onward, both blocks with `width` as their row
// pitch. Nothing happens for rows or width of 0 or less.
inline void copyRows(uint32_t *to, int32_t toRow, const uint32_t *from, int32_t fromRow, int32_t rows,
                     int32_t width) {
    if (rows <= 0 || width <= 0) return;
    std::memcpy(to + static_cast<ptrdiff_t>(toRow) * width, from + static_cast<ptrdiff_t>(fromRow) * width,
                static_cast<size_t>(rows) * static_cast<size_t>(width) * 4u);
}

} // namespace op

#endif // OP_TRANSITION_H
