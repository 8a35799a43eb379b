// opkit's pieces on their own: the colour conversion, the planar layout the
// host serves, the YUV4MPEG2 and PNG readers and writers, the string table.
#include "opkit/colour.h"
#include "opkit/files.h"
#include "op_registry.h"
#include "opkit/names.h"
#include "ophost_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

using ophosttest::ByLabel;
using opkit::Frame;
using opkit::Matrix;
using opkit::packPixel;
using opkit::Rgba;

namespace opkit {
// Names a matrix in test listings (ctest shows every parameter).
void PrintTo(Matrix matrix, std::ostream *out) { *out << (matrix == Matrix::Bt601 ? "bt601" : "bt709"); }
} // namespace opkit

namespace {

// ---- Colour ------------------------------------------------------------------

struct ColourCase {
    // PrintTo shows this text in place of the raw struct, so a failing case is known by its label.
    const char *label;
    Matrix matrix;
    Rgba rgb;
    uint8_t y, cb, cr;
};

void PrintTo(const ColourCase &c, std::ostream *out) { *out << c.label; }

// One run per table row. This checks the forward conversion against fixed numbers; EveryRgbTriple
// covers the way back.
class ReferenceColours : public testing::TestWithParam<ColourCase> {};

// Expected values worked out from the studio-range formulas, for example
// BT.601 red: Y = 16 + 219 x 0.299 = 81.48 -> 81,
// Cb = 128 - 224 x 0.299 / 1.772 = 90.2 -> 90, Cr = 128 + 112 = 240.
TEST_P(ReferenceColours, ConvertToTheirStudioRangeValues) {
    const ColourCase &c = GetParam();
    const uint32_t pixel = opkit::rgbToPacked(c.matrix, c.rgb);
    EXPECT_EQ(opkit::lumaOf(pixel), c.y);
    EXPECT_EQ(opkit::cbOf(pixel), c.cb);
    EXPECT_EQ(opkit::crOf(pixel), c.cr);
    // Alpha must come through as the key unchanged. The blue601 row uses 7 rather than 255, so a
    // conversion that simply filled in an opaque key would fail there.
    EXPECT_EQ(opkit::keyOf(pixel), c.rgb.a);
}

INSTANTIATE_TEST_SUITE_P(Kit, ReferenceColours,
                         testing::Values(ColourCase{"black601", Matrix::Bt601, {0, 0, 0, 255}, 16, 128, 128},
                                         ColourCase{"white601", Matrix::Bt601, {255, 255, 255, 255}, 235, 128, 128},
                                         ColourCase{"red601", Matrix::Bt601, {255, 0, 0, 255}, 81, 90, 240},
                                         ColourCase{"green601", Matrix::Bt601, {0, 255, 0, 255}, 145, 54, 34},
                                         ColourCase{"blue601", Matrix::Bt601, {0, 0, 255, 7}, 41, 240, 110},
                                         ColourCase{"white709", Matrix::Bt709, {255, 255, 255, 255}, 235, 128, 128},
                                         ColourCase{"red709", Matrix::Bt709, {255, 0, 0, 255}, 63, 102, 240},
                                         ColourCase{"green709", Matrix::Bt709, {0, 255, 0, 255}, 173, 42, 26},
                                         ColourCase{"blue709", Matrix::Bt709, {0, 0, 255, 255}, 32, 240, 118}),
                         ByLabel());

// Parameterised by matrix alone; the test body walks the whole RGB cube itself instead of making
// each triple a case.
class EveryRgbTriple : public testing::TestWithParam<Matrix> {};

// Every one of the 2^24 triples: greys stay neutral and exact, and no
// channel moves by more than the stated error on the way there and back.
TEST_P(EveryRgbTriple, ComesBackWithinTheStatedError) {
    const Matrix matrix = GetParam();
    // The largest error is gathered here and checked once after the loops, so a bad conversion
    // gives one failure instead of millions.
    int worst = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // The counters are int because a uint8_t would wrap from 255 to 0 and the loop
                // would not end; hence the casts here.
                const Rgba in{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
                const Rgba out = opkit::packedToRgb(matrix, opkit::rgbToPacked(matrix, in));
                // The uint8_t channels are promoted to int before the subtraction, so a result
                // below its input gives a negative difference and abs sees the true distance.
                worst = std::max({worst, std::abs(out.r - r), std::abs(out.g - g), std::abs(out.b - b)});
            }
    EXPECT_LE(worst, opkit::conversionError);
    // Greys are held to exact values, not to the error bound. The + 127 rounds the integer
    // division to the nearest step: v = 128 gives (28032 + 127) / 255 = 110, so luma 126.
    for (int v = 0; v < 256; ++v) {
        const uint32_t grey = opkit::rgbToPacked(
            matrix, Rgba{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 255});
        EXPECT_EQ(opkit::cbOf(grey), 128) << v;
        EXPECT_EQ(opkit::crOf(grey), 128) << v;
        // Studio luma steps by 219/255: 0 -> 16, 255 -> 235, 128 -> 16 + 109.9.
        EXPECT_EQ(opkit::lumaOf(grey), 16 + (v * 219 + 127) / 255) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, EveryRgbTriple, testing::Values(Matrix::Bt601, Matrix::Bt709),
                         [](const testing::TestParamInfo<Matrix> &matrix) {
    // The suffix of each test name comes from PrintTo for Matrix, so it has to stay unique and
    // free of characters gtest refuses in names, such as '.' or '-'.
    return testing::PrintToString(matrix.param);
});

// ---- The planar layout ------------------------------------------------------------

// A 20 x 1 frame served 32 wide: columns 20..31 repeat column 19; each pair's
// chroma is the rounded mean of its two pixels (pixel x: Cb 2x, Cr 3x, luma
// x + 1), Cb in bytes 0..7 of each group of 16, Cr in bytes 8..15.
TEST(KitPlanar, PadsByRepeatingTheLastColumnAndGroupsTheChroma) {
    Frame frame(20, 1);
    for (int32_t x = 0; x < 20; ++x)
        frame.at(x, 0) =
            packPixel(255, static_cast<uint8_t>(2 * x), static_cast<uint8_t>(3 * x), static_cast<uint8_t>(x + 1));
    // One row at width 32 takes 32 luma bytes followed by 32 chroma bytes, which is the 64
    // asserted below. Both asserts must hold before the loops index into the vector.
    const std::vector<uint8_t> planar = opkit::toPlanar(frame, opkit::planarWidth(20));
    ASSERT_EQ(opkit::planarWidth(20), 32);
    ASSERT_EQ(planar.size(), 64u);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(planar[x], x < 20 ? x + 1 : 20) << "luma " << x;
    const uint8_t *chroma = planar.data() + 32;
    // Group 0 covers columns 0..15, which are all real pixels. The Cr mean always ends in a half
    // here and has to round up: pair 0 is (0 + 3) / 2 = 1.5 -> 2.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(chroma[k], 4 * k + 1) << "Cb pair " << k;     // (4k + 4k + 2 + 1) / 2
        EXPECT_EQ(chroma[8 + k], 6 * k + 2) << "Cr pair " << k; // (6k + 6k + 3 + 1) / 2
    }
    // Group 1 starts at column 16. Pair 0 averages columns 16 and 17 (Cb 32, 34 -> 33; Cr 48, 51
    // -> 50), pair 1 columns 18 and 19 (36, 38 -> 37; 54, 57 -> 56). From pair 2 on both pixels
    // are copies of column 19, so its own 38 and 57 appear.
    const uint8_t group1Cb[8] = {33, 37, 38, 38, 38, 38, 38, 38};
    const uint8_t group1Cr[8] = {50, 56, 57, 57, 57, 57, 57, 57};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(chroma[16 + k], group1Cb[k]) << "group 1 Cb pair " << k;
        EXPECT_EQ(chroma[24 + k], group1Cr[k]) << "group 1 Cr pair " << k;
    }
}

