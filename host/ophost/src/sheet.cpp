#include "sheet.h"

#include <algorithm>

namespace ophost {
namespace {

constexpr int32_t thumbnailWidth = 240;
constexpr int32_t gap = 8;
constexpr opkit::Rgba ground = {32, 32, 32, 255};

} // namespace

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

void Sheet::add(const opkit::Frame &frame) {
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
