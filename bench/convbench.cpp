// convbench: the conversions of opkit/convert.h on one 1920x1080 frame, for
// each instruction set this processor runs, beside a memcpy of the same
// bytes (what memory speed allows); and the host frames of opkit/yuv.h (a
// GStreamer element's I420, AYUV and R'G'B') with the rows the processor
// uses.
#include "opkit/convert.h"
#include "opkit/yuv.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using opkit::Isa;

// Registers a list of timed conversions with Google Benchmark, then runs it. registerAll puts in
// the memcpy, the host frames in both directions, and then, for each available instruction set,
// the pixel rows and the plane decodes and encodes. The timed bodies run later, from main, so they
// hold their pictures and layouts by value. They share the one set of buffers and write their
// results back into it, so the bytes a benchmark reads depend on which ones ran before it.
constexpr int32_t width = 1920, height = 1080;
constexpr size_t pixels = static_cast<size_t>(width) * height;

struct Buffers {
    std::vector<opkit::Rgba> rgba = std::vector<opkit::Rgba>(pixels);
    std::vector<uint32_t> packed = std::vector<uint32_t>(pixels);
    // Four bytes a pixel, 8,294,400 in all, is the most a host frame here takes: AYUV and the
    // R'G'B' forms have rows of width * 4 bytes.
    std::vector<uint8_t> planes = std::vector<uint8_t>(pixels * 4);
    Buffers() {
        // The fixed seed makes the starting contents the same on every run.
        std::mt19937 random(1);
        for (auto &p : rgba)
            p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 255};
        for (auto &p : packed) p = static_cast<uint32_t>(random());
        for (auto &b : planes) b = static_cast<uint8_t>(random());
    }
};

// Built on the first call, which hostFrame makes during registration, so the filling is not timed.
// The vectors must not be resized afterwards: the registered pictures keep raw pointers into
// planes.
Buffers &buffers() {
    static Buffers b;
    return b;
}

opkit::PlaneLayout layout(int32_t shiftX, int32_t shiftY, bool colour, bool alpha) {
    opkit::PlaneLayout l;
    l.width = width;
    l.height = height;
    l.shiftX = shiftX;
    l.shiftY = shiftY;
    l.colour = colour;
    l.alpha = alpha;
    return l;
}

void memcpyFrame(benchmark::State &state) {
    Buffers &b = buffers();
    for (auto _ : state) {
        std::memcpy(b.rgba.data(), b.packed.data(), pixels * 4);
        // Counts as a read of all memory, so the compiler cannot drop a copy whose result nothing
        // uses.
        benchmark::ClobberMemory();
    }
}

// A host frame over the buffers' plane bytes: I420 (planes one after
// another), AYUV (one run of words), or R'G'B' of four bytes a pixel:
// full-range RGBA (the R'G'B'A rows as they are), BGRx (rearranged a row at
// a time) and studio-range BGRx (rearranged and through the range tables).
opkit::YuvPicture hostFrame(const std::string &form) {
    uint8_t *at = buffers().planes.data();
    opkit::YuvPicture p;
    p.width = width;
    p.height = height;
    // Any name but these two lands here, and any but RGBA gets the BGRx byte order.
    if (form != "I420" && form != "AYUV") {
        const bool rgba = form == "RGBA";
        // After the stride come the byte offsets of red, green, blue and alpha within a pixel: 0,
        // 1, 2, 3 for RGBA, and 2, 1, 0, -1 for BGRx, where -1 stands for no alpha.
        p.rgb = {at, width * 4, rgba ? 0 : 2, 1, rgba ? 2 : 0, rgba ? 3 : -1, opkit::Matrix::Bt709};
        p.fullRange = form != "BGRx-studio";
        return p;
    }
    if (form == "AYUV") {
        // Four views of the same words, each starting a byte later and stepping 4 bytes: the luma
        // of pixel x in the first row is at byte 1 + 4 * x.
        p.alpha = {at, width * 4, 4};
        p.luma = {at + 1, width * 4, 4};
        p.cb = {at + 2, width * 4, 4};
        p.cr = {at + 3, width * 4, 4};
        return p;
    }
    // Halved both ways, a colour-difference plane is 960x540, or 518,400 bytes: cb starts at byte
    // 2,073,600, cr at 2,592,000, and the frame ends at 3,110,400.
    p.shiftX = p.shiftY = 1;
    p.luma = {at, width, 1};
    p.cb = {at + pixels, width / 2, 1};
    p.cr = {at + pixels + pixels / 4, width / 2, 1};
    return p;
}

