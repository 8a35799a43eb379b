/*
 * Turns command-line settings into operator values and keyframes, picks the output's format, and
 * drives a run's read, render and write stages. An Output splits its work in two: encode() makes a
 * frame's bytes without touching a file, and write() sends them on in frame order. runShape()
 * weighs cores, frame size and memory to settle the number of render threads and the window of
 * frames in flight, and runPipeline() then runs the caller's stages within that shape. Files are
 * opened through the run's OutputSet, and committing them is left to the caller, after finish().
 */
#include "pipeline.h"

#include "progress.h"

#include "op_registry.h"
#include "opkit/convert.h"
#include "opkit/instances.h"
#include "opkit/interrupt.h"
#include "opkit/ordered.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace ophost {

using opkit::Error;
using opkit::Frame;

// ---- Values -----------------------------------------------------------------

Values parseValues(const opkit::Operator &op, const std::vector<std::pair<std::string, std::string>> &sets) {
    // Each entry points at a Param owned by `op`, so the result is of use only while that operator
    // lives.
    Values values;
    // A name or value the operator does not have is the command line's fault.
    try {
        for (const auto &[key, text] : sets) {
            const opkit::Param &param = op.param(key);
            values.emplace_back(&param, op.parseValue(param, text));
        }
    } catch (const opkit::Error &error) {
        throw UsageError(error.what());
    }
    return values;
}

// Hands the stored Param over as it is, with no search by number such as applyAnimation() makes,
// so the values should have been parsed against this same instance. They are set in the order
// given: of two for one parameter, the later is set last.
void setValues(const opkit::Operator &op, const Values &values) {
    for (const auto &[param, value] : values) op.set(*param, value);
}

// Needs at least one key, with frames strictly rising, as parseAnimation() makes them. Frames
// before the first key take its value and frames after the last key take the last value; there is
// no extrapolation.
int32_t Keyframed::at(int64_t frame) const {
    // Finds the first key later than `frame`, so a frame that falls on a key has that key on its
    // left and gets its exact value.
    auto next = std::upper_bound(keys.begin(), keys.end(), frame,
                                 [](int64_t f, const std::pair<int64_t, int32_t> &key) { return f < key.first; });
    if (next == keys.begin()) return keys.front().second;
    if (next == keys.end()) return keys.back().second;
    const auto [f0, v0] = *(next - 1);
    const auto [f1, v1] = *next;
    // Numbers between two choices mean nothing, so a choice holds the earlier key's value until
    // the next key is reached.
    if (param->isChoice()) return v0;
    // Widened before subtracting, since the difference of two int32_t values may not fit in one.
    // The divisor is above zero because no two keys share a frame.
    const int64_t num = (static_cast<int64_t>(v1) - v0) * (frame - f0), den = f1 - f0;
    // Rounds the change to the nearest whole number, halves away from zero, in integers alone.
    // Keys 10 at frame 0 and 20 at frame 4 give, at frame 1, num 10 and den 4, so step is 24 / 8 =
    // 3 and the value 13. The same keys falling from 20 to 10 give 17.
    const int64_t step = (2 * (num < 0 ? -num : num) + den) / (2 * den);
    return static_cast<int32_t>(v0 + (num < 0 ? -step : step));
}

// An '@' anywhere in the value makes a setting animated. Both lists keep the order of the command
// line.
SplitSets splitAnimated(const std::vector<std::pair<std::string, std::string>> &sets) {
    SplitSets split;
    for (const auto &set : sets)
        (set.second.find('@') != std::string::npos ? split.animated : split.plain).push_back(set);
    return split;
}

