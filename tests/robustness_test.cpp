// Robustness of every built plug-in: the fault matrix fails each host call
// and each work-buffer allocation a render makes, in turn, and the soak
// renders every plug-in thousands of times without the heap growing.
#include "testhost.h"

#include <set>

namespace {

using testhost::Fault;
using testhost::Outcome;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

struct Shape {
    const char *label;
    int32_t width, height;
    bool reduced;
    int16_t multiplier, divisor;
};

// Small, wide (beyond the 720-column reference, at reduced scale) and tall.
const Shape shapes[] = {
    {"small", 37, 23, false, 1, 1},
    {"wideReduced", 1000, 5, true, 2, 1},
    {"tall", 16, 40, false, 1, 1},
};

Picture pictureFor(const Plugin &plugin, int32_t width, int32_t height, uint32_t salt) {
    if (plugin.layout() != OPLAYOUT_PLANAR) return Picture::noise(width, height, salt);
    width = (width + 15) / 16 * 16;
    Picture picture = Picture::planar(width, height);
    const Picture noise = Picture::noise(width, height, salt);
    std::copy(noise.bytes.begin(), noise.bytes.begin() + static_cast<long>(picture.bytes.size()),
              picture.bytes.begin());
    return picture;
}

Render renderFor(const Plugin &plugin, const Shape &shape, uint32_t salt) {
    Render render;
    render.length = 8;
    render.position = 3;
    render.reduced = shape.reduced;
    render.scaleMultiplier = shape.multiplier;
    render.scaleDivisor = shape.divisor;
    render.source0 = pictureFor(plugin, shape.width, shape.height, salt);
    if (!plugin.isFilter()) render.source1 = pictureFor(plugin, shape.width, shape.height, salt + 7);
    return render;
}

// ---- Fault matrix ---------------------------------------------------------

// Each failure point the registry lists for a row (its fetches, buffers and
// new picture), failed in turn at every shape: each failure releases what
// is held and logs once, each check from a line of its own; and the clean
// render at that shape passes through exactly those points.
class FaultMatrix : public testing::TestWithParam<std::string> {};

TEST_P(FaultMatrix, EveryFailurePointReleasesAllAndLogsOnce) {
    const opregistry::Operator &row = *opregistry::find(GetParam());
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    const std::vector<testhost::FaultCase> points = testhost::faultRows(row);
    int newPictures = 0;
    for (const opregistry::Step &step : row.steps()) newPictures += step.kind == opregistry::Step::newPicture;
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.label);
        const Render base = renderFor(plugin, shape, 5);
        const Outcome clean = plugin.run(base);
        ASSERT_EQ(clean.result, 0);
        ASSERT_TRUE(clean.violations.empty()) << clean.violations[0];
        int allocImages = 0;
        for (const HostEvent &event : clean.events) allocImages += event.kind == HOST_ALLOC_IMAGE;
        EXPECT_EQ(allocImages, newPictures);
        if (testhost::bufferFaultsAvailable()) {
            EXPECT_EQ(clean.allocations, row.buffers());
        }
        testhost::expectFaultTable(plugin, row.logCode, base, points);
    }
    RecordProperty("failurePoints", static_cast<int>(points.size() * std::size(shapes)));
}

std::vector<std::string> registeredNames() {
    std::vector<std::string> names;
    for (const opregistry::Operator &op : opregistry::operators) names.push_back(op.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Operators, FaultMatrix, testing::ValuesIn(registeredNames()), testhost::ByName());

// ---- Soak -----------------------------------------------------------------

// A value within parameter n's range or entries.
int32_t someValue(const Plugin &plugin, int n, uint32_t pick) {
    if (plugin.paramKind(n) == OPPARAM_RANGE) {
        const auto *range = static_cast<const OpRangeParam *>(plugin.param(n));
        return range->min + static_cast<int32_t>(pick % static_cast<uint32_t>(range->max - range->min + 1));
    }
    const auto *choice = static_cast<const OpChoiceParam *>(plugin.param(n));
    uint32_t count = 0;
    while (choice->entries[count] != 0) ++count;
    return static_cast<int32_t>(pick % count);
}

TEST(Soak, ThousandsOfRendersLeaveTheHeapAsTheFirstRoundDid) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (const std::string &name : testhost::builtPlugins()) plugins.push_back(std::make_unique<Plugin>(name));
    const Shape sizes[] = {{"", 1, 1, false, 1, 1},    {"", 64, 48, false, 1, 1}, {"", 200, 9, true, 1, 2},
                           {"", 33, 100, false, 1, 1}, {"", 1000, 3, true, 3, 1}, {"", 17, 17, false, 1, 1}};
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    constexpr int rounds = 300;
    size_t afterFirst = 0;
    int renders = 0;
    // The first round renders every plug-in at every size, so whatever the
    // host and the test keep for reuse has reached its size; later rounds
    // pick sizes, parameters and positions at random.
    for (int round = 0; round < rounds; ++round) {
        for (auto &plugin : plugins) {
            for (size_t k = 0; k < (round == 0 ? std::size(sizes) : 1); ++k) {
                for (int n = 1; n <= plugin->paramCount(); ++n) plugin->set(n, someValue(*plugin, n, next() >> 8));
                const Shape &size = round == 0 ? sizes[k] : sizes[next() % std::size(sizes)];
                Render render = renderFor(*plugin, size, next());
                render.length = 1 + next() % 1000;
                render.position = next() % (render.length + 1);
                const Outcome outcome = plugin->run(render);
                ++renders;
                ASSERT_TRUE(outcome.violations.empty()) << plugin->name() << ": " << outcome.violations[0];
                ASSERT_EQ(outcome.result, 0) << plugin->name();
                ASSERT_TRUE(outcome.picture.has_value()) << plugin->name();
                ASSERT_EQ(outcome.leakedAllocations, 0) << plugin->name() << " at " << size.width << "x" << size.height;
            }
        }
        // The pictures the host keeps for the next render depend on the
        // last render's size: freed before each measure.
        if (round == 0) {
            hostTrimPictures();
            afterFirst = testhost::heapBytesInUse();
        }
    }
    hostTrimPictures();
    const size_t atEnd = testhost::heapBytesInUse();
    EXPECT_EQ(atEnd, afterFirst) << renders << " renders";
    RecordProperty("renders", renders);
    RecordProperty("heapAfterFirstRound", static_cast<int>(afterFirst));
    RecordProperty("heapAtEnd", static_cast<int>(atEnd));
}

} // namespace
