// opkit's strided Y'CbCr pictures (yuv.h) against the YUV4MPEG2 plane
// conversions they must equal byte for byte: every subsampling, odd sizes,
// padded rows, interleaved colour differences and packed AYUV, and the
// full-range path through its tables; four-byte R'G'B' in every byte order
// against the R'G'B'A conversions; the planar layout straight from and to a
// host frame.
#include "opkit/colour.h"
#include "opkit/yuv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A shift of 1 halves the colour planes along that axis and 0 leaves them at full size, so 4:2:0
// is 1, 1 and 4:2:2 is 1, 0. With `colour` false the frame gets no Cb and Cr planes, and `put` and
// `take` pass over them.
struct Form {
    const char *name;
    int32_t shiftX, shiftY;
    bool colour, alpha;
};

// The YUV4MPEG2 forms a host frame may also take.
constexpr Form forms[] = {
    {"420", 1, 1, true, false},     {"422", 1, 0, true, false},   {"444", 0, 0, true, false},
    {"444alpha", 0, 0, true, true}, {"mono", 0, 0, false, false},
};

struct Sizes {
    int32_t width, height;
};
// Odd widths and heights leave a last column or row that shares its colour sample with no
// neighbour once the planes are halved; 16x2 divides evenly, and 33x9 leaves one over both ways.
constexpr Sizes sizes[] = {{1, 1}, {7, 5}, {16, 2}, {33, 9}};

// Sets the shape only. Plane sizes come from the layout's own bytes(), chromaWidth() and
// chromaHeight(), so the reference planes and the host frame are measured by the same rules.
opkit::PlaneLayout layoutOf(const Form &form, const Sizes &size) {
    opkit::PlaneLayout layout;
    layout.width = size.width;
    layout.height = size.height;
    layout.shiftX = form.shiftX;
    layout.shiftY = form.shiftY;
    layout.colour = form.colour;
    layout.alpha = form.alpha;
    return layout;
}

