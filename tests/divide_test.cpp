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

#ifdef __SSE2__
// The lanes' mix of every byte difference against the table's, for every run
// value of every extent up to 600, of the largest extent the lanes take, and
// of the picture sizes; all 65536 byte pairs for a few of them.
TEST(WeightedMixLanes, AgreesWithTheTableForEveryDifference) {
    const auto check = [](int32_t n, int32_t d) {
        const op::WeightedMix table(n, d);
        const op::WeightedMixLanes lanes(n, d);
        if (!lanes.exact()) return testing::AssertionFailure() << "n " << n << " d " << d << " not taken";
        alignas(16) int16_t a[8], b[8], mixed[8];
        for (int32_t t0 = -255; t0 <= 255; t0 += 8) {
            for (int32_t k = 0; k < 8; ++k) {
                const int32_t t = std::min(t0 + k, 255);
                a[k] = static_cast<int16_t>(t < 0 ? -t + k : k * 7 % (256 - t));
                b[k] = static_cast<int16_t>(a[k] + t);
            }
            _mm_store_si128(reinterpret_cast<__m128i *>(mixed),
                            lanes.mix(_mm_load_si128(reinterpret_cast<const __m128i *>(a)),
                                      _mm_load_si128(reinterpret_cast<const __m128i *>(b))));
            for (int32_t k = 0; k < 8; ++k)
                if (mixed[k] != table.mix(static_cast<uint8_t>(a[k]), static_cast<uint8_t>(b[k])))
                    return testing::AssertionFailure() << "n " << n << " d " << d << " a " << a[k] << " b " << b[k];
        }
        return testing::AssertionSuccess();
    };
    for (int32_t n = 1; n <= 600; ++n)
        for (int32_t d = 0; d <= n; ++d) ASSERT_TRUE(check(n, d));
    for (const int32_t n : {1080, 1920, op::WeightedMixLanes::largestExtent})
        for (int32_t d = 0; d <= n; ++d) ASSERT_TRUE(check(n, d));
    std::mt19937 random(7);
    for (int32_t i = 0; i < 20000; ++i) {
        const int32_t n = 1 + static_cast<int32_t>(random() % op::WeightedMixLanes::largestExtent);
        ASSERT_TRUE(check(n, static_cast<int32_t>(random() % (static_cast<uint32_t>(n) + 1))));
    }
    EXPECT_FALSE(op::WeightedMixLanes(op::WeightedMixLanes::largestExtent + 1, 1).exact());
    EXPECT_FALSE(op::WeightedMixLanes(0, 0).exact());

    // Four pixels' bytes at once, every pair of bytes.
    for (const auto &[n, d] : {std::pair{720, 360}, std::pair{1920, 1234}, std::pair{7, 3}}) {
        const op::WeightedMix table(n, d);
        const op::WeightedMixLanes lanes(n, d);
        for (int32_t a = 0; a < 256; ++a) {
            for (int32_t b0 = 0; b0 < 256; b0 += 16) {
                alignas(16) uint8_t as[16], bs[16], mixed[16];
                for (int32_t k = 0; k < 16; ++k) as[k] = static_cast<uint8_t>(a), bs[k] = static_cast<uint8_t>(b0 + k);
                _mm_store_si128(reinterpret_cast<__m128i *>(mixed),
                                lanes.mixBytes(_mm_load_si128(reinterpret_cast<const __m128i *>(as)),
                                               _mm_load_si128(reinterpret_cast<const __m128i *>(bs))));
                for (int32_t k = 0; k < 16; ++k)
                    ASSERT_EQ(mixed[k], table.mix(as[k], bs[k])) << n << " " << d << " " << a << " " << b0 + k;
            }
        }
    }
}

#if OP_HAVE_AVX2_ROWS
// The AVX2 mix of 32 bytes of each source, into `mixed`.
OP_TARGET_AVX2 void mixBytesAvx2(const op::WeightedMixLanes &lanes, const uint8_t *a, const uint8_t *b,
                                 uint8_t *mixed) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(mixed),
                        lanes.mixBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b))));
}

// The AVX2 lanes against the table: every pair of bytes (each lane meets
// other values of both bytes than its neighbours), for small extents at
// every run value and for the picture sizes and the largest extent at run
// values spread over the run.
TEST(WeightedMixLanes, Avx2AgreesWithTheTableForEveryBytePair) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const auto check = [](int32_t n, int32_t d) {
        const op::WeightedMix table(n, d);
        const op::WeightedMixLanes lanes(n, d);
        uint8_t as[32], bs[32], mixed[32];
        for (int32_t a = 0; a < 256; ++a) {
            for (int32_t b0 = 0; b0 < 256; b0 += 32) {
                for (int32_t k = 0; k < 32; ++k)
                    as[k] = static_cast<uint8_t>(a + 37 * k), bs[k] = static_cast<uint8_t>(b0 + k);
                mixBytesAvx2(lanes, as, bs, mixed);
                for (int32_t k = 0; k < 32; ++k)
                    if (mixed[k] != table.mix(as[k], bs[k]))
                        return testing::AssertionFailure()
                               << "n " << n << " d " << d << " a " << int{as[k]} << " b " << int{bs[k]};
            }
        }
        return testing::AssertionSuccess();
    };
    for (int32_t n = 1; n <= 12; ++n)
        for (int32_t d = 0; d <= n; ++d) ASSERT_TRUE(check(n, d));
    for (const int32_t n : {576, 720, 1080, 1920, op::WeightedMixLanes::largestExtent})
        for (int32_t k = 0; k <= 16; ++k) ASSERT_TRUE(check(n, n * k / 16));
}
#endif
#endif

} // namespace
