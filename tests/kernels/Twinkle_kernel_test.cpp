// Twinkle's vector rows against its plain rows, byte for byte.
#include "guarded_row.h"
#include "twinkle_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using MarkFunction = void (*)(uint8_t *, const uint8_t *, int32_t, int32_t, int32_t);
using GlintFunction = void (*)(const twinkle::Around &, const uint8_t *, uint8_t *, int32_t, int32_t);

// Every width 1..64 of random lumas at every offset off the vectors'
// alignment (the pixels read and the marks written, between guard bytes), at
// thresholds that mark nothing,
// everything and some (the bounds themselves included).
void expectMarksAgree(MarkFunction mark) {
    std::mt19937 random(1);
    for (const int32_t threshold : {-5, 0, 1, 90, 229, 255, 256, 400}) {
        for (int32_t width = 1; width <= 64; ++width) {
            std::vector<uint8_t> pixels(4 * static_cast<size_t>(width));
            for (uint8_t &byte : pixels) byte = static_cast<uint8_t>(random());
            const int32_t from = width % 2; // a first column that is not the first pixel
            for (const size_t offset : kerneltest::offsets) {
                const kerneltest::GuardedRow<uint8_t> lumas(pixels, 4 * offset, 0xEE);
                kerneltest::GuardedRow<uint8_t> plain({}, width, offset, 0x55), vector({}, width, offset, 0x55);
                twinkle::markCentresPlain(plain.data(), lumas.data() + 3, from, width, threshold);
                mark(vector.data(), lumas.data() + 3, from, width, threshold);
                ASSERT_EQ(vector.row(), plain.row())
                    << "threshold " << threshold << " width " << width << " offset " << offset;
                ASSERT_TRUE(vector.guardsIntact()) << "width " << width << " offset " << offset;
            }
        }
    }
}

// Random marks around rows of every width 1..64, the pixels read and
// written at every offset off the vectors' alignment between guard bytes,
// at both star sizes, with
// dense marks (sums that saturate) and sparse ones; bytes 0..2 must be
// copied, the luma raised.
void expectGlintsAgree(GlintFunction glint) {
    std::mt19937 random(2);
    for (const int32_t step : {3, 8}) {
        const int32_t reach = step - 1, ring = 2 * reach + 1;
        std::vector<uint8_t> weight(ring);
        for (int32_t offset = -reach; offset <= reach; ++offset)
            weight[offset + reach] =
                static_cast<uint8_t>(offset <= 0 ? (step + offset) * step : (step - offset + 1) * step);
        for (int32_t width = 1; width <= 64; ++width) {
            for (const uint32_t density : {2u, 16u}) {
                std::vector<std::vector<uint8_t>> rows(ring, std::vector<uint8_t>(width + 2 * reach));
                for (auto &row : rows)
                    for (uint8_t &m : row) m = random() % density == 0 ? 0xFF : 0;
                std::vector<const uint8_t *> down(ring);
                for (int32_t k = 0; k < ring; ++k) down[k] = rows[k].data() + reach;
                const twinkle::Around around = {rows[reach].data() + reach, down.data(), weight.data(), reach};
                std::vector<uint8_t> source(4 * static_cast<size_t>(width));
                for (uint8_t &byte : source) byte = static_cast<uint8_t>(random());
                for (const size_t offset : kerneltest::offsets) {
                    const kerneltest::GuardedRow<uint8_t> from(source, 4 * offset, 0xEE);
                    kerneltest::GuardedRow<uint8_t> plain({}, source.size(), 4 * offset, 0x33),
                        vector({}, source.size(), 4 * offset, 0x33);
                    twinkle::glintRowPlain(around, from.data(), plain.data(), 0, width);
                    glint(around, from.data(), vector.data(), 0, width);
                    ASSERT_EQ(vector.row(), plain.row())
                        << "step " << step << " width " << width << " density " << density << " offset " << offset;
                    ASSERT_TRUE(vector.guardsIntact()) << "width " << width << " offset " << offset;
                }
            }
        }
    }
}

#ifdef __SSE2__
TEST(TwinkleRows, Sse2MarksAgreeWithPlain) { expectMarksAgree(twinkle::markCentresSse2); }
TEST(TwinkleRows, Sse2GlintAgreesWithPlain) { expectGlintsAgree(twinkle::glintRowSse2); }
#endif

#if OP_HAVE_AVX2_ROWS
TEST(TwinkleRows, Avx2GlintAgreesWithPlain) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    expectGlintsAgree(twinkle::glintRowAvx2);
}
#endif

} // namespace