// Splits each text at its commas and each piece at its '@': "10@0,20@4" becomes the keys (0, 10)
// and (4, 20). The result points at the Params of `op`, which has to outlive it.
Animation parseAnimation(const opkit::Operator &op, const std::vector<std::pair<std::string, std::string>> &animated,
                         opkit::Rate rate) {
    Animation animation;
    for (const auto &[key, text] : animated) {
        Keyframed keyframed;
        keyframed.param = &op.param(key);
        // The test is <= so that an empty text, or the empty piece after a trailing comma, still
        // goes round once and is refused for having no '@'. After the last piece `at` is one past
        // the size, which ends the loop.
        for (size_t at = 0; at <= text.size();) {
            const size_t comma = std::min(text.find(',', at), text.size());
            const std::string piece = text.substr(at, comma - at);
            const size_t sign = piece.rfind('@');
            const std::optional<RunTime> when =
                sign == std::string::npos ? std::nullopt : parseRunTime(piece.substr(sign + 1));
            if (!when)
                throw UsageError("--set " + key + " takes VALUE or keyframes VALUE@FRAME,VALUE@SECONDSs,..., not '" +
                                 text + "'");
            const int64_t frame = when->at(rate);
            // Compared as frames, after conversion, so two different times that land on one frame
            // are refused too. Keyframed::at() relies on this order for its search and its
            // division.
            if (!keyframed.keys.empty() && frame <= keyframed.keys.back().first)
                throw UsageError("--set " + key + ": keyframes go in order of time, one to a frame: '" + text + "'");
            keyframed.keys.emplace_back(frame, op.parseValue(*keyframed.param, piece.substr(0, sign)));
            at = comma + 1;
        }
        animation.push_back(std::move(keyframed));
    }
    return animation;
}

// Sets every animated parameter afresh from the frame number alone, so an instance may be given
// frames in any order, with gaps, as happens when several threads share a run.
void applyAnimation(const opkit::Operator &instance, const Animation &animation, int64_t frame) {
    for (const Keyframed &keyframed : animation) {
        // Each instance has parameters of its own, found by number.
        for (const opkit::Param &param : instance.params())
            if (param.number == keyframed.param->number) instance.set(param, keyframed.at(frame));
    }
}

// Lists a value for every parameter, in the operator's own order: the current one unless `values`
// has another, the last one winning. The operator itself is not changed. Parameters are matched by
// address, so `values` must come from this same instance.
bool dependsOnLength(const opkit::Operator &op, const Values &values) {
    std::vector<int32_t> inOrder;
    for (const opkit::Param &param : op.params()) {
        int32_t value = *param.slot;
        for (const auto &[set, v] : values)
            if (set == &param) value = v;
        inOrder.push_back(value);
    }
    return opregistry::dependsOnLength(op.name(), inOrder);
}

// ---- Output -----------------------------------------------------------------

void checkVideoOptions(const RenderOptions &options, bool videoOutput, const std::string &notOne) {
    if (videoOutput) return;
    // An empty text or a zero counts as not given. The crf is an optional, so a crf of 0 does
    // count as given.
    const std::pair<bool, const char *> given[] = {{!options.codec.empty(), "--codec"},
                                                   {options.crf.has_value(), "--crf"},
                                                   {options.bitrate != 0, "--bitrate"},
                                                   {!options.preset.empty(), "--preset"},
                                                   {!options.tune.empty(), "--tune"},
                                                   {!options.profile.empty(), "--profile"},
                                                   {options.gop != 0, "--gop"},
                                                   {!options.encoderOptions.empty(), "--encoder-option"},
                                                   {!options.audioCodec.empty(), "--audio-codec"},
                                                   {options.audioBitrate != 0, "--audio-bitrate"}};
    for (const auto &[set, name] : given)
        if (set) throw UsageError(std::string(name) + " sets the encoding of a video file output, and " + notOne);
}

// A given format stands in for the whole name: "out" with format "png" is judged as ".png", and
// "-" with a format is judged by that format rather than as y4m.
OutputKind outputKind(const std::string &path, const std::string &format) {
    const std::string name = format.empty() ? path : "." + format;
    if (opkit::isVideoOutput(name)) return OutputKind::Video;
    if (name == "-" || name.ends_with(".y4m")) return OutputKind::Y4m;
    if (name.ends_with(".png")) return OutputKind::Png;
    if (name.ends_with(".packed")) return OutputKind::Packed;
    if (name.ends_with(".planar")) return OutputKind::Planar;
    // Tried last, so a pipe whose name ends in .png gets PNG, while /dev/stdout, which has no
    // known ending, gets y4m.
    if (isStream(path)) return OutputKind::Y4m;
    throw Error("cannot tell the output format of " + path +
                " (name it .png, .y4m, .packed, .planar, .mp4, .mkv, .mov, .webm, .avi or .nut, give --format, or - "
                "for a stream)");
}

