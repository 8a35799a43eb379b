#include "area_pair.h"
#include "testhost.h"

#include "coilPaths.inc"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using testhost::AreaPair;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

// ---- Roll tables ---------------------------------------------------------------

struct CoilCase {
    const char *label;
    const int16_t *pairs;
    size_t size; // int16 values
    int32_t lead, steps, walk;
    // The roll's table summary: lead N, steps, walk length L, lift (sum of
    // dy), reach (largest running sum of dx) and where the running dx ends.
    int32_t expectedLead, expectedSteps, expectedWalk, lift, reach, endDx;
};

void PrintTo(const CoilCase &c, std::ostream *out) { *out << c.label; }

class FurlCoils : public testing::TestWithParam<CoilCase> {};

TEST_P(FurlCoils, LeadInPathAndLeadOutMatchTheRollSummary) {
    const CoilCase &c = GetParam();
    EXPECT_EQ(c.lead, c.expectedLead);
    EXPECT_EQ(c.steps, c.expectedSteps);
    EXPECT_EQ(c.walk, c.expectedWalk);
    ASSERT_EQ(c.size, static_cast<size_t>(2 * (2 * c.lead + c.steps)));
    for (int32_t i = 0; i < c.lead; ++i) {
        EXPECT_EQ(c.pairs[2 * i], COIL_FLAT) << "lead-in " << i;
        EXPECT_EQ(c.pairs[2 * i + 1], COIL_FLAT) << "lead-in " << i;
        const size_t out = 2 * static_cast<size_t>(c.lead + c.steps + i);
        EXPECT_EQ(c.pairs[out], COIL_ROLLED) << "lead-out " << i;
        EXPECT_EQ(c.pairs[out + 1], COIL_ROLLED) << "lead-out " << i;
    }
    int32_t runningDx = 0, lift = 0, reach = 0;
    for (int32_t k = 0; k < c.steps; ++k) {
        const int32_t dx = c.pairs[2 * (c.lead + k)], dy = c.pairs[2 * (c.lead + k) + 1];
        const bool unitStep = (dy == 0 && (dx == 1 || dx == -1)) || (dy == 1 && dx >= -1 && dx <= 1);
        EXPECT_TRUE(unitStep) << "step " << k << " is (" << dx << ", " << dy << ")";
        runningDx += dx;
        lift += dy;
        reach = std::max(reach, runningDx);
    }
    EXPECT_EQ(lift, c.lift);
    EXPECT_EQ(reach, c.reach);
    EXPECT_EQ(runningDx, c.endDx);
}

#define COIL(name) #name, name, sizeof(name) / sizeof(name[0]), name##Lead, name##Steps, name##Walk

INSTANTIATE_TEST_SUITE_P(Furl, FurlCoils,
                         testing::Values(CoilCase{COIL(coilPathSmall), 320, 19, 19, 14, 7, 1},
                                         CoilCase{COIL(coilPath0), 1280, 43, 43, 20, 20, 1},
                                         CoilCase{COIL(coilPath1), 1280, 109, 109, 48, 50, 1},
                                         CoilCase{COIL(coilPath2), 1280, 137, 142, 62, 61, -1}),
                         testhost::ByLabel());

#undef COIL

TEST(FurlCoils, MarksAreTheTwoLowestValues) {
    EXPECT_EQ(COIL_FLAT, -32768);
    EXPECT_EQ(COIL_ROLLED, -32767);
}

// ---- Tiny areas, composed by hand ---------------------------------------------

// A column of source 0 drawn onto an output column with a lift: rows
// lift .. H-1 of source 0's column land on rows 0 .. H-1-lift.
struct Layer {
    int32_t column, lift;
};

struct TinyCase {
    const char *label;
    int32_t width, height;
    uint32_t position, length;
    std::vector<std::vector<Layer>> layers; // per output column, in drawing order
};

