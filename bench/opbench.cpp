// opbench: renders every built plug-in through the host libraries at
// 720x576 and 1920x1080 (OPBENCH_SIZES=3840x2160,7680x4320 for others), at
// its default parameters (Tint also on a footage-like picture), and reports
// the time a frame, its ratio to one memcpy of the same frame's bytes,
// measured in this same process (xMemcpy), and the rendering thread's
// processor time a frame (cpuMs: on a shared machine the steadier figure,
// as time spent waiting for a core is left out). Transitions run at a
// quarter, half and three quarters. OPBENCH_OPS=folder times the plug-ins
// of another build.
//
// Each render needs freshly staged sources (a render may draw into source 1
// and hand it back), and only the render is timed. Where a render is far
// quicker than its staging (Wave at three quarters of its run has every
// column gone: it hands source 1 back after a walk over the columns), the
// library's count of iterations, chosen from the render times alone, would
// stage frames for minutes; such a benchmark, found by a trial before the
// runs, gets a fixed count of renders whose staging takes about a second.
//
// The heap is set to keep what is freed: frame-sized blocks come from the
// main heap and stay mapped between renders, as in a host that recycles its
// frame buffers. Without that, glibc hands 8 MB blocks back to the kernel
// after every render and each render's first touch of its new picture and
// work buffers is a page fault per 4 KB page, which times the kernel rather
// than the plug-in (and the memcpy it is compared with runs on warm pages).
#include "host_api.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int32_t width, height;
};

// The sizes to time: OPBENCH_SIZES (WxH,WxH,...), else 720x576 and 1080p.
std::vector<Size> benchSizes() {
    std::vector<Size> sizes;
    if (const char *list = std::getenv("OPBENCH_SIZES")) {
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
            Size size{};
            if (std::sscanf(item.c_str(), "%dx%d", &size.width, &size.height) == 2 && size.width > 0 && size.height > 0)
                sizes.push_back(size);
        }
    }
    if (sizes.empty()) sizes = {{720, 576}, {1920, 1080}};
    return sizes;
}

struct Loaded {
    std::string name;
    OpOperatorActionFn action;
    bool transition;
    int32_t layout;
};

// A picture with smooth gradients and varied colour in every byte, so the
// operators' per-pixel branches are taken as on real footage.
std::vector<uint8_t> pictureBytes(Size size, int32_t layout, int salt) {
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    std::vector<uint8_t> bytes(pixels * (layout == OPLAYOUT_PACKED ? 4 : 2));
    for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
            const size_t i = static_cast<size_t>(y) * size.width + x;
            const auto luma = static_cast<uint8_t>((x + y * 2 + salt * 40) >> 2);
            const auto c1 = static_cast<uint8_t>(64 + ((x * 3 + salt * 17) & 127));
            const auto c2 = static_cast<uint8_t>(64 + ((y * 5 + salt * 29) & 127));
            if (layout == OPLAYOUT_PACKED) {
                const uint8_t px[4] = {255, c1, c2, luma};
                std::memcpy(&bytes[i * 4], px, 4);
            } else {
                bytes[i] = luma;
                bytes[pixels + i] = (x & 1) ? c2 : c1;
            }
        }
    }
    return bytes;
}

// A picture more like real footage: colour that drifts slowly over the
// frame with a little noise (a few thousand distinct colour pairs where the
// gradient above has 16,384), dark and nearly grey patches among bright
// coloured ones. Tint, whose cost follows the distinct pairs, is benched on
// both.
std::vector<uint8_t> footageBytes(Size size, int32_t layout) {
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    std::vector<uint8_t> bytes(pixels * (layout == OPLAYOUT_PACKED ? 4 : 2));
    uint32_t state = 12345;
    const auto noise = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 16) % 5) - 2;
    };
    const auto byteOf = [](double value) { return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0)); };
    for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
            const size_t i = static_cast<size_t>(y) * size.width + x;
            const double u = x / static_cast<double>(size.width), v = y / static_cast<double>(size.height);
            const bool grey = u > 0.6 && v < 0.3;
            const uint8_t c1 = byteOf(128 + (grey ? 1 : 40 * std::sin(6 * u + 2 * v)) + noise());
            const uint8_t c2 = byteOf(128 + (grey ? -1 : 30 * std::cos(5 * v - 3 * u)) + noise());
            const uint8_t luma = byteOf(16 + 200 * (0.5 + 0.5 * std::sin(3 * u) * std::cos(2 * v)) + 3 * noise());
            if (layout == OPLAYOUT_PACKED) {
                const uint8_t px[4] = {255, c1, c2, luma};
                std::memcpy(&bytes[i * 4], px, 4);
            } else {
                bytes[i] = luma;
                bytes[pixels + i] = (x & 1) ? c2 : c1;
            }
        }
    }
    return bytes;
}

