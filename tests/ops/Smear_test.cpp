#include "testhost.h"

#include "columnStepTable.inc"
#include "rowStepTable.inc"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

using testhost::Outcome;
using testhost::pack;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

// ---- Direction tables -------------------------------------------------------------

// The entries that hold 127 where truncation gives 128 in magnitude.
struct Held {
    bool row;
    int32_t angle, entry;
};
constexpr Held held127[] = {
    {true, 120, -127}, {true, 300, 127}, {false, 150, -127}, {false, 210, 127}, {false, 330, 127}};

// Both tables against their rule in another form: a row step of
// 256 cos(a) and a column step of -256 sin(a) truncated toward zero lie at
// most one unit nearer zero than the real value and on its side (checked
// in long double, with sin(a) taken as cos(90 - a), and a margin of 1e-9
// for the angles where the value is a whole number). Then the entries that
// pin the rule: the axes, 45 degrees, the exact halves and the entries
// held at 127.
TEST(Smear, DirectionTablesFollowTheirRules) {
    const long double pi = std::numbers::pi_v<long double>;
    auto isHeld = [](bool row, int32_t a) {
        for (const Held &h : held127)
            if (h.row == row && h.angle == a) return true;
        return false;
    };
    for (int32_t a = 0; a < 360; ++a) {
        const long double row = 256 * std::cos(a * pi / 180);
        const long double column = -256 * std::cos((90 - a) * pi / 180);
        for (const auto &[isRow, entry, value] :
             {std::tuple{true, rowStepTable[a], row}, std::tuple{false, columnStepTable[a], column}}) {
            if (isHeld(isRow, a)) continue;
            SCOPED_TRACE((isRow ? "row " : "column ") + std::to_string(a));
            EXPECT_LE(std::abs(entry), std::abs(value) + 1e-9L);
            EXPECT_LT(std::abs(value) - std::abs(entry), 1 - 1e-9L);
            EXPECT_TRUE(entry == 0 || (entry > 0) == (value > 0));
        }
    }
    struct Entry {
        int32_t angle, row, column;
    };
    for (const Entry e :
         {Entry{0, 256, 0}, Entry{45, 181, -181}, Entry{90, 0, -256}, Entry{180, -256, 0}, Entry{270, 0, 256}}) {
        EXPECT_EQ(rowStepTable[e.angle], e.row) << e.angle;
        EXPECT_EQ(columnStepTable[e.angle], e.column) << e.angle;
    }
    EXPECT_EQ(rowStepTable[60], 128);
    EXPECT_EQ(rowStepTable[240], -128);
    EXPECT_EQ(columnStepTable[30], -128);
    for (const Held &h : held127) EXPECT_EQ((h.row ? rowStepTable : columnStepTable)[h.angle], h.entry) << h.angle;

    // Away from the rational angles no entry is near a whole number, so the
    // plain double evaluation cannot truncate to the wrong side there.
    for (int32_t a = 0; a < 360; ++a) {
        if (a % 30 == 0) continue;
        const double radians = a * std::numbers::pi / 180.0;
        for (double value : {256 * std::cos(radians), 256 * std::sin(radians)})
            EXPECT_GT(std::abs(value - std::round(value)), 1e-6) << a;
    }
}

// ---- Pixels ---------------------------------------------------------------------------

Outcome runSmear(int32_t angle, int32_t length, const Picture &picture, bool reduced = false, int16_t divisor = 1) {
    Plugin smear("Smear");
    EXPECT_TRUE(smear.loaded());
    if (!smear.loaded()) return {};
    smear.set(1, angle);
    smear.set(2, length);
    Render render;
    render.reduced = reduced;
    render.scaleDivisor = divisor;
    render.source0 = picture;
    return smear.run(render);
}

// Default parameters, 45 degrees and length 10: N = 2, weights 3 and 2; the
// second sample is at row 181 >> 8 = 0, column -181 >> 8 = -1, so each byte is
// (3 x own + 2 x left) / 5, and column 0 (its left held at column 0) keeps its
// bytes. Byte 0 is not written: it is what the new picture held, the host's
// opaque black key 255.
TEST(Smear, DefaultsAverageEachPixelWithItsLeftNeighbour) {
    Picture source = Picture::packed(6, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x)
            source.setPixel(x, y, pack(7, 128, static_cast<uint8_t>(60 + 7 * x), static_cast<uint8_t>(16 + 10 * x)));
    const Outcome outcome = runSmear(45, 10, source);
    testhost::expectSuccess(outcome, {0}, 2);
    ASSERT_TRUE(outcome.picture);
    // Luma: 16, (78 + 32) / 5, (108 + 52) / 5, ...; second colour difference:
    // 60, (201 + 120) / 5 = 64, (222 + 134) / 5 = 71, ...
    const int luma[] = {16, 22, 32, 42, 52, 62};
    const int second[] = {60, 64, 71, 78, 85, 92};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(outcome.picture->pixel(x, y),
                      pack(255, 128, static_cast<uint8_t>(second[x]), static_cast<uint8_t>(luma[x])))
                << x << "," << y;
}

