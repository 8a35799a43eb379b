#include "testhost.h"

#include "cosineShapeTable.inc"
#include "inverseSineShapeTable.inc"
#include "linearShapeTable.inc"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

constexpr int32_t linearShape = 0, cosineShape = 1, inverseSineShape = 2, flatShape = 3;

struct BorderSettings {
    int32_t direction, intensity, width, shape;
};

void apply(Plugin &border, const BorderSettings &s) {
    border.set(1, s.direction);
    border.set(2, s.intensity);
    border.set(3, s.width);
    border.set(4, s.shape);
}

// A noise picture with a one-pixel margin around an areaWidth x areaHeight
// area whose lumas are all `luma`; keys and colour differences stay noise.
Picture framedArea(int32_t areaWidth, int32_t areaHeight, uint8_t luma, uint32_t salt = 5) {
    Picture picture = Picture::noise(areaWidth + 2, areaHeight + 2, salt).area(1, 1, areaWidth, areaHeight);
    for (int32_t y = 1; y <= areaHeight; ++y)
        for (int32_t x = 1; x <= areaWidth; ++x) {
            const uint32_t keep = picture.pixel(x, y) & 0x00FFFFFFu;
            picture.setPixel(x, y, keep | static_cast<uint32_t>(luma) << 24);
        }
    return picture;
}

// ---- Whole areas, by hand ---------------------------------------------------------

struct BorderCase {
    const char *label;
    int32_t areaWidth, areaHeight;
    BorderSettings settings;
    uint8_t luma;
    std::vector<int> expected; // the area's lumas, row after row
};

void PrintTo(const BorderCase &c, std::ostream *out) { *out << c.label; }

class BorderPixels : public testing::TestWithParam<BorderCase> {};

TEST_P(BorderPixels, ShadesTheBandsOfTheAreaInLumaOnly) {
    const BorderCase &c = GetParam();
    Plugin border("Border");
    ASSERT_TRUE(border.loaded());
    apply(border, c.settings);
    Render render;
    render.source0 = framedArea(c.areaWidth, c.areaHeight, c.luma);
    const auto outcome = border.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);

    // Everything but the area's lumas is as it came: the margin, every key
    // and every colour difference.
    Picture expected = *render.source0;
    ASSERT_EQ(c.expected.size(), static_cast<size_t>(c.areaWidth * c.areaHeight));
    for (int32_t y = 0; y < c.areaHeight; ++y)
        for (int32_t x = 0; x < c.areaWidth; ++x)
            expected.bytes[(static_cast<size_t>(y + 1) * expected.width + x + 1) * 4 + 3] =
                static_cast<uint8_t>(c.expected[static_cast<size_t>(y * c.areaWidth + x)]);
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            EXPECT_EQ(outcome.picture->pixel(x, y), expected.pixel(x, y)) << "pixel " << x << "," << y;
}

// Band width n = width x 2A / 200, at least 1; line r uses profile entry
// (r x (32768 / n)) >> 7. Derivations beside each case.
INSTANTIATE_TEST_SUITE_P(
    Border, BorderPixels,
    testing::Values(
        // n = 2; linear, k = 121: line 0 entry 0 gives 121, line 1 entry 128 gives 60.
        BorderCase{"eightByFourFromTheTop", 8, 4, {0, 50, 50, linearShape}, 100, {100, 221, 221, 221, 221, 221, 221,
                                                                                  100, 16,  40,  100, 100, 100, 100,
                                                                                  40,  16,  16,  40,  100, 100, 100,
                                                                                  100, 40,  16,  16,  16,  40,  40,
                                                                                  40,  40,  16,  16}},
        // n = 3 = A, flat 120; the top-left corner is brightened twice and capped.
        BorderCase{"sixByThreeTopLeftFlat",
                   6,
                   3,
                   {7, 50, 100, flatShape},
                   100,
                   {240, 220, 220, 220, 220, 100, 220, 220, 240, 100, 16, 16, 220, 100, 16, 16, 16, 16}},
        // Flat at intensity 0 moves nothing, but the clamps still act: the
        // brightened top row falls to 240, darkened pixels keep 250.
        BorderCase{
            "flatZeroClampsHighLumas", 4, 2, {0, 0, 50, flatShape}, 250, {240, 240, 240, 240, 250, 250, 250, 250}},
        // The same with luma 5: darkening lifts the side columns to 16,
        // brightening leaves the top row's middle at 5.
        BorderCase{"flatZeroClampsLowLumas", 4, 2, {0, 0, 50, flatShape}, 5, {16, 5, 5, 16, 16, 5, 5, 16}},
        // Width 1 gives n = 4 / 200 = 0, raised to 1; a table shape at
        // intensity 0 moves each band pixel by 1 per band it belongs to.
        BorderCase{"oneLineIntensityZero", 4, 2, {0, 0, 1, cosineShape}, 100, {100, 101, 101, 100, 99, 100, 100, 99}},
        // One column, n = 3, flat 120, lit from top and right: the copy's six
        // pixels end 240, 240, 240, 240, 136, 16 (the right pass's start
        // index r x W + W - 1 - r is 0 for every r, the top and bottom
        // lines keep one pixel each); rows 0, 2, 4 come back.
        BorderCase{"oneColumnFullWidth", 1, 3, {1, 50, 100, flatShape}, 100, {240, 240, 136}}),
    testhost::ByLabel());

