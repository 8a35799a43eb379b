// Squeeze's vector runs against its plain runs, byte for byte.
#include "guarded_row.h"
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
// A vector run of the mix: the SSE2 run, or the AVX2 run where the
// processor has it, keys kept or dropped.
struct MixRow {
    const char *name;
    bool avx2;
    void (*keep)(const uint32_t *, const uint32_t *, uint32_t *, int32_t, int32_t, const op::Mixes &);
    void (*drop)(const uint32_t *, const uint32_t *, uint32_t *, int32_t, int32_t, const op::Mixes &);
};

const MixRow mixRows[] = {
    {"sse2", false, squeeze::mixRunSse2<true>, squeeze::mixRunSse2<false>},
#if OP_HAVE_AVX2_ROWS
    {"avx2", true, squeeze::mixRunAvx2<true>, squeeze::mixRunAvx2<false>},
#endif
};

// Runs of 1..64 pixels at every offset off the vectors' alignment, between
// guard words, at mixes from all outgoing to all incoming, over
// extents small and as large as the lanes take, keys kept and dropped.
TEST(SqueezeRun, VectorMixesAgreeWithPlain) {
    for (const MixRow &row : mixRows) {
        if (row.avx2 && !op::detail::processorRunsAvx2()) continue;
        std::mt19937 random(4);
        for (const int32_t n : {1, 2, 3, 255, 720, 1920, 16447}) {
            for (const int32_t d : {0, 1, n / 3, n / 2, n - 1, n}) {
                const op::Mixes mixes(n, d);
                ASSERT_TRUE(mixes.lanes.exact());
                for (int32_t count = 1; count <= 64; ++count) {
                    const auto a = randomPixels(random, count), b = randomPixels(random, count);
                    const auto target = randomPixels(random, count);
                    for (const size_t offset : kerneltest::offsets) {
                        const kerneltest::GuardedRow<uint32_t> outgoing(a, offset, 1), incoming(b, offset, 2);
                        for (const bool keepKeys : {true, false}) {
                            kerneltest::GuardedRow<uint32_t> plain(target, offset, 3), vector(target, offset, 3);
                            if (keepKeys) {
                                squeeze::mixRunPlain<true>(outgoing.data(), incoming.data(), plain.data(), 0, count,
                                                           mixes.table);
                                row.keep(outgoing.data(), incoming.data(), vector.data(), 0, count, mixes);
                            } else {
                                squeeze::mixRunPlain<false>(outgoing.data(), incoming.data(), plain.data(), 0, count,
                                                            mixes.table);
                                row.drop(outgoing.data(), incoming.data(), vector.data(), 0, count, mixes);
                            }
                            ASSERT_EQ(vector.row(), plain.row())
                                << row.name << " n " << n << " d " << d << " count " << count << " offset " << offset
                                << " keys kept " << keepKeys;
                            ASSERT_TRUE(vector.guardsIntact())
                                << row.name << " count " << count << " offset " << offset;
                        }
                    }
                }
            }
        }
    }
}
#endif

#if OP_HAVE_AVX2_ROWS
// Runs of 1..64 result pixels at every offset off the vectors' alignment,
// between guard words, from every kind of band: shrinking steps,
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
            const auto target = randomPixels(random, x0 + count);
            for (const size_t offset : kerneltest::offsets) {
                const kerneltest::GuardedRow<uint32_t> from(band, offset, 1);
                kerneltest::GuardedRow<uint32_t> plain(target, offset, 3), vector(target, offset, 3);
                const squeeze::Spread spread = {from.data(), low, start, step, static_cast<int32_t>(band.size())};
                squeeze::spreadPlain(spread, plain.data(), x0, x0 + count);
                squeeze::spreadAvx2(spread, vector.data(), x0, x0 + count);
                ASSERT_EQ(vector.row(), plain.row()) << "step " << step << " count " << count << " offset " << offset;
                ASSERT_TRUE(vector.guardsIntact()) << "step " << step << " count " << count << " offset " << offset;
            }
        }
    }
}
#endif

} // namespace
