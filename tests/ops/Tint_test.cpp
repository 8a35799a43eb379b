#include "testhost.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using testhost::pack;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

struct TintCase {
    const char *label;
    int32_t mode;  // 0 fixed, 1 animated
    int32_t angle; // fixed angle in degrees
    uint32_t position, length;
    uint8_t luma, c1, c2;
    uint8_t expectedC1, expectedC2;
};

void PrintTo(const TintCase &c, std::ostream *out) { *out << c.label; }

class TintPixels : public testing::TestWithParam<TintCase> {};

TEST_P(TintPixels, TurnsTheColourDifferencesAndKeepsKeyAndLuma) {
    const TintCase &c = GetParam();
    Plugin tint("Tint");
    ASSERT_TRUE(tint.loaded());
    tint.set(1, c.angle);
    tint.set(2, c.mode);
    Render render;
    render.position = c.position;
    render.length = c.length;
    // A 3 x 2 picture with an area of one pixel: Tint ignores the area.
    render.source0 = Picture::packed(3, 2, pack(255, c.c1, c.c2, c.luma)).area(1, 1, 1, 1);
    const auto outcome = tint.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(outcome.picture->pixel(x, y), pack(255, c.expectedC1, c.expectedC2, c.luma)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Tint, TintPixels,
                         testing::Values(TintCase{"grey", 0, 120, 0, 1, 100, 128, 128, 128, 128},
                                         TintCase{"nearlyGrey", 0, 120, 0, 1, 100, 132, 124, 132, 124},
                                         TintCase{"justColouredTurns", 0, 90, 0, 1, 100, 133, 128, 128, 133},
                                         TintCase{"luma31Stays", 0, 120, 0, 1, 31, 170, 90, 170, 90},
                                         TintCase{"luma32Turns", 0, 120, 0, 1, 32, 170, 90, 139, 183},
                                         TintCase{"fixed120", 0, 120, 0, 1, 100, 170, 90, 139, 183},
                                         TintCase{"fixed45Clamps", 0, 45, 0, 1, 100, 230, 60, 240, 152},
                                         TintCase{"fixed1Truncates", 0, 1, 0, 1, 100, 140, 128, 139, 128},
                                         TintCase{"animatedThird", 1, 90, 1, 3, 100, 170, 90, 139, 183},
                                         TintCase{"animatedEighth", 1, 90, 1, 8, 100, 230, 60, 240, 152},
                                         TintCase{"animatedStartIsNoTurn", 1, 90, 0, 8, 100, 170, 90, 170, 90}),
                         testhost::ByLabel());

TEST(Tint, FixedModeNeverReadsTheLength) {
    Plugin tint("Tint");
    ASSERT_TRUE(tint.loaded());
    Render render;
    render.source0 = Picture::packed(2, 2, pack(255, 170, 90, 100));
    render.length = 0; // would divide by zero if it were read
    const auto outcome = tint.run(render);
    ASSERT_TRUE(outcome.picture);
    EXPECT_EQ(outcome.picture->pixel(1, 1), pack(255, 165, 170, 100)); // 90 degrees: 165.99999 truncates
}

TEST(Tint, ChoiceSlotOneSelectsTheSecondEntry) {
    Plugin tint("Tint");
    ASSERT_TRUE(tint.loaded());
    const auto *mode = static_cast<const OpChoiceParam *>(tint.param(2));
    EXPECT_EQ(mode->entries[1], 1105u);
    tint.set(2, 1);
    Render render;
    render.source0 = Picture::packed(1, 1, pack(255, 170, 90, 100));
    render.position = 0;
    render.length = 4;
    EXPECT_EQ(tint.run(render).picture->pixel(0, 0), pack(255, 170, 90, 100)) << "animated: no turn at position 0";
}

// A loaded Tint remembers the pairs it has turned for the angle it turned
// them at, and only for that angle: renders at changing angles, fixed and
// animated, one after another in one loaded plug-in give the bytes each
// gives as the first render of a freshly loaded one.
TEST(Tint, RemembersTurnsOnlyForTheAngleTheyWereMadeAt) {
    struct Step {
        int32_t mode, degrees;
        uint32_t position, length;
    };
    const Step steps[] = {{0, 37, 0, 1},  {0, 300, 0, 1}, {0, 37, 0, 1}, {1, 90, 3, 10},
                          {1, 90, 4, 10}, {0, 37, 0, 1},  {1, 90, 3, 10}};
    const auto turn = [](Plugin &tint, const Step &s) {
        tint.set(1, s.degrees);
        tint.set(2, s.mode);
        Render render;
        render.position = s.position;
        render.length = s.length;
        render.source0 = Picture::noise(97, 61, 4);
        const auto outcome = tint.run(render);
        EXPECT_TRUE(outcome.picture);
        return outcome.picture ? outcome.picture->bytes : std::vector<uint8_t>{};
    };
    std::vector<std::vector<uint8_t>> first;
    for (const Step &s : steps) {
        Plugin fresh("Tint");
        ASSERT_TRUE(fresh.loaded());
        first.push_back(turn(fresh, s));
    }
    EXPECT_NE(first[0], first[1]);
    Plugin tint("Tint");
    ASSERT_TRUE(tint.loaded());
    for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(turn(tint, steps[i]), first[i]) << "step " << i;
}

// Every colour pair in one picture turns exactly as it does alone: each pair
// is computed once a render, and pixels sharing a pair share the result.
TEST(Tint, EveryColourPairTurnsAsItDoesAlone) {
    for (const int32_t degrees : {37, 300}) {
        std::optional<Plugin> tint(std::in_place, "Tint");
        ASSERT_TRUE(tint->loaded());
        tint->set(1, degrees);
        Render whole;
        whole.source0 = Picture::packed(256, 257);
        for (int32_t c2 = 0; c2 < 256; ++c2)
            for (int32_t c1 = 0; c1 < 256; ++c1)
                whole.source0->setPixel(c1, c2, pack(7, static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), 200));
        for (int32_t c1 = 0; c1 < 256; ++c1) // a second row of repeats, one luma below the threshold
            whole.source0->setPixel(c1, 256, pack(9, static_cast<uint8_t>(c1), 17, c1 % 2 ? 31 : 32));
        const auto turned = tint->run(whole);
        ASSERT_TRUE(turned.picture);
        // The pixels alone in a freshly loaded plug-in, which remembers none
        // of the whole picture's turns.
        tint.emplace("Tint");
        tint->set(1, degrees);
        for (int32_t c2 = 0; c2 < 256; c2 += 5) {
            for (int32_t c1 = 0; c1 < 256; c1 += 3) {
                Render alone;
                alone.source0 = Picture::packed(1, 1, whole.source0->pixel(c1, c2));
                const auto single = tint->run(alone);
                ASSERT_TRUE(single.picture);
                ASSERT_EQ(turned.picture->pixel(c1, c2), single.picture->pixel(0, 0)) << c1 << "," << c2;
            }
        }
        for (int32_t c1 = 0; c1 < 256; ++c1) {
            const uint32_t expected = c1 % 2 ? whole.source0->pixel(c1, 256) : turned.picture->pixel(c1, 17);
            ASSERT_EQ(turned.picture->pixel(c1, 256) & 0x00FFFF00u, expected & 0x00FFFF00u) << c1; // the colour bytes
        }
    }
}

