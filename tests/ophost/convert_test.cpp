// Every vector row of the conversions against the plain row, byte for byte:
// widths 1..64 (every tail length of every vector width), buffers off their
// natural alignment, both matrices, every plane form; and whole frames of
// odd and even heights through the frame loops.
#include "opkit/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using opkit::ConvertRows;
using opkit::Isa;
using opkit::Matrix;
using opkit::Rgba;

namespace opkit {
// Names an instruction set in test listings (ctest shows every parameter).
void PrintTo(Isa isa, std::ostream *out) { *out << isaName(isa); }
} // namespace opkit

namespace {

// Keeps the low eight bits of one generator draw per byte, so `count` bytes advance the generator
// by `count` steps. The order of calls in a test therefore decides its data.
std::vector<uint8_t> randomBytes(std::mt19937 &random, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// One draw fills one word. The generator yields 32 bits, so any word can come up, including ones
// that no colour converts to.
std::vector<uint32_t> randomWords(std::mt19937 &random, size_t count) {
    std::vector<uint32_t> words(count);
    for (uint32_t &w : words) w = static_cast<uint32_t>(random());
    return words;
}

// The parameter is the instruction set under test. A test runs one input through plain() and
// rows() and compares the whole output buffers, so the plain rows are the reference and are not
// themselves checked here.
class VectorRows : public testing::TestWithParam<Isa> {
protected:
    // A skip in SetUp keeps the test body from running, so vector code is never entered on a
    // processor that lacks its instructions.
    void SetUp() override {
        if (!opkit::isaAvailable(GetParam())) GTEST_SKIP() << opkit::isaName(GetParam()) << " is not available here";
    }
    const ConvertRows &rows() const { return opkit::convertRows(GetParam()); }
    const ConvertRows &plain() const { return opkit::convertRows(Isa::Plain); }
    // gtest builds a new fixture for each test, so each starts from this seed. A failure repeats
    // when its test is run alone, and both instruction sets see the same data.
    std::mt19937 random{20261220};
};

// A 32-byte register holds 32 samples of a byte row, so widths 33 to 63 run one full register and
// then each tail of 1 to 31 samples, and 64 runs two with no tail.
constexpr size_t maxWidth = 64;
// Offsets off a vector's alignment: bytes for byte rows, words for word rows.
constexpr size_t offsets[] = {0, 1, 3};

// Tests both directions for each matrix. Offsets count elements here, so offset 1 moves a buffer
// by four bytes and offset 3 by twelve, neither a multiple of 16.
TEST_P(VectorRows, RgbaToPackedAndBackMatchThePlainRows) {
    for (const Matrix matrix : {Matrix::Bt601, Matrix::Bt709})
        for (const size_t offset : offsets)
            for (size_t width = 1; width <= maxWidth; ++width) {
                SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset);
                const std::vector<uint8_t> rgbaBytes = randomBytes(random, 4 * (width + offset));
                // Copying raw bytes into the pixels relies on Rgba being exactly four bytes: 4 *
                // (width + offset) bytes fill width + offset elements.
                std::vector<Rgba> rgba(width + offset);
                std::memcpy(rgba.data(), rgbaBytes.data(), rgbaBytes.size());
                // One word longer than the row reaches. With width 5 and offset 3 there are 9
                // words: the row fills 3 to 7, and words 0 to 2 and 8 must keep the marker. A
                // vector row that stores a full register too far then differs from the plain one.
                std::vector<uint32_t> want(width + offset + 1, 0xDEADBEEF), got = want;
                plain().rgbaToPacked(matrix, rgba.data() + offset, want.data() + offset, width);
                rows().rgbaToPacked(matrix, rgba.data() + offset, got.data() + offset, width);
                ASSERT_EQ(got, want);

                // Any packed word, so every clamp of the way back is reached.
                const std::vector<uint32_t> packed = randomWords(random, width + offset);
                // The same guard as above, with a marker pixel before and after the row.
                std::vector<Rgba> wantRgba(width + offset + 1, Rgba{1, 2, 3, 4}), gotRgba = wantRgba;
                plain().packedToRgba(matrix, packed.data() + offset, wantRgba.data() + offset, width);
                rows().packedToRgba(matrix, packed.data() + offset, gotRgba.data() + offset, width);
                ASSERT_EQ(gotRgba, wantRgba);
            }
}

// Covers the row functions that join planes into packed pixels and those that split packed pixels
// into luma, key and chroma.
TEST_P(VectorRows, PlaneRowsMatchThePlainRows) {
    for (const size_t offset : offsets)
        for (size_t width = 1; width <= maxWidth; ++width) {
            SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset);
            const std::vector<uint8_t> luma = randomBytes(random, width + offset),
                                       alpha = randomBytes(random, width + offset);
            // Chroma is as long as luma, which shiftX 0 needs. With shiftX 1 a row needs only half
            // as many samples, rounded up, so one pair of buffers serves both.
            const std::vector<uint8_t> cb = randomBytes(random, width + offset),
                                       cr = randomBytes(random, width + offset);
            for (const int32_t shiftX : {0, 1})
                for (const bool colour : {true, false})
                    for (const bool withAlpha : {true, false}) {
                        std::vector<uint32_t> want(width + offset + 1, 0xDEADBEEF), got = want;
                        // Null chroma stands for a picture without colour. Both pointers are null
                        // or neither is; a row with just one of them is not tested.
                        const uint8_t *u = colour ? cb.data() + offset : nullptr,
                                      *v = colour ? cr.data() + offset : nullptr;
                        const uint8_t *a = withAlpha ? alpha.data() + offset : nullptr;
                        plain().planesToPacked(luma.data() + offset, u, v, a, shiftX, want.data() + offset, width);
                        rows().planesToPacked(luma.data() + offset, u, v, a, shiftX, got.data() + offset, width);
                        // The three inner loops are not part of the scoped trace, so the message
                        // has to name them.
                        ASSERT_EQ(got, want) << "shiftX " << shiftX << " colour " << colour << " alpha " << withAlpha;
                    }

            const std::vector<uint32_t> row0 = randomWords(random, width + offset),
                                        row1 = randomWords(random, width + offset);
            // Both functions have the same signature, so a pointer to member selects which one
            // runs in either table.
            for (const auto byteRow : {&ConvertRows::lumaOfRow, &ConvertRows::keyOfRow}) {
                std::vector<uint8_t> want(width + offset + 1, 0xA5), got = want;
                (plain().*byteRow)(row0.data() + offset, want.data() + offset, width);
                (rows().*byteRow)(row0.data() + offset, got.data() + offset, width);
                ASSERT_EQ(got, want);
            }
            // 4:4:4 (one row, no subsampling), 4:2:2 (one row, pairs) and
            // 4:2:0 (two rows, or one at an odd last row).
            for (const auto &[rowCount, shiftX] : {std::pair{1, 0}, std::pair{1, 1}, std::pair{2, 1}}) {
                // Sized for shiftX 0, where chroma is as wide as luma. At shiftX 1 the rest of the
                // buffer keeps its marker, so a vector row that writes more samples than the plain
                // row is caught.
                std::vector<uint8_t> wantU(width + offset + 1, 0xA5), wantV = wantU, gotU = wantU, gotV = wantU;
                // row1 holds other random words even when rowCount is 1, so a vector row that
                // mixed it in where the plain row does not would give different chroma.
                plain().chromaRow(row0.data() + offset, row1.data() + offset, rowCount, shiftX, wantU.data() + offset,
                                  wantV.data() + offset, width);
                rows().chromaRow(row0.data() + offset, row1.data() + offset, rowCount, shiftX, gotU.data() + offset,
                                 gotV.data() + offset, width);
                ASSERT_EQ(gotU, wantU) << rowCount << " rows, shiftX " << shiftX;
                ASSERT_EQ(gotV, wantV) << rowCount << " rows, shiftX " << shiftX;
            }
        }
}