TEST(KitPlanar, BackToPackedCropsAndTakesTheKeysGiven) {
    // Two rows of 32 luma bytes, then two rows of 32 chroma bytes: 128 in all, with chroma
    // starting at byte 64.
    std::vector<uint8_t> planar(2 * 32 * 2);
    for (int i = 0; i < 64; ++i) planar[i] = static_cast<uint8_t>(i);                 // luma
    // Each group of 16 gets the same bytes: Cb 200..207 in its first half and Cr 208..215 in its
    // second, so swapped halves or a wrong pair index show up as a different value.
    for (int i = 0; i < 64; ++i) planar[64 + i] = static_cast<uint8_t>(200 + i % 16); // chroma
    // Only the key of these pixels should reach the result. Their other channels are 0, which none
    // of the chroma values expected below is.
    Frame keys(18, 2, packPixel(9, 0, 0, 0));
    const Frame frame = opkit::fromPlanar(planar.data(), 32, 2, 18, &keys);
    ASSERT_EQ(frame.width, 18);
    // Row 1, column 17: luma byte 32 + 17; group 1, pair 0: Cb 200, Cr 208.
    EXPECT_EQ(frame.at(17, 1), packPixel(9, 200, 208, 49));
    // Row 0, column 5: pair 2 of group 0.
    EXPECT_EQ(frame.at(5, 0), packPixel(9, 202, 210, 5));
    // With no key frame given, the pixels come back opaque.
    EXPECT_EQ(opkit::keyOf(opkit::fromPlanar(planar.data(), 32, 2, 18).at(0, 0)), 255);
}

