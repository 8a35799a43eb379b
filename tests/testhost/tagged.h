// Pictures whose pixels name their own origin, for operators that move whole
// pixels: the key byte carries a tag (which source), the other three bytes
// the column and row the pixel started at. A result pixel then tells where
// it came from, and an expected result can be composed block by block from
// the sources.
#ifndef TESTHOST_TAGGED_H
#define TESTHOST_TAGGED_H

#include "testhost.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace testhost {

// Column in bits 8..18 (up to 2047), row in bits 19..31 (up to 8191).
constexpr uint32_t taggedPixel(uint8_t tag, int32_t x, int32_t y) {
    return tag | static_cast<uint32_t>(x & 0x7FF) << 8 | static_cast<uint32_t>(y & 0x1FFF) << 19;
}

struct Origin {
    uint32_t tag;
    int32_t x, y;
    bool operator==(const Origin &) const = default;
};

inline Origin originOf(uint32_t pixel) {
    return Origin{pixel & 0xFFu, static_cast<int32_t>(pixel >> 8 & 0x7FFu), static_cast<int32_t>(pixel >> 19)};
}

inline std::ostream &operator<<(std::ostream &out, const Origin &origin) {
    return out << "tag " << origin.tag << " (" << origin.x << "," << origin.y << ")";
}

// A packed picture, area the whole picture, every pixel tagged with its place.
inline Picture tagged(int32_t width, int32_t height, uint8_t tag) {
    Picture picture = Picture::packed(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) picture.setPixel(x, y, taggedPixel(tag, x, y));
    return picture;
}

// A transition render at `position` of `length`, from two tagged pictures of
// width x height: source 0 tagged 0, source 1 tagged 1.
inline Render taggedRender(int32_t width, int32_t height, uint32_t position, uint32_t length) {
    Render render;
    render.position = position;
    render.length = length;
    render.source0 = tagged(width, height, 0);
    render.source1 = tagged(width, height, 1);
    return render;
}

// The width x height block of `from` at (fromX, fromY) onto `to` at (toX, toY).
inline void copyBlock(const Picture &from, int32_t fromX, int32_t fromY, Picture &to, int32_t toX, int32_t toY,
                      int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) to.setPixel(toX + x, toY + y, from.pixel(fromX + x, fromY + y));
}

inline void fillBlock(Picture &to, int32_t x0, int32_t y0, int32_t width, int32_t height, uint32_t value) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) to.setPixel(x0 + x, y0 + y, value);
}

inline std::string hex(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// "" when both pictures hold the same pixels, else where they first differ
// (and how many pixels do), with the origins of both pixels.
inline std::string firstDifference(const Picture &actual, const Picture &expected) {
    if (actual.width != expected.width || actual.height != expected.height) return "sizes differ";
    std::ostringstream text;
    int64_t count = 0;
    for (int32_t y = 0; y < actual.height; ++y)
        for (int32_t x = 0; x < actual.width; ++x) {
            const uint32_t a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (a == e) continue;
            if (count++ == 0)
                text << "pixel (" << x << "," << y << ") is " << hex(a) << " [" << originOf(a) << "], expected "
                     << hex(e) << " [" << originOf(e) << "]";
        }
    if (count > 1) text << "; " << count << " pixels differ";
    return text.str();
}

} // namespace testhost

#endif
