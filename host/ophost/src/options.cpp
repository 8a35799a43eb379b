/*
 * Declares the commands and options with CLI11, reads a command line into a CommandLine, and
 * writes the help text from the same declarations. declare() ties the options to fields of one
 * CommandLine through callbacks that hold references, so that object must live as long as the app.
 * parseCommandLine() first looks for values given to flags, then lets CLI11 parse and run the
 * callbacks, and last refuses leftovers and checks options against one another. A wrong command
 * line is reported as a UsageError. For help, HelpFormatter walks the declared tree with
 * commandsOf(), usage() and optionGroups(), and useDeclarations() opens that same tree to other
 * code.
 */
#include "options.h"

#include "declarations.h"

#include "opkit/video.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <sstream>

namespace ophost {
namespace {

// Empty parts are kept, so callers can count the parts and refuse a missing one: `1,,3` gives
// three parts. An empty text gives no parts at all.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    // getline reports nothing after a final separator, so the empty last part is added by hand.
    // `5:` thus gives `5` and an empty part, which parseRange() then refuses as a number.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Reads a decimal number and holds it to low..high, both ends included. `option` is used for the
// message alone. A minus sign is accepted just where `low` is negative, so `-1` for an option that
// starts at 0 gets the same message as a number too large.
int64_t number(const std::string &option, const std::string &text, int64_t low, int64_t high) {
    int64_t value = 0;
    if (!parseNumber(text, value, low < 0) || value < low || value > high)
        throw UsageError(option + " takes a number " + std::to_string(low) + ".." + std::to_string(high) + ", not '" +
                         text + "'");
    return value;
}

// Takes exactly four numbers. The origin may be 0 but width and height start at 1, so `0,0,0,10`
// is refused. Whether the rectangle lies within the picture is not tested here, as the picture's
// size is not known while options are read.
opkit::Area parseArea(const std::string &option, const std::string &text) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 4) throw UsageError(option + " takes X,Y,W,H, not '" + text + "'");
    opkit::Area area;
    area.x = static_cast<int32_t>(number(option, parts[0], 0, opkit::maxExtent));
    area.y = static_cast<int32_t>(number(option, parts[1], 0, opkit::maxExtent));
    area.width = static_cast<int32_t>(number(option, parts[2], 1, opkit::maxExtent));
    area.height = static_cast<int32_t>(number(option, parts[3], 1, opkit::maxExtent));
    return area;
}

// Reads a half-open range: `0:25` stands for frames 0 to 24. Equal ends would be an empty run and
// are refused along with reversed ones, so callers can count on at least one frame.
std::pair<int64_t, int64_t> parseRange(const std::string &text) {
    const std::vector<std::string> parts = split(text, ':');
    int64_t a = 0, b = 0;
    if (parts.size() != 2 || !parseNumber(parts[0], a) || !parseNumber(parts[1], b) || a >= b)
        throw UsageError("--range takes A:B with A < B, not '" + text + "'");
    return {a, b};
}

