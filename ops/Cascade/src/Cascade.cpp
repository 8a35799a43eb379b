// Cascade: the rows of one picture break loose from the bottom up and slide
// down with ever wider gaps over the other picture, which shows through the
// gaps. Mode 1 lets the outgoing rows fall away over the incoming picture;
// mode 0 runs the same movement backwards with the incoming rows rising into
// place over the outgoing picture. Rows move whole and are never scaled.
#include "op_copyrow.h"
#include "op_linegap.h"
#include "op_descriptor.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Cascade")>;
// 0: incoming rows rise into place; 1: outgoing rows fall away.
OpChoiceParam &cascadeMode = Descriptor::choice<0>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Tables -----------------------------------------------------------------

// lineGapTable, shared with Sever (op_linegap.h): here a row's gap to the
// row above it, in 1/1024 of the area height; 1024 marks a row that has gone.

// ---- Render -----------------------------------------------------------------

// The gap of moving row `row` to the row above it, in 1/1024 of the area
// height, when the wave has run `run` rows. The table has room for areas of
// up to 1280 rows; for taller ones the index is held at the table's ends,
// where the rows are all in place (gap 0) or all gone.
inline int32_t gapOf(int32_t height, int32_t run, int32_t row) { return op::lineGapAt(1535 + height - run - row); }

// An area where it lies in its picture: row r starts at first + r x pitch.
struct AreaRows {
    uint32_t *first;
    ptrdiff_t pitch;
    uint32_t *row(int32_t r) const { return first + static_cast<ptrdiff_t>(r) * pitch; }
};

// Every moving row is displaced by its own gap and the gaps of all rows
// above it; a row that has gone, or whose place falls below the area, is not
// drawn, and the background shows wherever no row lands. The gaps are never
// negative, so the places of the drawn rows only grow, each at or below
// its own row. landing[row] receives the canvas row `row` lands on, or -1.
void placeRows(int32_t *landing, int32_t run, int32_t height) {
    int32_t displacement = 0;
    for (int32_t row = 0; row < height; ++row) {
        landing[row] = -1;
        const int32_t gap = gapOf(height, run, row);
        if (gap == op::lineGone) continue;
        displacement += (gap * height) >> 10;
        if (displacement + row < height) landing[row] = displacement + row;
    }
}

// The result is drawn straight into source 1's area. Falling away (mode 1)
// source 1 is the background: the outgoing rows are copied over it where
// they land. Rising into place (mode 0) source 1's own rows move: from the
// bottom row up, so each row is read before any row lands on it (a row only
// ever lands at or below itself, and the rows below it have landed further
// down), then the outgoing picture's rows fill every row nothing landed on.
void cascadeRows(const AreaRows &canvas, const AreaRows &outgoing, bool fallingAway, const int32_t *landing,
                 int32_t *landed, int32_t width, int32_t height) {
    if (fallingAway) {
        for (int32_t row = 0; row < height; ++row)
            if (landing[row] >= 0) op::copyRow(canvas.row(landing[row]), outgoing.row(row), width);
        return;
    }
    std::fill_n(landed, height, 0);
    for (int32_t row = height - 1; row >= 0; --row) {
        const int32_t to = landing[row];
        if (to < 0) continue;
        landed[to] = 1;
        if (to != row) op::copyRow(canvas.row(to), canvas.row(row), width);
    }
    for (int32_t row = 0; row < height; ++row)
        if (!landed[row]) op::copyRow(canvas.row(row), outgoing.row(row), width);
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    // Both sources keep their work buffers, but neither is a copy of its
    // area: the rows are read from the areas and the result drawn into
    // source 1's. The buffers hold each row's landing place and whether a
    // row has landed on a canvas row (an area's buffer has at least one
    // word a row).
    uint32_t *outgoingBuffer = held.allocateArea();
    if (!outgoingBuffer) return held.fail();
    uint32_t *incomingBuffer = held.allocateArea();
    if (!incomingBuffer) return held.fail();

    // A position beyond the run's length is held at the run's end.
    const int32_t p = static_cast<int32_t>(std::min(op::progress1024(record), 1024u));
    const int32_t mode = cascadeMode.value;
    // The host sends modes 0 and 1 only; any other value ends the render
    // with -1 after releasing everything, without a log record.
    if (mode != 0 && mode != 1) return held.abandon();

    const int32_t width = held.width();
    const int32_t height = held.height();
    if (width > 0 && height > 0) {
        // How far the wave has run, in rows: 0 with every row in place,
        // height + 256 with every row gone.
        const int32_t run = mode == 1 ? ((height + 256) * p) / 1024 : ((1024 - p) * (height + 256)) / 1024;
        auto *landing = reinterpret_cast<int32_t *>(outgoingBuffer);
        auto *landed = reinterpret_cast<int32_t *>(incomingBuffer);
        placeRows(landing, run, height);
        const AreaRows canvas = {held.area1(), held.source1->width};
        const AreaRows outgoing = {op::areaOrigin(held.source0), held.source0->width};
        cascadeRows(canvas, outgoing, mode == 1, landing, landed, width, height);
    }
    return held.handBack(held.source1);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