Picture compose(const AreaPair &pair, const std::vector<std::vector<Layer>> &layers) {
    Picture expected = pair.incoming;
    for (int32_t x = 0; x < static_cast<int32_t>(layers.size()); ++x)
        for (const Layer &layer : layers[x])
            for (int32_t y = 0; y + layer.lift < pair.height; ++y)
                pair.set(expected, x, y, pair.from0(layer.column, y + layer.lift));
    return expected;
}

void PrintTo(const TinyCase &c, std::ostream *out) { *out << c.label; }

class FurlTiny : public testing::TestWithParam<TinyCase> {};

TEST_P(FurlTiny, ComposesTheWalksColumnByColumn) {
    const TinyCase &c = GetParam();
    ASSERT_EQ(c.layers.size(), static_cast<size_t>(c.width));
    Plugin furl("Furl");
    ASSERT_TRUE(furl.loaded());
    const AreaPair pair = AreaPair::noise(c.width, c.height);
    for (int32_t size : {0, 1, 2}) { // narrower than 300: the small roll whatever the size
        furl.set(1, size);
        for (bool reduced : {false, true}) {
            const auto outcome = furl.run(pair.render(c.position, c.length, reduced));
            testhost::expectSuccess(outcome, {0}, 1);
            ASSERT_TRUE(outcome.picture);
            EXPECT_EQ(testhost::areaDifference(pair, *outcome.picture, compose(pair, c.layers)), "")
                << "size " << size << (reduced ? ", reduced" : "");
        }
    }
}

// Small roll (19 steps, L = 19). W = 12: half 6, start = (25 p) / 1024 - 6.
const std::vector<std::vector<Layer>> rollFromTheCentre = {
    // p = 256, start 0: the left walk's columns 0..5 take path steps 0..5,
    // the right walk's columns 11..7 steps 0..4 (column 6 is neither's).
    {},       {{0, 0}}, {{1, 0}},  {{2, 1}},  {{3, 1}}, {{4, 2}}, {{5, 3}, {7, 2}},
    {{8, 1}}, {{9, 1}}, {{10, 0}}, {{11, 0}}, {}};

