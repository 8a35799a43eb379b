#include "run.h"

#include "outputs.h"
#include "progress.h"
#include "sheet.h"
#include "sources.h"

#include "op_registry.h"
#include "opkit/convert.h"
#include "opkit/instances.h"
#include "opkit/interrupt.h"
#include "opkit/ordered.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace ophost {
namespace {

using opkit::Error;
using opkit::Frame;

constexpr Size defaultSize = {720, 576};

bool endsWith(const std::string &text, const char *suffix) {
    const std::string s = suffix;
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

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

// Whether the results of `op`'s renders depend on the run's length, with the
// values the run sets: the operator registry says (never, always, or while
// one choice holds one value). An operator it does not know is taken to
// depend on it, the safe side: such a run needs its length.
bool resultsDependOnRunLength(const opkit::Operator &op,
                              const std::vector<std::pair<const opkit::Param *, int32_t>> &values) {
    for (const opregistry::Operator &entry : opregistry::operators) {
        if (op.name() != entry.name) continue;
        switch (entry.length.when) {
        case opregistry::LengthUse::never: return false;
        case opregistry::LengthUse::always: return true;
        case opregistry::LengthUse::whileChoice: {
            const auto index = static_cast<size_t>(entry.length.param);
            if (index >= op.params().size()) return true;
            const opkit::Param &param = op.params()[index];
            int32_t value = *param.slot;
            for (const auto &[set, v] : values)
                if (set == &param) value = v;
            return value == entry.length.value;
        }
        }
    }
    return true;
}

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

enum class OutputKind { Png, Y4m, Packed, Planar, Video };

// By --format, else by the name; a pipe or device takes a stream, as
// standard output does.
OutputKind outputKind(const std::string &path, const std::string &format) {
    const std::string name = format.empty() ? path : "." + format;
    if (opkit::isVideoOutput(name)) return OutputKind::Video;
    if (name == "-" || endsWith(name, ".y4m")) return OutputKind::Y4m;
    if (endsWith(name, ".png")) return OutputKind::Png;
    if (endsWith(name, ".packed")) return OutputKind::Packed;
    if (endsWith(name, ".planar")) return OutputKind::Planar;
    if (isStream(path)) return OutputKind::Y4m;
    throw Error("cannot tell the output format of " + path +
                " (name it .png, .y4m, .packed, .planar, .mp4, .mkv, .mov, .webm, .avi or .nut, give --format, or - "
                "for a stream)");
}

// What writePng writes, kept in memory, so that frames can be encoded on
// the render threads and written in order.
std::vector<uint8_t> pngBytes(const opkit::RgbaImage &image, const std::string &name) {
    char *data = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&data, &size);
    if (!memory) throw std::bad_alloc();
    try {
        opkit::writePng(memory, image, name);
    } catch (...) {
        std::fclose(memory);
        std::free(data);
        throw;
    }
    const bool closed = std::fclose(memory) == 0;
    std::vector<uint8_t> bytes;
    if (closed) bytes.assign(data, data + size);
    std::free(data);
    if (!closed) throw std::bad_alloc();
    return bytes;
}

// A video file output's encoding: the codec options, the input's rate (or
// --rate) and, for a filter run, the audio of a video input copied over the
// frames the run covers (the audio beyond the last frame left out).
opkit::VideoSettings videoSettings(const RenderOptions &options, const Plan &plan, const Source &source0, bool filter) {
    opkit::VideoSettings settings;
    settings.codec = options.codec;
    settings.crf = options.crf;
    settings.bitrate = options.bitrate;
    settings.chroma = options.chroma;
    settings.matrix = options.matrix;
    settings.rate = runRate(options, source0);
    if (filter && !options.noAudio && source0.video() && source0.video()->hasAudio) {
        // The audio over the same times of the file as the frames.
        settings.audioCopy = source0.path();
        const double start = source0.video()->start;
        settings.audioFrom = start + static_cast<double>(plan.first) / settings.rate.value();
        settings.audioTo = start + static_cast<double>(plan.last) / settings.rate.value();
    }
    return settings;
}

// Where the rendered frames go.
class Output {
public:
    Output(const RenderOptions &options, const Plan &plan, const Source &source0, int32_t width, int32_t height,
           OutputSet &outputs, bool filter)
            : path_(options.output), kind_(outputKind(options.output, options.format)), matrix_(options.matrix),
              outputs_(outputs) {
        numbered_ = path_ != "-" && hasField(path_);
        if (kind_ == OutputKind::Video) {
            if (numbered_) throw Error("a video file is one stream; " + path_ + " has a number field");
            opkit::VideoSettings settings = videoSettings(options, plan, source0, filter);
            if (!options.format.empty()) settings.container = "." + options.format;
            if (path_ == "-" && isatty(STDOUT_FILENO))
                throw Error("refusing to write a video stream to a terminal; pipe it or give a file name");
            OutputFile &file = path_ == "-" ? outputs_.openStandardOutput() : outputs_.open(path_, "-o");
            video_ = std::make_unique<opkit::VideoWriter>(file.file(), path_ == "-" ? "standard output" : path_, width,
                                                          height, settings);
            return;
        }
        if (kind_ == OutputKind::Y4m && numbered_)
            throw Error("a YUV4MPEG2 output is one stream; " + path_ + " has a number field");
        if (kind_ == OutputKind::Png && !numbered_ && !plan.known)
            throw Error("a stream's frames need a numbered PNG name such as out_%04d.png, not " + path_);
        if (kind_ == OutputKind::Png && !numbered_ && plan.count() > 1)
            throw Error("a run of " + std::to_string(plan.count()) +
                        " frames needs a numbered PNG name such as out_%04d.png, not " + path_);
        if (kind_ == OutputKind::Planar) opkit::checkRawWidth(opkit::RawLayout::Planar, width, path_);
        if (kind_ == OutputKind::Y4m) {
            opkit::Y4mHeader header = source0.y4m().value_or(opkit::Y4mHeader{});
            header.width = width;
            header.height = height;
            header.chroma = options.chroma.value_or(source0.y4m() ? source0.y4m()->chroma : opkit::Chroma::C444);
            if (!options.rate.empty()) header.rate = options.rate;
            FILE *stream = nullptr;
            if (path_ == "-") {
                if (isatty(STDOUT_FILENO))
                    throw Error("refusing to write a YUV4MPEG2 stream to a terminal; pipe it or give a file name");
                stream = outputs_.openStandardOutput().file();
            } else {
                stream = outputs_.open(numberedName(path_, 0), "-o").file();
            }
            y4m_ = std::make_unique<opkit::Y4mWriter>(stream, header, path_ == "-" ? "standard output" : path_);
            y4mHeader_ = header;
        } else if (!numbered_) {
            single_ = &outputs_.open(numberedName(path_, 0), "-o");
        } else {
            // Every name now, so that a folder in the way or an unwritable
            // place fails before any render (a stream's run: the first).
            outputs_.claimNumbered(path_, plan.first, plan.known ? plan.last : plan.first + 1, "-o");
        }
    }

