// Smear's row of pixels whose whole line lies inside the picture: each
// result pixel is the weighted mean of its `samples` samples at fixed
// distances, sample k weighing samples + 1 - k, bytes 1..3 divided by the
// one weight sum through its exact reciprocal and byte 0 kept from the
// target. The plain row, one pixel at a time, and the SSE2 and AVX2 rows,
// four and eight pixels at a time through the same integer steps; all three
// give the same bytes (checked against each other in the tests).
#ifndef SMEAR_KERNEL_H
#define SMEAR_KERNEL_H

#include "op_cpu.h"
#include "op_divide.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace smear {

// The longest line a row takes; longer lines (which the host never sends)
// go pixel by pixel with their samples held at the edges.
constexpr int32_t maxLine = 64;

// The line's shape, the same for every pixel of a picture.
struct Line {
    int32_t samples = 0;
    ptrdiff_t distance[maxLine] = {}; // sample k's distance from its pixel, in pixels
    // Samples 2m and 2m + 1's weights side by side in 16-bit halves (the
    // second 0 past the last sample), as the vector rows multiply them.
    int32_t pairWeights[maxLine / 2] = {};
    op::Reciprocal perWeight{1, 1};

    int32_t weight(int32_t k) const { return k < samples ? samples + 1 - k : 0; }

    // Fills the pair weights and the reciprocal of the weight sum from
    // `samples` (2..maxLine) and the distances already set.
    void finish() {
        int32_t weightSum = 0;
        for (int32_t k = 0; k < samples; ++k) weightSum += weight(k);
        for (int32_t m = 0; 2 * m < samples; ++m) pairWeights[m] = weight(2 * m) | weight(2 * m + 1) << 16;
        perWeight =
            op::Reciprocal(static_cast<uint32_t>(weightSum), op::bitsFor(255u * static_cast<uint32_t>(weightSum)));
    }
};

// Pixels j0 .. j1 - 1 of one row: `at` is the row's first source pixel,
// `target` the row's first result pixel.
inline void smearRowPlain(const uint32_t *at, uint32_t *target, int32_t j0, int32_t j1, const Line &line) {
    const int32_t samples = std::min(line.samples, maxLine); // a Line never holds more
    for (int32_t j = j0; j < j1; ++j) {
        uint32_t sum1 = 0, sum2 = 0, sum3 = 0;
        for (int32_t k = 0; k < samples; ++k) {
            const uint32_t sample = at[j + line.distance[k]];
            const auto weight = static_cast<uint32_t>(samples + 1 - k);
            sum1 += weight * (sample >> 8 & 0xFF);
            sum2 += weight * (sample >> 16 & 0xFF);
            sum3 += weight * (sample >> 24);
        }
        target[j] = (target[j] & 0xFFu) | line.perWeight.divide(sum1) << 8 | line.perWeight.divide(sum2) << 16 |
                    line.perWeight.divide(sum3) << 24;
    }
}

// Whether the vector rows form the reciprocal's product exactly: their
// multiply takes a 32-bit multiplier (every line up to maxLine samples has
// one of at most 22 bits).
inline bool vectorRowsExact(const Line &line) { return line.perWeight.multiplier() < (uint64_t{1} << 32); }

#ifdef __SSE2__
// Four pixels at once. Two samples at a time, each pixel's four bytes are
// widened to 16 bits and interleaved with the next sample's, so that one
// multiply-add forms weight(k) x byte + weight(k + 1) x byte' per byte in
// 32-bit lanes: one register of four sums a pixel, in byte order. The sums
// are divided as the reciprocal does ((sum x multiplier) >> shift, in 64-bit
// lanes) and packed back into bytes; byte 0's quotient is dropped for the
// target's key.
inline __m128i quotientsSse2(__m128i sums, __m128i multiplier, __m128i shift) {
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(sums, multiplier), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(sums, 32), multiplier), shift);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

