// Squeeze: both pictures seen through one band stretched over the whole
// picture along one axis. The band narrows to the centre line over the first
// half of the run and widens again over the second, while the two pictures
// are mixed from all outgoing to all incoming. The result is a new picture.
#include "op_divide.h"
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

// Bytes 1..3 of a pixel from the same bytes of both sources, weighted
// n - d and d over n (truncated), in bytes 1..3 of the value; byte 0 is 0.
inline uint32_t mixPixel(uint32_t outgoing, uint32_t incoming, const op::WeightedMix &weights) {
    const auto byte = [&](int shift) {
        return static_cast<uint32_t>(weights.mix(static_cast<uint8_t>(outgoing >> shift),
                                                 static_cast<uint8_t>(incoming >> shift)))
               << shift;
    };
    return byte(8) | byte(16) | byte(24);
}

// The mixed bytes of `count` pixels go into the result row with the key
// (byte 0) each result pixel held: a run of samples is gathered into two
// small buffers first, then mixed and merged in one pass, so the result row
// is read and written in order rather than waited on pixel by pixel. Where
// the target has SSE2 and the extent is one the lanes take, four pixels are
// mixed at once (op::WeightedMixLanes, exact); the rest pixel by pixel.
template <class Sample>
void mixRow(uint32_t *outRow, int32_t count, const op::Mixes &mixes, Sample sample) {
    constexpr int32_t runLength = 512;
    uint32_t outgoing[runLength], incoming[runLength];
    for (int32_t x0 = 0; x0 < count; x0 += runLength) {
        const int32_t run = std::min(runLength, count - x0);
        for (int32_t k = 0; k < run; ++k) sample(x0 + k, outgoing[k], incoming[k]);
        uint32_t *to = outRow + x0;
        int32_t k = 0;
#ifdef __SSE2__
        if (mixes.lanes.exact()) {
            const __m128i keyByte = _mm_set1_epi32(0xFF);
            for (; k + 4 <= run; k += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(outgoing + k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(incoming + k));
                const __m128i keys = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(to + k)), keyByte);
                const __m128i mixed = _mm_andnot_si128(keyByte, mixes.lanes.mixBytes(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), _mm_or_si128(keys, mixed));
            }
        }
#endif
        for (; k < run; ++k) to[k] = (to[k] & 0xFFu) | mixPixel(outgoing[k], incoming[k], mixes.table);
    }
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
        const op::Mixes mixes(n, d);
        const uint32_t *outgoing = op::pixelsOf(held.source0);
        const uint32_t *incoming = op::pixelsOf(held.source1);
        uint32_t *out = op::pixelsOf(held.result);

        // Vertically every column samples the same row for a given y, so
        // the rows are walked top to bottom with one running position.
        int32_t rowPosition8_8 = band.start8_8;
        for (int32_t y = 0; y < height; ++y, rowPosition8_8 += band.step8_8) {
            uint32_t *outRow = out + static_cast<ptrdiff_t>(y) * width;
            if (vertical) {
                const ptrdiff_t sourceRow = static_cast<ptrdiff_t>(rowPosition8_8 >> 8) * width;
                const uint32_t *outgoingRow = outgoing + sourceRow;
                const uint32_t *incomingRow = incoming + sourceRow;
                mixRow(outRow, width, mixes, [&](int32_t x, uint32_t &a, uint32_t &b) {
                    a = outgoingRow[x];
                    b = incomingRow[x];
                });
            } else {
                const ptrdiff_t sourceRow = static_cast<ptrdiff_t>(y) * width;
                const uint32_t *outgoingRow = outgoing + sourceRow;
                const uint32_t *incomingRow = incoming + sourceRow;
                // Column x samples (start + x step) >> 8; the product stays
                // within 32 bits for every width the host sends, as the
                // running sum it replaces did.
                mixRow(outRow, width, mixes, [&](int32_t x, uint32_t &a, uint32_t &b) {
                    const int32_t sourceColumn = (band.start8_8 + x * band.step8_8) >> 8;
                    a = outgoingRow[sourceColumn];
                    b = incomingRow[sourceColumn];
                });
            }
        }
    }

    return held.handBack();
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
