// The host program's own picture: packed pixels (key, Cb, Cr, luma in bytes
// 0..3 of each word, the plug-ins' packed layout), rows contiguous. Every
// reader produces one and every writer takes one; the planar layout is made
// from it only for the plug-in that asks for it.
#ifndef OPKIT_FRAME_H
#define OPKIT_FRAME_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace opkit {

// The widest and tallest picture the s16 fields of a picture record carry.
constexpr int32_t maxExtent = 32767;

// Every failure the kit reports: one line of text, ready for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint32_t packPixel(uint8_t key, uint8_t cb, uint8_t cr, uint8_t luma) {
    return static_cast<uint32_t>(key) | static_cast<uint32_t>(cb) << 8 | static_cast<uint32_t>(cr) << 16 |
           static_cast<uint32_t>(luma) << 24;
}
constexpr uint8_t keyOf(uint32_t pixel) { return static_cast<uint8_t>(pixel); }
constexpr uint8_t cbOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 8); }
constexpr uint8_t crOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 16); }
constexpr uint8_t lumaOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 24); }

struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    Frame() = default;
    Frame(int32_t w, int32_t h, uint32_t fill = packPixel(255, 128, 128, 16))
            : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

    uint32_t &at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Frame &other) const = default;
};

// Refuses sizes the picture records cannot carry; `what` names the picture.
void checkExtent(int32_t width, int32_t height, const std::string &what);

// The frame as bytes in the packed layout's storage order (key, Cb, Cr,
// luma for each pixel), 4 x width x height of them at `bytes`; and back.
void toPackedBytes(const Frame &frame, uint8_t *bytes);
void toPackedBytes(const uint32_t *pixels, size_t count, uint8_t *bytes);
Frame fromPackedBytes(const uint8_t *bytes, int32_t width, int32_t height);
// The same into `frame`, which keeps its storage when it is large enough.
void fromPackedBytes(const uint8_t *bytes, int32_t width, int32_t height, Frame &frame);

// The frame shrunk by `factor` in both directions, each result pixel the
// rounded mean of a factor x factor box (remainder columns and rows beyond
// the last whole box are dropped).
Frame shrink(const Frame &frame, int32_t factor);

} // namespace opkit

#endif
