// The frei0r plug-ins inside the hosts people use: FFmpeg's frei0r filter,
// GStreamer's frei0r elements and MLT's melt, each against ophost on the
// same PNG files with the same values. Pictures are compared decoded, pixel
// by pixel (the PNG encoders differ byte for byte).
//
// A transition's progress p renders position round(p x 65536) of a run of
// 65536, so ophost gets that position and length.
#include "clients.h"
#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/operators.h"
#include "opkit/patterns.h"
#include "op_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace clients;

namespace {

constexpr uint32_t runLength = 65536;

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool built(const std::string &name) {
    std::stringstream list(OPS_BUILT);
    for (std::string item; std::getline(list, item, ',');)
        if (item == name) return true;
    return false;
}

bool samePixels(const opkit::RgbaImage &a, const opkit::RgbaImage &b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// A scratch folder with the test's pictures, and the runs of the clients
// and of ophost in it.
class Clients : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/frei0r-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // A built-in picture as a PNG file; `alpha` ramps the alpha across it.
    std::string picture(const char *pattern, int32_t width, int32_t height, bool alpha = false) {
        opkit::RgbaImage image =
            opkit::toRgba(opkit::drawPattern(pattern, width, height, opkit::Matrix::Bt601), opkit::Matrix::Bt601);
        if (alpha)
            for (size_t i = 0; i < image.pixels.size(); ++i)
                image.pixels[i].a =
                    static_cast<uint8_t>(255 - static_cast<int32_t>(i % static_cast<size_t>(width)) * 2);
        const std::string file = path(std::string(pattern) + (alpha ? "-alpha" : "") + ".png");
        opkit::File out = opkit::openFile(file, "wb");
        opkit::writePng(out.get(), image, file);
        return file;
    }

    // Runs a program; a failure to start or a non-zero status fails the
    // test. Its standard error stays in lastErr_.
    void mustRun(const std::vector<std::string> &argv, const Start &start = {}) {
        const Ran ran = run(argv, start, path("stderr.txt"));
        lastErr_ = ran.err;
        ASSERT_FALSE(ran.timedOut) << joined(argv) << " ran longer than " << runTimeout.count() << " s\n" << ran.err;
        ASSERT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
    }

    void needs(const std::string &program, const char *package) {
        if (!installed(program)) FAIL() << "this test needs " << package << " (scripts/install-deps.sh installs it)";
    }

    // ophost's render of `op` at `position` of the fixed run.
    std::string ophost(const std::string &op, const std::vector<std::string> &inputs,
                       const std::vector<std::string> &sets, uint32_t position, const std::string &out) {
        std::vector<std::string> argv = {OPHOST_BINARY, "render", op, "--ops", OPS_DIR};
        for (size_t i = 0; i < inputs.size(); ++i) argv.insert(argv.end(), {"--in" + std::to_string(i), inputs[i]});
        for (const std::string &set : sets) argv.insert(argv.end(), {"--set", set});
        argv.insert(argv.end(),
                    {"--position", std::to_string(position), "--length", std::to_string(runLength), "-o", path(out)});
        mustRun(argv);
        return path(out);
    }

    // The frei0r folder for the hosts, and a GStreamer registry of this
    // test's own, so that no stale cache hides a module and no two tests
    // write one registry file at once.
    Start frei0rEnv(const std::string &folder = FREI0R_DIR) const {
        return {{"FREI0R_PATH=" + folder, "GST_REGISTRY=" + path("gst-registry.bin")}, {}, {}};
    }

    // A file a client should have written; its absence fails the test with
    // what the client said.
    void expectWritten(const std::string &file) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file << " was not written; the client said:\n" << lastErr_;
    }

    void expectSamePicture(const std::string &client, const std::string &ophostOut, const std::string &what) {
        expectWritten(client);
        if (!std::filesystem::exists(client)) return;
        const opkit::RgbaImage got = opkit::readPng(client), want = opkit::readPng(ophostOut);
        EXPECT_TRUE(samePixels(got, want)) << what << ": " << client << " differs from ophost's " << ophostOut;
    }

