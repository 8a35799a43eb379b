// The frame's exact divisions by a per-render constant, checked against the
// plain division over every numerator the plug-ins can hand them.
#include "op_divide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace {

// Smear divides weight sums of 2..25 samples (s (s + 3) / 2: 5 .. 350) and
// Masonry box sizes; every divisor up to 400 is checked over every sum of
// 255-bounded bytes it can divide, which covers Smear's whole domain and
// Masonry's boxes of up to 400 pixels.
TEST(Reciprocal, EqualsDivisionForEveryByteSumOfSmallDivisors) {
    for (uint32_t divisor = 1; divisor <= 400; ++divisor) {
        const uint32_t largest = 255u * divisor;
        const op::Reciprocal reciprocal(divisor, op::bitsFor(largest));
        for (uint32_t x = 0; x <= largest; ++x)
            if (reciprocal.divide(x) != x / divisor) FAIL() << x << " / " << divisor;
    }
}

// Larger boxes: the numerators nearest the bound, where a rounded-up
// multiplier would first go wrong, and random ones, up to the largest box
// that keeps a byte sum within 31 bits.
TEST(Reciprocal, EqualsDivisionAtTheBoundsOfLargeDivisors) {
    std::mt19937 random(7);
    const uint32_t divisors[] = {401, 518400, 1u << 20, (1u << 20) + 1, 2073600, (1u << 31) / 255u};
    for (const uint32_t divisor : divisors) {
        const uint32_t bits = op::bitsFor(255u * divisor);
        ASSERT_LE(bits, 31u);
        const op::Reciprocal reciprocal(divisor, bits);
        const uint32_t top = (1u << bits) - 1;
        for (uint32_t k = 0; k < 4096; ++k) {
            const uint32_t near = top - k;
            const uint32_t multiple = (k + 1) * divisor - 1; // just below a multiple
            const uint32_t any = static_cast<uint32_t>(random()) & top;
            for (const uint32_t x : {near, multiple, multiple + 1, any}) {
                if (x > top) continue;
                ASSERT_EQ(reciprocal.divide(x), x / divisor) << x << " / " << divisor;
            }
        }
    }
}

TEST(Reciprocal, BitsForIsTheLeastWidthThatHoldsTheValue) {
    EXPECT_EQ(op::bitsFor(0), 0u);
    EXPECT_EQ(op::bitsFor(1), 1u);
    EXPECT_EQ(op::bitsFor(255), 8u);
    EXPECT_EQ(op::bitsFor(256), 9u);
    EXPECT_EQ(op::bitsFor(1275), 11u); // 255 x 5, Smear's default weight sum
    EXPECT_EQ(op::bitsFor(0xFFFFFFFFu), 32u);
}

// Every pair of bytes for every run value of small extents, and for the
// picture sizes the benchmarks use at run values spread over the run.
TEST(WeightedMix, EqualsTheTruncatedWeightedMeanForEveryBytePair) {
    const auto check = [](int32_t n, int32_t d) {
        const op::WeightedMix weights(n, d);
        for (int32_t a = 0; a < 256; ++a)
            for (int32_t b = 0; b < 256; ++b) {
                const auto plain = static_cast<uint8_t>((a * (n - d) + b * d) / n);
                if (weights.mix(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) != plain)
                    return testing::AssertionFailure() << "n " << n << " d " << d << " a " << a << " b " << b;
            }
        return testing::AssertionSuccess();
    };
    for (int32_t n = 1; n <= 9; ++n)
        for (int32_t d = 0; d <= n; ++d) ASSERT_TRUE(check(n, d));
    for (const int32_t n : {576, 720, 1080, 1920, 32767})
        for (int32_t k = 0; k <= 16; ++k) {
            ASSERT_TRUE(check(n, n * k / 16));
            ASSERT_TRUE(check(n, std::min(n, n * k / 16 + 1)));
        }
}

} // namespace