// Checks in three steps so that each kind of mistake has its own message: the form, then a zero on
// either side, then the upper limit. The limit comes before the casts, which therefore lose
// nothing.
std::pair<int32_t, int32_t> parseScale(const std::string &text) {
    const std::vector<std::string> parts = split(text, '/');
    int64_t m = 0, d = 0;
    if (parts.size() != 2 || !parseNumber(parts[0], m) || !parseNumber(parts[1], d))
        throw UsageError("--scale takes M/D, for example 1/2, not '" + text + "'");
    if (m == 0 || d == 0) throw UsageError("--scale " + text + ": neither M nor D may be 0");
    if (m > 32767 || d > 32767) throw UsageError("--scale " + text + ": M and D are at most 32767");
    return {static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

opkit::Matrix parseMatrix(const std::string &text) {
    if (text == "601") return opkit::Matrix::Bt601;
    if (text == "709") return opkit::Matrix::Bt709;
    throw UsageError("--matrix takes 601 or 709, not '" + text + "'");
}

// The message spells out the accepted names itself, so it has to be changed together with what
// opkit::parseChroma takes.
opkit::Chroma parseChromaOption(const std::string &text) {
    opkit::Chroma chroma{};
    if (!opkit::parseChroma(text, chroma))
        throw UsageError("--chroma takes 420jpeg, 420mpeg2, 420paldv, 422, 444, 444alpha or mono, not '" + text + "'");
    return chroma;
}

// parseRate() reports failure by an empty result, without knowing which option was read. The
// message that names --rate is added here.
opkit::Rate parseRateOption(const std::string &text) {
    const std::optional<opkit::Rate> rate = parseRate(text);
    if (!rate) throw UsageError("--rate takes N or N:D frames a second, each 1..2147483647, not '" + text + "'");
    return *rate;
}

// `auto` and `0` both give 0, which stands for a count chosen by the number of cores. Larger
// numbers are the thread count itself, up to maxJobs.
int32_t parseJobs(const std::string &text) {
    int64_t jobs = 0;
    if (text == "auto") return 0;
    if (!parseNumber(text, jobs) || jobs > maxJobs)
        throw UsageError("-j takes a number of render threads 1.." + std::to_string(maxJobs) +
                         ", or 0 or auto for one a core, not '" + text + "'");
    return static_cast<int32_t>(jobs);
}

} // namespace

// Cuts at the first `=`, so the value may contain more of them: `angle=1@0,360@2s` gives `angle`
// and `1@0,360@2s`. An empty name is refused but an empty value passes. Whether the operator has
// such a parameter is not looked at here.
std::pair<std::string, std::string> parseSetting(const std::string &setting) {
    const size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("--set takes PARAM=VALUE, not '" + setting + "'");
    return {setting.substr(0, equals), setting.substr(equals + 1)};
}

namespace {

// A file or folder name: never empty.
std::string named(const std::string &option, const std::string &text) {
    if (text.empty()) throw UsageError(option + " needs a name, not ''");
    return text;
}

// ---- Declaring options -------------------------------------------------------------

// An option whose text `convert` turns into its value (throwing UsageError
// with the option's own message when it cannot); given twice, the last
// one counts.
template <class Convert>
CLI::Option *valued(CLI::App &app, const std::string &names, const std::string &type, const std::string &group,
                    const std::string &description, Convert convert) {
    // CLI11 calls this while parsing, long after the declaring function has returned. `convert` is
    // therefore copied into the callback, and whatever it refers to must outlive the app.
    CLI::Option *option = app.add_option_function<std::string>(
        names, [convert](const std::string &text) { convert(text); }, description);
    // CLI11's default for a single-valued option is an error when it is repeated. With TakeLast,
    // `--range 0:10 --range 0:20` converts just `0:20`, so a script's defaults can be overridden
    // by adding to the end of the line.
    option->type_name(type)->group(group)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    return option;
}

// A whole number low..high in decimal digits (CLI11's own conversion would
// read 010 as octal and 0x10 as hexadecimal).
template <class Target>
CLI::Option *integer(CLI::App &app, const std::string &names, const std::string &type, const std::string &group,
                     const std::string &description, int64_t low, int64_t high, Target &target) {
    // Messages use the first of the names, so `-j,--jobs` would be reported as `-j`. The name is
    // cut out now and copied into the callback, since `names` is gone when that runs.
    const std::string name = names.substr(0, names.find(','));
    return valued(app, names, type, group, description, [&target, name, low, high](const std::string &text) {
        // The explicit conversion to the field's own type lets one helper fill plain numbers and
        // std::optional fields alike. For an optional, a value present afterwards means that the
        // option was given.
        target = Target(number(name, text, low, high));
    });
}

// The group title is also the key by which optionGroups() gathers options, so options that belong
// together must use the same text. --ops, --size and --gallery share this one.
const char common[] = "Common options";

// Called for several commands, which write to the same CommonOptions. Since names and type are the
// same each time, the whole help shows --ops once.
void addOps(CLI::App &app, CommonOptions &options) {
    valued(app, "--ops", "DIR", common, "the ops folder (default: the build's ops/ beside bin/, or the installation's)",
           [&options](const std::string &text) { options.opsDir = named("--ops", text); });
}

CLI::Option *addSize(CLI::App &app, std::optional<Size> &size) {
    return valued(app, "--size", "WxH", common,
                  "built-in pictures and raw files (default 720x576; a built-in picture beside a file takes its size)",
                  [&size](const std::string &text) { size = parseSize(text); });
}

// Shared by render and join. In the help of all commands optionGroups() keeps the first --cores it
// meets, so the text must hold for both.
const char coresHelp[] =
    "sizes the run's threads for N cores instead of every core this process may run on: -j auto's render "
    "threads, a video input's decoder threads and a video output's encoder threads (libavcodec's and the "
    "encoders' own counts for the whole machine otherwise). For runs that share a machine: render-shards.sh gives "
    "each of its pieces here its share";

// The options of a video file output, render's and join's.
void addVideoOptions(CLI::App &app, RenderOptions &o) {
    // The group title names both commands because this set is declared for each of them but listed
    // once in the whole help.
    const std::string video = "Video files (render, join)";
    valued(app, "--codec", "NAME", video,
           "the encoder of a video file output, any libavcodec encoder (ffmpeg -encoders lists them): ffv1 "
           "(lossless), prores_ks, libx265, ... Default: libx264 H.264, yuv420p, CRF 18 (.mp4, .mkv, .mov, .avi, "
           ".nut); libvpx-vp9, CRF 31 (.webm). --chroma 420mpeg2, 422 or 444 sets the subsampling (default 4:2:0, "
           "or the encoder's nearest format). The stream is tagged with the matrix used and studio range.",
           [&o](const std::string &text) {
        // Just the empty name is caught here. Whether such an encoder exists is not asked while
        // options are read.
        if (text.empty()) throw UsageError("--codec takes an encoder's name (ffmpeg -encoders lists them)");
        o.codec = text;
    });
    integer(app, "--crf", "N", video, "constant quality for encoders that have it (lower is better)", 0, 63, o.crf);
    valued(app, "--bitrate", "B", video, "a bit rate instead, for example 8M or 2500k", [&o](const std::string &text) {
        if (!opkit::parseBitrate(text, o.bitrate))
            throw UsageError("--bitrate takes bits a second, for example 8M or 2500k, not '" + text + "'");
    });
    // A helper for options that take one non-empty word. It refers to `app` and `video` by
    // reference because it is called within this function alone. The callback inside it runs
    // later, so that one holds its own copy of the name and a reference to the field in the
    // options.
    const auto word = [&app, &video](const std::string &name, const std::string &what, std::string &target) {
        valued(app, name, "NAME", video, what, [name, &target](const std::string &text) {
            if (text.empty()) throw UsageError(name + " takes a name");
            target = text;
        });
    };
    word("--preset", "the encoder's preset (libx264 and libx265: ultrafast .. veryslow; default medium)", o.preset);
    word("--tune", "the encoder's tuning (libx264: film, animation, grain, stillimage, fastdecode, zerolatency)",
         o.tune);
    word("--profile",
         "the encoder's profile (libx264: baseline, main, high, high444; prores_ks: proxy, lt, "
         "standard, hq, 4444, 4444xq)",
         o.profile);
    integer(app, "--gop", "N", video, "at most N frames from one key frame to the next (default: the encoder's own)", 1,
            100000, o.gop);
    // Declared without valued(), whose TakeLast would keep a single setting. The vector form hands
    // all the texts given on the line to one call, in their order.
    app.add_option_function<std::vector<std::string>>(
           "--encoder-option",
           [&o](const std::vector<std::string> &texts) {
        for (const std::string &text : texts) {
            // The first `=` ends the key, so `x264-params=aq-mode=3` becomes the key `x264-params`
            // with the value `aq-mode=3`. A missing key is refused, while an empty value is passed
            // on.
            const size_t equals = text.find('=');
            if (equals == 0 || equals == std::string::npos)
                throw UsageError("--encoder-option takes KEY=VALUE, not '" + text + "'");
            o.encoderOptions.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
           },
           "repeatable: an option of the encoder by libavcodec's name, for example x264-params=aq-mode=3, or "
           "g=50; an option or value it does not have is refused")
        ->type_name("KEY=VALUE")
        ->group(video);
    word("--audio-codec", "encode the audio with this encoder (aac, libopus, flac, ...) instead of copying it",
         o.audioCodec);
    valued(app, "--audio-bitrate", "B", video, "the bit rate of encoded audio (default 192k)",
           [&o](const std::string &text) {
        if (!opkit::parseBitrate(text, o.audioBitrate))
            throw UsageError("--audio-bitrate takes bits a second, for example 128k, not '" + text + "'");
    });
    app.add_flag("--no-audio", o.noAudio,
                 "no audio: a filter run otherwise copies in0's audio packets unchanged, every audio track, over "
                 "the times its frames cover (audio the container cannot carry, such as PCM in MP4 or AAC in WebM, "
                 "is encoded instead: AAC, or Opus in WebM)")
        ->group(video);
    app.add_flag("--no-metadata", o.noMetadata,
                 "a filter run otherwise keeps in0's subtitle tracks (text subtitles the container cannot carry as "
                 "they are converted to one it does, SubRip in MP4 to mov_text; picture subtitles left out), its "
                 "chapters (within "
                 "the run) and its tags (title, language, timecode, ...: the timecode moved to the run's first frame, "
                 "so --range 250:500 of a clip at 01:00:00:00 and 25 fps starts at 01:00:10:00), and every audio "
                 "track; the picture's own "
                 "tags (pixel aspect, colour primaries and transfer, field order, rotation) are always kept. The "
                 "operators see the pixels as stored: a rotated clip keeps its display matrix, so players turn the "
                 "result as they turned the clip")
        ->group(video);
}

// Every option of `ophost render`, in the order --help shows them.
void addRenderOptions(CLI::App &app, RenderOptions &o, CommonOptions &commonOptions) {
    // A positional argument, as its name has no dash. Being required it appears in usage() without
    // brackets, and its absence surfaces as CLI::RequiredError, which parseCommandLine() rewords.
    app.add_option("NAME", o.name, "the operator, as ophost list names it")->required();
    addOps(app, commonOptions);
    addSize(app, o.size);

    // This title is used again further down for --max-pixels and --strict. optionGroups() places
    // those under the same heading although they are declared after the outputs.
    const std::string inputs = "Inputs (render)";
    // Lines of this text that begin with two spaces are list items, both for wrap() here and for
    // body() of the manual page. The line breaks and the indent are thus part of the format and
    // must survive any rewording.
    valued(app, "--in0", "INPUT", inputs,
           "source 0 (default pattern:bars), and --in1 source 1 of a transition (default pattern:rings):\n"
           "  FILE.png: any PNG; alpha becomes the key byte, opaque if none\n"
           "  FILE.y4m, or -: YUV4MPEG2 (C420jpeg, 420mpeg2, 420paldv, 422, 444, 444alpha, mono); - reads standard "
           "input\n"
           "  FILE.packed: raw packed layout: width x height 32-bit words (bytes key, Cb, Cr, luma), frames one after "
           "another\n"
           "  FILE.planar: raw planar 4:2:2 layout: 2 x width x height bytes a frame; the width must be a multiple "
           "of 16\n"
           "  pattern:bars, pattern:gradient, pattern:checker, pattern:rings: built-in pictures (rings shows motion "
           "best)\n"
           "  anything else libavformat opens (MP4, MKV, MOV, WebM, AVI, MPEG-TS, image sequences img_%04d.png, "
           "...), decoded with libavcodec at a constant rate (its own, or --rate): frame i shows the last "
           "decoded frame whose time is at or before i / rate, so a variable-rate clip keeps sync (frames repeated or "
           "dropped); --range seeks to the key frame before its first frame\n"
           "A still picture (PNG, pattern, one-frame file) serves every frame of a run; frame i of a video goes to "
           "the render at position i.",
           [&o](const std::string &text) { o.in0 = named("--in0", text); });
    valued(app, "--in1", "INPUT", inputs, "source 1 of a transition, as --in0",
           [&o](const std::string &text) { o.in1 = named("--in1", text); });
    app.add_flag("--spool", o.spool,
                 "standard input, a pipe or a device is read as a YUV4MPEG2 stream, as it comes: a filter's run "
                 "writes each frame as soon as it is rendered. A run whose frames depend on its length (a "
                 "transition, Tint animated), or one with a contact sheet or --range, needs --frames N with a "
                 "stream, or --spool: the stream is first copied into $TMPDIR (else /tmp) to count its frames, "
                 "and a line says how much was written there")
        ->group(inputs);

    const std::string values = "Values (render)";
    // All settings of the line arrive in one call and are appended in order.
    // allow_extra_args(false) limits one --set to one value, so in `--set angle=120 Tint` the
    // operator's name is not swallowed as a second setting.
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&o](const std::vector<std::string> &texts) {
        for (const std::string &text : texts) o.sets.push_back(parseSetting(text));
           },
           "repeatable. PARAM: the parameter's number (1-based) or name; VALUE: an integer within its range, or for "
           "a choice the entry's index (0-based) or name, as `ophost info NAME` shows them; or keyframes "
           "VALUE@FRAME,VALUE@SECONDSs,... in order of time (angle=1@0,360@2s): the render at frame f gets the "
           "keyframe's value at or before f (the first's before it, the last's after it); between (f0, v0) and "
           "(f1, v1) a range gets the integer v0 + (v1 - v0)(f - f0)/(f1 - f0) rounded to the nearest, halves away "
           "from zero, and a choice keeps v0 until f1")
        ->type_name("PARAM=VALUE")
        ->group(values)
        ->allow_extra_args(false);

    const std::string positions = "Positions (render)";
    // Position 0 is valid but length 0 is not, so the lower limits of the two options differ. The
    // upper limit is the largest 32-bit unsigned number. How position and length relate is tested
    // in checkRender(), since they may come in either order.
    integer(app, "--position", "P", positions,
            "with --length L: one render at position P of a run of length L (a single frame is position 0 of "
            "length 1)",
            0, 0xFFFFFFFFll, o.position);
    integer(app, "--length", "L", positions, "the run's length for --position", 1, 0xFFFFFFFFll, o.length);
    integer(app, "--frames", "N", positions,
            "a run of N renders: positions 0 .. N-1 of length N-1, so the run shows both ends. Without --frames a "
            "video input sets N (two videos: the shorter)",
            1, 0xFFFFFFFFll, o.frames);
    // Counting needs no destination: checkRender() lets a run without -o or --sheet pass when this
    // flag is set.
    app.add_flag("--count-frames", o.countOnly,
                 "prints the number of frames the run renders and renders nothing (what scripts/render-shards.sh "
                 "splits)")
        ->group(positions);
    valued(app, "--range", "A:B", positions,
           "only frames A .. B-1 of the run, to split a long run across processes. PNG files are numbered by the "
           "frame's index in the whole run; each YUV4MPEG2 piece is a complete stream: join pieces with\n"
           "{ cat a.y4m; tail -n +2 b.y4m; } > whole.y4m\n"
           "Positions above 4194303 (x 1024 would not fit 32 bits) are refused, as are positions whose product "
           "with the picture's width or height would not fit.",
           [&o](const std::string &text) { o.range = parseRange(text); });

    const std::string areas = "Areas (render)";
    valued(app, "--area", "X,Y,W,H", areas, "the area rectangle of both sources (default: the whole picture)",
           [&o](const std::string &text) { o.area = parseArea("--area", text); });
    valued(app, "--area1", "X,Y,W,H", areas, "source 1's area at another origin, same size",
           [&o](const std::string &text) { o.area1 = parseArea("--area1", text); });

    const std::string reduced = "Reduced scale (render)";
    app.add_flag("--reduced", o.reduced, "sets the reduced-scale flag, for pictures already given at reduced size")
        ->group(reduced);
    valued(app, "--scale", "M/D", reduced, "scaleMultiplier M and scaleDivisor D (default 1/1)",
           [&o](const std::string &text) { o.scale = parseScale(text); });
    // The upper limit is the one parseScale() sets for M, since K takes the multiplier's place.
    // checkRender() refuses --reduced and --scale beside this option because they would set the
    // same fields.
    integer(app, "--preview", "K", reduced,
            "shrinks the inputs by K (box average), sets the flag, multiplier K and divisor 1. For a video file "
            "output the shrunk pictures lose their last column or row where the encoder takes only whole chroma "
            "blocks (libx264 at 4:2:0: --preview 9 of 1920x1080 renders 212x120).\n"
            "Operators read these differently: the column-stepping transitions step by M / D through tables laid "
            "out for full size; Smear divides its sample count by D; others pick smaller constants from the flag "
            "alone or ignore it.",
            1, 32767, o.preview);

    const std::string outputs = "Outputs (render)";
    // Both spellings fill one field, and messages speak of `-o` whichever was typed. An empty name
    // is refused at once, so an empty field later on means that the option was not given.
    valued(app, "-o,--output", "FILE", outputs,
           "FILE.png (a run needs a number field: out_%04d.png), FILE.y4m or - (a YUV4MPEG2 stream on standard "
           "output, for `ffmpeg -i -`), FILE.packed or FILE.planar (frames one after another, or one file per "
           "frame with a number field), or a video file FILE.mp4, .mkv, .mov, .webm, .avi or .nut (see Video files)",
           [&o](const std::string &text) { o.output = named("-o", text); });
    valued(app, "--format", "F", outputs,
           "y4m, png, packed or planar, or a video file's mp4, mkv, mov, webm, avi or nut: the format of -o "
           "whatever its name (- --format mkv: Matroska on standard output). Without it the name tells; a named "
           "pipe or a device (/dev/null) takes YUV4MPEG2",
           [&o](const std::string &text) {
        // isVideoOutput() is handed a dot and the word, as if it were the end of a file name:
        // `mkv` is tested as `.mkv`. The four formats before it are compared by their plain names.
        if (text != "y4m" && text != "png" && text != "packed" && text != "planar" && !opkit::isVideoOutput("." + text))
            throw UsageError("--format takes y4m, png, packed, planar, mp4, mkv, mov, webm, avi or nut, not '" + text +
                             "'");
        o.format = text;
    });
    valued(app, "--sheet", "FILE.png", outputs, "a contact sheet of evenly spaced frames of the run",
           [&o](const std::string &text) { o.sheet = named("--sheet", text); });
    integer(app, "--sheet-frames", "K", outputs, "frames on the sheet (default up to 12)", 1, 1000, o.sheetFrames);
    valued(app, "--sheet-labels", "frame|time", outputs,
           "labels each picture of the sheet in its top left corner with its frame number in the run (as --range "
           "counts) or its time at the run's rate (S.ss, M:SS.ss or H:MM:SS.ss, hundredths rounded down), white "
           "on black, cut off where the picture ends",
           [&o](const std::string &text) {
        if (text == "frame") o.sheetLabels = SheetLabels::Frame;
        else if (text == "time") o.sheetLabels = SheetLabels::Time;
        else throw UsageError("--sheet-labels takes frame or time, not '" + text + "'");
    });
    valued(app, "--chroma", "C", outputs,
           "YUV4MPEG2 output colourspace (default: the input stream's, else 444); 444alpha keeps the key",
           [&o](const std::string &text) { o.chroma = parseChromaOption(text); });
    valued(app, "--rate", "N[:D]", outputs,
           "YUV4MPEG2 and video file frame rate (default: the input's, else 25).\n"
           "Regular files, and symbolic links to them (the target is replaced), appear only when the whole run "
           "succeeded, all of them together: a run that fails or is interrupted (SIGINT, SIGTERM, SIGHUP: exit 128 "
           "+ the signal) leaves every output path as it was and no temporary file. Named pipes, devices and - "
           "cannot be replaced: they are written as the run goes, so all-or-nothing cannot hold for them. Two "
           "outputs to one file are refused; inputs are never written.",
           [&o](const std::string &text) { o.rate = parseRateOption(text); });

    valued(
        app, "-j,--jobs", "N", "Threads (render)",
        "renders up to N frames at once (default 1), each thread with an instance of the plug-in of its own: a "
        "private copy of its file, held in memory (else an unnamed file in $TMPDIR, else /tmp), so that none "
        "outlives the process. -j 0 or -j "
        "auto: one thread for each core, up to five (reading and writing take one thread each, so more "
        "render threads than that gain nothing). Reading and writing overlap the renders; the output is the same, byte "
        "for byte, whatever N is",
        [&o](const std::string &text) { o.jobs = parseJobs(text); });
    // The lowest value is 1: unlike -j, this option has no 0 or `auto`. Leaving it out is the way
    // to ask for the default.
    integer(app, "--cores", "N", "Threads (render)", coresHelp, 1, maxJobs, o.cores);

    // Widening one factor to int64_t first makes the limit a 64-bit product, whatever integer type
    // maxExtent has.
    integer(app, "--max-pixels", "N", inputs,
            "the most pixels a picture read from a file may have (default 67108864, 8192 x 8192, about four "
            "frames of 8K UHD), checked from its header before anything is allocated, so that a few bytes cannot "
            "demand gigabytes",
            1, int64_t{opkit::maxExtent} * opkit::maxExtent, o.maxPixels);
    app.add_flag("--strict", o.strict,
                 "a frame of a video input that decodes damaged (errors the decoder concealed) fails the run; "
                 "without it each such frame is said in one line with its index, and their count at the end")
        ->group(inputs);

    valued(app, "--matrix", "601|709", "Colour",
           "PNG and built-in pictures go to luma and colour differences in studio range (luma 16..235) with BT.601 "
           "integer coefficients, or BT.709 for HD (default: a video input's own matrix: its tag, else 709 above "
           "576 lines and 601 otherwise). A video's samples pass as they are, full range taken to studio range and "
           "more than 8 bits rounded to 8; R'G'B' video goes through the matrix. A planar plug-in gets 4:2:2 from the "
           "host, the width padded to "
           "a multiple of 16 by repeating the last column and cropped back after the render.",
           [&o](const std::string &text) {
        o.matrix = parseMatrix(text);
        // Kept beside the value so that later code can tell a matrix asked for on the line from a
        // default, even when the two are the same.
        o.matrixGiven = true;
    });
    // Groups are shown in the order in which they first appear, so declaring the video options
    // last puts them at the end of render's help.
    addVideoOptions(app, o);
}

// What needs several options at once.
void checkRender(const RenderOptions &options) {
    // Runs after parsing, when all values are known, so the order of options on the line makes no
    // difference. Each value has already passed its own check, which leaves just the combinations
    // to be judged here.
    if ((options.position || options.length) && (options.frames || options.range))
        throw UsageError("--position/--length render one picture; they do not go with --frames or --range");
    // The end itself is allowed because positions run from 0 to L inclusive: `--position 25
    // --length 25` is the last picture and 26 is refused. With just one of the two given there is
    // nothing to compare.
    if (options.position && options.length && *options.position > *options.length)
        throw UsageError("--position " + std::to_string(*options.position) + " is beyond --length " +
                         std::to_string(*options.length) + " (positions run 0 .. L)");
    if (options.preview && (options.reduced || options.scale))
        throw UsageError("--preview sets the reduced-scale fields itself; it does not go with --reduced or --scale");
    // Either destination is enough, so a contact sheet may be made without writing the frames.
    if (options.output.empty() && options.sheet.empty() && !options.countOnly)
        throw UsageError("nothing to write: give -o FILE or --sheet FILE.png");
    if (options.crf && options.bitrate) throw UsageError("--crf and --bitrate do not go together");
}

} // namespace

