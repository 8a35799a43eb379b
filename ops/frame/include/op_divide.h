// Exact divisions by a divisor fixed for a whole render, without a division
// per pixel: a reciprocal multiplication for bounded numerators, and the
// table of a two-source mix weighted d and n - d over n.
#ifndef OP_DIVIDE_H
#define OP_DIVIDE_H

#include "op_cpu.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace op {

// floor(x / divisor) as (x * multiplier) >> shift, for every x below
// 2^numeratorBits (numeratorBits <= 31, divisor >= 1).
//
// With l = ceil(log2 divisor), shift = numeratorBits + l and multiplier =
// ceil(2^shift / divisor), multiplier x divisor = 2^shift + e with
// 0 <= e < divisor, so x x multiplier / 2^shift = x / divisor + x e /
// (divisor 2^shift). The second term is below 2^numeratorBits / 2^shift =
// 2^-l <= 1 / divisor, and the fraction of x / divisor is at most
// (divisor - 1) / divisor, so the floor is never lifted to the next
// integer. The multiplier is at most 2^(numeratorBits + 1) + 1, so the
// product stays below 2^63.
class Reciprocal {
public:
    Reciprocal(uint32_t divisor, uint32_t numeratorBits) {
        uint32_t l = 0;
        while ((uint64_t{1} << l) < divisor) ++l;
        shift_ = numeratorBits + l;
        multiplier_ = ((uint64_t{1} << shift_) + divisor - 1) / divisor;
    }

    uint32_t divide(uint32_t x) const { return static_cast<uint32_t>((x * multiplier_) >> shift_); }

    // The two numbers, for vector rows that form the same product.
    uint64_t multiplier() const { return multiplier_; }
    uint32_t shift() const { return shift_; }

private:
    uint64_t multiplier_;
    uint32_t shift_;
};

// The bits a numerator up to `largest` needs: the least b with largest < 2^b.
inline uint32_t bitsFor(uint32_t largest) {
    uint32_t bits = 0;
    while (bits < 32 && (uint64_t{1} << bits) <= largest) ++bits;
    return bits;
}

// The truncated mix (a (n - d) + b d) / n of two bytes a and b, for
// 0 <= d <= n and n >= 1. The numerator is a n + (b - a) d and a n is a
// whole multiple of n, so the mix is a + floor((b - a) d / n): one entry
// per difference b - a, -255..255, made once per render.
class WeightedMix {
public:
    WeightedMix(int32_t n, int32_t d) {
        for (int32_t t = -255; t <= 255; ++t) {
            const int64_t product = static_cast<int64_t>(t) * d;
            // Floor division, rounding towards minus infinity for negative products.
            const int64_t quotient = product >= 0 ? product / n : -((-product + n - 1) / n);
            step_[t + 255] = static_cast<int16_t>(quotient);
        }
    }

    uint8_t mix(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a + step_[b - a + 255]); }

private:
    int16_t step_[511];
};

#ifdef __SSE2__
// WeightedMix's a + floor((b - a) d / n) on eight 16-bit lanes at once,
// without its table (SSE2 has no table look-up), for every n below
// largestExtent + 1.
//
// With k = 22, the steps are floor(t M / 2^k) for t = b - a: M = ceil(d 2^k
// / n) for t >= 0 and floor(d 2^k / n) for t < 0. For t >= 0, t M / 2^k is
// t d / n + t e with 0 <= e < 2^-k; for t < 0 it is t d / n + |t| e, again
// with 0 <= e < 2^-k. Either way the quotient is lifted by less than
// 255 / 2^22, which is below 1 / n for n <= 16447; t d / n is a whole
// number plus j / n with j <= n - 1, so no lift reaches the next integer and
// both floors agree with the exact one.
//
// M <= 2^22 is split as Mh 2^15 + Ml (Mh <= 128, Ml < 2^15), so the
// product's top part floor(t M / 2^15) = t Mh + floor(2t Ml / 2^16) is two
// 16-bit multiplies and fits in 16 bits (|t| Mh <= 32640); its floor over
// 2^7 is the step.
class WeightedMixLanes {
public:
    static constexpr int32_t largestExtent = 16447;

