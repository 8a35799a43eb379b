// Smear's vector rows against its plain row, byte for byte.
#include "guarded_row.h"
#include "smear_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using RowFunction = void (*)(const uint32_t *, uint32_t *, int32_t, int32_t, const smear::Line &);

// A line of `samples` samples at random distances within `reach` pixels
// either side of the pixel (a real line's distances are rows and columns
// of one picture, any mix of signs).
smear::Line randomLine(std::mt19937 &random, int32_t samples, int32_t reach) {
    smear::Line line;
    line.samples = samples;
    std::uniform_int_distribution<int32_t> distance(-reach, reach);
    for (int32_t k = 0; k < samples; ++k) line.distance[k] = k == 0 ? 0 : distance(random);
    line.finish();
    return line;
}

// Every width 1..64 from every start 0..2 within rows at every offset off
// the vectors' alignment, between guard words, random lines of every
// length and random pixels (keys included, which must stay the target's).
void expectRowAgrees(RowFunction row, const char *name) {
    std::mt19937 random(20261220);
    constexpr int32_t reach = 300;
    std::vector<uint32_t> source(2 * reach + 128);
    for (int32_t samples = 2; samples <= smear::maxLine; ++samples) {
        const smear::Line line = randomLine(random, samples, reach);
        ASSERT_TRUE(smear::vectorRowsExact(line));
        for (int32_t width = 1; width <= 64; ++width) {
            const int32_t j0 = width % 3;
            for (uint32_t &pixel : source) pixel = static_cast<uint32_t>(random());
            // A few bright and dark runs, where the sums are largest and least.
            if (width % 4 == 0) std::fill(source.begin(), source.begin() + reach, 0xFFFFFFFFu);
            if (width % 4 == 1) std::fill(source.begin() + reach, source.end(), 0u);
            std::vector<uint32_t> around(j0 + width + 2);
            for (uint32_t &pixel : around) pixel = static_cast<uint32_t>(random());
            for (const size_t offset : kerneltest::offsets) {
                const kerneltest::GuardedRow<uint32_t> from(source, offset, 0x5A5A5A5Au);
                kerneltest::GuardedRow<uint32_t> plain(around, offset, 0xDEADBEEFu),
                    vector(around, offset, 0xDEADBEEFu);
                const uint32_t *at = from.data() + reach;
                smear::smearRowPlain(at, plain.data(), j0, j0 + width, line);
                row(at, vector.data(), j0, j0 + width, line);
                ASSERT_EQ(vector.row(), plain.row())
                    << name << ": samples " << samples << " width " << width << " offset " << offset;
                ASSERT_TRUE(vector.guardsIntact()) << name << ": width " << width << " offset " << offset;
            }
        }
    }
}

#ifdef __SSE2__
TEST(SmearRow, Sse2AgreesWithPlain) { expectRowAgrees(smear::smearRowSse2, "SSE2"); }
#endif

#if OP_HAVE_AVX2_ROWS
TEST(SmearRow, Avx2AgreesWithPlain) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    expectRowAgrees(smear::smearRowAvx2, "AVX2");
}
#endif

// The widest weight sum a line can have still divides exactly through the
// reciprocal's product (the sums of 255s come out 255).
TEST(SmearRow, LongestLineOfFullBytesGivesFullBytes) {
    std::mt19937 random(7);
    const smear::Line line = randomLine(random, smear::maxLine, 10);
    const auto pixels = static_cast<int32_t>(17 + random() % 8); // 17..24, across the vector rows' widths
    std::vector<uint32_t> source(64, 0xFFFFFFFFu), target(pixels, 0x12345678u);
    smear::smearRow(source.data() + 20, target.data(), 0, pixels, line);
    for (uint32_t pixel : target) EXPECT_EQ(pixel, 0xFFFFFF78u);
}

} // namespace