// Seconds can be turned into frames once the output's rate is known, which is why RunTime keeps
// them apart. At 25 frames a second 1.5 s is 37.5 and becomes 38, as llround takes halves away
// from zero. A time given in frames ignores the rate.
int64_t RunTime::at(opkit::Rate rate) const { return seconds ? std::llround(*seconds * rate.value()) : frames; }

// A final `s` chooses seconds, anything else is read as a frame count: `2s` sets the seconds field
// and `50` the frames. An empty result means the text was neither. Zero is accepted in both forms,
// so callers that need a real duration test for it themselves.
std::optional<RunTime> parseRunTime(const std::string &text) {
    RunTime time;
    if (!text.empty() && text.back() == 's') {
        // Decimal only: digits, at most one point with digits after it
        // (strtod would take 0x10 and 1e3 too).
        const std::string number = text.substr(0, text.size() - 1);
        const size_t point = number.find('.');
        // One to twelve digits, so an empty part fails. That refuses `.5` and `1.`, where one side
        // of the point has no digits.
        const auto digits = [](const std::string &part) {
            return !part.empty() && part.size() <= 12 && part.find_first_not_of("0123456789") == std::string::npos;
        };
        // The split is at the first point. In `1.2.3` the second part is `2.3`, whose point is not
        // a digit, so a second point is refused without a test of its own.
        const bool decimal = point == std::string::npos
                                 ? digits(number)
                                 : digits(number.substr(0, point)) && digits(number.substr(point + 1));
        const double seconds = decimal ? std::strtod(number.c_str(), nullptr) : 0;
        // Up to a million seconds is accepted. A malformed or longer time falls through to the
        // empty result at the end and is not tried again as a frame count.
        if (decimal && seconds <= 1e6) {
            time.seconds = seconds;
            return time;
        }
    } else if (parseNumber(text, time.frames) && time.frames <= 0xFFFFFFFFll) {
        // `seconds` is still empty here, which is how at() and the callers recognise a count of
        // frames.
        return time;
    }
    return std::nullopt;
}