// A pair and its swapped pair share their arc sines, and whichever of the
// two a render meets first gives the other its turn. Two pictures hold
// every pair, one row by row and one column by column, so each pair is met
// before its swap in one of them and after it in the other: both must give
// every pair the same turn, for angles on both sides of a half turn.
TEST(Tint, EveryPairTurnsTheSameWhetherMetBeforeOrAfterItsSwap) {
    Plugin tint("Tint");
    ASSERT_TRUE(tint.loaded());
    for (const int32_t degrees : {1, 90, 181, 359}) {
        tint.set(1, degrees);
        Render rows, columns;
        rows.source0 = Picture::packed(256, 256);
        columns.source0 = Picture::packed(256, 256);
        for (int32_t c2 = 0; c2 < 256; ++c2) {
            for (int32_t c1 = 0; c1 < 256; ++c1) {
                const uint32_t pixel = pack(255, static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), 100);
                rows.source0->setPixel(c1, c2, pixel);
                columns.source0->setPixel(c2, c1, pixel);
            }
        }
        const auto byRows = tint.run(rows);
        const auto byColumns = tint.run(columns);
        ASSERT_TRUE(byRows.picture && byColumns.picture);
        for (int32_t c2 = 0; c2 < 256; ++c2)
            for (int32_t c1 = 0; c1 < 256; ++c1)
                ASSERT_EQ(byRows.picture->pixel(c1, c2), byColumns.picture->pixel(c2, c1))
                    << degrees << " degrees, pair " << c1 << "," << c2;
    }
}

// Pixels go four at a time where they can and one by one otherwise: every
// pixel of random pictures of widths 1..33 (dark, nearly grey and coloured
// pixels mixed, pairs met for the first time inside a group of four and
// again later) turns as it does alone in a picture of one pixel.
TEST(Tint, EveryPixelOfAnyWidthTurnsAsItDoesAlone) {
    for (int32_t width = 1; width <= 33; ++width) {
        std::optional<Plugin> tint(std::in_place, "Tint");
        ASSERT_TRUE(tint->loaded());
        tint->set(1, 200);
        const int32_t height = 1 + width % 3;
        Render whole;
        whole.source0 = Picture::noise(width, height, static_cast<uint32_t>(width));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t pixel = whole.source0->pixel(x, y);
                const int32_t i = y * width + x;
                if (i % 3 == 0) // nearly grey, or just coloured on one side
                    whole.source0->setPixel(x, y,
                                            pack(static_cast<uint8_t>(pixel), static_cast<uint8_t>(124 + i % 10),
                                                 static_cast<uint8_t>(123 + i % 11),
                                                 static_cast<uint8_t>(pixel >> 24)));
                if (i % 5 == 1)
                    whole.source0->setPixel(x, y, (pixel & 0x00FFFFFFu) | static_cast<uint32_t>(i % 34) << 24);
                if (i % 7 == 2) whole.source0->setPixel(x, y, whole.source0->pixel(0, 0) | 0xF0000000u);
            }
        const auto turned = tint->run(whole);
        ASSERT_TRUE(turned.picture);
        tint.emplace("Tint"); // the pixels alone in a plug-in that remembers no turn
        tint->set(1, 200);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                Render alone;
                alone.source0 = Picture::packed(1, 1, whole.source0->pixel(x, y));
                const auto single = tint->run(alone);
                ASSERT_TRUE(single.picture);
                ASSERT_EQ(turned.picture->pixel(x, y), single.picture->pixel(0, 0))
                    << width << " wide, pixel " << x << "," << y;
            }
    }
}

} // namespace