inline void smearRowSse2(const uint32_t *at, uint32_t *target, int32_t j0, int32_t j1, const Line &line) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i multiplier = _mm_set1_epi32(static_cast<int32_t>(line.perWeight.multiplier()));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(line.perWeight.shift()));
    const __m128i keyByte = _mm_set1_epi32(0xFF);
    const int32_t samples = std::min(line.samples, maxLine); // a Line never holds more
    int32_t j = j0;
    for (; j + 4 <= j1; j += 4) {
        __m128i sums[4] = {zero, zero, zero, zero};
        for (int32_t k = 0; k < samples; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + j + line.distance[k]));
            const __m128i b = k + 1 < samples
                                  ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + j + line.distance[k + 1]))
                                  : zero;
            const __m128i weights = _mm_set1_epi32(line.pairWeights[k / 2]);
            const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
            const __m128i bLow = _mm_unpacklo_epi8(b, zero), bHigh = _mm_unpackhi_epi8(b, zero);
            sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), weights));
            sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), weights));
            sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), weights));
            sums[3] = _mm_add_epi32(sums[3], _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), weights));
        }
        const __m128i low =
            _mm_packs_epi32(quotientsSse2(sums[0], multiplier, shift), quotientsSse2(sums[1], multiplier, shift));
        const __m128i high =
            _mm_packs_epi32(quotientsSse2(sums[2], multiplier, shift), quotientsSse2(sums[3], multiplier, shift));
        const __m128i means = _mm_packus_epi16(low, high);
        __m128i *to = reinterpret_cast<__m128i *>(target + j);
        const __m128i keys = _mm_and_si128(_mm_loadu_si128(to), keyByte);
        _mm_storeu_si128(to, _mm_or_si128(keys, _mm_andnot_si128(keyByte, means)));
    }
    smearRowPlain(at, target, j, j1, line);
}
#endif

#if OP_HAVE_AVX2_ROWS
// Eight pixels at once, the SSE2 row's steps in both 128-bit halves: the
// widening, interleaving and packing all stay within a half, so pixels 0..3
// and 4..7 go through them side by side and come out in order.
OP_TARGET_AVX2 inline __m256i quotientsAvx2(__m256i sums, __m256i multiplier, __m128i shift) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(sums, multiplier), shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sums, 32), multiplier), shift);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

OP_TARGET_AVX2 inline void smearRowAvx2(const uint32_t *at, uint32_t *target, int32_t j0, int32_t j1,
                                        const Line &line) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(line.perWeight.multiplier()));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(line.perWeight.shift()));
    const __m256i keyByte = _mm256_set1_epi32(0xFF);
    const int32_t samples = std::min(line.samples, maxLine); // a Line never holds more
    int32_t j = j0;
    for (; j + 8 <= j1; j += 8) {
        __m256i sums[4] = {zero, zero, zero, zero};
        for (int32_t k = 0; k < samples; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + j + line.distance[k]));
            const __m256i b = k + 1 < samples
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + j + line.distance[k + 1]))
                                  : zero;
            const __m256i weights = _mm256_set1_epi32(line.pairWeights[k / 2]);
            const __m256i aLow = _mm256_unpacklo_epi8(a, zero), aHigh = _mm256_unpackhi_epi8(a, zero);
            const __m256i bLow = _mm256_unpacklo_epi8(b, zero), bHigh = _mm256_unpackhi_epi8(b, zero);
            sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(aLow, bLow), weights));
            sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(aLow, bLow), weights));
            sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(aHigh, bHigh), weights));
            sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(aHigh, bHigh), weights));
        }
        const __m256i low =
            _mm256_packs_epi32(quotientsAvx2(sums[0], multiplier, shift), quotientsAvx2(sums[1], multiplier, shift));
        const __m256i high =
            _mm256_packs_epi32(quotientsAvx2(sums[2], multiplier, shift), quotientsAvx2(sums[3], multiplier, shift));
        const __m256i means = _mm256_packus_epi16(low, high);
        __m256i *to = reinterpret_cast<__m256i *>(target + j);
        const __m256i keys = _mm256_and_si256(_mm256_loadu_si256(to), keyByte);
        _mm256_storeu_si256(to, _mm256_or_si256(keys, _mm256_andnot_si256(keyByte, means)));
    }
    smearRowSse2(at, target, j, j1, line);
}
#endif

// The row through the widest form this processor and line take.
inline void smearRow(const uint32_t *at, uint32_t *target, int32_t j0, int32_t j1, const Line &line) {
#ifdef __SSE2__
    if (op::sse2() && vectorRowsExact(line)) {
#if OP_HAVE_AVX2_ROWS
        if (op::avx2()) return smearRowAvx2(at, target, j0, j1, line);
#endif
        return smearRowSse2(at, target, j0, j1, line);
    }
#endif
    smearRowPlain(at, target, j0, j1, line);
}

} // namespace smear

#endif // SMEAR_KERNEL_H