// The planar layout's rows: every width with its padding to a multiple of
// 16 (and one more group), with and without keys.
TEST_P(VectorRows, PlanarRowsMatchThePlainRows) {
    for (const size_t offset : offsets)
        for (size_t width = 1; width <= maxWidth; ++width)
            for (const size_t extra : {size_t{0}, size_t{16}}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset << " padding +" << extra);
                // Rounds up to a multiple of 16, then adds the extra group: width 17 gives 32 or
                // 48, width 16 gives 16 or 32.
                const size_t padded = (width + 15) / 16 * 16 + extra;
                const std::vector<uint32_t> row = randomWords(random, width + offset);
                std::vector<uint8_t> wantLuma(padded + offset + 1, 0xA5), wantChroma = wantLuma;
                std::vector<uint8_t> gotLuma = wantLuma, gotChroma = wantLuma;
                // The source has no words past `width`, yet `padded` bytes are asked for in each
                // plane, so the padding must be made up by the row function. The comparison below
                // covers those bytes too.
                plain().packedToPlanar(row.data() + offset, width, wantLuma.data() + offset, wantChroma.data() + offset,
                                       padded);
                rows().packedToPlanar(row.data() + offset, width, gotLuma.data() + offset, gotChroma.data() + offset,
                                      padded);
                ASSERT_EQ(gotLuma, wantLuma);
                ASSERT_EQ(gotChroma, wantChroma);

                // The planes are as long as a padded row, so reading them in whole groups of 16
                // stays inside the buffers although the call passes only `width`.
                const std::vector<uint8_t> luma = randomBytes(random, padded + offset),
                                           chroma = randomBytes(random, padded + offset);
                for (const bool withKeys : {true, false}) {
                    // Sized by the width and not the padded width: the way back must stop at the
                    // last real pixel, and the marker word after it shows whether it did.
                    std::vector<uint32_t> want(width + offset + 1, 0xDEADBEEF), got = want;
                    // Any words can serve as keys, so the packed row from above is used again.
                    // Null is the form without keys.
                    const uint32_t *keys = withKeys ? row.data() + offset : nullptr;
                    plain().planarToPacked(luma.data() + offset, chroma.data() + offset, keys, want.data() + offset,
                                           width);
                    rows().planarToPacked(luma.data() + offset, chroma.data() + offset, keys, got.data() + offset,
                                          width);
                    ASSERT_EQ(got, want) << "keys " << withKeys;
                }
            }
}

