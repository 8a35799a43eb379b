#include "tagged.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

using testhost::pack;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

constexpr uint8_t outgoingLuma = 101, incomingLuma = 200;

// The lines a band samples, from its 8.8 start and step: sample k is line
// (start + k x step) >> 8.
std::vector<int32_t> bandLines(int32_t start8_8, int32_t step8_8, int32_t n) {
    std::vector<int32_t> lines;
    for (int32_t k = 0; k < n; ++k) lines.push_back((start8_8 + k * step8_8) >> 8);
    return lines;
}

// Both sources carry the same line number along the axis in bytes 1 and 2
// (and the other coordinate in the high nibble of byte 2), so the mix keeps
// those bytes and a result pixel tells which line it sampled; the lumas
// differ and show the mix. The keys differ from the new picture's 255.
Picture lineFixture(int32_t width, int32_t height, bool vertical, uint8_t key, uint8_t luma) {
    Picture picture = Picture::packed(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t line = vertical ? y : x, other = vertical ? x : y;
            picture.setPixel(
                x, y, pack(key, static_cast<uint8_t>(line & 0xFF), static_cast<uint8_t>(line >> 8 | other << 4), luma));
        }
    return picture;
}

struct SqueezeCase {
    const char *label;
    int32_t direction; // the value slot
    bool vertical;     // the axis that value stands for
    int32_t width, height;
    uint32_t position, length;
    std::vector<int32_t> lines; // the line each pixel along the axis samples
    uint8_t luma;               // the mixed luma, hand-computed
};
void PrintTo(const SqueezeCase &c, std::ostream *out) { *out << c.label; }

class SqueezeBand : public testing::TestWithParam<SqueezeCase> {};

TEST_P(SqueezeBand, SamplesTheBandAndMixesByTheRun) {
    const SqueezeCase &c = GetParam();
    Plugin squeeze("Squeeze");
    ASSERT_TRUE(squeeze.loaded());
    squeeze.set(1, c.direction);
    Render render;
    render.position = c.position;
    render.length = c.length;
    render.source0 = lineFixture(c.width, c.height, c.vertical, 7, outgoingLuma);
    render.source1 = lineFixture(c.width, c.height, c.vertical, 9, incomingLuma);
    const auto outcome = squeeze.run(render);
    testhost::expectSuccess(outcome, {0, 1}, 2);
    ASSERT_TRUE(outcome.picture);
    ASSERT_EQ(static_cast<int32_t>(c.lines.size()), c.vertical ? c.height : c.width);
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            const int32_t line = c.lines[static_cast<size_t>(c.vertical ? y : x)], other = c.vertical ? x : y;
            ASSERT_EQ(outcome.picture->pixel(x, y), pack(255, static_cast<uint8_t>(line & 0xFF),
                                                         static_cast<uint8_t>(line >> 8 | other << 4), c.luma))
                << "pixel " << x << "," << y << " should sample line " << line;
        }
}

// Lumas: (101 (n - d) + 200 d) / n, truncated.
INSTANTIATE_TEST_SUITE_P(
    Squeeze, SqueezeBand,
    testing::Values(SqueezeCase{"startShowsSource0", 0, false, 5, 2, 0, 5, {0, 1, 2, 3, 4}, 101},
                    SqueezeCase{"endShowsSource1", 0, false, 5, 2, 5, 5, {0, 1, 2, 3, 4}, 200},
                    // n = 5: d = 1 first half, s = 256, e = 768 / 5 = 153.
                    SqueezeCase{"odd5FirstHalf", 0, false, 5, 2, 1, 5, {1, 1, 2, 2, 3}, 120},
                    // d = 2 = (n - 1) / 2 is already the second half: e = -256 / 5 = -51, s = 3 x 256.
                    SqueezeCase{"odd5BelowMiddle", 0, false, 5, 2, 2, 5, {3, 2, 2, 2, 2}, 140},
                    // d = 3: e = 256 / 5 = 51, s = 2 x 256; not the same lines as d = 2.
                    SqueezeCase{"odd5AboveMiddle", 0, false, 5, 2, 3, 5, {2, 2, 2, 2, 2}, 160},
                    SqueezeCase{"odd5SecondHalf", 0, false, 5, 2, 4, 5, {1, 1, 2, 2, 3}, 180},
                    SqueezeCase{"odd5VerticalBelowMiddle", 1, true, 3, 5, 2, 5, {3, 2, 2, 2, 2}, 140},
                    SqueezeCase{"odd5VerticalFirstHalf", 1, true, 3, 5, 1, 5, {1, 1, 2, 2, 3}, 120},
                    SqueezeCase{"vertical287ShowsRow144", 1, true, 2, 287, 1, 2, std::vector<int32_t>(287, 144), 150},
                    SqueezeCase{"even720MiddleShowsColumn360", 0, false, 720, 1, 5, 10, std::vector<int32_t>(720, 360),
                                150},
                    // d = 216: e = 288 x 256 / 720 = 102, s = 216 x 256 = 55296.
                    SqueezeCase{"width720At3Of10", 0, false, 720, 2, 3, 10, bandLines(55296, 102, 720), 130},
                    // d = 504: e = (1008 - 720) x 256 / 720 = 102, s = (720 - 504) x 256.
                    SqueezeCase{"width720At7Of10", 0, false, 720, 2, 7, 10, bandLines(55296, 102, 720), 170},
                    SqueezeCase{"height720At3Of10", 1, true, 1, 720, 3, 10, bandLines(55296, 102, 720), 130},
                    // Bounds left open: one line only, a position past the end, other directions.
                    SqueezeCase{"width1SamplesItsOnlyColumn", 0, false, 1, 3, 1, 2, {0}, 101},
                    SqueezeCase{"width1AtTheEnd", 0, false, 1, 3, 2, 2, {0}, 200},
                    SqueezeCase{"height1SamplesItsOnlyRow", 1, true, 3, 1, 1, 2, {0}, 101},
                    SqueezeCase{"pastTheEndHeldAtTheEnd", 0, false, 5, 2, 9, 5, {0, 1, 2, 3, 4}, 200},
                    SqueezeCase{"farPastTheEndHeldAtTheEnd", 1, true, 2, 5, 0x30000000u, 3, {0, 1, 2, 3, 4}, 200},
                    SqueezeCase{"directionAbove1IsVertical", 2, true, 3, 5, 2, 5, {3, 2, 2, 2, 2}, 140},
                    SqueezeCase{"negativeDirectionIsHorizontal", -1, false, 5, 3, 2, 5, {3, 2, 2, 2, 2}, 140}),
    testhost::ByLabel());

