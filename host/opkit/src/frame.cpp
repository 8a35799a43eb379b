/*
 * Checks picture dimensions, averages a frame down by a whole factor, and converts packed pixels
 * to and from bytes in the order key, Cb, Cr, luma. In each direction one overload only forwards
 * to the other, and the byte buffer must hold four bytes per pixel.
 */
#include "opkit/frame.h"

#include <bit>
#include <cstring>
#include <span>

namespace opkit {

void checkExtent(int32_t width, int32_t height, const std::string &what) {
    if (width < 1 || height < 1)
        throw Error(what + " has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    // The message spells out the limit, so it must change together with maxExtent.
    if (width > maxExtent || height > maxExtent)
        throw Error(what + " is " + std::to_string(width) + "x" + std::to_string(height) +
                    ", larger than the picture records carry (at most 32767 in each direction)");
}

// Pixels past the last whole block are dropped: at factor 2, width 7 gives 3 columns and column 6
// is never read.
Frame shrink(const Frame &frame, int32_t factor) {
    Frame small(frame.width / factor, frame.height / factor);
    const int32_t count = factor * factor;
    for (int32_t y = 0; y < small.height; ++y)
        for (int32_t x = 0; x < small.width; ++x) {
            int32_t sum[4] = {0, 0, 0, 0};
            for (int32_t j = 0; j < factor; ++j)
                for (int32_t i = 0; i < factor; ++i) {
                    const uint32_t p = frame.at(x * factor + i, y * factor + j);
                    for (int b = 0; b < 4; ++b) sum[b] += static_cast<int32_t>(p >> (8 * b) & 0xFF);
                }
            uint32_t pixel = 0;
            // Adding half the count rounds to nearest: four samples summing to 10 give (10 + 2) /
            // 4 = 3, not 2.
            for (int b = 0; b < 4; ++b) pixel |= static_cast<uint32_t>((sum[b] + count / 2) / count) << (8 * b);
            small.at(x, y) = pixel;
        }
    return small;
}

// The packed layout's storage order is a little-endian word's, so on a
// little-endian machine both directions are plain copies.
void toPackedBytes(const Frame &frame, uint8_t *bytes) {
    toPackedBytes(frame.pixels.data(), frame.pixels.size(), bytes);
}

void toPackedBytes(const uint32_t *pixels, size_t count, uint8_t *bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        // With no pixels the pointer may be null, which memcpy must not be given even for zero
        // bytes.
        if (count) std::memcpy(bytes, pixels, count * 4);
        return;
    }
    for (const uint32_t p : std::span(pixels, count)) {
        *bytes++ = keyOf(p);
        *bytes++ = cbOf(p);
        *bytes++ = crOf(p);
        *bytes++ = lumaOf(p);
    }
}

Frame fromPackedBytes(const uint8_t *bytes, int32_t width, int32_t height) {
    Frame frame;
    fromPackedBytes(bytes, width, height, frame);
    return frame;
}

void fromPackedBytes(const uint8_t *bytes, int32_t width, int32_t height, Frame &frame) {
    frame.width = width;
    frame.height = height;
    // Neither dimension may be negative, as the cast would make it huge.
    frame.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    if constexpr (std::endian::native == std::endian::little) {
        if (!frame.pixels.empty()) std::memcpy(frame.pixels.data(), bytes, frame.pixels.size() * 4);
        return;
    }
    for (uint32_t &p : frame.pixels) {
        p = packPixel(bytes[0], bytes[1], bytes[2], bytes[3]);
        bytes += 4;
    }
}

} // namespace opkit
