#include "testhost.h"

#include <gtest/gtest.h>

using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

struct PlanarPair {
    uint8_t y0, y1, cb, cr;
    bool operator==(const PlanarPair &) const = default;
};

// Pairs in and out, worked through the conversion to RGB (16.16, clipped),
// the fold (x < 128: 2x + 1, else 511 - 2x) and the conversion back.
struct SolarizeCase {
    const char *label;
    PlanarPair in, out;
};

const SolarizeCase solarizeCases[] = {
    // RGB 0 folds to 1; S0 = 56064 leaves a fraction that lifts the second luma.
    {"black", {16, 16, 128, 128}, {16, 17, 128, 127}},
    // 219 x 76910 > 0xFFFFFF clips to 255, which folds to 1.
    {"white", {235, 235, 128, 128}, {16, 17, 128, 127}},
    // 110 x 76910 >> 16 = 129 folds to 253; S0 = 14184192 gives 216.
    {"midGrey", {126, 126, 128, 128}, {232, 232, 128, 127}},
    // R0 = (-16 x 76910 + 72 x 143124) >> 16 = 138, R1 = (72 x 143124) >> 16 = 157:
    // only the second luma is held at 16. Fold: (235, 1, 1), (197, 1, 1).
    {"lumaZeroRed", {0, 0, 128, 200}, {77, 67, 103, 200}},
    // RGB (168, 84, 0), (255 clipped from 17193208, 178, 90); folded
    // (175, 169, 1), (1, 155, 181).
    {"coloured", {100, 180, 90, 160}, {145, 112, 99, 117}},
    // First luma below black: Y0' = -8 gives RGB (0, 25, 183); the second
    // (0, 63, 221). Folded (1, 51, 145), (1, 127, 69).
    {"firstLumaBelowBlack", {8, 40, 200, 60}, {55, 87, 150, 100}},
    // RGB (255, 85, 255) and (255, 0, 255): the second luma 0 is held at 16.
    {"fullChroma", {255, 0, 255, 255}, {102, 16, 103, 96}},
};

PlanarPair pairAt(const Picture &picture, int32_t x, int32_t y) {
    return {picture.bytes[picture.planarLumaIndex(x, y)], picture.bytes[picture.planarLumaIndex(x + 1, y)],
            picture.bytes[picture.planarCbIndex(x, y)], picture.bytes[picture.planarCrIndex(x, y)]};
}

void setPair(Picture &picture, int32_t x, int32_t y, const PlanarPair &pair) {
    picture.bytes[picture.planarLumaIndex(x, y)] = pair.y0;
    picture.bytes[picture.planarLumaIndex(x + 1, y)] = pair.y1;
    picture.bytes[picture.planarCbIndex(x, y)] = pair.cb;
    picture.bytes[picture.planarCrIndex(x, y)] = pair.cr;
}

std::ostream &operator<<(std::ostream &out, const PlanarPair &p) {
    return out << "(" << int{p.y0} << ", " << int{p.y1} << ", " << int{p.cb} << ", " << int{p.cr} << ")";
}

void PrintTo(const SolarizeCase &c, std::ostream *out) { *out << c.label; }

class SolarizePairs : public testing::TestWithParam<SolarizeCase> {};

TEST_P(SolarizePairs, FoldsEveryPairOfAUniformPicture) {
    const SolarizeCase &c = GetParam();
    Plugin solarize("Solarize");
    ASSERT_TRUE(solarize.loaded());
    Render render;
    render.source0 = Picture::planar(16, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 16; x += 2) setPair(*render.source0, x, y, c.in);
    const auto outcome = solarize.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);
    ASSERT_EQ(outcome.picture->bytes.size(), render.source0->bytes.size());
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 16; x += 2) EXPECT_EQ(pairAt(*outcome.picture, x, y), c.out) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Solarize, SolarizePairs, testing::ValuesIn(solarizeCases), testhost::ByLabel());

// Every pair of a picture several groups wide and several rows high gets its
// own input; each must come back converted in its own place, so the walk
// over both planes keeps luma, Cb and Cr of a pair together.
TEST(Solarize, EveryPairComesBackInItsOwnPlace) {
    Plugin solarize("Solarize");
    ASSERT_TRUE(solarize.loaded());
    constexpr int32_t width = 48, height = 3;
    constexpr size_t caseCount = std::size(solarizeCases);
    auto caseOf = [](int32_t x, int32_t y) {
        return solarizeCases[static_cast<size_t>(y * width / 2 + x / 2 + y) % caseCount];
    };
    Render render;
    render.source0 = Picture::planar(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 2) setPair(*render.source0, x, y, caseOf(x, y).in);
    const auto outcome = solarize.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 2)
            EXPECT_EQ(pairAt(*outcome.picture, x, y), caseOf(x, y).out)
                << caseOf(x, y).label << " at " << x << "," << y;
}

// The three steps written out one by one with their branches, as the
// operator describes them: 16.16 RGB clipped (0 up to 65535, 255 above
// 0xFFFFFF, else the integer part), the tent, and the conversion back.
PlanarPair modelPair(PlanarPair in) {
    const auto clip = [](int32_t v) { return v <= 65535 ? 0 : v > 0xFFFFFF ? 255 : v >> 16; };
    const auto fold = [](int32_t x) { return x < 128 ? 2 * x + 1 : 511 - 2 * x; };
    const int32_t cb = in.cb - 128, cr = in.cr - 128;
    int32_t rgb[2][3];
    const int32_t lumas[2] = {(in.y0 - 16) * 76910, (in.y1 < 16 ? 0 : in.y1 - 16) * 76910};
    for (int i = 0; i < 2; ++i) {
        rgb[i][0] = fold(clip(lumas[i] + 143124 * cr));
        rgb[i][1] = fold(clip(lumas[i] - 67994 * cr - 32490 * cb));
        rgb[i][2] = fold(clip(lumas[i] + 175778 * cb));
    }
    const auto [r0, g0, b0] = rgb[0];
    const auto [r1, g1, b1] = rgb[1];
    const int32_t sum0 = 16863 * r0 + 32850 * g0 + 6351 * b0;
    const int32_t sum1 = 16863 * r1 + 32850 * g1 + 6351 * b1 + (sum0 & 0xFFFF);
    return {
        static_cast<uint8_t>(16 + (sum0 >> 16)), static_cast<uint8_t>(16 + (sum1 >> 16)),
        static_cast<uint8_t>(128 + ((-4818 * r0 - 9527 * g0 + 14345 * b0 - 2409 * r1 - 4763 * g1 + 7172 * b1) >> 16)),
        static_cast<uint8_t>(128 + ((14345 * r0 - 12045 * g0 - 2300 * b0 + 7172 * r1 - 6023 * g1 - 1150 * b1) >> 16))};
}

// Random pairs across whole groups and rows, each against the step-by-step
// model: the render carries all three steps through at once, branch-free.
TEST(Solarize, RandomPairsMatchTheStepByStepConversion) {
    Plugin solarize("Solarize");
    ASSERT_TRUE(solarize.loaded());
    constexpr int32_t width = 64, height = 64;
    Render render;
    render.source0 = Picture::planar(width, height);
    uint32_t state = 12345;
    const auto nextByte = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 2)
            setPair(*render.source0, x, y, {nextByte(), nextByte(), nextByte(), nextByte()});
    const auto outcome = solarize.run(render);
    testhost::expectSuccess(outcome, {}, 0);
    ASSERT_TRUE(outcome.picture);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 2)
            ASSERT_EQ(pairAt(*outcome.picture, x, y), modelPair(pairAt(*render.source0, x, y))) << x << "," << y;
}

} // namespace
