// The operator frame: the few pieces every plug-in shares, linked into each
// plug-in as a static component. Nothing here is exported from a plug-in.
#ifndef OP_FRAME_H
#define OP_FRAME_H

#include "op_abi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

// The two entry points are the only symbols a plug-in exports.
#define OP_EXPORT extern "C" __attribute__((visibility("default")))

namespace op {

// A plug-in's descriptor: the five fixed tags, its parameter tags, and the
// lone end word. Its address, as an OperatorInfo, is what GetOperatorInfo
// returns.
template <int ParamCount>
struct TagList {
    OpTag tags[5 + ParamCount];
    uint32_t end;
};

static_assert(sizeof(void *) == 8 || sizeof(TagList<0>) == 44, "no parameters: five entries and the end word");
static_assert(sizeof(void *) == 8 || sizeof(TagList<4>) == 76, "four parameters: nine entries and the end word");

// A descriptor value holding an address. A plain cast, so the descriptor stays
// constant data that needs no code at load time.
#define OP_ADDRESS(record) reinterpret_cast<uintptr_t>(record)

// Where a plug-in's log records come from: its source path ("src\Name") and
// its log code (the upper 16 bits of the code each record carries).
struct LogSite {
    const char *file;
    uint32_t code;
};

// The failure path of every render: release the work buffers and then the
// pictures, each in the order given, write the one log record naming the
// failing check's source line, and return -1. Null entries are skipped.
// `line` defaults to the line of the call: __builtin_LINE() in a default
// argument is taken where the call is written (GCC and clang alike).
int32_t failRender(const LogSite &site, std::initializer_list<void *> buffers,
                   std::initializer_list<OpImage *> pictures, int32_t line = __builtin_LINE());

// The same when nothing is held yet (a failed first fetch). Kept apart so
// that a plug-in that never releases a picture does not need hostimage.
int32_t failRender(const LogSite &site, int32_t line = __builtin_LINE());

// Dispatch of OperatorAction: only the u16 action code is read; OPACT_RENDER
// runs the render, every other code answers 0 and does nothing.
inline int32_t dispatch(OpActionRecord *record, int32_t (*render)(const OpActionRecord &)) {
    return record->action == OPACT_RENDER ? render(*record) : 0;
}

inline bool reduced(const OpActionRecord &record) { return (record.flags[0] & OPFLAG_REDUCED) != 0; }

// Progress forms, in unsigned 32-bit arithmetic with a truncating division.
// The host keeps length non-zero and position x 1024 within 32 bits.
inline uint32_t progress1024(const OpActionRecord &record) { return (record.position << 10) / record.length; }
inline uint32_t progress256(const OpActionRecord &record) { return (record.position << 8) / record.length; }
inline uint32_t progressOver(const OpActionRecord &record, uint32_t extent) {
    return (record.position * extent) / record.length;
}

// A work buffer of `pixels` packed pixels from the general heap, or null
// when the heap has no room. A count of 0 or less still gets a (tiny) block,
// so a render over an empty area runs through its steps and copies nothing;
// a count too large for the address space fails like an exhausted heap.
inline uint32_t *allocPixels(int64_t pixels) {
    if (pixels < 1) pixels = 1;
    if (static_cast<uint64_t>(pixels) > SIZE_MAX / 4u) return nullptr;
    return static_cast<uint32_t *>(std::malloc(static_cast<size_t>(pixels) * 4u));
}

inline uint32_t *pixelsOf(const OpImage *image) { return static_cast<uint32_t *>(image->data); }

// The first pixel of a picture's area rectangle; the area's rows lie the
// picture's width apart.
inline uint32_t *areaOrigin(const OpImage *image) {
    return pixelsOf(image) + static_cast<ptrdiff_t>(image->areaY) * image->width + image->areaX;
}

// What one render holds: its sources, a new picture and its work buffers.
// Every way out releases them in one order: the buffers in the order they
// were allocated, then source 0, source 1 and the new picture, whichever
// are held and not handed back. Each failure check stays in the plug-in's
// render, so its log record names the check's own line; the holder only
// remembers what to release.
struct Held {
    static constexpr int maxBuffers = 3;

    explicit Held(const LogSite &logSite) : site(logSite) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    // Fetches source 0 or 1 at the record's position; false when the host
    // has none.
    bool fetch(int32_t source, const OpActionRecord &record);

    // The new picture, opAllocImage(-1, -1, 1, 0): source 0's size and
    // layout. False when the host has none.
    bool allocateResult();

    // A work buffer of `pixels` packed pixels (see allocPixels), or of
    // source 0's areaWidth x areaHeight; null when the heap has no room (or
    // maxBuffers are held).
    uint32_t *allocate(int64_t pixels);
    uint32_t *allocateArea() { return allocate(static_cast<int64_t>(width()) * height()); }

    // A work buffer that nothing reads or writes: the render allocates it
    // only because its allocation is one of the render's failure points,
    // which a host can see (a full heap ends the render there). Freed with
    // the others.
    bool reserve(int64_t pixels) { return allocate(pixels) != nullptr; }
    bool reserveArea() { return allocateArea() != nullptr; }

    // The failure path: releases everything held, writes one log record
    // naming the failing check's line and returns -1.
    int32_t fail(int32_t line = __builtin_LINE());

    // Ends a render that cannot go on for a reason the host is not told of:
    // releases everything held, writes no log record and returns -1.
    int32_t abandon();

    // The successful end: releases everything held but `picture`, hands
    // `picture` back and returns opPutField's result.
    int32_t handBack(OpImage *picture);

    // The same for a result composed in `canvas`, a buffer of the area's
    // size: copies it into source 1's area and hands source 1 back.
    int32_t handBackArea(const uint32_t *canvas);

    // Source 0's area size, the size of every area buffer, and the first
    // pixel of source 0's and of source 1's area.
    int32_t width() const { return source0->areaWidth; }
    int32_t height() const { return source0->areaHeight; }
    const uint32_t *area0() const { return areaOrigin(source0); }
    uint32_t *area1() const { return areaOrigin(source1); }

    const LogSite &site;
    OpImage *source0 = nullptr;
    OpImage *source1 = nullptr;
    OpImage *result = nullptr;
    uint32_t *buffers[maxBuffers] = {};
    int bufferCount = 0;

private:
    void release(const OpImage *kept);
};

} // namespace op

// Area work buffers: copy a picture's area rectangle into a contiguous
// buffer of areaWidth x areaHeight pixels, and back. Whole 32-bit pixels;
// an area of 0 or less width or height copies nothing.
void copyAreaIn(const OpImage *image, uint32_t *buffer);
void copyAreaOut(const uint32_t *buffer, OpImage *image);

#endif // OP_FRAME_H
