// The command line: the commands, their options and the --help text made
// from the same declarations. Everything is checked for form here; what
// needs the operator or the inputs is checked later.
#ifndef OPHOST_OPTIONS_H
#define OPHOST_OPTIONS_H

#include "sheet.h"

#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/render.h"
#include "opkit/video.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ophost {

struct Size {
    int32_t width = 0, height = 0;
};

struct RenderOptions {
    std::string name;
    std::optional<std::string> in0, in1;
    std::optional<Size> size;
    std::string output;                          // -o
    std::string format;                          // --format: y4m, png, packed or planar; empty: by the name
    std::string sheet;                           // --sheet
    int32_t sheetFrames = 0;                     // 0: up to 12
    SheetLabels sheetLabels = SheetLabels::None; // --sheet-labels
    bool sheetWithSource = false;                // the demo's filter sheets: source, then result
    std::vector<std::pair<std::string, std::string>> sets;
    std::optional<int64_t> position, length, frames;
    std::optional<std::pair<int64_t, int64_t>> range;
    std::optional<opkit::Area> area, area1;
    bool reduced = false;
    std::optional<std::pair<int32_t, int32_t>> scale; // multiplier, divisor
    int32_t preview = 0;
    opkit::Matrix matrix = opkit::Matrix::Bt601;
    bool matrixGiven = false; // --matrix; without it a video input's own matrix
    std::optional<opkit::Chroma> chroma;
    std::optional<opkit::Rate> rate; // --rate
    int32_t jobs = 1;                // render threads; 0: autoWorkers()
    int32_t cores = 0;               // --cores: the threads sized for that many; 0: every usable core
    bool spool = false;              // a stream input of unknown length is copied to TMPDIR and counted first
    int64_t maxPixels = 0;           // --max-pixels; 0: the readers' default
    bool strict = false;             // --strict: a damaged frame of a video input fails the run
    // Video file outputs.
    std::string codec;                                               // --codec: a libavcodec encoder's name
    std::optional<int32_t> crf;                                      // --crf
    int64_t bitrate = 0;                                             // --bitrate, bits a second
    bool noAudio = false;                                            // --no-audio
    bool noMetadata = false;                                         // --no-metadata
    std::string preset, tune, profile;                               // --preset, --tune, --profile
    int32_t gop = 0;                                                 // --gop; 0: the encoder's own
    std::vector<std::pair<std::string, std::string>> encoderOptions; // --encoder-option KEY=VALUE
    std::string audioCodec;                                          // --audio-codec
    int64_t audioBitrate = 0;                                        // --audio-bitrate
    bool countOnly = false; // --count-frames: print the run's frame count, render nothing
};

// "PARAM=VALUE" as its two parts.
std::pair<std::string, std::string> parseSetting(const std::string &setting);

// A place or a length in a run: frames (N) or seconds (1.5s), the seconds
// at the run's rate.
struct RunTime {
    int64_t frames = 0;
    std::optional<double> seconds;
    int64_t at(opkit::Rate rate) const;
};
// "N" or "Ts" (digits, a point and digits, then s); nothing when it is neither.
std::optional<RunTime> parseRunTime(const std::string &text);

// `ophost join A B [C ...] --with T1[,T2 ...]`: a clip is an input with an
// optional "@IN-OUT" (frames or seconds; either may be left out) and
// "@a:N" or "@a:none" (its audio track); -o,
// --set, -j, --matrix, --chroma, --rate and the video file options go into
// `render` as render takes them.
struct JoinOptions {
    std::vector<std::string> clips;
    std::vector<std::string> with;  // one transition for every join, or one each: NAME[:PARAM=VALUE...]
    std::vector<RunTime> durations; // --duration: one for every transition, or one each; empty: 1s
    std::optional<RunTime> hold;    // --hold: how long a still picture plays
    bool fit = false;
    RenderOptions render;
};
// The transitions of --with: "Squeeze:direction=vertical,Wave" is Squeeze
// with its setting, then Wave; a piece VALUE@TIME after a setting is a
// further keyframe of that setting ("Wave:amplitude=0@0,40@1s").
std::vector<std::string> splitTransitions(const std::string &text);

// The most render threads -j takes.
constexpr int32_t maxJobs = 256;

// Options shared by every command.
struct CommonOptions {
    std::string opsDir; // empty: the build's or the installation's ops folder
};

enum class Command { Help, List, Info, Render, Join, Demo, Completion, Manual };

struct CommandLine {
    Command command = Command::Help;
    CommonOptions common;
    std::string help;         // Help: the text to print
    std::string name;         // info: the operator
    std::string folder;       // demo: the folder
    std::optional<Size> size; // demo: --size
    bool gallery = false;     // demo: --gallery
    std::string shell;        // completion: the shell
    RenderOptions render;     // render
    JoinOptions join;         // join
};

// Parses argv; throws UsageError for anything malformed. `--help` (or
// `help`) anywhere gives Command::Help with the text of the whole program
// or of the one command it follows.
CommandLine parseCommandLine(const std::vector<std::string> &args);

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict numbers: decimal digits only, no sign unless allowed, no trailing
// text.
bool parseNumber(const std::string &text, int64_t &value, bool allowNegative = false);
Size parseSize(const std::string &text);
// "N" or "N:D" frames a second, N and D each 1 .. 2147483647 (what a rate
// holds and what the YUV4MPEG2 reader takes); nothing when it is neither.
std::optional<opkit::Rate> parseRate(const std::string &text);

} // namespace ophost

#endif
