// Gyrate: every column turns over like a slat about the horizontal centre
// line, shrinking while it shows the outgoing picture and growing again
// showing the incoming one; the turn sweeps from the left edge to the
// right. A column keeps its place and is only scaled vertically about the
// area's centre, over black.
#include "op_columnshift.h"
#include "op_descriptor.h"
#include "op_walk.h"

#include "turnTable.inc"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Gyrate")>;
const op::LogSite &logSite = Descriptor::logSite;

// turnTable (generated): signed visible height in 1/1024 of the area
// height, positive showing source 0, negative source 1; -1024 up to entry
// 1279, 1024 from 3327. Every column reads from the entry 3308 - front on.
constexpr int32_t turnTableSize = static_cast<int32_t>(sizeof turnTable / sizeof turnTable[0]);
constexpr int32_t rampEnd = 3308;

// ---- Render -----------------------------------------------------------------

struct Sweep {
    int32_t length; // e: how far the front travels over the run
    bool stepped;   // whether the walk adds the extra step s1 per column
};

// In this order: small reduced renders cover a longer run with the scale
// as their step; wide areas squeeze 720 entries into their width, with the
// run e computed as (720.0 / W) x W in double from W in single precision,
// just below 720 for some widths (1142 is the first), truncated; every
// other area walks one entry per column.
Sweep sweepOf(const OpActionRecord &record, int32_t width) {
    if (op::reduced(record) && width < 300) return {width + 2500, true};
    if (width > 720) {
        const double wide = static_cast<double>(static_cast<float>(width));
        return {static_cast<int32_t>(720.0 / wide * wide) + 2048, true};
    }
    return {width + 2048, false};
}

// The extra step s1, held in single precision: for wide areas 720.0 / W -
// 1.0 evaluated in double from W in single precision and rounded once; else
// the scale quotient less 1.
float extraStepOf(const OpActionRecord &record, int32_t width) {
    if (width > 720) return static_cast<float>(720.0 / static_cast<double>(static_cast<float>(width)) - 1.0);
    return static_cast<float>(static_cast<double>(op::scaleQuotient(record)) - 1.0);
}

void drawColumn(op::ScaledColumns &chunk, int32_t height, int32_t visible);

int32_t render(const OpActionRecord &record) {
    op::Held run(logSite);
    if (!run.fetch(0, record)) return run.fail();
    if (!run.fetch(1, record)) return run.fail();
    // Both sources keep their work buffers, but they are only reserved
    // (their allocations stay the render's failure points): the columns are
    // read straight from the areas, which hold the same pixels. The result
    // is drawn on a canvas and copied into source 1's area: drawn over
    // source 1 itself, its scaled columns would have to be read before
    // they are overwritten, which measured slower than the copy.
    if (!run.reserveArea()) return run.fail();
    if (!run.reserveArea()) return run.fail();
    uint32_t *canvas = run.allocateArea();
    if (!canvas) return run.fail();

    const int32_t width = run.width();
    const int32_t height = run.height();
    const uint32_t progress = op::progress1024(record);
    const Sweep sweep = sweepOf(record, width);
    const int64_t front = static_cast<int64_t>(sweep.length) * progress / 1024;
    const int64_t base = rampEnd - front;
    const float extraStep = extraStepOf(record, width);

    // An empty area draws nothing (and has nothing to fill).
    if (width > 0 && height > 0) {
        const uint32_t *const sources[2] = {run.area0(), run.area1()};
        const ptrdiff_t pitches[2] = {run.source0->width, run.source1->width};
        // Reads are held within the table: a position beyond the length
        // holds at the incoming end, a walk carried past the far end by a
        // large scale quotient at the outgoing end. A chunk of columns is
        // collected, then blackened and drawn in bands of rows.
        op::ColumnWalk walk(1.0f, sweep.stepped, extraStep);
        op::ScaledColumns chunk;
        for (int32_t column = 0; column < width; ++column) {
            const int32_t visible = turnTable[op::heldIndex(base + walk.next(), turnTableSize)];
            drawColumn(chunk, height, visible);
            if (chunk.full() || column == width - 1) {
                const int32_t left = column + 1 - chunk.columns();
                const uint32_t *const from[2] = {sources[0] + left, sources[1] + left};
                chunk.draw(canvas + left, width, from, pitches, height, OP_BLACK);
            }
        }
    }
    return run.handBackArea(canvas);
}

// ---- Kernels ----------------------------------------------------------------

// The column of the source that the sign picks (0 outgoing, 1 incoming),
// scaled to n rows about row (H - n) / 2: row t of the drawn rows reads
// source row (t x q) >> 16 with q = H x 65536 / n in 16.16. The products
// stay within 32 bits for every 16-bit height: n <= H, H x 65536 < 2^31,
// t x q < H x 65536.
void drawColumn(op::ScaledColumns &chunk, int32_t height, int32_t visible) {
    int32_t rows = visible >= 0 ? (visible * height) >> 10 : (-(visible * height)) >> 10;
    if (rows == 0) rows = 1;
    const int32_t step16_16 = (height * 65536) / rows;
    chunk.add(visible >= 0 ? 0 : 1, (height - rows) / 2, rows, step16_16);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
