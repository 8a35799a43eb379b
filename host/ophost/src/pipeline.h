// What `render` and `join` share: the operator's values, the output a run
// writes its frames to, and the run itself, its frames read in order,
// rendered on several threads within a memory budget and written in order.
#ifndef OPHOST_PIPELINE_H
#define OPHOST_PIPELINE_H

#include "options.h"
#include "outputs.h"
#include "sources.h"

#include "opkit/operators.h"
#include "opkit/video.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ophost {

// The size of a built-in picture with neither --size nor a file beside it.
constexpr Size defaultSize = {720, 576};

// ---- Values -----------------------------------------------------------------

// The values a run sets, each checked against its parameter before any is
// written.
using Values = std::vector<std::pair<const opkit::Param *, int32_t>>;
Values parseValues(const opkit::Operator &op, const std::vector<std::pair<std::string, std::string>> &sets);
void setValues(const opkit::Operator &op, const Values &values);
// Whether `op`'s results depend on the run's length with these values set
// (the others as the plug-in holds them): the operator registry says; an
// operator it does not know is taken to depend on it.
bool dependsOnLength(const opkit::Operator &op, const Values &values);

// A value animated over a run: `--set angle=0@0,360@2s`, values at frames
// or times (seconds at the run's rate), in order. A render at frame f gets
// the value of the keyframe at or before it, held after the last and
// before the first; between two keyframes (f0, v0) and (f1, v1) a range
// gets v0 + (v1 - v0)(f - f0) / (f1 - f0) rounded to the nearest integer
// (halves away from zero), a choice keeps v0 until f1.
struct Keyframed {
    const opkit::Param *param = nullptr;
    std::vector<std::pair<int64_t, int32_t>> keys; // frame, value
    int32_t at(int64_t frame) const;
};
using Animation = std::vector<Keyframed>;
// The settings whose value is keyframes (it holds '@'), and the others.
struct SplitSets {
    std::vector<std::pair<std::string, std::string>> plain, animated;
};
SplitSets splitAnimated(const std::vector<std::pair<std::string, std::string>> &sets);
// Throws UsageError for keyframes out of order or malformed, and what
// parseValue throws for a value.
Animation parseAnimation(const opkit::Operator &op, const std::vector<std::pair<std::string, std::string>> &animated,
                         opkit::Rate rate);
// Sets each animated value of `instance` for the render at `frame`.
void applyAnimation(const opkit::Operator &instance, const Animation &animation, int64_t frame);

// ---- Output -----------------------------------------------------------------

enum class OutputKind { Png, Y4m, Packed, Planar, Video };

// By --format, else by the name; a pipe or device takes a stream, as
// standard output does.
OutputKind outputKind(const std::string &path, const std::string &format);

// What an output is made with: its path and format, the frames' size, the
// frames the run writes (first .. last - 1; `known` false for a stream read
// as it comes, whose last is only a bound) and the header or settings of a
// YUV4MPEG2 or video output.
struct OutputRequest {
    std::string path, format;
    int32_t width = 0, height = 0;
    opkit::Matrix matrix = opkit::Matrix::Bt601;
    int64_t first = 0, last = 1;
    bool known = true;
    opkit::Y4mHeader y4m;
    opkit::VideoSettings video;
};

// Refuses (UsageError) an option of video file outputs (--codec, --crf,
// --bitrate, ...) when the run writes none: `notOne` says what it writes
// ("-o o.png is not one").
void checkVideoOptions(const RenderOptions &options, bool videoOutput, const std::string &notOne);

// The request for an output of the run's options whose first source is
// `source0`: a YUV4MPEG2 header as the source's (its size, chroma and rate
// unless --chroma or --rate say otherwise), the video settings of the
// options at the run's rate. The frames and the audio are the command's.
OutputRequest outputRequest(const RenderOptions &options, const Source &source0, int32_t width, int32_t height);

// Where the rendered frames go: a PNG, raw file or numbered series, a
// YUV4MPEG2 stream or a video file, opened in `outputs` (every destination
// is claimed before anything is rendered).
class Output {
public:
    Output(const OutputRequest &request, OutputSet &outputs);

