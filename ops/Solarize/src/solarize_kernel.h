// Solarize's fold of a planar 4:2:2 picture, pair by pair through RGB, the
// tent and back: the plain form, one pair at a time, an SSE2 form that
// carries eight pairs at once through the same integer steps, and an AVX2
// form carrying sixteen. All give the same bytes for every input (checked
// against each other in the tests).
#ifndef SOLARIZE_KERNEL_H
#define SOLARIZE_KERNEL_H

#include "op_cpu.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace op::solarize {

// A 16.16 channel value to a byte and through the tent. The byte is nothing
// up to 65535, 255 above 0xFFFFFF, otherwise the integer part, with no half
// unit added before the cut: that is the integer part held within 0..255 (a
// value up to 65535 has an integer part of at most 0, one above 0xFFFFFF one
// of at least 256). The tent takes 0..127 to 1..255 (2x + 1) and 128..255
// from 255 down to 1 (511 - 2x): 256 - |2x - 255|. Both without a branch, as
// the channels of real pictures cross the bends at random.
inline int32_t foldedChannel(int32_t value16_16) {
    const int32_t x = std::clamp(value16_16 >> 16, 0, 255);
    const int32_t bend = 2 * x - 255;
    return 256 - (bend < 0 ? -bend : bend);
}

// One pair to two RGB entries, folded, and back.
//
// To RGB: the pair's two lumas enter differently, the first may fall below
// black (Y0 - 16 down to -16), the second is held at black (max(Y1 - 16, 0)).
//
// Back: the second luma takes up the fraction the first one left, and the
// shared chroma is weighted 2:1 towards the pair's first pixel. For bytes
// in, every result lies within 16..235 (luma) and 44..211 (chroma), so none
// is clamped.
inline void foldPair(uint8_t &y0, uint8_t &y1, uint8_t &cb, uint8_t &cr) {
    const int32_t cbOffset = cb - 128;
    const int32_t crOffset = cr - 128;
    const int32_t luma0 = (y0 - 16) * 76910;
    const int32_t luma1 = (y1 < 16 ? 0 : y1 - 16) * 76910;
    const int32_t redTerm = 143124 * crOffset;
    const int32_t greenTerm = -67994 * crOffset - 32490 * cbOffset;
    const int32_t blueTerm = 175778 * cbOffset;
    const int32_t r0 = foldedChannel(luma0 + redTerm), g0 = foldedChannel(luma0 + greenTerm);
    const int32_t b0 = foldedChannel(luma0 + blueTerm);
    const int32_t r1 = foldedChannel(luma1 + redTerm), g1 = foldedChannel(luma1 + greenTerm);
    const int32_t b1 = foldedChannel(luma1 + blueTerm);
    const int32_t sum0 = 16863 * r0 + 32850 * g0 + 6351 * b0;
    const int32_t sum1 = 16863 * r1 + 32850 * g1 + 6351 * b1 + (sum0 & 0xFFFF);
    y0 = static_cast<uint8_t>(16 + (sum0 >> 16));
    y1 = static_cast<uint8_t>(16 + (sum1 >> 16));
    cb = static_cast<uint8_t>(128 + ((-4818 * r0 - 9527 * g0 + 14345 * b0 - 2409 * r1 - 4763 * g1 + 7172 * b1) >> 16));
    cr = static_cast<uint8_t>(128 + ((14345 * r0 - 12045 * g0 - 2300 * b0 + 7172 * r1 - 6023 * g1 - 1150 * b1) >> 16));
}