    bool differs(const std::string &a, const std::string &b) {
        return !samePixels(opkit::readPng(a), opkit::readPng(b));
    }

    std::string meltProfile(int32_t width, int32_t height) { return writeMeltProfile(path("profile"), width, height); }

    // melt: `head` (producers, tracks, the effect) into PNG files `out`1.png,
    // `out`2.png and so on (the image muxer numbers its files from 1).
    std::string melt(const std::vector<std::string> &head, int32_t width, int32_t height, const std::string &out,
                     const Start &start) {
        std::vector<std::string> argv = {MELT, "-silent", "-profile", meltProfile(width, height)};
        argv.insert(argv.end(), head.begin(), head.end());
        argv.insert(argv.end(), {"-consumer", "avformat:" + path(out + "%d.png"), "real_time=0", "vcodec=png",
                                 "pix_fmt=rgba", "mlt_image_format=rgba"});
        const std::string first = path(out + "1.png");
        const Ran ran = runMelt(argv, start, path("stderr.txt"), first);
        lastErr_ = ran.err;
        EXPECT_FALSE(ran.timedOut) << joined(argv) << " ran longer than " << runTimeout.count() << " s, 3 times";
        EXPECT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
        return first;
    }
    std::string melt(const std::vector<std::string> &head, int32_t width, int32_t height, const std::string &out) {
        return melt(head, width, height, out, frei0rEnv());
    }

    // pngdec's output as the RGBA the frei0r elements take.
    std::string gstSource(const std::string &file) {
        return "filesrc location=" + file + " ! pngdec ! videoconvert ! video/x-raw,format=RGBA";
    }
    std::vector<std::string> gstLaunch(const std::string &pipeline) {
        std::vector<std::string> argv = {GST_LAUNCH, "-q"};
        std::stringstream words(pipeline);
        for (std::string word; words >> word;) argv.push_back(word);
        return argv;
    }

    std::filesystem::path dir_;
    std::string lastErr_;
};

// ---- Filters ------------------------------------------------------------------------

// A frei0r parameter by the name every host shows, and its double.
struct Setting {
    const char *name;
    double d;
};

struct FilterCase {
    std::string label;
    const char *op;
    std::vector<Setting> values;   // in parameter order, from the first (FFmpeg passes them by position)
    std::vector<std::string> sets; // the same values for ophost
    uint32_t position;             // round(progress x 65536)
};

void PrintTo(const FilterCase &c, std::ostream *out) { *out << c.label; }

// Every registered filter at its defaults ("<Name>Defaults"), then the
// given cases with values moved off them.
std::vector<FilterCase> everyFilterAnd(std::vector<FilterCase> moved) {
    std::vector<FilterCase> all;
    for (const opregistry::Operator &op : opregistry::operators)
        if (op.isFilter()) all.push_back({std::string(op.name) + "Defaults", op.name, {}, {}, 0});
    all.insert(all.end(), moved.begin(), moved.end());
    return all;
}

// The doubles by the mapping rule: (value - lowest) / (highest - lowest).
// ophost takes both the operators' names and the frei0r spelling.
const std::vector<FilterCase> filterCases = everyFilterAnd({
    {"TintFixed120", "Tint", {{"angle", 119.0 / 359}, {"mode", 0}}, {"angle=120", "mode=fixed"}, 0},
    {"TintAnimatedQuarter",
     "Tint",
     {{"angle", 0}, {"mode", 1}, {"progress", 0.25}},
     {"angle=1", "mode=animated"},
     16384},
    {"BorderEveryValue",
     "Border",
     {{"direction", 5.0 / 7}, {"intensity", 1}, {"width", 34.0 / 99}, {"profile", 1.0 / 3}},
     {"direction=bottom-left", "intensity=100", "width=35", "profile=cosine"},
     0},
    {"MasonryFiveBySeven",
     "Masonry",
     {{"tiles-across", 3.0 / 8}, {"tiles-down", 5.0 / 8}},
     {"tilesAcross=5", "tiles-down=7"},
     0},
    {"TwinkleThreshold60", "Twinkle", {{"brightness-threshold", 59.0 / 99}}, {"brightness-threshold=60"}, 0},
    {"SmearRightLong",
     "Smear",
     {{"smear-angle", 270.0 / 359}, {"smear-length", 29.0 / 99}},
     {"smearAngle=270", "smear-length=30"},
     0},
});

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