// Fills in all but the frame range: `first`, `last` and `known`, which the Output constructor
// reads, are not set here.
OutputRequest outputRequest(const RenderOptions &options, const Source &source0, int32_t width, int32_t height) {
    OutputRequest request;
    request.path = options.output;
    request.format = options.format;
    request.width = width;
    request.height = height;
    request.matrix = options.matrix;
    // Starts from the first source's header, so whatever is not overwritten below, such as its
    // rate when no rate was asked for, carries over to the output.
    request.y4m = source0.y4m().value_or(opkit::Y4mHeader{});
    request.y4m.width = width;
    request.y4m.height = height;
    // The chroma asked for comes first, then that of a y4m source, then 4:4:4.
    request.y4m.chroma = options.chroma.value_or(source0.y4m() ? source0.y4m()->chroma : opkit::Chroma::C444);
    if (options.rate) request.y4m.rate = options.rate->text();
    opkit::VideoSettings &video = request.video;
    video.codec = options.codec;
    video.crf = options.crf;
    video.bitrate = options.bitrate;
    video.chroma = options.chroma;
    video.matrix = options.matrix;
    video.rate = runRate(options, source0);
    if (!options.format.empty()) video.container = "." + options.format;
    video.preset = options.preset;
    video.tune = options.tune;
    video.profile = options.profile;
    video.gop = options.gop;
    video.encoderOptions = options.encoderOptions;
    video.audioCodec = options.audioCodec;
    video.audioBitrate = options.audioBitrate;
    // How the first source's picture is to be shown: its pixel aspect,
    // colour tags, field order and rotation (the operators see the pixels
    // as stored; the display matrix turns the result as it turned them).
    if (const std::optional<opkit::VideoInfo> &info = source0.video()) {
        video.sar = info->sar;
        video.colour = info->colour;
        video.fieldOrder = info->fieldOrder;
        video.displayMatrix = info->displayMatrix;
    }
    return request;
}

namespace {

// What writePng writes, kept in memory, so that frames can be encoded on
// the render threads and written in order.
std::vector<uint8_t> pngBytes(const opkit::RgbaImage &image, const std::string &name) {
    // open_memstream allocates this buffer and leaves it to the caller to free. The pointer and
    // size can be relied on only after a flush or close, so both paths below close the stream
    // before touching `data`.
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
    // A memory stream fails to close when its buffer cannot grow, so this is reported as being out
    // of memory.
    if (!closed) throw std::bad_alloc();
    return bytes;
}

} // namespace

// Refuses names that do not suit the format, and opens the output, before any frame is rendered.
// Numbered files are only claimed here; write() opens them one by one.
Output::Output(const OutputRequest &request, OutputSet &outputs)
        : path_(request.path), kind_(outputKind(request.path, request.format)), matrix_(request.matrix),
          outputs_(outputs) {
    numbered_ = path_ != "-" && hasField(path_);
    const std::string shownName = path_ == "-" ? "standard output" : path_;
    if (kind_ == OutputKind::Video) {
        if (numbered_) throw Error("a video file is one stream; " + path_ + " has a number field");
        if (path_ == "-" && isatty(STDOUT_FILENO))
            throw Error("refusing to write a video stream to a terminal; pipe it or give a file name");
        OutputFile &file = path_ == "-" ? outputs_.openStandardOutput() : outputs_.open(path_, "-o");
        video_ = opkit::video().openWriter(file.file(), shownName, request.width, request.height, request.video);
        if (!video_->notice().empty()) std::fprintf(stderr, "ophost: %s\n", video_->notice().c_str());
        return;
    }
    const int64_t count = request.last - request.first;
    if (kind_ == OutputKind::Y4m && numbered_)
        throw Error("a YUV4MPEG2 output is one stream; " + path_ + " has a number field");
    // With the length unknown, `count` cannot show that there is just one frame, so a plain PNG
    // name is refused outright.
    if (kind_ == OutputKind::Png && !numbered_ && !request.known)
        throw Error("a stream's frames need a numbered PNG name such as out_%04d.png, not " + path_);
    if (kind_ == OutputKind::Png && !numbered_ && count > 1)
        throw Error("a run of " + std::to_string(count) +
                    " frames needs a numbered PNG name such as out_%04d.png, not " + path_);
    if (kind_ == OutputKind::Planar) opkit::checkRawWidth(opkit::RawLayout::Planar, request.width, path_);
    if (kind_ == OutputKind::Y4m) {
        FILE *stream = nullptr;
        if (path_ == "-") {
            if (isatty(STDOUT_FILENO))
                throw Error("refusing to write a YUV4MPEG2 stream to a terminal; pipe it or give a file name");
            stream = outputs_.openStandardOutput().file();
        } else {
            // The name has no field at this point, so the 0 goes unused; the call is there to turn
            // "%%" into "%".
            stream = outputs_.open(numberedName(path_, 0), "-o").file();
        }
        // Kept as a member because encode() needs the same header for each frame that the writer
        // was opened with.
        y4mHeader_ = request.y4m;
        y4m_ = std::make_unique<opkit::Y4mWriter>(stream, y4mHeader_, shownName);
    } else if (!numbered_) {
        single_ = &outputs_.open(numberedName(path_, 0), "-o");
    } else {
        // Every name now, so that a folder in the way or an unwritable
        // place fails before any render (a stream's run: the first).
        outputs_.claimNumbered(path_, request.first, request.known ? request.last : request.first + 1, "-o");
    }
}

