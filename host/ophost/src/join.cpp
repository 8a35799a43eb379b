#include "join.h"

#include "outputs.h"
#include "pipeline.h"
#include "sources.h"

#include "opkit/render.h"
#include "opkit/video.h"

#include <algorithm>
#include <cmath>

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

// The joined clip's frames: A's first `cut` alone, the transition over A's
// last n and B's first n, then the rest of B, B's frames taken at A's rate
// (frame k of B at A's rate is frame indexOfB(k) of B).
struct Timeline {
    int64_t framesA = 0, framesB = 0, n = 0;
    bool scaled = false, convertRate = false;
    opkit::Rate rateA, rateB;
    int64_t cut() const { return framesA - n; }
    int64_t total() const { return framesA + framesB - n; }
    int64_t indexOfB(int64_t k, int64_t framesOfB) const {
        return convertRate ? std::min(framesOfB - 1, convertFrames(k, rateA, rateB)) : k;
    }
};

// A and B must match in size and rate unless --fit makes B match; the
// transition's length is --duration or one second at A's rate, within both
// clips.
Timeline planJoin(const JoinOptions &given, const Source &a, const Source &b) {
    Timeline t;
    RenderOptions noRate = given.render;
    noRate.rate.reset();
    t.rateA = runRate(noRate, a);
    t.rateB = runRate(noRate, b);
    const std::string sizeA = std::to_string(a.width()) + "x" + std::to_string(a.height());
    const std::string sizeB = std::to_string(b.width()) + "x" + std::to_string(b.height());
    t.scaled = b.width() != a.width() || b.height() != a.height();
    const bool moving = a.frames() > 1 && b.frames() > 1;
    if (!given.fit && t.scaled)
        throw Error("cannot join " + given.a + " (" + sizeA + ") and " + given.b + " (" + sizeB +
                    "): they differ in size (--fit scales B to A's size)");
    if (!given.fit && moving && !sameRate(t.rateA, t.rateB))
        throw Error("cannot join " + given.a + " (" + t.rateA.text() + " frames a second) and " + given.b + " (" +
                    t.rateB.text() + "): they differ in frame rate (--fit converts B's rate)");
    t.convertRate = given.fit && moving && !sameRate(t.rateA, t.rateB);
    t.framesA = a.frames();
    t.framesB = t.convertRate ? std::max<int64_t>(1, convertFrames(b.frames(), t.rateB, t.rateA)) : b.frames();

    // Without --duration: one second at A's rate, or less for a short clip.
    t.n = given.frames    ? *given.frames
          : given.seconds ? secondsToFrames(*given.seconds, t.rateA)
                          : std::min({secondsToFrames(1.0, t.rateA), t.framesA, t.framesB});
    if (t.n > t.framesA || t.n > t.framesB) {
        const int64_t shorter = t.n > t.framesA ? t.framesA : t.framesB;
        throw Error("--duration of " + std::to_string(t.n) + " frames is longer than " +
                    (t.n > t.framesA ? given.a : given.b) + " (" + std::to_string(shorter) +
                    (shorter == 1 ? " frame)" : " frames)"));
    }
    return t;
}

// A's audio, then B's from `bStart` seconds on, cross-faded linearly from
// `bStart` to `fadeEnd`, over `length` seconds in all; a clip without audio
// is silence. Mixed as the writer asks for it, both tracks decoded as they
// are needed (A up to the fade's end, B from its start): memory does not
// grow with the clips' length.
class CrossFade : public opkit::AudioStream {
public:
    CrossFade(std::unique_ptr<opkit::AudioReader> a, std::unique_ptr<opkit::AudioReader> b, double bStart,
              double fadeEnd, double length)
            : a_(std::move(a)), b_(std::move(b)), start_(std::llround(bStart * audioRate)),
              end_(std::llround(fadeEnd * audioRate)), total_(std::llround(length * audioRate)) {}
    int32_t rate() const override { return audioRate; }
    int32_t channels() const override { return 2; }
    int64_t length() const override { return total_; }

    void read(float *out, int64_t count) override {
        // A's sample frames [at, at + fromA), B's [fromB, at + count) less start_.
        const int64_t fromA = std::clamp<int64_t>(end_ - at_, 0, count);
        const int64_t firstB = std::max(at_, start_), fromB = std::max<int64_t>(at_ + count - firstB, 0);
        const auto fetch = [](opkit::AudioReader *reader, std::vector<float> &into, int64_t frames) {
            into.assign(static_cast<size_t>(frames) * 2, 0.0f);
            if (reader && frames > 0) reader->read(into.data(), frames); // silence past its end
        };
        fetch(a_.get(), bufferA_, fromA);
        fetch(b_.get(), bufferB_, fromB);
        for (int64_t k = 0; k < count; ++k) {
            const int64_t t = at_ + k;
            const float w =
                t < start_  ? 0.0f
                : t >= end_ ? 1.0f
                            : static_cast<float>(static_cast<double>(t - start_) / static_cast<double>(end_ - start_));
            for (size_t c = 0; c < 2; ++c) {
                const float sampleA = k < fromA ? bufferA_[static_cast<size_t>(k) * 2 + c] : 0.0f;
                const float sampleB = t >= firstB ? bufferB_[static_cast<size_t>(t - firstB) * 2 + c] : 0.0f;
                out[static_cast<size_t>(k) * 2 + c] =
                    (w < 1.0f ? sampleA * (1.0f - w) : 0.0f) + (w > 0.0f ? sampleB * w : 0.0f);
            }
        }
        at_ += count;
    }

private:
    std::unique_ptr<opkit::AudioReader> a_, b_;
    int64_t start_, end_, total_, at_ = 0;
    std::vector<float> bufferA_, bufferB_; // the samples of A and B for one read
};