// Spends one draw of the generator per byte and keeps its low eight bits. The tests seed with
// constants, so a failure repeats on the next run; an added draw changes the data of the cases
// after it.
std::vector<uint8_t> randomBytes(std::mt19937 &random, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A host frame holding the samples of contiguous YUV4MPEG2 planes, each row
// padded by `pad` bytes; colour differences planar, or interleaved Cb, Cr
// in one plane (as NV12) when `interleaved`.
struct HostFrame {
    // `picture` points into this vector, so it must not be resized or reassigned after
    // construction. Copying the struct would leave the copy's picture pointing at the first
    // frame's bytes.
    std::vector<uint8_t> bytes;
    opkit::YuvPicture picture;

    HostFrame(const opkit::PlaneLayout &layout, bool interleaved, int32_t pad) {
        const int32_t w = layout.width, h = layout.height, cw = layout.chromaWidth(), ch = layout.chromaHeight();
        // Strides count bytes from one row to the next. At 16x2 in 4:2:0 with a pad of 3, luma
        // rows lie 19 bytes apart, planar colour rows 8 + 3 = 11, and interleaved ones 16 + 3 =
        // 19.
        const ptrdiff_t lumaStride = w + pad, chromaStride = (interleaved ? 2 * cw : cw) + pad;
        // Room for two luma-sized planes (luma and alpha) and two colour planes, whether or not
        // the form has them, plus 16 spare bytes: 19 * 2 * 2 + 11 * 1 * 2 + 16 = 114 for the
        // planar case above. Padding keeps the 0xEE, as `put` writes only samples.
        bytes.assign(static_cast<size_t>(lumaStride * h * 2 + chromaStride * ch * 2 + 16), 0xEE);
        uint8_t *at = bytes.data();
        picture.width = w;
        picture.height = h;
        picture.colour = layout.colour;
        picture.shiftX = layout.shiftX;
        picture.shiftY = layout.shiftY;
        // The three values are the first sample, the bytes between rows and the bytes between
        // neighbouring samples; sample (x, y) is at data[y * stride + x * step].
        picture.luma = {at, lumaStride, 1};
        at += lumaStride * h;
        if (layout.colour) {
            if (interleaved) {
                // Both components share each row: Cb sample x is at byte 2x and Cr at 2x + 1. `at`
                // therefore moves on by one plane here and by two in the planar branch.
                picture.cb = {at, chromaStride, 2};
                picture.cr = {at + 1, chromaStride, 2};
                at += chromaStride * ch;
            } else {
                picture.cb = {at, chromaStride, 1};
                at += chromaStride * ch;
                picture.cr = {at, chromaStride, 1};
                at += chromaStride * ch;
            }
        }
        // By now `at` is past the last colour plane, or just past luma in a form without colour.
        // Alpha is at full size and so takes luma's stride.
        if (layout.alpha) picture.alpha = {at, lumaStride, 1};
    }

    // From and to the YUV4MPEG2 planes' bytes.
    void put(const opkit::PlaneLayout &layout, const uint8_t *planes) const {
        // `from` refers to the caller's own pointer, so each call leaves `planes` at the start of
        // the next plane. The calls must keep the order luma, Cb, Cr, alpha. The method can be
        // const because it writes through the picture's pointers and changes no member.
        const auto copy = [](const opkit::YuvPicture::Samples &s, int32_t width, int32_t rows, const uint8_t *&from) {
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < width; ++x) s.data[y * s.stride + x * s.step] = *from++;
        };
        copy(picture.luma, layout.width, layout.height, planes);
        if (layout.colour) {
            copy(picture.cb, layout.chromaWidth(), layout.chromaHeight(), planes);
            copy(picture.cr, layout.chromaWidth(), layout.chromaHeight(), planes);
        }
        if (layout.alpha) copy(picture.alpha, layout.width, layout.height, planes);
    }
    std::vector<uint8_t> take(const opkit::PlaneLayout &layout) const {
        std::vector<uint8_t> planes;
        // Gathers samples in the order `put` lays them down, stepping over padding and, when
        // interleaved, over the other component. The result is contiguous and compares directly
        // with what encodePlanes writes.
        const auto copy = [&](const opkit::YuvPicture::Samples &s, int32_t width, int32_t rows) {
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < width; ++x) planes.push_back(s.data[y * s.stride + x * s.step]);
        };
        copy(picture.luma, layout.width, layout.height);
        if (layout.colour) {
            copy(picture.cb, layout.chromaWidth(), layout.chromaHeight());
            copy(picture.cr, layout.chromaWidth(), layout.chromaHeight());
        }
        if (layout.alpha) copy(picture.alpha, layout.width, layout.height);
        return planes;
    }
};

// The contiguous plane conversions serve as the reference: decodePlanes against yuvToPacked on the
// same samples in a host frame, then encodePlanes against packedToYuv on the same words.
TEST(YuvPictures, EqualTheYuv4mpegPlaneConversionsInEveryForm) {
    std::mt19937 random(24);
    // One scratch serves all the combinations, so a case also runs with whatever a picture of
    // another shape or size left in it.
    opkit::YuvScratch scratch;
    for (const Form &form : forms)
        for (const Sizes &size : sizes)
            for (const bool interleaved : {false, true})
                for (const int32_t pad : {0, 3}) {
                    // Without colour planes there is nothing to interleave, and the case would
                    // only repeat the planar one.
                    if (interleaved && !form.colour) continue;
                    // The first mismatch ends the test, so the message has to name the combination
                    // it happened in.
                    SCOPED_TRACE(testing::Message() << form.name << " " << size.width << "x" << size.height
                                                    << (interleaved ? " interleaved" : "") << " pad " << pad);
                    const opkit::PlaneLayout layout = layoutOf(form, size);
                    const std::vector<uint8_t> planes = randomBytes(random, layout.bytes());
                    const size_t pixels = static_cast<size_t>(size.width) * size.height;
                    std::vector<uint32_t> want(pixels), got(pixels);
                    opkit::decodePlanes(layout, planes.data(), want.data());
                    HostFrame frame(layout, interleaved, pad);
                    frame.put(layout, planes.data());
                    opkit::yuvToPacked(frame.picture, got.data(), static_cast<size_t>(size.width), scratch);
                    ASSERT_EQ(got, want);

                    // Back from words the plane forms cannot hold as they
                    // are (every pixel its own colour differences).
                    const std::vector<uint8_t> wordBytes = randomBytes(random, 4 * pixels);
                    std::vector<uint32_t> words(pixels);
                    std::memcpy(words.data(), wordBytes.data(), wordBytes.size());
                    std::vector<uint8_t> encoded(layout.bytes());
                    opkit::encodePlanes(layout, words.data(), encoded.data());
                    // The frame still holds the samples put in for decoding, so one that
                    // packedToYuv fails to write keeps its old value and differs from `encoded`,
                    // unless the two happen to be equal.
                    opkit::packedToYuv(words.data(), static_cast<size_t>(size.width), frame.picture, scratch);
                    ASSERT_EQ(frame.take(layout), encoded);
                }
}