// Only fills `bytes`, which belongs to the caller, and writes to no file, so frames can be encoded
// out of order and handed to write() in order.
void Output::encode(int64_t index, const Frame &frame, std::vector<uint8_t> &bytes) const {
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

// Takes packed pixels whose rows follow each other without gaps. Y4m, PNG and packed output are
// made straight from them, which spares building a Frame.
void Output::encode(int64_t index, const uint32_t *pixels, int32_t width, int32_t height,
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
    // These two encoders take a Frame, so the pixels are copied into one and passed to the other
    // overload.
    case OutputKind::Planar: {
        Frame frame(width, height);
        // An empty picture may have a null data pointer, which memcpy does not allow even for zero
        // bytes.
        if (count) std::memcpy(frame.pixels.data(), pixels, count * 4);
        encode(index, frame, bytes);
        return;
    }
    }
}

// Must be called in frame order: y4m, video and an unnumbered raw file are each one run of bytes,
// with every frame added after the one before.
void Output::write(int64_t index, const std::vector<uint8_t> &bytes) {
    if (y4m_) return y4m_->writeEncoded(bytes);
    if (video_) return video_->writeEncoded(bytes);
    OutputFile &file = numbered_ ? outputs_.open(numberedName(path_, index), "-o") : *single_;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size())
        throw opkit::writeFailure(file.path(), errno);
    // Closed at once, so a long numbered run does not pile up open descriptors, and a failed write
    // shows at its own frame. An unnumbered file stays open for the next frame.
    if (numbered_) file.close();
}

// Ends a video file's stream, before the outputs are committed.
void Output::finish() {
    if (video_) video_->finish();
}

// ---- The run ----------------------------------------------------------------

int32_t usableCores() {
    // Counts the cores this process is allowed to run on, which may be fewer than the machine has.
    // The call fails where the machine has more cores than cpu_set_t can hold; then the hardware
    // count is used, itself 0 when unknown and so raised to 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int32_t cores = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0
                              ? CPU_COUNT(&set)
                              : static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
    const int32_t limit = opkit::coreLimit();
    return limit > 0 ? std::min(limit, cores) : cores;
}

