#include "join.h"

#include "outputs.h"
#include "progress.h"
#include "run.h"
#include "sources.h"

#include "opkit/instances.h"
#include "opkit/interrupt.h"
#include "opkit/ordered.h"
#include "opkit/video.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace ophost {
namespace {

using opkit::Error;
using opkit::Frame;

// The rate join's audio is mixed and encoded at.
constexpr int32_t audioRate = 48000;

int64_t secondsToFrames(double seconds, opkit::Rate rate) {
    return std::max<int64_t>(1, std::llround(seconds * rate.value()));
}

bool sameRate(opkit::Rate a, opkit::Rate b) {
    return static_cast<int64_t>(a.num) * b.den == static_cast<int64_t>(b.num) * a.den;
}

// `count` frames at rate `from` as frames at rate `to`, rounded down: B's
// length at A's rate, and the frame of B that shows at A's frame k (frames
// dropped or repeated).
int64_t convertFrames(int64_t count, opkit::Rate from, opkit::Rate to) {
    __extension__ using Wide = __int128;
    return static_cast<int64_t>(Wide{count} * to.num * from.den / (Wide{to.den} * from.num));
}

// Where the joined frames go: a video file or a YUV4MPEG2 stream.
class JoinOutput {
public:
    JoinOutput(const RenderOptions &options, const Source &a, const Source &b, int32_t width, int32_t height,
               opkit::Rate rate, std::shared_ptr<const opkit::AudioTrack> audio)
            : outputs_(inputsOf(a, b)) {
        const std::string &path = options.output;
        if (opkit::isVideoOutput(path)) {
            opkit::VideoSettings settings;
            settings.codec = options.codec;
            settings.crf = options.crf;
            settings.bitrate = options.bitrate;
            settings.chroma = options.chroma;
            settings.matrix = options.matrix;
            settings.rate = rate;
            settings.audioSamples = std::move(audio);
            video_ =
                std::make_unique<opkit::VideoWriter>(outputs_.open(path, "-o").file(), path, width, height, settings);
            return;
        }
        if (path != "-" && path.size() < 4)
            throw Error(
                "join writes a video file (.mp4, .mkv, .mov, .webm, .avi, .nut) or YUV4MPEG2 (.y4m or -), not " + path);
        if (path != "-" && path.compare(path.size() - 4, 4, ".y4m") != 0)
            throw Error(
                "join writes a video file (.mp4, .mkv, .mov, .webm, .avi, .nut) or YUV4MPEG2 (.y4m or -), not " + path);
        header_ = a.y4m().value_or(opkit::Y4mHeader{});
        header_.width = width;
        header_.height = height;
        header_.rate = rate.text();
        header_.chroma = options.chroma.value_or(a.y4m() ? a.y4m()->chroma : opkit::Chroma::C444);
        FILE *stream = nullptr;
        if (path == "-") {
            if (isatty(STDOUT_FILENO))
                throw Error("refusing to write a YUV4MPEG2 stream to a terminal; pipe it or give a file name");
            stream = outputs_.openStandardOutput().file();
        } else {
            stream = outputs_.open(path, "-o").file();
        }
        y4m_ = std::make_unique<opkit::Y4mWriter>(stream, header_, path == "-" ? "standard output" : path);
    }

    void encode(const Frame &frame, std::vector<uint8_t> &bytes) const {
        if (video_) video_->encode(frame, bytes);
        else opkit::Y4mWriter::encode(header_, frame, bytes);
    }
    void write(const std::vector<uint8_t> &bytes) {
        if (video_) video_->writeEncoded(bytes);
        else y4m_->writeEncoded(bytes);
    }
    void commit() {
        if (video_) video_->finish();
        outputs_.commit();
    }

private:
    static std::vector<std::string> inputsOf(const Source &a, const Source &b) {
        std::vector<std::string> inputs;
        for (const std::string &input : {a.path(), b.path()})
            if (!input.empty()) inputs.push_back(input);
        return inputs;
    }