OpImage *stage(int32_t source, Size size, int32_t layout, const std::vector<uint8_t> &bytes) {
    OpImage *image = hostCreateImage(size.width, size.height, layout);
    std::memcpy(image->data, bytes.data(), bytes.size());
    hostStage(source, image);
    return image;
}

// The best of many timings of one memcpy of a frame's bytes.
double memcpySeconds(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    double best = 1e9;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One render benchmark: an operator at a size and position, on its pictures
// (made once and shared by every benchmark of that size and layout).
struct RenderCase {
    Loaded op;
    Size size;
    uint32_t quarter;
    std::shared_ptr<const std::vector<uint8_t>> bytes0, bytes1;
};

OpActionRecord renderRecord(uint32_t quarter) {
    OpActionRecord record{};
    record.action = OPACT_RENDER;
    record.length = 1024;
    record.position = quarter * 256;
    record.scaleDivisor = record.scaleMultiplier = 1;
    return record;
}

// The processor time this thread has used: on a shared machine the
// render's own work, whatever else takes the cores in between.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A render's wall time and the thread's processor time over it.
struct RenderTimes {
    double seconds, cpuSeconds;
};

// Stages the case's sources, renders once and frees the result: the
// render's own times, a negative wall time when it failed.
RenderTimes stageAndRender(const RenderCase &rc, OpActionRecord record) {
    stage(0, rc.size, rc.op.layout, *rc.bytes0);
    if (rc.op.transition) stage(1, rc.size, rc.op.layout, *rc.bytes1);
    const double cpuStart = threadSeconds();
    const auto start = Clock::now();
    const int32_t result = hostRender(rc.op.action, &record);
    const auto stop = Clock::now();
    const double cpu = threadSeconds() - cpuStart;
    if (OpImage *out = hostTakeResult()) hostDestroyImage(out);
    return {result == -1 ? -1.0 : std::chrono::duration<double>(stop - start).count(), cpu};
}

void renderBenchmark(benchmark::State &state, const RenderCase &rc, double memcpyTime) {
    const OpActionRecord record = renderRecord(rc.quarter);
    hostReportViolations(1);
    double renderSeconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        const RenderTimes times = stageAndRender(rc, record);
        if (times.seconds < 0) {
            state.SkipWithError("render failed");
            break;
        }
        state.SetIterationTime(times.seconds);
        renderSeconds += times.seconds;
        cpuSeconds += times.cpuSeconds;
    }
    // A render's time over one memcpy of the frame, both from this process,
    // and its processor time in milliseconds.
    if (state.iterations() > 0) {
        const auto renders = static_cast<double>(state.iterations());
        state.counters["xMemcpy"] = renderSeconds / renders / memcpyTime;
        state.counters["cpuMs"] = cpuSeconds / renders * 1e3;
    }
    state.counters["frameBytes"] = static_cast<double>(rc.bytes0->size());
}

// The fixed count of renders for a case whose staging takes over four times
// its render (the best of three trials of each), else 0: the library's own
// count, which stages at most about five times the renders' time.
int64_t fixedIterations(const RenderCase &rc) {
    const OpActionRecord record = renderRecord(rc.quarter);
    double render = 1e9, whole = 1e9;
    for (int trial = 0; trial < 3; ++trial) {
        const auto start = Clock::now();
        const double seconds = stageAndRender(rc, record).seconds;
        if (seconds < 0) return 0; // the benchmark reports the failure
        whole = std::min(whole, std::chrono::duration<double>(Clock::now() - start).count());
        render = std::min(render, seconds);
    }
    if (whole - render <= 4 * render) return 0;
    constexpr double stagingBudgetSeconds = 1.0;
    return std::max<int64_t>(10, static_cast<int64_t>(stagingBudgetSeconds / whole));
}

// Whether the --benchmark_filter given may select a benchmark of this name,
// matched as the library matches it (an extended regular expression found
// anywhere in the name, a leading '-' negating it) against the name with
// and without the "/manual_time" the library appends: a benchmark that may
// run is never left out, at worst one more is tried.
bool mayRun(const std::string &name) {
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "all") return true;
    const bool negative = filter[0] == '-';
    if (negative) filter.erase(0, 1);
    try {
        const std::regex pattern(filter, std::regex::extended);
        for (const std::string &candidate : {name, name + "/manual_time"})
            if (std::regex_search(candidate, pattern) != negative) return true;
        return false;
    } catch (const std::regex_error &) {
        return true; // the library reports the bad filter
    }
}

