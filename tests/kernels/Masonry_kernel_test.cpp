// Masonry's SSE2 row of boxes of one size against its plain row, byte for
// byte.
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

} // namespace

#endif