class Filters : public Clients, public testing::WithParamInterface<FilterCase> {};

// FFmpeg pads its frames' rows to 64 bytes and frei0r frames have no row
// pitch, so FFmpeg gets a width that is a multiple of 16; the picture has
// alpha, which reaches the operators as the key.
TEST_P(Filters, FfmpegMatchesOphost) {
    const FilterCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(FFMPEG, "ffmpeg");
    const std::string in = picture("rings", 80, 48, true);
    std::string filter = "frei0r=filter_name=ops_" + lower(c.op);
    for (size_t i = 0; i < c.values.size(); ++i) filter += (i ? "|" : ":filter_params=") + number(c.values[i].d);
    mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", filter, "-frames:v", "1", path("ffmpeg.png")},
            frei0rEnv());
    const std::string want = ophost(c.op, {in}, c.sets, c.position, "ophost.png");
    ASSERT_TRUE(differs(want, in)) << c.label << " leaves the picture as it was; it would not show a pass-through";
    expectSamePicture(path("ffmpeg.png"), want, c.label);
}

// GStreamer at a width of no multiple of 16: the planar operator is served
// padded, as ophost serves it. A property GStreamer does not know fails the
// pipeline, so the names are checked too.
TEST_P(Filters, GstreamerMatchesOphost) {
    const FilterCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    const std::string in = picture("rings", 72, 40);
    std::string element = "frei0r-filter-ops-" + lower(c.op);
    for (const Setting &value : c.values) element += " " + std::string(value.name) + "=" + number(value.d);
    mustRun(gstLaunch(gstSource(in) + " ! " + element + " ! pngenc ! filesink location=" + path("gst.png")),
            frei0rEnv());
    expectSamePicture(path("gst.png"), ophost(c.op, {in}, c.sets, c.position, "ophost.png"), c.label);
}

// melt by the same names as GStreamer: MLT ignores a name it does not know
// and renders the default, which the cases with values would show.
TEST_P(Filters, MeltMatchesOphost) {
    const FilterCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(MELT, "melt");
    const std::string in = picture("rings", 72, 40);
    std::vector<std::string> head = {"avformat:" + in, "out=0", "-filter", "frei0r.ops_" + lower(c.op)};
    for (const Setting &value : c.values) head.push_back(std::string(value.name) + "=" + number(value.d));
    expectSamePicture(melt(head, 72, 40, "melt"), ophost(c.op, {in}, c.sets, c.position, "ophost.png"), c.label);
}

INSTANTIATE_TEST_SUITE_P(Frei0r, Filters, testing::ValuesIn(filterCases),
                         [](const testing::TestParamInfo<FilterCase> &param) { return param.param.label; });

