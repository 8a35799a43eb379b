// The command line of `ophost render`, parsed and checked for form; what
// needs the operator or the inputs is checked later.
#ifndef OPHOST_OPTIONS_H
#define OPHOST_OPTIONS_H

#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/render.h"

#include <functional>
#include <optional>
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
    std::string output;     // -o
    std::string sheet;      // --sheet
    int32_t sheetFrames = 0; // 0: up to 12
    bool sheetWithSource = false; // the demo's filter sheets: source, then result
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
    std::string rate;
    int32_t jobs = 1; // render threads; 0: one for each core the process may use
    // Video file outputs.
    std::string codec;          // --codec: a libavcodec encoder's name
    std::optional<int32_t> crf; // --crf
    int64_t bitrate = 0;        // --bitrate, bits a second
    bool noAudio = false;       // --no-audio
};

// Parses --codec, --crf, --bitrate and --no-audio into `options`, `value`
// giving the option's value; false for another option.
bool parseVideoOption(const std::string &option, const std::function<std::string()> &value, RenderOptions &options);

// The most render threads -j takes.
constexpr int32_t maxJobs = 256;

// Options shared by every command.
struct CommonOptions {
    std::string opsDir; // empty: the build's or the installation's ops folder
};

// Walks argv from `first`; throws UsageError for anything malformed.
RenderOptions parseRenderOptions(const std::vector<std::string> &args, size_t first, CommonOptions &common);

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict numbers: no sign unless allowed, no trailing text.
bool parseNumber(const std::string &text, int64_t &value, bool allowNegative = false);
Size parseSize(const std::string &text);

} // namespace ophost

#endif