    // The bytes frame `index` adds to the output, into `bytes` (whose
    // storage is reused); from any thread.
    void encode(int64_t index, const Frame &frame, std::vector<uint8_t> &bytes) const {
        switch (kind_) {
        case OutputKind::Video: video_->encode(frame, bytes); return;
        case OutputKind::Y4m: opkit::Y4mWriter::encode(y4mHeader_, frame, bytes); return;
        case OutputKind::Png:
            bytes = pngBytes(opkit::toRgba(frame, matrix_), numbered_ ? numberedName(path_, index) : path_);
            return;
        case OutputKind::Packed:
            bytes.resize(frame.pixels.size() * 4);
            opkit::toPackedBytes(frame, bytes.data());
            return;
        case OutputKind::Planar: bytes = opkit::rawBytes(opkit::RawLayout::Planar, frame, path_); return;
        }
    }
    // The same from width x height packed words at `pixels` (a picture a
    // plug-in handed back, read in place).
    void encode(int64_t index, const uint32_t *pixels, int32_t width, int32_t height,
                std::vector<uint8_t> &bytes) const {
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        switch (kind_) {
        case OutputKind::Y4m: opkit::Y4mWriter::encode(y4mHeader_, pixels, bytes); return;
        case OutputKind::Png: {
            opkit::RgbaImage image;
            image.width = width;
            image.height = height;
            image.pixels.resize(count);
            opkit::packedToRgba(matrix_, pixels, static_cast<size_t>(width), image.pixels.data(),
                                static_cast<size_t>(width), width, height);
            bytes = pngBytes(image, numbered_ ? numberedName(path_, index) : path_);
            return;
        }
        case OutputKind::Packed:
            bytes.resize(count * 4);
            opkit::toPackedBytes(pixels, count, bytes.data());
            return;
        case OutputKind::Video:
        case OutputKind::Planar: {
            Frame frame(width, height);
            if (count) std::memcpy(frame.pixels.data(), pixels, count * 4);
            encode(index, frame, bytes);
            return;
        }
        }
    }