// Tint's animated mode in FFmpeg, which has no keyframes for frei0r
// values: sendcmd sets filter_params again before each frame, progress k / 4
// for frame k of five.
TEST_F(Clients, FfmpegAnimatesTintThroughSendcmd) {
    if (!built("Tint")) GTEST_SKIP() << "Tint is not built";
    needs(FFMPEG, "ffmpeg");
    const std::string in = picture("bars", 80, 48);
    {
        std::ofstream commands(path("tint.cmd"));
        for (int k = 0; k < 5; ++k) commands << k * 0.04 << " frei0r filter_params 0|1|" << k * 0.25 << ";\n";
    }
    mustRun({FFMPEG, "-nostdin", "-v", "error", "-loop", "1", "-framerate", "25", "-i", in, "-vf",
             "sendcmd=f=" + path("tint.cmd") + ",frei0r=filter_name=ops_tint:filter_params=0|1|0", "-frames:v", "5",
             path("tint-%d.png")},
            frei0rEnv());
    std::vector<std::string> wants;
    for (uint32_t k = 0; k < 5; ++k) {
        wants.push_back(
            ophost("Tint", {in}, {"angle=1", "mode=animated"}, k * 16384, "ophost-" + std::to_string(k) + ".png"));
        // The image muxer numbers its files from 1.
        expectSamePicture(path("tint-" + std::to_string(k + 1) + ".png"), wants.back(),
                          "Tint's frame " + std::to_string(k));
    }
    EXPECT_TRUE(differs(wants[1], wants[2])) << "the run shows no change between frames";
}

// ---- Values outside 0..1 ----------------------------------------------------------------

enum class Client { Ffmpeg, Melt };

struct OutOfRangeCase {
    const char *label;
    Client client;
    const char *op;
    std::vector<std::string> values; // FFmpeg: the doubles in order; melt: name=double
    std::vector<std::string> lines;  // standard error: each once, and nothing else from the module
    std::vector<std::string> sets;   // the values rendered (clamped; a NaN leaves the default) for ophost
};

void PrintTo(const OutOfRangeCase &c, std::ostream *out) { *out << c.label; }

const std::vector<OutOfRangeCase> outOfRangeCases = {
    {"FfmpegAngleInDegrees",
     Client::Ffmpeg,
     "Tint",
     {"120", "0"},
     {"ops_tint: angle 120 is outside 0..1; frei0r values are fractions of 1..360: 120 is 0.331476"},
     {"angle=360"}},
    // Each parameter outside 0..1 has its line: the angle and the mode.
    {"FfmpegAngleAndMode",
     Client::Ffmpeg,
     "Tint",
     {"120", "5"},
     {"ops_tint: angle 120 is outside 0..1; frei0r values are fractions of 1..360: 120 is 0.331476",
      "ops_tint: mode 5 is outside 0..1; frei0r values are fractions of the entries fixed (0)..animated (1)"},
     {"angle=360", "mode=animated"}},
    {"FfmpegEntryIndex",
     Client::Ffmpeg,
     "Border",
     {"3", "0.5", "250"},
     {"ops_border: direction 3 is outside 0..1; frei0r values are fractions of the entries top (0)..top-left (7): "
      "entry 3 (bottom-right) is 0.428571",
      "ops_border: width 250 is outside 0..1; frei0r values are fractions of 1..100"},
     {"direction=top-left", "width=100"}},
    {"MeltNoValueOfTheRange",
     Client::Melt,
     "Tint",
     {"angle=-5"},
     {"ops_tint: angle -5 is outside 0..1; frei0r values are fractions of 1..360"},
     {"angle=1"}},
    {"MeltNotAWholeValue",
     Client::Melt,
     "Masonry",
     {"tiles-across=4.5"},
     {"ops_masonry: tiles-across 4.5 is outside 0..1; frei0r values are fractions of 2..10"},
     {"tiles-across=10"}},
    // A NaN is refused: the default stays, and the line says so as for any
    // value outside 0..1.
    {"MeltNotANumber",
     Client::Melt,
     "Smear",
     {"smear-length=nan", "smear-angle=0.75"},
     {"ops_smear: smear-length nan is outside 0..1; frei0r values are fractions of 1..100"},
     {"smearAngle=269"}},
};

class OutOfRange : public Clients, public testing::WithParamInterface<OutOfRangeCase> {};

