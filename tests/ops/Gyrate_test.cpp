#include "area_pair.h"
#include "testhost.h"

#include "turnTable.inc"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using testhost::AreaPair;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

constexpr int32_t turnEntries = static_cast<int32_t>(sizeof turnTable / sizeof turnTable[0]);

// ---- The turn table ------------------------------------------------------------

TEST(GyrateTable, FollowsItsRuleInTheSineForm) {
    ASSERT_EQ(turnEntries, 4588);
    for (int32_t j = 0; j < turnEntries; ++j) {
        // round(1024 sin(pi (j - 2303) / 2048)) on the ramp 1279..3327, halves away from zero.
        const int32_t held = std::clamp(j, 1279, 3327);
        const double value = 1024.0 * std::sin(std::numbers::pi * (held - 2303) / 2048.0);
        ASSERT_EQ(turnTable[j], static_cast<int32_t>(std::round(value))) << "entry " << j;
    }
}

TEST(GyrateTable, EntriesThatPinTheRule) {
    for (int32_t j = 0; j <= 1299; ++j) ASSERT_EQ(turnTable[j], -1024) << j;
    EXPECT_EQ(turnTable[1300], -1023);
    EXPECT_EQ(turnTable[1924], -562);
    EXPECT_EQ(turnTable[2123], -279);
    EXPECT_EQ(turnTable[2303], 0);
    EXPECT_EQ(turnTable[2304], 2);
    EXPECT_EQ(turnTable[2423], 187);
    EXPECT_EQ(turnTable[2623], 483);
    EXPECT_EQ(turnTable[2642], 509);
    EXPECT_EQ(turnTable[3306], 1023);
    for (int32_t j = 3307; j < turnEntries; ++j) ASSERT_EQ(turnTable[j], 1024) << j;
}

// ---- Expected columns ---------------------------------------------------------------

// One drawn column: which source, its first row on the black canvas, and
// the source row each drawn row shows.
struct Column {
    int32_t source; // 0 or 1
    int32_t top;
    std::vector<int32_t> rows;
};

Picture blackArea(const AreaPair &pair) {
    Picture expected = pair.incoming;
    for (int32_t y = 0; y < pair.height; ++y)
        for (int32_t x = 0; x < pair.width; ++x) pair.set(expected, x, y, OP_BLACK);
    return expected;
}

void drawExpected(const AreaPair &pair, Picture &expected, int32_t x, const Column &column) {
    for (size_t t = 0; t < column.rows.size(); ++t) {
        const int32_t row = column.rows[t];
        pair.set(expected, x, column.top + static_cast<int32_t>(t),
                 column.source == 0 ? pair.from0(x, row) : pair.from1(x, row));
    }
}

// The column an entry gives, by the drawing rule: n rows (at least 1) of
// the source the sign picks, scaled about (H - n) / 2 with the 16.16 step
// H x 65536 / n.
Column columnFor(int32_t entry, int32_t height) {
    const int32_t v = turnTable[entry];
    int32_t n = v >= 0 ? (v * height) >> 10 : (-(v * height)) >> 10;
    n = std::max(n, 1);
    const int32_t q = height * 65536 / n;
    Column column{v >= 0 ? 0 : 1, (height - n) / 2, {}};
    for (int32_t t = 0; t < n; ++t) column.rows.push_back((t * q) >> 16);
    return column;
}

Picture expectedFromEntries(const AreaPair &pair, const std::vector<int32_t> &entries) {
    Picture expected = blackArea(pair);
    for (int32_t x = 0; x < pair.width; ++x) drawExpected(pair, expected, x, columnFor(entries[x], pair.height));
    return expected;
}

// ---- Tiny areas, by hand ------------------------------------------------------

struct TinyCase {
    const char *label;
    int32_t width, height;
    uint32_t position, length;
    std::vector<Column> columns;
};

void PrintTo(const TinyCase &c, std::ostream *out) { *out << c.label; }

class GyrateTiny : public testing::TestWithParam<TinyCase> {};

