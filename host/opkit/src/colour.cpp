// One pixel at a time and whole pictures through the rows of convert.h; the
// coefficients and their derivation are in coefficients.h.
#include "opkit/colour.h"

#include "convert_rows.h"
#include "opkit/convert.h"

#include <algorithm>

namespace opkit {

// The plain rows are the reference arithmetic; one pixel is a row of one.
uint32_t rgbToPacked(Matrix matrix, Rgba rgba) {
    uint32_t pixel = 0;
    // Calling the plain row directly, not activeRows(), keeps a single pixel's result independent
    // of the processor and of OPKIT_ISA.
    detail::rgbaToPackedPlain(matrix, &rgba, &pixel, 1);
    return pixel;
}

Rgba packedToRgb(Matrix matrix, uint32_t pixel) {
    Rgba rgba{};
    detail::packedToRgbaPlain(matrix, &pixel, &rgba, 1);
    return rgba;
}

Frame fromRgba(const RgbaImage &image, Matrix matrix) {
    Frame frame;
    frame.width = image.width;
    frame.height = image.height;
    // The storage is sized from the pixel count, while the conversion walks width x height, so the
    // image must hold at least that many pixels or the rows run past both buffers.
    frame.pixels.resize(image.pixels.size());
    rgbaToPacked(matrix, image.pixels.data(), static_cast<size_t>(image.width), frame.pixels.data(),
                 static_cast<size_t>(image.width), image.width, image.height);
    return frame;
}

RgbaImage toRgba(const Frame &frame, Matrix matrix) {
    RgbaImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.resize(frame.pixels.size());
    packedToRgba(matrix, frame.pixels.data(), static_cast<size_t>(frame.width), image.pixels.data(),
                 static_cast<size_t>(frame.width), frame.width, frame.height);
    return image;
}

// ---- The planar layout -----------------------------------------------------

int32_t planarWidth(int32_t width) { return (width + 15) / 16 * 16; }

std::vector<uint8_t> toPlanar(const Frame &frame, int32_t paddedWidth) {
    // One luma and one chroma byte for each padded pixel: a 20 x 2 frame padded to 32 takes 2 x 32
    // x 2 = 128 bytes, luma in 0..63 and chroma from 64.
    std::vector<uint8_t> planar(2 * static_cast<size_t>(paddedWidth) * static_cast<size_t>(frame.height));
    toPlanar(frame, paddedWidth, planar.data());
    return planar;
}

// `planar` must have room for 2 x paddedWidth x height bytes; nothing here checks it. Source rows
// advance by the frame's own width, rows of both planes by paddedWidth.
void toPlanar(const Frame &frame, int32_t paddedWidth, uint8_t *planar) {
    const size_t plane = static_cast<size_t>(paddedWidth) * static_cast<size_t>(frame.height);
    const auto padded = static_cast<size_t>(paddedWidth);
    const ConvertRows &rows = activeRows();
    for (int32_t y = 0; y < frame.height; ++y) {
        const size_t row = static_cast<size_t>(y) * padded;
        rows.packedToPlanar(frame.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width),
                            static_cast<size_t>(frame.width), planar + row, planar + plane + row, padded);
    }
}

Frame fromPlanar(const uint8_t *planar, int32_t width, int32_t height, int32_t cropWidth, const Frame *keys) {
    Frame frame;
    fromPlanar(planar, width, height, cropWidth, keys, frame);
    return frame;
}

// `width` is the padded row length of both planes and cropWidth the columns kept, so the padding
// that toPlanar added does not reach the frame. The chroma plane is found from the padded width,
// not the cropped one.
void fromPlanar(const uint8_t *planar, int32_t width, int32_t height, int32_t cropWidth, const Frame *keys,
                Frame &frame) {
    frame.width = cropWidth;
    frame.height = height;
    frame.pixels.resize(static_cast<size_t>(cropWidth) * static_cast<size_t>(height));
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    const ConvertRows &rows = activeRows();
    for (int32_t y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        const size_t out = static_cast<size_t>(y) * static_cast<size_t>(cropWidth);
        // The keys are read at the same offset as the output, so `keys` must have rows of
        // cropWidth pixels and at least `height` of them.
        rows.planarToPacked(planar + row, planar + plane + row, keys ? keys->pixels.data() + out : nullptr,
                            frame.pixels.data() + out, static_cast<size_t>(cropWidth));
    }
}

} // namespace opkit
