// The frame's banded column draws against drawing each column down its
// whole height, pixel by pixel.
#include "op_columnshift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Draw {
    int32_t to, from, shift, first, end;
};

// Each draw down its column in order: canvas rows first .. end-1 of column
// `to` take source rows first + shift .. end-1 + shift of column `from`.
void drawPlain(std::vector<uint32_t> &canvas, int32_t canvasPitch, const std::vector<uint32_t> &source, int32_t pitch,
               const std::vector<Draw> &draws) {
    for (const Draw &d : draws)
        for (int32_t r = d.first; r < d.end; ++r)
            canvas[static_cast<size_t>(r) * canvasPitch + d.to] =
                source[static_cast<size_t>(r + d.shift) * pitch + d.from];
}

// Random walks over widths 1..33 and wider ones (more runs than the list
// holds, so it is drawn several times): stretches of columns stepping right,
// left or mirrored with equal rows (joined into runs), jumps, draws over
// columns already drawn (the later one must win), undrawn columns, pitches
// wider than the columns, heights across several bands, and a row range
// smaller than the picture.
TEST(ShiftedColumns, DrawsWhatTheColumnWalkDraws) {
    std::mt19937 random(11);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);
    for (int32_t w : {719, 720, 1100, 2500, 6000}) widths.push_back(w);
    for (const int32_t width : widths) {
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t height = pick(1, 70);
            const int32_t canvasPitch = width + pick(0, 5);
            const int32_t pitch = width + pick(0, 5);
            std::vector<uint32_t> source(static_cast<size_t>(pitch) * height);
            for (uint32_t &p : source) p = static_cast<uint32_t>(random());
            std::vector<uint32_t> canvas(static_cast<size_t>(canvasPitch) * height);
            for (uint32_t &p : canvas) p = static_cast<uint32_t>(random());
            std::vector<uint32_t> expected = canvas;
            const int32_t rowBegin = trial == 3 ? pick(0, height) : 0;
            const int32_t rowEnd = trial == 3 ? pick(rowBegin, height) : height;

            std::vector<Draw> draws;
            int32_t to = 0, from = 0, toStep = 1, fromStep = 1, shift = 0, first = 0, end = 0;
            for (int32_t n = 0; n < width + width / 4; ++n) {
                if (n == 0 || pick(0, 3) == 0) { // else the stretch goes on
                    to = pick(0, width - 1), from = pick(0, width - 1);
                    toStep = pick(0, 1) ? 1 : -1, fromStep = pick(0, 2) ? toStep : -toStep;
                    const int32_t rows = pick(0, height);
                    if (pick(0, 5) == 0) shift = 0, first = 0, end = 0; // not drawn
                    else if (pick(0, 1)) shift = rows, first = 0, end = height - rows;
                    else shift = -rows, first = rows, end = height;
                } else {
                    to += toStep, from += fromStep;
                    if (to < 0 || to >= width || from < 0 || from >= width) to = from = 0;
                }
                draws.push_back({to, from, shift, first, end});
            }
            std::vector<Draw> clipped = draws; // the plain draws within the row range
            for (Draw &d : clipped) d.first = std::max(d.first, rowBegin), d.end = std::min(d.end, rowEnd);
            drawPlain(expected, canvasPitch, source, pitch, clipped);

            op::ShiftedColumns list;
            for (const Draw &d : draws) {
                if (list.full()) list.draw(canvas.data(), canvasPitch, source.data(), pitch, rowBegin, rowEnd);
                list.add(d.to, d.from, d.shift, d.first, d.end);
            }
            list.draw(canvas.data(), canvasPitch, source.data(), pitch, rowBegin, rowEnd);
            ASSERT_EQ(canvas, expected) << "width " << width << " height " << height << " trial " << trial;
        }
    }
}

// Scaled columns from two sources over a background: the same chunks
// against each column blackened and drawn down its height in order, on
// small pictures and on one whose sources are large enough to be drawn
// asking ahead for their rows (ScaledColumns::prefetchBytes).
TEST(ScaledColumns, DrawsWhatTheColumnWalkDraws) {
    std::mt19937 random(13);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    const auto check = [&](int32_t width, int32_t height) {
        const int32_t canvasPitch = width + pick(0, 5);
        const ptrdiff_t pitches[2] = {width + pick(0, 5), width + pick(0, 5)};
        std::vector<uint32_t> sources[2];
        for (int i = 0; i < 2; ++i) {
            sources[i].resize(static_cast<size_t>(pitches[i]) * height);
            for (uint32_t &p : sources[i]) p = static_cast<uint32_t>(random());
        }
        std::vector<uint32_t> canvas(static_cast<size_t>(canvasPitch) * height);
        for (uint32_t &p : canvas) p = static_cast<uint32_t>(random());
        std::vector<uint32_t> expected = canvas;

        op::ScaledColumns chunk;
        int32_t source = 0, rows = 1;
        for (int32_t x = 0; x < width; ++x) {
            if (x == 0 || pick(0, 2) == 0) source = pick(0, 1), rows = pick(1, height);
            const int32_t top = (height - rows) / 2;
            const int32_t step = height * 65536 / rows;
            for (int32_t r = 0; r < height; ++r) expected[static_cast<size_t>(r) * canvasPitch + x] = 7;
            for (int32_t t = 0; t < rows; ++t)
                expected[static_cast<size_t>(top + t) * canvasPitch + x] =
                    sources[source][static_cast<size_t>((t * step) >> 16) * pitches[source] + x];
            chunk.add(source, top, rows, step);
            if (chunk.full() || x == width - 1) {
                const int32_t from = x + 1 - chunk.columns();
                const uint32_t *const at[2] = {sources[0].data() + from, sources[1].data() + from};
                chunk.draw(canvas.data() + from, canvasPitch, at, pitches, height, 7);
            }
        }
        return canvas == expected;
    };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);
    for (int32_t w : {721, 1100, 2500, 6000}) widths.push_back(w);
    for (const int32_t width : widths)
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t height = pick(1, 70);
            ASSERT_TRUE(check(width, height)) << "width " << width << " height " << height << " trial " << trial;
        }
    constexpr int32_t tallWidth = 721, tallHeight = 1500;
    ASSERT_GT(int64_t{tallWidth} * tallHeight * 4, op::ScaledColumns::prefetchBytes);
    ASSERT_TRUE(check(tallWidth, tallHeight)) << "width " << tallWidth << " height " << tallHeight;
}

// A small case by hand: only the rows asked for are written, a draw moved
// sideways lands in its canvas column, and the later of two draws wins.
TEST(ShiftedColumns, WritesOnlyTheRowsAskedForLaterDrawsWinning) {
    const std::vector<uint32_t> source = {1, 2, 3, 4, 5, 6, 7, 8}; // 2 columns, 4 rows
    std::vector<uint32_t> canvas(8, 0);
    op::ShiftedColumns list;
    list.add(0, 0, 0, 0, 4);  // column 0 unshifted
    list.add(1, 1, -1, 1, 4); // column 1 down by one row
    list.add(0, 1, 1, 2, 3);  // canvas row 2 of column 0 from source row 3 of column 1
    list.draw(canvas.data(), 2, source.data(), 2, 1, 3);
    EXPECT_EQ(canvas, (std::vector<uint32_t>{0, 0, 3, 2, 8, 4, 0, 0}));
}

} // namespace