// One bright pixel (255) at (4, 4) of a 9 x 9 picture of luma 16: it shows
// in itself and in every pixel whose line reaches it; everything else stays.
struct Probe {
    int32_t x, y;
    int luma;
};

struct DirectionCase {
    const char *label;
    int32_t angle, length;
    std::vector<Probe> changed;
};

void PrintTo(const DirectionCase &c, std::ostream *out) { *out << c.label; }

class SmearDirection : public testing::TestWithParam<DirectionCase> {};

TEST_P(SmearDirection, TheLineRunsTheWayTheAngleSays) {
    const DirectionCase &c = GetParam();
    Picture source = Picture::packed(9, 9, pack(255, 128, 128, 16));
    source.setPixel(4, 4, pack(255, 128, 128, 255));
    const Outcome outcome = runSmear(c.angle, c.length, source);
    ASSERT_TRUE(outcome.picture);
    Picture expected = Picture::packed(9, 9, pack(255, 128, 128, 16));
    for (const Probe &p : c.changed) expected.setPixel(p.x, p.y, pack(255, 128, 128, static_cast<uint8_t>(p.luma)));
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(outcome.picture->luma(x, y), expected.luma(x, y)) << x << "," << y;
}

// N = 2: the bright pixel itself (3 x 255 + 2 x 16) / 5 = 159, the pixel
// whose second sample it is (3 x 16 + 2 x 255) / 5 = 111, one step against
// the direction. N = 3 (length 12), weights 4, 3, 2, sum 9.
INSTANTIATE_TEST_SUITE_P(
    Smear, SmearDirection,
    testing::Values(DirectionCase{"down", 0, 10, {{4, 4, 159}, {4, 3, 111}}},
                    DirectionCase{"downLeft", 45, 10, {{4, 4, 159}, {5, 4, 111}}}, // row step 181 >> 8 = 0
                    DirectionCase{"left", 90, 10, {{4, 4, 159}, {5, 4, 111}}},
                    DirectionCase{"up", 180, 10, {{4, 4, 159}, {4, 5, 111}}},
                    DirectionCase{"right", 270, 10, {{4, 4, 159}, {3, 4, 111}}},
                    // Angles outside 0..359 are taken modulo 360.
                    DirectionCase{"fullTurnIsDown", 360, 10, {{4, 4, 159}, {4, 3, 111}}},
                    DirectionCase{"minusQuarterIsRight", -90, 10, {{4, 4, 159}, {3, 4, 111}}},
                    // 300 degrees: steps (127, 221). Sample 1 at (127 >> 8, 221 >> 8) is
                    // the pixel itself again, sample 2 at (254 >> 8, 442 >> 8) = (0, 1):
                    // (7 x 255 + 2 x 16) / 9 = 201 and (7 x 16 + 2 x 255) / 9 = 69. With
                    // a row step of 128 sample 2 would land a row lower.
                    DirectionCase{"row127At300", 300, 12, {{4, 4, 201}, {3, 4, 69}}},
                    // 210 degrees: steps (-221, 127). Samples at rows -1 and -2 (floor of
                    // -442 / 256), column 0 both times (a column step of 128 would give 1
                    // at sample 2): (4 x 255 + 5 x 16) / 9 = 122, below it
                    // (3 x 255 + 6 x 16) / 9 = 95, two below (2 x 255 + 7 x 16) / 9 = 69.
                    DirectionCase{"column127At210", 210, 12, {{4, 4, 122}, {4, 5, 95}, {4, 6, 69}}}),
    testhost::ByLabel());

// ---- The number of samples ----------------------------------------------------------

struct LengthCase {
    const char *label;
    int32_t length;
    bool reduced;
    int16_t divisor;
    int samples;
};

void PrintTo(const LengthCase &c, std::ostream *out) { *out << c.label; }

class SmearLength : public testing::TestWithParam<LengthCase> {};

