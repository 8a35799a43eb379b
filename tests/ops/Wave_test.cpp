#include "area_pair.h"
#include "testhost.h"

#include "waveTable.inc"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using testhost::AreaPair;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

constexpr int32_t waveEntries = static_cast<int32_t>(sizeof waveTable / sizeof waveTable[0]);

// ---- The wave table ------------------------------------------------------------

TEST(WaveTable, FollowsItsRuleInTheSineForm) {
    ASSERT_EQ(waveEntries, 6656);
    for (int32_t j = 0; j < waveEntries; ++j) {
        // round(1024 sin(pi w / 4096) sin(7 pi w / 4096)), w = 4351 - j held
        // in 0..2048, halves away from zero.
        const int32_t w = 4351 - std::clamp(j, 2303, 4351);
        const double value =
            1024.0 * std::sin(std::numbers::pi * w / 4096.0) * std::sin(7.0 * std::numbers::pi * w / 4096.0);
        ASSERT_EQ(waveTable[j], static_cast<int32_t>(std::round(value))) << "entry " << j;
    }
}

TEST(WaveTable, EntriesThatPinTheRule) {
    // The rule keeps -1024 four entries past 2304 and reaches 1 three
    // entries before 4336.
    for (int32_t j = 0; j <= 2308; ++j) ASSERT_EQ(waveTable[j], -1024) << j;
    EXPECT_EQ(waveTable[2309], -1023);
    EXPECT_EQ(waveTable[2596], 2);
    EXPECT_EQ(waveTable[2880], 924);
    EXPECT_EQ(waveTable[3181], -1);
    EXPECT_EQ(waveTable[3450], -648);
    EXPECT_EQ(waveTable[3766], 0);
    EXPECT_EQ(waveTable[3968], 262);
    EXPECT_EQ(waveTable[4332], 2);
    for (int32_t j = 4333; j <= 4340; ++j) EXPECT_EQ(waveTable[j], 1) << j;
    for (int32_t j = 4341; j < waveEntries; ++j) ASSERT_EQ(waveTable[j], 0) << j;
}

// ---- Expected columns ---------------------------------------------------------------

constexpr int32_t gone = 9999; // a column that has left

// `moved` rows up (positive) or down (negative) onto the incoming column.
void shiftExpected(const AreaPair &pair, Picture &expected, int32_t x, int32_t moved) {
    if (moved == gone) return;
    const int32_t d = std::abs(moved);
    for (int32_t y = 0; y + d < pair.height; ++y) {
        if (moved >= 0) pair.set(expected, x, y, pair.from0(x, y + d));
        else pair.set(expected, x, y + d, pair.from0(x, y));
    }
}

// The rows an entry moves a column by: |v| x H >> 10, up for v >= 0.
int32_t movedBy(int32_t entry, int32_t height) {
    const int32_t v = waveTable[entry];
    if (v == -1024) return gone;
    return v >= 0 ? (v * height) >> 10 : -((-(v * height)) >> 10);
}

Picture expectedFromEntries(const AreaPair &pair, const std::vector<int32_t> &entries) {
    Picture expected = pair.incoming;
    for (int32_t x = 0; x < pair.width; ++x) shiftExpected(pair, expected, x, movedBy(entries[x], pair.height));
    return expected;
}

// ---- Tiny areas, by hand ------------------------------------------------------

struct TinyCase {
    const char *label;
    int32_t width, height;
    uint32_t position, length;
    std::vector<int32_t> moved; // per column
};

void PrintTo(const TinyCase &c, std::ostream *out) { *out << c.label; }

class WaveTiny : public testing::TestWithParam<TinyCase> {};