// A comma separates transitions but also keyframes within a value. A piece with `@` and neither
// `:` nor `=` can only continue the value before it. `Squeeze:p=1@0,9@2s,Wave` is cut at both
// commas, `9@2s` is joined back, and two transitions come out.
std::vector<std::string> splitTransitions(const std::string &text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string piece = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const bool keyframe = piece.find('@') != std::string::npos && piece.find(':') == std::string::npos &&
                              piece.find('=') == std::string::npos;
        // The comma removed by the split is put back, so the value reads as it was typed. A
        // keyframe at the very start has nothing to join and becomes a piece of its own.
        if (keyframe && !pieces.empty()) pieces.back() += "," + piece;
        else pieces.push_back(piece);
        // The exit stands after the piece is stored, so the last one is kept. An empty text gives
        // one empty piece, not an empty list.
        if (comma == std::string::npos) return pieces;
        at = comma + 1;
    }
}

namespace {

// Every option of `ophost join`.
void addJoinOptions(CLI::App &app, JoinOptions &j, CommonOptions &commonOptions) {
    // join keeps its shared settings in a RenderOptions inside JoinOptions, which lets it use the
    // same parsers and addVideoOptions() as render. Options that render alone declares keep their
    // defaults there.
    RenderOptions &o = j.render;
    // The clips are stored as typed, with any `@` suffix still attached. CLI11 insists on at least
    // one here, and checkJoin() asks for two.
    app.add_option("CLIPS", j.clips,
                   "two clips or more, each any input render takes, played one after another with a transition "
                   "between each two; CLIP@IN-OUT plays frames IN .. OUT-1 of it (frames, or seconds such as 2s; "
                   "@2s- from 2 s to its end, @-8s its first 8 s); CLIP@a:N plays its audio track N (a:0 its first "
                   "audio stream, a:1 the next, as ffmpeg's 0:a:N counts them; default: the one libavformat takes "
                   "as best) and CLIP@a:none silence (talk.mkv@2s-8s@a:1). A clip whose display matrix turns it "
                   "otherwise than the first clip's (a rotated phone clip) is turned to show as it shows alone, in "
                   "the first clip's stored orientation (the output keeps the first clip's matrix)")
        ->required()
        ->type_name("INPUT");
    addOps(app, commonOptions);
    const std::string joining = "Joining (join)";
    valued(app, "--with", "TRANSITION", joining,
           "the transition between each two clips (required): one for all, or one for each; a transition's own "
           "values follow its name, NAME:PARAM=VALUE[:PARAM=VALUE], for example Squeeze:squeezeDirection=vertical,Wave "
           "(VALUE may be keyframes, as --set takes them)",
           [&j](const std::string &text) { j.with = splitTransitions(text); });
    valued(app, "--duration", "N|Ts[,...]", joining,
           "each transition's frames, or seconds at the output's rate (1.5s): one for all, or one for each; "
           "default 1s, or the shorter clip. A clip plays to its last N frames, the transition runs over them "
           "and the next clip's first N (positions 0 .. N-1 of a run of length N-1), then the rest of that clip: "
           "the output has every clip's frames less each transition's. Audio: each clip's (from its in point, "
           "in sync with its frames), cross-faded linearly over each transition (48 kHz stereo)",
           [&j](const std::string &text) {
        // Begins with an empty list, so the field holds just the durations of this text and
        // nothing is appended to earlier content.
        j.durations.clear();
        size_t at = 0;
        for (;;) {
            const size_t comma = text.find(',', at);
            const std::string piece = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            const std::optional<RunTime> time = parseRunTime(piece);
            // Refuses zero in either form, since parseRunTime() lets `0` and `0s` pass. An empty
            // piece, as in `1s,`, has already failed as a number. The list `1s,12` gives one
            // second and then twelve frames.
            if (!time || (!time->seconds && time->frames == 0) || (time->seconds && *time->seconds <= 0))
                throw UsageError("--duration takes frames N or seconds such as 1.5s, not '" + piece + "'");
            j.durations.push_back(*time);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    });
    valued(app, "--hold", "N|Ts", joining,
           "how long a still picture (a PNG, a pattern, a one-frame file) plays as a clip (default: one frame)",
           [&j](const std::string &text) {
        const std::optional<RunTime> time = parseRunTime(text);
        // The same rule as for --duration: a still picture must play for more than nothing.
        // Without the option the field is not touched.
        if (!time || (!time->seconds && time->frames == 0) || (time->seconds && *time->seconds <= 0))
            throw UsageError("--hold takes frames N or seconds such as 3s, not '" + text + "'");
        j.hold = time;
    });
    app.add_flag("--fit", j.fit,
                 "scales each clip to the first one's size (its pixel aspect and the first one's kept, black bars) "
                 "and converts its rate to the output's by its frames' times; without it the clips must match in "
                 "size and rate (or --rate sets one for all). A clip of another matrix than the output's is "
                 "converted to it")
        ->group(joining);
    // Fills the same list as render's --set. The limit of one value matters more here, because
    // CLIPS takes any number of arguments: in `--set p=1 b.mp4` the clip must not be read as a
    // setting.
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&o](const std::vector<std::string> &texts) {
        for (const std::string &text : texts) o.sets.push_back(parseSetting(text));
           },
           "every transition's values, as render takes them (a transition's own, in --with, come after)")
        ->type_name("PARAM=VALUE")
        ->group(joining)
        ->allow_extra_args(false);
    // Stored without named(), so an empty name is not refused at this point. checkJoin() catches
    // it with the same message as a missing -o.
    valued(app, "-o,--output", "FILE", joining, "a video file (.mp4, .mkv, .mov, .webm, .avi, .nut) or FILE.y4m or -",
           [&o](const std::string &text) { o.output = text; });
    valued(app, "-j,--jobs", "N", joining, "renders up to N transition frames at once, as render does",
           [&o](const std::string &text) { o.jobs = parseJobs(text); });
    integer(app, "--cores", "N", joining, coresHelp, 1, maxJobs, o.cores);
    valued(app, "--matrix", "601|709", joining, "as render takes it", [&o](const std::string &text) {
        o.matrix = parseMatrix(text);
        o.matrixGiven = true;
    });
    valued(app, "--chroma", "C", joining, "as render takes it",
           [&o](const std::string &text) { o.chroma = parseChromaOption(text); });
    valued(app, "--rate", "N[:D]", joining,
           "the output's rate (default the first clip's): every video clip is shown at it, by its frames' times, "
           "its audio in step",
           [&o](const std::string &text) { o.rate = parseRateOption(text); });
    addVideoOptions(app, o);
}