// The picture's groups of 16 pixels: the luma cursor two bytes a pair, the
// chroma cursor one byte a pair (its Cr byte 8 further on) and 8 more after
// each group. No cursor moves at a row's end: rows follow one another in
// both planes, so `groups` groups (width / 16 a row) lie back to back.
inline void foldGroupsPlain(uint8_t *luma, uint8_t *chroma, int64_t groups) {
    for (int64_t group = 0; group < groups; ++group, luma += 16, chroma += 16) {
        // The group's eight pairs side by side, so that the compiler can
        // carry several pairs through the same steps at once.
        uint8_t y0[8], y1[8], cb[8], cr[8];
        for (int32_t k = 0; k < 8; ++k)
            y0[k] = luma[2 * k], y1[k] = luma[2 * k + 1], cb[k] = chroma[k], cr[k] = chroma[k + 8];
        for (int32_t k = 0; k < 8; ++k) foldPair(y0[k], y1[k], cb[k], cr[k]);
        for (int32_t k = 0; k < 8; ++k)
            luma[2 * k] = y0[k], luma[2 * k + 1] = y1[k], chroma[k] = cb[k], chroma[k + 8] = cr[k];
    }
}

#ifdef __SSE2__
// The same steps on the eight pairs of a group at once, in 16-bit lanes
// where the values fit and 32-bit lanes for the 16.16 sums. SSE2 multiplies
// 32-bit lanes only through 16-bit halves, so each multiplier above 16 bits
// is split as k x 65536 + m with |m| < 32768: a x (k 65536 + m) + b x (...)
// is (k a + ...) 65536 + (m a + ...), whose 16.16 integer part is the 16-bit
// sum k a + ... plus the integer part of the small products' sum, which
// _mm_madd_epi16 forms exactly. The back conversion's multipliers fit in 16
// bits except 32850, taken as 16425 twice.
namespace detail {

// a x ka + b x kb for the eight lanes of a and b, as two halves of four
// 32-bit sums.
struct Sums {
    __m128i low, high;
};

inline Sums products(__m128i a, __m128i b, int16_t ka, int16_t kb) {
    const __m128i k = _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16) | static_cast<uint16_t>(ka)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}

inline Sums plus(Sums a, Sums b) { return {_mm_add_epi32(a.low, b.low), _mm_add_epi32(a.high, b.high)}; }

// The 16.16 integer parts of eight sums, as 16-bit lanes (they are small).
inline __m128i integerParts(Sums s) { return _mm_packs_epi32(_mm_srai_epi32(s.low, 16), _mm_srai_epi32(s.high, 16)); }

// A channel whose 16.16 value is whole x 65536 + fraction sums, folded.
inline __m128i folded(__m128i whole, Sums fraction) {
    __m128i x = _mm_add_epi16(whole, integerParts(fraction));
    x = _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), _mm_set1_epi16(255));
    const __m128i bend = _mm_sub_epi16(_mm_add_epi16(x, x), _mm_set1_epi16(255));
    const __m128i size = _mm_max_epi16(bend, _mm_sub_epi16(_mm_setzero_si128(), bend));
    return _mm_sub_epi16(_mm_set1_epi16(256), size);
}

// The low byte of each 16-bit lane's base + integer part of the sums.
inline __m128i resultBytes(Sums s, int16_t base) {
    return _mm_and_si128(_mm_add_epi16(integerParts(s), _mm_set1_epi16(base)), _mm_set1_epi16(0xFF));
}

} // namespace detail

