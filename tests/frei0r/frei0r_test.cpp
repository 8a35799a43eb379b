// The frei0r modules loaded into this process through the frei0r entry
// points, as a host loads them. Expected pictures come from opkit::render
// with the operator's values set directly, on the same frames: the modules
// must add nothing but the mapping of their parameters and progress.
#include "opkit/colour.h"
#include "opkit/operators.h"
#include "opkit/patterns.h"
#include "opkit/render.h"
#include "op_registry.h"
#include "frei0r_module.h"

extern "C" {
#include <frei0r.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <cctype>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using frei0rtest::lower;
using frei0rtest::Module;

// A progress of p renders position round(p x 65536) of a run of 65536.
constexpr uint32_t runLength = 65536;

bool built(const std::string &name) {
    std::stringstream list(OPS_BUILT);
    for (std::string item; std::getline(list, item, ',');)
        if (item == name) return true;
    return false;
}

// An instance that is destroyed with the test.
struct Instance {
    const Module &module;
    f0r_instance_t handle;
    Instance(const Module &m, unsigned width, unsigned height) : module(m), handle(m.construct(width, height)) {}
    ~Instance() {
        if (handle) module.destruct(handle);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
};

// A frame of RGBA8888 words as frei0r passes them.
struct RgbaFrame {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> words;
    bool operator==(const RgbaFrame &) const = default;
};

RgbaFrame rgbaOf(const opkit::Frame &frame) {
    const opkit::RgbaImage image = opkit::toRgba(frame, opkit::Matrix::Bt601);
    RgbaFrame out{image.width, image.height, std::vector<uint32_t>(image.pixels.size())};
    std::memcpy(out.words.data(), image.pixels.data(), out.words.size() * 4);
    return out;
}

opkit::Frame frameOf(const RgbaFrame &rgba) {
    opkit::RgbaImage image;
    image.width = rgba.width;
    image.height = rgba.height;
    image.pixels.resize(rgba.words.size());
    std::memcpy(image.pixels.data(), rgba.words.data(), rgba.words.size() * 4);
    return opkit::fromRgba(image, opkit::Matrix::Bt601);
}

RgbaFrame pattern(const char *name, int32_t width, int32_t height) {
    return rgbaOf(opkit::drawPattern(name, width, height, opkit::Matrix::Bt601));
}

// What the operator makes of the frames with these slot values at this
// position, through opkit directly.
RgbaFrame expected(const opkit::Operator &op, const std::vector<int32_t> &values, const RgbaFrame &in0,
                   const RgbaFrame *in1, uint32_t position) {
    for (size_t i = 0; i < values.size(); ++i) op.set(op.params()[i], values[i]);
    const opkit::Frame source0 = frameOf(in0);
    const opkit::Frame source1 = in1 ? frameOf(*in1) : opkit::Frame();
    opkit::RenderRequest request;
    request.source0 = &source0;
    if (in1) request.source1 = &source1;
    request.position = position;
    request.length = runLength;
    const RgbaFrame result = rgbaOf(opkit::render(op, request));
    op.resetValues();
    return result;
}

RgbaFrame run(const Instance &instance, const RgbaFrame &in0, const RgbaFrame *in1, double time = 0.0) {
    RgbaFrame out{in0.width, in0.height, std::vector<uint32_t>(in0.words.size(), 0xDEADBEEF)};
    if (in1)
        instance.module.update2(instance.handle, time, in0.words.data(), in1->words.data(), nullptr, out.words.data());
    else instance.module.update(instance.handle, time, in0.words.data(), out.words.data());
    return out;
}

std::unique_ptr<opkit::Operator> loadOperator(const std::string &name) {
    return opkit::Operator::load(std::string(OPS_DIR) + "/" + name + ".so");
}

// ---- Every module describes its operator ------------------------------------------

struct Described {
    const char *op;
    int type;
    std::vector<std::string> names; // the operator's parameters, then progress
};

void PrintTo(const Described &c, std::ostream *out) { *out << c.op; }

class EveryModule : public testing::TestWithParam<Described> {};

constexpr int filter = F0R_PLUGIN_TYPE_FILTER;
constexpr int mixer = F0R_PLUGIN_TYPE_MIXER2;

TEST_P(EveryModule, DescribesItsOperatorWithNamedDoublesAndProgress) {
    const Described &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    Module module(c.op);
    ASSERT_TRUE(module.loaded()) << module.path() << ": " << dlerror();
    EXPECT_EQ(module.init(), 1);
    f0r_plugin_info_t info{};
    module.info(&info);
    EXPECT_EQ(std::string(info.name), "ops_" + lower(c.op));
    EXPECT_EQ(info.plugin_type, c.type);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, static_cast<int>(c.names.size()));
    // The registry's line of what the operator does.
    EXPECT_EQ(std::string(info.explanation), std::string(c.op) + ": " + opregistry::find(c.op)->description + " (a " +
                                                 (c.type == filter ? "filter" : "transition") +
                                                 " of the video operators)");
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        module.paramInfo(&param, i);
        EXPECT_EQ(param.type, F0R_PARAM_DOUBLE) << i;
        EXPECT_EQ(std::string(param.name), c.names[static_cast<size_t>(i)]);
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_NE(std::string(param.explanation), "") << param.name;
    }
}

