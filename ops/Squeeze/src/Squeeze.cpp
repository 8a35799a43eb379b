// Squeeze: both pictures seen through one band stretched over the whole
// picture along one axis. The band narrows to the centre line over the first
// half of the run and widens again over the second, while the two pictures
// are mixed from all outgoing to all incoming. The result is a new picture.
#include "op_divide.h"
#include "op_descriptor.h"
#include "squeeze_kernel.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Squeeze")>;
OpChoiceParam &squeezeDirection = Descriptor::choice<0>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Render -----------------------------------------------------------------

// Where the k-th pixel of a line samples: line (start8_8 + k x step8_8) >> 8.
struct Sampling {
    int32_t start8_8;
    int32_t step8_8;
};

// The band for run value d of extent n (0 <= d <= n). In the first half the
// samples run from line d to below n - d; in the second from n - d to below
// d. For an odd n, d = (n - 1) / 2 already counts as the second half, where
// 2d - n = -1 gives a small negative step from line (n + 1) / 2: kept, it is
// how the band looks at that point of the run.
//
// An extent of 1 has only line 0 to show (the second-half start would be
// line 1 at d = 0), so every sample is line 0 there. An extent of 0 has no
// pixels and is never sampled.
Sampling bandOf(int32_t n, int32_t d) {
    if (n < 2) return {0, 0};
    if (d < n / 2) return {d * 256, ((n - 2 * d) * 256) / n};
    return {(n - d) * 256, ((2 * d - n) * 256) / n};
}

// Horizontally the result column x shows band column (start + x step) >> 8
// of its row, and the band is never wider than the picture (|step| <= 256),
// so a row's band columns repeat or follow one another. Each run of result
// columns mixes the source columns it shows once, side by side (the mix
// depends only on the column), and spreads them over its pixels with the
// key each result pixel held. The product x step stays within 32 bits for
// every width the host sends, as the running sum it replaced did.
constexpr int32_t runLength = 512;

void squeezeRow(const uint32_t *outgoingRow, const uint32_t *incomingRow, uint32_t *outRow, int32_t width,
                const Sampling &band, const op::Mixes &mixes) {
    uint32_t mixed[runLength + 2]; // a run's band columns: at most runLength + 1
    for (int32_t x0 = 0; x0 < width; x0 += runLength) {
        const int32_t run = std::min(runLength, width - x0);
        const int32_t first = (band.start8_8 + x0 * band.step8_8) >> 8;
        const int32_t last = (band.start8_8 + (x0 + run - 1) * band.step8_8) >> 8;
        const int32_t low = std::min(first, last), high = std::max(first, last);
        squeeze::mixRun<false>(outgoingRow + low, incomingRow + low, mixed, high - low + 1, mixes);
        squeeze::spreadRun({mixed, low, band.start8_8, band.step8_8, high - low + 1}, outRow, x0, x0 + run);
    }
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    if (!held.allocateResult()) return held.fail();

    // The host sends 0 (horizontal) and 1 (vertical) only; any other value
    // is taken as the nearer of the two.
    const bool vertical = squeezeDirection.value >= 1;

    const int32_t width = held.source0->width;
    const int32_t height = held.source0->height;
    const int32_t n = vertical ? height : width;
    if (width > 0 && height > 0) {
        // A position beyond the run's length is held at the run's end, so
        // the band never reaches outside the picture.
        const int32_t d = static_cast<int32_t>(
            std::min(op::progressOver(record, static_cast<uint32_t>(n)), static_cast<uint32_t>(n)));
        const Sampling band = bandOf(n, d);
        const op::Mixes mixes(n, d);
        const uint32_t *outgoing = op::pixelsOf(held.source0);
        const uint32_t *incoming = op::pixelsOf(held.source1);
        uint32_t *out = op::pixelsOf(held.result);

        // Vertically every column samples the same row for a given y, so
        // the rows are walked top to bottom with one running position and
        // each row mixed straight from its source rows.
        int32_t rowPosition8_8 = band.start8_8;
        for (int32_t y = 0; y < height; ++y, rowPosition8_8 += band.step8_8) {
            uint32_t *outRow = out + static_cast<ptrdiff_t>(y) * width;
            const ptrdiff_t sourceRow = static_cast<ptrdiff_t>(vertical ? rowPosition8_8 >> 8 : y) * width;
            if (vertical) squeeze::mixRun<true>(outgoing + sourceRow, incoming + sourceRow, outRow, width, mixes);
            else squeezeRow(outgoing + sourceRow, incoming + sourceRow, outRow, width, band, mixes);
        }
    }

    return held.handBack(held.result);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
