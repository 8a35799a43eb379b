// R'G'B' to studio-range luma and colour differences and back, in integer
// fixed point, and the planar 4:2:2 layout a planar plug-in is served in.
//
// Studio range: luma 16 (black) .. 235 (white), colour differences 16..240
// centred on 128. R'G'B' values are full range 0..255 and are converted as
// stored (no gamma handling). An R'G'B' triple taken to luma and colour
// differences and back comes within 2 of itself in every channel
// (conversionError below); the loss is the quantisation to 219 luma and 225
// colour-difference levels.
#ifndef OPKIT_COLOUR_H
#define OPKIT_COLOUR_H

#include "opkit/frame.h"

#include <cstdint>
#include <vector>

namespace opkit {

enum class Matrix {
    Bt601, // standard definition, the default
    Bt709, // high definition
};

// The largest difference, in any channel, between an R'G'B' triple and the
// triple after a round trip through the packed layout.
constexpr int conversionError = 2;

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

// An R'G'B' picture with alpha, rows contiguous: what PNG files hold.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgba> pixels;
};

uint32_t rgbToPacked(Matrix matrix, Rgba rgba);
Rgba packedToRgb(Matrix matrix, uint32_t pixel);

Frame fromRgba(const RgbaImage &image, Matrix matrix);
RgbaImage toRgba(const Frame &frame, Matrix matrix);

// ---- The planar layout -----------------------------------------------------

// The width a planar plug-in is served at: `width` rounded up to a multiple
// of 16 (the operator walks whole groups of 16 pixels).
int32_t planarWidth(int32_t width);

// The frame in the planar layout at `paddedWidth` (a multiple of 16, at least
// the frame's width): the last column repeated into the padding, each pixel
// pair's Cb and Cr the rounded mean of the pair's two pixels.
std::vector<uint8_t> toPlanar(const Frame &frame, int32_t paddedWidth);
// The same into `planar`: 2 x paddedWidth x height bytes.
void toPlanar(const Frame &frame, int32_t paddedWidth, uint8_t *planar);

// A planar picture of `width` (a multiple of 16) x `height` back to packed
// pixels, keeping the first `cropWidth` columns: each pixel takes its pair's
// Cb and Cr, and its key from `keys` (a frame of cropWidth x height; the
// planar layout carries none), or 255 when `keys` is null.
Frame fromPlanar(const uint8_t *planar, int32_t width, int32_t height, int32_t cropWidth, const Frame *keys = nullptr);
// The same into `frame`, which keeps its storage when it is large enough
// (`keys` must not be `frame`).
void fromPlanar(const uint8_t *planar, int32_t width, int32_t height, int32_t cropWidth, const Frame *keys,
                Frame &frame);

} // namespace opkit

#endif