TEST(YuvPictures, AyuvIsABytePermutationBothWays) {
    std::mt19937 random(25);
    const int32_t width = 37, height = 3, pitch = width + 2; // rows padded by two pixels
    std::vector<uint32_t> ayuv(static_cast<size_t>(pitch) * height);
    for (uint32_t &w : ayuv) w = static_cast<uint32_t>(random());
    // Viewing the words as bytes makes the offsets below mean places in memory, whatever the byte
    // order of the machine's words.
    auto *bytes = reinterpret_cast<uint8_t *>(ayuv.data());
    opkit::YuvPicture picture;
    // Colour and the shifts stay at the picture's defaults; the checks below count on those
    // meaning one Cb and one Cr for each pixel.
    picture.width = width;
    picture.height = height;
    const ptrdiff_t stride = pitch * 4;
    // Four components share one buffer, told apart by their starting byte, with a step of 4: Cb of
    // pixel x is at byte 4x + 2 of its row. The stride is 39 * 4 = 156 bytes, of which the pixels
    // fill 148.
    picture.alpha = {bytes, stride, 4};
    picture.luma = {bytes + 1, stride, 4};
    picture.cb = {bytes + 2, stride, 4};
    picture.cr = {bytes + 3, stride, 4};
    opkit::YuvScratch scratch;
    std::vector<uint32_t> packed(static_cast<size_t>(width) * height);
    opkit::yuvToPacked(picture, packed.data(), width, scratch);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // packPixel takes alpha, Cb, Cr, luma, while memory holds alpha, luma, Cb, Cr; hence
            // the index order 0, 2, 3, 1.
            const uint8_t *p = bytes + y * stride + x * 4;
            ASSERT_EQ(packed[static_cast<size_t>(y * width + x)], opkit::packPixel(p[0], p[2], p[3], p[1]))
                << x << "," << y;
        }
    const std::vector<uint32_t> before = ayuv;
    // Clears the pixels and then puts back just the two padding words of each row, so equality
    // with `before` needs each nonzero pixel rewritten and the padding left alone. Filling in
    // place keeps the picture's pointers valid.
    std::fill(ayuv.begin(), ayuv.end(), 0u);
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(before.begin() + y * pitch + width, 2, ayuv.begin() + y * pitch + width);
    opkit::packedToYuv(packed.data(), width, picture, scratch);
    EXPECT_EQ(ayuv, before);
}