    // Writes what encode() made of frame `index`; frames in the run's order.
    void write(int64_t index, const std::vector<uint8_t> &bytes) {
        if (y4m_) return y4m_->writeEncoded(bytes);
        if (video_) return video_->writeEncoded(bytes);
        OutputFile &file = numbered_ ? outputs_.open(numberedName(path_, index), "-o") : *single_;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size())
            throw opkit::writeFailure(file.path(), errno);
        if (numbered_) file.close();
    }

    // Ends a video file's stream, before the outputs are committed.
    void finish() {
        if (video_) video_->finish();
    }

private:
    std::string path_;
    OutputKind kind_;
    opkit::Matrix matrix_;
    OutputSet &outputs_;
    OutputFile *single_ = nullptr;
    bool numbered_ = false;
    std::unique_ptr<opkit::Y4mWriter> y4m_;
    opkit::Y4mHeader y4mHeader_;
    std::unique_ptr<opkit::VideoWriter> video_;
};

} // namespace

// The cores this process may run on.
int32_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
}

namespace {

// The memory the frames in flight may take: an eighth of the machine's
// memory, within 1 to 4 GiB. Each render thread holds a frame for each
// source and one for its result, and the host's pictures of one render
// (the lent sources and up to two new ones, kept for the next render); each
// frame between its reading and its writing holds the bytes read for it and
// the bytes made for the output.
struct FrameBudget {
    uint64_t bytes = 0, perWorker = 0, perSlot = 0;
    // At least one thread however large the frames.
    int64_t mostWorkers() const { return std::max<int64_t>(1, static_cast<int64_t>(bytes / (perWorker + perSlot))); }
};

uint64_t memoryBudget() {
    constexpr uint64_t gib = uint64_t{1} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t physical =
        pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 8 * gib;
    return std::clamp<uint64_t>(physical / 8, gib, 4 * gib);
}

FrameBudget budgetFor(int32_t width, int32_t height, const std::vector<Source *> &sources, bool output) {
    FrameBudget budget;
    budget.bytes = memoryBudget();
    const uint64_t frame = 4 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t n = sources.size();
    budget.perWorker = (n + 1) * frame + (n + 2) * frame;
    budget.perSlot = output ? frame : 0; // the output's bytes: at most a packed frame's (PNG, y4m, raw)
    for (const Source *source : sources)
        if (source->streams() && source->y4m()) budget.perSlot += opkit::y4mFrameBytes(*source->y4m());
    budget.perSlot = std::max<uint64_t>(budget.perSlot, 1);
    return budget;
}

// Frames between their reading and their writing: two for each render
// thread and one more, so one slow render does not hold the others up, as
// far as the budget left after the threads' own frames allows; never fewer
// than one for each thread and one being read.
int64_t windowFor(int32_t workers, const FrameBudget &budget) {
    const uint64_t threads = static_cast<uint64_t>(workers) * budget.perWorker;
    const uint64_t left = budget.bytes > threads ? budget.bytes - threads : 0;
    const int64_t fits = static_cast<int64_t>(std::min<uint64_t>(left / budget.perSlot, uint64_t{1} << 20));
    return std::clamp<int64_t>(fits, static_cast<int64_t>(workers) + 1, 2 * static_cast<int64_t>(workers) + 1);
}

} // namespace

RunShape runShape(int64_t jobs, int64_t renders, int32_t width, int32_t height, const std::vector<Source *> &sources,
                  bool output) {
    const FrameBudget budget = budgetFor(width, height, sources, output);
    const auto workers = static_cast<int32_t>(
        std::clamp<int64_t>(jobs > 0 ? jobs : usableCores(), 1, std::clamp<int64_t>(renders, 1, budget.mostWorkers())));
    return {workers, windowFor(workers, budget)};
}

namespace {

opkit::Area previewArea(opkit::Area area, int32_t preview) {
    if (preview <= 1) return area;
    return opkit::Area{area.x / preview, area.y / preview, area.width / preview, area.height / preview};
}

} // namespace

