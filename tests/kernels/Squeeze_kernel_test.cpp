// Squeeze's vector runs against its plain runs, byte for byte.
#include "squeeze_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> randomPixels(std::mt19937 &random, size_t count) {
    std::vector<uint32_t> pixels(count);
    for (uint32_t &pixel : pixels) pixel = static_cast<uint32_t>(random());
    return pixels;
}

#ifdef __SSE2__
// Runs of 1..64 pixels at mixes from all outgoing to all incoming, over
// extents small and as large as the lanes take, keys kept and dropped.
TEST(SqueezeRun, Sse2MixAgreesWithPlain) {
    std::mt19937 random(4);
    for (const int32_t n : {1, 2, 3, 255, 720, 1920, 16447}) {
        for (const int32_t d : {0, 1, n / 3, n / 2, n - 1, n}) {
            const op::Mixes mixes(n, d);
            ASSERT_TRUE(mixes.lanes.exact());
            for (int32_t count = 1; count <= 64; ++count) {
                const auto a = randomPixels(random, count), b = randomPixels(random, count);
                const auto target = randomPixels(random, count + 1);
                auto plain = target, vector = target;
                squeeze::mixRunPlain<true>(a.data(), b.data(), plain.data(), 0, count, mixes.table);
                squeeze::mixRunSse2<true>(a.data(), b.data(), vector.data(), 0, count, mixes);
                ASSERT_EQ(vector, plain) << "n " << n << " d " << d << " count " << count << " keys kept";
                plain = target, vector = target;
                squeeze::mixRunPlain<false>(a.data(), b.data(), plain.data(), 0, count, mixes.table);
                squeeze::mixRunSse2<false>(a.data(), b.data(), vector.data(), 0, count, mixes);
                ASSERT_EQ(vector, plain) << "n " << n << " d " << d << " count " << count << " keys dropped";
            }
        }
    }
}
#endif

#if OP_HAVE_AVX2_ROWS
// Runs of 1..64 result pixels from every kind of band: shrinking steps,
// the full step of 256, a step of 0 and the small negative step.
TEST(SqueezeRun, Avx2SpreadAgreesWithPlain) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(5);
    for (const int32_t step : {256, 255, 200, 128, 37, 1, 0, -1, -3}) {
        for (int32_t count = 1; count <= 64; ++count) {
            const int32_t x0 = count % 7;
            const int32_t start = 100 * 256 + static_cast<int32_t>(random() % 256);
            const int32_t first = (start + x0 * step) >> 8, last = (start + (x0 + count - 1) * step) >> 8;
            const int32_t low = std::min(first, last);
            const auto band = randomPixels(random, static_cast<size_t>(std::max(first, last) - low + 1));
            const auto target = randomPixels(random, x0 + count + 1);
            auto plain = target, vector = target;
            const squeeze::Spread spread = {band.data(), low, start, step};
            squeeze::spreadPlain(spread, plain.data(), x0, x0 + count);
            squeeze::spreadAvx2(spread, vector.data(), x0, x0 + count);
            ASSERT_EQ(vector, plain) << "step " << step << " count " << count;
        }
    }
}
#endif

} // namespace