struct MixCase {
    const char *label;
    uint32_t outgoing, incoming;
    uint32_t position, length;
    uint32_t expected;
};
void PrintTo(const MixCase &c, std::ostream *out) { *out << c.label; }

class SqueezeMix : public testing::TestWithParam<MixCase> {};

TEST_P(SqueezeMix, MixesBytes1To3SeparatelyAndNeverCopiesAKey) {
    const MixCase &c = GetParam();
    Plugin squeeze("Squeeze");
    ASSERT_TRUE(squeeze.loaded());
    for (int32_t direction : {0, 1}) {
        SCOPED_TRACE(direction);
        squeeze.set(1, direction);
        Render render;
        render.position = c.position;
        render.length = c.length;
        render.source0 = Picture::packed(5, 5, c.outgoing);
        render.source1 = Picture::packed(5, 5, c.incoming);
        const auto outcome = squeeze.run(render);
        ASSERT_TRUE(outcome.picture);
        EXPECT_EQ(*outcome.picture, Picture::packed(5, 5, c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Squeeze, SqueezeMix,
    testing::Values(
        // n = 5, d = 2: (10 x 3 + 200 x 2) / 5 = 86, (20 x 3 + 100 x 2) / 5 = 52, (30 x 3 + 50 x 2) / 5 = 38.
        MixCase{"weights3And2", pack(7, 10, 20, 30), pack(9, 200, 100, 50), 2, 5, pack(255, 86, 52, 38)},
        // d = 4: (10 + 800) / 5 = 162, (20 + 400) / 5 = 84, (30 + 200) / 5 = 46.
        MixCase{"weights1And4", pack(7, 10, 20, 30), pack(9, 200, 100, 50), 4, 5, pack(255, 162, 84, 46)},
        MixCase{"oneColourStays", pack(0, 77, 177, 99), pack(1, 77, 177, 99), 3, 7, pack(255, 77, 177, 99)}),
    testhost::ByLabel());

// Every pixel of random pictures of every width 1..33 (mixed four at a time
// and the rest one by one) and of the widest extents on both sides of the
// largest the four-at-a-time mix takes (16447), against the band and the
// truncated weighted mean worked out pixel by pixel.
TEST(Squeeze, EveryPixelIsTheTruncatedMeanOfItsBandSamples) {
    Plugin squeeze("Squeeze");
    ASSERT_TRUE(squeeze.loaded());
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t width = 1; width <= 33; ++width) sizes.emplace_back(width, 3);
    sizes.emplace_back(16447, 1);
    sizes.emplace_back(16448, 1);
    for (const int32_t direction : {0, 1}) {
        squeeze.set(1, direction);
        for (const auto &[width, height] : sizes) {
            // Vertically the extent is the height: the same sizes turned.
            const int32_t w = direction ? height : width, h = direction ? width : height;
            for (const uint32_t position : {1u, 5u, 9u, 13u}) {
                Render render;
                render.position = position;
                render.length = 16;
                render.source0 = Picture::noise(w, h, static_cast<uint32_t>(width + position));
                render.source1 = Picture::noise(w, h, static_cast<uint32_t>(width * 3 + position));
                const auto outcome = squeeze.run(render);
                ASSERT_TRUE(outcome.picture);
                const int32_t n = direction ? h : w;
                const int32_t d = static_cast<int32_t>(position * static_cast<uint32_t>(n) / 16);
                const int32_t start = n < 2 ? 0 : d < n / 2 ? d * 256 : (n - d) * 256;
                const int32_t step = n < 2 ? 0 : d < n / 2 ? (n - 2 * d) * 256 / n : (2 * d - n) * 256 / n;
                const std::vector<int32_t> lines = bandLines(start, step, n);
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        const int32_t sx = direction ? x : lines[static_cast<size_t>(x)];
                        const int32_t sy = direction ? lines[static_cast<size_t>(y)] : y;
                        ASSERT_EQ(outcome.picture->byte(x, y, 0), 255) << w << "x" << h << " " << x << "," << y;
                        for (int32_t i = 1; i < 4; ++i) {
                            const int32_t a = render.source0->byte(sx, sy, i), b = render.source1->byte(sx, sy, i);
                            ASSERT_EQ(outcome.picture->byte(x, y, i), (a * (n - d) + b * d) / n)
                                << w << "x" << h << " direction " << direction << " position " << position << " pixel "
                                << x << "," << y << " byte " << i;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