inline void foldGroupsSse2(uint8_t *luma, uint8_t *chroma, int64_t groups) {
    using namespace detail;
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    for (int64_t group = 0; group < groups; ++group, luma += 16, chroma += 16) {
        const __m128i lumas = _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma));
        const __m128i chromas = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chroma));
        const __m128i a0 = _mm_sub_epi16(_mm_and_si128(lumas, lowByte), _mm_set1_epi16(16));
        const __m128i a1 = _mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(lumas, 8), _mm_set1_epi16(16)), zero);
        const __m128i cbo = _mm_sub_epi16(_mm_unpacklo_epi8(chromas, zero), _mm_set1_epi16(128));
        const __m128i cro = _mm_sub_epi16(_mm_unpackhi_epi8(chromas, zero), _mm_set1_epi16(128));

        // 76910 = 65536 + 11374, 143124 = 2 x 65536 + 12052,
        // -67994 = -65536 - 2458, 175778 = 3 x 65536 - 20830.
        const Sums greenChroma = products(cbo, zero, -32490, 0);
        const __m128i redWhole = _mm_add_epi16(cro, cro);
        const __m128i blueWhole = _mm_add_epi16(_mm_add_epi16(cbo, cbo), cbo);
        const __m128i r0 = folded(_mm_add_epi16(a0, redWhole), products(a0, cro, 11374, 12052));
        const __m128i g0 = folded(_mm_sub_epi16(a0, cro), plus(products(a0, cro, 11374, -2458), greenChroma));
        const __m128i b0 = folded(_mm_add_epi16(a0, blueWhole), products(a0, cbo, 11374, -20830));
        const __m128i r1 = folded(_mm_add_epi16(a1, redWhole), products(a1, cro, 11374, 12052));
        const __m128i g1 = folded(_mm_sub_epi16(a1, cro), plus(products(a1, cro, 11374, -2458), greenChroma));
        const __m128i b1 = folded(_mm_add_epi16(a1, blueWhole), products(a1, cbo, 11374, -20830));

        const Sums sum0 = plus(products(r0, g0, 16863, 16425), products(g0, b0, 16425, 6351));
        const __m128i fractionMask = _mm_set1_epi32(0xFFFF);
        const Sums carried = {_mm_and_si128(sum0.low, fractionMask), _mm_and_si128(sum0.high, fractionMask)};
        const Sums sum1 = plus(plus(products(r1, g1, 16863, 16425), products(g1, b1, 16425, 6351)), carried);
        const Sums cbSum =
            plus(plus(products(r0, g0, -4818, -9527), products(b0, r1, 14345, -2409)), products(g1, b1, -4763, 7172));
        const Sums crSum =
            plus(plus(products(r0, g0, 14345, -12045), products(b0, r1, -2300, 7172)), products(g1, b1, -6023, -1150));

        const __m128i newLumas = _mm_or_si128(resultBytes(sum0, 16), _mm_slli_epi16(resultBytes(sum1, 16), 8));
        const __m128i newChromas = _mm_packus_epi16(resultBytes(cbSum, 128), resultBytes(crSum, 128));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(luma), newLumas);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(chroma), newChromas);
    }
}
#endif

#if OP_HAVE_AVX2_ROWS
// The SSE2 steps on two groups at once: every unpack, multiply-add, pack
// and shift of AVX2 works on each 128-bit half as SSE2's on a register, so
// each half carries one group through exactly the steps above. A last odd
// group goes through SSE2.
namespace detail {

struct Sums256 {
    __m256i low, high;
};

OP_TARGET_AVX2 inline Sums256 products(__m256i a, __m256i b, int16_t ka, int16_t kb) {
    const __m256i k = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16) | static_cast<uint16_t>(ka)));
    return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k)};
}

OP_TARGET_AVX2 inline Sums256 plus(Sums256 a, Sums256 b) {
    return {_mm256_add_epi32(a.low, b.low), _mm256_add_epi32(a.high, b.high)};
}

OP_TARGET_AVX2 inline __m256i integerParts(Sums256 s) {
    return _mm256_packs_epi32(_mm256_srai_epi32(s.low, 16), _mm256_srai_epi32(s.high, 16));
}

OP_TARGET_AVX2 inline __m256i folded(__m256i whole, Sums256 fraction) {
    __m256i x = _mm256_add_epi16(whole, integerParts(fraction));
    x = _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(255));
    const __m256i bend = _mm256_sub_epi16(_mm256_add_epi16(x, x), _mm256_set1_epi16(255));
    return _mm256_sub_epi16(_mm256_set1_epi16(256), _mm256_abs_epi16(bend));
}

OP_TARGET_AVX2 inline __m256i resultBytes(Sums256 s, int16_t base) {
    return _mm256_and_si256(_mm256_add_epi16(integerParts(s), _mm256_set1_epi16(base)), _mm256_set1_epi16(0xFF));
}

} // namespace detail

