// The frei0r plug-ins inside the hosts people use: FFmpeg's frei0r filter,
// GStreamer's frei0r elements and MLT's melt, each against ophost on the
// same PNG files with the same values. Pictures are compared decoded, pixel
// by pixel (the PNG encoders differ byte for byte).
//
// A transition's progress p renders position round(p x 65536) of a run of
// 65536, so ophost gets that position and length.
#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/operators.h"
#include "opkit/patterns.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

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

bool installed(const std::string &program) { return program.find('/') != std::string::npos && access(program.c_str(), X_OK) == 0; }

struct Ran {
    int status = -1;
    std::string err;
};

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `argv` with standard input from /dev/null, standard output dropped and
// standard error kept, the environment extended by `env` (NAME=VALUE).
Ran run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &errPath) {
    std::vector<std::string> environment = env;
    for (char **e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char *> args, vars;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string &var : environment) vars.push_back(const_cast<char *>(var.c_str()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Ran ran;
    pid_t child = 0;
    if (posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), vars.data()) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ran.err = readText(errPath);
    return ran;
}

std::string joined(const std::vector<std::string> &argv) {
    std::string text;
    for (const std::string &arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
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
        opkit::RgbaImage image = opkit::toRgba(opkit::drawPattern(pattern, width, height, opkit::Matrix::Bt601), opkit::Matrix::Bt601);
        if (alpha)
            for (size_t i = 0; i < image.pixels.size(); ++i)
                image.pixels[i].a = static_cast<uint8_t>(255 - static_cast<int32_t>(i % static_cast<size_t>(width)) * 2);
        const std::string file = path(std::string(pattern) + (alpha ? "-alpha" : "") + ".png");
        opkit::File out = opkit::openFile(file, "wb");
        opkit::writePng(out.get(), image, file);
        return file;
    }

    // Runs a program; a failure to start or a non-zero status fails the test.
    void mustRun(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
        const Ran ran = run(argv, env, path("stderr.txt"));
        ASSERT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
    }

    void needs(const std::string &program, const char *package) {
        if (!installed(program)) FAIL() << "this test needs " << package << " (scripts/install-deps.sh installs it)";
    }

    // ophost's render of `op` at `position` of the fixed run.
    std::string ophost(const std::string &op, const std::vector<std::string> &inputs, const std::vector<std::string> &sets,
                       uint32_t position, const std::string &out) {
        std::vector<std::string> argv = {OPHOST_BINARY, "render", op, "--ops", OPS_DIR};
        for (size_t i = 0; i < inputs.size(); ++i) argv.insert(argv.end(), {"--in" + std::to_string(i), inputs[i]});
        for (const std::string &set : sets) argv.insert(argv.end(), {"--set", set});
        argv.insert(argv.end(), {"--position", std::to_string(position), "--length", std::to_string(runLength), "-o", path(out)});
        mustRun(argv);
        return path(out);
    }

    // The frei0r folder for the hosts, and a GStreamer registry of this
    // test's own, so that no stale cache hides a module.
    std::vector<std::string> frei0rEnv(const std::string &folder = FREI0R_DIR) const {
        return {"FREI0R_PATH=" + folder, "GST_REGISTRY=" + path("gst-registry.bin")};
    }

    void expectSamePicture(const std::string &client, const std::string &ophostOut, const std::string &what) {
        const opkit::RgbaImage got = opkit::readPng(client), want = opkit::readPng(ophostOut);
        EXPECT_TRUE(samePixels(got, want)) << what << ": " << client << " differs from ophost's " << ophostOut;
    }

    bool differs(const std::string &a, const std::string &b) { return !samePixels(opkit::readPng(a), opkit::readPng(b)); }

    // An MLT profile of the pictures' size, square pixels.
    std::string meltProfile(int32_t width, int32_t height) {
        const std::string file = path("profile");
        std::ofstream out(file);
        out << "description=test\nwidth=" << width << "\nheight=" << height
            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << width
            << "\ndisplay_aspect_den=" << height << "\nframe_rate_num=25\nframe_rate_den=1\ncolorspace=601\n";
        return file;
    }

    // One frame of melt: `head` (producers, tracks, the effect) into a PNG.
    std::string melt(const std::vector<std::string> &head, int32_t width, int32_t height, const std::string &out) {
        std::vector<std::string> argv = {MELT, "-silent", "-profile", meltProfile(width, height)};
        argv.insert(argv.end(), head.begin(), head.end());
        // The image muxer numbers its files from 1.
        argv.insert(argv.end(), {"-consumer", "avformat:" + path(out + "%d.png"), "vcodec=png", "pix_fmt=rgba",
                                 "mlt_image_format=rgba"});
        mustRun(argv, frei0rEnv());
        return path(out + "1.png");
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
};

// ---- Filters ------------------------------------------------------------------------

struct FilterCase {
    const char *label;
    const char *op;
    std::vector<double> values;    // frei0r doubles, in parameter order (progress last)
    std::vector<std::string> sets; // the same values for ophost
    uint32_t position;             // round(progress x 65536)
};

// The doubles by the mapping rule: (value - lowest) / (highest - lowest).
const std::vector<FilterCase> filterCases = {
    {"TintDefaults", "Tint", {}, {}, 0},
    {"TintFixed120", "Tint", {119.0 / 359, 0}, {"angle=120", "mode=fixed"}, 0},
    {"TintAnimatedQuarter", "Tint", {0, 1, 0.25}, {"angle=1", "mode=animated"}, 16384},
    {"BorderDefaults", "Border", {}, {}, 0},
    {"BorderEveryValue", "Border", {5.0 / 7, 1, 34.0 / 99, 1.0 / 3},
     {"direction=bottom-left", "intensity=100", "width=35", "profile=cosine"}, 0},
    {"Solarize", "Solarize", {}, {}, 0},
    {"MasonryDefaults", "Masonry", {}, {}, 0},
    {"MasonryFiveBySeven", "Masonry", {3.0 / 8, 5.0 / 8}, {"tilesAcross=5", "tilesDown=7"}, 0},
    {"TwinkleDefaults", "Twinkle", {}, {}, 0},
    {"TwinkleThreshold60", "Twinkle", {59.0 / 99}, {"brightnessThreshold=60"}, 0},
    {"SmearDefaults", "Smear", {}, {}, 0},
    {"SmearRightLong", "Smear", {270.0 / 359, 29.0 / 99}, {"smearAngle=270", "smearLength=30"}, 0},
};

std::string doubles(const std::vector<double> &values, const char *separator) {
    std::string text;
    char number[32];
    for (double value : values) {
        std::snprintf(number, sizeof number, "%.9g", value);
        text += (text.empty() ? "" : separator) + std::string(number);
    }
    return text;
}

void PrintTo(const FilterCase &c, std::ostream *out) { *out << c.label; }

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
    if (!c.values.empty()) filter += ":filter_params=" + doubles(c.values, "|");
    mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", filter, "-frames:v", "1", path("ffmpeg.png")}, frei0rEnv());
    const std::string want = ophost(c.op, {in}, c.sets, c.position, "ophost.png");
    ASSERT_TRUE(differs(want, in)) << c.label << " leaves the picture as it was; it would not show a pass-through";
    expectSamePicture(path("ffmpeg.png"), want, c.label);
}

// GStreamer at a width of no multiple of 16: the planar operator is served
// padded, as ophost serves it.
TEST_P(Filters, GstreamerMatchesOphost) {
    const FilterCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    const std::string in = picture("rings", 72, 40);
    const auto op = opkit::Operator::load(std::string(OPS_DIR) + "/" + c.op + ".so");
    std::string element = "frei0r-filter-ops-" + lower(c.op);
    for (size_t i = 0; i < c.values.size(); ++i)
        element.append(" ")
            .append(lower(i < op->params().size() ? op->params()[i].name : "progress"))
            .append("=")
            .append(doubles({c.values[i]}, ""));
    mustRun(gstLaunch(gstSource(in) + " ! " + element + " ! pngenc ! filesink location=" + path("gst.png")), frei0rEnv());
    expectSamePicture(path("gst.png"), ophost(c.op, {in}, c.sets, c.position, "ophost.png"), c.label);
}

TEST_P(Filters, MeltMatchesOphost) {
    const FilterCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(MELT, "melt");
    const std::string in = picture("rings", 72, 40);
    std::vector<std::string> head = {"avformat:" + in, "out=0", "-filter", "frei0r.ops_" + lower(c.op)};
    // MLT takes a frei0r parameter by its index (or its name).
    for (size_t i = 0; i < c.values.size(); ++i) head.push_back(std::to_string(i) + "=" + doubles({c.values[i]}, ""));
    expectSamePicture(melt(head, 72, 40, "melt"), ophost(c.op, {in}, c.sets, c.position, "ophost.png"), c.label);
}

INSTANTIATE_TEST_SUITE_P(Frei0r, Filters, testing::ValuesIn(filterCases),
                         [](const testing::TestParamInfo<FilterCase> &param) { return std::string(param.param.label); });

// ---- Transitions ---------------------------------------------------------------------

struct TransitionCase {
    const char *op;
    std::string param; // a parameter moved off its default, name=double, or empty
    std::string set;   // the same for ophost
};

const std::vector<TransitionCase> transitionCases = {
    {"Squeeze", "squeezeDirection=1", "squeezeDirection=vertical"},
    {"Twofold", "", ""},
    {"Cascade", "cascadeMode=1", "cascadeMode=fall"},
    {"Furl", "coilSize=1", "coilSize=large"},
    {"Seesaw", "", ""},
    {"Gyrate", "", ""},
    {"Wave", "", ""},
    {"Sever", "", ""},
};

struct Progress {
    const char *text;
    uint32_t position; // round(progress x 65536)
};
const Progress progresses[] = {{"0", 0}, {"0.25", 16384}, {"0.5", 32768}, {"0.8", 52429}, {"1", 65536}};

void PrintTo(const TransitionCase &c, std::ostream *out) { *out << c.op; }

class Transitions : public Clients, public testing::WithParamInterface<TransitionCase> {
protected:
    // Every progress through `render` (which returns the client's PNG)
    // against ophost, and proof that the run shows something.
    template <class Render>
    void acrossTheRun(const std::string &a, const std::string &b, Render render) {
        const TransitionCase &c = GetParam();
        bool moved = false;
        for (const Progress &p : progresses) {
            const std::string got = render(p.text);
            const std::string want = ophost(c.op, {a, b}, c.set.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.set},
                                            p.position, std::string("ophost-") + p.text + ".png");
            expectSamePicture(got, want, std::string(c.op) + " at progress " + p.text);
            moved = moved || (differs(want, a) && differs(want, b));
        }
        EXPECT_TRUE(moved) << c.op << " shows neither picture changed anywhere in the run";
    }
};