// ---- Light direction --------------------------------------------------------------

struct DirectionCase {
    const char *label;
    int32_t direction;
    bool top, left, right, bottom; // brightened
};

void PrintTo(const DirectionCase &c, std::ostream *out) { *out << c.label; }

class BorderDirections : public testing::TestWithParam<DirectionCase> {};

TEST_P(BorderDirections, BrightenTheEdgesFacingTheLight) {
    const DirectionCase &c = GetParam();
    Plugin border("Border");
    ASSERT_TRUE(border.loaded());
    // 6 x 4 area, n = 2, flat 120 on luma 100: 220 where brightened, 16 where
    // darkened. Each probe lies in one band only; the bottom shows in area
    // row 3, the copy's row 6, its band's line 1.
    apply(border, {c.direction, 50, 50, flatShape});
    Render render;
    render.source0 = framedArea(6, 4, 100);
    const auto outcome = border.run(render);
    ASSERT_TRUE(outcome.picture);
    auto shade = [](bool lit) { return lit ? 220 : 16; };
    EXPECT_EQ(outcome.picture->luma(1 + 2, 1 + 0), shade(c.top));
    EXPECT_EQ(outcome.picture->luma(1 + 0, 1 + 1), shade(c.left));
    EXPECT_EQ(outcome.picture->luma(1 + 5, 1 + 1), shade(c.right));
    EXPECT_EQ(outcome.picture->luma(1 + 2, 1 + 3), shade(c.bottom));
}

INSTANTIATE_TEST_SUITE_P(Border, BorderDirections,
                         testing::Values(DirectionCase{"top", 0, true, false, false, false},
                                         DirectionCase{"topRight", 1, true, false, true, false},
                                         DirectionCase{"right", 2, false, false, true, false},
                                         DirectionCase{"rightBottom", 3, false, false, true, true},
                                         DirectionCase{"bottom", 4, false, false, false, true},
                                         DirectionCase{"bottomLeft", 5, false, true, false, true},
                                         DirectionCase{"left", 6, false, true, false, false},
                                         DirectionCase{"topLeft", 7, true, true, false, false}),
                         testhost::ByLabel());

// ---- Shape tables and the light profile ----------------------------------------

const int16_t *const shapeTables[] = {linearShapeTable, cosineShapeTable, inverseSineShapeTable};

// Each shape table against its rule in another form: the linear one falls
// by one from 256; the cosine one is the nearest whole number to
// 256 cos((i + 1) pi / 512), here taken as 256 sin((255 - i) pi / 512); the
// inverse-sine one is the whole number just at or above 256 (1 - sin(i pi /
// 512)), the sine taken as cos((256 - i) pi / 512). Then the entries that
// pin the rules: the flat run at the outer edge, the innermost cosine entry
// held at 1 where it would round to 0, and the run of 1s at the inner edge.
TEST(Border, ShapeTablesFollowTheirRules) {
    const long double piL = std::numbers::pi_v<long double>;
    EXPECT_EQ(linearShapeTable[0], 256);
    for (int32_t i = 1; i < 256; ++i) EXPECT_EQ(linearShapeTable[i], linearShapeTable[i - 1] - 1) << i;
    for (int32_t i = 0; i < 255; ++i) {
        const long double cosine = 256 * std::sin((255 - i) * piL / 512);
        EXPECT_LE(std::abs(cosineShapeTable[i] - cosine), 0.5L) << "cosine " << i;
    }
    for (int32_t i = 0; i < 256; ++i) {
        const long double inverseSine = 256 * (1 - std::cos((256 - i) * piL / 512));
        EXPECT_GE(inverseSineShapeTable[i], inverseSine - 1e-12L) << "inverse sine " << i;
        EXPECT_LT(inverseSineShapeTable[i] - 1, inverseSine) << "inverse sine " << i;
    }

    EXPECT_EQ(linearShapeTable[255], 1);
    for (int32_t i = 0; i <= 9; ++i) EXPECT_EQ(cosineShapeTable[i], 256) << i;
    EXPECT_EQ(cosineShapeTable[10], 255);
    EXPECT_EQ(cosineShapeTable[64], 236);
    EXPECT_EQ(cosineShapeTable[128], 180);
    EXPECT_EQ(cosineShapeTable[192], 97);
    EXPECT_EQ(cosineShapeTable[255], 1) << "256 cos(256 pi / 512) = 0, held at 1";
    EXPECT_EQ(inverseSineShapeTable[0], 256);
    EXPECT_EQ(inverseSineShapeTable[64], 159);
    EXPECT_EQ(inverseSineShapeTable[128], 75);
    EXPECT_EQ(inverseSineShapeTable[192], 20);
    EXPECT_GT(inverseSineShapeTable[241], 1);
    for (int32_t i = 242; i < 256; ++i) EXPECT_EQ(inverseSineShapeTable[i], 1) << i;

    // No entry lies near a rounding boundary, so no double evaluation of the
    // rules can disagree.
    const double pi = std::numbers::pi;
    for (int32_t i = 0; i < 256; ++i) {
        const double cosine = 256.0 * std::cos((i + 1) * pi / 512.0);
        EXPECT_GT(std::abs(cosine - std::floor(cosine) - 0.5), 0.0007) << i;
        const double inverseSine = 256.0 * (1.0 - std::sin(i * pi / 512.0));
        if (i > 0) {
            EXPECT_GT(inverseSine - std::floor(inverseSine), 0.0007) << i;
        }
    }
}