// Every registered operator: its parameters by their frei0r spelling, then
// progress where a render can follow the run (every transition, and a filter
// whose results depend on the run's length, as Tint's animated mode does).
std::vector<Described> everyModule() {
    std::vector<Described> all;
    for (const opregistry::Operator &op : opregistry::operators) {
        Described d{op.name, op.isFilter() ? filter : mixer, {}};
        for (const opregistry::Param &param : op.params()) d.names.push_back(opregistry::frei0rName(param.name));
        if (!op.isFilter() || op.length.when != opregistry::LengthUse::never) d.names.push_back("progress");
        all.push_back(d);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Frei0r, EveryModule, testing::ValuesIn(everyModule()),
                         [](const testing::TestParamInfo<Described> &param) { return std::string(param.param.op); });

// The rows above, pinned for a few operators: names are lower-case words
// joined by '-', the same in every host; a filter that never follows the
// run has no progress.
TEST(Frei0r, ModulesNameTheirParametersInLowerCaseWordsJoinedByHyphens) {
    for (const Described &c :
         {Described{"Tint", filter, {"angle", "mode", "progress"}},
          Described{"Masonry", filter, {"tiles-across", "tiles-down"}}, Described{"Solarize", filter, {}},
          Described{"Squeeze", mixer, {"squeeze-direction", "progress"}}}) {
        Module module(c.op);
        ASSERT_TRUE(module.loaded()) << c.op;
        EXPECT_EQ(module.init(), 1);
        f0r_plugin_info_t info{};
        module.info(&info);
        ASSERT_EQ(info.num_params, static_cast<int>(c.names.size())) << c.op;
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t param{};
            module.paramInfo(&param, i);
            EXPECT_EQ(std::string(param.name), c.names[static_cast<size_t>(i)]) << c.op;
        }
    }
}

