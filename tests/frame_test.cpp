// The frame's area copies, linked straight into the test.
#include "op_frame.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One picture size and the area to copy within it. A side of zero or below stands for an empty
// area, where neither copy may change anything.
struct AreaCase {
    const char *label;
    int width, height;
    int areaX, areaY, areaWidth, areaHeight;
};
void PrintTo(const AreaCase &c, std::ostream *out) { *out << c.label; }

class AreaCopy : public testing::TestWithParam<AreaCase> {};

// The image borrows the picture's bytes, so what copyAreaOut writes shows up in `picture`, which
// must outlive the image.
OpImage imageOf(testhost::Picture &picture) {
    OpImage image{};
    image.data = picture.bytes.data();
    image.width = static_cast<int16_t>(picture.width);
    image.height = static_cast<int16_t>(picture.height);
    image.areaX = static_cast<int16_t>(picture.areaX);
    image.areaY = static_cast<int16_t>(picture.areaY);
    image.areaWidth = static_cast<int16_t>(picture.areaWidth);
    image.areaHeight = static_cast<int16_t>(picture.areaHeight);
    return image;
}

TEST_P(AreaCopy, InCopiesTheAreaRowByRowAndOutReplacesOnlyTheArea) {
    const AreaCase &c = GetParam();
    testhost::Picture picture = testhost::Picture::noise(c.width, c.height, 7);
    picture.area(c.areaX, c.areaY, c.areaWidth, c.areaHeight);
    // Taken before any copy out, because `image` writes into `picture` itself.
    const testhost::Picture original = picture;
    OpImage image = imageOf(picture);

    // Both sides are tested before the cast: a height of -2 would otherwise become a huge size_t.
    const size_t count = c.areaWidth > 0 && c.areaHeight > 0 ? static_cast<size_t>(c.areaWidth) * c.areaHeight : 0;
    std::vector<uint32_t> buffer(count + 1, 0xDEADBEEFu); // one guard word
    copyAreaIn(&image, buffer.data());
    for (int r = 0; r < c.areaHeight; ++r)
        for (int col = 0; col < c.areaWidth; ++col)
            ASSERT_EQ(buffer[static_cast<size_t>(r) * c.areaWidth + col], original.pixel(c.areaX + col, c.areaY + r));
    // For an empty area the guard is word 0, so even a single word written shows.
    EXPECT_EQ(buffer[count], 0xDEADBEEFu) << "copied past the area";

    // In then out is the identity.
    copyAreaOut(buffer.data(), &image);
    EXPECT_EQ(picture, original);

    // Out replaces the area and nothing else.
    for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint32_t>(i);
    // Each word now holds its own index, so a shifted or swapped row or column shows.
    copyAreaOut(buffer.data(), &image);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const bool inside = x >= c.areaX && x < c.areaX + c.areaWidth && y >= c.areaY && y < c.areaY + c.areaHeight;
            // In "narrow", pixel (4,3) lies at row 1, column 1 of an area 4 wide, so it must hold
            // 1 x 4 + 1 = 5.
            const uint32_t expected =
                inside ? static_cast<uint32_t>((y - c.areaY) * c.areaWidth + (x - c.areaX)) : original.pixel(x, y);
            ASSERT_EQ(picture.pixel(x, y), expected) << "pixel " << x << "," << y;
        }
}

// "bottomRight" ends exactly at both edges (6 + 4 = 10, 3 + 3 = 6).
INSTANTIATE_TEST_SUITE_P(Frame, AreaCopy,
                         testing::Values(AreaCase{"whole", 9, 5, 0, 0, 9, 5}, AreaCase{"narrow", 12, 7, 3, 2, 4, 3},
                                         AreaCase{"bottomRight", 10, 6, 6, 3, 4, 3},
                                         AreaCase{"oneColumn", 5, 5, 2, 0, 1, 5},
                                         AreaCase{"zeroWidth", 6, 4, 1, 1, 0, 2},
                                         AreaCase{"negativeHeight", 6, 4, 1, 1, 3, -2}),
                         testhost::ByLabel());

} // namespace