// Checks what needs the whole line: how many clips there are against the transitions and durations
// given for them. The names in --with are not looked up, as no plug-in is loaded here.
void checkJoin(const JoinOptions &options) {
    if (options.with.empty()) throw UsageError("join needs --with TRANSITION (see ophost list)");
    if (options.clips.size() < 2) throw UsageError("join takes two clips or more");
    // Safe from wrapping below zero because fewer than two clips were refused just before. Three
    // clips have two joins, so --with must then name one transition or two.
    const size_t joins = options.clips.size() - 1;
    if (options.with.size() != 1 && options.with.size() != joins)
        throw UsageError("--with names " + std::to_string(options.with.size()) + " transitions for " +
                         std::to_string(joins) + " joins: give one for all, or one for each");
    // Differs from the test on --with because no duration at all is valid and leaves the default
    // in force. With one entry it counts for all joins.
    if (options.durations.size() > 1 && options.durations.size() != joins)
        throw UsageError("--duration gives " + std::to_string(options.durations.size()) + " lengths for " +
                         std::to_string(joins) + " joins: give one for all, or one for each");
    if (options.render.output.empty()) throw UsageError("nothing to write: give -o FILE");
    if (options.render.crf && options.render.bitrate) throw UsageError("--crf and --bitrate do not go together");
}