// An explanation says what the parameter does, then which double selects
// each entry (a choice) or how the doubles reach the range.
TEST(Frei0r, ExplanationsSayWhatAParameterDoesAndWhichDoubleSelectsAValue) {
    struct Explained {
        const char *op;
        int index;
        const char *text;
    };
    for (const Explained &c : {
             Explained{"Furl", 0, "how large the roll of the outgoing picture is: small = 0, medium = 0.5, large = 1"},
             Explained{"Tint", 0,
                       "the hue turn in degrees in fixed mode (animated mode does not read it); 1..360 as "
                       "(value - 1) / 359"},
             Explained{"Tint", 1,
                       "fixed turns the hue by angle; animated turns it once around over the run, following "
                       "progress: fixed = 0, animated = 1"},
             Explained{"Tint", 2,
                       "position within the operator's run, 0 (start) to 1 (end); read only while mode is animated"},
             Explained{"Squeeze", 0,
                       "the axis along which the band moves and the pictures are squeezed: horizontal = 0, "
                       "vertical = 1"},
             Explained{"Squeeze", 1,
                       "position within the operator's run, 0 (start) to 1 (end); it runs the transition from "
                       "the first input (0) to the second (1)"},
             Explained{"Smear", 1,
                       "how far the smear reaches: a quarter of the value in pixels, at least 2 (10 reaches 2 "
                       "pixels, 100 reaches 25); 1..100 as (value - 1) / 99"},
         }) {
        Module module(c.op);
        ASSERT_TRUE(module.loaded()) << c.op;
        f0r_param_info_t param{};
        module.paramInfo(&param, c.index);
        EXPECT_STREQ(param.explanation, c.text) << c.op << " " << c.index;
    }
}

// ophost's --set takes a parameter by the operator's own name and by the
// frei0r modules' spelling of it, in any case.
TEST(Frei0r, OphostTakesBothSpellingsOfAName) {
    struct Spelling {
        const char *op, *key, *name;
    };
    for (const Spelling &c : {Spelling{"Squeeze", "squeeze-direction", "squeezeDirection"},
                              Spelling{"Squeeze", "squeezeDirection", "squeezeDirection"},
                              Spelling{"Twinkle", "Brightness-Threshold", "brightnessThreshold"},
                              Spelling{"Masonry", "tiles-down", "tilesDown"}, Spelling{"Tint", "angle", "angle"}}) {
        const auto op = loadOperator(c.op);
        EXPECT_EQ(op->param(c.key).name, c.name) << c.key;
    }
    const auto masonry = loadOperator("Masonry");
    EXPECT_THROW(masonry->param("tiles"), opkit::Error);
    EXPECT_THROW(masonry->param("tiles--across"), opkit::Error);
}

// ---- Parameter doubles -----------------------------------------------------------

// value = lowest + floor(d x (highest - lowest) + 0.5), d clamped to 0..1;
// get gives (value - lowest) / (highest - lowest).
struct Mapping {
    const char *label;
    const char *op;
    int index;
    double set;
    double get;
};

void PrintTo(const Mapping &c, std::ostream *out) { *out << c.label; }

class ParameterDoubles : public testing::TestWithParam<Mapping> {};

TEST_P(ParameterDoubles, SnapToTheNearestValueAndReadBackItsDouble) {
    const Mapping &c = GetParam();
    Module module(c.op);
    ASSERT_TRUE(module.loaded());
    Instance instance(module, 16, 16);
    ASSERT_NE(instance.handle, nullptr);
    module.setDouble(instance.handle, c.index, c.set);
    EXPECT_DOUBLE_EQ(module.getDouble(instance.handle, c.index), c.get);
}

INSTANTIATE_TEST_SUITE_P(
    Frei0r, ParameterDoubles,
    testing::Values(
        // Tint angle 1..360: 359 steps.
        Mapping{"rangeLowest", "Tint", 0, 0.0, 0.0}, Mapping{"rangeHighest", "Tint", 0, 1.0, 1.0},
        Mapping{"rangeHalfRoundsUp", "Tint", 0, 0.5, 180.0 / 359}, // 179.5 + 0.5 -> 180, angle 181
        Mapping{"rangeJustBelowHalfStep", "Tint", 0, 10.49 / 359, 10.0 / 359},
        Mapping{"rangeBelowZeroClamps", "Tint", 0, -3.0, 0.0}, Mapping{"rangeAboveOneClamps", "Tint", 0, 7.0, 1.0},
        // Tint mode: two entries.
        Mapping{"twoEntriesFirst", "Tint", 1, 0.49, 0.0}, Mapping{"twoEntriesSecond", "Tint", 1, 0.5, 1.0},
        // Border direction: eight entries, 7 steps; 0.5 x 7 = 3.5 -> entry 4.
        Mapping{"eightEntriesMiddle", "Border", 0, 0.5, 4.0 / 7}, Mapping{"eightEntriesLow", "Border", 0, 0.2, 1.0 / 7},
        // Masonry tiles 2..10: 0.3 x 8 = 2.4 -> 2 + 2 = 4.
        Mapping{"rangeFromTwo", "Masonry", 0, 0.3, 2.0 / 8},
        // Progress keeps its double within 0..1.
        Mapping{"progressKept", "Squeeze", 1, 0.3, 0.3}, Mapping{"progressClampsHigh", "Squeeze", 1, 2.0, 1.0},
        Mapping{"progressClampsLow", "Twofold", 0, -0.5, 0.0}),
    [](const testing::TestParamInfo<Mapping> &param) { return std::string(param.param.label); });

