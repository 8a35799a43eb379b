#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

using testhost::pack;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

// The small fixture: an area inside a one-pixel margin of noise. Area pixel
// (c, r) has luma 20 + 10c, second colour difference 100 + c, first colour
// difference 50 + 10r and a key of its own, so a box's means show which
// columns and rows it covered.
Picture wallFixture(int32_t areaWidth, int32_t areaHeight) {
    Picture picture = Picture::noise(areaWidth + 2, areaHeight + 2, 11).area(1, 1, areaWidth, areaHeight);
    for (int32_t r = 0; r < areaHeight; ++r)
        for (int32_t c = 0; c < areaWidth; ++c)
            picture.setPixel(1 + c, 1 + r,
                             pack(static_cast<uint8_t>(7 + 13 * c + 31 * r), static_cast<uint8_t>(50 + 10 * r),
                                  static_cast<uint8_t>(100 + c), static_cast<uint8_t>(20 + 10 * c)));
    return picture;
}

struct MasonryCase {
    const char *label;
    int32_t areaWidth, areaHeight, across, down;
    // The tile, worked out by hand from the boxes: per tile column the mean
    // luma and second colour difference, per tile row the mean first one.
    std::vector<int> lumaMeans, secondMeans, firstMeans;
    // The tile column of each area column, in a shifted and an unshifted band.
    std::vector<int> shiftedColumns, plainColumns;
    // Per area row: its tile row, and whether its band is shifted.
    std::vector<int> tileRows;
    std::vector<bool> shifted;
};

void PrintTo(const MasonryCase &c, std::ostream *out) { *out << c.label; }

class MasonryWall : public testing::TestWithParam<MasonryCase> {};

TEST_P(MasonryWall, LaysTheShrunkTileInABrickBondAndKeepsTheKeys) {
    const MasonryCase &c = GetParam();
    Plugin masonry("Masonry");
    ASSERT_TRUE(masonry.loaded());
    masonry.set(1, c.across);
    masonry.set(2, c.down);
    Render render;
    render.source0 = wallFixture(c.areaWidth, c.areaHeight);
    const auto outcome = masonry.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);

    Picture expected = *render.source0;
    for (int32_t r = 0; r < c.areaHeight; ++r)
        for (int32_t col = 0; col < c.areaWidth; ++col) {
            const int tx = (c.shifted[r] ? c.shiftedColumns : c.plainColumns)[col];
            const int ty = c.tileRows[r];
            const uint8_t key = expected.byte(1 + col, 1 + r, 0);
            expected.setPixel(1 + col, 1 + r,
                              pack(key, static_cast<uint8_t>(c.firstMeans[ty]), static_cast<uint8_t>(c.secondMeans[tx]),
                                   static_cast<uint8_t>(c.lumaMeans[tx])));
        }
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            EXPECT_EQ(outcome.picture->pixel(x, y), expected.pixel(x, y)) << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Masonry, MasonryWall,
                         testing::Values(
                             // Tile 4 x 2, stepX 2.25: boxes over columns 0-1, 2-3, 4-5, 6-8 and
                             // rows 0-1, 2-3. Lumas (20+30)/2, (40+50)/2, (60+70)/2, (80+90+100)/3;
                             // second colour difference 201/2 = 100, 102, 104, 321/3 = 107.
                             MasonryCase{"nineByFour",
                                         9,
                                         4,
                                         2,
                                         2,
                                         {25, 45, 65, 90},
                                         {100, 102, 104, 107},
                                         {55, 75},
                                         {2, 3, 0, 1, 2, 3, 0, 1, 2},
                                         {0, 1, 2, 3, 0, 1, 2, 3, 0},
                                         {0, 1, 0, 1},
                                         {true, true, false, false}},
                             // Tile 3 x 3, stepX = 655360 / 3 = 218453 and stepY = 458752 / 3 =
                             // 152917: boxes over columns 0-2, 3-5, 6-8 and rows 0-1, 2-3, 4-5;
                             // column 9 and row 6 take no part, but are filled.
                             MasonryCase{"tenBySeven",
                                         10,
                                         7,
                                         3,
                                         2,
                                         {30, 60, 90},
                                         {101, 104, 107},
                                         {55, 75, 95},
                                         {1, 2, 0, 1, 2, 0, 1, 2, 0, 1},
                                         {0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
                                         {0, 1, 2, 0, 1, 2, 0},
                                         {true, true, true, false, false, false, true}},
                             // Tile 2 x 2, stepY 2.5 rows: the second box row covers rows 2-4,
                             // (70 + 80 + 90) / 3 = 80. Row 4 starts band 2, shifted, tile row 0.
                             MasonryCase{"fiveRowsHigh",
                                         4,
                                         5,
                                         2,
                                         2,
                                         {25, 45},
                                         {100, 102},
                                         {55, 80},
                                         {1, 0, 1, 0},
                                         {0, 1, 0, 1},
                                         {0, 1, 0, 1, 0},
                                         {true, true, false, false, true}},
                             // An area narrower than 2 x tilesAcross: tile width 1, no shift.
                             MasonryCase{"narrowTileLinesUp",
                                         3,
                                         4,
                                         2,
                                         2,
                                         {30},
                                         {101},
                                         {55, 75},
                                         {0, 0, 0},
                                         {0, 0, 0},
                                         {0, 1, 0, 1},
                                         {true, true, false, false}}),
                         testhost::ByLabel());

