#include "run.h"

#include "outputs.h"
#include "pipeline.h"
#include "sheet.h"
#include "sources.h"

#include "opkit/convert.h"
#include "opkit/render.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace ophost {
namespace {

using opkit::Error;
using opkit::Frame;

// The frames of the run to render: indices first .. last - 1 of a run of
// `length`, frame i at position i. A single render is the one frame at its
// position, so a numbered output name carries the position.
struct Plan {
    int64_t first = 0, last = 1;
    uint32_t length = 1;
    // False for a filter's run over a stream read as it comes: the run ends
    // where the stream does (last is only an upper bound) and the length is
    // a stand-in the results do not depend on.
    bool known = true;
    int64_t count() const { return last - first; }
};

Plan planRun(const RenderOptions &options, const std::vector<Source *> &sources) {
    Plan plan;
    if (options.position || options.length) {
        plan.first = options.position.value_or(0);
        plan.last = plan.first + 1;
        plan.length = static_cast<uint32_t>(options.length.value_or(1));
        for (Source *source : sources)
            if (source->frames() > 1 && plan.first >= source->frames())
                throw Error(source->name() + " has " + std::to_string(source->frames()) + " frames, none at position " +
                            std::to_string(plan.first));
        return plan;
    }
    if (!options.frames)
        for (Source *source : sources)
            if (source->frames() < 0) {
                // A stream read as it comes: positions as they come, of a
                // length the results do not depend on.
                plan.last = std::numeric_limits<int64_t>::max();
                plan.length = opkit::maxPosition;
                plan.known = false;
                return plan;
            }
    int64_t frames = 0;
    if (options.frames) {
        frames = *options.frames;
        for (Source *source : sources)
            if (source->frames() > 1 && source->frames() < frames)
                throw Error(source->name() + " has " + std::to_string(source->frames()) + " frames; the run needs " +
                            std::to_string(frames));
    } else {
        // The videos set the run's length; with two of different lengths,
        // the shorter.
        for (Source *source : sources)
            if (source->frames() > 1) frames = frames ? std::min(frames, source->frames()) : source->frames();
        if (frames == 0) frames = 1;
    }
    plan.last = frames;
    plan.length = frames == 1 ? 1u : static_cast<uint32_t>(frames - 1);
    if (options.range) {
        if (options.range->second > frames)
            throw Error("--range " + std::to_string(options.range->first) + ":" +
                        std::to_string(options.range->second) + " goes past the run's " + std::to_string(frames) +
                        " frames");
        plan.first = options.range->first;
        plan.last = options.range->second;
    }
    return plan;
}

// The run's sources: --in0, and --in1 for a transition, opened as the run
// needs them: a stream without --frames is read as it comes unless the run
// needs its length.
struct Inputs {
    std::unique_ptr<Source> source0, source1;
    std::vector<Source *> all() const {
        std::vector<Source *> sources = {source0.get()};
        if (source1) sources.push_back(source1.get());
        return sources;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> paths;
        for (const Source *source : all())
            if (!source->path().empty()) paths.push_back(source->path());
        return paths;
    }
};

// --in0 and, for a transition, --in1, or the built-in pictures in their place.
std::vector<std::string> inputNames(const opkit::Operator &op, const RenderOptions &options) {
    std::vector<std::string> names = {options.in0.value_or("pattern:bars")};
    if (!op.isFilter()) names.push_back(options.in1.value_or("pattern:rings"));
    return names;
}

Inputs openInputs(const opkit::Operator &op, const RenderOptions &options, const Values &values) {
    const std::vector<std::string> names = inputNames(op, options);
    const std::string &input0 = names[0];
    std::string why;
    if (dependsOnLength(op, values)) why = op.name() + "'s frames depend on the run's length";
    else if (!options.sheet.empty()) why = "a contact sheet spaces its frames over the run's length";
    else if (options.range) why = "--range needs the run's length";
    else if (options.countOnly) why = "--count-frames counts them";
    const StreamUse streams = options.frames || options.position || options.length ? StreamUse::WithFrames
                              : options.spool                                      ? StreamUse::Spooled
                              : !why.empty()                                       ? StreamUse::Refused
                                                                                   : StreamUse::AsItComes;
    // A video input is shown at --rate, its frames repeated or dropped by
    // their times.
    Inputs inputs;
    // Files first: a pattern takes their size unless --size says otherwise.
    const bool pattern0 = sourceKind(input0) == SourceKind::Pattern;
    if (!pattern0)
        inputs.source0 = openSource(input0, options.size, defaultSize, options.matrix, streams, why, options.rate);
    if (!op.isFilter()) {
        const Size fallback = inputs.source0 ? Size{inputs.source0->width(), inputs.source0->height()} : defaultSize;
        inputs.source1 = openSource(names[1], options.size, fallback, options.matrix, streams, why, options.rate);
    }
    if (pattern0) {
        const Size fallback = inputs.source1 ? Size{inputs.source1->width(), inputs.source1->height()} : defaultSize;
        inputs.source0 = openSource(input0, options.size, fallback, options.matrix, streams, why, options.rate);
    }
    return inputs;
}

// A preview's pictures for a video file output: at most the size its
// encoder takes (libx264 at 4:2:0 takes even sizes only, so --preview 9 of
// 1920x1080 renders 212x120, not 213x120).
std::optional<Size> previewLimit(const RenderOptions &options, const Source &source0) {
    if (options.preview <= 1 || options.output.empty() ||
        outputKind(options.output, options.format) != OutputKind::Video)
        return std::nullopt;
    const int32_t width = std::max(1, source0.width() / options.preview),
                  height = std::max(1, source0.height() / options.preview);
    const OutputRequest request = outputRequest(options, source0, width, height);
    const auto [w, h] = opkit::video().encodableSize(options.output, width, height, request.video);
    return Size{w, h};
}

// A preview's area: the full-size one shrunk, within the picture (which
// may have lost its last column or row to the encoder).
opkit::Area previewArea(opkit::Area area, int32_t preview, const opkit::Frame &picture) {
    if (preview <= 1) return area;
    area = opkit::Area{area.x / preview, area.y / preview, area.width / preview, area.height / preview};
    area.width = std::clamp(picture.width - area.x, 0, area.width);
    area.height = std::clamp(picture.height - area.y, 0, area.height);
    return area;
}

// The request every render of the run starts from, checked for the whole
// run before anything is written: the frames stay one size, so the first
// frames (`first0`, `first1`) and the largest position tell.
opkit::RenderRequest runRequest(const opkit::Operator &op, const RenderOptions &options, const Plan &plan,
                                const Source &source0, const Frame *first0, const Frame *first1) {
    const int32_t preview = options.preview;
    opkit::RenderRequest request;
    request.length = plan.length;
    request.reduced = options.reduced || preview > 0;
    request.scaleMultiplier = static_cast<int16_t>(preview > 0 ? preview : options.scale ? options.scale->first : 1);
    request.scaleDivisor = static_cast<int16_t>(preview > 0 ? 1 : options.scale ? options.scale->second : 1);
    if (options.area) request.area0 = previewArea(*options.area, preview, *first0);
    if (options.area1) request.area1 = previewArea(*options.area1, preview, *first0);
    request.source0 = first0;
    request.source1 = first1;
    if (preview > 1 && (first0->width == 0 || first0->height == 0))
        throw Error("--preview " + std::to_string(preview) + " leaves nothing of a " + std::to_string(source0.width()) +
                    "x" + std::to_string(source0.height()) + " picture");
    if (request.area0 && (request.area0->width == 0 || request.area0->height == 0))
        throw Error("--preview " + std::to_string(preview) + " leaves nothing of the area");
    request.position = static_cast<uint32_t>(plan.known ? plan.last - 1 : plan.first);
    opkit::checkRequest(op, request);
    return request;
}

// Options the outputs cannot honour are refused before anything is
// written.
void checkOutputOptions(const RenderOptions &options) {
    const OutputKind kind = options.output.empty() ? OutputKind::Png : outputKind(options.output, options.format);
    const bool streamOutput = !options.output.empty() && (kind == OutputKind::Y4m || kind == OutputKind::Video);
    const std::string notOne =
        options.output.empty() ? std::string("there is no -o") : "-o " + options.output + " is not one";
    if (options.chroma && !streamOutput)
        throw UsageError("--chroma sets the colourspace of a YUV4MPEG2 or video output, and " + notOne);
    if (options.rate && !streamOutput)
        throw UsageError("--rate sets the frame rate of a YUV4MPEG2 or video output, and " + notOne);
    checkVideoOptions(options, !options.output.empty() && kind == OutputKind::Video, notOne);
    if (options.sheetFrames && options.sheet.empty())
        throw UsageError("--sheet-frames sets the frames of a contact sheet, and there is no --sheet");
    if (options.sheetLabels != SheetLabels::None && options.sheet.empty())
        throw UsageError("--sheet-labels labels the pictures of a contact sheet, and there is no --sheet");
    if (!options.sheet.empty() && !options.sheet.ends_with(".png") && !isStream(options.sheet))
        throw UsageError("--sheet writes a PNG: name it .png (or give a pipe or device), not " + options.sheet);
}

// -o: the frames of the plan, and for a filter's video output the audio,
// subtitles, chapters and tags of a video --in0 over the times the run's
// frames cover.
Output openOutput(const RenderOptions &options, const Plan &plan, const Source &source0, int32_t width, int32_t height,
                  bool filter, OutputSet &outputs) {
    OutputRequest request = outputRequest(options, source0, width, height);
    request.first = plan.first;
    request.last = plan.last;
    request.known = plan.known;
    opkit::VideoSettings &video = request.video;
    if (filter && source0.video() && (!options.noAudio || !options.noMetadata)) {
        // Its audio, other tracks, chapters and tags over the same times of
        // the file as the frames (a whole run's too: audio beyond the last
        // frame is left out).
        video.copyFrom = source0.path();
        video.copyAudio = !options.noAudio;
        video.copyMetadata = !options.noMetadata;
        const double start = source0.video()->start;
        video.from = start + static_cast<double>(plan.first) / video.rate.value();
        video.to = start + static_cast<double>(plan.last) / video.rate.value();
    }
    return Output(request, outputs);
}

// --sheet: evenly spaced frames of the plan (after the source, for the
// demo's filter sheets) as one PNG.
struct SheetOutput {
    OutputFile *file = nullptr;
    std::optional<Sheet> sheet;
    std::vector<int64_t> frames; // the run's indices, in order
    SheetLabels labels;
    opkit::Rate rate;