// A new instance holds the operator's defaults: Furl's medium (entry 1 of
// 3), Smear's 45 of 0..359, Twinkle's 90 of 1..100, Border's intensity 50 of
// 0..100, progress 0.
TEST(Frei0r, InstancesStartFromTheOperatorsDefaults) {
    struct Default {
        const char *op;
        int index;
        double d;
    };
    for (const Default &c : {Default{"Furl", 0, 0.5}, Default{"Smear", 0, 45.0 / 359}, Default{"Twinkle", 0, 89.0 / 99},
                             Default{"Border", 1, 50.0 / 100}, Default{"Tint", 2, 0.0}}) {
        Module module(c.op);
        ASSERT_TRUE(module.loaded()) << c.op;
        Instance instance(module, 16, 16);
        EXPECT_DOUBLE_EQ(module.getDouble(instance.handle, c.index), c.d) << c.op << " " << c.index;
    }
}

// Every value of every parameter of every operator: its double selects it,
// reads back exactly, and setting the read-back double keeps it.
TEST(Frei0r, EveryValueRoundTripsThroughItsDouble) {
    for (const opregistry::Operator &row : opregistry::operators) {
        const char *name = row.name;
        if (row.params().empty() || !built(name)) continue;
        const auto op = loadOperator(name);
        Module module(name);
        ASSERT_TRUE(module.loaded()) << name;
        Instance instance(module, 16, 16);
        for (size_t i = 0; i < op->params().size(); ++i) {
            const opkit::Param &param = op->params()[i];
            const int index = static_cast<int>(i);
            const int32_t span = param.highest() - param.lowest();
            for (int32_t value = param.lowest(); value <= param.highest(); ++value) {
                const double d = static_cast<double>(value - param.lowest()) / span;
                module.setDouble(instance.handle, index, d);
                const double back = module.getDouble(instance.handle, index);
                ASSERT_EQ(back, d) << name << " " << param.name << " " << value;
                module.setDouble(instance.handle, index, back);
                ASSERT_EQ(module.getDouble(instance.handle, index), d) << name << " " << param.name << " " << value;
            }
        }
    }
}