// Whole frames: the chroma rows of odd heights cover one pixel row.
TEST_P(VectorRows, FramesOfEveryPlaneFormMatchThePlainRows) {
    struct Form {
        int32_t shiftX, shiftY;
        bool colour, alpha;
    };
    // In order: 4:2:0, 4:2:2, 4:4:4, 4:4:4 with alpha, and luma alone.
    const Form forms[] = {
        {1, 1, true, false}, {1, 0, true, false}, {0, 0, true, false}, {0, 0, true, true}, {0, 0, false, false}};
    // The widths fall on both sides of the register sizes: 15 and 17 around 16, 33 just over 32,
    // and 71 as 64 plus a tail of 7. Heights 1, 3 and 5 leave a last row without a partner when
    // shiftY is 1.
    for (const Form &form : forms)
        for (const int32_t height : {1, 2, 3, 5, 8})
            for (const int32_t width : {1, 2, 15, 17, 33, 64, 71}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " shift " << form.shiftX << form.shiftY
                                                << " colour " << form.colour << " alpha " << form.alpha);
                opkit::PlaneLayout layout;
                layout.width = width;
                layout.height = height;
                layout.shiftX = form.shiftX;
                layout.shiftY = form.shiftY;
                layout.colour = form.colour;
                layout.alpha = form.alpha;
                const std::vector<uint32_t> pixels = randomWords(random, static_cast<size_t>(width) * height);
                // Exactly as long as the layout says and zero-filled, so a byte that just one of
                // the two runs writes shows up in the comparison.
                std::vector<uint8_t> want(layout.bytes()), got(layout.bytes());
                opkit::encodePlanes(layout, pixels.data(), want.data(), plain());
                opkit::encodePlanes(layout, pixels.data(), got.data(), rows());
                ASSERT_EQ(got, want);

                // Decoding starts from new random planes and not from the encoder's output, so it
                // also meets sample combinations that no pixel encodes to.
                const std::vector<uint8_t> planes = randomBytes(random, layout.bytes());
                std::vector<uint32_t> wantPixels(pixels.size()), gotPixels(pixels.size());
                opkit::decodePlanes(layout, planes.data(), wantPixels.data(), plain());
                opkit::decodePlanes(layout, planes.data(), gotPixels.data(), rows());
                ASSERT_EQ(gotPixels, wantPixels);
            }
}