TEST_P(WaveTiny, ShiftsEachColumnOverTheIncomingPicture) {
    const TinyCase &c = GetParam();
    ASSERT_EQ(c.moved.size(), static_cast<size_t>(c.width));
    Plugin wave("Wave");
    ASSERT_TRUE(wave.loaded());
    const AreaPair pair = AreaPair::noise(c.width, c.height, 4);
    // Without the reduced flag the scale fields do not matter.
    const auto outcome = wave.run(pair.render(c.position, c.length, false, 3, 2));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    Picture expected = pair.incoming;
    for (int32_t x = 0; x < c.width; ++x) shiftExpected(pair, expected, x, c.moved[x]);
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expected), "");
}

// W = 4: e = 2052, the advance 180.0; columns read base, base, base + 180,
// base + 360, with base = 4336 - (2052 p) / 1024.
INSTANTIATE_TEST_SUITE_P(Wave, WaveTiny,
                         testing::Values(TinyCase{"startStaysInPlace", 4, 4, 0, 1, {0, 0, 0, 0}},
                                         // The end, base 2284: the walk covers 360 entries, so narrow areas do
                                         // not finish; columns 2 and 3 read 2464 (-660, down 2) and 2644 (254, up 0).
                                         TinyCase{"endUnfinished", 4, 4, 7, 7, {gone, gone, -2, 0}},
                                         // p = 1016: base 2301; entries 2301, 2301 (-1024), 2481 (-585: down
                                         // (585 x 4) >> 10 = 2), 2661 (339: up 1).
                                         TinyCase{"goneDownAndUp", 4, 4, 1016, 1024, {gone, gone, -2, 1}},
                                         // p = 952: base 2429; entries -795 (down 3), -795, 72 (up 0), 822 (up 3).
                                         TinyCase{"byThreeRowsAndNone", 4, 4, 952, 1024, {-3, -3, 0, 3}},
                                         // One row: only a column that has gone shows the incoming picture.
                                         TinyCase{"heightOne", 4, 1, 1016, 1024, {gone, gone, 0, 0}}),
                         testhost::ByLabel());

// ---- The wave across full-size areas -----------------------------------------

TEST(Wave, HalfWayAt720x576) {
    Plugin wave("Wave");
    ASSERT_TRUE(wave.loaded());
    const AreaPair pair = AreaPair::noise(720, 576, 8);
    const auto outcome = wave.run(pair.render(1, 2));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    // p = 512, front = 1384, base = 2952: column i reads 2952 + max(i - 1, 0).
    struct Seen {
        int32_t column, entry, value, moved;
    };
    for (const Seen &s :
         {Seen{0, 2952, 847, 476}, Seen{1, 2952, 847, 476}, Seen{100, 3051, 552, 310}, Seen{200, 3151, 129, 72},
          Seen{300, 3251, -282, -158}, Seen{500, 3451, -647, -363}, Seen{700, 3651, -303, -170}}) {
        SCOPED_TRACE("column " + std::to_string(s.column));
        EXPECT_EQ(waveTable[s.entry], s.value);
        EXPECT_EQ(movedBy(s.entry, 576), s.moved);
        const int32_t d = std::abs(s.moved);
        for (int32_t y = 0; y < 576; ++y) {
            const int32_t from = s.moved >= 0 ? y + d : y - d; // source 0's row shown, if any
            const uint32_t want = from >= 0 && from < 576 ? pair.from0(s.column, from) : pair.from1(s.column, y);
            ASSERT_EQ(pair.at(*outcome.picture, s.column, y), want) << "row " << y;
        }
    }
    std::vector<int32_t> entries(720);
    for (int32_t i = 0; i < 720; ++i) entries[i] = 2952 + std::max(i - 1, 0);
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expectedFromEntries(pair, entries)), "");
}

struct SweepCase {
    const char *label;
    int32_t width, height;
    bool reduced;
    int16_t scaleMultiplier, scaleDivisor;
    uint32_t position, length;
    int32_t base; // 4336 - (e x p) / 1024, by hand
    std::vector<int32_t> (*offsets)(int32_t width);
};