TEST(Frei0r, ANotANumberLeavesTheValue) {
    Module tint("Tint");
    ASSERT_TRUE(tint.loaded());
    Instance instance(tint, 16, 16);
    tint.setDouble(instance.handle, 0, 0.25);
    const double before = tint.getDouble(instance.handle, 0);
    tint.setDouble(instance.handle, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(tint.getDouble(instance.handle, 0), before);
}

// ---- Renders -----------------------------------------------------------------------

// A module with one instance at the size of a built-in picture, and the
// operator's library loaded directly for the expected results.
struct Rig {
    Module module;
    std::unique_ptr<opkit::Operator> op;
    RgbaFrame in;
    Instance instance;
    Rig(const char *name, const char *picture, int32_t width, int32_t height)
            : module(name), op(loadOperator(name)), in(pattern(picture, width, height)),
              instance(module, static_cast<unsigned>(width), static_cast<unsigned>(height)) {}
    void set(int index, double d) const { module.setDouble(instance.handle, index, d); }
};

// The set values are the ones rendered: Border with every parameter moved
// off its default equals opkit's render with those values, and differs from
// the defaults' render.
TEST(Frei0r, RendersWithTheInstancesValues) {
    Rig border("Border", "rings", 40, 24);
    ASSERT_TRUE(border.module.loaded());
    border.set(0, 5.0 / 7);   // bottom-left
    border.set(1, 1.0);       // intensity 100
    border.set(2, 34.0 / 99); // width 35
    border.set(3, 1.0 / 3);   // cosine
    const RgbaFrame want = expected(*border.op, {5, 100, 35, 1}, border.in, nullptr, 0);
    EXPECT_EQ(run(border.instance, border.in, nullptr), want);
    EXPECT_NE(want, expected(*border.op, {0, 50, 20, 0}, border.in, nullptr, 0));
}

// Every built operator, at sizes whose rows end in every vector tail and
// at values off the defaults, renders through its module exactly as through
// opkit: the module converts its frames straight into the pictures it lends
// (a planar operator through packed frames), which must change no byte.
TEST(Frei0r, EveryModuleRendersAsOpkitDoesAtOddSizesAndValues) {
    std::stringstream list(OPS_BUILT);
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (std::string name; std::getline(list, name, ',');) {
        const auto op = loadOperator(name);
        Module module(name);
        ASSERT_TRUE(module.loaded()) << name;
        for (const auto &[width, height] : {std::pair{1, 1}, std::pair{15, 7}, std::pair{33, 5}, std::pair{70, 9}}) {
            Instance instance(module, static_cast<unsigned>(width), static_cast<unsigned>(height));
            ASSERT_NE(instance.handle, nullptr) << name << " " << width << "x" << height;
            std::vector<int32_t> values;
            for (size_t i = 0; i < op->params().size(); ++i) {
                const opkit::Param &param = op->params()[i];
                const int32_t span = param.highest() - param.lowest();
                values.push_back(param.lowest() + static_cast<int32_t>(next() % static_cast<uint32_t>(span + 1)));
                module.setDouble(instance.handle, static_cast<int>(i),
                                 span ? static_cast<double>(values.back() - param.lowest()) / span : 0.0);
            }
            // Progress 0.3 where the module has it: position 19661 of 65536.
            const bool hasProgress = !op->isFilter() || name == "Tint";
            if (hasProgress) module.setDouble(instance.handle, static_cast<int>(op->params().size()), 0.3);
            const RgbaFrame a = pattern("rings", width, height), b = pattern("bars", width, height);
            const RgbaFrame *second = op->isFilter() ? nullptr : &b;
            EXPECT_EQ(run(instance, a, second), expected(*op, values, a, second, hasProgress ? 19661 : 0))
                << name << " " << width << "x" << height;
        }
    }
}

// Transitions render at position round(progress x 65536) of 65536,
// whatever time the host passes.
struct ProgressCase {
    const char *label;
    double progress;
    uint32_t position;
    bool boundary; // the render at position - 1 differs, so rounding shows
};

void PrintTo(const ProgressCase &c, std::ostream *out) { *out << c.label; }

class TransitionProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(TransitionProgress, SetsThePositionAndTheTimeIsIgnored) {
    const ProgressCase &c = GetParam();
    Rig squeeze("Squeeze", "bars", 48, 32);
    ASSERT_TRUE(squeeze.module.loaded());
    const RgbaFrame &a = squeeze.in, b = pattern("rings", 48, 32);
    squeeze.set(0, 1.0); // vertical
    squeeze.set(1, c.progress);
    const RgbaFrame want = expected(*squeeze.op, {1}, a, &b, c.position);
    EXPECT_EQ(run(squeeze.instance, a, &b, 0.0), want);
    EXPECT_EQ(run(squeeze.instance, a, &b, 1234.5), want);
    if (c.boundary) {
        EXPECT_NE(want, expected(*squeeze.op, {1}, a, &b, c.position - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Frei0r, TransitionProgress,
                         testing::Values(ProgressCase{"start", 0.0, 0, false},
                                         ProgressCase{"quarter", 0.25, 16384, false},
                                         // 2047.6 rounds to 2048, where the 32 rows of the
                                         // vertical squeeze first move (2048 x 32 / 65536 = 1).
                                         ProgressCase{"roundsToNearest", 2047.6 / 65536, 2048, true},
                                         ProgressCase{"end", 1.0, 65536, false}),
                         [](const testing::TestParamInfo<ProgressCase> &param) {
    return std::string(param.param.label);
});

// Tint's animated mode, a filter that reads the run, follows progress too.
TEST(Frei0r, AnimatedFilterFollowsProgress) {
    Rig tint("Tint", "bars", 32, 8);
    ASSERT_TRUE(tint.module.loaded());
    tint.set(1, 1.0); // animated
    tint.set(2, 0.25);
    const RgbaFrame quarter = run(tint.instance, tint.in, nullptr);
    EXPECT_EQ(quarter, expected(*tint.op, {90, 1}, tint.in, nullptr, 16384));
    tint.set(2, 0.5);
    EXPECT_NE(run(tint.instance, tint.in, nullptr), quarter);
}

// A planar operator at a width that is no multiple of 16 is served padded,
// as ophost serves it, and the frame comes back at its own width.
TEST(Frei0r, PlanarOperatorTakesWidthsOfEightPadded) {
    Rig solarize("Solarize", "gradient", 24, 8);
    ASSERT_TRUE(solarize.module.loaded());
    const RgbaFrame out = run(solarize.instance, solarize.in, nullptr);
    EXPECT_EQ(out, expected(*solarize.op, {}, solarize.in, nullptr, 0));
    EXPECT_NE(out, solarize.in);
}

TEST(Frei0r, RefusesSizesThePictureRecordsCannotCarry) {
    Module border("Border"), solarize("Solarize");
    ASSERT_TRUE(border.loaded() && solarize.loaded());
    struct Size {
        const Module &module;
        unsigned width, height;
        bool served;
    };
    for (const Size &c : {Size{border, 0, 8, false}, Size{border, 8, 0, false}, Size{border, 32768, 8, false},
                          Size{border, 8, 32768, false}, Size{border, 32767, 8, true},
                          // Planar widths are served rounded up to a multiple of 16.
                          Size{solarize, 32767, 8, false}, Size{solarize, 32752, 8, true}}) {
        Instance instance(c.module, c.width, c.height);
        EXPECT_EQ(instance.handle != nullptr, c.served) << c.module.path() << " " << c.width << "x" << c.height;
    }
}

// ---- Instances and threads --------------------------------------------------------

// Two instances of one operator with different values, rendering at once
// from several threads, each get their own picture every time: the slot
// writes and the render of one never mix with the other's.
TEST(Frei0r, InstancesKeepTheirOwnValuesAcrossThreads) {
    Module border("Border");
    ASSERT_TRUE(border.loaded());
    const auto op = loadOperator("Border");
    const RgbaFrame in = pattern("rings", 64, 48);
    // Four instances, one a thread (frei0r lets one thread at a time into
    // an instance), alternating between the two settings.
    std::vector<std::unique_ptr<Instance>> instances;
    for (int t = 0; t < 4; ++t) {
        instances.push_back(std::make_unique<Instance>(border, 64, 48));
        const f0r_instance_t handle = instances.back()->handle;
        if (t % 2 == 0) {
            border.setDouble(handle, 0, 0.0);      // top
            border.setDouble(handle, 2, 9.0 / 99); // width 10
        } else {
            border.setDouble(handle, 0, 5.0 / 7); // bottom-left
            border.setDouble(handle, 1, 1.0);     // intensity 100
            border.setDouble(handle, 2, 1.0);     // width 100
            border.setDouble(handle, 3, 1.0);     // flat
        }
    }
    const RgbaFrame wantEven = expected(*op, {0, 50, 10, 0}, in, nullptr, 0);
    const RgbaFrame wantOdd = expected(*op, {5, 100, 100, 3}, in, nullptr, 0);
    ASSERT_NE(wantEven, wantOdd);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const Instance &mine = *instances[static_cast<size_t>(t)];
            const RgbaFrame &want = t % 2 ? wantOdd : wantEven;
            for (int i = 0; i < 40; ++i)
                if (!(run(mine, in, nullptr) == want)) ++wrong;
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

namespace {
// ---- The alpha (key) byte ------------------------------------------------------------

// What renders do with the alpha of their inputs, in the words of the
// README's table. A filter's picture has a different alpha in nearly every
// pixel; a transition's outgoing picture has alpha 100 throughout and the
// incoming one 30, rendered at a quarter, half and three quarters of the run.
std::string alphaTreatment(const Module &module, bool isFilter) {
    constexpr int32_t width = 64, height = 40;
    constexpr uint32_t outgoing = 100, incoming = 30;
    RgbaFrame a = pattern("rings", width, height), b = pattern("bars", width, height);
    for (size_t i = 0; i < a.words.size(); ++i) {
        const uint32_t alpha = isFilter ? static_cast<uint32_t>((i * 37 + i / width * 11) % 256) : outgoing;
        a.words[i] = (a.words[i] & 0x00FFFFFFu) | alpha << 24;
        b.words[i] = (b.words[i] & 0x00FFFFFFu) | incoming << 24;
    }
    Instance instance(module, width, height);
    f0r_plugin_info_t info{};
    module.info(&info);
    bool kept = true;
    std::set<uint32_t> seen;
    for (double progress : {0.25, 0.5, 0.75}) {
        if (!isFilter) module.setDouble(instance.handle, info.num_params - 1, progress);
        const RgbaFrame out = run(instance, a, isFilter ? nullptr : &b);
        for (size_t i = 0; i < out.words.size(); ++i) {
            kept = kept && out.words[i] >> 24 == a.words[i] >> 24;
            seen.insert(out.words[i] >> 24);
        }
        if (isFilter) break;
    }
    if (seen == std::set<uint32_t>{255}) return "every pixel opaque";
    if (isFilter) return kept ? "kept" : "changed";
    bool others = false;
    for (uint32_t alpha : seen) others = others || (alpha != outgoing && alpha != incoming && alpha != 255);
    if (others) return "mixed";
    return seen.count(255) ? "the shown picture's; opaque where neither shows" : "the shown picture's";
}

} // namespace

// The README's table of what each operator does with alpha (the key) holds
// for every operator, as its module renders.
TEST(Frei0r, TheReadmesAlphaTableSaysWhatEachOperatorDoes) {
    std::ifstream readme(OPS_README);
    ASSERT_TRUE(readme) << OPS_README;
    std::map<std::string, std::string> table; // operator -> treatment, from "| Name | treatment |"
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| Operator | Alpha", 0) == 0) inTable = true;
        else if (inTable && line.rfind("|", 0) != 0) break;
        else if (inTable && line.rfind("|---", 0) != 0) {
            const size_t bar = line.find(" | ", 2);
            table[line.substr(2, bar - 2)] = line.substr(bar + 3, line.size() - bar - 5);
        }
    }
    for (const opregistry::Operator &op : opregistry::operators) {
        if (!built(op.name)) continue;
        Module module(op.name);
        ASSERT_TRUE(module.loaded()) << op.name;
        module.init();
        ASSERT_TRUE(table.count(op.name)) << op.name << " is not in the README's alpha table";
        EXPECT_EQ(table[op.name], alphaTreatment(module, op.isFilter())) << op.name;
    }
}