// ---- The help text ------------------------------------------------------------------

constexpr size_t nameColumn = 30, lineWidth = 80;

// `text` wrapped to `width` columns, each line after the first indented by
// `indent`; a line break in the text starts a new line, and a line that
// starts with spaces is continued two columns further in.
std::string wrap(const std::string &text, size_t width, size_t indent) {
    // `width` counts the text alone and not the indent, so a caller subtracts the indent from the
    // full line first. The first line is not indented, as it goes on from whatever the caller has
    // already written. The result has no final line break.
    std::string out;
    bool first = true;
    const auto emit = [&](const std::string &line) {
        if (!first) out += "\n" + std::string(indent, ' ');
        out += line;
        first = false;
    };
    // split() keeps empty lines, so a blank line in a description stays blank in the help. An
    // empty text has no lines and gives an empty result.
    for (const std::string &line : split(text, '\n')) {
        // For a blank line find_first_not_of gives npos, which would make substr throw. The
        // smaller of the two is then the line's length, and the rest is empty.
        const size_t lead = std::min(line.find_first_not_of(' '), line.size());
        std::istringstream words(line.substr(lead));
        std::string word, current(lead, ' ');
        bool empty = true;
        while (words >> word) {
            // The 1 is for the space before the word. A word longer than the width is not broken:
            // on an empty line it is placed regardless and sticks out.
            if (!empty && current.size() + 1 + word.size() > width) {
                emit(current);
                // Only an indented line gets the further two columns: an item that starts with two
                // spaces is continued at four, while plain text is continued at none.
                current.assign(lead ? lead + 2 : 0, ' ');
                empty = true;
            }
            current += (empty ? "" : " ") + word;
            empty = false;
        }
        // Writes the last line of words, and also a line that had none, which is how blank lines
        // get through.
        emit(current);
    }
    return out;
}

} // namespace

// "-j N, --jobs N"
std::string optionNames(const CLI::Option &option) {
    // Besides being shown, this text is the key by which optionGroups() finds repeated options.
    // Two options with the same names but another type therefore count as different.
    std::string text;
    const std::string type = option.get_type_name().empty() ? "" : " " + option.get_type_name();
    for (const std::string &name : option.get_snames()) text += (text.empty() ? "-" : ", -") + name + type;
    for (const std::string &name : option.get_lnames()) text += (text.empty() ? "--" : ", --") + name + type;
    return text;
}

namespace {

std::string optionLine(const std::string &names, const std::string &description) {
    std::string line = "  " + names;
    // Names that would leave fewer than two spaces before column 30 get a line of their own, with
    // the description below. `  --crf N` is 9 long and is padded to 30, while 29 characters or
    // more cause the break.
    if (line.size() + 1 >= nameColumn) line += "\n" + std::string(nameColumn, ' ');
    else line.resize(nameColumn, ' ');
    return line + wrap(description, lineWidth - nameColumn, nameColumn) + "\n";
}

} // namespace

// "ophost render NAME [options]"
std::string usage(const CLI::App &command) {
    // The line is built from the declarations: an optional argument stands in brackets, and
    // `[options]` appears if there is an option besides help. demo gives `ophost demo [DIR]
    // [options]` and completion `ophost completion SHELL`.
    std::string text = "ophost " + command.get_name();
    bool options = false;
    for (const CLI::Option *option : command.get_options()) {
        if (option == command.get_help_ptr()) continue;
        if (option->get_positional()) {
            const std::string name = option->get_name();
            text += option->get_required() ? " " + name : " [" + name + "]";
        } else {
            options = true;
        }
    }
    return text + (options ? " [options]" : "");
}

// Collects the options of several commands under their group titles, in order of first appearance.
// An option that a later command repeats is listed once, with the description of the command that
// came first, so in the whole help render's -j stands for join's too. The pointers belong to the
// CLI::App objects and are valid no longer than those.
std::vector<OptionGroup> optionGroups(const std::vector<const CLI::App *> &commands) {
    std::vector<OptionGroup> groups;
    std::vector<std::string> seen;
    for (const CLI::App *command : commands)
        for (const CLI::Option *option : command->get_options()) {
            if (option == command->get_help_ptr() || option->get_positional()) continue;
            const std::string names = optionNames(*option);
            if (std::find(seen.begin(), seen.end(), names) != seen.end()) continue;
            seen.push_back(names);
            // The group is searched by title among those already made, so an option declared late
            // still joins its heading.
            const auto group = std::find_if(groups.begin(), groups.end(),
                                            [&](const OptionGroup &g) { return g.name == option->get_group(); });
            if (group == groups.end()) groups.push_back({option->get_group(), {option}});
            else group->options.push_back(option);
        }
    return groups;
}