// ---- YUV4MPEG2 ---------------------------------------------------------------------

struct Stream {
    // fmemopen reads straight from the buffer it is given, so the stream works on the member copy,
    // which lives as long as the FILE does. The argument may then be a temporary.
    explicit Stream(const std::string &bytes) : bytes_(bytes) { file = fmemopen(bytes_.data(), bytes_.size(), "rb"); }
    ~Stream() {
        // This runs before bytes_ is destroyed, so the FILE is closed while its buffer still
        // exists. The check covers a stream that could not be opened.
        if (file) std::fclose(file);
    }
    std::string bytes_;
    FILE *file = nullptr;
};

// The message is a fragment to look for in the error text, not the whole of it, so the wording
// around it may change freely.
struct BadStreamCase {
    const char *label;
    std::string bytes;
    const char *message;
};

void PrintTo(const BadStreamCase &c, std::ostream *out) { *out << c.label; }

class BadStreams : public testing::TestWithParam<BadStreamCase> {};

TEST_P(BadStreams, AreRefusedWithTheirReason) {
    const BadStreamCase &c = GetParam();
    Stream stream(c.bytes);
    try {
        // Construction and reading share one try block, so a case passes whether its error comes
        // from the file header or from a later frame.
        opkit::Y4mReader reader(stream.file, "in.y4m");
        Frame frame;
        // A false return means a normal end of stream. For these inputs that is a failure, and the
        // loop then falls through to FAIL.
        while (reader.read(frame)) {}
        FAIL() << "no error";
    } catch (const opkit::Error &error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        // The name handed to the reader has to appear in the error, so a user can tell which input
        // was refused.
        EXPECT_NE(std::string(error.what()).find("in.y4m"), std::string::npos) << error.what();
    }
}

// A 2 x 2 frame in 4:4:4 needs 4 + 4 + 4 = 12 bytes. In the table below, 12 bytes of payload leave
// the frame header as the only fault, while 11 make the frame one byte short.
const std::string header2x2 = "YUV4MPEG2 W2 H2 F25:1 C444\n";

