// The frame's banded column draws against drawing each column down its
// whole height, pixel by pixel.
#include "op_columnshift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Column {
    int32_t shift, first, end;
};

// Canvas rows first .. end-1 of column x take source rows first + shift ..
// end-1 + shift, column by column in order.
void drawPlain(std::vector<uint32_t> &canvas, int32_t canvasPitch, const std::vector<uint32_t> &source,
               int32_t pitch, int32_t left, const std::vector<Column> &columns) {
    for (size_t k = 0; k < columns.size(); ++k) {
        const int32_t x = left + static_cast<int32_t>(k);
        for (int32_t r = columns[k].first; r < columns[k].end; ++r)
            canvas[static_cast<size_t>(r) * canvasPitch + x] = source[static_cast<size_t>(r + columns[k].shift) * pitch + x];
    }
}

// Random chunks over widths 1..33 and wider ones (more columns than a chunk
// holds, so the walk draws several chunks), with runs of equal shifts so
// neighbouring columns join, empty columns, and canvas and source pitches
// wider than the drawn columns; heights across several bands.
TEST(ShiftedColumns, DrawsWhatTheColumnWalkDraws) {
    std::mt19937 random(11);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);
    for (int32_t w : {719, 720, 1100, 2500, 6000}) widths.push_back(w);
    for (const int32_t width : widths) {
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t height = pick(1, 70);
            const int32_t left = pick(0, 3);
            const int32_t canvasPitch = left + width + pick(0, 5);
            const int32_t pitch = left + width + pick(0, 5);
            std::vector<uint32_t> source(static_cast<size_t>(pitch) * height);
            for (uint32_t &p : source) p = static_cast<uint32_t>(random());
            std::vector<uint32_t> canvas(static_cast<size_t>(canvasPitch) * height);
            for (uint32_t &p : canvas) p = static_cast<uint32_t>(random());
            std::vector<uint32_t> expected = canvas;

            std::vector<Column> columns;
            Column current{0, 0, 0};
            for (int32_t x = 0; x < width; ++x) {
                if (x == 0 || pick(0, 3) == 0) { // else the previous column's shift again
                    const int32_t rows = pick(0, height);
                    if (pick(0, 5) == 0) current = {0, 0, 0}; // not drawn
                    else if (pick(0, 1)) current = {rows, 0, height - rows};
                    else current = {-rows, rows, height};
                }
                columns.push_back(current);
            }
            drawPlain(expected, canvasPitch, source, pitch, left, columns);

            op::ShiftedColumns chunk;
            for (int32_t x = 0; x < width; ++x) {
                chunk.add(columns[x].shift, columns[x].first, columns[x].end);
                if (chunk.full() || x == width - 1) {
                    const int32_t from = left + x + 1 - chunk.columns();
                    chunk.draw(canvas.data() + from, canvasPitch, source.data() + from, pitch, 0, height);
                }
            }
            ASSERT_EQ(canvas, expected) << "width " << width << " height " << height << " trial " << trial;
        }
    }
}

// Scaled columns from two sources over a background: the same chunks
// against each column blackened and drawn down its height in order.
TEST(ScaledColumns, DrawsWhatTheColumnWalkDraws) {
    std::mt19937 random(13);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);
    for (int32_t w : {721, 1100, 2500, 6000}) widths.push_back(w);
    for (const int32_t width : widths) {
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t height = pick(1, 70);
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
            ASSERT_EQ(canvas, expected) << "width " << width << " height " << height << " trial " << trial;
        }
    }
}

// Only the rows asked for are written.
TEST(ShiftedColumns, WritesOnlyTheRowsAskedFor) {
    const std::vector<uint32_t> source = {1, 2, 3, 4, 5, 6, 7, 8};    // 2 columns, 4 rows
    std::vector<uint32_t> canvas(8, 0);
    op::ShiftedColumns chunk;
    chunk.add(0, 0, 4);  // column 0 unshifted
    chunk.add(-1, 1, 4); // column 1 down by one row
    chunk.draw(canvas.data(), 2, source.data(), 2, 1, 3);
    EXPECT_EQ(canvas, (std::vector<uint32_t>{0, 0, 3, 2, 5, 4, 0, 0}));
}

} // namespace
