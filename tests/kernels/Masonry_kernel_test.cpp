// Masonry's vector rows against their plain rows, byte for byte: the SSE2
// row of boxes of one size, and the AVX2 column sums and bricks.
#include "guarded_row.h"
#include "masonry_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#ifdef __SSE2__

namespace {

// Rows of 1..64 tiles at every offset off the vectors' alignment (the sums
// read and the row written), between guard words; boxes 1..9 columns wide and as many rows high as the
// sums allow (up to 257 pixels a box), column sums of random pixels and of
// full bytes (the largest numerators).
TEST(MasonryRow, Sse2AgreesWithPlain) {
    std::mt19937 random(3);
    for (int32_t boxWidth = 1; boxWidth <= 9; ++boxWidth) {
        for (const int32_t boxHeight : {1, 2, 7, 257 / boxWidth}) {
            const auto count = static_cast<uint32_t>(boxWidth * boxHeight);
            for (int32_t tiles = 1; tiles <= 64; ++tiles) {
                const size_t columns = static_cast<size_t>(tiles) * boxWidth;
                std::vector<uint32_t> sums13(columns), sums2(columns);
                const bool full = tiles % 5 == 0;
                for (size_t x = 0; x < columns; ++x) {
                    uint32_t low = 0, high = 0, middle = 0;
                    const auto byte = [&] { return full ? 255u : static_cast<uint32_t>(random() % 256); };
                    for (int32_t r = 0; r < boxHeight; ++r) low += byte(), high += byte(), middle += byte();
                    sums13[x] = low | high << 16;
                    sums2[x] = middle;
                }
                for (const size_t offset : kerneltest::offsets) {
                    const kerneltest::GuardedRow<uint32_t> low(sums13, offset, 0), middle(sums2, offset, 0);
                    const masonry::UniformBoxes boxes = {low.data(), middle.data(), boxWidth,
                                                         op::Reciprocal(count, op::bitsFor(255u * count))};
                    ASSERT_TRUE(masonry::vectorRowExact(boxes));
                    kerneltest::GuardedRow<uint32_t> plain({}, tiles, offset, 7), vector({}, tiles, offset, 7);
                    masonry::boxRowPlain(boxes, plain.data(), 0, tiles);
                    masonry::boxRowSse2(boxes, vector.data(), 0, tiles);
                    ASSERT_EQ(vector.row(), plain.row())
                        << "box " << boxWidth << "x" << boxHeight << " tiles " << tiles << " offset " << offset;
                    ASSERT_TRUE(vector.guardsIntact()) << "tiles " << tiles << " offset " << offset;
                    if (full) {
                        EXPECT_EQ(plain.row()[0], 0xFFFFFF00u);
                    }
                }
            }
        }
    }
}

#if OP_HAVE_AVX2_ROWS
// The column sums of 1, 2, 3, 7 and 257 rows (the most a box's sums hold)
// of a picture wider than the area, areas 1..70 columns wide, random pixels
// and full bytes, into sums at every offset off the vectors' alignment
// between guard words; and the laying of bricks over runs of 1..70 pixels.
TEST(MasonryRow, Avx2SumsAndBricksAgreeWithPlain) {
    if (!op::detail::processorRunsAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(8);
    for (int32_t width = 1; width <= 70; ++width) {
        for (const int32_t rows : {1, 2, 3, 7, 257}) {
            const ptrdiff_t stride = width + 5;
            const bool full = width % 7 == 0;
            std::vector<uint32_t> picture(static_cast<size_t>(stride * rows));
            for (uint32_t &pixel : picture) pixel = full ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
            for (const size_t offset : kerneltest::offsets) {
                const std::vector<uint32_t> none;
                kerneltest::GuardedRow<uint32_t> plain13(none, width, offset, 5), plain2(none, width, offset, 6);
                kerneltest::GuardedRow<uint32_t> vector13(none, width, offset, 5), vector2(none, width, offset, 6);
                masonry::columnSumsPlain(picture.data(), stride, rows, width, plain13.data(), plain2.data());
                masonry::columnSumsAvx2(picture.data(), stride, rows, width, vector13.data(), vector2.data());
                ASSERT_EQ(vector13.row(), plain13.row())
                    << "width " << width << " rows " << rows << " offset " << offset;
                ASSERT_EQ(vector2.row(), plain2.row()) << "width " << width << " rows " << rows << " offset " << offset;
                ASSERT_TRUE(vector13.guardsIntact() && vector2.guardsIntact()) << "width " << width << " rows " << rows;
                if (full) {
                    EXPECT_EQ(plain13.row()[0], static_cast<uint32_t>(255 * rows) * 0x10001u);
                }
            }
        }
        std::vector<uint32_t> tile(static_cast<size_t>(width)), target(static_cast<size_t>(width));
        for (uint32_t &pixel : tile) pixel = static_cast<uint32_t>(random());
        for (uint32_t &pixel : target) pixel = static_cast<uint32_t>(random());
        for (const size_t offset : kerneltest::offsets) {
            const kerneltest::GuardedRow<uint32_t> from(tile, offset, 1);
            kerneltest::GuardedRow<uint32_t> plain(target, offset, 2), vector(target, offset, 2);
            masonry::layBricksPlain(plain.data(), from.data(), width);
            masonry::layBricksAvx2(vector.data(), from.data(), width);
            ASSERT_EQ(vector.row(), plain.row()) << "bricks " << width << " offset " << offset;
            ASSERT_TRUE(vector.guardsIntact()) << "bricks " << width << " offset " << offset;
        }
    }
}
#endif

} // namespace

#endif