// Plain is left out, as it would be compared with itself. gtest accepts only letters, digits and
// underscores in these names, so isaName() has to return such a string.
INSTANTIATE_TEST_SUITE_P(Convert, VectorRows, testing::Values(Isa::Sse2, Isa::Avx2),
                         [](const testing::TestParamInfo<Isa> &isa) { return std::string(opkit::isaName(isa.param)); });

// The frame loops with row pitches wider than the picture touch no pixel
// between the rows.
TEST(ConvertPictures, PitchedRowsLeaveThePaddingAlone) {
    std::mt19937 random(7);
    const int32_t width = 37, height = 5;
    // Pitches count pixels here, not bytes: each row is followed by 4 pixels that belong to no
    // picture.
    const size_t pitch = 41;
    std::vector<Rgba> rgba(pitch * height);
    // The draws inside the braces are evaluated from left to right, so the pixels are the same
    // with any compiler.
    for (Rgba &p : rgba)
        p = Rgba{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 200};
    std::vector<uint32_t> packed(pitch * height, 0x01020304);
    // No row table is passed, so this runs whichever rows the library chooses by default.
    opkit::rgbaToPacked(Matrix::Bt601, rgba.data(), pitch, packed.data(), pitch, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < pitch; ++x) {
            // With a pitch of 41, pixel 37 of row 1 is element 78, the first one of that row's
            // padding. The one-pixel functions give the expected values, so the check does not
            // lean on the row code.
            const size_t at = static_cast<size_t>(y) * pitch + x;
            if (x < static_cast<size_t>(width)) EXPECT_EQ(packed[at], opkit::rgbToPacked(Matrix::Bt601, rgba[at]));
            else EXPECT_EQ(packed[at], 0x01020304u);
        }
    // The padding of `packed` still holds its marker. If the loop converted it, these 9s would be
    // overwritten.
    std::vector<Rgba> back(pitch * height, Rgba{9, 9, 9, 9});
    opkit::packedToRgba(Matrix::Bt601, packed.data(), pitch, back.data(), pitch, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < pitch; ++x) {
            const size_t at = static_cast<size_t>(y) * pitch + x;
            // Compared with a one-pixel conversion of the packed word and not with the original
            // colour, since the trip through the packed form need not return it exactly.
            if (x < static_cast<size_t>(width)) EXPECT_EQ(back[at], opkit::packedToRgb(Matrix::Bt601, packed[at]));
            else EXPECT_EQ(back[at], (Rgba{9, 9, 9, 9}));
        }
}