TEST_P(GyrateTiny, ScalesEachColumnAboutTheCentreOverBlack) {
    const TinyCase &c = GetParam();
    ASSERT_EQ(c.columns.size(), static_cast<size_t>(c.width));
    Plugin gyrate("Gyrate");
    ASSERT_TRUE(gyrate.loaded());
    const AreaPair pair = AreaPair::noise(c.width, c.height, 4);
    // Full scale and reduced at scale 1 walk the same for areas of at
    // least 300 columns only; these are narrower, so full scale alone.
    const auto outcome = gyrate.run(pair.render(c.position, c.length));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    Picture expected = blackArea(pair);
    for (int32_t x = 0; x < c.width; ++x) drawExpected(pair, expected, x, c.columns[x]);
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expected), "");
}

// W = 4: e = 2052, base = 3308 - (2052 p) / 1024; columns 0 and 1 read
// base, columns 2 and 3 base + 1 and base + 2 (entries of equal n here).
INSTANTIATE_TEST_SUITE_P(
    Gyrate, GyrateTiny,
    testing::Values(
        TinyCase{"startShowsSource0", 3, 4, 0, 1, {{0, 0, {0, 1, 2, 3}}, {0, 0, {0, 1, 2, 3}}, {0, 0, {0, 1, 2, 3}}}},
        TinyCase{"endShowsSource1", 3, 4, 5, 5, {{1, 0, {0, 1, 2, 3}}, {1, 0, {0, 1, 2, 3}}, {1, 0, {0, 1, 2, 3}}}},
        // p = 342: front 685, entries 2623..2625 (483..485): n = (483 x 8) >> 10
        // = 3, q = 524288 / 3 = 174762, rows 0, 2, 5 drawn at 2..4.
        TinyCase{"source0ShrinksToThreeOfEightRows",
                 4,
                 8,
                 342,
                 1024,
                 {{0, 2, {0, 2, 5}}, {0, 2, {0, 2, 5}}, {0, 2, {0, 2, 5}}, {0, 2, {0, 2, 5}}}},
        // p = 691: front 1384, entries 1924..1926 (-562..-560): n = 4, q = 131072.
        TinyCase{"source1GrowsToFourOfEightRows",
                 4,
                 8,
                 691,
                 1024,
                 {{1, 2, {0, 2, 4, 6}}, {1, 2, {0, 2, 4, 6}}, {1, 2, {0, 2, 4, 6}}, {1, 2, {0, 2, 4, 6}}}},
        // p = 211: front 422, entries 2886..2888 (798..800): n = (798 x 7) >> 10
        // = 5, q = 458752 / 5 = 91750 (truncated), rows 0, 1, 2, 4, 5 at 1..5.
        TinyCase{"truncatedRowStep",
                 4,
                 7,
                 211,
                 1024,
                 {{0, 1, {0, 1, 2, 4, 5}}, {0, 1, {0, 1, 2, 4, 5}}, {0, 1, {0, 1, 2, 4, 5}}, {0, 1, {0, 1, 2, 4, 5}}}},
        // W = 5: e = 2053, p = 502: front 1006, entries 2302 (-2), 2302, 2303 (0),
        // 2304 (2), 2305 (3): one row each, at (8 - 1) / 2 = 3, the sign
        // picking the source (0 counts as source 0).
        TinyCase{
            "edgeOnTheSignPicks", 5, 8, 502, 1024, {{1, 3, {0}}, {1, 3, {0}}, {0, 3, {0}}, {0, 3, {0}}, {0, 3, {0}}}},
        TinyCase{"heightOne", 5, 1, 502, 1024, {{1, 0, {0}}, {1, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}}}),
    testhost::ByLabel());

// ---- The sweep across full-size areas -----------------------------------------

