// The frei0r side of one operator: a filter (f0r_update) or a two-input
// mixer (f0r_update2) that loads the operator's plug-in library at first use
// and renders it through opkit, exactly as ophost does: the frei0r RGBA
// frames go to the packed layout (or the padded planar one) with opkit's
// colour conversion and back.
//
// The build links this file once into every frei0r module; each module names
// its operator in opsFrei0rOperatorName (operator_name.cpp).
//
// Parameters. Every operator parameter is a frei0r double d in 0..1 over its
// integer values lowest..highest (a range's min..max, a choice's entry
// indices 0..n-1):
//     value = lowest + floor(d x (highest - lowest) + 0.5),  d clamped to 0..1
//     d     = (value - lowest) / (highest - lowest)           (0 when single)
// so a get returns the d of the value the set stored, and setting that d
// again stores the same value. A value outside 0..1 is clamped, a NaN is
// refused (the value stays), and either is reported on standard error once
// for each parameter of each instance, with the double that was probably
// meant. One more double, progress, gives the position
// within the operator's run (opkit::progressRunLength); only the operators whose
// results depend on the run have it (the transitions, and the filters the
// operator registry says so of). Parameter names are the operator's names as
// lower-case words joined by '-' (opregistry::frei0rName), since hosts
// differ in how they treat case: GStreamer lower-cases every property name.
//
// Threads. frei0r lets a host drive different instances from different
// threads at once, but an operator's value slots are one static set in its
// library. Every render of this module's operator (slot writes, staging,
// the render, taking the result) therefore runs under one lock, and each
// instance writes its own values into the slots inside it.
#include "frei0r_adapter.h"

#include "opkit/colour.h"
#include "opkit/convert.h"
#include "opkit/locate.h"
#include "opkit/operators.h"
#include "opkit/render.h"
#include "op_registry.h"

// The header declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *progressName = "progress";

// frei0r hands over RGBA8888 in memory order r, g, b, a: opkit's Rgba.
static_assert(sizeof(opkit::Rgba) == 4);

struct Plugin {
    Plugin();
    std::unique_ptr<opkit::Operator> op;
    std::string problem; // why the operator did not load
    std::string name;    // the frei0r effect's name, the module's file name
    std::string explanation;
    std::vector<std::string> paramNames; // the frei0r spelling, in tag order
    std::vector<std::string> paramExplanations;
    std::string progressExplanation;
    bool hasProgress = false; // the last frei0r parameter is progress
    std::mutex renderLock;

    // The frei0r parameters: the operator's, then progress where it has it.
    int frei0rCount() const { return op ? static_cast<int>(op->params().size()) + (hasProgress ? 1 : 0) : 0; }
    bool isProgress(int index) const { return hasProgress && op && index == static_cast<int>(op->params().size()); }
};

// The operator's library, in the frei0r folder's ops_support/ops (the
// build's and every installed folder alike). When it is not there, the error
// names the path, so that the host's user sees where to look.
std::string operatorPath() {
    return opkit::findBeside(reinterpret_cast<const void *>(&operatorPath), std::string(opsFrei0rOperatorName) + ".so",
                             {OPS_FREI0R_SUPPORT "/ops"});
}

std::string frei0rNameOf(const opkit::Param &param) { return opregistry::frei0rName(param.name); }

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// What a host shows beside the parameter's name: what the parameter does
// (the registry's words, else its name), then how the doubles 0..1 reach its
// values.
std::string explain(const opkit::Param &param) {
    const int32_t span = param.highest() - param.lowest();
    const std::string purpose = param.description.empty() ? frei0rNameOf(param) : param.description;
    if (param.isChoice()) {
        std::string text = purpose + ": ";
        for (int32_t i = 0; i <= span; ++i)
            text += (i ? ", " : "") + param.entryNames[static_cast<size_t>(i)] + " = " +
                    number(span ? static_cast<double>(i) / span : 0.0);
        return text;
    }
    std::string text = purpose + "; " + param.allowedText();
    if (span) text += " as (value - " + std::to_string(param.lowest()) + ") / " + std::to_string(span);
    return text;
}