// A host's pitched planes (MLT, GStreamer) give the bytes of the same planes
// laid out contiguously, both ways, and leave the bytes between rows alone.
TEST(ConvertPictures, PitchedPlanesEqualContiguousPlanes) {
    std::mt19937 random(11);
    constexpr uint8_t untouched = 0xA5;
    for (const int32_t shiftY : {0, 1})
        for (const bool alpha : {false, true})
            for (const int32_t width : {1, 6, 37})
                for (const int32_t height : {1, 4, 7}) {
                    SCOPED_TRACE(testing::Message()
                                 << width << "x" << height << " shiftY " << shiftY << " alpha " << alpha);
                    // `colour` keeps its default, and the plane counts below (3, or 4 with alpha)
                    // count on that default meaning colour.
                    opkit::PlaneLayout layout;
                    layout.width = width;
                    layout.height = height;
                    layout.shiftX = 1;
                    layout.shiftY = shiftY;
                    layout.alpha = alpha;
                    const std::vector<uint8_t> planes = randomBytes(random, layout.bytes());
                    // The same planes, each row 5 bytes wider than it needs.
                    const size_t sizes[4] = {static_cast<size_t>(width), static_cast<size_t>(layout.chromaWidth()),
                                             static_cast<size_t>(layout.chromaWidth()), static_cast<size_t>(width)};
                    const int32_t heights[4] = {height, layout.chromaHeight(), layout.chromaHeight(), height};
                    std::vector<uint8_t> pitched[4];
                    // These pointers lead into `pitched` and are used twice, as the source of the
                    // decode and the target of the encode, so those vectors must not be
                    // reallocated in between.
                    opkit::WritablePlaneRows rows;
                    // Runs through the contiguous bytes, where plane follows plane and row follows
                    // row with no gap.
                    size_t from = 0;
                    for (int p = 0; p < (alpha ? 4 : 3); ++p) {
                        rows.pitch[p] = sizes[p] + 5;
                        // The last row gets its 5 spare bytes as well, so a write past the end of
                        // the plane's picture is seen too.
                        pitched[p].assign(rows.pitch[p] * static_cast<size_t>(heights[p]), untouched);
                        for (int32_t y = 0; y < heights[p]; ++y, from += sizes[p])
                            std::memcpy(pitched[p].data() + static_cast<size_t>(y) * rows.pitch[p], &planes[from],
                                        sizes[p]);
                        rows.plane[p] = pitched[p].data();
                    }
                    // The same planes as a view for reading. Without alpha the fourth entry is
                    // copied as its default.
                    opkit::PlaneRows in;
                    for (int p = 0; p < 4; ++p) {
                        in.plane[p] = rows.plane[p];
                        in.pitch[p] = rows.pitch[p];
                    }
                    const size_t pixelPitch = static_cast<size_t>(width) + 3;
                    std::vector<uint32_t> want(static_cast<size_t>(width) * height), got(pixelPitch * height, 7);
                    opkit::decodePlanes(layout, planes.data(), want.data());
                    opkit::decodePlanes(layout, in, got.data(), pixelPitch);
                    // Only the picture is compared, because the two buffers step by different
                    // pitches.
                    for (int32_t y = 0; y < height; ++y)
                        for (int32_t x = 0; x < width; ++x)
                            ASSERT_EQ(got[static_cast<size_t>(y) * pixelPitch + x],
                                      want[static_cast<size_t>(y) * width + x]);

                    std::vector<uint8_t> encoded(layout.bytes());
                    opkit::encodePlanes(layout, want.data(), encoded.data());
                    // Clears the decoder's input out of the planes, so stale samples cannot pass
                    // for encoded ones. std::fill keeps the storage, so the pointers in `rows`
                    // stay valid.
                    for (auto &plane : pitched) std::fill(plane.begin(), plane.end(), untouched);
                    opkit::encodePlanes(layout, got.data(), pixelPitch, rows);
                    from = 0;
                    for (int p = 0; p < (alpha ? 4 : 3); ++p)
                        for (int32_t y = 0; y < heights[p]; ++y, from += sizes[p]) {
                            const uint8_t *row = pitched[p].data() + static_cast<size_t>(y) * rows.pitch[p];
                            ASSERT_EQ(std::memcmp(row, &encoded[from], sizes[p]), 0) << "plane " << p << " row " << y;
                            for (size_t x = sizes[p]; x < rows.pitch[p]; ++x) ASSERT_EQ(row[x], untouched);
                        }
                }
}

