#include "join.h"

#include "outputs.h"
#include "pipeline.h"
#include "sources.h"

#include "opkit/colour.h"
#include "opkit/instances.h"
#include "opkit/render.h"
#include "opkit/video.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace ophost {
namespace {

using opkit::Error;
using opkit::Frame;

// The rate join's audio is mixed and encoded at.
constexpr int32_t audioRate = 48000;

bool sameRate(opkit::Rate a, opkit::Rate b) {
    return static_cast<int64_t>(a.num) * b.den == static_cast<int64_t>(b.num) * a.den;
}

// `count` frames at rate `from` as frames at rate `to`, rounded down: a
// clip's length at the output's rate, and the clip's frame that shows at the
// output's frame k (frames dropped or repeated).
int64_t convertFrames(int64_t count, opkit::Rate from, opkit::Rate to) {
    __extension__ using Wide = __int128;
    return static_cast<int64_t>(Wide{count} * to.num * from.den / (Wide{to.den} * from.num));
}

std::string plural(int64_t n, const char *one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// An open clip's source and what the run reads it through; shared by the
// frames in flight that use it, so it closes when the run is past it.
struct OpenClip {
    std::unique_ptr<Source> source;
    Feed feed;
    explicit OpenClip(std::unique_ptr<Source> s) : source(std::move(s)), feed(*source, 0) {}
};

// How a clip's stored pixels are turned to stand as the first clip's do:
// (x, y) goes to (t[0]x + t[1]y, t[2]x + t[3]y), moved back into the
// picture; each entry -1, 0 or 1.
using Turn = std::array<int32_t, 4>;
constexpr Turn noTurn = {1, 0, 0, 1};

// A display matrix's turn of the stored pixels (libavutil's matrices take a
// row vector: x' = m[0]x + m[3]y, y' = m[1]x + m[4]y, in 16.16 fixed
// point); nullopt when it is no quarter turn or flip (a turn by 30 degrees,
// a scaling).
std::optional<Turn> displayTurn(const std::optional<std::array<int32_t, 9>> &matrix) {
    if (!matrix) return noTurn;
    const auto unit = [](int32_t v) -> std::optional<int32_t> {
        if (std::abs(v - 65536) < 64) return 1;
        if (std::abs(v + 65536) < 64) return -1;
        if (std::abs(v) < 64) return 0;
        return std::nullopt;
    };
    const std::array<int32_t, 9> &m = *matrix;
    const std::optional<int32_t> t0 = unit(m[0]), t1 = unit(m[3]), t2 = unit(m[1]), t3 = unit(m[4]);
    if (!t0 || !t1 || !t2 || !t3) return std::nullopt;
    const Turn t = {*t0, *t1, *t2, *t3};
    if (std::abs(t[0]) + std::abs(t[1]) != 1 || std::abs(t[2]) + std::abs(t[3]) != 1 ||
        std::abs(t[0]) + std::abs(t[2]) != 1)
        return std::nullopt;
    return t;
}

// The turn that takes a clip shown by `own` to the pixels of an output
// shown by `output`: own first, then output's undone (a quarter turn or
// flip is undone by its transpose).
Turn relativeTurn(const Turn &output, const Turn &own) {
    const Turn back = {output[0], output[2], output[1], output[3]};
    return {back[0] * own[0] + back[1] * own[2], back[0] * own[1] + back[1] * own[3],
            back[2] * own[0] + back[3] * own[2], back[2] * own[1] + back[3] * own[3]};
}

// Whether a turn swaps the picture's width and height.
bool swapsSides(const Turn &t) { return t[0] == 0; }

Frame turnFrame(const Frame &frame, const Turn &t) {
    const int32_t w = frame.width, h = frame.height;
    Frame turned(swapsSides(t) ? h : w, swapsSides(t) ? w : h);
    const int32_t ox = (t[0] < 0 ? w - 1 : 0) + (t[1] < 0 ? h - 1 : 0);
    const int32_t oy = (t[2] < 0 ? w - 1 : 0) + (t[3] < 0 ? h - 1 : 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) turned.at(t[0] * x + t[1] * y + ox, t[2] * x + t[3] * y + oy) = frame.at(x, y);
    return turned;
}

// One clip of the timeline: what plays of it, at the output's rate.
struct Clip {
    std::string input, name;
    std::optional<RunTime> in, out;
    std::optional<int64_t> audioTrack; // @a:N: its audio stream N (0 its first); else its best one
    bool mute = false;                 // @a:none
    int audioStream = -1;              // the file's stream index of the track it plays; -1: libavformat's best
    std::optional<Turn> turn;          // when its display matrix differs from the first clip's
    std::shared_ptr<OpenClip> open;    // while the run needs it; a stream's stays open throughout
    bool reopens = true;               // a file, opened again when the run comes to it
    int64_t sourceFrames = 0;
    bool still = false;
    int64_t first = 0, frames = 0; // its first frame and its length, at the output's rate
    bool convertRate = false;      // frames taken by index at its own rate (a YUV4MPEG2 clip at another rate)
    opkit::Rate ownRate;
    bool fitted = false;
    double stretch = 1;
    std::optional<opkit::Matrix> convertFrom; // its matrix, when the output's differs
    std::optional<opkit::VideoInfo> video;
    std::string path;
    int64_t start = 0; // the output frame it starts at

    // The clip's source frame that shows at its frame k.
    int64_t sourceIndex(int64_t k, opkit::Rate rate) const {
        if (still) return 0;
        const int64_t at = first + k;
        return std::min(sourceFrames - 1, convertRate ? convertFrames(at, rate, ownRate) : at);
    }
};

// "clip.mp4@2s-8s@a:1": the input, its in and out points and its audio
// track, taken from the end while what is left is no file: each "@" piece
// IN-OUT, or a:N (a:none: silence), at most one of each, in either order.
void splitClip(const std::string &text, Clip &clip) {
    clip.input = clip.name = text;
    if (text.rfind("pattern:", 0) == 0) return;
    bool span = false, audio = false;
    for (struct stat st{}; stat(clip.input.c_str(), &st) != 0;) {
        const size_t at = clip.input.rfind('@');
        if (at == std::string::npos) return;
        const std::string piece = clip.input.substr(at + 1);
        if (!audio && piece.rfind("a:", 0) == 0) {
            audio = true;
            const std::string track = piece.substr(2);
            int64_t n = 0;
            if (track == "none") clip.mute = true;
            else if (parseNumber(track, n) && n < 1 << 16) clip.audioTrack = n;
            else throw UsageError("a clip's audio track is @a:N (a:0 its first) or @a:none, not @" + piece);
        } else if (!span && piece.find('-') != std::string::npos) {
            span = true;
            const size_t dash = piece.find('-');
            const std::string from = piece.substr(0, dash), to = piece.substr(dash + 1);
            const std::optional<RunTime> in = from.empty() ? RunTime{} : parseRunTime(from);
            const std::optional<RunTime> out = to.empty() ? std::nullopt : parseRunTime(to);
            if (!in || (!to.empty() && !out)) throw UsageError("a clip's in and out points are @IN-OUT, not @" + piece);
            clip.in = in;
            clip.out = out;
        } else {
            return;
        }
        clip.input.resize(at);
    }
}

// A transition of the timeline: its operator, with the values of --set and
// then its own, one instance for each render thread taken in turn.
struct Transition {
    std::unique_ptr<opkit::Operator> op;
    int64_t n = 0;
    std::vector<std::unique_ptr<opkit::Operator>> copies;
    std::vector<const opkit::Operator *> free;
    std::mutex mutex;
    Animation animation;

    const opkit::Operator *take() {
        const std::lock_guard lock(mutex);
        const opkit::Operator *instance = free.back();
        free.pop_back();
        return instance;
    }
    void give(const opkit::Operator *instance) {
        const std::lock_guard lock(mutex);
        free.push_back(instance);
    }
};

// What the output's frame `item` is: clip `clip`'s frame `k` alone, or
// transition `transition`'s frame `k` (over the clip before's last frames
// and the clip after's first).
struct Place {
    int64_t clip = 0, transition = -1, k = 0;
};

struct Timeline {
    std::vector<Clip> clips;
    std::vector<std::unique_ptr<Transition>> transitions;
    opkit::Rate rate;
    int32_t width = 0, height = 0;
    int64_t total = 0;

    Place placeOf(int64_t item) const {
        size_t c = 0;
        while (c + 1 < clips.size() && item >= clips[c + 1].start) ++c;
        const int64_t k = item - clips[c].start;
        if (c > 0 && k < transitions[c - 1]->n)
            return Place{static_cast<int64_t>(c) - 1, static_cast<int64_t>(c) - 1, k};
        return Place{static_cast<int64_t>(c), -1, k};
    }
};

std::unique_ptr<Source> openClip(const Clip &clip, const RenderOptions &options, Size fallback,
                                 std::optional<opkit::Rate> rate) {
    // A join needs each clip's length: a stream is counted in TMPDIR first.
    return openSource(clip.input, std::nullopt, fallback, options.matrix, StreamUse::Spooled, "", rate);
}

// Every clip opened, measured and (a file) closed again; the transitions'
// lengths within the clips.
void planClips(const JoinOptions &given, const RenderOptions &options, Timeline &t) {
    for (const std::string &text : given.clips) {
        Clip clip;
        splitClip(text, clip);
        t.clips.push_back(std::move(clip));
    }
    for (size_t c = 0; c < t.clips.size(); ++c) {
        Clip &clip = t.clips[c];
        const Size fallback = c == 0 ? defaultSize : Size{t.width, t.height};
        std::unique_ptr<Source> source = openClip(clip, options, fallback, c == 0 ? options.rate : t.rate);
        if (c == 0) {
            t.rate = runRate(options, *source);
            t.width = source->width();
            t.height = source->height();
        }
        clip.video = source->video();
        clip.path = source->path();
        clip.sourceFrames = source->frames();
        clip.still = clip.sourceFrames == 1;
        RenderOptions noRate = options;
        noRate.rate.reset();
        clip.ownRate = clip.video ? clip.video->ownRate : runRate(noRate, *source);
        const Clip &first = t.clips[0];
        // A clip shown turned otherwise than the first one (a phone clip
        // held upright among landscape ones) is turned to show as it does
        // on its own, in the first one's stored orientation.
        const auto turnOf = [](const Clip &one) {
            const std::optional<Turn> turn = displayTurn(one.video ? one.video->displayMatrix : std::nullopt);
            if (!turn)
                throw Error("cannot join " + one.name + ": its display matrix turns it by " +
                            std::to_string(std::lround(one.video->rotation)) +
                            " degrees or scales it; join turns clips by quarter turns and flips only");
            return *turn;
        };
        const Turn turn = c == 0 ? noTurn : relativeTurn(turnOf(first), turnOf(clip));
        if (turn != noTurn) clip.turn = turn;
        const bool swapped = swapsSides(turn);
        const int32_t width = swapped ? source->height() : source->width();
        const int32_t height = swapped ? source->width() : source->height();
        const opkit::Ratio sar0 = first.video ? first.video->sar : opkit::Ratio{};
        opkit::Ratio sar = clip.video ? clip.video->sar : opkit::Ratio{};
        if (swapped && sar.num > 0) sar = opkit::Ratio{sar.den, sar.num};
        const auto aspect = [](opkit::Ratio r) { return r.num > 0 ? static_cast<double>(r.num) / r.den : 1.0; };
        clip.stretch = aspect(sar) / aspect(sar0);
        const bool otherSize = width != t.width || height != t.height;
        if (otherSize && !given.fit)
            throw Error("cannot join " + first.name + " (" + std::to_string(t.width) + "x" + std::to_string(t.height) +
                        ") and " + clip.name + " (" + std::to_string(width) + "x" + std::to_string(height) +
                        (clip.turn ? ", turned as its display matrix shows it" : "") +
                        "): they differ in size (--fit scales a clip to the first one's size)");
        clip.fitted = given.fit && (otherSize || clip.stretch != 1);
        const bool moving = !clip.still && first.sourceFrames > 1;
        if (moving && !sameRate(clip.ownRate, first.ownRate) && !given.fit && !options.rate)
            throw Error("cannot join " + first.name + " (" + first.ownRate.text() + " frames a second) and " +
                        clip.name + " (" + clip.ownRate.text() +
                        "): they differ in frame rate (--fit converts a clip's rate, or --rate sets one for all)");
        clip.convertRate = !clip.still && !clip.video && !sameRate(clip.ownRate, t.rate);
        if (clip.video && sourceKind(clip.input) == SourceKind::Video) {
            const opkit::Matrix own = opkit::video().videoMatrix(clip.input);
            if (own != options.matrix) clip.convertFrom = own;
        }
        int64_t frames = clip.still ? (given.hold ? std::max<int64_t>(1, given.hold->at(t.rate)) : 1)
                         : clip.convertRate
                             ? std::max<int64_t>(1, convertFrames(clip.sourceFrames, clip.ownRate, t.rate))
                             : clip.sourceFrames;
        const int64_t in = clip.in ? clip.in->at(t.rate) : 0;
        const int64_t out = clip.out ? clip.out->at(t.rate) : frames;
        if (in >= out || out > frames)
            throw Error(clip.name + ": the in and out points ask for frames " + std::to_string(in) + " .. " +
                        std::to_string(out - 1) + " of its " + plural(frames, "frame"));
        clip.first = in;
        clip.frames = out - in;
        if (clip.audioTrack && !clip.mute) {
            const std::vector<int> none;
            const std::vector<int> &tracks = clip.video ? clip.video->audioStreams : none;
            if (*clip.audioTrack >= static_cast<int64_t>(tracks.size()))
                throw Error(clip.name + ": " + clip.input + " has " +
                            plural(static_cast<int64_t>(tracks.size()), "audio track") +
                            (tracks.empty() ? "" : " (a:0 .. a:" + std::to_string(tracks.size() - 1) + ")"));
            clip.audioStream = tracks[static_cast<size_t>(*clip.audioTrack)];
        }
        clip.reopens = !clip.path.empty() && !isStreamInput(clip.input);
        if (!clip.reopens) clip.open = std::make_shared<OpenClip>(std::move(source));
    }
}

// Each transition's operator and length: --duration's, or one second, or
// less for short clips; two transitions of a clip may not overlap.
void planTransitions(const JoinOptions &given, const RenderOptions &options, const OperatorLoader &load, Timeline &t) {
    for (size_t j = 0; j + 1 < t.clips.size(); ++j) {
        const std::string &with = given.with[given.with.size() == 1 ? 0 : j];
        auto transition = std::make_unique<Transition>();
        const size_t colon = with.find(':');
        transition->op = load(with.substr(0, colon));
        const opkit::Operator &op = *transition->op;
        if (op.isFilter()) throw UsageError("join needs a transition; " + op.name() + " is a filter");
        std::vector<std::pair<std::string, std::string>> sets = options.sets;
        for (size_t at = colon; at != std::string::npos;) {
            const size_t next = with.find(':', at + 1);
            sets.push_back(parseSetting(with.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
            at = next;
        }
        const SplitSets split = splitAnimated(sets);
        setValues(op, parseValues(op, split.plain));
        transition->animation = parseAnimation(op, split.animated, t.rate);
        const Clip &a = t.clips[j], &b = t.clips[j + 1];
        const int64_t n = !given.durations.empty()
                              ? std::max<int64_t>(1, given.durations[given.durations.size() == 1 ? 0 : j].at(t.rate))
                              : std::min({std::max<int64_t>(1, std::llround(t.rate.value())), a.frames, b.frames});
        if (n > a.frames || n > b.frames) {
            const Clip &shorter = n > a.frames ? a : b;
            throw Error("--duration of " + plural(n, "frame") + " is longer than " + shorter.name + " (" +
                        plural(shorter.frames, "frame") + ")");
        }
        const int64_t before = j > 0 ? t.transitions[j - 1]->n : 0;
        if (before + n > a.frames)
            throw Error(a.name + " (" + plural(a.frames, "frame") + ") is shorter than the transitions into and out " +
                        "of it (" + std::to_string(before) + " + " + std::to_string(n) + " frames)");
        transition->n = n;
        opkit::RenderRequest request;
        request.length = n == 1 ? 1u : static_cast<uint32_t>(n - 1);
        const Frame probe(t.width, t.height);
        request.source0 = &probe;
        request.source1 = &probe;
        request.position = static_cast<uint32_t>(n - 1);
        opkit::checkRequest(op, request);
        t.transitions.push_back(std::move(transition));
    }
    int64_t start = 0;
    for (size_t c = 0; c < t.clips.size(); ++c) {
        t.clips[c].start = start;
        start += t.clips[c].frames - (c + 1 < t.clips.size() ? t.transitions[c]->n : 0);
    }
    t.total = start;
}

// Each clip's audio over the times its frames cover (from its in point, in
// step with them as they play), cross-faded linearly over each transition;
// a clip without audio is silence. Mixed as the writer asks for it, each
// track decoded as it is needed and closed after: memory does not grow with
// the clips' number or length.
class TimelineMix : public opkit::AudioStream {
public:
    struct Part {
        std::string path;
        int stream = -1;                                     // the file's audio stream; -1: its best
        double from = 0;                                     // the file's time of its first sample
        int64_t at = 0, length = 0, fadeIn = 0, fadeOut = 0; // in sample frames of the output
        std::unique_ptr<opkit::AudioReader> reader;
        bool opened = false;
        int64_t lead = 0;         // silence before its first sample (audio that starts after its frames)
        int64_t taken = 0;        // sample frames of it made so far
        std::vector<float> first; // the sample read to learn the track's start
    };

    TimelineMix(std::vector<Part> parts, int64_t total) : parts_(std::move(parts)), total_(total) {}
    int32_t rate() const override { return audioRate; }
    int32_t channels() const override { return 2; }
    int64_t length() const override { return total_; }

    void read(float *out, int64_t count) override {
        std::fill(out, out + count * 2, 0.0f);
        for (Part &part : parts_) {
            const int64_t from = std::max(at_, part.at), to = std::min(at_ + count, part.at + part.length);
            if (from >= to) continue;
            buffer_.assign(static_cast<size_t>(to - from) * 2, 0.0f);
            take(part, buffer_.data(), to - from);
            for (int64_t t = from; t < to; ++t) {
                const int64_t i = t - part.at;
                double w = 1;
                if (i < part.fadeIn) w = static_cast<double>(i) / static_cast<double>(part.fadeIn);
                if (i >= part.length - part.fadeOut)
                    w = std::min(w, static_cast<double>(part.length - i) / static_cast<double>(part.fadeOut));
                for (size_t c = 0; c < 2; ++c)
                    out[static_cast<size_t>(t - at_) * 2 + c] +=
                        static_cast<float>(w) * buffer_[static_cast<size_t>(t - from) * 2 + c];
            }
            if (part.taken >= part.length) part.reader.reset();
        }
        at_ += count;
    }

private:
    // The part's next `count` sample frames (silence where its track has none).
    static void take(Part &part, float *into, int64_t count) {
        if (!part.opened) {
            part.opened = true;
            part.reader = opkit::video().openAudio(part.path, audioRate, 2, part.stream);
            if (part.reader) {
                part.first.assign(2, 0.0f);
                const bool any = part.reader->read(part.first.data(), 1) == 1;
                const int64_t offset = std::llround((part.from - part.reader->start()) * audioRate);
                if (!any) part.reader.reset();
                else if (offset <= 0) part.lead = -offset;
                else skip(part, offset);
            }
        }
        int64_t done = 0;
        for (; done < count && part.lead > 0; ++done, --part.lead) into[done * 2] = into[done * 2 + 1] = 0.0f;
        if (done < count && !part.first.empty()) {
            std::copy(part.first.begin(), part.first.end(), into + done * 2);
            part.first.clear();
            ++done;
        }
        if (done < count && part.reader) part.reader->read(into + done * 2, count - done); // silence past its end
        part.taken += count;
    }

    // The track's first `offset` sample frames (the one in hand among them) left out.
    static void skip(Part &part, int64_t offset) {
        part.first.clear();
        std::vector<float> scratch(8192 * 2);
        for (int64_t left = offset - 1; left > 0;) {
            const int64_t n = std::min<int64_t>(left, 8192);
            if (part.reader->read(scratch.data(), n) < n) break;
            left -= n;
        }
    }

    std::vector<Part> parts_;
    int64_t total_, at_ = 0;
    std::vector<float> buffer_;
};

std::shared_ptr<opkit::AudioStream> mixAudio(const Timeline &t) {
    const auto samples = [&](int64_t frames) {
        return std::llround(static_cast<double>(frames) / t.rate.value() * audioRate);
    };
    std::vector<TimelineMix::Part> parts;
    for (size_t c = 0; c < t.clips.size(); ++c) {
        const Clip &clip = t.clips[c];
        if (!clip.video || !clip.video->hasAudio || clip.still || clip.mute) continue;
        TimelineMix::Part part;
        part.path = clip.path;
        part.stream = clip.audioStream;
        part.from = clip.video->start + static_cast<double>(clip.first) / t.rate.value();
        part.at = samples(clip.start);
        part.length = samples(clip.start + clip.frames) - part.at;
        part.fadeIn = c > 0 ? samples(t.transitions[c - 1]->n) : 0;
        part.fadeOut = c + 1 < t.clips.size() ? samples(t.transitions[c]->n) : 0;
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return nullptr;
    return std::make_shared<TimelineMix>(std::move(parts), samples(t.total));
}

// -o: a video file with the mixed audio, or a YUV4MPEG2 stream (a file, -,
// a pipe or a device), at the output's rate.
Output openJoinOutput(const RenderOptions &options, const Timeline &t, const Source &first, OutputSet &outputs) {
    const std::string &path = options.output;
    const OutputKind kind = outputKind(path, options.format);
    if (kind != OutputKind::Video && kind != OutputKind::Y4m)
        throw Error("join writes a video file (.mp4, .mkv, .mov, .webm, .avi, .nut) or YUV4MPEG2 (.y4m, -, a pipe "
                    "or a device), not " +
                    path);
    RenderOptions atRate = options;
    atRate.rate = t.rate;
    OutputRequest request = outputRequest(atRate, first, t.width, t.height);
    request.last = t.total;
    if (kind == OutputKind::Video && !options.noAudio) request.video.audioSamples = mixAudio(t);
    return Output(request, outputs);
}

} // namespace

void joinClips(const OperatorLoader &load, const JoinOptions &given, bool progress) {
    RenderOptions options = given.render;
    Timeline t;
    checkVideoOptions(options,
                      opkit::isVideoOutput(options.output) ||
                          outputKind(options.output, options.format) == OutputKind::Video,
                      "-o " + options.output + " is not one");
    std::vector<std::string> inputs;
    for (const std::string &text : given.clips) {
        Clip clip;
        splitClip(text, clip);
        for (const std::string &before : inputs) checkStreamsOnce(before, clip.input);
        inputs.push_back(clip.input);
    }
    options.matrix = runMatrix(options, inputs);
    planClips(given, options, t);
    planTransitions(given, options, load, t);

    std::vector<std::string> paths;
    for (const Clip &clip : t.clips)
        if (!clip.path.empty()) paths.push_back(clip.path);
    OutputSet outputs(paths);
    const auto ensureOpen = [&](Clip &clip) -> OpenClip & {
        if (!clip.open) clip.open = std::make_shared<OpenClip>(openClip(clip, options, {t.width, t.height}, t.rate));
        return *clip.open;
    };
    Output output = openJoinOutput(options, t, *ensureOpen(t.clips[0]).source, outputs);

    // Each transition's instances: one for each render thread.
    std::vector<Source *> firstSources = {ensureOpen(t.clips[0]).source.get(), ensureOpen(t.clips[1]).source.get()};
    int64_t transitionFrames = 0;
    for (const auto &transition : t.transitions) transitionFrames += transition->n;
    const RunShape shape = runShape(options.jobs, transitionFrames, t.width, t.height, firstSources, true);
    for (const auto &transition : t.transitions) {
        transition->copies = opkit::loadInstances(*transition->op, shape.workers - 1);
        transition->free = {transition->op.get()};
        for (const auto &copy : transition->copies) transition->free.push_back(copy.get());
    }

    // The clips each frame in flight uses, kept open until it is written.
    struct Held {
        std::shared_ptr<OpenClip> a, b;
        Place place;
    };
    std::vector<Held> held(static_cast<size_t>(shape.window));
    const auto heldOf = [&](int64_t item) -> Held & { return held[static_cast<size_t>(item % shape.window)]; };
    // A frame of a stream shown again (a clip converted to a faster rate): a
    // stream hands its bytes over once, so the reading stage keeps a copy.
    struct Last {
        int64_t index = -1;
        std::vector<uint8_t> bytes;
    };
    std::vector<Last> last(t.clips.size());
    const auto readClip = [&](size_t c, int64_t k, Taken &taken) {
        Clip &clip = t.clips[c];
        OpenClip &open = ensureOpen(clip);
        const int64_t index = clip.sourceIndex(k, t.rate);
        const bool repeats = open.source->streams() && !clip.still;
        if (repeats && index == last[c].index) {
            taken.bytes = last[c].bytes;
            return;
        }
        open.feed.read(index, taken);
        if (repeats) {
            last[c].index = index;
            last[c].bytes = taken.bytes;
        }
    };
    size_t firstOpen = 0;
    RunStages stages;
    stages.read = [&](int64_t item, InFlight &frame) {
        Held &h = heldOf(item);
        h.place = t.placeOf(item);
        const auto c = static_cast<size_t>(h.place.clip);
        // The clips before this one are done with: closed once their last
        // frames in flight are written.
        for (; firstOpen < c; ++firstOpen)
            if (t.clips[firstOpen].reopens) t.clips[firstOpen].open.reset();
        if (h.place.transition < 0) {
            readClip(c, h.place.k, frame.taken0);
            h.a = t.clips[c].open;
            h.b.reset();
        } else {
            const int64_t n = t.transitions[c]->n;
            readClip(c, t.clips[c].frames - n + h.place.k, frame.taken0);
            readClip(c + 1, h.place.k, frame.taken1);
            h.a = t.clips[c].open;
            h.b = t.clips[c + 1].open;
        }
        return true;
    };
    // A clip's frame as the output takes it: turned, scaled, and converted
    // to the output's matrix.
    const auto adapt = [&](const Clip &clip, const Frame *frame, Frame &storage) -> const Frame * {
        if (clip.turn) {
            storage = turnFrame(*frame, *clip.turn);
            frame = &storage;
        }
        if (clip.fitted) {
            storage = opkit::video().fitFrame(*frame, t.width, t.height, clip.stretch);
            frame = &storage;
        }
        if (clip.convertFrom) {
            storage = opkit::fromRgba(opkit::toRgba(*frame, *clip.convertFrom), options.matrix);
            frame = &storage;
        }
        return frame;
    };
    stages.work = [&](const opkit::Operator &, WorkerFrames &own, int64_t item, InFlight &frame) {
        Held &h = heldOf(item);
        const auto c = static_cast<size_t>(h.place.clip);
        const Clip &a = t.clips[c];
        if (h.place.transition < 0) {
            const Frame *shown =
                h.a->feed.frame(a.sourceIndex(h.place.k, t.rate), frame.taken0, own.source0, own.shrunk0);
            output.encode(item, *adapt(a, shown, own.result), frame.bytes);
        } else {
            Transition &transition = *t.transitions[c];
            const Clip &b = t.clips[c + 1];
            Frame fittedA, fittedB;
            const Frame *fromA = adapt(a,
                                       h.a->feed.frame(a.sourceIndex(a.frames - transition.n + h.place.k, t.rate),
                                                       frame.taken0, own.source0, own.shrunk0),
                                       fittedA);
            const Frame *fromB = adapt(
                b, h.b->feed.frame(b.sourceIndex(h.place.k, t.rate), frame.taken1, own.source1, own.shrunk1), fittedB);
            opkit::RenderRequest one;
            one.length = transition.n == 1 ? 1u : static_cast<uint32_t>(transition.n - 1);
            one.source0 = fromA;
            one.source1 = fromB;
            one.position = static_cast<uint32_t>(h.place.k);
            const opkit::Operator *instance = transition.take();
            try {
                applyAnimation(*instance, transition.animation, h.place.k);
                opkit::render(*instance, one, own.result);
            } catch (...) {
                transition.give(instance);
                throw;
            }
            transition.give(instance);
            output.encode(item, own.result, frame.bytes);
        }
        frame.taken0.frame.reset();
        frame.taken1.frame.reset();
    };
    stages.write = [&](int64_t item, InFlight &frame) {
        output.write(item, frame.bytes);
        Held &h = heldOf(item);
        h.a.reset();
        h.b.reset();
    };
    runPipeline(*t.transitions[0]->op, shape, t.total, "join", progress ? t.total : 0, stages);
    output.finish();
    outputs.commit();
}

} // namespace ophost
