// Scaled columns drawn over source 1 itself against the same chunks drawn
// into a separate canvas from both sources.
#include "op_columnshift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Random chunks of columns from either source at every scale, over widths
// that fill a chunk or not and heights that end inside a band or on one;
// source 1 has the canvas's pitch (it is the canvas), source 0 its own.
TEST(ScaledColumns, DrawnOverSource1AsIntoASeparateCanvas) {
    std::mt19937 random(17);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
    for (int32_t w : {600, 1100}) widths.push_back(w);
    for (const int32_t width : widths) {
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t height = trial == 0 ? 32 : pick(1, 90);
            const ptrdiff_t canvasPitch = width + pick(0, 5), pitch0 = width + pick(0, 5);
            std::vector<uint32_t> source0(static_cast<size_t>(pitch0) * height);
            std::vector<uint32_t> source1(static_cast<size_t>(canvasPitch) * height);
            for (uint32_t &p : source0) p = static_cast<uint32_t>(random());
            for (uint32_t &p : source1) p = static_cast<uint32_t>(random());
            std::vector<uint32_t> expected = source1; // a canvas beside the sources, its padding as source 1's
            std::vector<uint32_t> drawn = source1;    // source 1 itself

            op::ScaledColumns separate, over;
            int32_t source = 0, rows = 1;
            for (int32_t x = 0; x < width; ++x) {
                if (x == 0 || pick(0, 2) == 0) source = pick(0, 1), rows = pick(0, 3) == 0 ? height : pick(1, height);
                const int32_t top = (height - rows) / 2;
                const int32_t step = height * 65536 / rows;
                separate.add(source, top, rows, step);
                over.add(source, top, rows, step);
                if (separate.full() || x == width - 1) {
                    const int32_t from = x + 1 - separate.columns();
                    const uint32_t *const at[2] = {source0.data() + from, source1.data() + from};
                    const ptrdiff_t pitches[2] = {pitch0, canvasPitch};
                    separate.draw(expected.data() + from, canvasPitch, at, pitches, height, 7);
                    over.drawOverSource1(drawn.data() + from, canvasPitch, source0.data() + from, pitch0, height, 7);
                }
            }
            ASSERT_EQ(drawn, expected) << "width " << width << " height " << height << " trial " << trial;
        }
    }
}

} // namespace
