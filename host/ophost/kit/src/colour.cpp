// Studio-range colour conversion in 16.16 fixed point. The coefficients are
// derived at compile time from each matrix's luma weights Kr and Kb:
//   Y  = 16  + 219/255 x (Kr R + Kg G + Kb B)
//   Cb = 128 + 224/255 x (B - Y255) / (2 (1 - Kb))
//   Cr = 128 + 224/255 x (R - Y255) / (2 (1 - Kr))
// with Kg = 1 - Kr - Kb and Y255 = Kr R + Kg G + Kb B, and the exact inverse.
#include "opkit/colour.h"

#include <algorithm>

namespace opkit {
namespace {

constexpr int32_t fixed16(double value) {
    return value >= 0 ? static_cast<int32_t>(value * 65536.0 + 0.5) : -static_cast<int32_t>(-value * 65536.0 + 0.5);
}

struct Coefficients {
    // R'G'B' to luma and colour differences.
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
    // Back: luma scale, Cr into R, Cb and Cr into G, Cb into B.
    int32_t y, rv, gu, gv, bu;
};

constexpr Coefficients derive(double kr, double kb) {
    const double kg = 1.0 - kr - kb;
    const double yScale = 219.0 / 255.0;
    const double uScale = 224.0 / 255.0 / (2.0 * (1.0 - kb));
    const double vScale = 224.0 / 255.0 / (2.0 * (1.0 - kr));
    Coefficients c{};
    c.yr = fixed16(yScale * kr);
    c.yb = fixed16(yScale * kb);
    // The luma weights sum to the exact scale, so white lands on 235.
    c.yg = fixed16(yScale) - c.yr - c.yb;
    c.ur = fixed16(-uScale * kr);
    c.ub = fixed16(uScale * (1.0 - kb));
    // The colour-difference weights sum to 0, so every grey is neutral.
    c.ug = -c.ur - c.ub;
    c.vr = fixed16(vScale * (1.0 - kr));
    c.vb = fixed16(-vScale * kb);
    c.vg = -c.vr - c.vb;
    const double cScale = 255.0 / 224.0;
    c.y = fixed16(255.0 / 219.0);
    c.rv = fixed16(2.0 * (1.0 - kr) * cScale);
    c.gu = fixed16(-2.0 * kb * (1.0 - kb) / kg * cScale);
    c.gv = fixed16(-2.0 * kr * (1.0 - kr) / kg * cScale);
    c.bu = fixed16(2.0 * (1.0 - kb) * cScale);
    return c;
}

constexpr Coefficients bt601 = derive(0.299, 0.114);
constexpr Coefficients bt709 = derive(0.2126, 0.0722);

const Coefficients &coefficients(Matrix matrix) { return matrix == Matrix::Bt709 ? bt709 : bt601; }

constexpr int32_t half = 1 << 15;

uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// A 16.16 value rounded to an integer (arithmetic shift: floor).
constexpr int32_t round16(int32_t value) { return (value + half) >> 16; }

} // namespace

uint32_t rgbToPacked(Matrix matrix, Rgba rgba) {
    const Coefficients &c = coefficients(matrix);
    const int32_t r = rgba.r, g = rgba.g, b = rgba.b;
    const int32_t y = 16 + round16(c.yr * r + c.yg * g + c.yb * b);
    const int32_t u = 128 + round16(c.ur * r + c.ug * g + c.ub * b);
    const int32_t v = 128 + round16(c.vr * r + c.vg * g + c.vb * b);
    return packPixel(rgba.a, clampByte(u), clampByte(v), clampByte(y));
}

Rgba packedToRgb(Matrix matrix, uint32_t pixel) {
    const Coefficients &c = coefficients(matrix);
    const int32_t y = (lumaOf(pixel) - 16) * c.y;
    const int32_t u = cbOf(pixel) - 128;
    const int32_t v = crOf(pixel) - 128;
    return Rgba{clampByte(round16(y + c.rv * v)), clampByte(round16(y + c.gu * u + c.gv * v)),
                clampByte(round16(y + c.bu * u)), keyOf(pixel)};
}

Frame fromRgba(const RgbaImage &image, Matrix matrix) {
    Frame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.pixels.resize(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), frame.pixels.begin(),
                   [matrix](Rgba p) { return rgbToPacked(matrix, p); });
    return frame;
}

RgbaImage toRgba(const Frame &frame, Matrix matrix) {
    RgbaImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.resize(frame.pixels.size());
    std::transform(frame.pixels.begin(), frame.pixels.end(), image.pixels.begin(),
                   [matrix](uint32_t p) { return packedToRgb(matrix, p); });
    return image;
}

// ---- The planar layout -----------------------------------------------------

int32_t planarWidth(int32_t width) { return (width + 15) / 16 * 16; }

std::vector<uint8_t> toPlanar(const Frame &frame, int32_t paddedWidth) {
    const size_t plane = static_cast<size_t>(paddedWidth) * static_cast<size_t>(frame.height);
    std::vector<uint8_t> planar(2 * plane);
    uint8_t *luma = planar.data();
    uint8_t *chroma = planar.data() + plane;
    const int32_t lastColumn = frame.width - 1;
    for (int32_t y = 0; y < frame.height; ++y) {
        uint8_t *lumaRow = luma + static_cast<size_t>(y) * paddedWidth;
        uint8_t *chromaRow = chroma + static_cast<size_t>(y) * paddedWidth;
        for (int32_t x = 0; x < paddedWidth; x += 2) {
            const uint32_t first = frame.at(std::min(x, lastColumn), y);
            const uint32_t second = frame.at(std::min(x + 1, lastColumn), y);
            lumaRow[x] = lumaOf(first);
            lumaRow[x + 1] = lumaOf(second);
            // Pair k of a group of 16: Cb at byte k, Cr at byte 8 + k.
            uint8_t *group = chromaRow + x / 16 * 16;
            const int32_t pair = x % 16 / 2;
            group[pair] = static_cast<uint8_t>((cbOf(first) + cbOf(second) + 1) / 2);
            group[8 + pair] = static_cast<uint8_t>((crOf(first) + crOf(second) + 1) / 2);
        }
    }
    return planar;
}

Frame fromPlanar(const uint8_t *planar, int32_t width, int32_t height, int32_t cropWidth, const Frame *keys) {
    Frame frame(cropWidth, height);
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *lumaRow = planar + static_cast<size_t>(y) * width;
        const uint8_t *chromaRow = planar + plane + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < cropWidth; ++x) {
            const uint8_t *group = chromaRow + x / 16 * 16;
            const int32_t pair = x % 16 / 2;
            const uint8_t key = keys ? keyOf(keys->at(x, y)) : 255;
            frame.at(x, y) = packPixel(key, group[pair], group[8 + pair], lumaRow[x]);
        }
    }
    return frame;
}

} // namespace opkit
