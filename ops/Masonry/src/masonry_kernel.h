// Masonry's shrink of one row of tiles whose boxes all have one size: the
// boxes' column sums (bytes 1 and 3 side by side in the 16-bit halves of
// one word, byte 2 alone in another) added over the box's columns and
// divided by the one pixel count through its exact reciprocal. The plain
// row, one tile at a time, and the SSE2 row, four tiles at a time through
// the same integer steps; both give the same bytes (checked against each
// other in the tests). Beside it, the column sums and the laying of bricks,
// plain and built for AVX2.
#ifndef MASONRY_KERNEL_H
#define MASONRY_KERNEL_H

#include "op_cpu.h"
#include "op_divide.h"

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace masonry {

// What a row of boxes of one size reads: the column sums of the boxes' rows
// (by area column), the box width, and the reciprocal of the box's pixel
// count, for sums of up to 257 pixels of 255.
struct UniformBoxes {
    const uint32_t *sums13;
    const uint32_t *sums2;
    int32_t boxWidth;
    op::Reciprocal perCount;
};

// Tiles 0 .. tiles - 1 of the row: tile t averages columns t x boxWidth ..
// (t + 1) x boxWidth - 1; its bytes 1..3 are the truncated means, byte 0
// is 0.
inline void boxRowPlain(const UniformBoxes &boxes, uint32_t *tileRow, int32_t first, int32_t tiles) {
    for (int32_t t = first; t < tiles; ++t) {
        const ptrdiff_t x0 = static_cast<ptrdiff_t>(t) * boxes.boxWidth;
        uint32_t sum13 = 0, sum2 = 0;
        for (int32_t b = 0; b < boxes.boxWidth; ++b) sum13 += boxes.sums13[x0 + b], sum2 += boxes.sums2[x0 + b];
        tileRow[t] = boxes.perCount.divide(sum13 & 0xFFFF) << 8 | boxes.perCount.divide(sum2) << 16 |
                     boxes.perCount.divide(sum13 >> 16) << 24;
    }
}

// Whether the SSE2 row forms the reciprocal's product exactly: its
// multiply takes a 32-bit multiplier (boxes of up to 257 pixels have one of
// at most 18 bits).
inline bool vectorRowExact(const UniformBoxes &boxes) { return boxes.perCount.multiplier() < (uint64_t{1} << 32); }

#ifdef __SSE2__
// (x x multiplier) >> shift in each 32-bit lane, through 64-bit products.
inline __m128i quotients(__m128i x, __m128i multiplier, __m128i shift) {
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(x, multiplier), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), multiplier), shift);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Four tiles at once: box widths of two (tiles half the area's width, the
// commonest) add neighbouring column sums by picking the even and odd lanes
// of eight; other widths add each of the four boxes' columns in lanes.
inline void boxRowSse2(const UniformBoxes &boxes, uint32_t *tileRow, int32_t first, int32_t tiles) {
    const __m128i multiplier = _mm_set1_epi32(static_cast<int32_t>(boxes.perCount.multiplier()));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(boxes.perCount.shift()));
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const int32_t width = boxes.boxWidth;
    const auto pairSums = [](const uint32_t *sums) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sums)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + 4)));
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    int32_t t = first;
    for (; t + 4 <= tiles; t += 4) {
        const ptrdiff_t x0 = static_cast<ptrdiff_t>(t) * width;
        __m128i sum13, sum2;
        if (width == 2) {
            sum13 = pairSums(boxes.sums13 + x0);
            sum2 = pairSums(boxes.sums2 + x0);
        } else {
            sum13 = sum2 = _mm_setzero_si128();
            for (int32_t b = 0; b < width; ++b) {
                const ptrdiff_t x = x0 + b;
                sum13 = _mm_add_epi32(sum13, _mm_setr_epi32(static_cast<int32_t>(boxes.sums13[x]),
                                                            static_cast<int32_t>(boxes.sums13[x + width]),
                                                            static_cast<int32_t>(boxes.sums13[x + 2 * width]),
                                                            static_cast<int32_t>(boxes.sums13[x + 3 * width])));
                sum2 = _mm_add_epi32(sum2, _mm_setr_epi32(static_cast<int32_t>(boxes.sums2[x]),
                                                          static_cast<int32_t>(boxes.sums2[x + width]),
                                                          static_cast<int32_t>(boxes.sums2[x + 2 * width]),
                                                          static_cast<int32_t>(boxes.sums2[x + 3 * width])));
            }
        }
        const __m128i mean1 = quotients(_mm_and_si128(sum13, low16), multiplier, shift);
        const __m128i mean2 = quotients(sum2, multiplier, shift);
        const __m128i mean3 = quotients(_mm_srli_epi32(sum13, 16), multiplier, shift);
        const __m128i pixels =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(mean1, 8), _mm_slli_epi32(mean2, 16)), _mm_slli_epi32(mean3, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tileRow + t), pixels);
    }
    boxRowPlain(boxes, tileRow, t, tiles);
}
#endif

