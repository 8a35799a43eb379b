// Twofold: two wipes at once. The outgoing picture splits at its vertical
// centre line and its halves slide out sideways, while the incoming picture
// splits at its horizontal centre line and its halves slide in from the top
// and the bottom; black where neither covers. The result is a new picture.
#include "op_newpicture.h"
#include "op_transition.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Twofold,v 1.0 2014/03/23 00:00:00 operators $";

op::TagList<0> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_TRANSITION},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Twofold", 0x0B56};

// ---- Render -----------------------------------------------------------------

// In every row, columns `from` .. `from + count - 1` of `source` onto
// columns `to` .. of `result`.
void copyColumns(uint32_t *result, int32_t to, const uint32_t *source, int32_t from, int32_t count, int32_t width,
                 int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * width;
        std::memcpy(result + row + to, source + row + from, static_cast<size_t>(count) * 4u);
    }
}

int32_t render(const OpActionRecord &record) {
    op::NewPictureTransition held(logSite);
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
        const int32_t movedIn = (halfHeight * p) / 256;  // rows of each incoming half in view
        const int32_t movedOut = (halfWidth * p) / 256;  // columns each outgoing half has left
        const uint32_t *outgoing = op::pixelsOf(held.source0);
        const uint32_t *incoming = op::pixelsOf(held.source1);
        uint32_t *out = op::pixelsOf(held.result);

        std::fill(out, out + static_cast<ptrdiff_t>(width) * height, OP_BLACK);
        // The upper incoming half enters from the top, its lower edge first.
        if (movedIn > 0) op::copyRows(out, 0, incoming, halfHeight - movedIn, movedIn, width);
        // The lower incoming half enters from the bottom, its upper edge
        // first; with an odd height it is one row taller than the upper one.
        const int32_t lowerTop = 2 * halfHeight - movedIn;
        if (lowerTop < height) op::copyRows(out, lowerTop, incoming, halfHeight, height - lowerTop, width);
        // The outgoing halves leave over the left and right edges; with an
        // odd width the right half is one column wider.
        if (movedOut < halfWidth) copyColumns(out, 0, outgoing, movedOut, halfWidth - movedOut, width, height);
        const int32_t rightLeft = halfWidth + movedOut;
        if (rightLeft < width) copyColumns(out, rightLeft, outgoing, halfWidth, width - rightLeft, width, height);
    }

    return held.handBack();
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
