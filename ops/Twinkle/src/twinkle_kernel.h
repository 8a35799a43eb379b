// Twinkle's two rows: the marking of a row's star centres, and the glint row
// that gathers each result pixel's sum from the marks around it and adds it
// to the pixel's luma. Each has its plain form beside its vector forms (SSE2,
// and for the glint row AVX2, chosen once per process); all give the same
// bytes (checked against each other in the tests).
#ifndef TWINKLE_KERNEL_H
#define TWINKLE_KERNEL_H

#include "op_cpu.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace twinkle {

// The marks of a row: 0xFF where a pixel is a star centre, else 0.
//
// Marks columns x from..to - 1 of a centre row (lumas: its pixels' luma
// bytes, four bytes apart, by x) into rowMarks (by x).
inline void markCentresPlain(uint8_t *rowMarks, const uint8_t *lumas, int32_t from, int32_t to, int32_t threshold) {
    for (int32_t x = from; x < to; ++x) rowMarks[x] = lumas[static_cast<ptrdiff_t>(x) * 4] >= threshold ? 0xFF : 0;
}

#ifdef __SSE2__
// Sixteen pixels' lumas at once; a threshold above 255 marks nothing and
// one below 0 everything, as 0 does.
inline void markCentresSse2(uint8_t *rowMarks, const uint8_t *lumas, int32_t from, int32_t to, int32_t threshold) {
    int32_t x = from;
    if (threshold <= 255) {
        const __m128i least = _mm_set1_epi8(static_cast<char>(std::max(threshold, 0)));
        const auto reaches = [&](int32_t at) {
            const __m128i pixels =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(lumas + static_cast<ptrdiff_t>(at) * 4 - 3));
            return _mm_srli_epi32(_mm_cmpeq_epi8(_mm_max_epu8(pixels, least), pixels), 24);
        };
        for (; x + 16 <= to; x += 16) {
            const __m128i low = _mm_packs_epi32(reaches(x), reaches(x + 4));
            const __m128i high = _mm_packs_epi32(reaches(x + 8), reaches(x + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rowMarks + x), _mm_packus_epi16(low, high));
        }
    }
    markCentresPlain(rowMarks, lumas, x, to, threshold);
}
#endif

inline void markCentres(uint8_t *rowMarks, const uint8_t *lumas, int32_t from, int32_t to, int32_t threshold) {
#ifdef __SSE2__
    if (op::sse2()) return markCentresSse2(rowMarks, lumas, from, to, threshold);
#endif
    markCentresPlain(rowMarks, lumas, from, to, threshold);
}

// What a glint row reads: the marks of its own row (by column, valid from
// -reach to columns + reach - 1), the marks of the rows at vertical offsets
// -reach..reach (down[offset + reach], by column), and the arm's addition
// at each offset (weight[offset + reach]); ring = 2 reach + 1.
struct Around {
    const uint8_t *own;
    const uint8_t *const *down;
    const uint8_t *weight;
    int32_t reach;
};

inline uint8_t saturatingAdd(uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::min(a + b, 255)); }

// Columns c0 .. columns - 1 of one row: result pixel c is source pixel c
// with its luma (byte 3) raised by the saturating sum of the weights of the
// marks around it, the sum itself saturating as it is formed. `source` and
// `result` address column 0 of the row.
inline void glintRowPlain(const Around &around, const uint8_t *source, uint8_t *result, int32_t c0, int32_t columns) {
    const int32_t reach = around.reach, ring = 2 * reach + 1;
    for (int32_t c = c0; c < columns; ++c) {
        uint8_t sum = 0;
        for (int32_t k = 0; k < ring; ++k) {
            sum = saturatingAdd(sum, around.own[c - (k - reach)] & around.weight[k]);
            sum = saturatingAdd(sum, around.down[k][c] & around.weight[k]);
        }
        const ptrdiff_t pixel = static_cast<ptrdiff_t>(c) * 4;
        std::memcpy(result + pixel, source + pixel, 3);
        result[pixel + 3] = saturatingAdd(source[pixel + 3], sum);
    }
}

