#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using testhost::pack;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

constexpr uint32_t dark = pack(77, 90, 200, 16); // luma 16, key and colour differences of their own

// ---- One star, full and reduced ------------------------------------------------

struct StarCase {
    const char *label;
    bool reduced;
    int centre;                               // the centre's luma after its star, from 235
    std::vector<int> leftAndUp, rightAndDown; // lumas at distance 1, 2, ... from 16
};

void PrintTo(const StarCase &c, std::ostream *out) { *out << c.label; }

class TwinkleStar : public testing::TestWithParam<StarCase> {};

TEST_P(TwinkleStar, OneBrightPixelDrawsItsCrossAndNothingElse) {
    const StarCase &c = GetParam();
    Plugin twinkle("Twinkle");
    ASSERT_TRUE(twinkle.loaded());
    Render render;
    render.reduced = c.reduced;
    render.source0 = Picture::packed(17, 17, dark);
    render.source0->setPixel(8, 8, pack(77, 90, 200, 235));
    const auto outcome = twinkle.run(render);
    testhost::expectSuccess(outcome, {0}, 2);
    ASSERT_TRUE(outcome.picture);

    Picture expected = *render.source0;
    auto setLuma = [&](int32_t x, int32_t y, int luma) {
        expected.bytes[(static_cast<size_t>(y) * 17 + x) * 4 + 3] = static_cast<uint8_t>(luma);
    };
    setLuma(8, 8, c.centre);
    for (int d = 1; d <= static_cast<int>(c.leftAndUp.size()); ++d) {
        setLuma(8 - d, 8, c.leftAndUp[d - 1]);
        setLuma(8, 8 - d, c.leftAndUp[d - 1]);
    }
    for (int d = 1; d <= static_cast<int>(c.rightAndDown.size()); ++d) {
        setLuma(8 + d, 8, c.rightAndDown[d - 1]);
        setLuma(8, 8 + d, c.rightAndDown[d - 1]);
    }
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 17; ++x) EXPECT_EQ(outcome.picture->pixel(x, y), expected.pixel(x, y)) << x << "," << y;
}

// Full scale, A = 8: left and up add (8 - d) x 8, right and down (9 - d) x 8,
// the centre 2 x 64 = 128 (235 + 128 saturates). Reduced, A = 3: (3 - d) x 3
// and (4 - d) x 3, the centre 18.
INSTANTIATE_TEST_SUITE_P(
    Twinkle, TwinkleStar,
    testing::Values(StarCase{"fullScale", false, 255, {72, 64, 56, 48, 40, 32, 24}, {80, 72, 64, 56, 48, 40, 32}},
                    StarCase{"reduced", true, 253, {22, 19}, {25, 22}}),
    testhost::ByLabel());

// ---- Which pixels start a star ---------------------------------------------------

struct TriggerCase {
    const char *label;
    int32_t percent;
    int32_t width, height, x, y; // the picture and its one bright pixel
    uint8_t luma;
    bool reduced;
    bool starts;
};

void PrintTo(const TriggerCase &c, std::ostream *out) { *out << c.label; }

class TwinkleTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(TwinkleTrigger, ThresholdAndMarginDecide) {
    const TriggerCase &c = GetParam();
    Plugin twinkle("Twinkle");
    ASSERT_TRUE(twinkle.loaded());
    twinkle.set(1, c.percent);
    Render render;
    render.reduced = c.reduced;
    render.source0 = Picture::packed(c.width, c.height, dark);
    render.source0->setPixel(c.x, c.y, pack(77, 90, 200, c.luma));
    const auto outcome = twinkle.run(render);
    ASSERT_TRUE(outcome.picture);
    if (c.starts) {
        // The left neighbour gets (A - 1) x A: 56, reduced 6.
        EXPECT_EQ(outcome.picture->luma(c.x - 1, c.y), 16 + (c.reduced ? 6 : 56));
    } else {
        EXPECT_EQ(outcome.picture->bytes, render.source0->bytes) << "a plain copy";
    }
}

// Threshold = percent x 255 / 100: 90 gives 229, 100 gives 255, 1 gives 2.
// The scan keeps A pixels from every edge: rows and columns A .. size - A - 1.
INSTANTIATE_TEST_SUITE_P(Twinkle, TwinkleTrigger,
                         testing::Values(TriggerCase{"below229", 90, 17, 17, 8, 8, 228, false, false},
                                         TriggerCase{"at229", 90, 17, 17, 8, 8, 229, false, true},
                                         TriggerCase{"below255", 100, 17, 17, 8, 8, 254, false, false},
                                         TriggerCase{"at255", 100, 17, 17, 8, 8, 255, false, true},
                                         TriggerCase{"luma1", 1, 17, 17, 8, 8, 1, false, false},
                                         TriggerCase{"luma2", 1, 17, 17, 8, 8, 2, false, true},
                                         TriggerCase{"inTheLeftMargin", 90, 17, 17, 7, 8, 255, false, false},
                                         TriggerCase{"inTheTopMargin", 90, 17, 17, 8, 7, 255, false, false},
                                         TriggerCase{"inTheRightMargin", 90, 18, 17, 10, 8, 255, false, false},
                                         TriggerCase{"lastScannedColumn", 90, 18, 17, 9, 8, 255, false, true},
                                         TriggerCase{"tooNarrow", 90, 16, 17, 8, 8, 255, false, false},
                                         TriggerCase{"tooLow", 90, 17, 16, 8, 8, 255, false, false},
                                         TriggerCase{"reducedSmallest", 90, 7, 7, 3, 3, 255, true, true},
                                         TriggerCase{"reducedTooNarrow", 90, 6, 7, 3, 3, 255, true, false}),
                         testhost::ByLabel());