// When progress matters: a transition runs from its first input (0) to its
// second (1); a filter reads it only while the choice the registry names
// holds the value it names (Tint: while mode is animated).
std::string progressText(const opkit::Operator &op, const opregistry::Operator *row) {
    std::string text = "position within the operator's run, 0 (start) to 1 (end)";
    if (!op.isFilter()) return text + "; it runs the transition from the first input (0) to the second (1)";
    if (!row || row->length.when != opregistry::LengthUse::whileChoice) return text;
    const auto index = static_cast<size_t>(row->length.param);
    const auto entry = static_cast<size_t>(row->length.value);
    if (index >= op.params().size() || entry >= op.params()[index].entryNames.size()) return text;
    const opkit::Param &choice = op.params()[index];
    return text + "; read only while " + frei0rNameOf(choice) + " is " + choice.entryNames[entry];
}

void describe(Plugin &plugin) {
    const opkit::Operator &op = *plugin.op;
    // A filter offers progress when its results can depend on the run
    // (Tint in animated mode); an operator the registry does not know is
    // given it, as it may.
    const opregistry::Operator *row = opregistry::find(op.name());
    plugin.hasProgress = !op.isFilter() || opregistry::canDependOnLength(op.name());
    plugin.explanation = (op.description().empty() ? op.name() : op.name() + ": " + op.description()) + " (a " +
                         op.kindText() + " of the video operators)";
    for (const opkit::Param &param : op.params()) {
        plugin.paramNames.push_back(frei0rNameOf(param));
        plugin.paramExplanations.push_back(explain(param));
    }
    plugin.progressExplanation = progressText(op, row);
}

// The effect's name, also the module's file name: "ops_" and the
// operator's name in lower case (ops_tint), apart from other vendors'.
std::string effectName() {
    std::string text = "ops_";
    for (const char *c = opsFrei0rOperatorName; *c; ++c)
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return text;
}

Plugin::Plugin() : name(effectName()) {
    try {
        op = opkit::Operator::load(operatorPath());
        describe(*this);
    } catch (const std::exception &error) {
        problem = error.what();
        explanation = "not usable: " + problem;
        std::fprintf(stderr, "%s: %s\n", name.c_str(), problem.c_str());
    }
}

// Loaded at the first call of any entry point (thread-safe), released with
// the module.
Plugin &plugin() {
    static Plugin loaded;
    return loaded;
}

struct Instance {
    int32_t width = 0, height = 0;
    std::vector<int32_t> values; // one per operator parameter, in tag order
    double progress = 0.0;
    // A value outside 0..1 (or NaN) is reported once for each parameter of
    // each instance: hosts such as MLT set every value again on every frame.
    std::vector<bool> reportedValue;
    bool reported = false; // a failed render is reported once per instance
    // A planar operator's sources and result in the packed layout, kept
    // from frame to frame so that a render allocates none of them (a packed
    // operator's pictures are converted in place).
    opkit::Frame source0, source1, result;
};

int32_t valueOf(const opkit::Param &param, double d) {
    d = std::fmin(std::fmax(d, 0.0), 1.0);
    const int32_t span = param.highest() - param.lowest();
    return param.lowest() + static_cast<int32_t>(std::floor(d * span + 0.5));
}

double doubleOf(const opkit::Param &param, int32_t value) {
    const int32_t span = param.highest() - param.lowest();
    return span ? static_cast<double>(value - param.lowest()) / span : 0.0;
}