// MLT sets every value again on every frame: three frames, one line for
// each parameter outside 0..1.
TEST_P(OutOfRange, SaysOnceForEachParameterWhatWasProbablyMeantAndClamps) {
    const OutOfRangeCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    const std::string in = picture("rings", 80, 48);
    std::string got;
    if (c.client == Client::Ffmpeg) {
        needs(FFMPEG, "ffmpeg");
        std::string filter = "frei0r=filter_name=ops_" + lower(c.op) + ":filter_params=";
        for (size_t i = 0; i < c.values.size(); ++i) filter += (i ? "|" : "") + c.values[i];
        got = path("ffmpeg.png");
        mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", filter, "-frames:v", "1", got}, frei0rEnv());
    } else {
        needs(MELT, "melt");
        std::vector<std::string> head = {"avformat:" + in, "out=2", "-filter", "frei0r.ops_" + lower(c.op)};
        head.insert(head.end(), c.values.begin(), c.values.end());
        got = melt(head, 80, 48, "melt");
    }
    std::vector<std::string> said;
    std::stringstream err(lastErr_);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("ops_" + lower(c.op) + ":", 0) == 0) said.push_back(line);
    std::vector<std::string> want = c.lines;
    std::sort(said.begin(), said.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(said, want) << lastErr_;
    expectSamePicture(got, ophost(c.op, {in}, c.sets, 0, "ophost.png"), c.label);
}

INSTANTIATE_TEST_SUITE_P(Frei0r, OutOfRange, testing::ValuesIn(outOfRangeCases),
                         [](const testing::TestParamInfo<OutOfRangeCase> &param) {
    return std::string(param.param.label);
});

// ---- Transitions ---------------------------------------------------------------------

struct TransitionCase {
    const char *op;
    std::string param; // a parameter moved off its default, name=double, or empty
    std::string set;   // the same for ophost
    int32_t width = 72, height = 40;
};

void PrintTo(const TransitionCase &c, std::ostream *out) { *out << c.op; }

// Every registered transition once: as one of the given cases, or at its
// defaults.
std::vector<TransitionCase> everyTransition(const std::vector<TransitionCase> &moved) {
    std::vector<TransitionCase> all;
    for (const opregistry::Operator &op : opregistry::operators) {
        if (op.isFilter()) continue;
        const auto given = std::find_if(moved.begin(), moved.end(),
                                        [&](const TransitionCase &c) { return std::string(c.op) == op.name; });
        all.push_back(given != moved.end() ? *given : TransitionCase{op.name, "", ""});
    }
    return all;
}

const std::vector<TransitionCase> transitionCases = everyTransition({
    {"Squeeze", "squeeze-direction=1", "squeeze-direction=vertical"},
    {"Cascade", "cascade-mode=1", "cascadeMode=fall"},
    // Furl's coils differ in size only on wider pictures.
    {"Furl", "coil-size=0", "coil-size=small", 320, 180},
});

struct Progress {
    const char *text;
    uint32_t position; // round(progress x 65536)
};
const Progress progresses[] = {{"0", 0}, {"0.25", 16384}, {"0.5", 32768}, {"0.8", 52429}, {"1", 65536}};

class Transitions : public Clients, public testing::WithParamInterface<TransitionCase> {
protected:
    // Every progress through `render` (which returns the client's PNG)
    // against ophost, and proof that the run shows something and that the
    // parameter moved off its default shows too.
    template <class Render>
    void acrossTheRun(const std::string &a, const std::string &b, Render render) {
        const TransitionCase &c = GetParam();
        bool moved = false, setShows = c.set.empty();
        for (const Progress &p : progresses) {
            const std::string got = render(p.text);
            const std::string want =
                ophost(c.op, {a, b}, c.set.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.set},
                       p.position, std::string("ophost-") + p.text + ".png");
            expectSamePicture(got, want, std::string(c.op) + " at progress " + p.text);
            moved = moved || (differs(want, a) && differs(want, b));
            if (!setShows) setShows = differs(want, ophost(c.op, {a, b}, {}, p.position, "ophost-default.png"));
        }
        EXPECT_TRUE(moved) << c.op << " shows neither picture changed anywhere in the run";
        EXPECT_TRUE(setShows) << c.set
                              << " renders as the default everywhere in the run; it would not show a name ignored";
    }
};