// The cross-faded audio of A and B, or nothing when neither has audio.
std::shared_ptr<opkit::AudioStream> mixAudio(const Source &a, const Source &b, double bStart, double fadeEnd,
                                             double length) {
    const auto open = [](const Source &clip) -> std::unique_ptr<opkit::AudioReader> {
        if (!clip.video() || !clip.video()->hasAudio) return nullptr;
        return opkit::AudioReader::open(clip.path(), audioRate, 2);
    };
    auto audioA = open(a), audioB = open(b);
    if (!audioA && !audioB) return nullptr;
    return std::make_shared<CrossFade>(std::move(audioA), std::move(audioB), bStart, fadeEnd, length);
}

// -o: a video file with the cross-faded audio, or a YUV4MPEG2 stream, at
// the run's rate (--rate or A's).
Output openJoinOutput(const RenderOptions &options, const Source &a, const Source &b, const Timeline &t,
                      OutputSet &outputs) {
    const std::string &path = options.output;
    if (!opkit::isVideoOutput(path) && path != "-" && !path.ends_with(".y4m"))
        throw Error("join writes a video file (.mp4, .mkv, .mov, .webm, .avi, .nut) or YUV4MPEG2 (.y4m or -), not " +
                    path);
    OutputRequest request = outputRequest(options, a, a.width(), a.height());
    request.last = t.total();
    if (opkit::isVideoOutput(path) && !options.noAudio)
        request.video.audioSamples = mixAudio(a, b, static_cast<double>(t.cut()) / t.rateA.value(),
                                              static_cast<double>(t.framesA) / t.rateA.value(),
                                              static_cast<double>(t.total()) / t.rateA.value());
    return Output(request, outputs);
}

} // namespace

void joinClips(const opkit::Operator &op, const JoinOptions &given, bool progress) {
    if (op.isFilter()) throw UsageError("join needs a transition; " + op.name() + " is a filter");
    RenderOptions options = given.render;
    const Values values = parseValues(op, options.sets);
    checkStreamsOnce(given.a, given.b);
    checkVideoOptions(options,
                      opkit::isVideoOutput(options.output) ||
                          outputKind(options.output, options.format) == OutputKind::Video,
                      "-o " + options.output + " is not one");
    options.matrix = runMatrix(options, {given.a, given.b});
    // A join needs each clip's length: a stream is counted in TMPDIR first.
    const std::unique_ptr<Source> a =
        openSource(given.a, std::nullopt, defaultSize, options.matrix, StreamUse::Spooled);
    const std::unique_ptr<Source> b =
        openSource(given.b, std::nullopt, {a->width(), a->height()}, options.matrix, StreamUse::Spooled);
    const Timeline t = planJoin(given, *a, *b);
    const int32_t width = a->width(), height = a->height();

    opkit::RenderRequest request;
    request.length = t.n == 1 ? 1u : static_cast<uint32_t>(t.n - 1);
    const Frame probe(width, height);
    request.source0 = &probe;
    request.source1 = &probe;
    request.position = static_cast<uint32_t>(t.n - 1);
    opkit::checkRequest(op, request);

    std::vector<std::string> inputs;
    for (const std::string &input : {a->path(), b->path()})
        if (!input.empty()) inputs.push_back(input);
    OutputSet outputs(inputs);
    Output output = openJoinOutput(options, *a, *b, t, outputs);
    setValues(op, values);

    Feed feedA(*a, 0), feedB(*b, 0);
    const int64_t cut = t.cut();
    // A frame of B shown again (B converted to a faster rate): a stream
    // hands its bytes over once, so the reading stage keeps a copy.
    const bool repeats = t.convertRate && b->streams();
    int64_t lastB = -1;
    std::vector<uint8_t> lastBytes;
    RunStages stages;
    stages.read = [&](int64_t item, InFlight &frame) {
        if (item < t.framesA) feedA.read(item, frame.taken0);
        if (item < cut) return true;
        const int64_t k = t.indexOfB(item - cut, b->frames());
        if (repeats && k == lastB) {
            frame.taken1.bytes = lastBytes;
        } else {
            feedB.read(k, frame.taken1);
            if (repeats) lastBytes = frame.taken1.bytes;
        }
        lastB = k;
        return true;
    };
    stages.work = [&](const opkit::Operator &instance, WorkerFrames &own, int64_t item, InFlight &frame) {
        const Frame *fromA = item < t.framesA ? feedA.frame(item, frame.taken0, own.source0, own.shrunk0) : nullptr;
        const Frame *fromB =
            item >= cut ? feedB.frame(t.indexOfB(item - cut, b->frames()), frame.taken1, own.source1, own.shrunk1)
                        : nullptr;
        if (fromB && t.scaled) {
            own.result = opkit::fitFrame(*fromB, width, height);
            fromB = &own.result;
        }
        if (item < cut) {
            output.encode(item, *fromA, frame.bytes);
        } else if (item >= t.framesA) {
            output.encode(item, *fromB, frame.bytes);
        } else {
            opkit::RenderRequest one = request;
            one.source0 = fromA;
            one.source1 = fromB;
            one.position = static_cast<uint32_t>(item - cut);
            output.encode(item, opkit::render(instance, one), frame.bytes);
        }
        frame.taken0.frame.reset();
        frame.taken1.frame.reset();
    };
    stages.write = [&](int64_t item, InFlight &frame) { output.write(item, frame.bytes); };
    const RunShape shape = runShape(options.jobs, t.n, width, height, {a.get(), b.get()}, true);
    runPipeline(op, shape, t.total(), "join", progress ? t.total() : 0, stages);
    output.finish();
    outputs.commit();
}

} // namespace ophost
