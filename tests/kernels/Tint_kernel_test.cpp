// Tint's vector rows against its plain row, byte for byte.
#include "guarded_row.h"
#include "tint_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using RowFunction = void (*)(tint::TurnCache &, uint32_t *, size_t, size_t, double);

std::unique_ptr<tint::TurnCache> emptyCache() {
    auto cache = std::make_unique<tint::TurnCache>();
    std::memset(cache->turned, 0, sizeof cache->turned);
    return cache;
}

// Rows of 1..64 pixels at every offset off the vectors' alignment, between
// guard words, whose bytes are random, near grey (the bounds of
// the grey test), dark or bright, each turned by both rows from an empty
// cache and again from the cache the first turn filled (groups whose pairs
// are all computed take the vector steps), at several angles.
void expectRowAgrees(RowFunction row, const char *name) {
    std::mt19937 random(6);
    const auto nearBound = [&] { return static_cast<uint32_t>(122 + random() % 13); }; // 122..134
    for (const double angle : {0.0, 1.0, 3.14159265, 6.0}) {
        auto plainCache = emptyCache(), vectorCache = emptyCache();
        for (int32_t width = 1; width <= 64; ++width) {
            std::vector<uint32_t> pixels(width);
            for (uint32_t &pixel : pixels) {
                pixel = static_cast<uint32_t>(random());
                if (random() % 2) pixel = (pixel & 0xFF0000FFu) | nearBound() << 8 | nearBound() << 16;
                if (random() % 4 == 0) pixel = (pixel & 0x00FFFFFFu) | static_cast<uint32_t>(30 + random() % 4) << 24;
                if (random() % 8 == 0) pixel |= 0xFF00u; // pair 255 x: the last entries of the cache
            }
            for (int pass = 0; pass < 2; ++pass)
                for (const size_t offset : kerneltest::offsets) {
                    kerneltest::GuardedRow<uint32_t> plain(pixels, offset, 0xDEADBEEFu),
                        vector(pixels, offset, 0xDEADBEEFu);
                    tint::turnRowPlain(*plainCache, plain.data(), 0, pixels.size(), angle);
                    row(*vectorCache, vector.data(), 0, pixels.size(), angle);
                    ASSERT_EQ(vector.row(), plain.row()) << name << ": angle " << angle << " width " << width
                                                         << " pass " << pass << " offset " << offset;
                    ASSERT_TRUE(vector.guardsIntact()) << name << ": width " << width << " offset " << offset;
                }
        }
    }
}

#ifdef __SSE2__
TEST(TintRow, Sse2AgreesWithPlain) { expectRowAgrees(tint::turnRowSse2, "SSE2"); }
#endif

#if OP_HAVE_AVX2_ROWS
TEST(TintRow, Avx2AgreesWithPlain) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    expectRowAgrees(tint::turnRowAvx2, "AVX2");
}
#endif

} // namespace
