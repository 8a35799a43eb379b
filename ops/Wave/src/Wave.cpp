// Wave: a wave runs across the outgoing picture from the left edge to the
// right; behind its front every column rocks up and down ever further and
// at last leaves the area, uncovering the incoming picture. Columns are
// only shifted vertically, never scaled or moved sideways.
#include "op_columnshift.h"
#include "op_descriptor.h"
#include "op_walk.h"

#include "waveTable.inc"

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Wave")>;
const op::LogSite &logSite = Descriptor::logSite;

// waveTable (generated): vertical shift in 1/1024 of the area height,
// positive up; -1024 marks a column that has left. Columns read from entry
// 4336 - front on; the wave's front is entry 4341.
constexpr int32_t waveTableSize = static_cast<int32_t>(sizeof waveTable / sizeof waveTable[0]);
constexpr int32_t restStart = 4336;
constexpr int32_t columnGone = -1024;

// ---- Render -----------------------------------------------------------------

// The table is laid out for 720 columns: narrower areas step 720 / W
// entries per column (the comparison in double, the step in single
// precision), areas of 1440 columns and more half an entry.
float columnAdvance(int32_t width) {
    if (720.0 / static_cast<double>(width) > 0.5) return 720.0f / static_cast<float>(width);
    return 0.5f;
}

void shiftColumn(op::ShiftedColumns &draws, int32_t column, int32_t height, int32_t shift);

int32_t render(const OpActionRecord &record) {
    op::Held run(logSite);
    if (!run.fetch(0, record)) return run.fail();
    if (!run.fetch(1, record)) return run.fail();
    // The two area buffers are only reserved: the outgoing columns are read
    // straight from source 0's area and drawn straight into source 1's (a
    // canvas would only carry source 1's area there and back), but their
    // allocations stay the render's failure points.
    if (!run.reserveArea()) return run.fail();
    if (!run.reserveArea()) return run.fail();

    const int32_t width = run.width();
    const int32_t height = run.height();
    const uint32_t progress = op::progress1024(record);
    const int32_t sweep = op::reduced(record) ? width + 2600 : width + 2048;
    const int64_t front = static_cast<int64_t>(sweep) * progress / 1024;
    const int64_t base = restStart - front;
    // Computed on every render; only reduced renders add it to the walk.
    const float extraStep = static_cast<float>(static_cast<double>(op::scaleQuotient(record)) - 1.0);

    // An empty area has nothing to shift (and a width of 0 no advance).
    if (width > 0 && height > 0) {
        const uint32_t *outgoing = run.area0();
        const ptrdiff_t pitch = run.source0->width;
        uint32_t *canvas = run.area1();
        const ptrdiff_t canvasPitch = run.source1->width;
        // Reads are held within the table: very wide areas, large scale
        // quotients and positions beyond the length read its end entries.
        // The walk runs over all columns in order; its draws are collected
        // and drawn in bands of rows whenever the list fills, and at the end.
        op::ColumnWalk walk(columnAdvance(width), op::reduced(record), extraStep);
        op::ShiftedColumns draws;
        for (int32_t column = 0; column < width; ++column) {
            const int32_t shift = waveTable[op::heldIndex(base + walk.next(), waveTableSize)];
            if (draws.full()) draws.draw(canvas, canvasPitch, outgoing, pitch, 0, height);
            shiftColumn(draws, column, height, shift);
        }
        draws.draw(canvas, canvasPitch, outgoing, pitch, 0, height);
    }
    return run.handBack(run.source1);
}

// ---- Kernels ----------------------------------------------------------------

// Moves the outgoing column up (shift >= 0) or down by d = |shift| x H /
// 1024 rows (rounded down) onto the canvas; the d uncovered rows keep the
// incoming picture, and a column moved by the whole height or more, or
// gone, leaves the incoming column as it is. |shift| x H stays within 32
// bits for every 16-bit height.
void shiftColumn(op::ShiftedColumns &draws, int32_t column, int32_t height, int32_t shift) {
    if (shift == columnGone) return;
    const int32_t rows = shift >= 0 ? (shift * height) >> 10 : (-(shift * height)) >> 10;
    if (rows >= height) return;
    if (shift >= 0) draws.add(column, column, rows, 0, height - rows);
    else draws.add(column, column, -rows, rows, height);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
