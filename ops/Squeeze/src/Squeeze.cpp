// Squeeze: both pictures seen through one band stretched over the whole
// picture along one axis. The band narrows to the centre line over the first
// half of the run and widens again over the second, while the two pictures
// are mixed from all outgoing to all incoming. The result is a new picture.
#include "op_newpicture.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Squeeze,v 1.0 2014/03/23 00:00:00 operators $";
const uint32_t directionEntries[] = {10, 9, 0}; // symbols: horizontal, vertical

OpChoiceParam squeezeDirection = {OPPARAM_CHOICE, 701, OPENTRIES_SYMBOLS, directionEntries, 0};

op::TagList<1> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_TRANSITION},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&squeezeDirection)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Squeeze", 0x0B5A};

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

// Bytes 1..3 of `out` from the same bytes of both sources, weighted n - d
// and d; byte 0 (key) of the result is left as the new picture held it.
inline void mixPixel(uint8_t *out, const uint8_t *outgoing, const uint8_t *incoming, int32_t outgoingWeight,
                     int32_t incomingWeight, int32_t n) {
    for (int b = 1; b < 4; ++b)
        out[b] = static_cast<uint8_t>((outgoing[b] * outgoingWeight + incoming[b] * incomingWeight) / n);
}

inline const uint8_t *bytesAt(const uint32_t *pixels, int32_t index) {
    return reinterpret_cast<const uint8_t *>(pixels + index);
}

int32_t render(const OpActionRecord &record) {
    op::NewPictureTransition held(logSite);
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
        const int32_t d = static_cast<int32_t>(std::min(op::progressOver(record, static_cast<uint32_t>(n)),
                                                        static_cast<uint32_t>(n)));
        const Sampling band = bandOf(n, d);
        const int32_t outgoingWeight = n - d;
        const int32_t incomingWeight = d;
        const uint32_t *outgoing = op::pixelsOf(held.source0);
        const uint32_t *incoming = op::pixelsOf(held.source1);
        auto *out = reinterpret_cast<uint8_t *>(op::pixelsOf(held.result));

        // Vertically every column samples the same row for a given y, so
        // the rows are walked top to bottom with one running position.
        int32_t rowPosition8_8 = band.start8_8;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t sourceRow = vertical ? rowPosition8_8 >> 8 : y;
            int32_t columnPosition8_8 = band.start8_8;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t sourceColumn = vertical ? x : columnPosition8_8 >> 8;
                const int32_t sample = sourceRow * width + sourceColumn;
                mixPixel(out + 4 * (static_cast<ptrdiff_t>(y) * width + x), bytesAt(outgoing, sample),
                         bytesAt(incoming, sample), outgoingWeight, incomingWeight, n);
                columnPosition8_8 += band.step8_8;
            }
            rowPosition8_8 += band.step8_8;
        }
    }

    return held.handBack();
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