INSTANTIATE_TEST_SUITE_P(
    Furl, FurlTiny,
    testing::Values(
        TinyCase{"startOfRunAllFlatButColumnHalf",
                 13,
                 3,
                 0,
                 4,
                 {{{0, 0}},
                  {{1, 0}},
                  {{2, 0}},
                  {{3, 0}},
                  {{4, 0}},
                  {{5, 0}},
                  {},
                  {{7, 0}},
                  {{8, 0}},
                  {{9, 0}},
                  {{10, 0}},
                  {{11, 0}},
                  {{12, 0}}}},
        TinyCase{"rollStartsAtTheCentre", 12, 4, 1, 4, rollFromTheCentre},
        // The same with 2 rows: lifts of 2 and more draw nothing.
        TinyCase{"areaLowerThanTheLift",
                 12,
                 2,
                 1,
                 4,
                 {{}, {{0, 0}}, {{1, 0}}, {{2, 1}}, {{3, 1}}, {}, {}, {{8, 1}}, {{9, 1}}, {{10, 0}}, {{11, 0}}, {}}},
        // p = 620, start 9: steps 9..11 are (0, 1), so three columns stack
        // at the edge with growing lift; step 12 (-1, 1) leaves the area.
        TinyCase{"columnsStackAtTheEdge",
                 12,
                 4,
                 620,
                 1024,
                 {{{0, 1}, {1, 2}, {2, 3}}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {{11, 1}, {10, 2}, {9, 3}}}},
        // p = 820, start 14: every step from 14 on is (-1, .), so the
        // cursor is outside the area from the first column.
        TinyCase{"cursorOutsideDrawsNothing", 12, 3, 820, 1024, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
        TinyCase{
            "endOfRunKeepsTheEdgeColumns", 12, 3, 4, 4, {{{0, 0}}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {{11, 0}}}},
        // W = 48: half 24, p = 530, start = (43 p) / 1024 - 24 = -2. Left:
        // columns 0, 1 flat; 2..20 the path (cursor 1 + running dx);
        // 21..23 rolled at x = 2, 1, 0 with lift 14. Right: the mirror,
        // one column fewer (23 columns, 47..25).
        TinyCase{"flatPathAndRolled",
                 48,
                 16,
                 530,
                 1024,
                 {{{0, 0}, {23, 14}},
                  {{1, 0}, {22, 14}},
                  {{2, 0}, {20, 14}, {21, 14}},
                  {{3, 0}, {19, 14}},
                  {{4, 1}, {18, 13}},
                  {{5, 1}, {17, 13}},
                  {{6, 2}, {16, 12}},
                  {{7, 3}, {8, 4}, {14, 10}, {15, 11}},
                  {{9, 5}, {10, 6}, {11, 7}, {12, 8}, {13, 9}},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {{38, 5}, {37, 6}, {36, 7}, {35, 8}, {34, 9}},
                  {{40, 3}, {39, 4}, {33, 10}, {32, 11}},
                  {{41, 2}, {31, 12}},
                  {{42, 1}, {30, 13}},
                  {{43, 1}, {29, 13}},
                  {{44, 0}, {28, 14}},
                  {{45, 0}, {27, 14}, {26, 14}},
                  {{46, 0}, {25, 14}},
                  {{47, 0}}}}),
    testhost::ByLabel());

// ---- Full-size areas ------------------------------------------------------------

// A mid-run render whose roll lies wholly inside each half: the first path
// column s (= -start), the roll's steps, lift, reach, first lift and end
// dx. Everything checked follows from these: left of the roll the columns
// lie flat, the rolled columns s + steps .. half-1 lie at x = s-1+endDx
// downwards with the full lift, the path reaches out to x = s-1+reach, and
// between the two rolls the incoming picture shows. The right half is the
// mirror image, one column shorter for an even width.
struct RollCase {
    const char *label;
    int32_t width, height, coilSize;
    bool reduced;
    uint32_t position, length;
    int32_t firstPathColumn, steps, lift, reach, firstLift, endDx;
};

void PrintTo(const RollCase &c, std::ostream *out) { *out << c.label; }

class FurlRoll : public testing::TestWithParam<RollCase> {};

TEST_P(FurlRoll, FlatRolledAndUncoveredColumnsLieWhereTheRollPutsThem) {
    const RollCase &c = GetParam();
    Plugin furl("Furl");
    ASSERT_TRUE(furl.loaded());
    furl.set(1, c.coilSize);
    const AreaPair pair = AreaPair::noise(c.width, c.height, 7);
    const auto outcome = furl.run(pair.render(c.position, c.length, c.reduced));
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);
    const Picture &result = *outcome.picture;
    const int32_t W = c.width, H = c.height, half = W / 2, s = c.firstPathColumn;
    const int32_t reached = s - 1 + c.reach; // the path's furthest column from either edge

    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right walk" : "left walk");
        const int32_t columns = right ? W - 1 - half : half;
        auto place = [&](int32_t fromEdge) { return right ? W - 1 - fromEdge : fromEdge; };
        const int32_t rollEnd = s - 1 + c.endDx; // cursor after the path
        const int32_t lastRolled = rollEnd - (columns - 1 - (s + c.steps));
        ASSERT_GE(lastRolled, 0) << "the case must keep the rolled part inside the area";
        // Flat, never drawn over.
        for (int32_t n = 0; n < lastRolled; ++n)
            for (int32_t y = 0; y < H; ++y)
                ASSERT_EQ(pair.at(result, place(n), y), pair.from0(place(n), y)) << "flat column " << place(n);
        // Rolled: the top rows; below the rolled part (left of the path's
        // start) the flat column still shows in the bottom rows.
        for (int32_t n = s + c.steps; n < columns; ++n) {
            const int32_t fromEdge = rollEnd - (n - s - c.steps);
            for (int32_t y = 0; y < H; ++y) {
                if (y + c.lift < H) {
                    ASSERT_EQ(pair.at(result, place(fromEdge), y), pair.from0(place(n), y + c.lift))
                        << "rolled column " << place(n);
                } else if (fromEdge < rollEnd) {
                    ASSERT_EQ(pair.at(result, place(fromEdge), y), pair.from0(place(fromEdge), y))
                        << "flat under the roll at " << place(fromEdge);
                }
            }
        }
        // The first path column, seen below the rolled part.
        if (c.endDx == 1) {
            for (int32_t y = std::max(H - c.lift, 0); y < H; ++y)
                ASSERT_EQ(pair.at(result, place(s), y),
                          y + c.firstLift < H ? pair.from0(place(s), y + c.firstLift) : pair.from1(place(s), y))
                    << "first path column, row " << y;
        }
        // The path reaches out to s-1+reach from the edge.
        bool reachedDrawn = false;
        for (int32_t y = 0; y < H; ++y)
            reachedDrawn = reachedDrawn || pair.at(result, place(reached), y) != pair.from1(place(reached), y);
        EXPECT_TRUE(reachedDrawn) << "the path reaches column " << place(reached);
    }
    // Uncovered between the two rolls, column half included.
    for (int32_t x = reached + 1; x < W - 1 - reached; ++x)
        for (int32_t y = 0; y < H; ++y) ASSERT_EQ(pair.at(result, x, y), pair.from1(x, y)) << "uncovered column " << x;
    EXPECT_EQ(testhost::areaDifference(
                  pair, result,
                  [&] {
        Picture outside = pair.incoming; // the area itself is checked above
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) pair.set(outside, x, y, pair.at(result, x, y));
        return outside;
                  }()),
              "")
        << "pixels outside the area changed";
}