TEST(Gyrate, HalfWayAt720x576) {
    Plugin gyrate("Gyrate");
    ASSERT_TRUE(gyrate.loaded());
    const AreaPair pair = AreaPair::noise(720, 576, 8);
    const auto outcome = gyrate.run(pair.render(1, 2));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    // p = 512, front = 1384, base = 1924: column i reads 1924 + max(i - 1, 0).
    struct Seen {
        int32_t column, entry, source, rows, top;
    };
    for (const Seen &s : {Seen{0, 1924, 1, 316, 130}, Seen{1, 1924, 1, 316, 130}, Seen{200, 2123, 1, 156, 210},
                          Seen{380, 2303, 0, 1, 287}, Seen{381, 2304, 0, 1, 287}, Seen{382, 2305, 0, 1, 287},
                          Seen{500, 2423, 0, 105, 235}, Seen{700, 2623, 0, 271, 152}, Seen{719, 2642, 0, 286, 145}}) {
        SCOPED_TRACE("column " + std::to_string(s.column));
        const Column column = columnFor(s.entry, 576);
        EXPECT_EQ(column.source, s.source);
        EXPECT_EQ(static_cast<int32_t>(column.rows.size()), s.rows);
        EXPECT_EQ(column.top, s.top);
        for (int32_t y = 0; y < 576; ++y) {
            const int32_t t = y - s.top;
            const bool drawn = t >= 0 && t < s.rows;
            const uint32_t want = !drawn          ? OP_BLACK
                                  : s.source == 0 ? pair.from0(s.column, column.rows[t])
                                                  : pair.from1(s.column, column.rows[t]);
            ASSERT_EQ(pair.at(*outcome.picture, s.column, y), want) << "row " << y;
        }
    }
    EXPECT_EQ(576 * 65536 / 316, 119458) << "column 0's row step";
    EXPECT_EQ(pair.at(*outcome.picture, 381, 287), pair.from0(381, 0)) << "one row, source 0's row 0";
    std::vector<int32_t> entries(720);
    for (int32_t i = 0; i < 720; ++i) entries[i] = 1924 + std::max(i - 1, 0);
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expectedFromEntries(pair, entries)), "");
}

// s1 of a wide area, as 720.0 / (float)W - 1.0 evaluates in C: W in
// single precision, division and subtraction in double, one rounding.
float wideStep(int32_t width) {
    const double w = static_cast<float>(width);
    return static_cast<float>(720.0 / w - 1.0);
}

struct SweepCase {
    const char *label;
    int32_t width;
    bool reduced;
    int16_t scaleMultiplier, scaleDivisor;
    uint32_t position, length;
    int32_t base; // 3308 - (e x p) / 1024, by hand
    std::vector<int32_t> (*offsets)(int32_t width);
};

std::vector<int32_t> oneEntryPerColumn(int32_t width) {
    std::vector<int32_t> offsets(width);
    for (int32_t i = 0; i < width; ++i) offsets[i] = std::max(i - 1, 0);
    return offsets;
}
std::vector<int32_t> fourEntriesPerColumn(int32_t width) {
    std::vector<int32_t> offsets(width);
    for (int32_t i = 0; i < width; ++i) offsets[i] = 4 * std::max(i - 1, 0);
    return offsets;
}
std::vector<int32_t> threeEighthsPerColumn(int32_t width) { // 1920: x grows by exactly 0.375
    std::vector<int32_t> offsets(width);
    for (int32_t i = 0; i < width; ++i) offsets[i] = 3 * std::max(i - 1, 0) / 8;
    return offsets;
}
std::vector<int32_t> wideWalk(int32_t width) { return testhost::referenceOffsets(width, 1.0f, true, wideStep(width)); }

void PrintTo(const SweepCase &c, std::ostream *out) { *out << c.label; }

class GyrateSweep : public testing::TestWithParam<SweepCase> {};

// 1024 rows, so a column's drawn height is its entry's magnitude and every
// column shows which entry it read.
TEST_P(GyrateSweep, EachColumnReadsItsEntry) {
    const SweepCase &c = GetParam();
    Plugin gyrate("Gyrate");
    ASSERT_TRUE(gyrate.loaded());
    const AreaPair pair = AreaPair::noise(c.width, 1024, 6);
    const auto outcome = gyrate.run(pair.render(c.position, c.length, c.reduced, c.scaleMultiplier, c.scaleDivisor));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    std::vector<int32_t> entries = c.offsets(c.width);
    for (int32_t &entry : entries) entry += c.base;
    EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, expectedFromEntries(pair, entries)), "");
}

