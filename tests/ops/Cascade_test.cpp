/*
 * Drives the Cascade plugin through the test host and checks where each row of a moving area ends
 * up. Renders are built with tagged pixels, so a result pixel tells which source and position it
 * came from. In mode 1 source 0's rows move over source 1's area, in mode 0 source 1's rows move
 * over source 0's area; both are drawn at source 1's place. The ends of a run are compared with a
 * whole expected picture, while mid-run results are turned back into a map of moving row to result
 * row. The gap table that spaces the rows is checked first, against its formula and against
 * literal entries.
 */
#include "tagged.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "lineGapTable.inc"

using testhost::copyBlock;
using testhost::originOf;
using testhost::Outcome;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;
using testhost::tagged;

namespace {

// The gap curve, shared with Sever: checked once, here.
TEST(LineGapTable, FollowsItsRuleAndTheEntriesThatPinIt) {
    // The loop below reads 2816 entries, so a shorter table has to stop the test here rather than
    // be read past its end.
    ASSERT_EQ(sizeof lineGapTable / sizeof lineGapTable[0], 2816u);
    for (int j = 0; j < 2816; ++j) {
        // The rule as a cosine: 1 - sin(pi u / 512) = 1 - cos(pi (256 - u) / 512).
        const int u = std::clamp(j - 1280, 0, 256);
        // Halfway down the ramp, at j = 1408, u is 128 and the gap is 1024 - 1024 cos(pi / 4) =
        // 299.9, stored as 300.
        const double gap = 1024.0 - 1024.0 * std::cos(std::numbers::pi * (256 - u) / 512.0);
        ASSERT_EQ(lineGapTable[j], static_cast<int>(std::round(gap))) << "entry " << j;
    }
    EXPECT_TRUE(std::all_of(lineGapTable, lineGapTable + 1281, [](int16_t g) { return g == 1024; }));
    // The ramp itself reaches zero only at entry 1536, but from 1531 on the value is below one
    // half and rounds to 0.
    EXPECT_TRUE(std::all_of(lineGapTable + 1531, lineGapTable + 2816, [](int16_t g) { return g == 0; }));
    // Literal values do not depend on the formula above, so a mistake made both in the table and
    // in the formula still shows.
    const std::pair<int, int> pinning[] = {{1281, 1018}, {1282, 1011}, {1283, 1005}, {1290, 961},
                                           {1300, 899},  {1344, 632},  {1408, 300},  {1472, 78},
                                           {1500, 25},   {1520, 5},    {1530, 1}};
    for (const auto &[j, entry] : pinning) EXPECT_EQ(lineGapTable[j], entry) << "entry " << j;
}

// Area of `rows` rows, 3 columns wide, at different places in pictures two
// columns wider and two rows taller than the area.
constexpr int32_t area0X = 1, area0Y = 2, area1X = 2, area1Y = 0, areaColumns = 3;

// The two areas start at different columns and rows, so a plugin that used one source's origin for
// the other would show shifted pixels. Position over length is the progress: 1 of 4 is 256 in
// 1024ths.
Render cascadeRender(int32_t rows, uint32_t position, uint32_t length) {
    Render render = testhost::taggedRender(areaColumns + 2, rows + 2, position, length);
    render.source0->area(area0X, area0Y, areaColumns, rows);
    render.source1->area(area1X, area1Y, areaColumns, rows);
    return render;
}

Outcome runCascade(int32_t mode, const Render &render) {
    Plugin cascade("Cascade");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns an Outcome.
    EXPECT_TRUE(cascade.loaded());
    cascade.set(1, mode);
    const Outcome outcome = cascade.run(render);
    testhost::expectSuccess(outcome, {0}, 1);
    return outcome;
}

// Source 1 with its area replaced by the area of `shown` (0 or 1) of the render.
Picture withArea(const Render &render, int shown) {
    // Starting from all of source 1 keeps the surroundings of the area right. With shown = 1 the
    // block is copied onto its own place, and the result is simply source 1.
    Picture expected = *render.source1;
    const Picture &from = shown == 0 ? *render.source0 : *render.source1;
    copyBlock(from, shown == 0 ? area0X : area1X, shown == 0 ? area0Y : area1Y, expected, area1X, area1Y, areaColumns,
              render.source1->areaHeight);
    return expected;
}

// Where the moving rows landed: moving area row -> result area row. Fails
// the test unless every result row is one whole row, either a moving row or
// the background's own row, and outside the area source 1 is untouched.
std::map<int32_t, int32_t> landedRows(const Outcome &outcome, const Render &render, int32_t mode) {
    std::map<int32_t, int32_t> landed;
    // The empty map stands for a missing picture, so callers that read entries from the map must
    // check it first.
    if (!outcome.picture) return landed;
    const Picture &result = *outcome.picture;
    const uint32_t movingTag = mode == 1 ? 0 : 1;
    const int32_t rows = render.source1->areaHeight;
    for (int32_t row = 0; row < rows; ++row) {
        // The first pixel of a row decides its source and source row; the other columns must then
        // continue that same row, each one column further right.
        const auto first = originOf(result.pixel(area1X, area1Y + row));
        const int32_t originX = first.tag == 0 ? area0X : area1X, originY = first.tag == 0 ? area0Y : area1Y;
        for (int32_t c = 0; c < areaColumns; ++c)
            EXPECT_EQ(originOf(result.pixel(area1X + c, area1Y + row)),
                      (testhost::Origin{first.tag, originX + c, first.y}))
                << "area row " << row << " is not one whole row";
        // Keys and values both count from the top of the area, not of the picture, which makes
        // maps from different sources comparable. If a moving row showed twice, the lower place
        // would remain, since rows are visited downwards.
        if (first.tag == movingTag) landed[first.y - originY] = row;
        else EXPECT_EQ(first.y - originY, row) << "the background shows its own row " << row;
    }
    // Putting source 1's own area back over the result leaves only pixels outside the area able to
    // differ.
    Picture outside = result;
    copyBlock(*render.source1, area1X, area1Y, outside, area1X, area1Y, areaColumns, rows);
    EXPECT_EQ(testhost::firstDifference(outside, *render.source1), "") << "outside the area";
    return landed;
}

// One run whose result area must equal one source's area completely, with no rows in between.
struct EndCase {
    const char *label;
    int32_t mode;
    int32_t rows;
    uint32_t position, length;
    int shown; // the source whose area the result shows
};
// gtest finds this by argument-dependent lookup and prints the label in failures instead of the
// raw bytes of the case.
void PrintTo(const EndCase &c, std::ostream *out) { *out << c.label; }

class CascadeEnds : public testing::TestWithParam<EndCase> {};

TEST_P(CascadeEnds, ShowOneWholeArea) {
    const EndCase &c = GetParam();
    const Render render = cascadeRender(c.rows, c.position, c.length);
    const Outcome outcome = runCascade(c.mode, render);
    ASSERT_TRUE(outcome.picture);
    EXPECT_EQ(testhost::firstDifference(*outcome.picture, withArea(render, c.shown)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cascade, CascadeEnds,
    testing::Values(EndCase{"mode1StartAllInPlace", 1, 576, 0, 4, 0}, EndCase{"mode1EndAllGone", 1, 576, 4, 4, 1},
                    EndCase{"mode0StartAllGone", 0, 576, 0, 4, 0}, EndCase{"mode0EndAllInPlace", 0, 576, 4, 4, 1},
                    EndCase{"mode1PastTheEndHeld", 1, 576, 9, 4, 1}, EndCase{"mode0PastTheEndHeld", 0, 576, 9, 4, 1},
                    EndCase{"mode0FarPastTheEndHeld", 0, 20, 0x00300000u, 1, 1},
                    // Taller than the table has room for: the index is held at its ends.
                    EndCase{"tallStartAllInPlace", 1, 1300, 0, 4, 0}, EndCase{"tallEndAllGone", 1, 1300, 4, 4, 1},
                    EndCase{"tallMode0EndAllInPlace", 0, 1300, 4, 4, 1}),
    testhost::ByLabel());

// A 576-row area caught mid-run. Each moving row lands one row plus its gap below the one before,
// the gap being entry x 576 >> 10. Entries of 0 and 1 add nothing, an entry of 2 adds 1: at
// progress 256 row 376 is the first to move, to 377, and row 377 lands on 377 + 1 + 1 = 379.
struct WalkCase {
    const char *label;
    int32_t mode;
    uint32_t position, length;
    int32_t inPlace;                                // rows 0 .. inPlace-1 stay where they are
    std::vector<std::pair<int32_t, int32_t>> lands; // moving row -> result row
    int32_t lastDrawn;                              // no later moving row is drawn
};
void PrintTo(const WalkCase &c, std::ostream *out) { *out << c.label; }

class CascadeWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(CascadeWalk, RowsLandWithWideningGaps) {
    const WalkCase &c = GetParam();
    const Render render = cascadeRender(576, c.position, c.length);
    const Outcome outcome = runCascade(c.mode, render);
    const auto landed = landedRows(outcome, render, c.mode);
    // A row that was not drawn counts as -1, which gives a readable mismatch where at() alone
    // would throw.
    for (int32_t row = 0; row < c.inPlace; ++row) EXPECT_EQ(landed.count(row) ? landed.at(row) : -1, row) << row;
    for (const auto &[row, target] : c.lands) EXPECT_EQ(landed.count(row) ? landed.at(row) : -1, target) << row;
    // rbegin() on an empty map must not be dereferenced.
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed.rbegin()->first, c.lastDrawn) << "the last moving row drawn";
    // With lastDrawn as the largest key, lastDrawn + 1 entries leave no room for a skipped row
    // from 0 on.
    EXPECT_EQ(static_cast<int32_t>(landed.size()), c.lastDrawn + 1) << "every row up to it is drawn";
    // Starting below zero lets row 0 stay on row 0. The strict rise also rules out two moving rows
    // sharing a result row.
    int32_t previous = -1;
    for (const auto &[row, target] : landed) {
        EXPECT_GT(target, previous) << "targets rise with the rows, at row " << row;
        previous = target;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cascade, CascadeWalk,
    testing::Values(
        // p = 256, t = 208.
        WalkCase{"mode1At1Of4",
                 1,
                 1,
                 4,
                 376,
                 {{376, 377},
                  {377, 379},
                  {378, 381},
                  {379, 383},
                  {380, 385},
                  {381, 388},
                  {382, 391},
                  {383, 394},
                  {403, 564}},
                 403},
        // p = 768, t = 624: only rows 0..15 are drawn.
        WalkCase{"mode1At3Of4",
                 1,
                 3,
                 4,
                 0,
                 {{0, 25}, {1, 53}, {2, 82}, {3, 112}, {4, 143}, {5, 175}, {6, 208}, {7, 242}, {15, 560}},
                 15},
        // p = 512, t = (1024 - 512) x 832 / 1024 = 416: rows 168..206 spread down to row 572.
        WalkCase{"mode0At2Of4", 0, 2, 4, 168, {{206, 572}}, 206},
        WalkCase{"mode1At2Of4", 1, 2, 4, 168, {{206, 572}}, 206}),
    testhost::ByLabel());

// The maps carry no source tag, so they can be equal although the moving rows come from source 1
// in one run and source 0 in the other.
TEST(Cascade, ModesMirrorEachOtherWithTheRolesSwapped) {
    // Mode 0 at progress p places the rows as mode 1 at 1024 - p.
    for (const auto &[position0, position1] : {std::pair{1u, 3u}, std::pair{2u, 2u}, std::pair{3u, 1u}}) {
        SCOPED_TRACE(position0);
        const Render render0 = cascadeRender(576, position0, 4), render1 = cascadeRender(576, position1, 4);
        EXPECT_EQ(landedRows(runCascade(0, render0), render0, 0), landedRows(runCascade(1, render1), render1, 1));
    }
}

TEST(Cascade, FourRowAreaHalfWay) {
    // t = 260 x 512 / 1024 = 130: rows 0..3 read entries 1409..1406, gaps
    // of about 300, each adding 300 x 4 >> 10 = 1 row: row 0 lands on row 1,
    // row 1 on row 3, rows 2 and 3 (on 5 and 7) fall below the area.
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const Render render = cascadeRender(4, 1, 2);
        const Outcome outcome = runCascade(mode, render);
        ASSERT_TRUE(outcome.picture);
        const int moving = mode == 1 ? 0 : 1;
        // The background fills the area first, then the two visible moving rows are painted over
        // result rows 1 and 3; rows 0 and 2 keep the background. Progress is 512, its own mirror,
        // so both modes share the same landing rows.
        Picture expected = withArea(render, 1 - moving);
        const Picture &from = moving == 0 ? *render.source0 : *render.source1;
        const int32_t fromX = moving == 0 ? area0X : area1X, fromY = moving == 0 ? area0Y : area1Y;
        copyBlock(from, fromX, fromY + 0, expected, area1X, area1Y + 1, areaColumns, 1);
        copyBlock(from, fromX, fromY + 1, expected, area1X, area1Y + 3, areaColumns, 1);
        EXPECT_EQ(testhost::firstDifference(*outcome.picture, expected), "");
    }
}

// Exact targets are not pinned for this height: landedRows checks that rows are whole and the
// surroundings untouched, and the loop checks that their order is kept.
TEST(Cascade, TallAreaMidRunStaysInsideTheTable) {
    const Render render = cascadeRender(1300, 1, 2);
    const auto landed = landedRows(runCascade(1, render), render, 1);
    ASSERT_FALSE(landed.empty());
    int32_t previous = -1;
    for (const auto &[row, target] : landed) {
        EXPECT_GT(target, previous) << row;
        previous = target;
    }
}

TEST(Cascade, OtherModesEndWithoutALogRecordAfterReleasingEverything) {
    // One plugin instance serves both values, so the second run also shows that a refused mode
    // does not upset the next one.
    Plugin cascade("Cascade");
    ASSERT_TRUE(cascade.loaded());
    for (int32_t mode : {2, -1}) {
        SCOPED_TRACE(mode);
        cascade.set(1, mode);
        const Outcome outcome = cascade.run(cascadeRender(6, 1, 2));
        EXPECT_EQ(outcome.result, -1);
        EXPECT_FALSE(outcome.picture.has_value());
        EXPECT_TRUE(outcome.log.empty());
        EXPECT_TRUE(outcome.violations.empty());
        EXPECT_EQ(outcome.leakedAllocations, 0) << "both buffers released";
        // Field reads are left out because their number and order do not matter here. What remains
        // must be exactly the two image releases, 0 before 1, so any other recorded host call
        // fails the comparison.
        std::vector<std::pair<int32_t, int32_t>> closing;
        for (const HostEvent &e : outcome.events)
            if (e.kind != HOST_GET_FIELD) closing.emplace_back(e.kind, e.picture);
        EXPECT_EQ(closing, (std::vector<std::pair<int32_t, int32_t>>{{HOST_FREE_IMAGE, 0}, {HOST_FREE_IMAGE, 1}}));
    }
}

} // namespace
