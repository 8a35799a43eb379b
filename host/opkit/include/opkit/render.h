// One render of an operator on host frames, with every check the plug-ins
// rely on the host for: value slots within their ranges, sources of one
// size, areas inside their pictures and of one size, a run length and a
// scale divisor other than 0, a position within the run whose progress
// products fit 32 unsigned bits, and a planar width the records can carry.
#ifndef OPKIT_RENDER_H
#define OPKIT_RENDER_H

#include "opkit/frame.h"
#include "opkit/operators.h"

#include <functional>
#include <optional>

namespace opkit {

struct Area {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct RenderRequest {
    const Frame *source0 = nullptr;
    const Frame *source1 = nullptr; // transitions only
    std::optional<Area> area0;      // default: the whole picture
    std::optional<Area> area1;      // default: area0
    uint32_t position = 0;
    uint32_t length = 1;
    bool reduced = false;
    int16_t scaleMultiplier = 1;
    int16_t scaleDivisor = 1;
};

// The largest position whose x 1024 product fits 32 unsigned bits.
constexpr uint32_t maxPosition = 0xFFFFFFFFu / 1024u;

// The run of hosts that place a frame by a fraction of the run, progress
// 0..1 (the frei0r modules, the GStreamer elements): a position never
// exceeds it, so position x 1024 (2^26) and position x width or height
// (2^16 x 32767 < 2^32) fit 32 unsigned bits for every picture the records
// carry.
constexpr uint32_t progressRunLength = 65536;
// round(progress x progressRunLength), progress held to 0..1.
uint32_t positionOfProgress(double progress);

// Throws Error naming the first breach; render() calls it first.
void checkRequest(const Operator &op, const RenderRequest &request);

// Lends the sources (in the planar layout, padded to a width of a multiple
// of 16 by repeating the last column, for a planar plug-in), runs one
// OPACT_RENDER and returns the picture handed back, as packed pixels of the
// sources' size. A failed render throws Error with the log record the
// plug-in wrote; so does any breach of the host contract.
Frame render(const Operator &op, const RenderRequest &request);
// The same into `picture`, which keeps its storage when it is large enough
// (it must not be one of the sources).
void render(const Operator &op, const RenderRequest &request, Frame &picture);

// A packed operator's render for a caller whose sources and result are in
// a form of its own (the frei0r modules' RGBA frames): `fill(source, words)`
// writes source 0, and for a transition source 1, as `width` x `height`
// packed words, rows contiguous, straight into the picture lent to the
// plug-in, and `take(words)` reads the picture handed back in place, so no
// frame is copied on the way. The request's source frames are not read.
// The same checks and errors as render(); a planar operator is refused.
void renderPacked(const Operator &op, const RenderRequest &request, int32_t width, int32_t height,
                  const std::function<void(int32_t source, uint32_t *words)> &fill,
                  const std::function<void(const uint32_t *words)> &take);
// The same for a plug-in of either layout: `fill(source, pixels)` writes a
// lent picture in the plug-in's own layout (packed words, `width` a row; or
// the planar layout at planarWidth(width), the luma plane and then the
// chroma plane), and `take(pixels)` reads the one handed back in it.
void renderInLayout(const Operator &op, const RenderRequest &request, int32_t width, int32_t height,
                    const std::function<void(int32_t source, void *pixels)> &fill,
                    const std::function<void(const void *pixels)> &take);

// Keeps frame-sized heap blocks mapped from render to render, for a host
// that renders frame after frame in a process of its own choosing (a
// GStreamer pipeline). glibc serves blocks of a few megabytes from the heap
// only after it has handed one back to the kernel, and gives the top of a
// heap back as soon as more than twice that lies free there: a render whose
// work buffers add up to more (Gyrate's three 1080p buffers, 24 MB) then
// finds its pages unmapped at every frame and touches each 4 KB page anew,
// a page fault each. This raises both limits for the whole process (blocks
// below 32 MB, glibc's largest, come from the heap; up to 256 MB may lie
// free at its top), once; elsewhere it does nothing.
void keepWorkBuffersMapped();

} // namespace opkit

#endif
