// 8-bit Y'CbCr pictures as video hosts hold them (GStreamer's and MLT's
// frames: planes with row strides, samples one or more bytes apart, 4:2:0,
// 4:2:2, 4:4:4, grey, interleaved colour differences, packed AYUV, studio
// or full range) to the packed layout and back, row by row through the
// conversion rows of convert.h.
//
// The same bytes as the YUV4MPEG2 reader and writer for the same samples:
// on the way in each subsampled colour-difference sample serves the pixels
// it covers, on the way out it is the rounded mean of the pixels it covers
// (fewer at an odd edge). Full-range samples are taken to studio range on
// the way in (luma 0..255 to 16..235, colour differences to 16..240 about
// 128, each rounded to the nearest) and back on the way out, so a full-range
// picture that an operator leaves alone comes back within 1 of itself.
//
// R'G'B' pictures of four bytes a pixel in any byte order (GStreamer's
// RGBA, BGRx, ARGB, ...) go through the matrix they name, by the R'G'B'A
// rows of convert.h: the same bytes as rgbaToPacked and packedToRgba for
// the same pixels in r, g, b, a order. Studio-range R'G'B' (16..235) is
// taken to full range on the way in and back on the way out, each channel
// through the luma tables below.
#ifndef OPKIT_YUV_H
#define OPKIT_YUV_H

#include "opkit/convert.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace opkit {

struct YuvPicture {
    // One component's samples: row y starts at data + y x stride (rows of
    // the subsampled height for the colour differences), and sample x of a
    // row is x x step bytes after its start.
    struct Samples {
        uint8_t *data = nullptr;
        ptrdiff_t stride = 0;
        int32_t step = 1;
    };
    int32_t width = 0, height = 0;
    Samples luma, cb, cr;
    Samples alpha;          // null: opaque (the key 255 in, dropped out)
    bool colour = true;     // false: grey (Cb and Cr 128 in, dropped out)
    int32_t shiftX = 0;     // colour differences: one sample across 1 << shiftX pixels (0 or 1)
    int32_t shiftY = 0;     // and down 1 << shiftY rows (0 or 1)
    bool fullRange = false; // samples 0..255 rather than studio range

    // An R'G'B' picture instead, where `data` is set: pixel x of row y is
    // the four bytes at data + y x stride + 4x, red, green and blue at their
    // offsets among the four, alpha at its offset or none (-1: an opaque key
    // in, 255 into the unused byte out). luma, cb, cr, alpha, colour and the
    // shifts are not read.
    struct Rgb {
        uint8_t *data = nullptr;
        ptrdiff_t stride = 0;
        int32_t red = 0, green = 1, blue = 2, alpha = 3;
        Matrix matrix = Matrix::Bt601;
    };
    Rgb rgb;
};

// Storage for one conversion's rows, kept by a caller that converts frame
// after frame so that none is allocated again.
struct YuvScratch {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words, keys; // the planar conversions' packed rows
};

// `picture` to its width x height packed words at `out`, rows `outPitch`
// words apart.
void yuvToPacked(const YuvPicture &picture, uint32_t *out, size_t outPitch, YuvScratch &scratch,
                 const ConvertRows &rows = activeRows());
// Packed words, rows `inPitch` words apart, into `picture`'s samples.
void packedToYuv(const uint32_t *in, size_t inPitch, const YuvPicture &picture, YuvScratch &scratch,
                 const ConvertRows &rows = activeRows());

// `picture` straight into the planar layout (colour.h): the luma plane at
// `luma` and the chroma plane at `chroma`, rows `paddedWidth` bytes (a
// multiple of 16, at least the width). The bytes of yuvToPacked followed by
// toPlanar, made a row at a time through packed rows in `scratch`, so no
// packed frame is written on the way.
void yuvToPlanar(const YuvPicture &picture, uint8_t *luma, uint8_t *chroma, size_t paddedWidth, YuvScratch &scratch,
                 const ConvertRows &rows = activeRows());
// A planar picture of `picture`'s size back into `picture`'s samples: the
// bytes of fromPlanar, each pixel's key from the alpha of `keys` (255 when
// it has none, or `keys` is null), followed by packedToYuv. `keys` may be
// `picture` itself: a band of rows takes its keys before it is written.
void planarToYuv(const uint8_t *luma, const uint8_t *chroma, size_t paddedWidth, const YuvPicture *keys,
                 const YuvPicture &picture, YuvScratch &scratch, const ConvertRows &rows = activeRows());

// Full range to studio range and back, one sample at a time: what the
// conversions above do to full-range pictures.
uint8_t studioLuma(uint8_t full);
uint8_t studioChroma(uint8_t full);
uint8_t fullLuma(uint8_t studio);
uint8_t fullChroma(uint8_t studio);

// Packed AYUV words (bytes alpha, Y', Cb, Cr) to the packed layout's words
// (key, Cb, Cr, luma) and back: a byte permutation.
void ayuvToPackedRow(const uint32_t *in, uint32_t *out, size_t count);
void packedToAyuvRow(const uint32_t *in, uint32_t *out, size_t count);

} // namespace opkit

#endif
