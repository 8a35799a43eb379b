#include "sheet.h"

#include <algorithm>

namespace ophost {
namespace {

constexpr int32_t thumbnailWidth = 240;
constexpr int32_t gap = 8;
constexpr opkit::Rgba ground = {32, 32, 32, 255};
constexpr opkit::Rgba ink = {255, 255, 255, 255}, box = {0, 0, 0, 255};

// The seven segments, a to g (top, top right, bottom right, bottom, bottom
// left, top left, middle), of a character 3 units wide and 5 high: each as
// the rectangle it fills, in units.
struct Segment {
    int32_t x0, y0, x1, y1;
};
constexpr Segment segments[7] = {{0, 0, 3, 1}, {2, 0, 3, 3}, {2, 2, 3, 5}, {0, 4, 3, 5},
                                 {0, 2, 1, 5}, {0, 0, 1, 3}, {0, 2, 3, 3}};

// Which segments a digit lights, bit s for segment s: a digit lights every
// segment except those its shape leaves open.
uint8_t digitSegments(int digit) {
    enum : uint8_t { a = 1, b = 2, c = 4, d = 8, e = 16, f = 32, g = 64, all = 127 };
    constexpr uint8_t unlit[10] = {g, a | d | e | f | g, c | f, e | f, a | d | e, b | e, b, d | e | f | g, 0, e};
    return static_cast<uint8_t>(all & ~unlit[digit]);
}

// A character's width in units: a digit 3, a point or colon 1.
int32_t characterWidth(char c) { return c == '.' || c == ':' ? 1 : 3; }

} // namespace

std::string sheetLabel(SheetLabels labels, int64_t index, int32_t rateNum, int32_t rateDen) {
    if (labels == SheetLabels::None) return "";
    if (labels == SheetLabels::Frame) return std::to_string(index);
    __extension__ using Wide = __int128;
    const auto hundredths = static_cast<int64_t>(Wide{index} * 100 * rateDen / rateNum);
    const int64_t seconds = hundredths / 100;
    const auto two = [](int64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    std::string text;
    if (seconds >= 3600) text = std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    else if (seconds >= 60) text = std::to_string(seconds / 60) + ":" + two(seconds % 60);
    else text = std::to_string(seconds);
    return text + "." + two(hundredths % 100);
}

void drawLabel(opkit::RgbaImage &image, const std::string &text, int32_t left, int32_t top, int32_t right,
               int32_t bottom, int32_t unit) {
    right = std::min(right, image.width);
    bottom = std::min(bottom, image.height);
    const auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, opkit::Rgba colour) {
        for (int32_t y = std::max(y0, top); y < std::min(y1, bottom); ++y)
            for (int32_t x = std::max(x0, left); x < std::min(x1, right); ++x)
                image.pixels[static_cast<size_t>(y) * image.width + x] = colour;
    };
    // One unit of box around the characters, one between them.
    int32_t width = 1;
    for (char c : text) width += characterWidth(c) + 1;
    fill(left, top, left + width * unit, top + 7 * unit, box);
    int32_t x = left + unit;
    const int32_t y = top + unit;
    for (char c : text) {
        const auto cell = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            fill(x + x0 * unit, y + y0 * unit, x + x1 * unit, y + y1 * unit, ink);
        };
        if (c == '.') cell(0, 4, 1, 5);
        else if (c == ':') {
            cell(0, 1, 1, 2);
            cell(0, 3, 1, 4);
        } else if (c >= '0' && c <= '9') {
            const uint8_t lit = digitSegments(c - '0');
            for (int s = 0; s < 7; ++s)
                if (lit >> s & 1) cell(segments[s].x0, segments[s].y0, segments[s].x1, segments[s].y1);
        }
        x += (characterWidth(c) + 1) * unit;
    }
}

Sheet::Sheet(int32_t frameWidth, int32_t frameHeight, int32_t tiles, opkit::Matrix matrix, int32_t columns)
        : matrix_(matrix), tiles_(std::max(tiles, 1)) {
    factor_ = std::max(1, (frameWidth + thumbnailWidth - 1) / thumbnailWidth);
    tileWidth_ = std::max(1, frameWidth / factor_);
    tileHeight_ = std::max(1, frameHeight / factor_);
    columns_ = std::clamp(columns, 1, tiles_);
    const int32_t rows = (tiles_ + columns_ - 1) / columns_;
    image_.width = gap + columns_ * (tileWidth_ + gap);
    image_.height = gap + rows * (tileHeight_ + gap);
    image_.pixels.assign(static_cast<size_t>(image_.width) * image_.height, ground);
}

void Sheet::add(const opkit::Frame &frame, const std::string &label) {
    if (added_ >= tiles_) return;
    const opkit::Frame thumbnail = factor_ > 1 ? opkit::shrink(frame, factor_) : frame;
    const int32_t left = gap + added_ % columns_ * (tileWidth_ + gap);
    const int32_t top = gap + added_ / columns_ * (tileHeight_ + gap);
    for (int32_t y = 0; y < std::min(tileHeight_, thumbnail.height); ++y)
        for (int32_t x = 0; x < std::min(tileWidth_, thumbnail.width); ++x) {
            opkit::Rgba rgb = opkit::packedToRgb(matrix_, thumbnail.at(x, y));
            rgb.a = 255; // the sheet is opaque; keys are not shown
            image_.pixels[static_cast<size_t>(top + y) * image_.width + left + x] = rgb;
        }
    // The strokes a fortieth of the tile's height, one pixel at least: 3 x 5
    // pixels a digit on the smallest tiles, about 9 x 15 on a 240 x 135 one.
    if (!label.empty())
        drawLabel(image_, label, left, top, left + std::min(tileWidth_, thumbnail.width),
                  top + std::min(tileHeight_, thumbnail.height), std::max(1, tileHeight_ / 40));
    ++added_;
}

std::vector<int64_t> evenlySpaced(int64_t frames, int64_t count) {
    count = std::clamp<int64_t>(count, 1, std::max<int64_t>(frames, 1));
    std::vector<int64_t> indices;
    for (int64_t k = 0; k < count; ++k)
        indices.push_back(count == 1 ? 0 : (k * (frames - 1) * 2 + (count - 1)) / (2 * (count - 1)));
    return indices;
}

} // namespace ophost