// The column sums of a row of boxes: for every area column x, bytes 1 and 3
// of rows 0 .. rows - 1 (rows >= 1, `stride` pixels apart from `first`)
// summed side by side in the 16-bit halves of sums13[x], byte 2 in
// sums2[x]; the sums of up to 257 pixels. The first row is stored and the
// others added, so the sums need no clearing.
//
// The laying of bricks: bytes 1..3 of `count` pixels from the tile, each
// key kept.
//
// Both are plain loops the compiler vectorises; the AVX2 rows are the same
// loops built for AVX2 (always inlined into a function built for it), so
// they take eight pixels a step where the plain build takes four.
__attribute__((always_inline)) inline void columnSumsPlain(const uint32_t *first, ptrdiff_t stride, int32_t rows,
                                                           int32_t width, uint32_t *sums13, uint32_t *sums2) {
    for (int32_t x = 0; x < width; ++x) {
        sums13[x] = first[x] >> 8 & 0x00FF00FFu;
        sums2[x] = first[x] >> 16 & 0xFF;
    }
    for (int32_t r = 1; r < rows; ++r) {
        const uint32_t *row = first + r * stride;
        for (int32_t x = 0; x < width; ++x) {
            sums13[x] += row[x] >> 8 & 0x00FF00FFu;
            sums2[x] += row[x] >> 16 & 0xFF;
        }
    }
}

__attribute__((always_inline)) inline void layBricksPlain(uint32_t *row, const uint32_t *tileRow, int32_t count) {
    for (int32_t c = 0; c < count; ++c) row[c] = (row[c] & 0xFFu) | (tileRow[c] & 0xFFFFFF00u);
}

#if OP_HAVE_AVX2_ROWS
OP_TARGET_AVX2 inline void columnSumsAvx2(const uint32_t *first, ptrdiff_t stride, int32_t rows, int32_t width,
                                          uint32_t *sums13, uint32_t *sums2) {
    columnSumsPlain(first, stride, rows, width, sums13, sums2);
}

OP_TARGET_AVX2 inline void layBricksAvx2(uint32_t *row, const uint32_t *tileRow, int32_t count) {
    layBricksPlain(row, tileRow, count);
}
#endif

inline void columnSums(const uint32_t *first, ptrdiff_t stride, int32_t rows, int32_t width, uint32_t *sums13,
                       uint32_t *sums2) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return columnSumsAvx2(first, stride, rows, width, sums13, sums2);
#endif
    columnSumsPlain(first, stride, rows, width, sums13, sums2);
}

inline void layBricks(uint32_t *row, const uint32_t *tileRow, int32_t count) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return layBricksAvx2(row, tileRow, count);
#endif
    layBricksPlain(row, tileRow, count);
}

inline void boxRow(const UniformBoxes &boxes, uint32_t *tileRow, int32_t tiles) {
#ifdef __SSE2__
    if (op::sse2() && vectorRowExact(boxes)) return boxRowSse2(boxes, tileRow, 0, tiles);
#endif
    boxRowPlain(boxes, tileRow, 0, tiles);
}

} // namespace masonry

#endif // MASONRY_KERNEL_H
