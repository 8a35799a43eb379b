// Tint's turn of the colour-difference pairs and its row of pixels: the
// plain row, one pixel at a time, and the SSE2 and AVX2 rows, four and eight
// pixels at a time, which choose the pixels that turn in lanes and read
// their turned pairs from the render's cache. All three give the same bytes
// (checked against each other in the tests).
#ifndef TINT_KERNEL_H
#define TINT_KERNEL_H

#include "op_cpu.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tint {

// The circle constants are deliberately these short values, not full
// precision: they decide which results land just below an integer.
constexpr double halfTurn = 3.14159265;
constexpr double fullTurn = 6.28318530718;
constexpr double neutral = 128.0;
constexpr double lowerClamp = 16.0;
constexpr double upperClamp = 240.0;
constexpr uint8_t lumaThreshold = 32;

inline double clampDifference(double value) {
    if (value > upperClamp) return upperClamp;
    if (value < lowerClamp) return lowerClamp;
    return value;
}

// The turn of one colour-difference pair (bytes 1 and 2 of a pixel), d = c1
// - 128 and e = c2 - 128 at radius r = sqrt(e e + d d), from the arc sines
// of d / r and e / r; the order of the double operations is part of the
// result. Returns the turned pair in the same byte order.
inline uint16_t turnFromArcs(double asinD, double asinE, double r, double angle) {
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
inline bool turns(uint32_t pixel) {
    const uint32_t c1 = (pixel >> 8) & 0xFF, c2 = (pixel >> 16) & 0xFF;
    const bool nearlyGrey = c1 - 124 <= 8 && c2 - 124 <= 8; // both within 124..132
    return (pixel >> 24) >= lumaThreshold && !nearlyGrey;
}

// The turn depends only on the pixel's colour pair and the render's angle,
// so each distinct pair is computed once and remembered here (128 KB; the
// render keeps one in static storage, nothing from the heap). Every turned pair has both bytes
// within 16..240, so an entry of 0 is one not yet computed (a turn that did
// give 0, from an angle that is not finite, is computed again each time,
// to the same 0). One more entry past the last, always 0, lets the AVX2
// row read each entry as the low half of a 32-bit word.
//
// A pair (d, e) and its swap (e, d) have the same r (e e + d d and d d + e e
// are the same sum) and exchange d / r and e / r, so the swap's turn is the
// pair's with its two bytes exchanged: both are stored at once.
struct TurnCache {
    uint16_t turned[65536 + 1];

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
inline uint32_t turnedPixel(TurnCache &cache, uint32_t pixel, double angle) {
    if (!turns(pixel)) return pixel;
    const uint32_t pair = (pixel >> 8) & 0xFFFF;
    uint16_t value = cache.turned[pair];
    if (value == 0) value = cache.turn(pair, angle);
    return (pixel & 0xFF0000FFu) | static_cast<uint32_t>(value) << 8;
}

// Pixels first .. count - 1 of `pixels`, turned in place.
inline void turnRowPlain(TurnCache &cache, uint32_t *pixels, size_t first, size_t count, double angle) {
    for (size_t i = first; i < count; ++i) pixels[i] = turnedPixel(cache, pixels[i], angle);
}

#ifdef __SSE2__
// Four pixels at once: which turn is found in vector lanes, each pixel's
// entry is read (an entry not yet computed reads 0), and the pixels are
// chosen without a branch. Only a group with a turning pixel whose pair is
// not yet computed goes pixel by pixel.
inline void turnRowSse2(TurnCache &cache, uint32_t *pixels, size_t first, size_t count, double angle) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i greyLow = _mm_set1_epi32(123), greyHigh = _mm_set1_epi32(133);
    const __m128i dark = _mm_set1_epi32(lumaThreshold - 1);
    const __m128i kept = _mm_set1_epi32(static_cast<int32_t>(0xFF0000FFu));
    size_t i = first;
    for (; i + 4 <= count; i += 4) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i c1 = _mm_and_si128(_mm_srli_epi32(group, 8), byteMask);
        const __m128i c2 = _mm_and_si128(_mm_srli_epi32(group, 16), byteMask);
        const __m128i grey1 = _mm_and_si128(_mm_cmpgt_epi32(c1, greyLow), _mm_cmplt_epi32(c1, greyHigh));
        const __m128i grey2 = _mm_and_si128(_mm_cmpgt_epi32(c2, greyLow), _mm_cmplt_epi32(c2, greyHigh));
        const __m128i bright = _mm_cmpgt_epi32(_mm_srli_epi32(group, 24), dark);
        const __m128i turning = _mm_andnot_si128(_mm_and_si128(grey1, grey2), bright);
        if (_mm_movemask_epi8(turning) == 0) continue;
        const auto entry = [&](size_t k) { return static_cast<int32_t>(cache.turned[(pixels[i + k] >> 8) & 0xFFFF]); };
        const __m128i values = _mm_setr_epi32(entry(0), entry(1), entry(2), entry(3));
        if (_mm_movemask_epi8(_mm_and_si128(turning, _mm_cmpeq_epi32(values, _mm_setzero_si128()))) != 0) {
            turnRowPlain(cache, pixels, i, i + 4, angle);
            continue;
        }
        const __m128i result = _mm_or_si128(_mm_and_si128(group, kept), _mm_slli_epi32(values, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i),
                         _mm_or_si128(_mm_and_si128(turning, result), _mm_andnot_si128(turning, group)));
    }
    turnRowPlain(cache, pixels, i, count, angle);
}
#endif