// The filter form of get_subcommands() goes through the declared commands, whereas the call
// without a filter would give just those parsed. Help is often made before or without parsing. A
// command with an empty group, as `manual` has, is hidden and left out.
std::vector<const CLI::App *> commandsOf(const CLI::App &app) {
    std::vector<const CLI::App *> commands;
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; }))
        if (!command->get_group().empty()) commands.push_back(command);
    return commands;
}

namespace {

// The leading line break becomes an empty first line in wrap(), which sets the footer off from the
// last option above it.
const char footer[] =
    "\nErrors are one line on standard error with a non-zero exit status: 2 for a command line that is wrong, 1 "
    "for a run that failed. A progress bar is drawn on standard error for runs when it is a terminal.";

// Replaces CLI11's own layout, so that the help uses the same groups and usage lines as the manual
// page.
class HelpFormatter : public CLI::FormatterBase {
public:
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
        std::vector<const CLI::App *> commands;
        std::string text;
        // An app without a parent is the program itself and gets the list of commands with all
        // their options. A subcommand gets its usage, its description and its own options, with no
        // merging across commands.
        if (app->get_parent() == nullptr) {
            text = wrap(app->get_description(), lineWidth, 0) + "\n\nCommands\n";
            for (const CLI::App *command : commandsOf(*app)) {
                commands.push_back(command);
                text += optionLine(usage(*command), command->get_description());
            }
            text += optionLine("ophost --help", "this text; ophost COMMAND --help shows one command's options");
        } else {
            commands.push_back(app);
            text = usage(*app) + "\n  " + wrap(app->get_description(), lineWidth - 2, 2) + "\n";
            // What the command's own arguments (join's CLIPS) take.
            std::string arguments;
            // optionGroups() leaves out positional arguments, so their descriptions are gathered
            // here. The heading is written just when one of them has a description.
            for (const CLI::Option *option : app->get_options())
                if (option->get_positional() && !option->get_description().empty())
                    arguments += optionLine(option->get_name(), option->get_description());
            if (!arguments.empty()) text += "\nArguments\n" + arguments;
        }
        for (const OptionGroup &group : optionGroups(commands)) {
            text += "\n" + group.name + "\n";
            for (const CLI::Option *option : group.options)
                text += optionLine(optionNames(*option), option->get_description());
        }
        return text + wrap(footer, lineWidth, 0) + "\n";
    }
};

// Flags take no value: `--reduced=0` is refused rather than read as "on"
// or "off" (CLI11 would take --reduced=true); `--ops=` is an empty value,
// not a request for the next argument.
void refuseFlagValues(const CLI::App &command, const std::vector<std::string> &args) {
    // Works on the raw arguments before CLI11 sees them, because afterwards `--reduced=true` could
    // not be told from `--reduced`. After a bare `--` come operands, which are not looked at.
    for (const std::string &arg : args) {
        if (arg == "--") break;
        // Only the long form with `=` matters here. rfind with position 0 tests whether the
        // argument starts with `--`.
        if (arg.rfind("--", 0) != 0 || arg.find('=') == std::string::npos) continue;
        const std::string name = arg.substr(0, arg.find('='));
        for (const CLI::Option *option : command.get_options())
            if (option->check_name(name)) {
                // A least count of 0 values is what marks a flag. For other options the length
                // test below finds an argument that ends right after its `=`.
                if (option->get_expected_min() == 0)
                    throw UsageError(name + " is a flag and takes no value, not '" + arg + "'");
                // CLI11 would take the next argument for the value.
                if (arg.size() == name.size() + 1) throw UsageError(name + " is given an empty value ('" + arg + "')");
            }
    }
}

// Whatever CLI11 left over: an unknown option or an argument too many.
void refuseExtras(const CLI::App &command, const std::string &what) {
    // Both branches throw, so the loop reports the first leftover and stops. If nothing is left
    // over it simply returns.
    for (const std::string &arg : command.remaining()) {
        // A lone `-` is not an option but the name for a standard stream, so it is treated as an
        // argument. An unknown option is named even where `what` has a message of the command's
        // own.
        if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg + " (see ophost --help)");
        throw UsageError(what.empty() ? "unexpected argument '" + arg + "' (see ophost --help)" : what);
    }
}

} // namespace

// Accepts digits alone, so spaces, a plus sign and a decimal point fail. `value` is written on
// success only, which lets callers keep a default in it.
bool parseNumber(const std::string &text, int64_t &value, bool allowNegative) {
    size_t i = allowNegative && !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a minus sign on its own. Fifteen digits at most keep the result
    // below 10^15, far inside int64_t, so the loop needs no test for overflow.
    if (i == text.size() || text.size() - i > 15) return false;
    int64_t v = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        v = v * 10 + (text[k] - '0');
    }
    value = i ? -v : v;
    return true;
}

// Accepts `25` as 25/1 and `30000:1001` as a fraction, which is kept as given and not reduced. A
// colon with nothing after it is refused, because the second part must then be a number.
std::optional<opkit::Rate> parseRate(const std::string &text) {
    const size_t colon = text.find(':');
    int64_t n = 0, d = 1;
    // The largest int32_t, tested before both casts so that neither can change the value.
    constexpr int64_t most = 0x7FFFFFFF;
    if (!parseNumber(text.substr(0, colon), n) || n < 1 || n > most) return std::nullopt;
    if (colon != std::string::npos && (!parseNumber(text.substr(colon + 1), d) || d < 1 || d > most))
        return std::nullopt;
    return opkit::Rate{static_cast<int32_t>(n), static_cast<int32_t>(d)};
}

