#include "tagged.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lineGapTable.inc"

using testhost::copyBlock;
using testhost::originOf;
using testhost::Outcome;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;
using testhost::taggedRender;

namespace {

struct Scale {
    bool reduced = false;
    int16_t multiplier = 1, divisor = 1;
};

// The entry each column reads: the column
// step and reference width from the picture's width and the scale, the
// front from the progress, and the single-precision walk (x + 1) + (s - 1).
// The entries are not held here; the expectations below say where they are.
std::vector<int32_t> columnEntries(int32_t width, const Scale &scale, uint32_t progress) {
    const bool narrowReduced = scale.reduced && width < 300;
    float s = 1.0f;
    int32_t c = width;
    if (width > 720) {
        s = 720.0f / static_cast<float>(width);
        c = static_cast<int32_t>(static_cast<float>(width) * s);
    } else if (narrowReduced) {
        s = static_cast<float>(scale.multiplier) / static_cast<float>(scale.divisor);
    }
    const int32_t e = c + (narrowReduced ? 1024 : 256);
    const int32_t base = 1536 - (e * static_cast<int32_t>(progress)) / 1024;
    const float s1 = static_cast<float>(static_cast<double>(s) - 1.0);
    std::vector<int32_t> entries;
    float x = 0.0f;
    for (int32_t i = 0; i < width; ++i, x = (x + 1.0f) + s1) entries.push_back(base + static_cast<int32_t>(x));
    return entries;
}

// The opening of a column that reads `entry` (held at the table's ends), or
// -1 for a column whose halves have gone.
int32_t openingOf(int32_t entry, int32_t height) {
    const int32_t gap = lineGapTable[std::clamp(entry, 0, 2815)];
    return gap == 1024 ? -1 : (gap * (height / 2)) >> 10;
}

// Source 1 with column i opened by openings[i]: the upper half of source
// 0's column moved up, the lower half down, source 1 in the gap.
Picture severed(const Render &render, const std::vector<int32_t> &openings) {
    Picture expected = *render.source1;
    const int32_t height = expected.height, half = height / 2;
    for (int32_t i = 0; i < expected.width; ++i) {
        const int32_t o = openings[static_cast<size_t>(i)];
        if (o < 0) continue;
        if (o < half) copyBlock(*render.source0, i, o, expected, i, 0, 1, half - o);
        if (half + o < height) copyBlock(*render.source0, i, half, expected, i, half + o, 1, height - half - o);
    }
    return expected;
}

Outcome runSever(const Render &render) {
    Plugin sever("Sever");
    EXPECT_TRUE(sever.loaded());
    const Outcome outcome = sever.run(render);
    testhost::expectSuccess(outcome, {0}, 1);
    return outcome;
}

Render severRender(int32_t width, int32_t height, uint32_t position, uint32_t length, const Scale &scale = {}) {
    Render render = taggedRender(width, height, position, length);
    render.reduced = scale.reduced;
    render.scaleMultiplier = scale.multiplier;
    render.scaleDivisor = scale.divisor;
    return render;
}

// A small picture by hand: 8 x 8 reduced, step 40, p = 264, e = 8 + 1024,
// front = 1032 x 264 / 1024 = 266, base 1270. Columns read 1270 (gone),
// 1310 (837), 1350 (598), 1390 (384), 1430 (209), ...: openings
// gap x 4 >> 10 of 3, 2, 1 and then 0.
TEST(Sever, ReducedSmallPictureByHand) {
    const Render render = severRender(8, 8, 264, 1024, {true, 40, 1});
    const Outcome outcome = runSever(render);
    ASSERT_TRUE(outcome.picture);
    const Picture &a = *render.source0;
    Picture expected = a;
    copyBlock(*render.source1, 0, 0, expected, 0, 0, 1, 8); // column 0: gone
    copyBlock(*render.source1, 1, 0, expected, 1, 0, 3, 8);
    copyBlock(a, 1, 3, expected, 1, 0, 1, 1); // column 1, opening 3: rows 0 and 7 from rows 3 and 4
    copyBlock(a, 1, 4, expected, 1, 7, 1, 1);
    copyBlock(a, 2, 2, expected, 2, 0, 1, 2); // column 2, opening 2
    copyBlock(a, 2, 4, expected, 2, 6, 1, 2);
    copyBlock(a, 3, 1, expected, 3, 0, 1, 3); // column 3, opening 1
    copyBlock(a, 3, 4, expected, 3, 5, 1, 3);
    EXPECT_EQ(testhost::firstDifference(*outcome.picture, expected), "");
}

TEST(Sever, Size720x576HalfWay) {
    // p = 512, front = 976 x 512 / 1024 = 488, column i reads 1048 + i.
    const Render render = severRender(720, 576, 1, 2);
    const Outcome outcome = runSever(render);
    ASSERT_TRUE(outcome.picture);
    const Picture &result = *outcome.picture;
    Picture columns0To232 = result, columns483On = result;
    copyBlock(*render.source1, 0, 0, columns0To232, 0, 0, 233, 576);
    copyBlock(*render.source0, 483, 0, columns483On, 483, 0, 237, 576);
    EXPECT_EQ(testhost::firstDifference(result, columns0To232), "") << "columns 0..232 show source 1";
    EXPECT_EQ(testhost::firstDifference(result, columns483On), "") << "columns 483..719 show source 0";
    // Column 400 reads 1448 (146): opening 146 x 288 >> 10 = 41.
    for (int32_t row = 0; row < 576; ++row) {
        const testhost::Origin expected = row <= 246   ? testhost::Origin{0, 400, row + 41}
                                          : row <= 328 ? testhost::Origin{1, 400, row}
                                                       : testhost::Origin{0, 400, row - 41};
        ASSERT_EQ(originOf(result.pixel(400, row)), expected) << "row " << row;
    }
    std::vector<int32_t> openings;
    for (int32_t i = 0; i < 720; ++i) openings.push_back(openingOf(1048 + i, 576));
    EXPECT_EQ(testhost::firstDifference(result, severed(render, openings)), "");
}

struct WalkCase {
    const char *label;
    int32_t width, height;
    uint32_t position, length;
    Scale scale;
};
void PrintTo(const WalkCase &c, std::ostream *out) { *out << c.label; }

class SeverWalk : public testing::TestWithParam<WalkCase> {};

// Every column opened as far as the entry it reads says, held at the
// table's ends where a step would leave it.
TEST_P(SeverWalk, OpensEveryColumnByItsEntry) {
    const WalkCase &c = GetParam();
    const Render render = severRender(c.width, c.height, c.position, c.length, c.scale);
    const Outcome outcome = runSever(render);
    ASSERT_TRUE(outcome.picture);
    const uint32_t progress = std::min((c.position << 10) / c.length, 1024u);
    std::vector<int32_t> openings;
    for (int32_t entry : columnEntries(c.width, c.scale, progress)) openings.push_back(openingOf(entry, c.height));
    EXPECT_EQ(testhost::firstDifference(*outcome.picture, severed(render, openings)), "");
}

INSTANTIATE_TEST_SUITE_P(Sever, SeverWalk,
                         testing::Values(
                             // Half a picture of 1024 rows opens each column by its gap itself,
                             // so every entry read shows.
                             WalkCase{"wide1100SinglePrecisionSteps", 1100, 2048, 180, 1024, {}},
                             WalkCase{"wide1100ReferenceWidth719", 1100, 2048, 1020, 1024, {}},
                             WalkCase{"wide1920HalfWay", 1920, 1080, 1, 2, {}},
                             WalkCase{"reduced180Step4", 180, 2048, 1, 2, {true, 4, 1}},
                             WalkCase{"reducedStepOneThird", 120, 2048, 1, 3, {true, 1, 3}},
                             // The scale is read only for narrow reduced renders.
                             WalkCase{"reducedWideIgnoresTheScale", 300, 64, 1, 2, {true, 4, 1}},
                             WalkCase{"fullScaleNarrowIgnoresTheScale", 180, 64, 1, 2, {false, 4, 1}},
                             WalkCase{"oddHeight", 40, 575, 1, 5, {}}, WalkCase{"oneRow", 300, 1, 1, 2, {}},
                             WalkCase{"startShowsSource0", 50, 6, 0, 2, {}},
                             WalkCase{"endShowsSource1", 50, 6, 2, 2, {}},
                             WalkCase{"pastTheEndHeldAtTheEnd", 50, 6, 7, 2, {}},
                             // Steps that leave the table: entries held at its ends.
                             WalkCase{"stepBeyondTheTableEnd", 299, 64, 1, 2, {true, 10, 1}},
                             WalkCase{"negativeStepBeforeTheTable", 299, 64, 1, 2, {true, -4, 1}},
                             WalkCase{"largestStep", 299, 16, 1, 2, {true, 32767, 1}}),
                         testhost::ByLabel());

TEST(Sever, EndsShowOnePicture) {
    for (const auto &[position, shown] : {std::pair{0u, 0}, std::pair{2u, 1}}) {
        const Render render = severRender(9, 5, position, 2);
        const Outcome outcome = runSever(render);
        ASSERT_TRUE(outcome.picture);
        EXPECT_EQ(testhost::firstDifference(*outcome.picture, shown == 0 ? *render.source0 : *render.source1), "");
    }
}

} // namespace