namespace {

// The memory the frames in flight may take: an eighth of the machine's
// memory, within 1 to 4 GiB. Each render thread holds a frame for each
// source and one for its result, and the host's pictures of one render
// (the lent sources and up to two new ones, kept for the next render); each
// frame between its reading and its writing holds the bytes read for it and
// the bytes made for the output.
struct FrameBudget {
    // `perWorker` is held by each render thread for the whole run, `perSlot` by each frame in
    // flight. mostWorkers() charges every thread for one slot as well, since a thread needs a
    // frame to work on.
    uint64_t bytes = 0, perWorker = 0, perSlot = 0;
    // At least one thread however large the frames.
    int64_t mostWorkers() const { return std::max<int64_t>(1, static_cast<int64_t>(bytes / (perWorker + perSlot))); }
};

uint64_t memoryBudget() {
    constexpr uint64_t gib = uint64_t{1} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; 8 GiB is then assumed, which comes to the lowest
    // budget, 1 GiB.
    const uint64_t physical =
        pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 8 * gib;
    return std::clamp<uint64_t>(physical / 8, gib, 4 * gib);
}

FrameBudget budgetFor(int32_t width, int32_t height, const std::vector<Source *> &sources, bool output) {
    FrameBudget budget;
    budget.bytes = memoryBudget();
    const uint64_t frame = 4 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t n = sources.size();
    // The thread's own frames, then the host's pictures. One 1920x1080 source makes a frame
    // 8,294,400 bytes and a thread 2 + 3 = 5 frames, 41,472,000 bytes. With an output slot of one
    // more frame, 1 GiB allows 21 threads.
    budget.perWorker = (n + 1) * frame + (n + 2) * frame;
    budget.perSlot = output ? frame : 0; // the output's bytes: at most a packed frame's (PNG, y4m, raw)
    for (const Source *source : sources)
        if (source->streams() && source->y4m()) budget.perSlot += opkit::y4mFrameBytes(*source->y4m());
    // Keeps the divisions by this figure, here and in windowFor(), away from zero when there is no
    // output and no streamed source.
    budget.perSlot = std::max<uint64_t>(budget.perSlot, 1);
    return budget;
}

// Frames between their reading and their writing: two for each render
// thread and one more, so one slow render does not hold the others up, as
// far as the budget left after the threads' own frames allows; never fewer
// than one for each thread and one being read.
int64_t windowFor(int32_t workers, const FrameBudget &budget) {
    const uint64_t threads = static_cast<uint64_t>(workers) * budget.perWorker;
    // Unsigned, so the difference is taken only when it cannot wrap; threads that overrun the
    // budget leave nothing.
    const uint64_t left = budget.bytes > threads ? budget.bytes - threads : 0;
    const int64_t fits = static_cast<int64_t>(std::min<uint64_t>(left / budget.perSlot, uint64_t{1} << 20));
    // With 1 GiB and the 1080p figures above, 4 threads leave room for 109 slots and get the upper
    // bound, 9; 21 threads leave room for 24, which lies between 22 and 43 and stands.
    return std::clamp<int64_t>(fits, static_cast<int64_t>(workers) + 1, 2 * static_cast<int64_t>(workers) + 1);
}

} // namespace

int32_t autoWorkers() { return std::min(usableCores(), mostAutoWorkers); }

// A `jobs` of zero or less means the automatic count. Either is cut to the number of renders and
// to what memory allows, and never falls below 1, even with no renders: 8 jobs for 3 renders give
// 3 threads.
RunShape runShape(int64_t jobs, int64_t renders, int32_t width, int32_t height, const std::vector<Source *> &sources,
                  bool output) {
    const FrameBudget budget = budgetFor(width, height, sources, output);
    const auto workers = static_cast<int32_t>(
        std::clamp<int64_t>(jobs > 0 ? jobs : autoWorkers(), 1, std::clamp<int64_t>(renders, 1, budget.mostWorkers())));
    return {workers, windowFor(workers, budget)};
}

void runPipeline(const opkit::Operator &op, const RunShape &shape, int64_t count, const std::string &label,
                 int64_t barTotal, const RunStages &stages) {
    const int32_t workers = shape.workers;
    // The caller's `op` serves as worker 0, so one copy fewer than the threads is loaded. `copies`
    // owns the others and has to live until the run is over.
    const std::vector<std::unique_ptr<opkit::Operator>> copies = opkit::loadInstances(op, workers - 1);
    std::vector<const opkit::Operator *> instances = {&op};
    for (const auto &copy : copies) instances.push_back(copy.get());

    const int64_t window = shape.window;
    std::vector<InFlight> inFlight(static_cast<size_t>(window));
    // One set for each thread, picked by worker number, so no two threads touch the same one.
    std::vector<WorkerFrames> workerFrames(static_cast<size_t>(workers));
    // The slots are reused in a ring: with a window of 9, items 0 and 9 share slot 0. This holds
    // only while no more than `window` items are in flight, so the array and run.window must have
    // the same size.
    const auto slot = [&](int64_t item) -> InFlight & { return inFlight[static_cast<size_t>(item % window)]; };

    Progress bar(label, barTotal);
    opkit::OrderedRun run;
    run.count = count;
    run.workers = workers;
    run.window = window;
    run.readOrEnd = [&](int64_t item) {
        opkit::checkInterruption();
        return stages.read(item, slot(item));
    };
    run.work = [&](int worker, int64_t item) {
        opkit::checkInterruption();
        stages.work(*instances[static_cast<size_t>(worker)], workerFrames[static_cast<size_t>(worker)], item,
                    slot(item));
    };
    // The bar moves on after the write, so it shows frames written rather than frames rendered.
    run.write = [&](int64_t item) {
        opkit::checkInterruption();
        stages.write(item, slot(item));
        bar.advance();
    };
    // The stages hold references to the slots, instances and bar of this call, so none of them may
    // still be running once this returns.
    opkit::runOrdered(run);
}

} // namespace ophost