// The line for a value outside 0..1: a host or a user who passes 120 for
// Tint's angle most likely means the angle 120, so the line names the double
// that selects it. A value that is no whole value of the parameter gets the
// rule without a double.
std::string outOfRangeLine(const Plugin &p, int index, double d) {
    std::string text = p.name + ": ";
    if (p.isProgress(index))
        return text + progressName + " " + number(d) + " is outside 0..1; it runs from 0 (start) to 1 (end)";
    const opkit::Param &param = p.op->params()[static_cast<size_t>(index)];
    text += p.paramNames[static_cast<size_t>(index)] + " " + number(d) +
            " is outside 0..1; frei0r values are fractions of ";
    const bool whole = d == std::floor(d) && d >= param.lowest() && d <= param.highest();
    const auto value = whole ? static_cast<int32_t>(d) : 0;
    if (param.isChoice()) {
        text += "the entries " + param.entryNames.front() + " (0).." + param.entryNames.back() + " (" +
                std::to_string(param.highest()) + ")";
        if (whole)
            text += ": entry " + std::to_string(value) + " (" + param.entryNames[static_cast<size_t>(value)] + ") is " +
                    number(doubleOf(param, value));
    } else {
        text += std::to_string(param.lowest()) + ".." + std::to_string(param.highest());
        if (whole) text += ": " + std::to_string(value) + " is " + number(doubleOf(param, value));
    }
    return text;
}

// RGBA8888 words to the packed layout and back, BT.601, through opkit's
// row conversions (vectorised where the processor allows, the same bytes
// as opkit::rgbToPacked and packedToRgb).
void toPacked(const uint32_t *rgba, opkit::Frame &frame, int32_t width, int32_t height) {
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    opkit::rgbaToPacked(opkit::Matrix::Bt601, reinterpret_cast<const opkit::Rgba *>(rgba), static_cast<size_t>(width),
                        frame.pixels.data(), static_cast<size_t>(width), width, height);
}

void toRgba(const opkit::Frame &frame, uint32_t *rgba) {
    opkit::packedToRgba(opkit::Matrix::Bt601, frame.pixels.data(), static_cast<size_t>(frame.width),
                        reinterpret_cast<opkit::Rgba *>(rgba), static_cast<size_t>(frame.width), frame.width,
                        frame.height);
}

// One render of the instance's values and progress on `in0` (and `in1`).
// A packed operator's sources are converted straight into the pictures lent
// to it and its result straight into `out`; a planar one goes through the
// instance's packed frames. A render that fails leaves the first input in
// the output and says why once on standard error.
void update(Instance &instance, const uint32_t *in0, const uint32_t *in1, uint32_t *out) {
    Plugin &p = plugin();
    const int32_t width = instance.width, height = instance.height;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    try {
        const opkit::Operator &op = *p.op;
        if (!op.isFilter() && !in1) throw opkit::Error("a transition needs two input frames");
        opkit::RenderRequest request;
        request.position = opkit::positionOfProgress(instance.progress);
        request.length = opkit::progressRunLength;
        const bool packed = op.layout() == OPLAYOUT_PACKED;
        if (!packed) {
            toPacked(in0, instance.source0, width, height);
            request.source0 = &instance.source0;
            if (!op.isFilter()) {
                toPacked(in1, instance.source1, width, height);
                request.source1 = &instance.source1;
            }
        }
        const std::lock_guard<std::mutex> hold(p.renderLock);
        for (size_t i = 0; i < op.params().size(); ++i) op.set(op.params()[i], instance.values[i]);
        if (packed) {
            const auto rows = static_cast<size_t>(width);
            opkit::renderPacked(
                op, request, width, height,
                [&](int32_t source, uint32_t *words) {
                const auto *rgba = reinterpret_cast<const opkit::Rgba *>(source == 0 ? in0 : in1);
                opkit::rgbaToPacked(opkit::Matrix::Bt601, rgba, rows, words, rows, width, height);
                },
                [&](const uint32_t *words) {
                opkit::packedToRgba(opkit::Matrix::Bt601, words, rows, reinterpret_cast<opkit::Rgba *>(out), rows,
                                    width, height);
            });
        } else {
            opkit::render(op, request, instance.result);
            toRgba(instance.result, out);
        }
    } catch (const std::exception &error) {
        if (!instance.reported) std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.what());
        instance.reported = true;
        if (out != in0) std::memmove(out, in0, bytes);
    }
}

} // namespace

// ---- The frei0r entry points ---------------------------------------------