    // The bytes frame `index` adds to the output, into `bytes` (whose
    // storage is reused); from any thread.
    void encode(int64_t index, const opkit::Frame &frame, std::vector<uint8_t> &bytes) const;
    // The same from width x height packed words at `pixels` (a picture a
    // plug-in handed back, read in place).
    void encode(int64_t index, const uint32_t *pixels, int32_t width, int32_t height,
                std::vector<uint8_t> &bytes) const;
    // Writes what encode() made of frame `index`; frames in the run's order.
    void write(int64_t index, const std::vector<uint8_t> &bytes);
    // After the last frame: the trailer of a video file, the end of a file.
    void finish();

private:
    std::string path_;
    OutputKind kind_;
    opkit::Matrix matrix_;
    OutputSet &outputs_;
    bool numbered_ = false;
    OutputFile *single_ = nullptr;
    std::unique_ptr<opkit::Y4mWriter> y4m_;
    opkit::Y4mHeader y4mHeader_;
    std::unique_ptr<opkit::VideoWriter> video_;
};

// ---- The run ----------------------------------------------------------------

// The cores this process may run on, or --cores when that is fewer.
int32_t usableCores();

// The render threads of -j auto: one for each usable core, at most five. A
// run reads its frames on one thread and writes them on another, and each
// render thread starts with a copy of the plug-in and frames of its own to
// fill; past about five render threads those cost more than the thread
// brings. Over 100 frames of 1080p (Border, Smear, Twinkle, Squeeze) -j 5
// was as fast as the fastest of -j 2, 4, 5 and 8, and -j 15 (every core of
// the machine measured) 1.3 to 1.7 times slower with 2.8 to 3 times -j 4's
// memory.
constexpr int32_t mostAutoWorkers = 5;
int32_t autoWorkers();

// How a run of `renders` frames of width x height from `sources` is spread:
// as many render threads as -j asks for (`jobs`, 0 for autoWorkers()),
// as the run has frames and as the memory budget for frames in flight holds,
// and how many frames may be between their reading and their writing.
// `output`: whether the frames are written (their bytes count too).
struct RunShape {
    int32_t workers;
    int64_t window;
};
RunShape runShape(int64_t jobs, int64_t renders, int32_t width, int32_t height, const std::vector<Source *> &sources,
                  bool output);

// A frame between its reading and its writing: what the reading stage took
// of each source, the bytes made for the output and, for a contact sheet,
// the frame itself. Each slot keeps its storage from one frame to the next.
struct InFlight {
    Taken taken0, taken1;
    std::vector<uint8_t> bytes;
    std::optional<opkit::Frame> sheetFrame;
};

// A render thread's own frames, their storage reused from one frame to the
// next: the sources as made from what was taken, the result, and the
// shrunk sources of a preview.
struct WorkerFrames {
    opkit::Frame source0, source1, result;
    std::shared_ptr<const opkit::Frame> shrunk0, shrunk1;
};

// What a run does with item k (the k-th frame it writes).
struct RunStages {
    // In the run's order, on a thread of its own: takes the item's sources
    // into its slot; false where a stream read as it comes has ended, which
    // ends the run there.
    std::function<bool(int64_t item, InFlight &frame)> read;
    // On a render thread, with that thread's own instance of the operator.
    std::function<void(const opkit::Operator &instance, WorkerFrames &own, int64_t item, InFlight &frame)> work;
    // In the run's order, on the calling thread.
    std::function<void(int64_t item, InFlight &frame)> write;
};

// Runs items 0 .. count - 1 through the stages on shape.workers render
// threads, each with an instance of `op` of its own (the first `op` itself,
// the others loaded now and holding its values), with shape.window frames in
// flight. A progress bar labelled `label` counts `barTotal` frames (0: none).
// An interruption ends the run at the next stage. A run of one item takes
// its stages in turn on the calling thread and starts none (runOrdered).
void runPipeline(const opkit::Operator &op, const RunShape &shape, int64_t count, const std::string &label,
                 int64_t barTotal, const RunStages &stages);

} // namespace ophost

#endif