TEST_P(Transitions, GstreamerMixerMatchesOphostAcrossTheRun) {
    const TransitionCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    const std::string a = picture("bars", c.width, c.height), b = picture("rings", c.width, c.height);
    acrossTheRun(a, b, [&](const char *progress) {
        std::string mixer = "frei0r-mixer-ops-" + lower(c.op) + " name=mix progress=" + progress;
        if (!c.param.empty()) mixer += " " + c.param;
        const std::string out = path(std::string("gst-") + progress + ".png");
        mustRun(gstLaunch(mixer + " ! pngenc ! filesink location=" + out + " " + gstSource(a) + " ! mix.sink_0 " +
                          gstSource(b) + " ! mix.sink_1"),
                frei0rEnv());
        return out;
    });
}

TEST_P(Transitions, MeltTransitionMatchesOphostAcrossTheRun) {
    const TransitionCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(MELT, "melt");
    const std::string a = picture("bars", c.width, c.height), b = picture("rings", c.width, c.height);
    acrossTheRun(a, b, [&](const char *progress) {
        std::vector<std::string> head = {"avformat:" + a,
                                         "out=0",
                                         "-track",
                                         "avformat:" + b,
                                         "out=0",
                                         "-transition",
                                         "frei0r.ops_" + lower(c.op),
                                         "in=0",
                                         "out=0",
                                         "a_track=0",
                                         "b_track=1",
                                         std::string("progress=") + progress};
        if (!c.param.empty()) head.push_back(c.param);
        return melt(head, c.width, c.height, std::string("melt-") + progress + "-");
    });
}

INSTANTIATE_TEST_SUITE_P(Frei0r, Transitions, testing::ValuesIn(transitionCases),
                         [](const testing::TestParamInfo<TransitionCase> &param) {
    return std::string(param.param.op);
});

// A transition's progress animated from a program: GstController's linear
// control source takes Wave's progress from 0 at the first frame to 1 at
// the fifth, so frame k renders at progress k / 4.
TEST_F(Clients, GstreamerAnimatesProgressFromPython) {
    if (!built("Wave")) GTEST_SKIP() << "Wave is not built";
    needs(GST_PYTHON, "python3-gi, gir1.2-gstreamer-1.0 and gir1.2-gst-plugins-base-1.0");
    const std::string a = picture("bars", 72, 40), b = picture("rings", 72, 40);
    mustRun({GST_PYTHON, GST_PROGRESS_SCRIPT, "frei0r-mixer-ops-wave", a, b, path("wave-%d.png"), "5"}, frei0rEnv());
    bool moved = false;
    for (uint32_t k = 0; k < 5; ++k) {
        const std::string want = ophost("Wave", {a, b}, {}, k * 16384, "ophost-" + std::to_string(k) + ".png");
        expectSamePicture(path("wave-" + std::to_string(k) + ".png"), want, "Wave's frame " + std::to_string(k));
        moved = moved || (differs(want, a) && differs(want, b));
    }
    EXPECT_TRUE(moved);
}

// ---- Installation ----------------------------------------------------------------------

// A module finds its operator and the host libraries by paths relative to
// itself: from another folder, without LD_LIBRARY_PATH, both from the build
// and from an installation.
TEST_F(Clients, ModulesRunFromTheBuildAndAnInstalledPrefixFromAnyFolder) {
    needs(FFMPEG, "ffmpeg");
    const std::string prefix = path("prefix"), elsewhere = path("elsewhere");
    std::filesystem::create_directory(elsewhere);
    mustRun({CMAKE_BINARY, "--install", BUILD_DIR, "--prefix", prefix});
    const std::string in = picture("rings", 80, 48);
    const std::string want = ophost("Tint", {in}, {"angle=120"}, 0, "ophost.png");
    for (const std::string &folder : {std::string(FREI0R_DIR), prefix + "/lib/frei0r-1"}) {
        Start start = frei0rEnv(folder);
        start.unset = {"LD_LIBRARY_PATH"};
        start.cwd = elsewhere;
        const std::string got = path("ffmpeg.png");
        std::filesystem::remove(got);
        mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf",
                 "frei0r=filter_name=ops_tint:filter_params=0.331476323|0", "-frames:v", "1", got},
                start);
        expectSamePicture(got, want, "Tint from " + folder);
    }
}