// Full-size areas whose boxes are whole: a picture constant over each box
// of across x down pixels, tile pixel (tx, ty) then holding luma
// 16 + tx % 200, second colour difference 16 + ty % 200 and first
// 16 + (tx + ty) % 200.
Picture boxConstant(int32_t width, int32_t height, int32_t across, int32_t down) {
    Picture picture = Picture::packed(width, height);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) {
            const int32_t tx = c / across, ty = r / down;
            picture.setPixel(c, r,
                             pack(255, static_cast<uint8_t>(16 + (tx + ty) % 200), static_cast<uint8_t>(16 + ty % 200),
                                  static_cast<uint8_t>(16 + tx % 200)));
        }
    return picture;
}

TEST(Masonry, DefaultTilesOnAFullSizeArea) {
    Plugin masonry("Masonry");
    ASSERT_TRUE(masonry.loaded());
    Render render;
    render.source0 = boxConstant(720, 576, 2, 2);
    const auto outcome = masonry.run(render);
    ASSERT_TRUE(outcome.picture);
    // Tile 360 x 288 of 2 x 2 boxes. Top band: columns 0..179 show tile
    // columns 180..359, 180..539 the whole tile, 540..719 tile columns
    // 0..179; the bottom band shows two whole tiles side by side.
    for (int32_t r = 0; r < 576; ++r)
        for (int32_t c = 0; c < 720; ++c) {
            const int32_t tx = r < 288 ? (c < 180 ? c + 180 : c < 540 ? c - 180 : c - 540) : (c < 360 ? c : c - 360);
            const int32_t ty = r % 288;
            ASSERT_EQ(outcome.picture->luma(c, r), 16 + tx % 200) << c << "," << r;
            ASSERT_EQ(outcome.picture->byte(c, r, 2), 16 + ty % 200) << c << "," << r;
        }
}

TEST(Masonry, TenTilesAcrossMakeBoxesTenColumnsWide) {
    Plugin masonry("Masonry");
    ASSERT_TRUE(masonry.loaded());
    masonry.set(1, 10);
    Render render;
    render.source0 = boxConstant(720, 4, 10, 2);
    const auto outcome = masonry.run(render);
    ASSERT_TRUE(outcome.picture);
    // Tile 72 x 2; rows 0-1 are shifted by 36 tile columns, rows 2-3 not.
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 720; ++c) {
            const int32_t tx = (c + (r < 2 ? 36 : 0)) % 72;
            ASSERT_EQ(outcome.picture->luma(c, r), 16 + tx) << c << "," << r;
            ASSERT_EQ(outcome.picture->byte(c, r, 1), 16 + (tx + r % 2) % 200) << c << "," << r;
        }
}