INSTANTIATE_TEST_SUITE_P(
    Kit, BadStreams,
    testing::Values(
        BadStreamCase{"noSignature", "YUV4MPEG W2 H2\n", "no YUV4MPEG2 signature"},
        BadStreamCase{"empty", "", "no YUV4MPEG2 signature"},
        BadStreamCase{"noWidth", "YUV4MPEG2 H2 C444\n", "missing or malformed W or H"},
        BadStreamCase{"badHeight", "YUV4MPEG2 W2 H2x\n", "missing or malformed W or H"},
        BadStreamCase{"deepColour", "YUV4MPEG2 W2 H2 C420p10\n", "colourspace C420p10 not read"},
        BadStreamCase{"tooWide", "YUV4MPEG2 W40000 H2\n", "larger than the picture records carry"},
        BadStreamCase{"noLineEnd", "YUV4MPEG2 W2 H2", "ends inside a header line"},
        BadStreamCase{"badFrameHeader", header2x2 + "FRAMEX\n" + std::string(12, 'a'), "bad YUV4MPEG2 frame header"},
        BadStreamCase{"truncatedFrame", header2x2 + "FRAME\n" + std::string(11, 'a'), "frame 0 is truncated"}),
    ByLabel());

// 4:2:0 chroma: one sample serves a 2 x 2 block, the last odd column and
// row get samples of their own (the planes round up).
TEST(KitY4m, UpsamplesSubsampledChromaByRepetition) {
    // 3 x 3 luma 1..9, chroma planes 2 x 2: Cb 10, 20 / 30, 40; Cr 50 .. 80.
    std::string bytes = "YUV4MPEG2 W3 H3 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\nFRAME\n";
    // The values are raw bytes in plane order: nine luma, four Cb, four Cr. Each chroma plane is 2
    // x 2 because (3 + 1) / 2 = 2 in both directions.
    for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80}) bytes += static_cast<char>(c);
    Stream stream(bytes);
    opkit::Y4mReader reader(stream.file, "s");
    Frame frame;
    ASSERT_TRUE(reader.read(frame));
    // The input ends exactly after the frame, which has to be reported as the end and not as a
    // truncated frame.
    EXPECT_FALSE(reader.read(frame));
    // Columns 0 and 1 share a sample and column 2 has its own; rows work the same way. Cr needs no
    // table because each Cr sample is the Cb sample plus 40.
    const uint8_t cbAt[3][3] = {{10, 10, 20}, {10, 10, 20}, {30, 30, 40}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(frame.at(x, y), packPixel(255, cbAt[y][x], static_cast<uint8_t>(cbAt[y][x] + 40),
                                                static_cast<uint8_t>(3 * y + x + 1)))
                << x << "," << y;
}

struct RoundTripCase {
    const char *label;
    opkit::Chroma chroma;
    // These say what the reader can give back. A lost key is expected as 255 and lost chroma as
    // 128, the neutral value.
    bool keepsKey, keepsChroma;
};

void PrintTo(const RoundTripCase &c, std::ostream *out) { *out << c.label; }

class Y4mRoundTrips : public testing::TestWithParam<RoundTripCase> {};

// A frame whose chroma is constant on 2 x 2 blocks survives every form's
// subsampling; the key survives only 444alpha and mono has no chroma.
TEST_P(Y4mRoundTrips, KeepWhatTheFormCarries) {
    const RoundTripCase &c = GetParam();
    // Both sides are even, so each 2 x 2 block is complete and its mean equals its constant value.
    // Keys run from 0 to 53, so none can be mistaken for the 255 that stands in for a lost key.
    Frame frame(6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            frame.at(x, y) =
                packPixel(static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(40 + x / 2 * 10 + y / 2),
                          static_cast<uint8_t>(200 - x / 2 - y / 2 * 5), static_cast<uint8_t>(16 + 7 * x + y));
    char *buffer = nullptr;
    size_t size = 0;
    // open_memstream allocates the buffer and owns its growth; the pointer and size are only
    // dependable after a flush or close, and the caller has to free the memory.
    FILE *out = open_memstream(&buffer, &size);
    opkit::Y4mHeader header;
    header.width = 6;
    header.height = 4;
    header.chroma = c.chroma;
    {
        // The inner scope ends the writer before its FILE is closed below.
        opkit::Y4mWriter writer(out, header, "out");
        writer.write(frame);
        writer.write(frame);
    }
    // Closing comes first so that buffer and size are final, then the bytes are copied, and only
    // then is the buffer freed.
    std::fclose(out);
    const std::string bytes(buffer, size);
    std::free(buffer);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rate,
    // interlacing and aspect fields come from the header's defaults, as the test sets only size
    // and chroma.
    EXPECT_EQ(
        bytes.rfind(std::string("YUV4MPEG2 W6 H4 F25:1 Ip A1:1 C") + opkit::chromaName(c.chroma) + "\nFRAME\n", 0), 0u);
    Stream stream(bytes);
    opkit::Y4mReader reader(stream.file, "back");
    EXPECT_EQ(reader.header().chroma, c.chroma);
    // Two frames were written, so the second pass also checks that the reader stops at the right
    // byte after the first.
    for (int n = 0; n < 2; ++n) {
        Frame back;
        ASSERT_TRUE(reader.read(back));
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            const uint32_t p = frame.pixels[i];
            EXPECT_EQ(back.pixels[i],
                      packPixel(c.keepsKey ? opkit::keyOf(p) : 255, c.keepsChroma ? opkit::cbOf(p) : 128,
                                c.keepsChroma ? opkit::crOf(p) : 128, opkit::lumaOf(p)))
                << "pixel " << i;
        }
    }
    Frame none;
    EXPECT_FALSE(reader.read(none));
}

