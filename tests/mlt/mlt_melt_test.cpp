// The MLT module inside melt, against ophost on the same YUV4MPEG2 clips
// with the same values. melt reads 4:2:2 clips into MLT's packed 4:2:2
// (yuv422, the format its avformat consumer asks for) and writes them back
// as 4:2:2 planes, both by reordering bytes; ophost reads and writes the
// same 4:2:2 planes. So the comparison is of the frames' bytes in 4:2:2,
// with the same conversion (each colour-difference sample serving its two
// pixels, and the rounded mean of the two on the way back) on both sides.
//
// A run of n frames is positions 0 .. n - 1 of a run of n - 1 on both
// sides: ophost's --frames n, the module's place within the service.
#include "clients.h"
#include "opkit/files.h"
#include "opkit/patterns.h"
#include "op_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace clients;

namespace {

constexpr int32_t width = 192, height = 128;

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string serviceOf(const std::string &op) { return "ops." + lower(op); }

// The frames of a YUV4MPEG2 file, each as its planes' bytes.
std::vector<std::vector<uint8_t>> framesOf(const std::string &file) {
    std::vector<std::vector<uint8_t>> frames;
    if (!std::filesystem::exists(file)) return frames;
    opkit::File in = opkit::openFile(file, "rb");
    opkit::Y4mReader reader(in.get(), file);
    for (std::vector<uint8_t> planes; reader.readPlanes(planes);) frames.push_back(planes);
    return frames;
}

class Melt : public testing::Test {
protected:
    void SetUp() override {
        if (!installed(MELT)) GTEST_FAIL() << "this test needs melt (scripts/install-deps.sh installs it)";
        char name[] = "/tmp/mlt-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        profile_ = writeMeltProfile(path("profile"), width, height);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // A 4:2:2 clip of `frames` frames of a built-in picture, moving a few
    // pixels a frame so that no two frames are alike.
    std::string clip(const char *pattern, int frames, int32_t w = width, int32_t h = height) {
        const std::string file = path(std::string(pattern) + std::to_string(frames) + ".y4m");
        if (std::filesystem::exists(file)) return file;
        const opkit::Frame still = opkit::drawPattern(pattern, w, h, opkit::Matrix::Bt601);
        opkit::Y4mHeader header;
        header.width = w;
        header.height = h;
        header.chroma = opkit::Chroma::C422;
        opkit::File out = opkit::openFile(file, "wb");
        opkit::Y4mWriter writer(out.get(), header, file);
        for (int i = 0; i < frames; ++i) {
            opkit::Frame frame(w, h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) frame.at(x, y) = still.at((x + 3 * i) % w, (y + 2 * i) % h);
            writer.write(frame);
        }
        return file;
    }

    // Frames `from` .. `to` - 1 of a clip, as a clip of their own.
    std::string cut(const std::string &file, int from, int to) {
        const std::string part = file + "." + std::to_string(from) + "-" + std::to_string(to) + ".y4m";
        opkit::File in = opkit::openFile(file, "rb");
        opkit::Y4mReader reader(in.get(), file);
        opkit::File out = opkit::openFile(part, "wb");
        opkit::Y4mWriter writer(out.get(), reader.header(), part);
        opkit::Frame frame;
        for (int i = 0; reader.read(frame); ++i)
            if (i >= from && i < to) writer.write(frame);
        return part;
    }

    Start meltEnv() const { return {{"MLT_REPOSITORY=" MLT_REPOSITORY_DIR, "MLT_DATA=" MLT_DATA_DIR}, {}, {}}; }

    // melt with `head` (producers, tracks, services) into a 4:2:2
    // YUV4MPEG2 file; `consumer` adds properties to the consumer.
    // real_time=-1 by default: one render thread, and every frame rendered.
    Ran melt(const std::vector<std::string> &head, const std::string &out,
             const std::vector<std::string> &consumer = {"real_time=-1"}) {
        std::vector<std::string> argv = {MELT, "-silent", "-profile", profile_};
        argv.insert(argv.end(), head.begin(), head.end());
        argv.insert(argv.end(), {"-consumer", "avformat:" + path(out), "f=yuv4mpegpipe", "pix_fmt=yuv422p"});
        argv.insert(argv.end(), consumer.begin(), consumer.end());
        std::filesystem::remove(path(out));
        const Ran ran = runMelt(argv, meltEnv(), path("melt-stderr.txt"), path(out));
        lastErr_ = ran.err;
        EXPECT_FALSE(ran.timedOut) << joined(argv);
        EXPECT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
        return ran;
    }

    std::vector<std::vector<uint8_t>> ophost(const std::string &op, const std::vector<std::string> &inputs,
                                             const std::vector<std::string> &options, const std::string &out) {
        std::vector<std::string> argv = {OPHOST_BINARY, "render", op, "--ops", OPS_DIR};
        for (size_t i = 0; i < inputs.size(); ++i) argv.insert(argv.end(), {"--in" + std::to_string(i), inputs[i]});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", path(out)});
        const Ran ran = run(argv, {}, path("ophost-stderr.txt"));
        EXPECT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
        return framesOf(path(out));
    }

    // melt's frames against ophost's, frame by frame.
    void expectSameFrames(const std::vector<std::vector<uint8_t>> &got, const std::vector<std::vector<uint8_t>> &want,
                          const std::string &what) {
        ASSERT_FALSE(want.empty()) << what << ": ophost wrote no frame";
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << what << ": frame " << i << " differs";
    }

    const std::string &lastErr() const { return lastErr_; }

    std::filesystem::path dir_;
    std::string profile_;
    std::string lastErr_;
};

// ---- Filters and transitions against ophost -------------------------------------

struct Case {
    std::string label;
    std::string op;
    std::vector<std::string> properties; // the service's, name=value
    std::vector<std::string> options;    // ophost's for the same values
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }

// Two settings of each filter, away from the defaults where the filter has
// parameters; areas in pixels and in shares of the picture; reduced scale.
const Case filterCases[] = {
    {"TintAngle", "Tint", {"angle=120"}, {"--set", "angle=120"}},
    {"TintAnimated", "Tint", {"angle=1", "mode=animated"}, {"--set", "angle=1", "--set", "mode=animated"}},
    {"BorderEveryValue",
     "Border",
     {"direction=bottom-left", "intensity=100", "width=35", "profile=cosine"},
     {"--set", "direction=bottom-left", "--set", "intensity=100", "--set", "width=35", "--set", "profile=cosine"}},
    {"BorderArea", "Border", {"direction=3", "area=16 8 128 96"}, {"--set", "direction=3", "--area", "16,8,128,96"}},
    {"SolarizeDefaults", "Solarize", {}, {}},
    {"SolarizeHalfScale", "Solarize", {"scale=1/2"}, {"--reduced", "--scale", "1/2"}},
    {"MasonryFiveBySeven",
     "Masonry",
     {"tilesAcross=5", "tilesDown=7"},
     {"--set", "tilesAcross=5", "--set", "tilesDown=7"}},
    {"MasonryAreaInShares", "Masonry", {"area=10%/10%:50%x50%"}, {"--area", "19,13,96,64"}},
    {"TwinkleThreshold60", "Twinkle", {"brightnessThreshold=60"}, {"--set", "brightnessThreshold=60"}},
    {"TwinkleThreshold10", "Twinkle", {"brightnessThreshold=10"}, {"--set", "brightnessThreshold=10"}},
    {"SmearRightLong",
     "Smear",
     {"smearAngle=270", "smearLength=30"},
     {"--set", "smearAngle=270", "--set", "smearLength=30"}},
    {"SmearDownHalfScale",
     "Smear",
     {"smearAngle=0", "scale=1/2"},
     {"--set", "smearAngle=0", "--reduced", "--scale", "1/2"}},
};

class Filters : public Melt, public testing::WithParamInterface<Case> {};

TEST_P(Filters, EqualOphostFrameForFrame) {
    const Case &c = GetParam();
    const std::string in = clip("rings", 4);
    std::vector<std::string> head = {in, "-filter", serviceOf(c.op)};
    head.insert(head.end(), c.properties.begin(), c.properties.end());
    melt(head, "melt.y4m");
    expectSameFrames(framesOf(path("melt.y4m")), ophost(c.op, {in}, c.options, "ophost.y4m"), c.label);
}

INSTANTIATE_TEST_SUITE_P(Mlt, Filters, testing::ValuesIn(filterCases),
                         [](const testing::TestParamInfo<Case> &c) { return c.param.label; });

// Each transition over two clips of five frames, at every position of its
// run (0, a quarter, ... the end), with a value moved off its default where
// it has one, and an area where it works on one.
const Case transitionCases[] = {
    {"SqueezeVertical", "Squeeze", {"squeezeDirection=vertical"}, {"--set", "squeezeDirection=vertical"}},
    {"Twofold", "Twofold", {}, {}},
    {"CascadeFall", "Cascade", {"cascadeMode=fall"}, {"--set", "cascadeMode=fall"}},
    {"FurlLargeInArea",
     "Furl",
     {"coilSize=large", "area=32 16 96 80"},
     {"--set", "coilSize=large", "--area", "32,16,96,80"}},
    {"SeesawAreas",
     "Seesaw",
     {"area=0 0 96 64", "area1=96 64 96 64"},
     {"--area", "0,0,96,64", "--area1", "96,64,96,64"}},
    {"Gyrate", "Gyrate", {}, {}},
    {"WaveHalfScale", "Wave", {"scale=1/2"}, {"--reduced", "--scale", "1/2"}},
    {"Sever", "Sever", {}, {}},
};

class Transitions : public Melt, public testing::WithParamInterface<Case> {};

TEST_P(Transitions, EqualOphostAtEveryPosition) {
    const Case &c = GetParam();
    const std::string a = clip("rings", 5), b = clip("bars", 5);
    std::vector<std::string> head = {a,      "-track", b,           "-transition", serviceOf(c.op),
                                     "in=0", "out=4",  "a_track=0", "b_track=1"};
    head.insert(head.end(), c.properties.begin(), c.properties.end());
    melt(head, "melt.y4m");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--frames", "5"});
    expectSameFrames(framesOf(path("melt.y4m")), ophost(c.op, {a, b}, options, "ophost.y4m"), c.label);
}

INSTANTIATE_TEST_SUITE_P(Mlt, Transitions, testing::ValuesIn(transitionCases),
                         [](const testing::TestParamInfo<Case> &c) { return c.param.label; });

// A transition placed with in and out between two tracks: the frames
// outside it are the top track's own (MLT shows the last track where no
// transition joins them), those inside ophost's run over the same frames.
TEST_F(Melt, ATransitionRunsOverExactlyItsFrames) {
    const std::string a = clip("rings", 9), b = clip("checker", 9);
    melt({a, "-track", b, "-transition", "ops.squeeze", "in=3", "out=6", "a_track=0", "b_track=1"}, "melt.y4m");
    const auto got = framesOf(path("melt.y4m")), own = framesOf(b);
    ASSERT_EQ(got.size(), 9u);
    for (const size_t i : {0, 1, 2, 7, 8}) EXPECT_TRUE(got[i] == own[i]) << "frame " << i << " is not the track's own";
    const auto want = ophost("Squeeze", {cut(a, 3, 7), cut(b, 3, 7)}, {"--frames", "4"}, "ophost.y4m");
    ASSERT_EQ(want.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(got[3 + i] == want[i]) << "frame " << 3 + i << " differs from ophost";
}

// Keyframes: a range's values are MLT's interpolation rounded to the
// nearest integer, frame for frame what ophost renders with those values;
// a choice holds each keyframe's entry until the next keyframe. Keyframes
// are placed by frame number and by MLT's clock time.
TEST_F(Melt, KeyframedValuesRenderAsOphostWithTheSameValues) {
    const std::string in = clip("rings", 5);
    struct Keyed {
        const char *op;
        std::vector<std::string> properties;
        std::vector<std::vector<std::string>> perFrame; // ophost's --set for each frame
    };
    const Keyed cases[] = {
        // 1 + 359 x i / 4: 1, 90.75, 180.5, 270.25, 360
        {"Tint", {"angle=0=1;4=360"}, {{"angle=1"}, {"angle=91"}, {"angle=181"}, {"angle=270"}, {"angle=360"}}},
        // 00:00:00.080 is frame 2 at 25 frames a second
        {"Border",
         {"direction=0=top;00:00:00.080=left", "intensity=0=0;4=100"},
         {{"direction=top", "intensity=0"},
          {"direction=top", "intensity=25"},
          {"direction=left", "intensity=50"},
          {"direction=left", "intensity=75"},
          {"direction=left", "intensity=100"}}},
    };
    for (const Keyed &c : cases) {
        std::vector<std::string> head = {in, "-filter", serviceOf(c.op)};
        head.insert(head.end(), c.properties.begin(), c.properties.end());
        melt(head, "melt.y4m");
        const auto got = framesOf(path("melt.y4m"));
        ASSERT_EQ(got.size(), c.perFrame.size()) << c.op;
        for (size_t i = 0; i < c.perFrame.size(); ++i) {
            std::vector<std::string> options;
            for (const std::string &set : c.perFrame[i]) options.insert(options.end(), {"--set", set});
            const auto want = ophost(c.op, {cut(in, static_cast<int>(i), static_cast<int>(i) + 1)}, options,
                                     "frame" + std::to_string(i) + ".y4m");
            ASSERT_EQ(want.size(), 1u);
            EXPECT_TRUE(got[i] == want[0]) << c.op << " frame " << i;
        }
    }
}

// Several render threads (real_time=-4) and the consumer's threads
// property give the bytes of one thread, for operators that move rows and
// columns and size their effect by the picture.
TEST_F(Melt, ThreadsGiveTheBytesOfOneThread) {
    const std::string a = clip("rings", 24), b = clip("bars", 24);
    const std::vector<std::vector<std::string>> heads = {
        {a, "-filter", "ops.smear", "smearAngle=0", "smearLength=40"},
        {a, "-filter", "ops.masonry", "tilesAcross=7", "threads=4"},
        {a, "-track", b, "-transition", "ops.cascade", "in=0", "out=23", "a_track=0", "b_track=1"},
    };
    for (const auto &head : heads) {
        melt(head, "one.y4m", {"real_time=-1"});
        const auto one = framesOf(path("one.y4m"));
        ASSERT_EQ(one.size(), 24u) << joined(head);
        for (const std::vector<std::string> &consumer : std::vector<std::vector<std::string>>{
                 {"real_time=-4"}, {"real_time=-1", "threads=4"}, {"real_time=-4", "threads=4"}}) {
            melt(head, "many.y4m", consumer);
            expectSameFrames(framesOf(path("many.y4m")), one, joined(head) + " with " + joined(consumer));
        }
    }
}

// A project as Kdenlive writes it (MLT XML in C numbers, a black track
// under the tracks, clips in playlists, times as clock strings, Kdenlive's
// own properties beside the services'): ops.tint as an effect on the first
// clip with a keyframed angle, ops.squeeze as a composition between the two
// tracks over the clips' five frames. melt renders it as ophost renders
// Tint on the first clip, then Squeeze from that to the second.
TEST_F(Melt, AKdenliveProjectWithOurEffectAndCompositionRenders) {
    const std::string a = clip("rings", 5), b = clip("bars", 5);
    const std::string project = path("project.kdenlive");
    {
        std::ofstream out(project);
        out << R"(<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root=")"
            << dir_.string() << R"(">
 <profile description="test" width="192" height="128" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="3" display_aspect_den="2" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
 <producer id="black_track" in="00:00:00.000" out="00:00:00.160">
  <property name="length">2147483647</property>
  <property name="eof">continue</property>
  <property name="resource">black</property>
  <property name="aspect_ratio">1</property>
  <property name="mlt_service">color</property>
  <property name="kdenlive:playlistid">black_track</property>
  <property name="mlt_image_format">rgba</property>
  <property name="set.test_audio">0</property>
 </producer>
 <producer id="producer1" in="00:00:00.000" out="00:00:00.160">
  <property name="length">5</property>
  <property name="eof">pause</property>
  <property name="resource">)"
            << a << R"(</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="kdenlive:clipname"/>
  <property name="kdenlive:id">2</property>
 </producer>
 <playlist id="playlist1">
  <property name="kdenlive:track_name">V1</property>
  <entry producer="producer1" in="00:00:00.000" out="00:00:00.160">
   <property name="kdenlive:id">2</property>
   <filter id="filter0">
    <property name="mlt_service">ops.tint</property>
    <property name="kdenlive_id">ops.tint</property>
    <property name="angle">00:00:00.000=30;00:00:00.160=300</property>
    <property name="mode">fixed</property>
    <property name="kdenlive:collapsed">0</property>
   </filter>
  </entry>
 </playlist>
 <producer id="producer2" in="00:00:00.000" out="00:00:00.160">
  <property name="length">5</property>
  <property name="eof">pause</property>
  <property name="resource">)"
            << b << R"(</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="kdenlive:id">3</property>
 </producer>
 <playlist id="playlist2">
  <property name="kdenlive:track_name">V2</property>
  <entry producer="producer2" in="00:00:00.000" out="00:00:00.160">
   <property name="kdenlive:id">3</property>
  </entry>
 </playlist>
 <tractor id="maintractor" in="00:00:00.000" out="00:00:00.160">
  <property name="kdenlive:projectTractor">1</property>
  <track producer="black_track"/>
  <track producer="playlist1"/>
  <track producer="playlist2"/>
  <transition id="transition0" in="00:00:00.000" out="00:00:00.160">
   <property name="a_track">1</property>
   <property name="b_track">2</property>
   <property name="mlt_service">ops.squeeze</property>
   <property name="kdenlive_id">ops.squeeze</property>
   <property name="squeezeDirection">vertical</property>
   <property name="kdenlive:collapsed">0</property>
  </transition>
 </tractor>
</mlt>
)";
    }
    melt({project}, "melt.y4m");
    const auto got = framesOf(path("melt.y4m"));
    ASSERT_EQ(got.size(), 5u) << lastErr();
    // The angle's keyframes: 30 + 270 x i / 4 at frames 0..4.
    const char *angles[] = {"30", "98", "165", "233", "300"};
    std::vector<std::vector<uint8_t>> tinted;
    for (int i = 0; i < 5; ++i) {
        const auto frame = ophost("Tint", {cut(a, i, i + 1)}, {"--set", std::string("angle=") + angles[i]},
                                  "tint" + std::to_string(i) + ".y4m");
        ASSERT_EQ(frame.size(), 1u);
        tinted.push_back(frame[0]);
    }
    // The tinted frames as a clip of their own, Squeeze's first input.
    const std::string tintedClip = path("tinted.y4m");
    {
        opkit::File in = opkit::openFile(a, "rb");
        opkit::Y4mReader reader(in.get(), a);
        opkit::File out = opkit::openFile(tintedClip, "wb");
        opkit::Y4mWriter writer(out.get(), reader.header(), tintedClip);
        for (const auto &planes : tinted) writer.writeEncoded(planes);
    }
    expectSameFrames(
        got, ophost("Squeeze", {tintedClip, b}, {"--set", "squeezeDirection=vertical", "--frames", "5"}, "ophost.y4m"),
        "the project");
}