    WeightedMixLanes(int32_t n, int32_t d) : exact_(n >= 1 && n <= largestExtent && d >= 0 && d <= n) {
        if (!exact_) return;
        const uint64_t scaled = static_cast<uint64_t>(d) << 22;
        const uint64_t below = scaled / static_cast<uint64_t>(n);
        const uint64_t above = below + (scaled % static_cast<uint64_t>(n) != 0 ? 1 : 0);
        aboveHigh_ = _mm_set1_epi16(static_cast<int16_t>(above >> 15));
        aboveLow_ = _mm_set1_epi16(static_cast<int16_t>(above & 0x7FFF));
        belowHigh_ = _mm_set1_epi16(static_cast<int16_t>(below >> 15));
        belowLow_ = _mm_set1_epi16(static_cast<int16_t>(below & 0x7FFF));
    }

    // Whether the lanes give WeightedMix's results for this n and d.
    bool exact() const { return exact_; }

    // a and b: bytes in 16-bit lanes; the mix in 16-bit lanes.
    __m128i mix(__m128i a, __m128i b) const {
        const __m128i t = _mm_sub_epi16(b, a);
        const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), t);
        const __m128i high = _mm_or_si128(_mm_and_si128(negative, belowHigh_), _mm_andnot_si128(negative, aboveHigh_));
        const __m128i low = _mm_or_si128(_mm_and_si128(negative, belowLow_), _mm_andnot_si128(negative, aboveLow_));
        const __m128i top = _mm_add_epi16(_mm_mullo_epi16(t, high), _mm_mulhi_epi16(_mm_add_epi16(t, t), low));
        return _mm_add_epi16(a, _mm_srai_epi16(top, 7));
    }

    // Every byte of four pixels of each source mixed: sixteen bytes.
    __m128i mixBytes(__m128i a, __m128i b) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        return _mm_packus_epi16(low, high);
    }

#if OP_HAVE_AVX2_ROWS
    // The same steps on sixteen 16-bit lanes: AVX2's unpacks, multiplies,
    // shifts and packs work on each 128-bit half as SSE2's on a register.
    OP_TARGET_AVX2 __m256i mix(__m256i a, __m256i b) const {
        const __m256i t = _mm256_sub_epi16(b, a);
        const __m256i negative = _mm256_cmpgt_epi16(_mm256_setzero_si256(), t);
        const __m256i high = _mm256_blendv_epi8(_mm256_broadcastsi128_si256(aboveHigh_),
                                                _mm256_broadcastsi128_si256(belowHigh_), negative);
        const __m256i low = _mm256_blendv_epi8(_mm256_broadcastsi128_si256(aboveLow_),
                                               _mm256_broadcastsi128_si256(belowLow_), negative);
        const __m256i top =
            _mm256_add_epi16(_mm256_mullo_epi16(t, high), _mm256_mulhi_epi16(_mm256_add_epi16(t, t), low));
        return _mm256_add_epi16(a, _mm256_srai_epi16(top, 7));
    }

    // Every byte of eight pixels of each source mixed: 32 bytes.
    OP_TARGET_AVX2 __m256i mixBytes(__m256i a, __m256i b) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i low = mix(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i high = mix(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
        return _mm256_packus_epi16(low, high);
    }
#endif

private:
    bool exact_;
    __m128i aboveHigh_{}, aboveLow_{}, belowHigh_{}, belowLow_{};
};
#endif

// The table and, where the target has SSE2, the lanes of one mix.
struct Mixes {
    Mixes(int32_t n, int32_t d)
            : table(n, d)
#ifdef __SSE2__
              ,
              lanes(n, d)
#endif
    {
    }
    WeightedMix table;
#ifdef __SSE2__
    WeightedMixLanes lanes;
#endif
};

} // namespace op

#endif // OP_DIVIDE_H
