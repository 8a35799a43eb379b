// The built-in pictures, each chosen to show some operators well:
//   bars      eight full-intensity colour bars over a grey ramp (colour
//             turns, bright-pixel effects, luma folds)
//   gradient  every hue across, bright at the top fading to black below
//   checker   squares in two colours (geometry of tiles and borders)
//   rings     coloured rings around the centre, hue turning with the angle,
//             with white points in the dark rings: every displacement of a
//             transition shows as bent rings, every glint on a point
#include "opkit/patterns.h"

#include <algorithm>
#include <cmath>

namespace opkit {
namespace {

constexpr const char *names[] = {"bars", "gradient", "checker", "rings"};

// A fully saturated hue, `hue` in 0..1535 (six sectors of 256).
Rgba hueColour(int32_t hue) {
    const int32_t sector = hue / 256 % 6;
    const auto rise = static_cast<uint8_t>(hue % 256);
    const auto fall = static_cast<uint8_t>(255 - hue % 256);
    switch (sector) {
    case 0: return {255, rise, 0, 255};
    case 1: return {fall, 255, 0, 255};
    case 2: return {0, 255, rise, 255};
    case 3: return {0, fall, 255, 255};
    case 4: return {rise, 0, 255, 255};
    default: return {255, 0, fall, 255};
    }
}

Rgba scaled(Rgba c, int32_t numerator, int32_t denominator) {
    auto s = [&](uint8_t v) { return static_cast<uint8_t>(v * numerator / denominator); };
    return {s(c.r), s(c.g), s(c.b), 255};
}

Rgba bars(int32_t x, int32_t y, int32_t w, int32_t h) {
    static constexpr Rgba colours[8] = {{255, 255, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {0, 255, 0, 255},
                                        {255, 0, 255, 255},   {255, 0, 0, 255},   {0, 0, 255, 255},   {0, 0, 0, 255}};
    if (y < h * 3 / 4) return colours[static_cast<int64_t>(x) * 8 / w];
    const auto grey = static_cast<uint8_t>(w > 1 ? static_cast<int64_t>(x) * 255 / (w - 1) : 0);
    return {grey, grey, grey, 255};
}

Rgba gradient(int32_t x, int32_t y, int32_t w, int32_t h) {
    const Rgba hue = hueColour(static_cast<int32_t>(static_cast<int64_t>(x) * 1536 / w));
    return scaled(hue, h - y, h);
}

Rgba checker(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t side = std::max(2, std::min(w, h) / 12);
    const bool light = ((x / side) + (y / side)) % 2 == 0;
    return light ? Rgba{230, 230, 220, 255} : Rgba{40, 60, 140, 255};
}

Rgba rings(int32_t x, int32_t y, int32_t w, int32_t h) {
    const double dx = x - (w - 1) / 2.0, dy = y - (h - 1) / 2.0;
    const double ring = std::max(2.0, std::min(w, h) / 20.0);
    const auto band = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy) / ring);
    const double turn = (std::atan2(dy, dx) + 3.141592653589793) / 6.283185307179586;
    const Rgba hue = hueColour(std::clamp(static_cast<int32_t>(turn * 1536.0), 0, 1535));
    if (band % 2 == 0) return hue;
    const int32_t pitch = std::max(8, std::min(w, h) / 18);
    if (x % pitch < 2 && y % pitch < 2) return Rgba{255, 255, 255, 255};
    return scaled(hue, 1, 4);
}

} // namespace

std::span<const char *const> patternNames() { return names; }

Frame drawPattern(const std::string &name, int32_t width, int32_t height, Matrix matrix) {
    checkExtent(width, height, "pattern:" + name);
    Rgba (*draw)(int32_t, int32_t, int32_t, int32_t) = nullptr;
    if (name == "bars") draw = bars;
    else if (name == "gradient") draw = gradient;
    else if (name == "checker") draw = checker;
    else if (name == "rings") draw = rings;
    else throw Error("unknown built-in picture pattern:" + name + " (use bars, gradient, checker or rings)");
    Frame frame(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) frame.at(x, y) = rgbToPacked(matrix, draw(x, y, width, height));
    return frame;
}

} // namespace opkit
