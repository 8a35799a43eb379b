// frei0rbench: the frei0r modules' time a frame, as a host sees it (one
// f0r_update or f0r_update2 on RGBA8888 frames), next to the operator's own
// render of the same picture through the host libraries, at 720x576 and
// 1920x1080, single-threaded, default parameters, transitions at progress
// 0.5. The adapter's overhead is the difference: the colour conversions,
// the staging of the sources and the taking of the result.
//
// Unlike opbench, the heap keeps glibc's defaults, which is what the hosts
// (ffmpeg, melt, GStreamer) run with: a frame-sized block that the adapter
// allocated and freed on every frame would come back from the kernel and
// fault in again, and that cost belongs to the adapter.
#include "host_api.h"
#include "opkit/colour.h"
#include "opkit/operators.h"
#include "frei0r_module.h"

extern "C" {
#include <frei0r.h>
}

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int32_t width, height;
};
constexpr Size sizes[] = {{720, 576}, {1920, 1080}};

// Smooth gradients with varied colour, as in opbench, as RGBA words.
std::vector<uint32_t> pictureWords(Size size, int salt) {
    std::vector<uint32_t> words(static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) {
            const opkit::Rgba rgba{static_cast<uint8_t>((x + y * 2 + salt * 40) >> 2),
                                   static_cast<uint8_t>(64 + ((x * 3 + salt * 17) & 127)),
                                   static_cast<uint8_t>(64 + ((y * 5 + salt * 29) & 127)), 255};
            std::memcpy(&words[static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x)],
                        &rgba, 4);
        }
    return words;
}

using frei0rtest::Module;

// The operator's render alone: sources staged outside the timing, in the
// layout it asks for, converted from the same RGBA frames.
double renderSeconds(const opkit::Operator &op, const std::vector<uint32_t> &rgba0, const std::vector<uint32_t> &rgba1,
                     Size size, int repeats) {
    std::vector<std::vector<uint8_t>> layouts;
    for (const std::vector<uint32_t> *words : {&rgba0, &rgba1}) {
        opkit::RgbaImage image{size.width, size.height, std::vector<opkit::Rgba>(words->size())};
        std::memcpy(image.pixels.data(), words->data(), words->size() * 4);
        const opkit::Frame frame = opkit::fromRgba(image, opkit::Matrix::Bt601);
        if (op.layout() == OPLAYOUT_PLANAR) {
            layouts.push_back(opkit::toPlanar(frame, opkit::planarWidth(size.width)));
        } else {
            layouts.emplace_back(frame.pixels.size() * 4);
            opkit::toPackedBytes(frame, layouts.back().data());
        }
    }
    const int32_t width = op.layout() == OPLAYOUT_PLANAR ? opkit::planarWidth(size.width) : size.width;
    OpActionRecord record{};
    record.action = OPACT_RENDER;
    record.length = 65536;
    record.position = 32768;
    record.scaleDivisor = record.scaleMultiplier = 1;
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        for (int32_t source = 0; source < (op.isFilter() ? 1 : 2); ++source) {
            OpImage *image = hostCreateImage(width, size.height, op.layout());
            std::memcpy(image->data, layouts[static_cast<size_t>(source)].data(),
                        layouts[static_cast<size_t>(source)].size());
            hostStage(source, image);
        }
        const auto start = Clock::now();
        hostRender(op.action(), &record);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (OpImage *out = hostTakeResult()) hostDestroyImage(out);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void adapterBenchmark(benchmark::State &state, const std::string &name, Size size) {
    const auto op = opkit::Operator::load(std::string(OPS_DIR) + "/" + name + ".so");
    const Module module(name);
    if (!module.loaded() || module.init() != 1) {
        state.SkipWithError("the frei0r module does not load");
        return;
    }
    const std::vector<uint32_t> in0 = pictureWords(size, 0), in1 = pictureWords(size, 1);
    std::vector<uint32_t> out(in0.size());
    f0r_instance_t instance = module.construct(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
    f0r_plugin_info_t info{};
    module.info(&info);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        module.paramInfo(&param, i);
        double half = 0.5;
        if (std::strcmp(param.name, "progress") == 0) module.set(instance, &half, i);
    }
    double adapterTotal = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (op->isFilter()) module.update(instance, 0.0, in0.data(), out.data());
        else module.update2(instance, 0.0, in0.data(), in1.data(), nullptr, out.data());
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        adapterTotal += seconds;
    }
    module.destruct(instance);
    if (state.iterations() == 0) return;
    // The operator's median render over as many renders as the adapter ran.
    const double render = renderSeconds(*op, in0, in1, size,
                                        static_cast<int>(std::max<benchmark::IterationCount>(state.iterations(), 5)));
    const double adapter = adapterTotal / static_cast<double>(state.iterations());
    state.counters["renderMs"] = render * 1e3;
    state.counters["overheadMs"] = (adapter - render) * 1e3;
}

} // namespace

int main(int argc, char **argv) {
    std::istringstream list(OPS_BUILT);
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    for (const Size size : sizes)
        for (const std::string &name : names) {
            const std::string label =
                "frei0r/" + name + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
            benchmark::RegisterBenchmark(label.c_str(), adapterBenchmark, name, size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The load at the end beside the one the library prints at the start:
    // on a shared machine the two say how far the times can be trusted.
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    if (load >> one >> five >> fifteen)
        std::printf("Load Average at the end: %s, %s, %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    return 0;
}