INSTANTIATE_TEST_SUITE_P(Kit, Y4mRoundTrips,
                         testing::Values(RoundTripCase{"c420jpeg", opkit::Chroma::C420jpeg, false, true},
                                         RoundTripCase{"c420mpeg2", opkit::Chroma::C420mpeg2, false, true},
                                         RoundTripCase{"c420paldv", opkit::Chroma::C420paldv, false, true},
                                         RoundTripCase{"c422", opkit::Chroma::C422, false, true},
                                         RoundTripCase{"c444", opkit::Chroma::C444, false, true},
                                         RoundTripCase{"c444alpha", opkit::Chroma::C444alpha, true, true},
                                         RoundTripCase{"mono", opkit::Chroma::Mono, false, false}),
                         ByLabel());

TEST(KitY4m, SubsampledChromaIsTheRoundedMeanOfItsBlock) {
    Frame frame(2, 2);
    const uint8_t cb[4] = {10, 11, 11, 11}; // mean 10.75 -> 11
    const uint8_t cr[4] = {10, 10, 10, 11}; // mean 10.25 -> 10
    // Key and luma are constant, so chroma alone varies. The two means fall on either side of a
    // half, which tells rounding to nearest from plain truncation: 10.75 cut down would give 10.
    for (int i = 0; i < 4; ++i) frame.pixels[i] = packPixel(255, cb[i], cr[i], 50);
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    opkit::Y4mHeader header;
    header.width = header.height = 2;
    {
        opkit::Y4mWriter writer(out, header, "out");
        writer.write(frame);
    }
    std::fclose(out);
    const std::string bytes(buffer, size);
    std::free(buffer);
    // After the 6 bytes of the frame line come 4 luma bytes and one byte each of Cb and Cr. This
    // also pins the header's default chroma, which the test leaves alone, to a 4:2:0 form.
    ASSERT_EQ(bytes.size(), bytes.find("FRAME\n") + 6 + 4 + 2);
    // The planes end the stream in the order Cb, Cr, so the last two bytes are the two samples.
    // Both are below 128, so a signed char compares correctly.
    EXPECT_EQ(bytes[bytes.size() - 2], 11);
    EXPECT_EQ(bytes[bytes.size() - 1], 10);
}

// A 3 x 3 frame: the samples of the last column and row cover fewer
// pixels, and each is the rounded mean of those it covers. Cb row by row
// 10 20 10 / 13 31 13 / 40 50 61, Cr 255 - Cb; for 4:2:0 the first sample
// is (10 + 20 + 13 + 31 + 2) / 4 = 19, the one right of it (10 + 13 + 1) / 2
// = 12, below it (40 + 50 + 1) / 2 = 45, the corner 61 alone.
struct EdgeCase {
    const char *label;
    opkit::Chroma chroma;
    // Expected planes, row by row: 2 x 2 samples for 4:2:0, and 2 x 3 for 4:2:2, which halves only
    // the width.
    std::vector<uint8_t> cb, cr;
};