// The cut is at the first `x`, so in `720x576x2` the second part is `576x2` and fails as a number.
// Sizes that are well formed but too large get a message of their own.
Size parseSize(const std::string &text) {
    const size_t x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h) || w < 1 ||
        h < 1)
        throw UsageError("--size takes WxH, for example 720x576, not '" + text + "'");
    if (w > opkit::maxExtent || h > opkit::maxExtent)
        throw UsageError("--size " + text +
                         " is larger than the picture records carry (at most 32767 in each direction)");
    return Size{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

namespace {

// Every command and option of the program, their values going into `line`.
struct Declared {
    // The app owns these commands, so the pointers are good for as long as it lives.
    CLI::App *list, *info, *render, *join, *demo, *completion, *manual;
};

// Builds the whole tree and ties it to `line`. Nothing is read yet: the callbacks store references
// into `line`, so both objects must still be in place when the app is parsed.
Declared declare(CLI::App &app, CommandLine &line) {
    // The formatter and the help flag are set before the first add_subcommand() because CLI11
    // hands a parent's settings to a subcommand when it is created. Set later, they would not
    // reach the commands.
    app.formatter(std::make_shared<HelpFormatter>());
    // Leftover arguments are kept and not reported by CLI11 itself. refuseExtras() and the end of
    // parseCommandLine() then word the message.
    app.allow_extras();
    app.set_help_flag("-h,--help", "this text");

    CLI::App *list = app.add_subcommand("list", "every plug-in in the ops folder, one line each");
    addOps(*list, line.common);

    CLI::App *info = app.add_subcommand(
        "info", "one plug-in's descriptor: ident, kind, layout and each parameter with its range or entries and "
                "default");
    // Goes to line.name, whereas render keeps its operator in its own RenderOptions.
    info->add_option("NAME", line.name, "the operator")->required();
    addOps(*info, line.common);

    CLI::App *render = app.add_subcommand("render", "renders one picture or a run (options below)");
    addRenderOptions(*render, line.render, line.common);

    CLI::App *join = app.add_subcommand(
        "join", "clips one after another, a transition between each two (ophost join A B [C ...] --with T[,T...] "
                "-o OUT)");
    addJoinOptions(*join, line.join, line.common);

    CLI::App *demo = app.add_subcommand(
        "demo", "every plug-in on the built-in pictures with its default values: DIR/<Name>.png contact sheets and "
                "DIR/index.html (DIR defaults to demo)");
    demo->add_option("DIR", line.folder, "the folder")->type_name("DIR");
    addOps(*demo, line.common);
    // Writes line.size and not the size in the render options, so the two commands do not share
    // this value.
    addSize(*demo, line.size);
    demo->add_flag("--gallery", line.gallery,
                   "the README's gallery instead (scripts/gallery.sh): small strips DIR/<Name>.png (a filter's "
                   "source, its defaults and a second setting; six frames of a transition), DIR/<Name>-run.png "
                   "(a transition's whole run, animated) and DIR/gallery.md showing them (--size: a transition's "
                   "frames, default 128x96; a filter's are 1.5 times as large)")
        ->group(common);

    CLI::App *completion = app.add_subcommand(
        "completion", "prints the completion script for SHELL (bash): source <(ophost completion bash), or save it "
                      "as ~/.local/share/bash-completion/completions/ophost (an installation has it already)");
    completion->add_option("SHELL", line.shell, "bash")->required()->type_name("bash");

    // The manual page, for the build to install: hidden from --help, which
    // it includes.
    CLI::App *manual = app.add_subcommand("manual", "prints the manual page ophost(1) in roff")->group("");

    // The list has to name each command declared above. One left out would keep whatever it took
    // over from the app.
    for (CLI::App *command : {list, info, render, join, demo, completion, manual}) {
        command->allow_extras();
        // The command's own options first; the rest of the line is its.
        command->fallthrough(false);
    }
    return {list, info, render, join, demo, completion, manual};
}

const char programDescription[] = "ophost: renders video operator plug-ins on pictures and video.";

} // namespace

// Declares without parsing, for callers that want to read names and descriptions. App and line are
// destroyed on return, so `use` must copy what it needs and keep no pointers.
void useDeclarations(const std::function<void(const CLI::App &)> &use) {
    CommandLine line;
    CLI::App app(programDescription, "ophost");
    declare(app, line);
    use(app);
}

// args[0] is the program's name and must be there, as the code below counts from it. The result
// has one command set along with the options that belong to it, or the help text to print.
CommandLine parseCommandLine(const std::vector<std::string> &args) {
    CommandLine line;
    CLI::App app(programDescription, "ophost");
    const auto [list, info, render, join, demo, completion, manual] = declare(app, line);

    // `help` is not a declared command, so it is dealt with before parsing would refuse it. As
    // nothing is parsed yet, app.help() gives the text for the whole program.
    if (args.size() > 1 && args[1] == "help") {
        line.help = app.help();
        return line;
    }
    // CLI11's parse() for a vector takes the arguments last first. `ophost list --ops d` is handed
    // over as `d`, `--ops`, `list`, and stopping one short of rend() leaves out the program's
    // name.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    for (const CLI::App *command : {list, info, render, join, demo, completion, manual})
        if (args.size() > 1 && args[1] == command->get_name())
            refuseFlagValues(*command, std::vector<std::string>(args.begin() + 2, args.end()));
    // parse() also runs the option callbacks, so values are converted in here. CLI::ParseError is
    // the base of the other types caught and must stay last, or it would take their cases and the
    // special messages would be lost.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        line.command = Command::Help;
        // After parsing began, app.help() passes on to the command that was recognised. `ophost
        // render --help` thus gives render's own text and `ophost --help` the one for all.
        line.help = app.help();
        return line;
    } catch (const CLI::RequiredError &error) {
        // CLI11 marks a command as parsed before it finds an argument missing, so parsed() tells
        // which one to speak about.
        if (completion->parsed()) throw UsageError("completion needs a shell's name: bash");
        if (render->parsed()) throw UsageError("render needs an operator's name (see ophost list)");
        if (info->parsed()) throw UsageError("info takes one operator's name");
        if (join->parsed()) throw UsageError("join takes two clips or more (ophost join A B --with TRANSITION -o OUT)");
        throw UsageError(std::string(error.what()) + " (see ophost --help)");
    } catch (const CLI::ArgumentMismatch &error) {
        // "--frames: 1 required N missing"
        const std::string what = error.what();
        // Keeps the part before the colon, which is the option's name: the example becomes
        // `--frames needs a value`.
        throw UsageError(what.substr(0, what.find(':')) + " needs a value (see ophost --help)");
    } catch (const CLI::ParseError &error) {
        throw UsageError(std::string(error.what()) + " (see ophost --help)");
    }

    if (list->parsed()) {
        line.command = Command::List;
        refuseExtras(*list, "list takes no arguments besides --ops");
    } else if (info->parsed()) {
        line.command = Command::Info;
        refuseExtras(*info, "info takes one operator's name");
    } else if (render->parsed()) {
        line.command = Command::Render;
        // The empty text asks for the general message that names the stray argument. Leftovers are
        // refused before checkRender(), so a mistyped `--ouput` is reported as unknown and not as
        // a missing destination.
        refuseExtras(*render, "");
        checkRender(line.render);
    } else if (join->parsed()) {
        line.command = Command::Join;
        refuseExtras(*join, "join takes clips, then options");
        checkJoin(line.join);
    } else if (demo->parsed()) {
        line.command = Command::Demo;
        refuseExtras(*demo, "demo takes at most one folder");
    } else if (completion->parsed()) {
        line.command = Command::Completion;
        refuseExtras(*completion, "completion takes one shell's name");
        // The shell's name is any text to CLI11, since `bash` in the declaration is just a label.
        // This comparison is what limits it.
        if (line.shell != "bash") throw UsageError("completion knows bash, not '" + line.shell + "'");
    } else if (manual->parsed()) {
        line.command = Command::Manual;
        refuseExtras(*manual, "manual takes no arguments");
    } else {
        // No command was recognised, so what was typed is left with the app itself. An empty list
        // means a bare `ophost`, otherwise the first leftover is taken for the command that was
        // meant: `ophost rendr x` reports `rendr`.
        const std::vector<std::string> rest = app.remaining();
        if (rest.empty()) throw UsageError("no command given (see ophost --help)");
        throw UsageError("unknown command '" + rest.front() + "' (see ophost --help)");
    }
    return line;
}

} // namespace ophost