INSTANTIATE_TEST_SUITE_P(Gyrate, GyrateSweep,
                         testing::Values(
                             // W <= 720 at full scale: e = W + 2048, no step, whatever the scale fields.
                             SweepCase{"fullScale720", 720, false, 4, 1, 1, 2, 1924, oneEntryPerColumn},
                             // Reduced, 180 wide, scale 4 / 1: e = 2680, front 1340, s1 = 3.0.
                             SweepCase{"reduced180", 180, true, 4, 1, 1, 2, 1968, fourEntriesPerColumn},
                             // Reduced but 300 wide: the full-scale path, e = 2348, front 1174.
                             SweepCase{"reduced300FullScalePath", 300, true, 4, 1, 1, 2, 2134, oneEntryPerColumn},
                             // 1141: (720.0 / W) x W is 720, e = 2768. 1142: just below, e = 2767, front 1383.
                             SweepCase{"wide1141", 1141, false, 1, 1, 1, 2, 1924, wideWalk},
                             SweepCase{"wide1142", 1142, false, 1, 1, 1, 2, 1925, wideWalk},
                             SweepCase{"wide1920", 1920, false, 1, 1, 1, 2, 1924, threeEighthsPerColumn},
                             SweepCase{"wide1920Reduced", 1920, true, 9, 2, 1, 2, 1924, threeEighthsPerColumn},
                             // Widths whose s1 from double arithmetic walks other entries than an
                             // all-single s1 would (checked below).
                             SweepCase{"wide990", 990, false, 1, 1, 1, 2, 1924, wideWalk},
                             SweepCase{"wide1000", 1000, false, 1, 1, 1, 2, 1924, wideWalk},
                             SweepCase{"wide1140", 1140, false, 1, 1, 1, 2, 1924, wideWalk}),
                         testhost::ByLabel());

// ---- Bounds --------------------------------------------------------------------

struct BoundCase {
    const char *label;
    int32_t width;
    bool reduced;
    int16_t scaleMultiplier, scaleDivisor;
    uint32_t position, length;
    int32_t firstSource, restSource; // columns 0 and 1, then the others, at full height
};

void PrintTo(const BoundCase &c, std::ostream *out) { *out << c.label; }

class GyrateBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(GyrateBounds, WalksLeavingTheTableHoldAtItsEnds) {
    const BoundCase &c = GetParam();
    Plugin gyrate("Gyrate");
    ASSERT_TRUE(gyrate.loaded());
    const AreaPair pair = AreaPair::noise(c.width, 5, 2);
    const Picture result =
        testhost::renderArea(gyrate, pair.render(c.position, c.length, c.reduced, c.scaleMultiplier, c.scaleDivisor));
    const auto fromSource0 = [&](int32_t x) { return (x < 2 ? c.firstSource : c.restSource) == 0; };
    EXPECT_EQ(testhost::areaDifference(pair, result, testhost::wholeColumns(pair, fromSource0)), "");
}

INSTANTIATE_TEST_SUITE_P(Gyrate, GyrateBounds,
                         testing::Values(
                             // At the end base = 3308 - 2700 = 608 (-1024); from column 2 on the
                             // scale 32767 carries the walk far past the table: held at 1024.
                             BoundCase{"largeQuotientHoldsAtTheLastEntry", 200, true, 32767, 1, 1, 1, 1, 0},
                             // At the start base = 3308 (1024); a quotient of -32767 carries the
                             // walk before the table: held at -1024.
                             BoundCase{"negativeQuotientHoldsAtTheFirstEntry", 200, true, -32767, 1, 0, 1, 0, 1},
                             // Beyond the length: front 2 x 2768, base below 0, held at -1024.
                             BoundCase{"beyondTheLength", 720, false, 1, 1, 8, 4, 1, 1},
                             BoundCase{"endOfRun", 720, false, 1, 1, 4, 4, 1, 1},
                             BoundCase{"startOfRunWide", 4000, false, 1, 1, 0, 4, 0, 0}),
                         testhost::ByLabel());

} // namespace