// A module whose operator did not load has said why on standard error at
// its first call (naming the paths it tried). It then fails f0r_init, which
// GStreamer heeds (no element), and every f0r_construct, which FFmpeg
// reports as an error; MLT goes on without the filter.
int f0r_init(void) { return plugin().op ? 1 : 0; }

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    Plugin &p = plugin();
    info->name = p.name.c_str();
    info->author = "video operators";
    info->plugin_type = p.op && !p.op->isFilter() ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = p.frei0rCount();
    info->explanation = p.explanation.c_str();
}

void f0r_get_param_info(f0r_param_info_t *info, int index) {
    Plugin &p = plugin();
    const int count = p.op ? static_cast<int>(p.op->params().size()) : 0;
    info->type = F0R_PARAM_DOUBLE;
    if (index >= 0 && index < count) {
        info->name = p.paramNames[static_cast<size_t>(index)].c_str();
        info->explanation = p.paramExplanations[static_cast<size_t>(index)].c_str();
    } else if (p.isProgress(index)) {
        info->name = progressName;
        info->explanation = p.progressExplanation.c_str();
    } else {
        info->name = "";
        info->explanation = "";
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    Plugin &p = plugin();
    if (!p.op) {
        std::fprintf(stderr, "%s: no instance: %s\n", p.name.c_str(), p.problem.c_str());
        return nullptr;
    }
    // Sizes the picture records carry; a planar operator is served at the
    // width rounded up to whole groups of 16, which must fit too.
    const unsigned int widest = p.op->layout() == OPLAYOUT_PLANAR ? opkit::maxExtent / 16 * 16 : opkit::maxExtent;
    if (width < 1 || height < 1 || width > widest || height > static_cast<unsigned int>(opkit::maxExtent)) {
        std::fprintf(stderr, "%s: cannot serve %ux%u frames (at most %ux%d)\n", p.name.c_str(), width, height, widest,
                     opkit::maxExtent);
        return nullptr;
    }
    try {
        auto *instance = new Instance;
        instance->width = static_cast<int32_t>(width);
        instance->height = static_cast<int32_t>(height);
        for (const opkit::Param &param : p.op->params()) instance->values.push_back(param.defaultValue);
        instance->reportedValue.assign(static_cast<size_t>(p.frei0rCount()), false);
        return instance;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    auto *instance = static_cast<Instance *>(handle);
    const double d = *static_cast<const double *>(param);
    Plugin &p = plugin();
    if (!instance || index < 0 || index >= p.frei0rCount()) return;
    const bool outside = std::isnan(d) || d < 0.0 || d > 1.0;
    if (outside && !instance->reportedValue[static_cast<size_t>(index)]) {
        instance->reportedValue[static_cast<size_t>(index)] = true;
        std::fprintf(stderr, "%s\n", outOfRangeLine(p, index, d).c_str());
    }
    if (std::isnan(d)) return; // refused: the value stays
    if (p.isProgress(index)) instance->progress = std::fmin(std::fmax(d, 0.0), 1.0);
    else instance->values[static_cast<size_t>(index)] = valueOf(p.op->params()[static_cast<size_t>(index)], d);
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    auto *instance = static_cast<Instance *>(handle);
    Plugin &p = plugin();
    if (!instance || index < 0 || index >= p.frei0rCount()) return;
    double &d = *static_cast<double *>(param);
    if (p.isProgress(index)) d = instance->progress;
    else d = doubleOf(p.op->params()[static_cast<size_t>(index)], instance->values[static_cast<size_t>(index)]);
}

// The time argument is not read: the progress parameter places the frame in
// the run, so hosts animate that parameter instead.
void f0r_update(f0r_instance_t handle, double, const uint32_t *inframe, uint32_t *outframe) {
    if (handle && inframe && outframe) update(*static_cast<Instance *>(handle), inframe, nullptr, outframe);
}

void f0r_update2(f0r_instance_t handle, double, const uint32_t *inframe1, const uint32_t *inframe2, const uint32_t *,
                 uint32_t *outframe) {
    if (handle && inframe1 && outframe) update(*static_cast<Instance *>(handle), inframe1, inframe2, outframe);
}