void PrintTo(const EdgeCase &c, std::ostream *out) { *out << c.label; }

class Y4mEdgeSamples : public testing::TestWithParam<EdgeCase> {};

TEST_P(Y4mEdgeSamples, AreTheMeanOfThePixelsTheyCover) {
    const EdgeCase &c = GetParam();
    const uint8_t cb[9] = {10, 20, 10, 13, 31, 13, 40, 50, 61};
    Frame frame(3, 3);
    for (size_t i = 0; i < 9; ++i)
        frame.pixels[i] =
            packPixel(static_cast<uint8_t>(i), cb[i], static_cast<uint8_t>(255 - cb[i]), static_cast<uint8_t>(16 + i));
    opkit::Y4mHeader header;
    header.width = header.height = 3;
    header.chroma = c.chroma;
    std::vector<uint8_t> planes;
    // encode yields the bare planes without stream header or frame line, so offsets below count
    // from the first luma byte.
    opkit::Y4mWriter::encode(header, frame, planes);
    // Has to be an ASSERT: the iterator ranges below would run past the end if the planes were
    // shorter.
    ASSERT_EQ(planes.size(), 9 + c.cb.size() + c.cr.size());
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(planes[i], 16 + i) << "luma " << i;
    EXPECT_EQ(std::vector<uint8_t>(planes.begin() + 9, planes.begin() + 9 + c.cb.size()), c.cb);
    EXPECT_EQ(std::vector<uint8_t>(planes.begin() + 9 + c.cb.size(), planes.end()), c.cr);
}

// Cr is not simply 255 minus the expected Cb, since halves round up in both planes: the second
// 4:2:0 sample is 11.5 -> 12 in Cb but (245 + 242 + 1) / 2 = 244 in Cr. For 4:2:2 each row stands
// alone, so the first sample is (10 + 20 + 1) / 2 = 15.
INSTANTIATE_TEST_SUITE_P(
    Kit, Y4mEdgeSamples,
    testing::Values(EdgeCase{"c420", opkit::Chroma::C420jpeg, {19, 12, 45, 61}, {237, 244, 210, 194}},
                    EdgeCase{"c422", opkit::Chroma::C422, {15, 10, 22, 13, 45, 61}, {240, 245, 233, 242, 210, 194}}),
    ByLabel());

// ---- PNG ---------------------------------------------------------------------------

class KitPng : public ophosttest::Scratch {};

TEST_F(KitPng, KeepsEveryByteAndWritesRgbWhenOpaque) {
    opkit::RgbaImage image;
    image.width = 3;
    image.height = 2;
    // The pixel with alpha 0 still carries colour 9, 9, 9, so a writer or reader that multiplied
    // by alpha or cleared hidden pixels would fail the comparison.
    image.pixels = {{1, 2, 3, 255}, {250, 128, 0, 4},     {9, 9, 9, 0},
                    {0, 0, 0, 255}, {255, 255, 255, 255}, {7, 77, 177, 128}};
    // The order matters: the second pass overwrites the alpha values in place, so the translucent
    // image has to be written first.
    for (const bool opaque : {false, true}) {
        if (opaque)
            for (Rgba &p : image.pixels) p.a = 255;
        const std::string file = path(opaque ? "opaque.png" : "alpha.png");
        {
            // The scope closes the file, and so flushes it, before it is read back.
            opkit::File out = opkit::openFile(file, "wb");
            opkit::writePng(out.get(), image, file);
        }
        const opkit::RgbaImage back = opkit::readPng(file);
        ASSERT_EQ(back.width, 3);
        ASSERT_EQ(back.height, 2);
        // The check after this one reads byte 25: 8 of signature, 4 of chunk length, 4 of chunk
        // type, 4 each of width and height and 1 of bit depth come before the colour type.
        EXPECT_EQ(back.pixels, image.pixels);
        // IHDR's colour type: 2 RGB, 6 RGBA.
        EXPECT_EQ(ophosttest::readFile(file)[25], opaque ? 2 : 6);
    }
}