std::vector<int32_t> everyColumn(int32_t width, int32_t numerator, int32_t denominator) {
    std::vector<int32_t> offsets(width);
    for (int32_t i = 0; i < width; ++i) offsets[i] = numerator * std::max(i - 1, 0) / denominator;
    return offsets;
}
std::vector<int32_t> oneEntry(int32_t width) { return everyColumn(width, 1, 1); }
std::vector<int32_t> twoEntries(int32_t width) { return everyColumn(width, 2, 1); }
std::vector<int32_t> fourEntries(int32_t width) { return everyColumn(width, 4, 1); }
std::vector<int32_t> sevenEntries(int32_t width) { return everyColumn(width, 7, 1); }
std::vector<int32_t> halfAnEntry(int32_t width) { return everyColumn(width, 1, 2); }
// 720 / W in single precision, for widths whose advance is not exact.
std::vector<int32_t> singleAdvance(int32_t width) {
    return testhost::referenceOffsets(width, 720.0f / static_cast<float>(width), false, 0.0f);
}

void PrintTo(const SweepCase &c, std::ostream *out) { *out << c.label; }

class WaveSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(WaveSweep, EachColumnReadsItsEntry) {
    const SweepCase &c = GetParam();
    Plugin wave("Wave");
    ASSERT_TRUE(wave.loaded());
    const AreaPair pair = AreaPair::noise(c.width, c.height, 6);
    const auto outcome = wave.run(pair.render(c.position, c.length, c.reduced, c.scaleMultiplier, c.scaleDivisor));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    std::vector<int32_t> entries = c.offsets(c.width);
    for (int32_t &entry : entries) entry += c.base;
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expectedFromEntries(pair, entries)), "");
}

INSTANTIATE_TEST_SUITE_P(Wave, WaveSweep,
                         testing::Values(
                             // 360 wide: advance 2.0, e = 2408, front at 1 of 2 1204.
                             SweepCase{"width360", 360, 288, false, 1, 1, 1, 2, 3132, twoEntries},
                             // At the end 360 x 288 does not finish: front 2408, base 1928;
                             // column 270 reads 2466 (-651, down 183), 359 reads 2644 (254, up 71).
                             SweepCase{"width360Unfinished", 360, 288, false, 1, 1, 2, 2, 1928, twoEntries},
                             // 1440 and wider: 720 / W is not above 0.5, the advance 0.5.
                             SweepCase{"width1440", 1440, 64, false, 1, 1, 1, 2, 4336 - 1744, halfAnEntry},
                             SweepCase{"width2000", 2000, 16, false, 1, 1, 1, 2, 4336 - 2024, halfAnEntry},
                             // Just below 1440 and other inexact widths step by 720 / W in single precision.
                             SweepCase{"width1439", 1439, 16, false, 1, 1, 1, 2, 4336 - 1743, singleAdvance},
                             SweepCase{"width1000", 1000, 16, false, 1, 1, 1, 2, 4336 - 1524, singleAdvance},
                             SweepCase{"width700", 700, 64, false, 1, 1, 1, 2, 4336 - 1374, singleAdvance},
                             // 696 does not finish: base 4336 - 2744, its last column reads 2309 (-1023).
                             SweepCase{"width696Unfinished", 696, 16, false, 1, 1, 2, 2, 4336 - 2744, singleAdvance},
                             // At position 0 with 1080 rows the entries of 1 (up to 4340, columns
                             // 0..5) move a column up by one row; from column 6 the entries are 0.
                             SweepCase{"position0Height1080", 720, 1080, false, 1, 1, 0, 2, 4336, oneEntry},
                             // Reduced, 180 wide, scale 4 / 1: e = 2780, front 1390; advance 4.0
                             // plus s_extra 3.0.
                             SweepCase{"reduced180", 180, 96, true, 4, 1, 1, 2, 2946, sevenEntries},
                             // The same scale without the flag: e = 2228, advance 4.0 alone.
                             SweepCase{"fullScale180", 180, 96, false, 4, 1, 1, 2, 3222, fourEntries},
                             // Reduced at scale 1 / 2: s_extra -0.5, on top of the 720 / 720 advance.
                             SweepCase{"reducedHalfScale", 720, 32, true, 1, 2, 1, 2, 4336 - 1660, halfAnEntry}),
                         testhost::ByLabel());

