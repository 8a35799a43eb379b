// The conversions between the packed layout and the outside world, row by
// row at memory speed: R'G'B'A pictures (PNG, frei0r frames, contact
// sheets) and the planes of YUV4MPEG2 frames.
//
// Each public call loops over rows and calls a row function chosen once, at
// the first call, for the processor: AVX2 where the processor has it, SSE2
// on every other x86-64 machine, and the plain row elsewhere. Every vector
// row gives exactly the plain row's bytes; the plain row is the reference
// (the per-pixel rgbToPacked / packedToRgb in colour.h are the same
// arithmetic).
#ifndef OPKIT_CONVERT_H
#define OPKIT_CONVERT_H

#include "opkit/colour.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace opkit {

// The instruction sets a row function may be written for.
enum class Isa { Plain, Sse2, Avx2 };

// Whether this processor (and this build) runs rows of `isa`.
bool isaAvailable(Isa isa);
// The instruction set the public calls use: the best one available, or the
// one named by OPKIT_ISA=plain|sse2|avx2 in the environment (an unknown or
// unavailable name falls back to the best), read once.
Isa activeIsa();
const char *isaName(Isa isa);

// The row functions of one instruction set, for the tests and benchmarks
// that compare them. `count` pixels each; no alignment needed.
struct ConvertRows {
    // R'G'B'A bytes (r, g, b, a per pixel) to packed words; the key is alpha.
    void (*rgbaToPacked)(Matrix matrix, const Rgba *in, uint32_t *out, size_t count);
    // Packed words to R'G'B'A bytes; alpha is the key.
    void (*packedToRgba)(Matrix matrix, const uint32_t *in, Rgba *out, size_t count);
    // YUV4MPEG2 plane rows to packed words: `cb`/`cr` hold one sample per
    // 1 << shiftX pixels (shiftX 0 or 1), or are null for grey (128);
    // `alpha` is null for an opaque key (255).
    void (*planesToPacked)(const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, const uint8_t *alpha,
                           int32_t shiftX, uint32_t *out, size_t count);
    // The luma bytes (byte 3) and the key bytes (byte 0) of packed words.
    void (*lumaOfRow)(const uint32_t *in, uint8_t *out, size_t count);
    void (*keyOfRow)(const uint32_t *in, uint8_t *out, size_t count);
    // One row of subsampled colour differences from `rows` (1 or 2) pixel
    // rows `row0` and `row1` of `count` pixels: each sample is the rounded
    // mean of the 1 << shiftX columns by `rows` rows it covers (fewer at an
    // odd last column). (count + (1 << shiftX) - 1) >> shiftX samples each.
    void (*chromaRow)(const uint32_t *row0, const uint32_t *row1, int32_t rows, int32_t shiftX, uint8_t *cb,
                      uint8_t *cr, size_t count);
    // One row of the planar 4:2:2 layout (colour.h) from `width` packed
    // pixels, `paddedWidth` (a multiple of 16) wide, the last pixel repeated
    // into the padding: luma bytes, and per group of 16 pixels the 8 pairs'
    // rounded mean Cb then Cr.
    void (*packedToPlanar)(const uint32_t *in, size_t width, uint8_t *luma, uint8_t *chroma, size_t paddedWidth);
    // Back: `count` packed pixels, each with its pair's Cb and Cr, its key
    // from the packed words `keys` or 255 when null.
    void (*planarToPacked)(const uint8_t *luma, const uint8_t *chroma, const uint32_t *keys, uint32_t *out,
                           size_t count);
};

// The rows of `isa`; those of Isa::Plain when it is not available.
const ConvertRows &convertRows(Isa isa);
// The rows of activeIsa().
const ConvertRows &activeRows();

static_assert(sizeof(Rgba) == 4, "R'G'B'A pixels are four bytes, rows contiguous");

// ---- Whole pictures ---------------------------------------------------------