// No tile fits: the picture comes back as it came. So it does if a tile
// count of 0, outside the host's range, ever reached a slot.
TEST(Masonry, AreaSmallerThanTheTileCountComesBackUnchanged) {
    struct Small {
        const char *label;
        int32_t areaWidth, areaHeight, across, down;
    };
    for (const Small s : {Small{"narrow", 1, 4, 2, 2}, Small{"low", 4, 1, 2, 2}, Small{"nineUnderTen", 9, 20, 10, 2},
                          Small{"empty", 0, 0, 2, 2}, Small{"zeroTileCountInTheSlot", 9, 4, 0, 2}}) {
        SCOPED_TRACE(s.label);
        Plugin masonry("Masonry");
        ASSERT_TRUE(masonry.loaded());
        masonry.set(1, s.across);
        masonry.set(2, s.down);
        Render render;
        render.source0 = Picture::noise(12, 22, 4).area(1, 1, s.areaWidth, s.areaHeight);
        const auto outcome = masonry.run(render);
        testhost::expectSuccess(outcome, {}, 0);
        ASSERT_TRUE(outcome.picture);
        EXPECT_EQ(outcome.picture->bytes, render.source0->bytes);
    }
}

// Tile counts as large as the area (beyond the host's range) make a tile of
// one pixel, one box over the whole area: every area pixel takes the
// truncated mean of each of bytes 1..3 over the area, its key stays. Boxes
// up to 257 pixels sum two bytes side by side in one word, larger ones byte
// by byte; areas two rows high or more whose box rows stay within that sum
// column by column first. Areas on each side of those bounds, all bytes 255
// (the largest sums) and noise.
TEST(Masonry, OneTileIsTheMeanOfTheWholeArea) {
    Plugin masonry("Masonry");
    ASSERT_TRUE(masonry.loaded());
    for (const auto &[areaWidth, areaHeight] :
         {std::pair{257, 1}, std::pair{258, 1}, std::pair{16, 16}, std::pair{17, 16}, std::pair{16, 15},
          std::pair{17, 15}, std::pair{2, 128}}) {
        masonry.set(1, areaWidth);
        masonry.set(2, areaHeight);
        for (const bool bright : {true, false}) {
            Picture picture = Picture::noise(areaWidth + 3, areaHeight + 2, static_cast<uint32_t>(areaWidth));
            picture.area(2, 1, areaWidth, areaHeight);
            if (bright)
                for (int32_t y = 0; y < picture.height; ++y)
                    for (int32_t x = 0; x < picture.width; ++x)
                        picture.setPixel(x, y, picture.pixel(x, y) | 0xFFFFFF00u);
            uint32_t sums[4] = {};
            for (int32_t y = 1; y <= areaHeight; ++y)
                for (int32_t x = 2; x < 2 + areaWidth; ++x)
                    for (int32_t b = 1; b < 4; ++b) sums[b] += picture.byte(x, y, b);
            const auto count = static_cast<uint32_t>(areaWidth * areaHeight);
            Picture expected = picture;
            for (int32_t y = 1; y <= areaHeight; ++y)
                for (int32_t x = 2; x < 2 + areaWidth; ++x)
                    expected.setPixel(x, y,
                                      pack(picture.byte(x, y, 0), static_cast<uint8_t>(sums[1] / count),
                                           static_cast<uint8_t>(sums[2] / count),
                                           static_cast<uint8_t>(sums[3] / count)));
            Render render;
            render.source0 = picture;
            const auto outcome = masonry.run(render);
            ASSERT_TRUE(outcome.picture);
            EXPECT_EQ(*outcome.picture, expected) << areaWidth << "x" << areaHeight << (bright ? " bright" : " noise");
        }
    }
}

} // namespace