struct ProfileCase {
    const char *label;
    int32_t shape, intensity;
};

void PrintTo(const ProfileCase &c, std::ostream *out) { *out << c.label; }

class BorderProfile : public testing::TestWithParam<ProfileCase> {};

// A band of n = 256 lines steps through the profile one entry per line.
// The area is 520 x 256 (the copy 512 rows), lit from the top, luma 128:
// column 260 lies in the top and bottom bands only, so area row q < 128 shows
// the top band's line 2q as 128 + entry 2q, and area row q >= 128 the
// bottom band's line 511 - 2q as 128 - entry (511 - 2q). Intensity 46 keeps
// every entry (at most 111) clear of the clamps.
TEST_P(BorderProfile, EveryLineTakesItsEntryOfTheScaledShape) {
    const ProfileCase &c = GetParam();
    Plugin border("Border");
    ASSERT_TRUE(border.loaded());
    apply(border, {0, c.intensity, 100, c.shape});
    Render render;
    render.source0 = Picture::packed(520, 256, testhost::pack(255, 128, 128, 128));
    const auto outcome = border.run(render);
    ASSERT_TRUE(outcome.picture);

    const int32_t strength = c.intensity * 240 / 100;
    auto entry = [&](int32_t i) {
        if (c.shape == flatShape) return strength % 256;
        const int32_t scaled = shapeTables[c.shape][i] * (strength + 1) >> 8;
        return scaled == 0 ? 1 : scaled;
    };
    for (int32_t q = 0; q < 256; ++q) {
        const int32_t expected = q < 128 ? 128 + entry(2 * q) : 128 - entry(511 - 2 * q);
        ASSERT_EQ(outcome.picture->luma(260, q), expected) << "area row " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Border, BorderProfile,
                         testing::Values(ProfileCase{"linear", linearShape, 46}, ProfileCase{"cosine", cosineShape, 46},
                                         ProfileCase{"inverseSine", inverseSineShape, 46},
                                         ProfileCase{"flat", flatShape, 46},
                                         ProfileCase{"linearAtZero", linearShape, 0},
                                         ProfileCase{"inverseSineAtZero", inverseSineShape, 0},
                                         ProfileCase{"flatAtZero", flatShape, 0}),
                         testhost::ByLabel());

// The host keeps the width within 1..100; a wider value in the slot is held
// to the band of width 100 (half the doubled height) instead of drawing
// lines beyond the copy.
// The band drawn as the steps go: the area copied to two rows each, every
// band line shaded at its places of the copy numbered row by row (lines of
// narrow areas run on into the next rows of the copy), and rows 0, 2, 4, ...
// copied back. The render against it on random areas, the narrowest and
// lowest included, with the widest bands, in all eight directions.
Picture bandByTheSteps(const Picture &picture, const BorderSettings &s) {
    const int32_t W = picture.areaWidth, H = 2 * picture.areaHeight;
    std::vector<int32_t> copy(static_cast<size_t>(W) * static_cast<size_t>(H));
    for (int32_t row = 0; row < H; ++row)
        for (int32_t x = 0; x < W; ++x)
            copy[static_cast<size_t>(row) * W + x] = picture.luma(picture.areaX + x, picture.areaY + row / 2);
    const int32_t n = std::clamp(s.width * H / 200, 1, H / 2);
    const int32_t strength = s.intensity * 240 / 100;
    for (int32_t edge = 0; edge < 4; ++edge) { // top, left, right, bottom
        const bool lit = edge == 0   ? s.direction == 0 || s.direction == 1 || s.direction == 7
                         : edge == 1 ? s.direction == 5 || s.direction == 6 || s.direction == 7
                         : edge == 2 ? s.direction == 1 || s.direction == 2 || s.direction == 3
                                     : s.direction == 3 || s.direction == 4 || s.direction == 5;
        for (int32_t r = 0; r < n; ++r) {
            const int32_t entry = r * (32768 / n) >> 7;
            const int32_t v =
                s.shape == linearShape ? std::max(1, (256 - entry) * (strength + 1) >> 8) : strength & 0xFF;
            const int32_t start = edge == 0   ? r * (W + 1)
                                  : edge == 1 ? r * (W + 1)
                                  : edge == 2 ? r * W + W - 1 - r
                                              : (H - 1 - r) * W + r;
            const int32_t step = edge == 0 || edge == 3 ? 1 : W;
            const int32_t count = std::max(1, (edge == 0 || edge == 3 ? W : H) - 2 * r);
            for (int32_t c = 0; c < count; ++c) {
                int32_t &luma = copy[static_cast<size_t>(start + c * step)];
                luma = lit ? std::min(luma + v, 240) : std::max(luma - v, 16);
            }
        }
    }
    Picture result = picture;
    for (int32_t y = 0; y < picture.areaHeight; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t keep = picture.pixel(picture.areaX + x, picture.areaY + y) & 0x00FFFFFFu;
            result.setPixel(picture.areaX + x, picture.areaY + y,
                            keep | static_cast<uint32_t>(copy[static_cast<size_t>(2 * y) * W + x]) << 24);
        }
    return result;
}

TEST(Border, EveryAreaIsShadedAsItsDoubledCopy) {
    Plugin border("Border");
    ASSERT_TRUE(border.loaded());
    uint32_t salt = 0;
    for (int32_t areaWidth = 1; areaWidth <= 9; ++areaWidth) {
        for (const int32_t areaHeight : {1, 2, 3, 7, 12}) {
            for (int32_t direction = 0; direction < 8; ++direction) {
                for (const BorderSettings s :
                     {BorderSettings{direction, 70, 100, linearShape}, BorderSettings{direction, 30, 37, flatShape},
                      BorderSettings{direction, 100, 5, linearShape}}) {
                    apply(border, s);
                    Render render;
                    render.source0 =
                        Picture::noise(areaWidth + 3, areaHeight + 2, ++salt).area(2, 1, areaWidth, areaHeight);
                    const auto outcome = border.run(render);
                    ASSERT_TRUE(outcome.picture);
                    ASSERT_EQ(*outcome.picture, bandByTheSteps(*render.source0, s))
                        << areaWidth << "x" << areaHeight << " direction " << direction << " width " << s.width;
                }
            }
        }
    }
    // A wide area, bands as wide as they go.
    apply(border, {2, 60, 100, linearShape});
    Render render;
    render.source0 = Picture::noise(301, 45, 99).area(3, 2, 290, 40);
    const auto outcome = border.run(render);
    ASSERT_TRUE(outcome.picture);
    EXPECT_EQ(*outcome.picture, bandByTheSteps(*render.source0, {2, 60, 100, linearShape}));
}

TEST(Border, WidthBeyondTheRangeActsAsTheWidest) {
    auto shade = [](int32_t width) {
        Plugin border("Border");
        EXPECT_TRUE(border.loaded());
        apply(border, {7, 50, width, linearShape});
        Render render;
        render.source0 = framedArea(6, 3, 100);
        return border.run(render);
    };
    const auto widest = shade(100);
    const auto beyond = shade(400);
    testhost::expectSuccess(beyond, {}, 0);
    ASSERT_TRUE(widest.picture && beyond.picture);
    EXPECT_EQ(beyond.picture->bytes, widest.picture->bytes);
}

// ---- Empty areas ---------------------------------------------------------------

// An empty area (which the shared tests render) takes no doubled copy.
TEST(Border, EmptyAreaAllocatesNoBuffer) {
    if (!testhost::bufferFaultsAvailable()) GTEST_SKIP() << "allocation counting is off under the address sanitizer";
    struct Empty {
        int32_t areaWidth, areaHeight;
    };
    for (const Empty e : {Empty{0, 3}, Empty{3, 0}, Empty{-2, 3}, Empty{3, -1}}) {
        SCOPED_TRACE(std::to_string(e.areaWidth) + " x " + std::to_string(e.areaHeight));
        Plugin border("Border");
        ASSERT_TRUE(border.loaded());
        Render render;
        render.source0 = Picture::noise(5, 4, 9).area(1, 1, e.areaWidth, e.areaHeight);
        EXPECT_EQ(border.run(render).allocations, 0);
    }
}

} // namespace