OP_TARGET_AVX2 inline void foldGroupsAvx2(uint8_t *luma, uint8_t *chroma, int64_t groups) {
    using namespace detail;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    int64_t group = 0;
    for (; group + 2 <= groups; group += 2, luma += 32, chroma += 32) {
        const __m256i lumas = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(luma));
        const __m256i chromas = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chroma));
        const __m256i a0 = _mm256_sub_epi16(_mm256_and_si256(lumas, lowByte), _mm256_set1_epi16(16));
        const __m256i a1 = _mm256_max_epi16(_mm256_sub_epi16(_mm256_srli_epi16(lumas, 8), _mm256_set1_epi16(16)), zero);
        const __m256i cbo = _mm256_sub_epi16(_mm256_unpacklo_epi8(chromas, zero), _mm256_set1_epi16(128));
        const __m256i cro = _mm256_sub_epi16(_mm256_unpackhi_epi8(chromas, zero), _mm256_set1_epi16(128));

        const Sums256 greenChroma = products(cbo, zero, -32490, 0);
        const __m256i redWhole = _mm256_add_epi16(cro, cro);
        const __m256i blueWhole = _mm256_add_epi16(_mm256_add_epi16(cbo, cbo), cbo);
        const __m256i r0 = folded(_mm256_add_epi16(a0, redWhole), products(a0, cro, 11374, 12052));
        const __m256i g0 = folded(_mm256_sub_epi16(a0, cro), plus(products(a0, cro, 11374, -2458), greenChroma));
        const __m256i b0 = folded(_mm256_add_epi16(a0, blueWhole), products(a0, cbo, 11374, -20830));
        const __m256i r1 = folded(_mm256_add_epi16(a1, redWhole), products(a1, cro, 11374, 12052));
        const __m256i g1 = folded(_mm256_sub_epi16(a1, cro), plus(products(a1, cro, 11374, -2458), greenChroma));
        const __m256i b1 = folded(_mm256_add_epi16(a1, blueWhole), products(a1, cbo, 11374, -20830));

        const Sums256 sum0 = plus(products(r0, g0, 16863, 16425), products(g0, b0, 16425, 6351));
        const __m256i fractionMask = _mm256_set1_epi32(0xFFFF);
        const Sums256 carried = {_mm256_and_si256(sum0.low, fractionMask), _mm256_and_si256(sum0.high, fractionMask)};
        const Sums256 sum1 = plus(plus(products(r1, g1, 16863, 16425), products(g1, b1, 16425, 6351)), carried);
        const Sums256 cbSum =
            plus(plus(products(r0, g0, -4818, -9527), products(b0, r1, 14345, -2409)), products(g1, b1, -4763, 7172));
        const Sums256 crSum =
            plus(plus(products(r0, g0, 14345, -12045), products(b0, r1, -2300, 7172)), products(g1, b1, -6023, -1150));

        const __m256i newLumas = _mm256_or_si256(resultBytes(sum0, 16), _mm256_slli_epi16(resultBytes(sum1, 16), 8));
        const __m256i newChromas = _mm256_packus_epi16(resultBytes(cbSum, 128), resultBytes(crSum, 128));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(luma), newLumas);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(chroma), newChromas);
    }
    foldGroupsSse2(luma, chroma, groups - group);
}
#endif

// The fold of `groups` groups, through AVX2 or SSE2 where the target has
// them.
inline void foldGroups(uint8_t *luma, uint8_t *chroma, int64_t groups) {
#if OP_HAVE_AVX2_ROWS
    if (op::avx2()) return foldGroupsAvx2(luma, chroma, groups);
#endif
#ifdef __SSE2__
    if (op::sse2()) return foldGroupsSse2(luma, chroma, groups);
#endif
    foldGroupsPlain(luma, chroma, groups);
}

} // namespace op::solarize

#endif