// A project as Shotcut writes it: a transition inside a track is a tractor
// of the two clips with the transition (here ops.wave) as a playlist entry,
// and a filter (ops.border) sits on its clip's producer with Shotcut's own
// properties beside it. melt renders it as ophost renders Border on the
// first clip, then Wave from that to the second.
TEST_F(Melt, AShotcutProjectWithOurFilterAndTransitionRenders) {
    const std::string a = clip("rings", 5), b = clip("bars", 5);
    const std::string project = path("project.mlt");
    {
        std::ofstream out(project);
        out << R"(<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  <profile description="test" width="192" height="128" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="3" display_aspect_den="2" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="producer0" in="00:00:00.000" out="00:00:00.160">
    <property name="length">5</property>
    <property name="eof">pause</property>
    <property name="resource">)"
            << a << R"(</property>
    <property name="mlt_service">avformat-novalidate</property>
    <property name="shotcut:hash">0</property>
    <filter id="filter0" out="00:00:00.160">
      <property name="mlt_service">ops.border</property>
      <property name="shotcut:filter">ops.border</property>
      <property name="direction">left</property>
      <property name="intensity">80</property>
    </filter>
  </producer>
  <producer id="producer1" in="00:00:00.000" out="00:00:00.160">
    <property name="length">5</property>
    <property name="eof">pause</property>
    <property name="resource">)"
            << b << R"(</property>
    <property name="mlt_service">avformat-novalidate</property>
  </producer>
  <tractor id="tractor0" in="00:00:00.000" out="00:00:00.160">
    <property name="shotcut:transition">lumaMix</property>
    <track producer="producer0" in="00:00:00.000" out="00:00:00.160"/>
    <track producer="producer1" in="00:00:00.000" out="00:00:00.160"/>
    <transition id="transition0" out="00:00:00.160">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">ops.wave</property>
    </transition>
  </tractor>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="tractor0" in="00:00:00.000" out="00:00:00.160"/>
  </playlist>
  <tractor id="tractor1" title="Shotcut version 22.12.21" global_feed="1" in="00:00:00.000" out="00:00:00.160">
    <property name="shotcut">1</property>
    <track producer="playlist0"/>
  </tractor>
