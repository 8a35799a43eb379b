// Sever: the outgoing picture is cut along its horizontal centre line and
// its halves are pulled apart, up and down, while the cut travels from the
// left edge to the right; the incoming picture shows in the widening gap.
// Each column shows its own pixels, shifted. The result is written straight
// into the incoming picture.
#include "op_columnshift.h"
#include "op_linegap.h"
#include "op_descriptor.h"
#include "op_walk.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Sever")>;
const op::LogSite &logSite = Descriptor::logSite;

// ---- Tables -----------------------------------------------------------------

// lineGapTable, shared with Cascade (op_linegap.h): here the opening of one
// column in 1/1024 of half the picture's height; 1024 marks a column whose
// halves have gone.

// ---- Render -----------------------------------------------------------------

// How the columns step through the table: the table is laid out for 720
// columns, so wider pictures step by 720 / width, and reduced-scale renders
// of narrow pictures by the scale.
struct ColumnStep {
    int32_t reference; // the width the table is stepped over
    float step;        // table entries per column, single precision
};

ColumnStep columnStepOf(const OpActionRecord &record, int32_t width, bool narrowReduced) {
    if (width > 720) {
        const float step = 720.0f / static_cast<float>(width);
        // The single-precision product falls just below 720 for some widths
        // (1100 and 1110 are the first), and is truncated to 719 there.
        return {static_cast<int32_t>(static_cast<float>(width) * step), step};
    }
    // A zero divisor, which the host never sends, steps like full scale.
    if (narrowReduced) return {width, op::scaleQuotient(record)};
    return {width, 1.0f};
}

// Opens the next column by `opening` rows on each side of the cut: the
// upper half of source 0's column moves up and the lower half down, source
// 1's own pixels stay in the gap between them.
void openColumn(op::ShiftedColumns &upper, op::ShiftedColumns &lower, int32_t column, int32_t opening, int32_t height) {
    const int32_t halfHeight = height / 2;
    upper.add(column, column, opening, 0, halfHeight - opening);
    lower.add(column, column, -opening, halfHeight + opening, height);
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    OpImage *source0 = held.source0;
    OpImage *source1 = held.source1;

    const int32_t width = source0->width;
    const int32_t height = source0->height;
    const int32_t halfHeight = height / 2;
    // A position beyond the run's length is held at the run's end.
    const int32_t p = static_cast<int32_t>(std::min(op::progress1024(record), 1024u));
    const bool narrowReduced = op::reduced(record) && width < 300;
    const ColumnStep stepping = columnStepOf(record, width, narrowReduced);
    const int32_t extent = stepping.reference + (narrowReduced ? 1024 : 256);
    const int32_t front = (extent * p) / 1024;
    const int32_t base = 1536 - front; // the entry column 0 reads
    const float stepLessOne = static_cast<float>(static_cast<double>(stepping.step) - 1.0);

    const uint32_t *outgoing = op::pixelsOf(source0);
    uint32_t *incoming = op::pixelsOf(source1);
    // The position x advances as (x + 1) + (step - 1), both in single
    // precision and in this order: the rounding decides which entry each
    // column reads. Column i reads the entries x holds after i advances, so
    // the walk, whose offsets lag one advance, is advanced once before
    // column 0. Entries beyond the table's ends are held at its ends.
    // The openings are collected, and the upper and lower halves drawn in
    // bands of rows whenever the lists fill, and at the end.
    op::ColumnWalk walk(1.0f, true, stepLessOne);
    walk.next();
    op::ShiftedColumns upper, lower;
    const auto drawBoth = [&] {
        upper.draw(incoming, width, outgoing, width, 0, halfHeight);
        lower.draw(incoming, width, outgoing, width, halfHeight, height);
    };
    for (int32_t column = 0; column < width; ++column) {
        const int32_t gap = op::lineGapAt(base + walk.next());
        if (upper.full() || lower.full()) drawBoth();
        if (gap != op::lineGone) openColumn(upper, lower, column, (gap * halfHeight) >> 10, height);
    }
    drawBoth();

    return held.handBack(source1);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
