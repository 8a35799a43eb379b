// Squeeze's mix of a run of pixels of the two sources: bytes 1..3 of each
// pair weighted n - d and d over n (truncated), byte 0 kept from the target
// or 0. The plain run, one pixel at a time through the mix's table, and the
// SSE2 run, four pixels at a time through its exact lanes; both give the
// same bytes (checked against each other in the tests), as does the AVX2
// run, eight pixels at a time.
#ifndef SQUEEZE_KERNEL_H
#define SQUEEZE_KERNEL_H

#include "op_cpu.h"
#include "op_divide.h"

#include <algorithm>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace squeeze {

// Bytes 1..3 of a pixel from the same bytes of both sources, in bytes 1..3
// of the value; byte 0 is 0.
inline uint32_t mixPixel(uint32_t outgoing, uint32_t incoming, const op::WeightedMix &weights) {
    const auto byte = [&](int shift) {
        return static_cast<uint32_t>(
                   weights.mix(static_cast<uint8_t>(outgoing >> shift), static_cast<uint8_t>(incoming >> shift)))
               << shift;
    };
    return byte(8) | byte(16) | byte(24);
}

// Pixels first .. count - 1: to[k] is the mix of outgoing[k] and
// incoming[k], with the key to[k] held when KeepKeys, else 0.
template <bool KeepKeys>
inline void mixRunPlain(const uint32_t *outgoing, const uint32_t *incoming, uint32_t *to, int32_t first, int32_t count,
                        const op::WeightedMix &weights) {
    for (int32_t k = first; k < count; ++k)
        to[k] = (KeepKeys ? to[k] & 0xFFu : 0u) | mixPixel(outgoing[k], incoming[k], weights);
}

#ifdef __SSE2__
template <bool KeepKeys>
inline void mixRunSse2(const uint32_t *outgoing, const uint32_t *incoming, uint32_t *to, int32_t first, int32_t count,
                       const op::Mixes &mixes) {
    const __m128i keyByte = _mm_set1_epi32(0xFF);
    int32_t k = first;
    for (; k + 4 <= count; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(outgoing + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(incoming + k));
        __m128i mixed = _mm_andnot_si128(keyByte, mixes.lanes.mixBytes(a, b));
        if (KeepKeys)
            mixed =
                _mm_or_si128(mixed, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(to + k)), keyByte));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), mixed);
    }
    mixRunPlain<KeepKeys>(outgoing, incoming, to, k, count, mixes.table);
}
#endif

#if OP_HAVE_AVX2_ROWS
// Eight pixels at a time through AVX2, the rest as the SSE2 run.
template <bool KeepKeys>
OP_TARGET_AVX2 inline void mixRunAvx2(const uint32_t *outgoing, const uint32_t *incoming, uint32_t *to, int32_t first,
                                      int32_t count, const op::Mixes &mixes) {
    const __m256i keyByte = _mm256_set1_epi32(0xFF);
    int32_t k = first;
    for (; k + 8 <= count; k += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outgoing + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(incoming + k));
        __m256i mixed = _mm256_andnot_si256(keyByte, mixes.lanes.mixBytes(a, b));
        if (KeepKeys)
            mixed = _mm256_or_si256(
                mixed, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(to + k)), keyByte));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + k), mixed);
    }
    mixRunSse2<KeepKeys>(outgoing, incoming, to, k, count, mixes);
}
#endif

// The run through AVX2 or SSE2 where the target has them and the extent is
// one their lanes take exactly.
template <bool KeepKeys>
inline void mixRun(const uint32_t *outgoing, const uint32_t *incoming, uint32_t *to, int32_t count,
                   const op::Mixes &mixes) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2() && mixes.lanes.exact()) return mixRunAvx2<KeepKeys>(outgoing, incoming, to, 0, count, mixes);
#endif
#ifdef __SSE2__
    if (op::sse2() && mixes.lanes.exact()) return mixRunSse2<KeepKeys>(outgoing, incoming, to, 0, count, mixes);
#endif
    mixRunPlain<KeepKeys>(outgoing, incoming, to, 0, count, mixes.table);
}

// The spread of a horizontal run: result pixels x0 .. x1 - 1 of a row take
// bytes 1..3 of band[((start + x step) >> 8) - low], band holding the run's
// `count` mixed band columns from column `low` on, with the key each pixel
// held. The band is never wider than the picture (|step| <= 256), so the
// band columns of neighbouring result pixels are the same or next to one
// another.
struct Spread {
    const uint32_t *band;
    int32_t low;
    int32_t start8_8, step8_8;
    int32_t count;
};

inline void spreadPlain(const Spread &spread, uint32_t *outRow, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x)
        outRow[x] = (outRow[x] & 0xFFu) |
                    (spread.band[((spread.start8_8 + x * spread.step8_8) >> 8) - spread.low] & 0xFFFFFF00u);
}

#if OP_HAVE_AVX2_ROWS
// Eight pixels at once: the eight band columns formed in lanes by the same
// products and shifts. With |step| <= 256 they lie within eight columns of
// the lowest (the first or the last of the eight), so eight band pixels
// from there (or, near the band's end, the band's last eight) are loaded
// and put in place by one permutation. A band of fewer than eight columns
// is read from a copy padded to eight.
OP_TARGET_AVX2 inline void spreadAvx2(const Spread &spread, uint32_t *outRow, int32_t x0, int32_t x1) {
    uint32_t padded[8] = {};
    const uint32_t *band = spread.band;
    int32_t count = spread.count;
    if (count < 8) {
        std::copy_n(band, std::max(count, 0), padded);
        band = padded;
        count = 8;
    }
    const __m256i keyByte = _mm256_set1_epi32(0xFF);
    const __m256i step = _mm256_set1_epi32(spread.step8_8);
    const __m256i start = _mm256_set1_epi32(spread.start8_8);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t x = x0;
    for (; x + 8 <= x1; x += 8) {
        const int32_t first = (spread.start8_8 + x * spread.step8_8) >> 8;
        const int32_t last = (spread.start8_8 + (x + 7) * spread.step8_8) >> 8;
        const int32_t from = std::min(std::min(first, last) - spread.low, count - 8);
        const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
        const __m256i at =
            _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(start, _mm256_mullo_epi32(columns, step)), 8),
                             _mm256_set1_epi32(from + spread.low));
        const __m256i near = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(band + from));
        const __m256i mixed = _mm256_permutevar8x32_epi32(near, at);
        __m256i *to = reinterpret_cast<__m256i *>(outRow + x);
        const __m256i keys = _mm256_and_si256(_mm256_loadu_si256(to), keyByte);
        _mm256_storeu_si256(to, _mm256_or_si256(keys, _mm256_andnot_si256(keyByte, mixed)));
    }
    spreadPlain(spread, outRow, x, x1);
}
#endif

inline void spreadRun(const Spread &spread, uint32_t *outRow, int32_t x0, int32_t x1) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return spreadAvx2(spread, outRow, x0, x1);
#endif
    spreadPlain(spread, outRow, x0, x1);
}

} // namespace squeeze

#endif // SQUEEZE_KERNEL_H