TEST(YuvPictures, FullRangeGoesThroughTheRangeTablesAndBack) {
    // Black, white and neutral land on studio range's own values.
    EXPECT_EQ(opkit::studioLuma(0), 16);
    EXPECT_EQ(opkit::studioLuma(255), 235);
    EXPECT_EQ(opkit::studioChroma(128), 128);
    EXPECT_EQ(opkit::studioChroma(0), 16);
    EXPECT_EQ(opkit::studioChroma(255), 240);
    // Studio luma has 220 codes from 16 to 235 and chroma 225 from 16 to 240, too few for 256
    // full-range values. Some values must share a code, so the way back can only be asked to land
    // within one.
    for (int v = 0; v < 256; ++v) {
        const auto full = static_cast<uint8_t>(v);
        EXPECT_LE(std::abs(opkit::fullLuma(opkit::studioLuma(full)) - v), 1) << v;
        EXPECT_LE(std::abs(opkit::fullChroma(opkit::studioChroma(full)) - v), 1) << v;
    }
    // A 4:4:4 picture: each sample through its table, both ways.
    // Values whose way to studio range and back is exact.
    const std::vector<uint8_t> original = {0, 100, 255, 0, 128, 255, 255, 128, 0};
    // `planes` is both the source and the later destination, three bytes each of luma, Cb and Cr.
    // On the line from 0 at 16 to 255 at 235, luma 100 falls at about 101.9; code 102 leads back
    // to about 100.1.
    std::vector<uint8_t> planes = original;
    opkit::YuvPicture picture;
    picture.width = 3;
    picture.height = 1;
    picture.fullRange = true;
    picture.luma = {planes.data(), 3, 1};
    picture.cb = {planes.data() + 3, 3, 1};
    picture.cr = {planes.data() + 6, 3, 1};
    opkit::YuvScratch scratch;
    std::vector<uint32_t> packed(3);
    opkit::yuvToPacked(picture, packed.data(), 3, scratch);
    // These expected values read `planes`, so the check must come before packedToYuv writes to it.
    // With no alpha plane, the packed alpha is 255.
    for (size_t x = 0; x < 3; ++x)
        EXPECT_EQ(packed[x], opkit::packPixel(255, opkit::studioChroma(planes[3 + x]),
                                              opkit::studioChroma(planes[6 + x]), opkit::studioLuma(planes[x])));
    opkit::packedToYuv(packed.data(), 3, picture, scratch);
    EXPECT_EQ(planes, original);
}

// GStreamer's four-byte R'G'B' formats: red, green, blue and alpha offsets
// (-1: no alpha).
struct ByteOrder {
    const char *name;
    int32_t red, green, blue, alpha;
};
constexpr ByteOrder byteOrders[] = {
    {"RGBA", 0, 1, 2, 3},  {"BGRA", 2, 1, 0, 3},  {"ARGB", 1, 2, 3, 0},  {"ABGR", 3, 2, 1, 0},
    {"RGBx", 0, 1, 2, -1}, {"BGRx", 2, 1, 0, -1}, {"xRGB", 1, 2, 3, -1}, {"xBGR", 3, 2, 1, -1},
};

