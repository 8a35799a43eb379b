// Twinkle: a small star glint on every bright pixel. Each source pixel whose
// luma reaches the threshold brightens a cross of pixels around it in a copy
// of the picture, strongest at the centre; the copy is handed back and the
// source released. Reduced-scale renders draw smaller stars.
#include "op_frame.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Twinkle,v 1.0 2014/03/23 00:00:00 operators $";

OpRangeParam brightnessThreshold = {OPPARAM_RANGE, 901, 0, 902, 0, 1, 100, 90}; // percent of 255

op::TagList<1> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&brightnessThreshold)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Twinkle", 0x0B5C};

// Star step at full and at reduced scale: the ramp's increment, the length
// of the left and upper arms counting the centre, and the scan's margin.
constexpr int32_t fullStep = 8;
constexpr int32_t reducedStep = 3;

// ---- Render -------------------------------------------------------------------

void twinkle(const uint8_t *source, uint8_t *result, int32_t width, int32_t height, int32_t threshold, int32_t step);

int32_t render(const OpActionRecord &record) {
    OpImage *source = opGetField(0, record.position);
    if (!source) return op::failRender(logSite);
    OpImage *result = opAllocImage(-1, -1, 1, 0);
    if (!result) return op::failRender(logSite, {}, {source});

    const int32_t threshold = brightnessThreshold.value * 255 / 100;
    const int32_t step = op::reduced(record) ? reducedStep : fullStep;

    // Both pictures have the source's size; the new one is addressed by it.
    const int32_t width = source->width;
    const int32_t height = source->height;
    const auto *sourceBytes = static_cast<const uint8_t *>(source->data);
    auto *resultBytes = static_cast<uint8_t *>(result->data);

    if (width > 0 && height > 0) twinkle(sourceBytes, resultBytes, width, height, threshold, step);

    opFreeImage(source);
    return opPutField(result);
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
// small ring, and every result pixel is written once, from its source pixel.
constexpr int32_t stripWidth = 256;
constexpr int32_t largestReach = fullStep - 1;
constexpr int32_t ringRows = 2 * largestReach + 1;

inline uint8_t saturatingAdd(uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::min(a + b, 255)); }

// Marks columns x from..to - 1 of a centre row (lumas: its pixels' luma
// bytes, by x) into rowMarks (by x).
void markCentres(uint8_t *rowMarks, const uint8_t *lumas, int32_t from, int32_t to, int32_t threshold) {
    int32_t x = from;
#ifdef __SSE2__
    // Sixteen pixels' lumas at once; a threshold above 255 marks nothing
    // and one below 0 everything, as 0 does.
    if (threshold <= 255) {
        const __m128i least = _mm_set1_epi8(static_cast<char>(std::max(threshold, 0)));
        const auto reaches = [&](int32_t at) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lumas + static_cast<ptrdiff_t>(at) * 4 - 3));
            return _mm_srli_epi32(_mm_cmpeq_epi8(_mm_max_epu8(pixels, least), pixels), 24);
        };
        for (; x + 16 <= to; x += 16) {
            const __m128i low = _mm_packs_epi32(reaches(x), reaches(x + 4));
            const __m128i high = _mm_packs_epi32(reaches(x + 8), reaches(x + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rowMarks + x), _mm_packus_epi16(low, high));
        }
    }
#endif
    for (; x < to; ++x) rowMarks[x] = lumas[static_cast<ptrdiff_t>(x) * 4] >= threshold ? 0xFF : 0;
}

void twinkle(const uint8_t *source, uint8_t *result, int32_t width, int32_t height, int32_t threshold, int32_t step) {
    const int32_t reach = step - 1;
    const int32_t ring = 2 * reach + 1;
    uint8_t weight[ringRows]; // by offset + reach, offset = pixel - centre
    for (int32_t offset = -reach; offset <= reach; ++offset)
        weight[offset + reach] = static_cast<uint8_t>(offset <= 0 ? (step + offset) * step : (step - offset + 1) * step);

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
                markCentres(rowMarks, source + static_cast<ptrdiff_t>(row) * width * 4 + 3, first, last, threshold);
        };
        for (int32_t row = -reach; row < reach; ++row) mark(row);
        for (int32_t y = 0; y < height; ++y) {
            mark(y + reach);
            const uint8_t *ownMarks = marks[slotOf(y)] + largestReach;
            const uint8_t *downMarks[ringRows];
            for (int32_t offset = -reach; offset <= reach; ++offset)
                downMarks[offset + reach] = marks[slotOf(y - offset)] + largestReach;
            const ptrdiff_t at = (static_cast<ptrdiff_t>(y) * width + x0) * 4;
            int32_t c = 0;
#ifdef __SSE2__
            // Sixteen pixels' sums at once, added to their lumas: byte c of
            // the sums goes to byte 3 of pixel c.
            const __m128i zero = _mm_setzero_si128();
            for (; c + 16 <= columns; c += 16) {
                __m128i sum = zero;
                for (int32_t k = 0; k < ring; ++k) {
                    const __m128i w = _mm_set1_epi8(static_cast<char>(weight[k]));
                    const __m128i across = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ownMarks - (k - reach) + c));
                    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i *>(downMarks[k] + c));
                    sum = _mm_adds_epu8(sum, _mm_and_si128(across, w));
                    sum = _mm_adds_epu8(sum, _mm_and_si128(down, w));
                }
                const __m128i low = _mm_unpacklo_epi8(zero, sum), high = _mm_unpackhi_epi8(zero, sum);
                const __m128i spread[4] = {_mm_unpacklo_epi16(zero, low), _mm_unpackhi_epi16(zero, low),
                                           _mm_unpacklo_epi16(zero, high), _mm_unpackhi_epi16(zero, high)};
                for (int32_t q = 0; q < 4; ++q) {
                    const ptrdiff_t pixel = at + (c + 4 * q) * 4;
                    const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + pixel));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(result + pixel), _mm_adds_epu8(from, spread[q]));
                }
            }
#endif
            for (; c < columns; ++c) {
                uint8_t sum = 0;
                for (int32_t k = 0; k < ring; ++k) {
                    sum = saturatingAdd(sum, ownMarks[c - (k - reach)] & weight[k]);
                    sum = saturatingAdd(sum, downMarks[k][c] & weight[k]);
                }
                const ptrdiff_t pixel = at + c * 4;
                std::memcpy(result + pixel, source + pixel, 3);
                result[pixel + 3] = saturatingAdd(source[pixel + 3], sum);
            }
        }
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
