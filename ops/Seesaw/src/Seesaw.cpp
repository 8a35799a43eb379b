// Seesaw: the pictures bounce vertically over black. Over the first half of
// the run the outgoing picture swings with a growing swing and drops out
// below; over the second the incoming picture comes up from below and swings
// to rest. The area moves as one block; the rows it uncovers are black.
#include "op_transition.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Seesaw,v 1.0 2014/03/23 00:00:00 operators $";

op::TagList<0> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_TRANSITION},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Seesaw", 0x0B5D};

// ---- Tables -----------------------------------------------------------------

// bounceTable[r], r = 0..511 the half progress: the shift in 1/1024 of the
// area height, positive up, negative down; entry r = entry 511 - r and, for
// r < 256, round(-1024 cos(pi u / 4096) cos(7 pi u / 4096)) with u = 2048 - 8r.
#include "bounceTable.inc"

constexpr int32_t bounceCount = sizeof bounceTable / sizeof bounceTable[0];
constexpr int32_t bounceGone = -1024; // the picture has left the area

// ---- Render -----------------------------------------------------------------

// Area row `row` of a picture.
const uint32_t *areaRow(const OpImage *picture, int32_t row) {
    return op::pixelsOf(picture) + static_cast<ptrdiff_t>(picture->areaY + row) * picture->width + picture->areaX;
}

// Every column moves by the same number of rows, so the shift is done row
// by row: the same pixels land where a column-by-column walk puts them.
// The moving rows are read straight from the moving picture's area, whose
// copy in its work buffer would hold the same pixels; the rows the shift
// leaves uncovered are black.
void shiftArea(uint32_t *canvas, const OpImage *moving, int32_t shift, int32_t width, int32_t height) {
    int32_t from = 0, to = 0, rows = 0; // `rows` area rows from row `from` land on canvas row `to`
    if (shift >= 0 && shift != bounceGone) {
        const int32_t up = (shift * height) >> 10;
        if (up < height) from = up, rows = height - up;
    } else if (shift != bounceGone) {
        const int32_t down = (-(shift * height)) >> 10;
        if (down < height) to = down, rows = height - down;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4u;
    std::fill(canvas, canvas + static_cast<ptrdiff_t>(to) * width, OP_BLACK);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(canvas + static_cast<ptrdiff_t>(to + r) * width, areaRow(moving, from + r), rowBytes);
    std::fill(canvas + static_cast<ptrdiff_t>(to + rows) * width, canvas + static_cast<ptrdiff_t>(height) * width,
              OP_BLACK);
}

int32_t render(const OpActionRecord &record) {
    op::AreaTransition held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    // Both sources have a work buffer of their own; only the canvas is
    // written, the moving rows being read from their picture directly.
    if (!held.allocate()) return held.fail();
    if (!held.allocate()) return held.fail();
    uint32_t *canvas = held.allocate();
    if (!canvas) return held.fail();

    const int32_t width = held.width();
    const int32_t height = held.height();
    // A position beyond the run's length is held at the run's end: r stays
    // within the table. r = 512, at the end itself, is held at 511.
    const uint32_t p = std::min(op::progress1024(record), 1024u);
    const int32_t r = std::min(static_cast<int32_t>((p * 512) / 1024), bounceCount - 1);
    if (width > 0 && height > 0) shiftArea(canvas, r < 256 ? held.source0 : held.source1, bounceTable[r], width, height);
    return held.handBack(canvas);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