// The build's frei0r folder copied whole into a user's ~/.frei0r-1/lib, a
// folder every host searches: each host finds the modules there with no
// FREI0R_PATH and no LD_LIBRARY_PATH, from another folder, and renders as
// ophost does.
TEST_F(Clients, TheFrei0rFolderCopiedIntoTheUsersFolderWorksInEveryHost) {
    needs(FFMPEG, "ffmpeg");
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    needs(MELT, "melt");
    const std::string home = path("home"), elsewhere = path("elsewhere");
    std::filesystem::create_directories(home + "/.frei0r-1");
    std::filesystem::create_directory(elsewhere);
    std::filesystem::copy(FREI0R_DIR, home + "/.frei0r-1/lib", std::filesystem::copy_options::recursive);
    const Start start{{"HOME=" + home, "GST_REGISTRY=" + path("gst-registry.bin")},
                      {"FREI0R_PATH", "LD_LIBRARY_PATH", "MLT_FREI0R_PLUGIN_PATH"},
                      elsewhere};
    const std::string in = picture("rings", 80, 48);
    const std::string want = ophost("Tint", {in}, {"angle=120"}, 0, "ophost.png");
    const std::string angle = "0.331476323";
    mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", "frei0r=filter_name=ops_tint:filter_params=" + angle,
             "-frames:v", "1", path("ffmpeg.png")},
            start);
    expectSamePicture(path("ffmpeg.png"), want, "ffmpeg");
    mustRun(gstLaunch(gstSource(in) + " ! frei0r-filter-ops-tint angle=" + angle +
                      " ! pngenc ! filesink location=" + path("gst.png")),
            start);
    expectSamePicture(path("gst.png"), want, "GStreamer");
    // melt renders the picture unfiltered when it finds no module, which
    // the comparison shows.
    expectSamePicture(
        melt({"avformat:" + in, "out=0", "-filter", "frei0r.ops_tint", "angle=" + angle}, 80, 48, "melt", start), want,
        "melt");
}

// A module that cannot load its operator names the paths it tried, and the
// hosts that heed a failed f0r_init or f0r_construct stop: FFmpeg with an
// error, GStreamer without the element. (MLT heeds neither and renders the
// picture unfiltered.) The installation lacks Tint's library only, so the
// module itself loads.
TEST_F(Clients, AModuleWithoutItsOperatorSaysWhereItLooked) {
    needs(FFMPEG, "ffmpeg");
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    const std::string prefix = path("prefix");
    mustRun({CMAKE_BINARY, "--install", BUILD_DIR, "--prefix", prefix});
    const std::string frei0r = prefix + "/lib/frei0r-1";
    ASSERT_TRUE(std::filesystem::remove(frei0r + "/ops_support/ops/Tint.so"));
    const std::string in = picture("rings", 80, 48);
    const std::string said = "ops_tint: the operator library Tint.so is not in " + frei0r + "/ops_support/ops/Tint.so";
    const std::vector<std::vector<std::string>> runs = {
        {FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", "frei0r=filter_name=ops_tint", "-frames:v", "1",
         path("ffmpeg.png")},
        gstLaunch(gstSource(in) + " ! frei0r-filter-ops-tint ! pngenc ! filesink location=" + path("gst.png"))};
    for (const std::vector<std::string> &argv : runs) {
        const Ran ran = run(argv, frei0rEnv(frei0r), path("stderr.txt"));
        EXPECT_NE(ran.status, 0) << joined(argv);
        EXPECT_NE(ran.err.find(said), std::string::npos) << joined(argv) << "\n" << ran.err;
    }
}

} // namespace