#if OP_HAVE_AVX2_ROWS
// Eight pixels at once, the SSE2 row's steps with the entries gathered: the
// 32-bit word at entry `pair` holds the entry in its low half (the cache's
// extra last entry keeps the word of entry 65535 inside it).
OP_TARGET_AVX2 inline void turnRowAvx2(TurnCache &cache, uint32_t *pixels, size_t first, size_t count, double angle) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i entryMask = _mm256_set1_epi32(0xFFFF);
    const __m256i greyLow = _mm256_set1_epi32(123), greyHigh = _mm256_set1_epi32(133);
    const __m256i dark = _mm256_set1_epi32(lumaThreshold - 1);
    const __m256i kept = _mm256_set1_epi32(static_cast<int32_t>(0xFF0000FFu));
    const auto *entries = reinterpret_cast<const int *>(cache.turned);
    size_t i = first;
    for (; i + 8 <= count; i += 8) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixels + i));
        const __m256i c1 = _mm256_and_si256(_mm256_srli_epi32(group, 8), byteMask);
        const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(group, 16), byteMask);
        const __m256i grey1 = _mm256_and_si256(_mm256_cmpgt_epi32(c1, greyLow), _mm256_cmpgt_epi32(greyHigh, c1));
        const __m256i grey2 = _mm256_and_si256(_mm256_cmpgt_epi32(c2, greyLow), _mm256_cmpgt_epi32(greyHigh, c2));
        const __m256i bright = _mm256_cmpgt_epi32(_mm256_srli_epi32(group, 24), dark);
        const __m256i turning = _mm256_andnot_si256(_mm256_and_si256(grey1, grey2), bright);
        if (_mm256_movemask_epi8(turning) == 0) continue;
        const __m256i pairs = _mm256_and_si256(_mm256_srli_epi32(group, 8), entryMask);
        // Byte offsets 2 x pair, scale 1: the word starting at the entry.
        const __m256i words =
            _mm256_i32gather_epi32(reinterpret_cast<const int *>(entries), _mm256_add_epi32(pairs, pairs), 1);
        const __m256i values = _mm256_and_si256(words, entryMask);
        if (_mm256_movemask_epi8(_mm256_and_si256(turning, _mm256_cmpeq_epi32(values, _mm256_setzero_si256()))) != 0) {
            turnRowPlain(cache, pixels, i, i + 8, angle);
            continue;
        }
        const __m256i result = _mm256_or_si256(_mm256_and_si256(group, kept), _mm256_slli_epi32(values, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pixels + i), _mm256_blendv_epi8(group, result, turning));
    }
    turnRowSse2(cache, pixels, i, count, angle);
}
#endif

// The row through the widest form this processor takes.
inline void turnRow(TurnCache &cache, uint32_t *pixels, size_t count, double angle) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return turnRowAvx2(cache, pixels, 0, count, angle);
#endif
#ifdef __SSE2__
    if (op::sse2()) return turnRowSse2(cache, pixels, 0, count, angle);
#endif
    turnRowPlain(cache, pixels, 0, count, angle);
}

} // namespace tint

#endif // TINT_KERNEL_H