</mlt>
)";
    }
    melt({project}, "melt.y4m");
    ASSERT_EQ(framesOf(path("melt.y4m")).size(), 5u) << lastErr();
    ophost("Border", {a}, {"--set", "direction=left", "--set", "intensity=80"}, "border.y4m");
    expectSameFrames(framesOf(path("melt.y4m")),
                     ophost("Wave", {path("border.y4m"), b}, {"--frames", "5"}, "ophost.y4m"), "the project");
}

// ---- Failures -------------------------------------------------------------------

// A value the operator does not take fails the frame with one clear line in
// MLT's log, never a silent clamp or a default; melt goes on (its exit
// status does not say, as the README notes) and shows MLT's test picture.
TEST_F(Melt, RefusedValuesAreReportedNotClamped) {
    const std::string in = clip("rings", 2);
    struct Refused {
        std::vector<std::string> service;
        std::string said;
    };
    const Refused cases[] = {
        {{"ops.tint", "angle=0"}, "ops.tint: Tint angle takes 1..360, not '0'"},
        {{"ops.tint", "angle=12.5"}, "ops.tint: Tint angle takes 1..360, not '12.5'"},
        {{"ops.tint", "mode=spinning"}, "ops.tint: Tint mode takes one of fixed (0), animated (1), not 'spinning'"},
        {{"ops.border", "direction=0=top;1=up"}, "ops.border: Border direction takes one of"},
        {{"ops.tint", "angle=0=1;1=400"}, "ops.tint: Tint angle takes 1..360, not 400 (keyframe 1)"},
        {{"ops.masonry", "area=100 100 150 50"}, "ops.masonry: the area 100,100,150,50 of source 0 is not inside"},
        {{"ops.smear", "scale=2"}, "ops.smear: scale takes M/D"},
    };
    const auto input = framesOf(in);
    for (const Refused &c : cases) {
        std::vector<std::string> head = {in, "-filter"};
        head.insert(head.end(), c.service.begin(), c.service.end());
        const Ran ran = melt(head, "melt.y4m");
        EXPECT_NE(ran.err.find(c.said), std::string::npos) << joined(c.service) << " said:\n" << ran.err;
        const auto got = framesOf(path("melt.y4m"));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FALSE(got[0] == input[0]) << joined(c.service) << ": the frame passed unrendered";
    }
}