void renderRun(const opkit::Operator &op, const RenderOptions &given, bool progress) {
    RenderOptions options = given;
    // Values first: every one is checked before any is written.
    std::vector<std::pair<const opkit::Param *, int32_t>> values;
    for (const auto &[key, text] : options.sets) {
        const opkit::Param &param = op.param(key);
        values.emplace_back(&param, op.parseValue(param, text));
    }
    if (op.isFilter() && (options.in1 || options.area1))
        throw UsageError(op.name() + " is a filter: it takes one source (no --in1 or --area1)");

    const std::string input0 = options.in0.value_or("pattern:bars");
    const std::string input1 = options.in1.value_or("pattern:rings");
    if (!op.isFilter() && input0 == "-" && input1 == "-") throw UsageError("only one input can read standard input");
    options.matrix =
        runMatrix(options, op.isFilter() ? std::vector<std::string>{input0} : std::vector<std::string>{input0, input1});
    // A stream without --frames is read as it comes unless the run needs
    // its length.
    std::string why;
    if (resultsDependOnRunLength(op, values)) why = op.name() + "'s frames depend on the run's length";
    else if (!options.sheet.empty()) why = "a contact sheet spaces its frames over the run's length";
    else if (options.range) why = "--range needs the run's length";
    else if (options.countOnly) why = "--count-frames counts them";
    const StreamUse streams = options.frames || options.position || options.length ? StreamUse::WithFrames
                              : options.spool                                      ? StreamUse::Spooled
                              : !why.empty()                                       ? StreamUse::Refused
                                                                                   : StreamUse::AsItComes;
    // A video input is shown at --rate, its frames repeated or dropped by
    // their times.
    std::optional<opkit::Rate> askedRate;
    if (opkit::Rate rate; !options.rate.empty() && parseRate(options.rate, rate)) askedRate = rate;
    std::unique_ptr<Source> source0, source1;
    // Files first: a pattern takes their size unless --size says otherwise.
    const bool pattern0 = sourceKind(input0) == SourceKind::Pattern;
    if (!pattern0) source0 = openSource(input0, options.size, defaultSize, options.matrix, streams, why, askedRate);
    if (!op.isFilter()) {
        const Size fallback = source0 ? Size{source0->width(), source0->height()} : defaultSize;
        source1 = openSource(input1, options.size, fallback, options.matrix, streams, why, askedRate);
    }
    if (pattern0) {
        const Size fallback = source1 ? Size{source1->width(), source1->height()} : defaultSize;
        source0 = openSource(input0, options.size, fallback, options.matrix, streams, why, askedRate);
    }
    std::vector<Source *> sources = {source0.get()};
    if (source1) sources.push_back(source1.get());
    std::vector<std::string> inputPaths;
    for (Source *source : sources)
        if (!source->path().empty()) inputPaths.push_back(source->path());

    const Plan plan = planRun(options, sources);
    if (options.countOnly) {
        std::printf("%lld\n", static_cast<long long>(plan.count()));
        return;
    }
    const int32_t preview = options.preview;
    Feed feed0(*source0, preview);
    std::optional<Feed> feed1;
    if (source1) feed1.emplace(*source1, preview);

    opkit::RenderRequest request;
    request.length = plan.length;
    request.reduced = options.reduced || preview > 0;
    request.scaleMultiplier = static_cast<int16_t>(preview > 0 ? preview : options.scale ? options.scale->first : 1);
    request.scaleDivisor = static_cast<int16_t>(preview > 0 ? 1 : options.scale ? options.scale->second : 1);
    if (options.area) request.area0 = previewArea(*options.area, preview);
    if (options.area1) request.area1 = previewArea(*options.area1, preview);

    // Check the whole run before anything is written: the frames stay one
    // size, so the first frames and the largest position tell.
    const std::shared_ptr<const Frame> first0 = feed0.first(plan.first);
    const std::shared_ptr<const Frame> first1 = feed1 ? feed1->first(plan.first) : nullptr;
    request.source0 = first0.get();
    request.source1 = first1.get();
    if (preview > 1 && (request.source0->width == 0 || request.source0->height == 0))
        throw Error("--preview " + std::to_string(preview) + " leaves nothing of a " +
                    std::to_string(source0->width()) + "x" + std::to_string(source0->height()) + " picture");
    if (request.area0 && (request.area0->width == 0 || request.area0->height == 0))
        throw Error("--preview " + std::to_string(preview) + " leaves nothing of the area");
    request.position = static_cast<uint32_t>(plan.known ? plan.last - 1 : plan.first);
    opkit::checkRequest(op, request);

    const int32_t width = request.source0->width, height = request.source0->height;
    // Options the outputs cannot honour are refused before anything is
    // written.
    const OutputKind kind = options.output.empty() ? OutputKind::Png : outputKind(options.output, options.format);
    const bool streamOutput = !options.output.empty() && (kind == OutputKind::Y4m || kind == OutputKind::Video);
    const std::string notOne =
        options.output.empty() ? std::string("there is no -o") : "-o " + options.output + " is not one";
    if (options.chroma && !streamOutput)
        throw UsageError("--chroma sets the colourspace of a YUV4MPEG2 or video output, and " + notOne);
    if (!options.rate.empty() && !streamOutput)
        throw UsageError("--rate sets the frame rate of a YUV4MPEG2 or video output, and " + notOne);
    if (!options.sheet.empty() && !endsWith(options.sheet, ".png") && !isStream(options.sheet))
        throw UsageError("--sheet writes a PNG: name it .png (or give a pipe or device), not " + options.sheet);
    OutputSet outputs(inputPaths);
    // Every destination is checked before anything is written to any.
    if (!options.sheet.empty()) outputs.claim(options.sheet, "--sheet");
    std::optional<Output> output;
    if (!options.output.empty()) output.emplace(options, plan, *source0, width, height, outputs, op.isFilter());
    OutputFile *sheetFile = nullptr;
    std::optional<Sheet> sheet;
    std::vector<int64_t> sheetFrames;
    if (!options.sheet.empty()) {
        sheetFile = &outputs.open(options.sheet, "--sheet");
        for (int64_t k : evenlySpaced(plan.count(), options.sheetFrames ? options.sheetFrames : 12))
            sheetFrames.push_back(plan.first + k);
        sheet.emplace(width, height, static_cast<int32_t>(sheetFrames.size()) + (options.sheetWithSource ? 1 : 0),
                      options.matrix);
        if (options.sheetWithSource) sheet->add(*first0);
    }

    for (const auto &[param, value] : values) op.set(*param, value);

    // The renders: every frame of the plan into the output, or only the
    // sheet's frames.
    const int64_t renders = output ? plan.count() : static_cast<int64_t>(sheetFrames.size());
    const auto indexOf = [&](int64_t item) {
        return output ? plan.first + item : sheetFrames[static_cast<size_t>(item)];
    };
    const auto onSheet = [&](int64_t index) {
        return std::binary_search(sheetFrames.begin(), sheetFrames.end(), index);
    };

    // Each render thread has an instance of the plug-in of its own, the
    // first the one loaded already; the others hold the same values.
    // As many threads as asked for, as the run has frames, and as the
    // memory budget holds.
    const RunShape shape = runShape(options.jobs, renders, width, height, sources, output.has_value());
    const int32_t workers = shape.workers;
    const std::vector<std::unique_ptr<opkit::Operator>> copies = opkit::loadInstances(op, workers - 1);
    std::vector<const opkit::Operator *> instances = {&op};
    for (const auto &copy : copies) instances.push_back(copy.get());

    // A frame between its reading and its writing; a few of them for each
    // render thread, so one slow render does not hold the others up. Each
    // slot keeps its buffers from one frame to the next, and each render
    // thread its frames, so a run allocates no frame storage once every
    // slot and thread has been used.
    struct InFlight {
        Taken taken0, taken1;
        std::vector<uint8_t> bytes;
        std::optional<Frame> sheetFrame;
    };
    struct Worker {
        Frame source0, source1, result;
        std::shared_ptr<const Frame> shrunk0, shrunk1;
    };
    const int64_t window = shape.window;
    std::vector<InFlight> inFlight(static_cast<size_t>(window));
    std::vector<Worker> workerFrames(static_cast<size_t>(workers));
    const auto slot = [&](int64_t item) -> InFlight & { return inFlight[static_cast<size_t>(item % window)]; };

    Progress bar(op.name(), progress && plan.known ? renders : 0);
    opkit::OrderedRun run;
    run.count = renders;
    run.workers = workers;
    run.window = window;
    run.readOrEnd = [&](int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        if (!feed0.read(indexOf(item), frame.taken0)) return false;
        return !feed1 || feed1->read(indexOf(item), frame.taken1);
    };
    run.work = [&](int worker, int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        Worker &own = workerFrames[static_cast<size_t>(worker)];
        const int64_t index = indexOf(item);
        opkit::RenderRequest one = request;
        one.position = static_cast<uint32_t>(index);
        const opkit::Operator &instance = *instances[static_cast<size_t>(worker)];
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
                if (onSheet(index)) {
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
        if (onSheet(index)) frame.sheetFrame = own.result;
    };
    run.write = [&](int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        if (output) output->write(indexOf(item), frame.bytes);
        if (frame.sheetFrame) sheet->add(*frame.sheetFrame);
        frame.sheetFrame.reset();
        bar.advance();
    };
    opkit::runOrdered(run);

    if (sheet) {
        opkit::writePng(sheetFile->file(), sheet->image(), options.sheet);
        sheetFile->close();
    }
    if (output) output->finish();
    outputs.commit();
}

} // namespace ophost
