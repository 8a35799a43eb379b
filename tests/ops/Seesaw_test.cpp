#include "tagged.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "bounceTable.inc"

using testhost::copyBlock;
using testhost::fillBlock;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;
using testhost::tagged;

namespace {

TEST(SeesawTable, FollowsItsRuleAndTheEntriesThatPinIt) {
    ASSERT_EQ(sizeof bounceTable / sizeof bounceTable[0], 512u);
    for (int r = 0; r < 256; ++r) {
        SCOPED_TRACE(r);
        // The rule's second form: round(1024 sin(pi r / 512) sin(7 pi r / 512)).
        const double shift =
            1024.0 * std::sin(std::numbers::pi * r / 512.0) * std::sin(7.0 * std::numbers::pi * r / 512.0);
        EXPECT_EQ(bounceTable[r], static_cast<int>(std::round(shift)));
        EXPECT_EQ(bounceTable[511 - r], bounceTable[r]) << "symmetric";
    }
    const std::pair<int, int> pinning[] = {{0, 0},      {1, 0},     {32, 196},    {47, 263},    {64, 150}, {113, -648},
                                           {128, -512}, {184, 925}, {255, -1023}, {256, -1023}, {510, 0},  {511, 0}};
    for (const auto &[r, entry] : pinning) EXPECT_EQ(bounceTable[r], entry) << "entry " << r;
}

// Both areas 720 x 576, at different places in pictures one column wider
// and three rows taller; source 1's pixels outside its area must stay.
constexpr int32_t areaWidth = 720, areaHeight = 576;
constexpr int32_t area0X = 1, area0Y = 2, area1X = 0, area1Y = 1;

struct SeesawCase {
    const char *label;
    uint32_t position, length;
    int32_t moving;               // which source moves
    int32_t fromRow, toRow, rows; // the moving area rows that show, and where
};
void PrintTo(const SeesawCase &c, std::ostream *out) { *out << c.label; }

class SeesawBounce : public testing::TestWithParam<SeesawCase> {};

TEST_P(SeesawBounce, MovesTheAreaAsOneBlockOverBlack) {
    const SeesawCase &c = GetParam();
    Plugin seesaw("Seesaw");
    ASSERT_TRUE(seesaw.loaded());
    Render render;
    render.position = c.position;
    render.length = c.length;
    render.source0 = tagged(areaWidth + 1, areaHeight + 3, 0).area(area0X, area0Y, areaWidth, areaHeight);
    render.source1 = tagged(areaWidth + 1, areaHeight + 3, 1).area(area1X, area1Y, areaWidth, areaHeight);
    const auto outcome = seesaw.run(render);
    testhost::expectSuccess(outcome, {0}, 1);
    ASSERT_TRUE(outcome.picture);

    Picture expected = *render.source1;
    fillBlock(expected, area1X, area1Y, areaWidth, areaHeight, OP_BLACK);
    const bool outgoing = c.moving == 0;
    copyBlock(outgoing ? *render.source0 : *render.source1, outgoing ? area0X : area1X,
              (outgoing ? area0Y : area1Y) + c.fromRow, expected, area1X, area1Y + c.toRow, areaWidth, c.rows);
    EXPECT_EQ(testhost::firstDifference(*outcome.picture, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Seesaw, SeesawBounce,
                         testing::Values(SeesawCase{"startShowsSource0", 0, 16, 0, 0, 0, 576},
                                         // p = 64, r = 32, v = 196, d = 196 x 576 >> 10 = 110: moved up.
                                         SeesawCase{"at1Of16", 1, 16, 0, 110, 0, 466},
                                         // p = 128, r = 64, v = 150, d = 84.
                                         SeesawCase{"at1Of8", 1, 8, 0, 84, 0, 492},
                                         // p = 256, r = 128, v = -512, d = 288: moved down.
                                         SeesawCase{"at1Of4", 1, 4, 0, 0, 288, 288},
                                         // p = 512, r = 256: source 1 moves, v = -1023, d = 575.
                                         SeesawCase{"at1Of2", 1, 2, 1, 0, 575, 1},
                                         // p = 1024, r held at 511, v = 0.
                                         SeesawCase{"endShowsSource1", 16, 16, 1, 0, 0, 576},
                                         SeesawCase{"pastTheEndHeldAtTheEnd", 21, 16, 1, 0, 0, 576},
                                         SeesawCase{"farPastTheEndHeldAtTheEnd", 0x00300000u, 1, 1, 0, 0, 576}),
                         testhost::ByLabel());

} // namespace