// ---- Metadata -----------------------------------------------------------------------

std::string meltQuery(const std::string &what, const Start &start, const std::string &errPath,
                      const std::string &outPath) {
    const Ran ran = run({MELT, "-query", what}, start, errPath, outPath);
    EXPECT_EQ(ran.status, 0) << "melt -query " << what << "\n" << ran.err;
    return readText(outPath);
}

// melt -query lists every service, and each service's metadata names it,
// says what it does and describes every parameter of the operator with its
// range or entries and default.
TEST_F(Melt, QueryListsEveryServiceWithItsMetadata) {
    const std::string filters = meltQuery("filters", meltEnv(), path("err.txt"), path("out.txt"));
    const std::string transitions = meltQuery("transitions", meltEnv(), path("err.txt"), path("out.txt"));
    std::stringstream built(OPS_BUILT);
    for (std::string name; std::getline(built, name, ',');) {
        const opregistry::Operator *row = opregistry::find(name);
        ASSERT_NE(row, nullptr) << name;
        const std::string service = serviceOf(name);
        EXPECT_NE((row->isFilter() ? filters : transitions).find("  - " + service + "\n"), std::string::npos)
            << service << " is not listed";
        const std::string meta = meltQuery(std::string(row->isFilter() ? "filter=" : "transition=") + service,
                                           meltEnv(), path("err.txt"), path("out.txt"));
        EXPECT_NE(meta.find("identifier: " + service + "\n"), std::string::npos) << meta;
        EXPECT_NE(meta.find("title: " + name + "\n"), std::string::npos) << meta;
        EXPECT_NE(meta.find("description: "), std::string::npos) << meta;
        for (const opregistry::Param &param : row->params()) {
            const size_t at = meta.find("identifier: " + std::string(param.name) + "\n");
            ASSERT_NE(at, std::string::npos) << service << " does not describe " << param.name << "\n" << meta;
            const std::string entry = meta.substr(at, meta.find("- identifier", at) - at);
            EXPECT_NE(entry.find("animation: yes"), std::string::npos) << entry;
            if (param.kind == OPPARAM_CHOICE) {
                for (const opregistry::Entry &e : param.entries())
                    EXPECT_NE(entry.find("- " + std::string(e.name) + "\n"), std::string::npos) << entry;
                EXPECT_NE(entry.find("default: " + std::string(param.entries()[param.defaultValue].name)),
                          std::string::npos)
                    << entry;
            } else {
                EXPECT_NE(entry.find("minimum: " + std::to_string(param.min) + "\n"), std::string::npos) << entry;
                EXPECT_NE(entry.find("maximum: " + std::to_string(param.max) + "\n"), std::string::npos) << entry;
                EXPECT_NE(entry.find("default: " + std::to_string(param.defaultValue) + "\n"), std::string::npos)
                    << entry;
            }
        }
    }
}