    SheetOutput(const RenderOptions &options, const Plan &plan, const Frame &first0, opkit::Rate runRate,
                OutputSet &outputs)
            : labels(options.sheetLabels), rate(runRate) {
        if (options.sheet.empty()) return;
        file = &outputs.open(options.sheet, "--sheet");
        for (int64_t k : evenlySpaced(plan.count(), options.sheetFrames ? options.sheetFrames : 12))
            frames.push_back(plan.first + k);
        sheet.emplace(first0.width, first0.height,
                      static_cast<int32_t>(frames.size()) + (options.sheetWithSource ? 1 : 0), options.matrix);
        if (options.sheetWithSource) sheet->add(first0);
    }
    bool holds(int64_t index) const { return std::binary_search(frames.begin(), frames.end(), index); }
    void add(int64_t index, const Frame &frame) { sheet->add(frame, sheetLabel(labels, index, rate.num, rate.den)); }
    void finish(const std::string &name) {
        if (!sheet) return;
        opkit::writePng(file->file(), sheet->image(), name);
        file->close();
    }
};

// One frame of the run on a render thread: the sources from the feeds, the
// render, its result encoded for the output and kept for the sheet.
void renderFrame(const opkit::Operator &instance, const opkit::RenderRequest &request, int64_t index, Feed &feed0,
                 Feed *feed1, WorkerFrames &own, InFlight &frame, Output *output, bool onSheet) {
    opkit::RenderRequest one = request;
    one.position = static_cast<uint32_t>(index);
    const int32_t width = request.source0->width, height = request.source0->height;
    if (instance.layout() == OPLAYOUT_PACKED && std::endian::native == std::endian::little) {
        // The sources straight into the lent pictures and the output
        // straight from the one handed back (a lent picture's bytes are
        // a little-endian word's, the frames' words).
        const auto fill = [&](int32_t k, uint32_t *pixels) {
            if (k == 0) feed0.write(index, frame.taken0, pixels, own.source0, own.shrunk0);
            else feed1->write(index, frame.taken1, pixels, own.source1, own.shrunk1);
        };
        const auto take = [&](const uint32_t *pixels) {
            if (output) output->encode(index, pixels, width, height, frame.bytes);
            if (onSheet) {
                frame.sheetFrame.emplace(width, height);
                std::memcpy(frame.sheetFrame->pixels.data(), pixels, frame.sheetFrame->pixels.size() * 4);
            }
        };
        opkit::renderPacked(instance, one, width, height, fill, take);
        return;
    }
    one.source0 = feed0.frame(index, frame.taken0, own.source0, own.shrunk0);
    one.source1 = feed1 ? feed1->frame(index, frame.taken1, own.source1, own.shrunk1) : nullptr;
    opkit::render(instance, one, own.result);
    if (output) output->encode(index, own.result, frame.bytes);
    if (onSheet) frame.sheetFrame = own.result;
}

} // namespace