INSTANTIATE_TEST_SUITE_P(Furl, FurlRoll,
                         testing::Values(
                             // 720 x 576 at 1 of 4: p = 256. Size 1: start = (469 x 256) / 1024 - 360 = -243.
                             RollCase{"size1", 720, 576, 1, false, 1, 4, 243, 109, 48, 50, 1, 1},
                             // Size 0: (403 x 256) / 1024 - 360 = -260.
                             RollCase{"size0", 720, 576, 0, false, 1, 4, 260, 43, 20, 20, 1, 1},
                             // Reduced, whatever the size: (379 x 256) / 1024 - 360 = -266.
                             RollCase{"reducedSize1", 720, 576, 1, true, 1, 4, 266, 19, 14, 7, 0, 1},
                             RollCase{"reducedSize2", 720, 576, 2, true, 1, 4, 266, 19, 14, 7, 0, 1},
                             // Size 2 at 3 of 8, p = 384: (502 x 384) / 1024 - 360 = -172.
                             RollCase{"size2", 720, 96, 2, false, 3, 8, 172, 137, 62, 61, 1, -1},
                             // 299 wide takes the small roll: (168 x 512) / 1024 - 149 = -65.
                             RollCase{"width299Small", 299, 64, 1, false, 1, 2, 65, 19, 14, 7, 0, 1},
                             // 300 wide takes size 1: (259 x 512) / 1024 - 150 = -21.
                             RollCase{"width300Size1", 300, 64, 1, false, 1, 2, 21, 109, 48, 50, 1, 1},
                             // 40 rows, lower than size 1's lift of 48: the rolled part draws nothing.
                             RollCase{"lowerThanTheLift", 720, 40, 1, false, 1, 4, 243, 109, 48, 50, 1, 1}),
                         testhost::ByLabel());

// ---- Ends of the run and the bounds ------------------------------------------------

// Renders in which every column shows one source whole. At position 0
// start = -half: every column reads the flat mark, however far before the
// stored lead-in that is, and column half belongs to neither walk. Once
// start reaches the path's steps every column reads the rolled mark: only
// the two edge columns show source 0. One entry earlier the edge columns
// read the path's last step, which carries the cursor out of the area, and
// the whole area shows source 1.
enum class Whole { AllButHalf, EdgeColumns, None }; // the columns from source 0

struct WholeCase {
    const char *label;
    int32_t width, coilSize;
    bool reduced;
    uint32_t position, length;
    Whole fromSource0;
};

void PrintTo(const WholeCase &c, std::ostream *out) { *out << c.label; }

class FurlWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(FurlWhole, EveryColumnShowsOneSource) {
    const WholeCase &c = GetParam();
    Plugin furl("Furl");
    ASSERT_TRUE(furl.loaded());
    furl.set(1, c.coilSize);
    const AreaPair pair = AreaPair::noise(c.width, 3, 11);
    const Picture result = testhost::renderArea(furl, pair.render(c.position, c.length, c.reduced));
    const auto fromSource0 = [&](int32_t x) {
        if (c.fromSource0 == Whole::AllButHalf) return x != c.width / 2;
        return c.fromSource0 == Whole::EdgeColumns && (x == 0 || x == c.width - 1);
    };
    EXPECT_EQ(testhost::areaDifference(pair, result, testhost::wholeColumns(pair, fromSource0)), "");
}

INSTANTIATE_TEST_SUITE_P(Furl, FurlWhole,
                         testing::Values(WholeCase{"startEven720", 720, 1, false, 0, 7, Whole::AllButHalf},
                                         WholeCase{"startOdd721", 721, 2, false, 0, 7, Whole::AllButHalf},
                                         WholeCase{"size0AtLength", 720, 0, false, 4, 4, Whole::EdgeColumns},
                                         WholeCase{"size1AtLength", 720, 1, false, 4, 4, Whole::EdgeColumns},
                                         // (469 x 1023) / 1024 - 360 = 108, the last step (-1, 1).
                                         WholeCase{"size1OneBefore", 720, 1, false, 1023, 1024, Whole::None},
                                         // L = 142: (502 x 1014) / 1024 - 360 = 137, past the 137 steps.
                                         WholeCase{"size2RolledFrom1014", 720, 2, false, 1014, 1024,
                                                   Whole::EdgeColumns},
                                         // (502 x 1013) / 1024 - 360 = 136, the last step (-1, 1).
                                         WholeCase{"size2PathAt1013", 720, 2, false, 1013, 1024, Whole::None},
                                         WholeCase{"reducedAtLength", 720, 0, true, 9, 9, Whole::EdgeColumns},
                                         // Wider than the stored leads serve (2561 with sizes 0 and 1,
                                         // 2551 with size 2, 641 with the small roll).
                                         WholeCase{"wideSize0Start", 3000, 0, false, 0, 5, Whole::AllButHalf},
                                         WholeCase{"wideSize2Start", 2600, 2, false, 0, 5, Whole::AllButHalf},
                                         WholeCase{"wideReducedStart", 700, 1, true, 0, 5, Whole::AllButHalf},
                                         WholeCase{"wideSize0AtLength", 3000, 0, false, 5, 5, Whole::EdgeColumns},
                                         WholeCase{"wideSize2AtLength", 2600, 2, false, 5, 5, Whole::EdgeColumns},
                                         WholeCase{"wideReducedAtLength", 700, 1, true, 5, 5, Whole::EdgeColumns},
                                         // Beyond the length: held rolled, the same as at the end.
                                         WholeCase{"beyondTheLength", 720, 1, false, 12, 4, Whole::EdgeColumns},
                                         // Sizes the host never sends read inside the tables.
                                         WholeCase{"sizeBelowRange", 720, -5, false, 4, 4, Whole::EdgeColumns},
                                         WholeCase{"sizeAboveRange", 720, 9, false, 4, 4, Whole::EdgeColumns}),
                         testhost::ByLabel());

TEST(Furl, SizesOutsideTheListRenderAsTheNearestSize) {
    Plugin furl("Furl");
    ASSERT_TRUE(furl.loaded());
    const AreaPair pair = AreaPair::noise(720, 70, 3);
    const Render render = pair.render(1, 3);
    for (auto [unlisted, nearest] : {std::pair{-1, 0}, std::pair{3, 2}, std::pair{1000, 2}}) {
        furl.set(1, nearest);
        const Picture expected = testhost::renderArea(furl, render);
        furl.set(1, unlisted);
        EXPECT_EQ(testhost::renderArea(furl, render), expected) << "size " << unlisted;
    }
}

} // namespace
