// Seesaw: the pictures bounce vertically over black. Over the first half of
// the run the outgoing picture swings with a growing swing and drops out
// below; over the second the incoming picture comes up from below and swings
// to rest. The area moves as one block; the rows it uncovers are black.
#include "op_copyrow.h"
#include "op_descriptor.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Seesaw")>;
const op::LogSite &logSite = Descriptor::logSite;

// ---- Tables -----------------------------------------------------------------

// bounceTable[r], r = 0..511 the half progress: the shift in 1/1024 of the
// area height, positive up, negative down; entry r = entry 511 - r and, for
// r < 256, round(-1024 cos(pi u / 4096) cos(7 pi u / 4096)) with u = 2048 - 8r.
#include "bounceTable.inc"

constexpr int32_t bounceCount = sizeof bounceTable / sizeof bounceTable[0];
constexpr int32_t bounceGone = -1024; // the picture has left the area

// ---- Render -----------------------------------------------------------------

// Area row `row` of a picture.
uint32_t *areaRow(const OpImage *picture, int32_t row) {
    return op::areaOrigin(picture) + static_cast<ptrdiff_t>(row) * picture->width;
}

// Every column moves by the same number of rows, so the shift is done row
// by row: the same pixels land where a column-by-column walk puts them.
// The result is drawn straight into the incoming picture's area (a canvas
// would only carry it there afterwards), the moving rows read from the
// moving picture's area (its work buffer's copy would hold the same
// pixels); the rows the shift leaves uncovered are black. When the moving
// picture is the incoming one its rows move within their own area, taken
// in the order that reads every row before it is overwritten: upwards from
// the top, downwards from the bottom.
void shiftArea(OpImage *canvas, const OpImage *moving, int32_t shift, int32_t width, int32_t height) {
    int32_t from = 0, to = 0, rows = 0; // `rows` area rows from row `from` land on canvas row `to`
    if (shift >= 0 && shift != bounceGone) {
        const int32_t up = (shift * height) >> 10;
        if (up < height) from = up, rows = height - up;
    } else if (shift != bounceGone) {
        const int32_t down = (-(shift * height)) >> 10;
        if (down < height) to = down, rows = height - down;
    }
    const auto moveRow = [&](int32_t r) {
        if (moving != canvas || from != to) op::copyRow(areaRow(canvas, to + r), areaRow(moving, from + r), width);
    };
    if (to > from) {
        for (int32_t r = rows - 1; r >= 0; --r) moveRow(r);
    } else {
        for (int32_t r = 0; r < rows; ++r) moveRow(r);
    }
    for (int32_t r = 0; r < to; ++r) op::fillRow(areaRow(canvas, r), OP_BLACK, width);
    for (int32_t r = to + rows; r < height; ++r) op::fillRow(areaRow(canvas, r), OP_BLACK, width);
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    // Both sources have a work buffer of their own, and there is a canvas
    // buffer, but all three are only reserved (their allocations stay the
    // render's failure points): the moving rows are read from their picture
    // and the result drawn into source 1's area.
    if (!held.reserveArea()) return held.fail();
    if (!held.reserveArea()) return held.fail();
    if (!held.reserveArea()) return held.fail();

    const int32_t width = held.width();
    const int32_t height = held.height();
    // A position beyond the run's length is held at the run's end: r stays
    // within the table. r = 512, at the end itself, is held at 511.
    const uint32_t p = std::min(op::progress1024(record), 1024u);
    const int32_t r = std::min(static_cast<int32_t>((p * 512) / 1024), bounceCount - 1);
    if (width > 0 && height > 0)
        shiftArea(held.source1, r < 256 ? held.source0 : held.source1, bounceTable[r], width, height);
    return held.handBack(held.source1);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