void registerHostFrames() {
    for (const std::string name : {"I420", "AYUV", "RGBA", "BGRx", "BGRx-studio"}) {
        const opkit::YuvPicture picture = hostFrame(name);
        benchmark::RegisterBenchmark(("hostFrameToPacked/" + name).c_str(), [picture](benchmark::State &state) {
            // Kept outside the loop so that one scratch object serves all the iterations of a run.
            opkit::YuvScratch scratch;
            for (auto _ : state) opkit::yuvToPacked(picture, buffers().packed.data(), width, scratch);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("packedToHostFrame/" + name).c_str(), [picture](benchmark::State &state) {
            opkit::YuvScratch scratch;
            for (auto _ : state) opkit::packedToYuv(buffers().packed.data(), width, picture, scratch);
        })->Unit(benchmark::kMillisecond);
    }
}

void registerAll() {
    benchmark::RegisterBenchmark("memcpy/1080p", memcpyFrame)->Unit(benchmark::kMillisecond);
    registerHostFrames();
    for (const Isa isa : {Isa::Plain, Isa::Sse2, Isa::Avx2}) {
        // Rows for a set the processor lacks could stop the whole program with an illegal
        // instruction.
        if (!opkit::isaAvailable(isa)) continue;
        const opkit::ConvertRows &rows = opkit::convertRows(isa);
        const std::string suffix = std::string("/") + opkit::isaName(isa);
        // The closure outlives this loop pass, so the table that convertRows refers to must last
        // until the benchmarks have run.
        benchmark::RegisterBenchmark(("rgbaToPacked" + suffix).c_str(), [&rows](benchmark::State &state) {
            Buffers &b = buffers();
            for (auto _ : state) rows.rgbaToPacked(opkit::Matrix::Bt601, b.rgba.data(), b.packed.data(), pixels);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("packedToRgba" + suffix).c_str(), [&rows](benchmark::State &state) {
            Buffers &b = buffers();
            for (auto _ : state) rows.packedToRgba(opkit::Matrix::Bt601, b.packed.data(), b.rgba.data(), pixels);
        })->Unit(benchmark::kMillisecond);
        struct Form {
            const char *name;
            int32_t shiftX, shiftY;
            bool colour, alpha;
        };
        for (const Form form :
             {Form{"420", 1, 1, true, false}, Form{"422", 1, 0, true, false}, Form{"444", 0, 0, true, false},
              Form{"444alpha", 0, 0, true, true}, Form{"mono", 0, 0, false, false}}) {
            // Captured by value below, since this local is gone by the time the benchmarks run.
            const opkit::PlaneLayout l = layout(form.shiftX, form.shiftY, form.colour, form.alpha);
            benchmark::RegisterBenchmark(("decode" + std::string(form.name) + suffix).c_str(),
                                         [&rows, l](benchmark::State &state) {
                Buffers &b = buffers();
                for (auto _ : state) opkit::decodePlanes(l, b.planes.data(), b.packed.data(), rows);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("encode" + std::string(form.name) + suffix).c_str(),
                                         [&rows, l](benchmark::State &state) {
                Buffers &b = buffers();
                for (auto _ : state) opkit::encodePlanes(l, b.packed.data(), b.planes.data(), rows);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
