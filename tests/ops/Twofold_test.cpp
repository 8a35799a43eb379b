#include "tagged.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <functional>

using testhost::copyBlock;
using testhost::fillBlock;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

// The expected result, composed from both tagged sources block by block:
// each case names the blocks that size and position show.
using Compose = std::function<void(const Picture &outgoing, const Picture &incoming, Picture &expected)>;

struct TwofoldCase {
    const char *label;
    int32_t width, height;
    uint32_t position, length;
    Compose compose;
};
void PrintTo(const TwofoldCase &c, std::ostream *out) { *out << c.label; }

class TwofoldHalves : public testing::TestWithParam<TwofoldCase> {};

TEST_P(TwofoldHalves, SlidesTheHalvesOverBlack) {
    const TwofoldCase &c = GetParam();
    Plugin twofold("Twofold");
    ASSERT_TRUE(twofold.loaded());
    const Render render = testhost::taggedRender(c.width, c.height, c.position, c.length);
    const auto outcome = twofold.run(render);
    testhost::expectSuccess(outcome, {0, 1}, 2);
    ASSERT_TRUE(outcome.picture);
    Picture expected = Picture::packed(c.width, c.height, OP_BLACK);
    c.compose(*render.source0, *render.source1, expected);
    EXPECT_EQ(testhost::firstDifference(*outcome.picture, expected), "");
}

void allOf(const Picture &from, Picture &to) { copyBlock(from, 0, 0, to, 0, 0, from.width, from.height); }

INSTANTIATE_TEST_SUITE_P(
    Twofold, TwofoldHalves,
    testing::Values(TwofoldCase{"startShowsSource0", 6, 4, 0, 4, [](auto &a, auto &, auto &e) { allOf(a, e); }},
                    // The one row of source 1 that the taller lower half brings is covered again.
                    TwofoldCase{"startOddShowsSource0", 5, 5, 0, 4, [](auto &a, auto &, auto &e) { allOf(a, e); }},
                    TwofoldCase{"endShowsSource1", 6, 4, 4, 4, [](auto &, auto &b, auto &e) { allOf(b, e); }},
                    // Odd width: the right half is one column wider than its way out.
                    TwofoldCase{"endOddWidthKeepsSource0Column", 5, 4, 4, 4,
                                [](auto &a, auto &b, auto &e) {
    allOf(b, e);
    copyBlock(a, 2, 0, e, 4, 0, 1, 4);
                                }},
                    // p = 64, m = 72, q = 90.
                    TwofoldCase{"size720x576At1Of4", 720, 576, 1, 4,
                                [](auto &a, auto &b, auto &e) {
    copyBlock(b, 0, 216, e, 0, 0, 720, 72);    // rows 0..71: source 1 rows 216..287
    copyBlock(b, 0, 288, e, 0, 504, 720, 72);  // rows 504..575: source 1 rows 288..359
    copyBlock(a, 90, 0, e, 0, 0, 270, 576);    // columns 0..269: source 0 columns 90..359
    copyBlock(a, 360, 0, e, 450, 0, 270, 576); // columns 450..719: source 0 columns 360..629
    fillBlock(e, 270, 72, 180, 432, OP_BLACK); // columns 270..449 of rows 72..503
                                }},
    // p = 128, m = 1, q = 1.
    TwofoldCase{"size5x5HalfWay", 5, 5, 1, 2,
                [](auto &a, auto &b, auto &e) {
    copyBlock(b, 1, 1, e, 1, 0, 2, 1); // row 0, columns 1..2: source 1 row 1
    copyBlock(b, 1, 2, e, 1, 3, 2, 2); // rows 3..4, columns 1..2: source 1 rows 2..3
    copyBlock(a, 1, 0, e, 0, 0, 1, 5); // column 0: source 0 column 1
    copyBlock(a, 2, 0, e, 3, 0, 2, 5); // columns 3..4: source 0 columns 2..3
                }},
    // One pixel wide: halves of width 0, the right half is the whole picture.
    TwofoldCase{"oneColumnHalfWay", 1, 3, 1, 2, [](auto &a, auto &, auto &e) { allOf(a, e); }},
    // One row high at the end: m = 0, q = 1; row 0 from source 1, then column 2 from source 0 column 1.
    TwofoldCase{"oneRowAtTheEnd", 3, 1, 2, 2,
                [](auto &a, auto &b, auto &e) {
    allOf(b, e);
    copyBlock(a, 1, 0, e, 2, 0, 1, 1);
                }},
    // Past the end the halves stay where the end put them.
    TwofoldCase{"pastTheEndHeldAtTheEnd", 6, 4, 9, 4, [](auto &, auto &b, auto &e) { allOf(b, e); }},
    TwofoldCase{"farPastTheEndHeldAtTheEnd", 5, 4, 0x00F00000u, 3,
                [](auto &a, auto &b, auto &e) {
    allOf(b, e);
    copyBlock(a, 2, 0, e, 4, 0, 1, 4);
                }}),
    testhost::ByLabel());

} // namespace
