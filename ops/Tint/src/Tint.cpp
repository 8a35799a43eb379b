// Tint: turns the colour of every bright, clearly coloured pixel around the
// neutral point of the colour-difference plane, by a fixed angle or by an
// angle that runs through a full turn over the run. Luma and key stay.
#include "op_frame.h"

#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Tint,v 1.0 2014/03/23 00:00:00 operators $";
const uint32_t angleModeEntries[] = {1104, 1105, 0};

OpRangeParam fixedAngle = {OPPARAM_RANGE, 1101, 0, 1102, 0, 1, 360, 90}; // degrees
OpChoiceParam angleMode = {OPPARAM_CHOICE, 1103, OPENTRIES_STRINGS, angleModeEntries, 0}; // 0 fixed, else animated

op::TagList<2> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&fixedAngle)},
    {OPTAG_PARAM2, OP_ADDRESS(&angleMode)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Tint", 0x0B5E};

// The circle constants are deliberately these short values, not full
// precision: they decide which results land just below an integer.
constexpr double halfTurn = 3.14159265;
constexpr double fullTurn = 6.28318530718;
constexpr double neutral = 128.0;
constexpr double lowerClamp = 16.0;
constexpr double upperClamp = 240.0;
constexpr uint8_t lumaThreshold = 32;

// ---- Render -----------------------------------------------------------------

double clampDifference(double value) {
    if (value > upperClamp) return upperClamp;
    if (value < lowerClamp) return lowerClamp;
    return value;
}

// The turn of one colour-difference pair (bytes 1 and 2 of a pixel), d = c1
// - 128 and e = c2 - 128 at radius r = sqrt(e e + d d), from the arc sines
// of d / r and e / r; the order of the double operations is part of the
// result. Returns the turned pair in the same byte order.
uint16_t turnFromArcs(double asinD, double asinE, double r, double angle) {
    double ae = asinE + angle;
    double ad = asinD + angle;
    if (ae > halfTurn) ae = ae - fullTurn;
    if (ad > halfTurn) ad = ad - fullTurn;
    const double t1 = clampDifference(std::sin(ad) * r + neutral);
    const double t2 = clampDifference(std::sin(ae) * r + neutral);
    return static_cast<uint16_t>(static_cast<uint8_t>(static_cast<int32_t>(t1)) |
                                 static_cast<uint8_t>(static_cast<int32_t>(t2)) << 8);
}

// A pixel is turned when it is bright enough and at least one colour
// difference d has d x d > 16, that is |d| > 4.
bool turns(uint32_t pixel) {
    const uint32_t c1 = (pixel >> 8) & 0xFF, c2 = (pixel >> 16) & 0xFF;
    const bool nearlyGrey = c1 - 124 <= 8 && c2 - 124 <= 8; // both within 124..132
    return (pixel >> 24) >= lumaThreshold && !nearlyGrey;
}

// The turn depends only on the pixel's colour pair and the render's angle,
// so each distinct pair is computed once a render and remembered here: 128
// KB on the stack, nothing from the heap. Every turned pair has both bytes
// within 16..240, so an entry of 0 is one not yet computed (a turn that did
// give 0, from an angle that is not finite, is computed again each time,
// to the same 0).
//
// A pair (d, e) and its swap (e, d) have the same r (e e + d d and d d + e e
// are the same sum) and exchange d / r and e / r, so the swap's turn is the
// pair's with its two bytes exchanged: both are stored at once.
struct TurnCache {
    uint16_t turned[65536];

    uint16_t turn(uint32_t pair, double angle) {
        const int32_t d = static_cast<int32_t>(pair & 0xFF) - 128, e = static_cast<int32_t>(pair >> 8) - 128;
        const double dd = d;
        const double de = e;
        const double r = std::sqrt(de * de + dd * dd);
        const uint16_t value = turnFromArcs(std::asin(dd / r), std::asin(de / r), r, angle);
        turned[pair] = value;
        turned[pair >> 8 | (pair & 0xFF) << 8] = static_cast<uint16_t>(value >> 8 | value << 8);
        return value;
    }
};

// A pixel as the render leaves it.
uint32_t turnedPixel(TurnCache &cache, uint32_t pixel, double angle) {
    if (!turns(pixel)) return pixel;
    const uint32_t pair = (pixel >> 8) & 0xFFFF;
    uint16_t value = cache.turned[pair];
    if (value == 0) value = cache.turn(pair, angle);
    return (pixel & 0xFF0000FFu) | static_cast<uint32_t>(value) << 8;
}

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const double angle = angleMode.value == 0
                             ? static_cast<double>(fixedAngle.value) * fullTurn / 360.0
                             : static_cast<double>(record.position) * fullTurn / static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0) {
        TurnCache cache;
        std::memset(cache.turned, 0, sizeof cache.turned);
        uint32_t *pixels = op::pixelsOf(picture);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        size_t i = 0;
#ifdef __SSE2__
        // Four pixels at once: which turn is found in vector lanes, each
        // pixel's entry is read (an entry not yet computed reads 0), and
        // the pixels are chosen without a branch. Only a group with a
        // turning pixel whose pair is not yet computed goes pixel by pixel.
        const __m128i byteMask = _mm_set1_epi32(0xFF);
        const __m128i greyLow = _mm_set1_epi32(123), greyHigh = _mm_set1_epi32(133);
        const __m128i dark = _mm_set1_epi32(lumaThreshold - 1);
        const __m128i kept = _mm_set1_epi32(static_cast<int32_t>(0xFF0000FFu));
        for (; i + 4 <= count; i += 4) {
            const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
            const __m128i c1 = _mm_and_si128(_mm_srli_epi32(group, 8), byteMask);
            const __m128i c2 = _mm_and_si128(_mm_srli_epi32(group, 16), byteMask);
            const __m128i grey1 = _mm_and_si128(_mm_cmpgt_epi32(c1, greyLow), _mm_cmplt_epi32(c1, greyHigh));
            const __m128i grey2 = _mm_and_si128(_mm_cmpgt_epi32(c2, greyLow), _mm_cmplt_epi32(c2, greyHigh));
            const __m128i bright = _mm_cmpgt_epi32(_mm_srli_epi32(group, 24), dark);
            const __m128i turning = _mm_andnot_si128(_mm_and_si128(grey1, grey2), bright);
            if (_mm_movemask_epi8(turning) == 0) continue;
            const auto entry = [&](size_t k) {
                return static_cast<int32_t>(cache.turned[(pixels[i + k] >> 8) & 0xFFFF]);
            };
            const __m128i values = _mm_setr_epi32(entry(0), entry(1), entry(2), entry(3));
            if (_mm_movemask_epi8(_mm_and_si128(turning, _mm_cmpeq_epi32(values, _mm_setzero_si128()))) != 0) {
                for (size_t k = i; k < i + 4; ++k) pixels[k] = turnedPixel(cache, pixels[k], angle);
                continue;
            }
            const __m128i result = _mm_or_si128(_mm_and_si128(group, kept), _mm_slli_epi32(values, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i),
                             _mm_or_si128(_mm_and_si128(turning, result), _mm_andnot_si128(turning, group)));
        }
#endif
        for (; i < count; ++i) pixels[i] = turnedPixel(cache, pixels[i], angle);
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