// Here the reference is the R'G'B'A conversion with the same matrix: the test reorders bytes and
// changes range by hand around it, then compares both directions.
TEST(YuvPictures, RgbInEveryByteOrderAndRangeIsTheRgbaConversionThroughItsMatrix) {
    std::mt19937 random(26);
    opkit::YuvScratch scratch;
    for (const ByteOrder &order : byteOrders)
        for (const opkit::Matrix matrix : {opkit::Matrix::Bt601, opkit::Matrix::Bt709})
            for (const bool fullRange : {true, false})
                for (const Sizes &size : sizes) {
                    SCOPED_TRACE(testing::Message()
                                 << order.name << (matrix == opkit::Matrix::Bt709 ? " 709" : " 601")
                                 << (fullRange ? " full" : " studio") << " " << size.width << "x" << size.height);
                    const int32_t w = size.width, h = size.height;
                    // For width 7 a row is 28 bytes of pixels and 5 of padding, 33 in all. The odd
                    // stride also keeps successive rows from sharing one four-byte alignment.
                    const ptrdiff_t stride = 4 * w + 5; // rows padded
                    std::vector<uint8_t> bytes = randomBytes(random, static_cast<size_t>(stride * h));
                    opkit::YuvPicture picture;
                    picture.width = w;
                    picture.height = h;
                    picture.fullRange = fullRange;
                    picture.rgb = {bytes.data(), stride, order.red, order.green, order.blue, order.alpha, matrix};

                    // In: each pixel as R'G'B'A by hand, studio range taken
                    // to full by the luma table.
                    const size_t pixels = static_cast<size_t>(w) * h;
                    std::vector<opkit::Rgba> rgba(pixels);
                    // Studio R'G'B' uses luma's 16 to 235 for each of the three colours, so the
                    // chroma table plays no part. Alpha passes through unscaled in both
                    // directions.
                    const auto full = [&](uint8_t v) { return fullRange ? v : opkit::fullLuma(v); };
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            const uint8_t *p = bytes.data() + y * stride + 4 * x;
                            rgba[static_cast<size_t>(y * w + x)] = {full(p[order.red]), full(p[order.green]),
                                                                    full(p[order.blue]),
                                                                    order.alpha < 0 ? uint8_t{255} : p[order.alpha]};
                        }
                    std::vector<uint32_t> want(pixels), got(pixels);
                    opkit::rgbaToPacked(matrix, rgba.data(), static_cast<size_t>(w), want.data(),
                                        static_cast<size_t>(w), w, h);
                    opkit::yuvToPacked(picture, got.data(), static_cast<size_t>(w), scratch);
                    ASSERT_EQ(got, want);

                    // Out: the R'G'B'A conversion of random words, put in
                    // the order by hand; the unused byte 255, the padding
                    // untouched.
                    std::vector<uint32_t> words(pixels);
                    for (uint32_t &word : words) word = static_cast<uint32_t>(random());
                    // `rgba` is reused as output; its earlier contents have already gone into
                    // `want`.
                    opkit::packedToRgba(matrix, words.data(), static_cast<size_t>(w), rgba.data(),
                                        static_cast<size_t>(w), w, h);
                    // Starting from the bytes as they stand carries the padding into the expected
                    // result, so the whole-buffer comparison also catches a write past a row's
                    // pixels.
                    std::vector<uint8_t> expected = bytes;
                    const auto studio = [&](uint8_t v) { return fullRange ? v : opkit::studioLuma(v); };
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            uint8_t *p = expected.data() + y * stride + 4 * x;
                            const opkit::Rgba &c = rgba[static_cast<size_t>(y * w + x)];
                            p[order.red] = studio(c.r);
                            p[order.green] = studio(c.g);
                            p[order.blue] = studio(c.b);
                            // The four offsets 0 to 3 add up to 6, so taking away the three
                            // colours gives the unused one: BGRx has 6 - 2 - 1 - 0 = 3 and xRGB
                            // has 6 - 1 - 2 - 3 = 0.
                            p[order.alpha < 0 ? 6 - order.red - order.green - order.blue : order.alpha] =
                                order.alpha < 0 ? uint8_t{255} : c.a;
                        }
                    opkit::packedToYuv(words.data(), static_cast<size_t>(w), picture, scratch);
                    ASSERT_EQ(bytes, expected);
                }
}

// The planar layout straight from and to `picture` against the way through
// a packed frame (yuvToPacked and toPlanar; fromPlanar with the picture's
// own keys and packedToYuv into `twin`, a picture of the same samples in
// storage of its own); `storage` and `twinStorage` hold them, padding and
// all, and must come out equal.
void expectPlanarWaysAgree(const opkit::YuvPicture &picture, const std::vector<uint8_t> &storage,
                           const opkit::YuvPicture &twin, const std::vector<uint8_t> &twinStorage,
                           const opkit::ConvertRows &rows, std::mt19937 &random) {
    // Both pictures must start with identical bytes, or the comparison at the end means nothing.
    // The storage arguments have to be the very vectors the pictures point into, since the writes
    // below are seen through these references. A failed ASSERT leaves only this function, so the
    // caller's loops go on.
    ASSERT_EQ(storage, twinStorage);
    const int32_t w = picture.width, h = picture.height;
    opkit::Frame packed(w, h);
    opkit::YuvScratch scratch;
    // `packed` comes from the twin while it still holds its first samples; it is needed again
    // below as the source of the keys, after which the twin is overwritten.
    opkit::yuvToPacked(twin, packed.pixels.data(), static_cast<size_t>(w), scratch, rows);
    const int32_t padded = opkit::planarWidth(w);
    const size_t plane = static_cast<size_t>(padded) * static_cast<size_t>(h);
    // Two planes of `padded` bytes a row, one after the other. The whole vector is compared, so
    // the columns beyond the picture's width must match toPlanar's too and not stay at 0xEE.
    std::vector<uint8_t> got(2 * plane, 0xEE);
    opkit::yuvToPlanar(picture, got.data(), got.data() + plane, static_cast<size_t>(padded), scratch, rows);
    ASSERT_EQ(got, opkit::toPlanar(packed, padded));

    // Back from planar bytes no packed frame gives (every pair its own
    // colour differences), the keys the picture's own as it held them.
    const std::vector<uint8_t> planar = randomBytes(random, 2 * plane);
    const opkit::Frame back = opkit::fromPlanar(planar.data(), padded, h, w, &packed);
    opkit::packedToYuv(back.pixels.data(), static_cast<size_t>(w), twin, scratch, rows);
    // The same picture is passed as the source of the keys and as the destination, so this also
    // covers writing in place over the samples the keys are read from.
    opkit::planarToYuv(planar.data(), planar.data() + plane, static_cast<size_t>(padded), &picture, picture, scratch,
                       rows);
    EXPECT_EQ(storage, twinStorage);
}

