// One render of an operator on host frames, with every check the plug-ins
// rely on the host for: value slots within their ranges, sources of one
// size, areas inside their pictures and of one size, a run length and a
// scale divisor other than 0, a position within the run whose progress
// products fit 32 unsigned bits, and a planar width the records can carry.
#ifndef OPKIT_RENDER_H
#define OPKIT_RENDER_H

#include "opkit/frame.h"
#include "opkit/operators.h"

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

} // namespace opkit

#endif