TEST_F(KitPng, RefusesATruncatedFile) {
    opkit::RgbaImage image;
    image.width = image.height = 64;
    image.pixels.assign(64 * 64, Rgba{1, 2, 3, 255});
    // Red varies from pixel to pixel, the cast wrapping it modulo 256, so the image is not one
    // flat colour.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i].r = static_cast<uint8_t>(i * 7);
    const std::string whole = path("whole.png"), cut = path("cut.png");
    {
        opkit::File out = opkit::openFile(whole, "wb");
        opkit::writePng(out.get(), image, whole);
    }
    const std::string bytes = ophosttest::readFile(whole);
    // The cut falls at half the size of whatever was written, so the test does not depend on how
    // well the image compresses.
    ophosttest::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    try {
        opkit::readPng(cut);
        FAIL() << "no error";
    } catch (const opkit::Error &error) {
        EXPECT_NE(std::string(error.what()).find("damaged or truncated PNG"), std::string::npos) << error.what();
    }
}

// ---- The string table ------------------------------------------------------------------

// Every identifier and symbol of every registered operator has a name a
// user can type: no blank, '=' or ',', not a number (it would read as an
// index), and no two labels or two entries of one parameter list alike.
TEST(KitNames, NameEveryIdentifierAndSymbolTheDescriptorsUse) {
    // Null and empty texts are refused before the loop. A digit is allowed as long as something
    // else is present: "8" is refused, "8x" passes.
    auto usable = [](const char *text) {
        if (!text || !*text) return false;
        bool digitsOnly = true;
        for (const char *c = text; *c; ++c) {
            if (*c == ' ' || *c == '=' || *c == ',') return false;
            // Once a character other than a digit is seen this stays false for the rest of the
            // text.
            digitsOnly = digitsOnly && *c >= '0' && *c <= '9';
        }
        return !digitsOnly;
    };
    for (const opregistry::Operator &op : opregistry::operators) {
        SCOPED_TRACE(op.name);
        // Made anew for each operator, so different operators may use the same label.
        std::set<std::string> labels;
        for (const opregistry::Param &param : op.params()) {
            const char *label = opkit::stringText(param.labelId);
            EXPECT_TRUE(usable(label)) << "label " << param.labelId;
            // A missing text has already failed above. The guard keeps a null pointer out of
            // std::string and lets the loop go on to report the remaining names.
            if (label) {
                // insert reports false in second when the text is already in the set, which is how
                // a duplicate is found.
                EXPECT_TRUE(labels.insert(label).second) << param.labelId;
            }
            // A range parameter carries a second string identifier. It only has to exist in the
            // table; it is not held to the typing rules or to uniqueness.
            if (param.kind == OPPARAM_RANGE) {
                EXPECT_NE(opkit::stringText(param.secondId()), nullptr) << param.secondId();
            }
            // Scoped to one parameter, so two parameters of an operator may offer entries of the
            // same name.
            std::set<std::string> entries;
            for (const opregistry::Entry &entry : param.entries()) {
                // The same number can mean different texts in the two tables, so the parameter's
                // entry kind decides where its identifiers are looked up.
                const char *text =
                    param.entryKind == OPENTRIES_SYMBOLS ? opkit::symbolText(entry.id) : opkit::stringText(entry.id);
                EXPECT_TRUE(usable(text)) << "entry " << entry.id;
                if (text) {
                    EXPECT_TRUE(entries.insert(text).second) << entry.id;
                }
            }
        }
    }
    // Fixed samples from both tables catch a shifted table, which the loop above would accept as
    // long as the names stayed usable and distinct. An identifier without a text has to give null.
    EXPECT_STREQ(opkit::symbolText(8), "top-left");
    EXPECT_STREQ(opkit::stringText(1516), "cosine");
    EXPECT_EQ(opkit::stringText(1), nullptr);
}

} // namespace
