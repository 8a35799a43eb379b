// Twofold: two wipes at once. The outgoing picture splits at its vertical
// centre line and its halves slide out sideways, while the incoming picture
// splits at its horizontal centre line and its halves slide in from the top
// and the bottom; black where neither covers. The result is a new picture.
#include "op_descriptor.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Twofold")>;
const op::LogSite &logSite = Descriptor::logSite;

// ---- Render -----------------------------------------------------------------

// `count` pixels from `from` to `to`; nothing for a count of 0 or less.
inline void copyPixels(uint32_t *to, const uint32_t *from, int32_t count) {
    if (count > 0) std::memcpy(to, from, static_cast<size_t>(count) * 4u);
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    if (!held.allocateResult()) return held.fail();

    // A position beyond the run's length is held at the run's end, so no
    // half moves further than its own size and every copy stays inside the
    // pictures.
    const int32_t p = static_cast<int32_t>(std::min(op::progress256(record), 256u));
    const int32_t width = held.source0->width;
    const int32_t height = held.source0->height;
    if (width > 0 && height > 0) {
        const int32_t halfWidth = width / 2;
        const int32_t halfHeight = height / 2;
        const int32_t movedIn = (halfHeight * p) / 256; // rows of each incoming half in view
        const int32_t movedOut = (halfWidth * p) / 256; // columns each outgoing half has left
        const uint32_t *outgoing = op::pixelsOf(held.source0);
        const uint32_t *incoming = op::pixelsOf(held.source1);
        uint32_t *out = op::pixelsOf(held.result);

        // Where the pieces land: the outgoing halves on columns 0 .. left - 1
        // and right .. width - 1 of every row, over everything else; the
        // incoming halves on rows 0 .. movedIn - 1 and lowerTop .. height - 1
        // between them; black in the rest. Each result row is composed once,
        // left to right, with the pixels the whole-picture copies would have
        // left there last.
        const int32_t left = std::max(halfWidth - movedOut, 0);
        const int32_t right = std::min(halfWidth + movedOut, width);
        const int32_t lowerTop = 2 * halfHeight - movedIn;
        for (int32_t y = 0; y < height; ++y) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(y) * width;
            uint32_t *target = out + row;
            // The upper incoming half enters from the top, its lower edge
            // first; the lower half from the bottom, its upper edge first
            // (with an odd height it is one row taller than the upper one).
            const uint32_t *incomingRow = nullptr;
            if (y < movedIn) incomingRow = incoming + static_cast<ptrdiff_t>(halfHeight - movedIn + y) * width;
            if (y >= lowerTop) incomingRow = incoming + static_cast<ptrdiff_t>(halfHeight + y - lowerTop) * width;
            // The outgoing halves leave over the left and right edges; with
            // an odd width the right half is one column wider.
            copyPixels(target, outgoing + row + movedOut, left);
            if (incomingRow) copyPixels(target + left, incomingRow + left, right - left);
            else std::fill(target + left, target + std::max(right, left), OP_BLACK);
            copyPixels(target + right, outgoing + row + halfWidth, width - right);
        }
    }

    return held.handBack(held.result);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
