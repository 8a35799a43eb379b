// videobench: a decoded 1920x1080 4:2:0 frame into the packed layout, our
// way (the YUV4MPEG2 reader's decode, each colour-difference sample over
// the pixels it covers) beside libswscale's (point upsampling to 4:4:4, then
// the 4:4:4 decode); and whether the two give the same words.
#include "opkit/files.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times two routes from the same 4:2:0 bytes to a packed frame and checks that they agree. Both
// end in Y4mReader::decode: ours hands it the 4:2:0 planes directly, while swscale first has
// libswscale widen them to 4:4:4 in a work buffer. The sizes below assume an even width and
// height, with each colour-difference plane a quarter of the luma.
constexpr int32_t width = 1920, height = 1080;
constexpr size_t lumaBytes = static_cast<size_t>(width) * height;
constexpr size_t chromaBytes = lumaBytes / 4;

opkit::Y4mHeader header(opkit::Chroma chroma) {
    opkit::Y4mHeader h;
    h.width = width;
    h.height = height;
    h.chroma = chroma;
    return h;
}

// Made once and then shared, so both routes read identical input.
const std::vector<uint8_t> &planes420() {
    static const std::vector<uint8_t> planes = [] {
        std::vector<uint8_t> p(lumaBytes + 2 * chromaBytes);
        std::mt19937 random(1);
        // The remainder is 0 to 219, so every byte, colour difference included, falls in 16 to
        // 235.
        for (auto &b : p) b = static_cast<uint8_t>(16 + random() % 220);
        return p;
    }();
    return planes;
}

// libswscale's way, into `frame`; `upsampled` holds the 4:4:4 planes.
void throughSwscale(SwsContext *scaler, std::vector<uint8_t> &upsampled, opkit::Frame &frame) {
    // upsampled must hold three full planes, 6,220,800 bytes, laid end to end without padding,
    // because the decode below reads them as one 4:4:4 frame.
    const uint8_t *p = planes420().data();
    const uint8_t *in[3] = {p, p + lumaBytes, p + lumaBytes + chromaBytes};
    const int inStride[3] = {width, width / 2, width / 2};
    uint8_t *out[3] = {upsampled.data(), upsampled.data() + lumaBytes, upsampled.data() + 2 * lumaBytes};
    const int outStride[3] = {width, width, width};
    sws_scale(scaler, in, inStride, 0, height, out, outStride);
    opkit::Y4mReader::decode(header(opkit::Chroma::C444), upsampled.data(), frame);
}

// Source and destination have the same size, so only the colour-difference planes are enlarged.
// The caller owns the context and must free it with sws_freeContext.
SwsContext *pointScaler() {
    return sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUV444P,
                          SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
}

void ours(benchmark::State &state) {
    opkit::Frame frame;
    for (auto _ : state) {
        opkit::Y4mReader::decode(header(opkit::Chroma::C420jpeg), planes420().data(), frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

void swscale(benchmark::State &state) {
    SwsContext *scaler = pointScaler();
    std::vector<uint8_t> upsampled(3 * lumaBytes);
    opkit::Frame frame, reference;
    // The comparison comes before the loop, where the clock is not yet running. The library may
    // call this function several times while it settles the iteration count, and the check is made
    // again each time.
    opkit::Y4mReader::decode(header(opkit::Chroma::C420jpeg), planes420().data(), reference);
    throughSwscale(scaler, upsampled, frame);
    state.counters["sameWords"] = frame == reference ? 1 : 0;
    for (auto _ : state) {
        throughSwscale(scaler, upsampled, frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    sws_freeContext(scaler);
}

// These register during static initialisation, before the main that BENCHMARK_MAIN supplies
// starts.
BENCHMARK(ours)->Name("420ToPacked/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(swscale)->Name("420ToPacked/libswscale")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