// `width` x `height` pixels with rows `inPitch` and `outPitch` pixels apart
// (the width for contiguous rows).
void rgbaToPacked(Matrix matrix, const Rgba *in, size_t inPitch, uint32_t *out, size_t outPitch, int32_t width,
                  int32_t height);
void packedToRgba(Matrix matrix, const uint32_t *in, size_t inPitch, Rgba *out, size_t outPitch, int32_t width,
                  int32_t height);

// The planes of one YUV4MPEG2 frame: luma, then Cb and Cr subsampled by
// 1 << shiftX across and 1 << shiftY down (sizes rounded up), then alpha.
struct PlaneLayout {
    int32_t width = 0, height = 0;
    int32_t shiftX = 0, shiftY = 0;
    bool colour = true; // false: luma only (grey)
    bool alpha = false; // an alpha plane after the colour differences
    int32_t chromaWidth() const { return colour ? (width + (1 << shiftX) - 1) >> shiftX : 0; }
    int32_t chromaHeight() const { return colour ? (height + (1 << shiftY) - 1) >> shiftY : 0; }
    size_t bytes() const {
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        return luma * (alpha ? 2 : 1) + 2 * static_cast<size_t>(chromaWidth()) * static_cast<size_t>(chromaHeight());
    }
};

// The planes to width x height packed pixels: each colour-difference sample
// serves the pixels it covers; no alpha plane gives an opaque key.
void decodePlanes(const PlaneLayout &layout, const uint8_t *planes, uint32_t *pixels,
                  const ConvertRows &rows = activeRows());
// Packed pixels to the planes: each subsampled sample is the rounded mean of
// the pixels it covers (fewer at an odd edge); the key goes into the alpha
// plane, or nowhere.
void encodePlanes(const PlaneLayout &layout, const uint32_t *pixels, uint8_t *planes,
                  const ConvertRows &rows = activeRows());

// A host's picture whose planes lie anywhere in memory, each with its own
// pitch in bytes (MLT's and GStreamer's frames): luma, Cb, Cr and alpha,
// each null when the picture has no such plane (no colour: grey; no alpha:
// an opaque key, and no key written).
struct PlaneRows {
    const uint8_t *plane[4] = {};
    size_t pitch[4] = {};
};
struct WritablePlaneRows {
    uint8_t *plane[4] = {};
    size_t pitch[4] = {};
};

// decodePlanes and encodePlanes for such a picture, into and from packed
// words `pixelPitch` words apart from row to row; `layout.colour` and
// `layout.alpha` are taken from which planes are given. The same bytes as
// the contiguous calls.
void decodePlanes(const PlaneLayout &layout, const PlaneRows &planes, uint32_t *pixels, size_t pixelPitch,
                  const ConvertRows &rows = activeRows());
void encodePlanes(const PlaneLayout &layout, const uint32_t *pixels, size_t pixelPitch, const WritablePlaneRows &planes,
                  const ConvertRows &rows = activeRows());

// Packed 4:2:2 in the byte order luma, Cb, luma, Cr (MLT's yuv422,
// GStreamer's YUY2): `width` pixels a row, (width + 1) / 2 groups of four
// bytes, rows `pitch` bytes apart. The colour differences of a group serve
// both its pixels, and are the rounded mean of the two on the way back (of
// the one pixel in the last group of an odd width), as 4:2:2 planes are;
// `alpha` (a byte a pixel, null: opaque) gives the key, which goes back into
// `alpha` where it is given. Through the plane rows above, a row at a time.
void decodeYuyv(const uint8_t *yuyv, size_t pitch, const uint8_t *alpha, size_t alphaPitch, int32_t width,
                int32_t height, uint32_t *pixels, size_t pixelPitch, const ConvertRows &rows = activeRows());
void encodeYuyv(const uint32_t *pixels, size_t pixelPitch, int32_t width, int32_t height, uint8_t *yuyv, size_t pitch,
                uint8_t *alpha, size_t alphaPitch, const ConvertRows &rows = activeRows());

} // namespace opkit

#endif
