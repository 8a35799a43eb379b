// Scaling a frame into another size for joining clips of different sizes.
#include "av.h"

#include "module.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace opkit {

// Keeps the picture's shape by scaling it as planar 4:4:4 to the largest size that fits, then
// centres it in a new frame of exactly width x height.
Frame fitFrame(const Frame &frame, int32_t width, int32_t height, double stretch) {
    if (frame.width == width && frame.height == height && stretch == 1) return frame;
    const double shown = frame.width * stretch; // the frame's width in the output's pixels
    // The smaller ratio wins, so neither side overflows. A 720x576 frame with stretch 1.5 shows
    // 1080 wide; into 1920x1080 the ratios are 1.778 and 1.875, giving 1920x1024.
    const double factor = std::min(static_cast<double>(width) / shown, static_cast<double>(height) / frame.height);
    // The lower bound matters for extreme shapes: 4000x1 into 100x100 would round to a height of
    // 0, which is held at 1.
    const int32_t w = std::clamp(static_cast<int32_t>(std::lround(shown * factor)), 1, width);
    const int32_t h = std::clamp(static_cast<int32_t>(std::lround(frame.height * factor)), 1, height);
    Y4mHeader from;
    from.width = frame.width;
    from.height = frame.height;
    // With no chroma subsampling all three planes are the same size, so one plane size and one
    // stride serve each side of the scaling.
    from.chroma = Chroma::C444;
    std::vector<uint8_t> planes;
    Y4mWriter::encode(from, frame, planes);
    std::vector<uint8_t> scaled(3 * static_cast<size_t>(w) * static_cast<size_t>(h));

    const av::Owned<SwsContext> scaler(sws_getContext(frame.width, frame.height, AV_PIX_FMT_YUV444P, w, h,
                                                      AV_PIX_FMT_YUV444P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                                      nullptr, nullptr));
    if (!scaler) throw std::bad_alloc();
    const size_t inPlane = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    const size_t outPlane = static_cast<size_t>(w) * static_cast<size_t>(h);
    const uint8_t *in[3] = {planes.data(), planes.data() + inPlane, planes.data() + 2 * inPlane};
    uint8_t *out[3] = {scaled.data(), scaled.data() + outPlane, scaled.data() + 2 * outPlane};
    const int inStride[3] = {frame.width, frame.width, frame.width};
    const int outStride[3] = {w, w, w};
    // The call returns the number of rows written; anything but h means an incomplete picture.
    if (sws_scale(scaler, in, inStride, 0, frame.height, out, outStride) != h)
        throw Error("cannot scale a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                    " frame to " + std::to_string(w) + "x" + std::to_string(h));

    Frame result(width, height);
    // An odd remainder leaves the extra pixel at the right or bottom: 57 spare rows put 28 above
    // and 29 below.
    const int32_t left = (width - w) / 2, top = (height - h) / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            // Luma is plane 0 but packPixel's last argument. The source's alpha is not carried
            // through the planes, so scaled pixels come out opaque.
            result.at(left + x, top + y) = packPixel(255, out[1][at], out[2][at], out[0][at]);
        }
    return result;
}

} // namespace opkit