std::vector<Loaded> loadAll() {
    std::vector<Loaded> loaded;
    // OPBENCH_OPS names another build's plug-in folder (the same operators),
    // so that one opbench times two builds' plug-ins alike.
    const char *folder = std::getenv("OPBENCH_OPS");
    if (!folder || !*folder) folder = OPS_DIR;
    std::istringstream list(OPS_BUILT);
    for (std::string name; std::getline(list, name, ',');) {
        if (name.empty()) continue;
        const std::string path = std::string(folder) + "/" + name + ".so";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "opbench: cannot load %s: %s\n", path.c_str(), dlerror());
            continue;
        }
        auto info = reinterpret_cast<OpGetOperatorInfoFn>(dlsym(handle, "GetOperatorInfo"));
        auto action = reinterpret_cast<OpOperatorActionFn>(dlsym(handle, "OperatorAction"));
        if (!info || !action) continue;
        Loaded op{name, action, false, OPLAYOUT_PACKED};
        for (const OpTag *tag = info(); tag->tag != OPTAG_END; ++tag) {
            if (tag->tag == OPTAG_KIND) op.transition = tag->value == OPKIND_TRANSITION;
            if (tag->tag == OPTAG_LAYOUT) op.layout = static_cast<int32_t>(tag->value);
        }
        loaded.push_back(op);
    }
    return loaded;
}

} // namespace

int main(int argc, char **argv) {
    // 32 MB is glibc's largest mmap threshold on 64-bit targets; Border's
    // doubled copy of a 1080p frame (16.6 MB) is the largest block asked for.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // The flags first: the trials before registering look at the filter.
    benchmark::Initialize(&argc, argv);
    const std::vector<Loaded> ops = loadAll();
    for (const Size size : benchSizes()) {
        const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
        const double memcpyTime = memcpySeconds(bytes);
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        // The same counters as every render's, so that every row of a CSV
        // report has them.
        benchmark::RegisterBenchmark(
            ("memcpy/" + dims).c_str(),
            [bytes, memcpyTime](benchmark::State &state) {
            std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
            double total = 0;
            for (auto _ : state) {
                const auto start = Clock::now();
                std::memcpy(to.data(), from.data(), bytes);
                benchmark::DoNotOptimize(to.data());
                benchmark::ClobberMemory();
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                state.SetIterationTime(seconds);
                total += seconds;
            }
            if (state.iterations() > 0) {
                state.counters["xMemcpy"] = total / static_cast<double>(state.iterations()) / memcpyTime;
                state.counters["cpuMs"] = total / static_cast<double>(state.iterations()) * 1e3;
            }
            state.counters["frameBytes"] = static_cast<double>(bytes);
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        // The pictures of this size, made when a benchmark that may run
        // first needs them: the gradient (salt 0 and 1) and the footage, in
        // each layout.
        std::map<std::pair<int32_t, int>, std::shared_ptr<const std::vector<uint8_t>>> pictures;
        const auto picture = [&](int32_t layout, int kind) {
            auto &made = pictures[{layout, kind}];
            if (!made)
                made = std::make_shared<const std::vector<uint8_t>>(kind == 2 ? footageBytes(size, layout)
                                                                              : pictureBytes(size, layout, kind));
            return made;
        };
        const auto add = [&](const std::string &name, const Loaded &op, uint32_t quarter, bool footage) {
            if (!mayRun(name)) return;
            const RenderCase rc{op, size, quarter, picture(op.layout, footage ? 2 : 0), picture(op.layout, 1)};
            benchmark::internal::Benchmark *registered =
                benchmark::RegisterBenchmark(name.c_str(), renderBenchmark, rc, memcpyTime)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            if (const int64_t count = fixedIterations(rc)) registered->Iterations(count);
        };
        for (const Loaded &op : ops) {
            const std::vector<uint32_t> quarters =
                op.transition ? std::vector<uint32_t>{1, 2, 3} : std::vector<uint32_t>{2};
            for (const uint32_t quarter : quarters)
                add(op.name + "/" + dims + "/pos" + std::to_string(quarter) + "of4", op, quarter, false);
            if (op.name == "Tint") add(op.name + "/" + dims + "/footage", op, 2u, true);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