#ifdef __SSE2__
// Sixteen pixels' sums at once, added to their lumas: byte c of the sums
// goes to byte 3 of pixel c.
inline void glintRowSse2(const Around &around, const uint8_t *source, uint8_t *result, int32_t c0, int32_t columns) {
    const int32_t reach = around.reach, ring = 2 * reach + 1;
    const __m128i zero = _mm_setzero_si128();
    int32_t c = c0;
    for (; c + 16 <= columns; c += 16) {
        __m128i sum = zero;
        for (int32_t k = 0; k < ring; ++k) {
            const __m128i w = _mm_set1_epi8(static_cast<char>(around.weight[k]));
            const __m128i across = _mm_loadu_si128(reinterpret_cast<const __m128i *>(around.own - (k - reach) + c));
            const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i *>(around.down[k] + c));
            sum = _mm_adds_epu8(sum, _mm_and_si128(across, w));
            sum = _mm_adds_epu8(sum, _mm_and_si128(down, w));
        }
        const __m128i low = _mm_unpacklo_epi8(zero, sum), high = _mm_unpackhi_epi8(zero, sum);
        const __m128i spread[4] = {_mm_unpacklo_epi16(zero, low), _mm_unpackhi_epi16(zero, low),
                                   _mm_unpacklo_epi16(zero, high), _mm_unpackhi_epi16(zero, high)};
        for (int32_t q = 0; q < 4; ++q) {
            const ptrdiff_t pixel = static_cast<ptrdiff_t>(c + 4 * q) * 4;
            const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + pixel));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(result + pixel), _mm_adds_epu8(from, spread[q]));
        }
    }
    glintRowPlain(around, source, result, c, columns);
}
#endif

#if OP_HAVE_AVX2_ROWS
// Thirty-two pixels' sums at once; each eight sums are widened to the luma
// bytes of eight pixels (a byte to bits 24..31 of a 32-bit lane).
OP_TARGET_AVX2 inline void glintRowAvx2(const Around &around, const uint8_t *source, uint8_t *result, int32_t c0,
                                        int32_t columns) {
    const int32_t reach = around.reach, ring = 2 * reach + 1;
    int32_t c = c0;
    for (; c + 32 <= columns; c += 32) {
        __m256i sum = _mm256_setzero_si256();
        for (int32_t k = 0; k < ring; ++k) {
            const __m256i w = _mm256_set1_epi8(static_cast<char>(around.weight[k]));
            const __m256i across = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(around.own - (k - reach) + c));
            const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(around.down[k] + c));
            sum = _mm256_adds_epu8(sum, _mm256_and_si256(across, w));
            sum = _mm256_adds_epu8(sum, _mm256_and_si256(down, w));
        }
        const __m128i halves[2] = {_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)};
        for (int32_t q = 0; q < 4; ++q) {
            const __m128i eight = q % 2 == 0 ? halves[q / 2] : _mm_srli_si128(halves[q / 2], 8);
            const __m256i spread = _mm256_slli_epi32(_mm256_cvtepu8_epi32(eight), 24);
            const ptrdiff_t pixel = static_cast<ptrdiff_t>(c + 8 * q) * 4;
            const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + pixel));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(result + pixel), _mm256_adds_epu8(from, spread));
        }
    }
    glintRowSse2(around, source, result, c, columns);
}
#endif

inline void glintRow(const Around &around, const uint8_t *source, uint8_t *result, int32_t c0, int32_t columns) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return glintRowAvx2(around, source, result, c0, columns);
#endif
#ifdef __SSE2__
    if (op::sse2()) return glintRowSse2(around, source, result, c0, columns);
#endif
    glintRowPlain(around, source, result, c0, columns);
}

} // namespace twinkle

#endif // TWINKLE_KERNEL_H