// Packed 4:2:2 (luma, Cb, luma, Cr) gives exactly what its 4:2:2 planes give,
// both ways, at odd widths too (the last group's second luma repeats the
// first), with and without an alpha plane, on every instruction set.
TEST(ConvertPictures, YuyvEqualsItsPlanes) {
    std::mt19937 random(13);
    for (const Isa isa : {Isa::Plain, Isa::Sse2, Isa::Avx2}) {
        if (!opkit::isaAvailable(isa)) continue;
        const ConvertRows &rows = opkit::convertRows(isa);
        for (const bool alpha : {false, true})
            for (const int32_t width : {1, 2, 5, 16, 33, 70})
                for (const int32_t height : {1, 3}) {
                    SCOPED_TRACE(testing::Message()
                                 << opkit::isaName(isa) << " " << width << "x" << height << " alpha " << alpha);
                    // A group is four bytes for two pixels. Width 5 needs 3 groups, which is 12
                    // bytes, and the pitch of 18 leaves 6 spare.
                    const size_t groups = static_cast<size_t>(width + 1) / 2, pitch = 4 * groups + 6;
                    const std::vector<uint8_t> yuyv = randomBytes(random, pitch * height);
                    const std::vector<uint8_t> alphaBytes = randomBytes(random, static_cast<size_t>(width) * height);
                    // shiftY keeps its default. The sizes below give chroma one row per pixel row,
                    // so they depend on that default being 0.
                    opkit::PlaneLayout layout;
                    layout.width = width;
                    layout.height = height;
                    layout.shiftX = 1;
                    layout.alpha = alpha;
                    std::vector<uint8_t> planes(layout.bytes());
                    // At 5x3 luma takes 15 bytes and each chroma plane 9, so Cb starts at 15, Cr
                    // at 24 and alpha at 33.
                    const size_t luma = static_cast<size_t>(width) * height, chroma = groups * height;
                    // Splits the groups by hand: luma on even bytes, Cb at 4c + 1 and Cr at 4c +
                    // 3. At odd widths the last group's second luma is random and is not copied,
                    // so the decoder must ignore it to match.
                    for (int32_t y = 0; y < height; ++y) {
                        const uint8_t *row = yuyv.data() + static_cast<size_t>(y) * pitch;
                        for (int32_t x = 0; x < width; ++x)
                            planes[static_cast<size_t>(y) * width + x] = row[2 * static_cast<size_t>(x)];
                        for (size_t c = 0; c < groups; ++c) {
                            planes[luma + y * groups + c] = row[4 * c + 1];
                            planes[luma + chroma + y * groups + c] = row[4 * c + 3];
                        }
                    }
                    if (alpha) std::memcpy(planes.data() + luma + 2 * chroma, alphaBytes.data(), luma);
                    std::vector<uint32_t> want(luma), got(luma);
                    opkit::decodePlanes(layout, planes.data(), want.data(), rows);
                    opkit::decodeYuyv(yuyv.data(), pitch, alpha ? alphaBytes.data() : nullptr,
                                      static_cast<size_t>(width), width, height, got.data(), static_cast<size_t>(width),
                                      rows);
                    ASSERT_EQ(got, want);

                    const std::vector<uint32_t> pixels = randomWords(random, luma);
                    std::vector<uint8_t> encoded(layout.bytes());
                    opkit::encodePlanes(layout, pixels.data(), encoded.data(), rows);
                    std::vector<uint8_t> out(pitch * height, 0xA5), keys(luma, 0);
                    opkit::encodeYuyv(pixels.data(), static_cast<size_t>(width), width, height, out.data(), pitch,
                                      alpha ? keys.data() : nullptr, static_cast<size_t>(width), rows);
                    for (int32_t y = 0; y < height; ++y) {
                        const uint8_t *row = out.data() + static_cast<size_t>(y) * pitch;
                        for (int32_t x = 0; x < width; ++x)
                            ASSERT_EQ(row[2 * static_cast<size_t>(x)], encoded[static_cast<size_t>(y) * width + x]);
                        // At width 5 the sixth luma, byte 10, must equal the fifth, byte 8.
                        if (width % 2) {
                            ASSERT_EQ(row[2 * static_cast<size_t>(width)], row[2 * width - 2]);
                        }
                        for (size_t c = 0; c < groups; ++c) {
                            ASSERT_EQ(row[4 * c + 1], encoded[luma + y * groups + c]);
                            ASSERT_EQ(row[4 * c + 3], encoded[luma + chroma + y * groups + c]);
                        }
                        // The 6 spare bytes after the groups keep their marker in each row.
                        for (size_t x = 4 * groups; x < pitch; ++x) ASSERT_EQ(row[x], 0xA5);
                    }
                    if (alpha) {
                        ASSERT_EQ(0, std::memcmp(keys.data(), encoded.data() + luma + 2 * chroma, luma));
                    }
                }
    }
}

} // namespace
