// Exact divisions by a divisor fixed for a whole render, without a division
// per pixel: a reciprocal multiplication for bounded numerators, and the
// table of a two-source mix weighted d and n - d over n.
#ifndef OP_DIVIDE_H
#define OP_DIVIDE_H

#include <cstdint>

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

} // namespace op

#endif // OP_DIVIDE_H