// Straight down over one column of luma 16 with one bright row (30): the
// rows whose N samples reach it, 30 - N + 1 .. 30, come out brighter (even
// the weight of 2 adds 478 / 350, at least 1), all others stay 16.
TEST_P(SmearLength, SamplesAreAQuarterOfTheLengthScaledAndAtLeastTwo) {
    const LengthCase &c = GetParam();
    Picture source = Picture::packed(1, 40, pack(255, 128, 128, 16));
    source.setPixel(0, 30, pack(255, 128, 128, 255));
    const Outcome outcome = runSmear(0, c.length, source, c.reduced, c.divisor);
    ASSERT_TRUE(outcome.picture);
    for (int32_t y = 0; y < 40; ++y) {
        const bool reached = y <= 30 && y > 30 - c.samples;
        EXPECT_EQ(outcome.picture->luma(0, y) > 16, reached) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Smear, SmearLength,
    testing::Values(LengthCase{"length1", 1, false, 1, 2}, LengthCase{"length11", 11, false, 1, 2},
                    LengthCase{"length12", 12, false, 1, 3}, LengthCase{"length15", 15, false, 1, 3},
                    LengthCase{"length16", 16, false, 1, 4}, LengthCase{"length100", 100, false, 1, 25},
                    LengthCase{"divisorIgnoredAtFullScale", 100, false, 2, 25},
                    LengthCase{"reducedHalf100", 100, true, 2, 12}, LengthCase{"reducedHalf10", 10, true, 2, 2},
                    LengthCase{"reducedThird100", 100, true, 3, 8},
                    LengthCase{"reducedDivisorZeroLeavesIt", 100, true, 0, 25}),
    testhost::ByLabel());

// Angle 0, length 100: N = 25, weights 26 down to 2 (sum 350), over a column
// whose luma is 16 + row. Row 0: 16 + (sum of (26 - k) k) / 350 = 16 + 2900
// / 350 = 24. Row 10: samples past row 29 repeat it, 26 + 2850 / 350 = 34.
// Row 28: (26 x 44 + 324 x 45) / 350 = 44. Row 29: all samples are row 29.
TEST(Smear, SamplesPastTheBottomRepeatTheLastRow) {
    Picture source = Picture::packed(1, 30);
    for (int32_t y = 0; y < 30; ++y) source.setPixel(0, y, pack(255, 128, 128, static_cast<uint8_t>(16 + y)));
    const Outcome outcome = runSmear(0, 100, source);
    ASSERT_TRUE(outcome.picture);
    for (const Probe p : {Probe{0, 0, 24}, Probe{0, 10, 34}, Probe{0, 28, 44}, Probe{0, 29, 45}})
        EXPECT_EQ(outcome.picture->luma(p.x, p.y), p.luma) << "row " << p.y;
}

// The weighted mean written out sample by sample with every position held
// inside the picture, against the render over
// noise at every width 1..33: pixels whose whole line lies inside take the
// render's fixed-distance path, those nearer an edge the held one, and every
// loop tail is hit.
uint32_t modelPixel(const Picture &source, int32_t x, int32_t y, int32_t samples, int32_t angle) {
    int32_t sums[4] = {}, weightSum = 0;
    for (int32_t k = 0; k < samples; ++k) {
        const int32_t row = std::clamp(y + ((k * rowStepTable[angle]) >> 8), 0, source.height - 1);
        const int32_t column = std::clamp(x + ((k * columnStepTable[angle]) >> 8), 0, source.width - 1);
        const int32_t weight = samples + 1 - k;
        for (int32_t b = 1; b < 4; ++b) sums[b] += weight * source.byte(column, row, b);
        weightSum += weight;
    }
    return pack(255, static_cast<uint8_t>(sums[1] / weightSum), static_cast<uint8_t>(sums[2] / weightSum),
                static_cast<uint8_t>(sums[3] / weightSum));
}

TEST(Smear, EveryWidthMatchesTheSampleBySampleMean) {
    struct Setting {
        int32_t angle, length;
    };
    const Setting settings[] = {{45, 10}, {0, 100}, {90, 20}, {180, 31}, {200, 64}, {271, 12}, {333, 47}};
    for (const Setting setting : settings)
        for (int32_t width = 1; width <= 33; ++width) {
            const int32_t height = 1 + (width * 7) % 23;
            SCOPED_TRACE(testing::Message()
                         << "angle " << setting.angle << " length " << setting.length << " " << width << "x" << height);
            const Picture source = Picture::noise(width, height, static_cast<uint32_t>(width * 31 + setting.angle));
            const Outcome outcome = runSmear(setting.angle, setting.length, source);
            ASSERT_TRUE(outcome.picture);
            const int32_t samples = std::max(setting.length / 4, 2);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(outcome.picture->pixel(x, y), modelPixel(source, x, y, samples, setting.angle))
                        << x << "," << y;
        }
}

TEST(Smear, OneColourStaysOneColour) {
    for (const int32_t angle : {0, 123, 201, 359}) {
        SCOPED_TRACE(angle);
        const Outcome outcome = runSmear(angle, 57, Picture::packed(13, 11, pack(9, 60, 170, 200)));
        ASSERT_TRUE(outcome.picture);
        for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 13; ++x)
                ASSERT_EQ(outcome.picture->pixel(x, y), pack(255, 60, 170, 200)) << x << "," << y;
    }
}

} // namespace