TEST(YuvPictures, PlanarConversionsEqualTheWayThroughAPackedFrame) {
    std::mt19937 random(27);
    // Runs the plain row routines and those of the active instruction set against the same
    // references. Where the active one is plain, the second round repeats the first with new
    // random data.
    for (const opkit::Isa isa : {opkit::Isa::Plain, opkit::activeIsa()}) {
        const opkit::ConvertRows &rows = opkit::convertRows(isa);
        for (const Sizes &size : {Sizes{1, 1}, Sizes{7, 5}, Sizes{16, 2}, Sizes{33, 9}, Sizes{40, 4}})
            for (const bool fullRange : {false, true}) {
                for (const Form &form : forms)
                    for (const bool interleaved : {false, true}) {
                        if (interleaved && !form.colour) continue;
                        SCOPED_TRACE(testing::Message() << opkit::isaName(isa) << " " << form.name << " " << size.width
                                                        << "x" << size.height << (interleaved ? " interleaved" : "")
                                                        << (fullRange ? " full range" : ""));
                        const opkit::PlaneLayout layout = layoutOf(form, size);
                        const std::vector<uint8_t> planes = randomBytes(random, layout.bytes());
                        // Built separately rather than copied, because a copied frame's picture
                        // would point into the first frame's storage and the two ways would write
                        // to the same bytes.
                        HostFrame frame(layout, interleaved, 3), twin(layout, interleaved, 3);
                        for (HostFrame *f : {&frame, &twin}) {
                            // The constructor does not set the range, so it is set here on both; a
                            // difference between the two would make the ways disagree for no fault
                            // of the conversions.
                            f->picture.fullRange = fullRange;
                            f->put(layout, planes.data());
                        }
                        expectPlanarWaysAgree(frame.picture, frame.bytes, twin.picture, twin.bytes, rows, random);
                    }
                for (const ByteOrder &order : byteOrders) {
                    SCOPED_TRACE(testing::Message() << opkit::isaName(isa) << " " << order.name << " " << size.width
                                                    << "x" << size.height << (fullRange ? " full range" : ""));
                    const ptrdiff_t stride = 4 * size.width + 5;
                    std::vector<uint8_t> bytes = randomBytes(random, static_cast<size_t>(stride * size.height));
                    // Copied before either picture takes its pointer, so the random padding is
                    // equal in both buffers as well and takes part in the final comparison.
                    std::vector<uint8_t> twinBytes = bytes;
                    opkit::YuvPicture picture, twin;
                    for (opkit::YuvPicture *p : {&picture, &twin}) {
                        p->width = size.width;
                        p->height = size.height;
                        p->fullRange = fullRange;
                        p->rgb = {p == &picture ? bytes.data() : twinBytes.data(),
                                  stride,
                                  order.red,
                                  order.green,
                                  order.blue,
                                  order.alpha,
                                  opkit::Matrix::Bt709};
                    }
                    expectPlanarWaysAgree(picture, bytes, twin, twinBytes, rows, random);
                }
            }
    }
}

} // namespace