void renderRun(const opkit::Operator &op, const RenderOptions &given, bool progress) {
    RenderOptions options = given;
    // Keyframed values are set for each render; the others once.
    const SplitSets split = splitAnimated(options.sets);
    const Values values = parseValues(op, split.plain);
    if (op.isFilter() && (options.in1 || options.area1))
        throw UsageError(op.name() + " is a filter: it takes one source (no --in1 or --area1)");
    const std::vector<std::string> names = inputNames(op, options);
    if (names.size() == 2) checkStreamsOnce(names[0], names[1]);
    options.matrix = runMatrix(options, names);
    const Inputs inputs = openInputs(op, options, values);
    const std::vector<Source *> sources = inputs.all();
    const opkit::Rate rate = runRate(options, *sources[0]);
    const Animation animation = parseAnimation(op, split.animated, rate);
    // Two clips of different rates pair their frames one to one unless
    // --rate shows both at one rate: said, not refused (a still run of
    // frames may want that).
    if (sources.size() == 2 && !options.rate && sources[0]->video() && sources[1]->video()) {
        const opkit::Rate r0 = sources[0]->video()->ownRate, r1 = sources[1]->video()->ownRate;
        if (static_cast<int64_t>(r0.num) * r1.den != static_cast<int64_t>(r1.num) * r0.den)
            std::fprintf(stderr,
                         "ophost: %s (%s frames a second) and %s (%s) differ in rate: their frames are paired one to "
                         "one (--rate shows both at one rate, by their frames' times)\n",
                         sources[0]->name().c_str(), r0.text().c_str(), sources[1]->name().c_str(), r1.text().c_str());
    }
    const Plan plan = planRun(options, sources);
    if (options.countOnly) {
        // With -o or --sheet, the destinations are checked as the run
        // checks them, so that a script splitting the run hears of one that
        // cannot take it before any piece runs.
        checkOutputOptions(options);
        OutputSet outputs(inputs.paths());
        if (!options.sheet.empty()) outputs.claim(options.sheet, "--sheet");
        if (!options.output.empty() && options.output != "-") {
            if (hasField(options.output)) outputs.claimNumbered(options.output, plan.first, plan.last, "-o");
            else outputs.claim(options.output, "-o");
        }
        std::printf("%lld\n", static_cast<long long>(plan.count()));
        return;
    }
    const std::optional<Size> most = previewLimit(options, *inputs.source0);
    Feed feed0(*inputs.source0, options.preview, most);
    std::optional<Feed> feed1;
    if (inputs.source1) feed1.emplace(*inputs.source1, options.preview, most);
    const std::shared_ptr<const Frame> first0 = feed0.first(plan.first);
    const std::shared_ptr<const Frame> first1 = feed1 ? feed1->first(plan.first) : nullptr;
    const opkit::RenderRequest request = runRequest(op, options, plan, *inputs.source0, first0.get(), first1.get());
    const int32_t width = request.source0->width, height = request.source0->height;

    checkOutputOptions(options);
    OutputSet outputs(inputs.paths());
    // Every destination is checked before anything is written to any.
    if (!options.sheet.empty()) outputs.claim(options.sheet, "--sheet");
    std::optional<Output> output;
    if (!options.output.empty())
        output.emplace(openOutput(options, plan, *inputs.source0, width, height, op.isFilter(), outputs));
    SheetOutput sheet(options, plan, *first0, rate, outputs);
    setValues(op, values);

    // The renders: every frame of the plan into the output, or only the
    // sheet's frames.
    const int64_t renders = output ? plan.count() : static_cast<int64_t>(sheet.frames.size());
    const auto indexOf = [&](int64_t item) {
        return output ? plan.first + item : sheet.frames[static_cast<size_t>(item)];
    };
    RunStages stages;
    stages.read = [&](int64_t item, InFlight &frame) {
        if (!feed0.read(indexOf(item), frame.taken0)) return false;
        return !feed1 || feed1->read(indexOf(item), frame.taken1);
    };
    stages.work = [&](const opkit::Operator &instance, WorkerFrames &own, int64_t item, InFlight &frame) {
        const int64_t index = indexOf(item);
        applyAnimation(instance, animation, index);
        renderFrame(instance, request, index, feed0, feed1 ? &*feed1 : nullptr, own, frame, output ? &*output : nullptr,
                    sheet.holds(index));
    };
    stages.write = [&](int64_t item, InFlight &frame) {
        if (output) output->write(indexOf(item), frame.bytes);
        if (frame.sheetFrame) sheet.add(indexOf(item), *frame.sheetFrame);
        frame.sheetFrame.reset();
    };
    const RunShape shape = runShape(options.jobs, renders, width, height, sources, output.has_value());
    runPipeline(op, shape, renders, op.name(), progress && plan.known ? renders : 0, stages);

    sheet.finish(options.sheet);
    if (output) output->finish();
    outputs.commit();
}

} // namespace ophost