TEST(Wave, NarrowestFinishingWidth) {
    const auto last = [](int32_t width) {
        return 2288 - width + testhost::referenceOffsets(width, 720.0f / static_cast<float>(width), false, 0.0f).back();
    };
    EXPECT_EQ(last(697), 2308);
    EXPECT_EQ(waveTable[last(697)], -1024);
    EXPECT_EQ(last(696), 2309);
    EXPECT_NE(waveTable[last(696)], -1024);
}

TEST(Wave, UnfinishedRunColumnsThatPinTheWalk) {
    EXPECT_EQ(movedBy(1928 + 2 * 269, 288), -183);
    EXPECT_EQ(movedBy(1928 + 2 * 358, 288), 71);
}

// ---- Ends of the run and the bounds ---------------------------------------------

struct WholeCase {
    const char *label;
    int32_t width;
    bool reduced;
    int16_t scaleMultiplier, scaleDivisor;
    uint32_t position, length;
    int32_t firstSource, restSource; // columns 0 and 1, then the others, whole
};

void PrintTo(const WholeCase &c, std::ostream *out) { *out << c.label; }

class WaveWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(WaveWhole, EveryColumnShowsOneSource) {
    const WholeCase &c = GetParam();
    Plugin wave("Wave");
    ASSERT_TRUE(wave.loaded());
    const AreaPair pair = AreaPair::noise(c.width, 5, 2);
    const Picture result =
        testhost::renderArea(wave, pair.render(c.position, c.length, c.reduced, c.scaleMultiplier, c.scaleDivisor));
    const auto fromSource0 = [&](int32_t x) { return (x < 2 ? c.firstSource : c.restSource) == 0; };
    EXPECT_EQ(testhost::areaDifference(pair, result, testhost::wholeColumns(pair, fromSource0)), "");
}

INSTANTIATE_TEST_SUITE_P(Wave, WaveWhole,
                         testing::Values(WholeCase{"start720", 720, false, 1, 1, 0, 3, 0, 0},
                                         // base = 1568: every column reads 2286 or less, -1024.
                                         WholeCase{"end720", 720, false, 1, 1, 3, 3, 1, 1},
                                         // 697 is the narrowest area that finishes: its last column reads
                                         // 2288 - 697 + 717 = 2308, the rule's last -1024.
                                         WholeCase{"end697", 697, false, 1, 1, 3, 3, 1, 1},
                                         WholeCase{"end2288", 2288, false, 1, 1, 3, 3, 1, 1},
                                         // Wider than 2288 the end would read before the table: held at -1024.
                                         WholeCase{"end3000", 3000, false, 1, 1, 3, 3, 1, 1},
                                         // Wider than 4641 the start would read past the table: held at 0.
                                         WholeCase{"start5000", 5000, false, 1, 1, 0, 3, 0, 0},
                                         WholeCase{"beyondTheLength", 720, false, 1, 1, 9, 3, 1, 1},
                                         // At the end base = 4336 - 2800 = 1536 (-1024); from column 2 on
                                         // the scale 32767 carries the walk past the table: held at 0.
                                         WholeCase{"largeQuotientHoldsAtTheLastEntry", 200, true, 32767, 1, 3, 3, 1, 0},
                                         // At the start columns 0 and 1 read 4336 (1, no row at 5 rows);
                                         // -32767 carries the walk before the table: held at -1024.
                                         WholeCase{"negativeQuotientHoldsAtTheFirstEntry", 200, true, -32767, 1, 0, 3,
                                                   0, 1}),
                         testhost::ByLabel());

} // namespace
