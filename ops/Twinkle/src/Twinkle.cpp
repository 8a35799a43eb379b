// Twinkle: a small star glint on every bright pixel. Each source pixel whose
// luma reaches the threshold brightens a cross of pixels around it in a copy
// of the picture, strongest at the centre; the copy is handed back and the
// source released. Reduced-scale renders draw smaller stars.
#include "op_descriptor.h"
#include "twinkle_kernel.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Twinkle")>;
// The luma a pixel needs to glint, in percent of 255.
OpRangeParam &brightnessThreshold = Descriptor::range<0>();
const op::LogSite &logSite = Descriptor::logSite;

// Star step at full and at reduced scale: the ramp's increment, the length
// of the left and upper arms counting the centre, and the scan's margin.
constexpr int32_t fullStep = 8;
constexpr int32_t reducedStep = 3;

// ---- Render -------------------------------------------------------------------

void twinkle(const uint8_t *source, uint8_t *result, int32_t width, int32_t height, int32_t threshold, int32_t step);

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.allocateResult()) return held.fail();
    const OpImage *source = held.source0;
    OpImage *result = held.result;

    const int32_t threshold = brightnessThreshold.value * 255 / 100;
    const int32_t step = op::reduced(record) ? reducedStep : fullStep;

    // Both pictures have the source's size; the new one is addressed by it.
    const int32_t width = source->width;
    const int32_t height = source->height;
    const auto *sourceBytes = static_cast<const uint8_t *>(source->data);
    auto *resultBytes = static_cast<uint8_t *>(result->data);

    if (width > 0 && height > 0) twinkle(sourceBytes, resultBytes, width, height, threshold, step);

    return held.handBack(result);
}

// ---- Kernels ------------------------------------------------------------------

// The star centred on (j, i) is a cross. The left and upper arms (A pixels
// each, counting the centre) add (A - d) x A at distance d, so the centre
// gets A x A from each; the right and lower arms (A - 1 pixels) add one step
// more, (A - d + 1) x A. All additions saturate at 255, so overlapping stars
// give the same result in any order: a result luma is the source luma plus
// the sum of what every star reaching the pixel adds, held at 255. Only the
// source decides where stars go (centres at least A from every edge, so
// every arm lies inside the picture), so stars never start stars.
//
// So each result pixel gathers its sum rather than each star scattering its
// additions: from the bright marks of its own row at horizontal offsets
// -(A - 1)..A - 1 and of the rows above and below at the same offsets
// vertically, each weighted by the arm's addition at that offset. The
// partial sums saturate at 255 too (once a sum reaches 255 the result is
// 255 whatever follows). The picture goes in strips of columns, each top to
// bottom with the marks of the 2A - 1 rows around the current one kept in a
// small ring, and every result pixel is written once, from its source pixel
// (the rows of twinkle_kernel.h). A strip is as wide as pictures up to 4096
// pixels, so those are walked row by row in one strip, each row read once;
// the ring then takes 61 KB of the stack.
constexpr int32_t stripWidth = 4096;
constexpr int32_t largestReach = fullStep - 1;
constexpr int32_t ringRows = 2 * largestReach + 1;

void twinkle(const uint8_t *source, uint8_t *result, int32_t width, int32_t height, int32_t threshold, int32_t step) {
    const int32_t reach = step - 1;
    const int32_t ring = 2 * reach + 1;
    uint8_t weight[ringRows]; // by offset + reach, offset = pixel - centre
    for (int32_t offset = -reach; offset <= reach; ++offset)
        weight[offset + reach] =
            static_cast<uint8_t>(offset <= 0 ? (step + offset) * step : (step - offset + 1) * step);

    // marks[slot][largestReach + c]: 0xFF where the strip's column c of the
    // slot's row is a star centre, for c in -reach..columns + reach - 1.
    uint8_t marks[ringRows][largestReach + stripWidth + largestReach];
    const auto slotOf = [&](int32_t row) { return (row + ring) % ring; };

    for (int32_t x0 = 0; x0 < width; x0 += stripWidth) {
        const int32_t columns = std::min(stripWidth, width - x0);
        // Centre columns step..width - step - 1 of the strip's reach.
        const int32_t first = std::max(step, x0 - reach), last = std::min(width - step, x0 + columns + reach);
        const auto mark = [&](int32_t row) {
            uint8_t *rowMarks = marks[slotOf(row)] + largestReach - x0; // by x
            std::fill(rowMarks + x0 - reach, rowMarks + x0 + columns + reach, uint8_t{0});
            if (row >= step && row < height - step && first < last)
                twinkle::markCentres(rowMarks, source + static_cast<ptrdiff_t>(row) * width * 4 + 3, first, last,
                                     threshold);
        };
        for (int32_t row = -reach; row < reach; ++row) mark(row);
        for (int32_t y = 0; y < height; ++y) {
            mark(y + reach);
            const uint8_t *downMarks[ringRows];
            for (int32_t offset = -reach; offset <= reach; ++offset)
                downMarks[offset + reach] = marks[slotOf(y - offset)] + largestReach;
            const twinkle::Around around = {marks[slotOf(y)] + largestReach, downMarks, weight, reach};
            const ptrdiff_t at = (static_cast<ptrdiff_t>(y) * width + x0) * 4;
            twinkle::glintRow(around, source + at, result + at, 0, columns);
        }
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