    OutputSet outputs_;
    std::unique_ptr<opkit::VideoWriter> video_;
    std::unique_ptr<opkit::Y4mWriter> y4m_;
    opkit::Y4mHeader header_;
};

// A's audio, then B's from `bStart` seconds on, cross-faded linearly from
// `bStart` to `fadeEnd`, over `length` seconds in all; a clip without audio
// is silence. Nothing when neither has audio.
std::shared_ptr<const opkit::AudioTrack> mixAudio(const Source &a, const Source &b, double bStart, double fadeEnd,
                                                  double length) {
    const auto decode = [](const Source &clip) -> std::optional<opkit::AudioTrack> {
        if (!clip.video() || !clip.video()->hasAudio) return std::nullopt;
        return opkit::decodeAudio(clip.path(), audioRate, 2);
    };
    const std::optional<opkit::AudioTrack> audioA = decode(a), audioB = decode(b);
    if (!audioA && !audioB) return nullptr;
    auto mix = std::make_shared<opkit::AudioTrack>();
    mix->rate = audioRate;
    mix->channels = 2;
    const int64_t total = std::llround(length * audioRate);
    const int64_t start = std::llround(bStart * audioRate), end = std::llround(fadeEnd * audioRate);
    mix->samples.assign(static_cast<size_t>(total) * 2, 0.0f);
    const auto sample = [](const std::optional<opkit::AudioTrack> &track, int64_t at, int channel) {
        if (!track || at < 0 || at >= track->length()) return 0.0f;
        return track->samples[static_cast<size_t>(at) * 2 + static_cast<size_t>(channel)];
    };
    for (int64_t t = 0; t < total; ++t) {
        const float w = t < start ? 0.0f
                        : t >= end
                            ? 1.0f
                            : static_cast<float>(static_cast<double>(t - start) / static_cast<double>(end - start));
        for (int c = 0; c < 2; ++c)
            mix->samples[static_cast<size_t>(t) * 2 + static_cast<size_t>(c)] =
                (w < 1.0f ? sample(audioA, t, c) * (1.0f - w) : 0.0f) +
                (w > 0.0f ? sample(audioB, t - start, c) * w : 0.0f);
    }
    return mix;
}

} // namespace