TEST_P(Transitions, GstreamerMixerMatchesOphostAcrossTheRun) {
    const TransitionCase &c = GetParam();
    if (!built(c.op)) GTEST_SKIP() << c.op << " is not built";
    needs(GST_LAUNCH, "gstreamer1.0-tools and gstreamer1.0-plugins-bad");
    const std::string a = picture("bars", 72, 40), b = picture("rings", 72, 40);
    acrossTheRun(a, b, [&](const char *progress) {
        std::string mixer = "frei0r-mixer-ops-" + lower(c.op) + " name=mix progress=" + progress;
        if (!c.param.empty()) mixer += " " + lower(c.param);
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
    const std::string a = picture("bars", 72, 40), b = picture("rings", 72, 40);
    acrossTheRun(a, b, [&](const char *progress) {
        std::vector<std::string> head = {"avformat:" + a, "out=0", "-track", "avformat:" + b, "out=0",
                                         "-transition", "frei0r.ops_" + lower(c.op), "in=0", "out=0", "a_track=0",
                                         "b_track=1", std::string("progress=") + progress};
        if (!c.param.empty()) head.push_back(c.param);
        return melt(head, 72, 40, std::string("melt-") + progress + "-");
    });
}

INSTANTIATE_TEST_SUITE_P(Frei0r, Transitions, testing::ValuesIn(transitionCases),
                         [](const testing::TestParamInfo<TransitionCase> &param) { return std::string(param.param.op); });

// ---- Installation ----------------------------------------------------------------------

// An installed module finds its operator and the host libraries from the
// frei0r folder of the prefix, without the build.
TEST_F(Clients, InstalledModulesRunFromTheirPrefix) {
    needs(FFMPEG, "ffmpeg");
    const std::string prefix = path("prefix");
    mustRun({CMAKE_BINARY, "--install", BUILD_DIR, "--prefix", prefix});
    const std::string in = picture("rings", 80, 48);
    mustRun({FFMPEG, "-nostdin", "-v", "error", "-i", in, "-vf", "frei0r=filter_name=ops_tint:filter_params=0.331476323|0",
             "-frames:v", "1", path("ffmpeg.png")},
            frei0rEnv(prefix + "/lib/frei0r-1"));
    expectSamePicture(path("ffmpeg.png"), ophost("Tint", {in}, {"angle=120"}, 0, "ophost.png"), "installed Tint");
}

} // namespace