// ---- Neighbouring stars ----------------------------------------------------------

struct Probe {
    int32_t x, y;
    int luma;
};

struct NeighbourCase {
    const char *label;
    uint8_t secondLuma; // of pixel (9, 8), beside the bright (8, 8)
    std::vector<Probe> probes;
};

void PrintTo(const NeighbourCase &c, std::ostream *out) { *out << c.label; }

class TwinkleNeighbours : public testing::TestWithParam<NeighbourCase> {};

TEST_P(TwinkleNeighbours, CrossesAddUpAndSaturate) {
    const NeighbourCase &c = GetParam();
    Plugin twinkle("Twinkle");
    ASSERT_TRUE(twinkle.loaded());
    Render render;
    render.source0 = Picture::packed(18, 17, dark);
    render.source0->setPixel(8, 8, pack(77, 90, 200, 235));
    render.source0->setPixel(9, 8, pack(77, 90, 200, c.secondLuma));
    const auto outcome = twinkle.run(render);
    ASSERT_TRUE(outcome.picture);
    for (const Probe &p : c.probes) EXPECT_EQ(outcome.picture->luma(p.x, p.y), p.luma) << p.x << "," << p.y;
}

INSTANTIATE_TEST_SUITE_P(
    Twinkle, TwinkleNeighbours,
    testing::Values(
        // Both bright: (8, 8) 235 + 128 + 56; (10, 8) 16 + 56 + 64; (7, 8)
        // 16 + 56 + 48; (16, 8) only the second star's far end, 16 + 16;
        // (2, 8) 16 + 16 + 8; (1, 8) only the first star's, 16 + 8.
        NeighbourCase{"bothBright",
                      235,
                      {{8, 8, 255},
                       {9, 8, 255},
                       {10, 8, 136},
                       {7, 8, 120},
                       {16, 8, 32},
                       {2, 8, 40},
                       {1, 8, 24},
                       {8, 7, 72},
                       {9, 7, 72},
                       {9, 15, 32}}},
        // The second pixel (200) is lifted past the threshold by the first
        // star (200 + 64 saturates), yet starts no star of its own: the
        // scan reads the source.
        NeighbourCase{"liftedStartsNothing", 200, {{9, 8, 255}, {16, 8, 16}, {9, 7, 16}, {9, 9, 16}, {10, 8, 72}}}),
    testhost::ByLabel());

TEST(Twinkle, KeyAndColourDifferencesAreTheSourcesEverywhere) {
    Plugin twinkle("Twinkle");
    ASSERT_TRUE(twinkle.loaded());
    twinkle.set(1, 50); // about half the noise pixels start a star
    Render render;
    render.source0 = Picture::noise(40, 30, 21);
    const auto outcome = twinkle.run(render);
    ASSERT_TRUE(outcome.picture);
    bool lumaChanged = false;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            for (int32_t b = 0; b < 3; ++b) ASSERT_EQ(outcome.picture->byte(x, y, b), render.source0->byte(x, y, b));
            ASSERT_GE(outcome.picture->luma(x, y), render.source0->luma(x, y)) << "stars only brighten";
            lumaChanged |= outcome.picture->luma(x, y) != render.source0->luma(x, y);
        }
    EXPECT_TRUE(lumaChanged);
}

// Stars drawn one by one into a copy of the source, each arm pixel by pixel
// with a saturating add: the render against this on random pictures of
// every width 1..40 and widths around the render's strips of 256 columns,
// full and reduced, for thresholds from every pixel to none (slot values
// outside 1..100 included).
Picture starsOneByOne(const Picture &source, int32_t threshold, int32_t step) {
    Picture result = source;
    const auto brighten = [&](int32_t x, int32_t y, int32_t add) {
        const uint32_t pixel = result.pixel(x, y);
        const uint32_t luma = std::min<uint32_t>((pixel >> 24) + static_cast<uint32_t>(add), 255);
        result.setPixel(x, y, (pixel & 0x00FFFFFFu) | luma << 24);
    };
    for (int32_t i = step; i < source.height - step; ++i)
        for (int32_t j = step; j < source.width - step; ++j) {
            if (source.luma(j, i) < threshold) continue;
            for (int32_t d = 0; d < step; ++d) {
                brighten(j - d, i, (step - d) * step);
                brighten(j, i - d, (step - d) * step);
            }
            for (int32_t d = 1; d < step; ++d) {
                brighten(j + d, i, (step - d + 1) * step);
                brighten(j, i + d, (step - d + 1) * step);
            }
        }
    return result;
}

TEST(Twinkle, EveryPixelIsItsStarsAddedOneByOne) {
    Plugin twinkle("Twinkle");
    ASSERT_TRUE(twinkle.loaded());
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t width = 1; width <= 40; ++width) sizes.emplace_back(width, 1 + width % 23);
    for (const int32_t width : {255, 256, 257, 270, 513}) sizes.emplace_back(width, 19);
    uint32_t salt = 0;
    for (const auto &[width, height] : sizes) {
        for (const bool reduced : {false, true}) {
            for (const int32_t slot : {-5, 0, 1, 60, 90, 100, 101, 200}) {
                twinkle.set(1, slot);
                Render render;
                render.reduced = reduced;
                render.source0 = Picture::noise(width, height, ++salt);
                const auto outcome = twinkle.run(render);
                ASSERT_TRUE(outcome.picture);
                ASSERT_EQ(*outcome.picture, starsOneByOne(*render.source0, slot * 255 / 100, reduced ? 3 : 8))
                    << width << "x" << height << (reduced ? " reduced" : "") << " slot " << slot;
            }
        }
    }
}

} // namespace