void joinClips(const opkit::Operator &op, const JoinOptions &given, bool progress) {
    if (op.isFilter()) throw UsageError("join needs a transition; " + op.name() + " is a filter");
    RenderOptions options = given.render;
    std::vector<std::pair<const opkit::Param *, int32_t>> values;
    for (const auto &[key, text] : options.sets) {
        const opkit::Param &param = op.param(key);
        values.emplace_back(&param, op.parseValue(param, text));
    }
    if (given.a == "-" && given.b == "-") throw UsageError("only one clip can read standard input");
    options.matrix = runMatrix(options, {given.a, given.b});
    // A join needs each clip's length: a stream is counted in TMPDIR first.
    const std::unique_ptr<Source> a = openSource(given.a, std::nullopt, {720, 576}, options.matrix, StreamUse::Spooled);
    const std::unique_ptr<Source> b =
        openSource(given.b, std::nullopt, {a->width(), a->height()}, options.matrix, StreamUse::Spooled);

    RenderOptions noRate = options;
    noRate.rate.clear();
    const opkit::Rate rateA = runRate(noRate, *a), rateB = runRate(noRate, *b);
    const opkit::Rate outRate = runRate(options, *a);
    const int32_t width = a->width(), height = a->height();
    const std::string sizeA = std::to_string(width) + "x" + std::to_string(height);
    const std::string sizeB = std::to_string(b->width()) + "x" + std::to_string(b->height());
    const bool scaled = b->width() != width || b->height() != height;
    const bool moving = a->frames() > 1 && b->frames() > 1;
    if (!given.fit && scaled)
        throw Error("cannot join " + given.a + " (" + sizeA + ") and " + given.b + " (" + sizeB +
                    "): they differ in size (--fit scales B to A's size)");
    if (!given.fit && moving && !sameRate(rateA, rateB))
        throw Error("cannot join " + given.a + " (" + rateA.text() + " frames a second) and " + given.b + " (" +
                    rateB.text() + "): they differ in frame rate (--fit converts B's rate)");
    const bool convertRate = given.fit && moving && !sameRate(rateA, rateB);
    const int64_t framesA = a->frames();
    const int64_t framesB = convertRate ? std::max<int64_t>(1, convertFrames(b->frames(), rateB, rateA)) : b->frames();
    const auto indexOfB = [&](int64_t k) {
        return convertRate ? std::min(b->frames() - 1, convertFrames(k, rateA, rateB)) : k;
    };

    // Without --duration: one second at A's rate, or less for a short clip.
    int64_t n = given.frames    ? *given.frames
                : given.seconds ? secondsToFrames(*given.seconds, rateA)
                                : std::min({secondsToFrames(1.0, rateA), framesA, framesB});
    if (n > framesA || n > framesB) {
        const int64_t shorter = n > framesA ? framesA : framesB;
        throw Error("--duration of " + std::to_string(n) + " frames is longer than " +
                    (n > framesA ? given.a : given.b) + " (" + std::to_string(shorter) +
                    (shorter == 1 ? " frame)" : " frames)"));
    }
    const int64_t cut = framesA - n; // the first frame of the transition
    const int64_t total = framesA + framesB - n;

    opkit::RenderRequest request;
    request.length = n == 1 ? 1u : static_cast<uint32_t>(n - 1);
    const Frame probe(width, height);
    request.source0 = &probe;
    request.source1 = &probe;
    request.position = static_cast<uint32_t>(n - 1);
    opkit::checkRequest(op, request);

    std::shared_ptr<const opkit::AudioTrack> audio;
    if (opkit::isVideoOutput(options.output) && !options.noAudio) {
        audio = mixAudio(*a, *b, static_cast<double>(cut) / rateA.value(), static_cast<double>(framesA) / rateA.value(),
                         static_cast<double>(total) / rateA.value());
    }
    JoinOutput output(options, *a, *b, width, height, outRate, audio);
    for (const auto &[param, value] : values) op.set(*param, value);

    const RunShape shape = runShape(options.jobs, n, width, height, {a.get(), b.get()}, true);
    const int32_t workers = shape.workers;
    const std::vector<std::unique_ptr<opkit::Operator>> copies = opkit::loadInstances(op, workers - 1);
    std::vector<const opkit::Operator *> instances = {&op};
    for (const auto &copy : copies) instances.push_back(copy.get());

    struct InFlight {
        Taken fromA, fromB;
        std::vector<uint8_t> bytes;
    };
    const int64_t window = shape.window;
    std::vector<InFlight> inFlight(static_cast<size_t>(window));
    const auto slot = [&](int64_t item) -> InFlight & { return inFlight[static_cast<size_t>(item % window)]; };

    Progress bar("join", progress ? total : 0);
    opkit::OrderedRun run;
    run.count = total;
    run.workers = workers;
    run.window = window;
    // Each render thread's frames, their storage reused.
    struct Storage {
        Frame a, b, fitted;
        std::shared_ptr<const Frame> unused;
    };
    std::vector<Storage> storage(static_cast<size_t>(workers));
    Feed feedA(*a, 0), feedB(*b, 0);
    // A frame of B shown again (B converted to a faster rate): a stream
    // hands its bytes over once, so the reading stage keeps a copy.
    const bool repeats = convertRate && b->streams();
    int64_t lastB = -1;
    std::vector<uint8_t> lastBytes;
    run.read = [&](int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        if (item < framesA) feedA.read(item, frame.fromA);
        if (item < cut) return;
        const int64_t k = indexOfB(item - cut);
        if (repeats && k == lastB) {
            frame.fromB.bytes = lastBytes;
        } else {
            feedB.read(k, frame.fromB);
            if (repeats) lastBytes = frame.fromB.bytes;
        }
        lastB = k;
    };
    run.work = [&](int worker, int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        Storage &own = storage[static_cast<size_t>(worker)];
        const Frame *fromA = item < framesA ? feedA.frame(item, frame.fromA, own.a, own.unused) : nullptr;
        const Frame *fromB = item >= cut ? feedB.frame(indexOfB(item - cut), frame.fromB, own.b, own.unused) : nullptr;
        if (fromB && scaled) {
            own.fitted = opkit::fitFrame(*fromB, width, height);
            fromB = &own.fitted;
        }
        if (item < cut) {
            output.encode(*fromA, frame.bytes);
        } else if (item >= framesA) {
            output.encode(*fromB, frame.bytes);
        } else {
            opkit::RenderRequest one = request;
            one.source0 = fromA;
            one.source1 = fromB;
            one.position = static_cast<uint32_t>(item - cut);
            output.encode(opkit::render(*instances[static_cast<size_t>(worker)], one), frame.bytes);
        }
        frame.fromA.frame.reset();
        frame.fromB.frame.reset();
    };
    run.write = [&](int64_t item) {
        opkit::checkInterruption();
        InFlight &frame = slot(item);
        output.write(frame.bytes);
        bar.advance();
    };
    opkit::runOrdered(run);
    output.commit();
}

} // namespace ophost