// Every parameter name the descriptions give, in MLT's metadata and in
// Kdenlive's effect or composition, is one the service reads: set to a
// value no parameter takes, it fails the frame with a line naming it. A
// description naming a property the service does not read would render
// quietly and fail here.
TEST_F(Melt, EveryDescribedParameterIsReadByItsService) {
    const std::string a = clip("rings", 2), b = clip("bars", 2);
    std::stringstream built(OPS_BUILT);
    for (std::string name; std::getline(built, name, ',');) {
        const opregistry::Operator *row = opregistry::find(name);
        const std::string service = serviceOf(name);
        std::set<std::string> names;
        const std::string meta = meltQuery(std::string(row->isFilter() ? "filter=" : "transition=") + service,
                                           meltEnv(), path("err.txt"), path("out.txt"));
        const std::regex identifier("- identifier: (\\S+)");
        for (auto it = std::sregex_iterator(meta.begin(), meta.end(), identifier); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
        const std::string kdenlive =
            readText(std::string(KDENLIVE_DIR) + (row->isFilter() ? "/effects/" : "/transitions/") + "ops_" +
                     lower(name) + ".xml");
        ASSERT_NE(kdenlive.find("tag=\"" + service + "\""), std::string::npos) << kdenlive;
        const std::regex parameter("<parameter [^>]*name=\"([^\"]+)\"");
        for (auto it = std::sregex_iterator(kdenlive.begin(), kdenlive.end(), parameter); it != std::sregex_iterator();
             ++it)
            names.insert((*it)[1]);
        for (const opregistry::Param &param : row->params())
            EXPECT_TRUE(names.count(param.name)) << service << ": " << param.name << " is described nowhere";
        for (const std::string &property : names) {
            std::vector<std::string> head = {a};
            if (row->isFilter()) head.insert(head.end(), {"-filter", service});
            else
                head.insert(head.end(),
                            {"-track", b, "-transition", service, "in=0", "out=1", "a_track=0", "b_track=1"});
            head.push_back(property + "=bogus");
            const Ran ran = melt(head, "melt.y4m");
            EXPECT_NE(ran.err.find(service + ": "), std::string::npos)
                << service << " did not read " << property << "\n"
                << ran.err;
            EXPECT_NE(ran.err.find("'bogus'"), std::string::npos) << service << " " << property << "\n" << ran.err;
        }
    }
}

// An installation with another prefix: cmake --install puts the module
// under the prefix in MLT's layout, the module finds its operators there by
// its own folder, and MLT reaches it once the installed folders hold links
// to MLT's own modules and data as well (the README's recipe). A missing
// operator library is named, with the path tried, and the service is not
// made.
TEST_F(Melt, AnInstallationWithAnotherPrefixRendersThroughLinkedFolders) {
    const std::string prefix = path("prefix");
    const Ran installed = run({CMAKE_BINARY, "--install", BUILD_DIR, "--prefix", prefix}, {}, path("install.txt"));
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::filesystem::path module = std::filesystem::path(prefix) / MLT_MODULE_DIR / "libmltops.so";
    const std::filesystem::path data = std::filesystem::path(prefix) / MLT_DATA_SUBDIR / "ops";
    ASSERT_TRUE(std::filesystem::exists(module)) << module;
    ASSERT_TRUE(std::filesystem::exists(data / "ops.tint.yml")) << data;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(prefix) / KDENLIVE_SUBDIR / "effects/ops_tint.xml"));
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(prefix) / KDENLIVE_SUBDIR / "transitions/ops_squeeze.xml"));
    // The module's own folder takes links to MLT's modules (the loader finds
    // the module's libraries from the folder it was loaded from, so the
    // module itself is not linked), the data folder links to MLT's data.
    const std::filesystem::path modules = module.parent_path(), datas = data.parent_path();
    for (const auto &entry : std::filesystem::directory_iterator(SYSTEM_MLT_MODULE_DIR))
        std::filesystem::create_symlink(entry.path(), modules / entry.path().filename());
    for (const auto &entry : std::filesystem::directory_iterator(SYSTEM_MLT_DATA_DIR))
        std::filesystem::create_symlink(entry.path(), datas / entry.path().filename());
    const Start linked{{"MLT_REPOSITORY=" + modules.string(), "MLT_DATA=" + datas.string()}, {}, {}};

    const std::string in = clip("rings", 2);
    const std::vector<std::string> argv = {MELT,
                                           "-silent",
                                           "-profile",
                                           profile_,
                                           in,
                                           "-filter",
                                           "ops.tint",
                                           "angle=45",
                                           "-consumer",
                                           "avformat:" + path("melt.y4m"),
                                           "f=yuv4mpegpipe",
                                           "pix_fmt=yuv422p",
                                           "real_time=-1"};
    const Ran ran = runMelt(argv, linked, path("melt-stderr.txt"), path("melt.y4m"));
    ASSERT_EQ(ran.status, 0) << ran.err;
    expectSameFrames(framesOf(path("melt.y4m")), ophost("Tint", {in}, {"--set", "angle=45"}, "ophost.y4m"),
                     "installed");
    EXPECT_NE(meltQuery("filter=ops.tint", linked, path("err.txt"), path("out.txt")).find("identifier: ops.tint"),
              std::string::npos);

    const std::filesystem::path library = std::filesystem::path(prefix) / OPS_INSTALL_SUBDIR / "Tint.so";
    ASSERT_TRUE(std::filesystem::remove(library)) << library;
    std::filesystem::remove(path("melt.y4m"));
    const Ran missing = run(argv, linked, path("melt-stderr.txt"));
    const std::string said = "ops.tint: the operator library Tint.so is neither in ";
    EXPECT_NE(missing.err.find(said), std::string::npos) << missing.err;
    const std::string tried =
        (module.parent_path() / std::filesystem::relative(library.parent_path(), module.parent_path()) / "Tint.so")
            .string();
    EXPECT_NE(missing.err.find(said + tried), std::string::npos) << "the path tried is not named:\n" << missing.err;
}

} // namespace
