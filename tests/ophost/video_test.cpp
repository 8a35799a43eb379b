// Video files: the reader against frames worked out independently from what
// ffmpeg decodes (its YUV4MPEG2 output, its raw planes, the PNG reader), the
// writer's files read back with ffprobe and our reader, `ophost join`, and
// scripts/render-shards.sh against the single run. Fixtures are a few
// frames at small sizes, made with the ffmpeg command from lavfi sources.
#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/video.h"
#include "ophost_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using ophosttest::ophost;
using ophosttest::readFile;
using ophosttest::Result;
using ophosttest::shell;
using opkit::Frame;

namespace {

// Makes a fixture: `args` between the lavfi inputs and the file name.
void ffmpeg(const std::string &args, const std::string &path) {
    shell("ffmpeg -nostdin -v error -y " + args + " '" + path + "'");
}

std::string video(const std::string &source, int32_t frames) {
    return "-f lavfi -i " + source + "=size=32x24:rate=25:duration=" + std::to_string(frames * 40) + "ms";
}
const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a aac -shortest";

// ffprobe's entries of one stream as key=value pairs.
std::map<std::string, std::string> probe(const std::string &path, const std::string &stream) {
    const std::string out = shell("ffprobe -v error -count_frames -select_streams " + stream +
                                  " -show_entries stream=codec_name,width,height,nb_read_frames,r_frame_rate,"
                                  "color_space,color_range,duration,pix_fmt:stream_tags=DURATION"
                                  " -of default=noprint_wrappers=1 '" +
                                  path + "'");
    std::map<std::string, std::string> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find('=') != std::string::npos)
            entries[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return entries;
}

// Seconds in ffprobe's duration, or failing that the Matroska tag (HH:MM:SS.frac).
double duration(const std::map<std::string, std::string> &entries) {
    auto at = entries.find("duration");
    if (at != entries.end() && at->second != "N/A") return std::stod(at->second);
    at = entries.find("TAG:DURATION");
    if (at == entries.end()) return -1;
    int h = 0, m = 0;
    double s = 0;
    std::sscanf(at->second.c_str(), "%d:%d:%lf", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

std::vector<Frame> readVideo(const std::string &path) {
    const auto owned = opkit::video().openReader(path);
    opkit::VideoReader &reader = *owned;
    std::vector<Frame> frames;
    for (Frame frame; reader.read(frame);) frames.push_back(frame);
    EXPECT_EQ(static_cast<int64_t>(frames.size()), reader.info().frames) << path;
    return frames;
}

std::vector<Frame> readY4m(const std::string &path) {
    opkit::File file = opkit::openFile(path, "rb");
    opkit::Y4mReader reader(file.get(), path);
    std::vector<Frame> frames;
    for (Frame frame; reader.read(frame);) frames.push_back(frame);
    return frames;
}

void writeY4m(const std::string &path, const std::vector<Frame> &frames) {
    opkit::File file = opkit::openFile(path, "wb");
    opkit::Y4mHeader header;
    header.width = frames.at(0).width;
    header.height = frames.at(0).height;
    header.chroma = opkit::Chroma::C444;
    opkit::Y4mWriter writer(file.get(), header, path);
    for (const Frame &frame : frames) writer.write(frame);
}

// The frames of ffmpeg's raw planes of `path` in its own pixel format
// (4:2:0, 8 or 16 bits a sample), as the reader should make them: each
// colour-difference sample over the 2x2 pixels it covers, samples above 8
// bits rounded to the nearest 8-bit value, full range taken to studio range.
std::vector<Frame> expectedFromRaw(const std::string &path, const char *format, int bits, bool fullRange, int32_t w,
                                   int32_t h) {
    const std::string raw =
        shell(std::string("ffmpeg -nostdin -v error -i '") + path + "' -f rawvideo -pix_fmt " + format + " -");
    const int bytes = bits > 8 ? 2 : 1;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t frameBytes =
        static_cast<size_t>(bytes) * (static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    const auto sample = [&](size_t at) {
        const auto *p = reinterpret_cast<const uint8_t *>(raw.data()) + at * static_cast<size_t>(bytes);
        const int v = bytes == 2 ? p[0] | p[1] << 8 : p[0];
        return bits > 8 ? std::min(255, static_cast<int>(std::floor(v / double(1 << (bits - 8)) + 0.5))) : v;
    };
    std::vector<Frame> frames;
    for (size_t base = 0; base + frameBytes <= raw.size(); base += frameBytes) {
        const size_t first = base / static_cast<size_t>(bytes);
        Frame frame(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t c = static_cast<size_t>(y / 2) * cw + static_cast<size_t>(x / 2);
                double l = sample(first + static_cast<size_t>(y) * w + x);
                double u = sample(first + static_cast<size_t>(w) * h + c);
                double v = sample(first + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch + c);
                if (fullRange) {
                    l = 16 + l * 219 / 255;
                    u = 128 + (u - 128) * 224 / 255;
                    v = 128 + (v - 128) * 224 / 255;
                }
                frame.at(x, y) =
                    opkit::packPixel(255, static_cast<uint8_t>(std::lround(u)), static_cast<uint8_t>(std::lround(v)),
                                     static_cast<uint8_t>(std::lround(l)));
            }
        frames.push_back(frame);
    }
    return frames;
}

class Video : public ophosttest::Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        if (!ophosttest::built("Tint") || !ophosttest::built("Wave")) GTEST_SKIP() << "Tint and Wave are not built";
    }
    // The names in the scratch folder other than `inputs`.
    std::vector<std::string> newFiles(const std::vector<std::string> &inputs) const {
        std::vector<std::string> names;
        for (const std::string &name : files())
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
        return names;
    }
};

// ---- Reading -----------------------------------------------------------------------

struct ReadCase {
    std::string label;
    std::string make; // ffmpeg's arguments for the fixture
    std::string file;
    opkit::Matrix matrix;
    bool matrixTagged, fullRange;
    int bits;
    opkit::Chroma chroma;
    std::string rawFormat; // empty: compare with ffmpeg's YUV4MPEG2 of the same pixel format
};
void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.label; }

class VideoRead : public Video, public testing::WithParamInterface<ReadCase> {};

TEST_P(VideoRead, FramesMatchWhatFfmpegDecodes) {
    const ReadCase &c = GetParam();
    const std::string file = path(c.file);
    ffmpeg(c.make, file);
    const auto owned = opkit::video().openReader(file);
    opkit::VideoReader &reader = *owned;
    const opkit::VideoInfo &info = reader.info();
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
    EXPECT_EQ(info.frames, 5);
    EXPECT_EQ(info.rate.num, 25);
    EXPECT_EQ(info.rate.den, 1);
    EXPECT_EQ(info.matrix, c.matrix);
    EXPECT_EQ(info.matrixTagged, c.matrixTagged);
    EXPECT_EQ(info.fullRange, c.fullRange);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.chroma, c.chroma);
    EXPECT_EQ(reader.notice().empty(), c.bits == 8);

    std::vector<Frame> expected;
    if (c.rawFormat.empty()) {
        // ffmpeg's own YUV4MPEG2 of the decoded frames, through our reader.
        shell("ffmpeg -nostdin -v error -i '" + file + "' -fps_mode passthrough -f yuv4mpegpipe '" + path("ref.y4m") +
              "'");
        expected = readY4m(path("ref.y4m"));
    } else {
        expected = expectedFromRaw(file, c.rawFormat.c_str(), c.bits, c.fullRange, 32, 24);
    }
    const std::vector<Frame> frames = readVideo(file);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == expected[i]) << "frame " << i;
}

using opkit::Chroma;
using opkit::Matrix;
INSTANTIATE_TEST_SUITE_P(
    Formats, VideoRead,
    testing::Values(ReadCase{"h264Mp4Bt709", video("testsrc2", 5) + " -c:v libx264 -pix_fmt yuv420p -colorspace bt709",
                             "a.mp4", Matrix::Bt709, true, false, 8, Chroma::C420mpeg2, ""},
                    ReadCase{"h264MkvToneBt601",
                             video("testsrc2", 5) + " " + tone + " -c:v libx264 -pix_fmt yuv420p -colorspace bt470bg",
                             "a.mkv", Matrix::Bt601, true, false, 8, Chroma::C420mpeg2, ""},
                    ReadCase{"ffv1Mkv444Untagged", video("testsrc2", 5) + " -c:v ffv1 -pix_fmt yuv444p", "a.mkv",
                             Matrix::Bt601, false, false, 8, Chroma::C444, ""},
                    ReadCase{"ffv1Mkv422", video("smptebars", 5) + " -c:v ffv1 -pix_fmt yuv422p -colorspace bt709",
                             "a.mkv", Matrix::Bt709, true, false, 8, Chroma::C422, ""},
                    ReadCase{"ffv1FullRange", video("testsrc2", 5) + " -c:v ffv1 -pix_fmt yuv420p -color_range pc",
                             "a.mkv", Matrix::Bt601, false, true, 8, Chroma::C420mpeg2, "yuv420p"},
                    ReadCase{"h264TenBit", video("testsrc2", 5) + " -c:v libx264 -pix_fmt yuv420p10le", "a.mkv",
                             Matrix::Bt601, false, false, 10, Chroma::C420mpeg2, "yuv420p10le"}),
    ophosttest::ByLabel{});

TEST_F(Video, AnRgbVideoGoesThroughTheMatrixAsPngDoes) {
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 3", path("img_%02d.png"));
    const std::vector<Frame> frames = readVideo(path("img_%02d.png"));
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img_%02d.png", i + 1);
        EXPECT_TRUE(frames[static_cast<size_t>(i)] == opkit::fromRgba(opkit::readPng(path(name)), Matrix::Bt601))
            << name;
    }
}

TEST_F(Video, UntaggedPicturesAboveStandardDefinitionTake709) {
    for (const auto &[height, matrix] : {std::pair{576, Matrix::Bt601}, std::pair{578, Matrix::Bt709}}) {
        const std::string file = path("tall" + std::to_string(height) + ".mkv");
        ffmpeg("-f lavfi -i color=size=16x" + std::to_string(height) + ":rate=25 -frames:v 1 -c:v ffv1", file);
        EXPECT_EQ(opkit::video().videoMatrix(file), matrix) << height;
        EXPECT_EQ(opkit::video().openReader(file)->info().matrix, matrix) << height;
    }
}

// ---- Timing ------------------------------------------------------------------------

TEST_F(Video, AVariableRateVideoIsShownAtAConstantRateAsFfmpegsFpsFilterShowsIt) {
    // Five frames 1/25 s apart, then five 3/25 s apart: each shows until the
    // next one's time, so the later ones repeat.
    ffmpeg(video("testsrc2", 10) + " -vf \"setpts='if(lt(N,5),N,5+(N-5)*3)/25/TB'\" -fps_mode vfr -c:v ffv1",
           path("vfr.mkv"));
    shell("ffmpeg -nostdin -v error -i '" + path("vfr.mkv") + "' -vf fps=25 -f yuv4mpegpipe '" + path("ref.y4m") + "'");
    const std::vector<Frame> expected = readY4m(path("ref.y4m"));
    ASSERT_EQ(expected.size(), 18u); // 17/25 s for the last frame's start, and its own 1/25 s
    const std::vector<Frame> frames = readVideo(path("vfr.mkv"));
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == expected[i]) << "frame " << i;
    // Each frame of the run shows the last decoded frame whose time is at or before its own.
    shell("ffmpeg -nostdin -v error -i '" + path("vfr.mkv") + "' -fps_mode passthrough -f yuv4mpegpipe '" +
          path("decoded.y4m") + "'");
    const std::vector<Frame> decoded = readY4m(path("decoded.y4m"));
    ASSERT_EQ(decoded.size(), 10u);
    const size_t shown[] = {0, 1, 2, 3, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9};
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == decoded[shown[i]]) << "frame " << i;
    const Result r = ophost({"render", "Tint", "--in0", path("vfr.mkv"), "--codec", "ffv1", "-o", path("out.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream times(shell("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" +
                                   path("out.mkv") + "'"));
    int index = 0;
    for (double time; times >> time; ++index) EXPECT_NEAR(time, index / 25.0, 1e-6) << "frame " << index;
    EXPECT_EQ(index, 18);
}

// The times, in seconds, of the frames of `frames` (at `rate` a second) that
// are bright where the frame before is dark: the flashes.
std::vector<double> flashTimes(const std::vector<Frame> &frames, double rate) {
    std::vector<double> times;
    const auto bright = [](const Frame &f) { return opkit::lumaOf(f.at(f.width / 2, f.height / 2)) > 128; };
    for (size_t i = 0; i < frames.size(); ++i)
        if (bright(frames[i]) && (i == 0 || !bright(frames[i - 1]))) times.push_back(static_cast<double>(i) / rate);
    return times;
}

// The times, in seconds from the start of its video, at which the first
// audio stream of `path` turns loud after a silence: the beeps.
std::vector<double> beepTimes(const std::string &path) {
    const auto start = [&](const char *stream) {
        return std::stod(shell(std::string("ffprobe -v error -select_streams ") + stream +
                               " -show_entries stream=start_time -of csv=p=0 '" + path + "'"));
    };
    const double offset = start("a:0") - start("v:0");
    const std::string raw =
        shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le -acodec pcm_s16le -");
    std::vector<double> times;
    int64_t quiet = 48000;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const int v = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
        if (std::abs(v) > 1000) {
            if (quiet > 4800) times.push_back(static_cast<double>(i / 2) / 48000 + offset);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return times;
}

struct SyncCase {
    std::string label;
    std::string select;            // which frames of a 30 fps clip are kept, their times as they were
    std::vector<std::string> args; // more options for the render
    double rate;                   // the output's
};
void PrintTo(const SyncCase &c, std::ostream *out) { *out << c.label; }

class VideoSync : public Video, public testing::WithParamInterface<SyncCase> {};

// A white flash and a beep at every whole second of a 4 s clip: after the
// render, each flash is at its second within a frame, each beep within
// 30 ms, and the frames run the clip's 4 s.
TEST_P(VideoSync, FlashesStayWithTheirBeeps) {
    const SyncCase &c = GetParam();
    ffmpeg("-f lavfi -i "
           "\"color=c=black:size=32x24:rate=30:duration=4,drawbox=color=white:t=fill:enable='lt(mod(n,30),1)'"
           ",select='" +
               c.select +
               "'\" -f lavfi -i "
               "\"sine=frequency=1000:sample_rate=48000:duration=4,volume=volume=0:enable='gte(mod(t,1),0.1)'\""
               " -fps_mode vfr -c:v libx264 -c:a aac",
           path("clip.mp4"));
    std::vector<std::string> args = {"render", "Tint", "--in0", path("clip.mp4"), "-o", path("out.mkv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = ophost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> frames = readVideo(path("out.mkv"));
    // The last frame lasts as its packet says (MP4 keeps no duration of its
    // own for it), so a clip whose rate fell ends a little early.
    EXPECT_NEAR(static_cast<double>(frames.size()) / c.rate, 4.0, 0.1);
    const std::vector<double> flashes = flashTimes(frames, c.rate), beeps = beepTimes(path("out.mkv"));
    ASSERT_EQ(flashes.size(), 4u);
    ASSERT_EQ(beeps.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(flashes[i], static_cast<double>(i), 1.0 / c.rate) << "flash " << i;
        EXPECT_NEAR(beeps[i], static_cast<double>(i), 0.03) << "beep " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoSync,
                         testing::Values(SyncCase{"constantRate", "1", {}, 30},
                                         SyncCase{"everyTwentiethDropped", "mod(n+7\\,20)", {}, 30},
                                         SyncCase{"thirtyThenTen", "lt(t\\,2)+not(mod(n\\,3))", {}, 30},
                                         SyncCase{"retimedTo24", "1", {"--rate", "24"}, 24},
                                         SyncCase{"retimedTo50", "mod(n+7\\,20)", {"--rate", "50"}, 50}),
                         ophosttest::ByLabel{});

TEST_F(Video, ATransportStreamCutInAGroupOfPicturesGivesTheFramesThatDecode) {
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 -c:v libx264 -g 25 -bf 2 -f mpegts", path("full.ts"));
    const std::string full = readFile(path("full.ts"));
    ophosttest::writeFile(path("cut.ts"), full.substr(full.size() / 3));
    const Result count = ophost({"render", "Tint", "--in0", path("cut.ts"), "--count-frames"});
    ASSERT_EQ(count.status, 0) << count.err;
    const Result r = ophost({"render", "Tint", "--in0", path("cut.ts"), "-o", path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> frames = readVideo(path("cut.ts"));
    EXPECT_EQ(count.out, std::to_string(frames.size()) + "\n");
    EXPECT_EQ(readY4m(path("out.y4m")).size(), frames.size());
    // The frames ffmpeg decodes at the stream's rate.
    shell("ffmpeg -nostdin -v error -i '" + path("cut.ts") + "' -f yuv4mpegpipe '" + path("ref.y4m") + "'");
    const std::vector<Frame> expected = readY4m(path("ref.y4m"));
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == expected[i]) << "frame " << i;
}

TEST_F(Video, ATransitionOfClipsOfTwoRatesSaysSoUnlessRateShowsBothAtOne) {
    ffmpeg(video("testsrc2", 10) + " -c:v ffv1", path("a25.mkv"));
    ffmpeg("-f lavfi -i smptebars=size=32x24:rate=30:duration=0.4 -c:v ffv1", path("b30.mkv"));
    const Result paired =
        ophost({"render", "Wave", "--in0", path("a25.mkv"), "--in1", path("b30.mkv"), "-o", path("paired.y4m")});
    ASSERT_EQ(paired.status, 0) << paired.err;
    EXPECT_NE(paired.err.find("differ in rate"), std::string::npos) << paired.err;
    const Result timed = ophost({"render", "Wave", "--in0", path("a25.mkv"), "--in1", path("b30.mkv"), "--rate", "25",
                                 "-o", path("timed.y4m")});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(timed.err.find("differ in rate"), std::string::npos) << timed.err;
    EXPECT_EQ(readY4m(path("timed.y4m")).size(), 10u); // B's 0.4 s at 25 fps, as A's
}

// ---- Seeking -----------------------------------------------------------------------

struct SeekCase {
    std::string label;
    std::string make; // ffmpeg's arguments for a 40-frame clip, key frames every 10
    std::string file;
};
void PrintTo(const SeekCase &c, std::ostream *out) { *out << c.label; }

class VideoSeek : public Video, public testing::WithParamInterface<SeekCase> {};

// --range seeks to the key frame before its first frame: the frames are
// those of the whole run, for ranges on, just before and just after key
// frames and at the end.
TEST_P(VideoSeek, ARangeHoldsTheFramesOfTheWholeRun) {
    const SeekCase &c = GetParam();
    ffmpeg(video("testsrc2", 40) + " " + c.make, path(c.file));
    const Result whole =
        ophost({"render", "Tint", "--set", "mode=animated", "--in0", path(c.file), "-o", path("whole.y4m")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<Frame> all = readY4m(path("whole.y4m"));
    ASSERT_EQ(all.size(), 40u);
    for (const auto &[from, to] : {std::pair{0, 3}, std::pair{9, 12}, std::pair{10, 11}, std::pair{23, 27},
                                   std::pair{37, 40}, std::pair{39, 40}}) {
        const std::string range = std::to_string(from) + ":" + std::to_string(to);
        const Result r = ophost({"render", "Tint", "--set", "mode=animated", "--in0", path(c.file), "--range", range,
                                 "-o", path("part.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Frame> part = readY4m(path("part.y4m"));
        ASSERT_EQ(part.size(), static_cast<size_t>(to - from)) << range;
        for (int i = from; i < to; ++i)
            EXPECT_TRUE(part[static_cast<size_t>(i - from)] == all[static_cast<size_t>(i)]) << range << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, VideoSeek,
    testing::Values(SeekCase{"h264BFramesMp4", "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p", "a.mp4"},
                    SeekCase{"h264Mkv", "-c:v libx264 -g 10 -pix_fmt yuv420p", "a.mkv"},
                    SeekCase{"transportStream", "-c:v libx264 -g 10 -bf 2 -pix_fmt yuv420p -f mpegts", "a.ts"},
                    SeekCase{"mpeg2OpenGop", "-c:v mpeg2video -g 10 -bf 2 -flags -cgop", "a.mpg"},
                    SeekCase{"vp9Webm", "-c:v libvpx-vp9 -g 10 -deadline realtime", "a.webm"}),
    ophosttest::ByLabel{});

// --rate reaches every output as given, or is refused: never a rate of its
// own in its place (a rate past 0x3FFFFFFF once left a video file at 25/1
// while the YUV4MPEG2 output had it).
TEST_F(Video, TheRateGivenIsTheRateOfEveryOutput) {
    const struct {
        std::string rate, file, expected; // expected: ffprobe's r_frame_rate, the Y4M header's F tag
    } cases[] = {
        {"2000000000", "r.mp4", "2000000000/1"},
        {"2000000000", "r.y4m", "F2000000000:1"},
        {"30000:1001", "r.mkv", "30000/1001"},
        {"2147483647:7", "r.mov", "2147483647/7"},
    };
    for (const auto &c : cases) {
        const Result r =
            ophost({"render", "Tint", "--size", "64x48", "--frames", "3", "--rate", c.rate, "-o", path(c.file)});
        ASSERT_EQ(r.status, 0) << c.rate << " " << c.file << ": " << r.err;
        if (c.file.ends_with(".y4m")) {
            const std::string header = readFile(path(c.file));
            EXPECT_NE(header.substr(0, header.find('\n')).find(" " + c.expected + " "), std::string::npos) << header;
        } else {
            EXPECT_EQ(probe(path(c.file), "v").at("r_frame_rate"), c.expected) << c.rate << " " << c.file;
        }
    }
    for (const std::string rate : {"2147483648", "0", "25:0", "25:1:1"}) {
        const Result r =
            ophost({"render", "Tint", "--size", "64x48", "--frames", "3", "--rate", rate, "-o", path("refused.mp4")});
        EXPECT_EQ(r.status, 2) << rate;
        EXPECT_NE(r.err.find("--rate takes N or N:D"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(path("refused.mp4")));
}

// ---- Writing -----------------------------------------------------------------------

struct WriteCase {
    std::string label;
    std::string file;
    std::vector<std::string> args;
    std::string codec, pixFormat, colourSpace;
    bool audio;
};
void PrintTo(const WriteCase &c, std::ostream *out) { *out << c.label; }

class VideoWrite : public Video, public testing::WithParamInterface<WriteCase> {};

TEST_P(VideoWrite, FilesReadBackWithFfprobe) {
    const WriteCase &c = GetParam();
    ffmpeg(video("testsrc2", 6) + " " + tone + " -c:v libx264 -pix_fmt yuv420p", path("in.mp4"));
    std::vector<std::string> args = {"render", "Tint",         "--set", "mode=animated",
                                     "--in0",  path("in.mp4"), "-o",    path(c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = ophost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = probe(path(c.file), "v");
    EXPECT_EQ(v.at("codec_name"), c.codec);
    EXPECT_EQ(v.at("pix_fmt"), c.pixFormat);
    EXPECT_EQ(v.at("width"), "32");
    EXPECT_EQ(v.at("height"), "24");
    EXPECT_EQ(v.at("nb_read_frames"), "6");
    EXPECT_EQ(v.at("r_frame_rate"), "25/1");
    EXPECT_EQ(v.at("color_space"), c.colourSpace);
    EXPECT_EQ(v.at("color_range"), "tv");
    const auto a = probe(path(c.file), "a");
    EXPECT_EQ(a.count("codec_name") == 1, c.audio);
    if (c.audio) {
        EXPECT_EQ(a.at("codec_name"), "aac");
        EXPECT_NEAR(duration(a), 6 / 25.0, 0.03);
    }
    EXPECT_EQ(newFiles({"in.mp4"}), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoWrite,
    testing::Values(WriteCase{"mp4", "out.mp4", {}, "h264", "yuv420p", "smpte170m", true},
                    WriteCase{"mkv709", "out.mkv", {"--matrix", "709"}, "h264", "yuv420p", "bt709", true},
                    WriteCase{"mov444", "out.mov", {"--chroma", "444"}, "h264", "yuv444p", "smpte170m", true},
                    WriteCase{"webmNoAudio", "out.webm", {"--no-audio"}, "vp9", "yuv420p", "smpte170m", false},
                    WriteCase{"mkvFfv1", "out.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p", "smpte170m", true},
                    WriteCase{"avi", "out.avi", {"--no-audio", "--matrix", "709"}, "h264", "yuv420p", "bt709", false}),
    ophosttest::ByLabel{});

// --preview 2 of a 54x38 clip shrinks it to 27x19; a video file's encoder
// takes that size, or the largest within it its subsampling divides, the
// last column or row left out (the area given for the whole picture
// shrinks with it). YUV4MPEG2 takes any size.
TEST_F(Video, APreviewIsCutToTheSizeTheEncoderTakes) {
    ffmpeg("-f lavfi -i testsrc2=size=54x38:rate=25 -frames:v 3 -c:v ffv1 -pix_fmt yuv444p", path("in.mkv"));
    const struct {
        std::vector<std::string> args;
        std::string file, size;
    } cases[] = {
        {{}, "x264.mp4", "26x18"},
        {{"--area", "0,0,54,38"}, "area.mp4", "26x18"},
        {{"--chroma", "422"}, "x264-422.mkv", "26x19"},
        {{"--chroma", "444"}, "x264-444.mkv", "27x19"},
        {{"--codec", "libvpx-vp9"}, "vp9.webm", "26x18"},
        {{}, "any.y4m", "27x19"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render",    "Tint", "--in0", path("in.mkv"),
                                         "--preview", "2",    "-o",    path(c.file)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const auto v = probe(path(c.file), "v");
        EXPECT_EQ(v.at("width") + "x" + v.at("height"), c.size) << c.file;
        EXPECT_EQ(v.at("nb_read_frames"), "3") << c.file;
    }
}

// ---- What is kept --------------------------------------------------------------------

struct KeptCase {
    std::string label;
    std::string make; // ffmpeg's arguments after its inputs (a 10-frame clip, two tones, subtitles, chapters)
    std::string input;
    std::vector<std::string> args; // the render's, after -o
    std::string output;
    std::vector<std::string> present, absent; // ffprobe's compact lines hold these ("a & b": on one line), or do not
};
void PrintTo(const KeptCase &c, std::ostream *out) { *out << c.label; }

class VideoKept : public Video, public testing::WithParamInterface<KeptCase> {};

TEST_P(VideoKept, AsFfprobeSeesIt) {
    const KeptCase &c = GetParam();
    ophosttest::writeFile(path("subs.srt"), "1\n00:00:00,000 --> 00:00:00,300\nHello\n");
    ophosttest::writeFile(path("meta.txt"), ";FFMETADATA1\ntitle=Clip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\n"
                                            "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n");
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -f lavfi -i sine=duration=0.4 -f lavfi -i "
           "sine=frequency=880:duration=0.4 -i '" +
               path("subs.srt") + "' -i '" + path("meta.txt") + "' " + c.make,
           path(c.input));
    std::vector<std::string> args = {"render", "Tint", "--in0", path(c.input), "-o", path(c.output)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = ophost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string seen =
        shell("ffprobe -v error -show_entries stream=codec_type,codec_name,pix_fmt,sample_aspect_ratio,color_space,"
              "color_primaries,color_transfer,field_order,profile:stream_tags=language,timecode:stream_side_data="
              "rotation:format_tags=title,timecode:chapter=start_time,end_time:chapter_tags=title -of compact '" +
              path(c.output) + "'");
    // An entry "a & b" is there when one line holds both.
    const auto onOneLine = [&seen](const std::string &entry) {
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);) {
            bool all = true;
            for (size_t at = 0; all && at <= entry.size();) {
                const size_t end = std::min(entry.find(" & ", at), entry.size());
                all = line.find(entry.substr(at, end - at)) != std::string::npos;
                at = end + 3;
            }
            if (all) return true;
        }
        return false;
    };
    for (const std::string &text : c.present) EXPECT_TRUE(onOneLine(text)) << text << "\n" << seen;
    for (const std::string &text : c.absent) EXPECT_EQ(seen.find(text), std::string::npos) << text << "\n" << seen;
}

const std::string oneTrack = "-map 0 -map 1 -c:v libx264 -c:a aac ";
const std::string everything = "-map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 -c:v libx264 -c:a aac "
                               "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra";

INSTANTIATE_TEST_SUITE_P(
    Tags, VideoKept,
    testing::Values(
        KeptCase{
            "anamorphic", oneTrack + "-vf setsar=16/15", "a.mp4", {}, "out.mp4", {"sample_aspect_ratio=16:15"}, {}},
        KeptCase{
            "anamorphicWide", oneTrack + "-vf setsar=64/45", "a.mkv", {}, "out.mov", {"sample_aspect_ratio=64:45"}, {}},
        KeptCase{"colourTags",
                 oneTrack + "-color_primaries bt709 -color_trc bt709 -colorspace bt709",
                 "a.mp4",
                 {},
                 "out.mp4",
                 {"color_space=bt709|color_transfer=bt709|color_primaries=bt709"},
                 {}},
        KeptCase{"hdrKeptAsItIs",
                 oneTrack + "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
                 "a.mkv",
                 {},
                 "out.mkv",
                 {"color_space=bt2020nc|color_transfer=smpte2084|color_primaries=bt2020"},
                 {"bt709"}},
        KeptCase{"fieldOrder",
                 oneTrack + "-c:v ffv1 -field_order tt",
                 "a.mkv",
                 {"--codec", "ffv1"},
                 "out.mkv",
                 {"field_order=tt"},
                 {}},
        KeptCase{
            "timecode", oneTrack + "-timecode 01:00:00:00", "a.mov", {}, "out.mov", {"tag:timecode=01:00:00:00"}, {}},
        // The timecode of a range's first frame; in Matroska a file's tag;
        // dropping frames at 29.97 (00:59:59;28 and 6 frames).
        KeptCase{"timecodeOfTheRange",
                 oneTrack + "-timecode 01:00:00:00",
                 "a.mov",
                 {"--range", "6:10"},
                 "out.mov",
                 {"codec_type=video & tag:timecode=01:00:00:06"},
                 {"01:00:00:00"}},
        KeptCase{"timecodeOfTheRangeInMatroska",
                 oneTrack + "-timecode 01:00:00:00",
                 "a.mkv",
                 {"--range", "6:10"},
                 "out.mkv",
                 {"format|tag:TIMECODE=01:00:00:06"},
                 {"01:00:00:00"}},
        KeptCase{"timecodeDroppingFrames",
                 oneTrack + "-r 30000/1001 -timecode '00:59:59;28'",
                 "a.mov",
                 {"--range", "6:10"},
                 "out.mov",
                 {"codec_type=video & tag:timecode=01:00:00;04"},
                 {"00:59:59"}},
        KeptCase{"prores422",
                 oneTrack,
                 "a.mp4",
                 {"--codec", "prores_ks", "--chroma", "422"},
                 "out.mov",
                 {"pix_fmt=yuv422p10le"},
                 {"yuv444"}},
        KeptCase{"proresByDefault",
                 oneTrack,
                 "a.mp4",
                 {"--codec", "prores_ks"},
                 "out.mov",
                 {"pix_fmt=yuv422p10le"},
                 {"yuv444"}},
        KeptCase{"tracksChaptersTags",
                 everything,
                 "a.mkv",
                 {},
                 "out.mkv",
                 {"codec_type=subtitle", "codec_name=aac & codec_type=audio & tag:language=eng",
                  "codec_name=aac & codec_type=audio & tag:language=fra", "tag:title=One", "tag:title=Two",
                  "format|tag:title=Clip"},
                 {}},
        KeptCase{"chaptersOfTheRange",
                 everything,
                 "a.mkv",
                 {"--range", "6:10"},
                 "out.mkv",
                 {"tag:title=Two"},
                 {"tag:title=One"}},
        KeptCase{"noMetadata",
                 everything,
                 "a.mkv",
                 {"--no-metadata"},
                 "out.mkv",
                 {"codec_name=aac & codec_type=audio"},
                 {"subtitle", "language=", "title="}},
        KeptCase{"pcmIntoMp4Encoded",
                 oneTrack + "-c:a pcm_s16le",
                 "a.mov",
                 {},
                 "out.mp4",
                 {"codec_name=aac & codec_type=audio"},
                 {"pcm"}},
        KeptCase{
            "aacIntoWebmEncoded", oneTrack, "a.mp4", {}, "out.webm", {"codec_name=opus & codec_type=audio"}, {"aac"}},
        KeptCase{"audioCodecAsked",
                 oneTrack,
                 "a.mp4",
                 {"--audio-codec", "flac"},
                 "out.mkv",
                 {"codec_name=flac & codec_type=audio"},
                 {"aac"}},
        KeptCase{
            "encoderControls",
            oneTrack,
            "a.mp4",
            {"--preset", "ultrafast", "--tune", "zerolatency", "--profile", "baseline", "--encoder-option", "refs=1"},
            "out.mp4",
            {"profile=Constrained Baseline"},
            {}}),
    ophosttest::ByLabel{});

// SubRip subtitles, which MP4 and WebM cannot carry as they are, come out
// as mov_text and WebVTT: read back as SubRip, the same cues at the same
// times with the same styling, and nothing said of tracks left out.
TEST_F(Video, TextSubtitlesAreConvertedToATextFormatTheContainerCarries) {
    const std::string cues =
        "1\n00:00:00,000 --> 00:00:00,300\nHello\n\n2\n00:00:00,500 --> 00:00:00,900\nAgain <i>now</i>\n\n";
    ophosttest::writeFile(path("cues.srt"), cues);
    ffmpeg(video("testsrc2", 25) + " -i '" + path("cues.srt") + "' -map 0 -map 1 -c:v libx264 -c:s srt",
           path("in.mkv"));
    for (const auto &[file, codec] : {std::pair{"out.mp4", "mov_text"}, std::pair{"out.webm", "webvtt"}}) {
        const Result r = ophost({"render", "Tint", "--in0", path("in.mkv"), "-o", path(file)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << file;
        EXPECT_EQ(probe(path(file), "s").at("codec_name"), codec);
        EXPECT_EQ(shell("ffmpeg -nostdin -v error -i '" + path(file) + "' -map 0:s -f srt -"), cues) << file;
    }
}

TEST_F(Video, RotationIsKeptAsTheDisplayMatrix) {
    ffmpeg(video("testsrc2", 5) + " -c:v libx264", path("plain.mp4"));
    shell("ffmpeg -nostdin -v error -y -i '" + path("plain.mp4") + "' -c copy -metadata:s:v:0 rotate=90 '" +
          path("turned.mp4") + "'");
    EXPECT_EQ(opkit::video().openReader(path("turned.mp4"))->info().rotation, 90);
    const Result r = ophost({"render", "Tint", "--in0", path("turned.mp4"), "-o", path("out.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = probe(path("out.mp4"), "v");
    EXPECT_EQ(v.at("width"), "32"); // the pixels as stored
    EXPECT_NE(shell("ffprobe -v error -show_entries stream_side_data=rotation -of compact '" + path("out.mp4") + "'")
                  .find("rotation=90"),
              std::string::npos);
}

TEST_F(Video, GopSetsTheKeyFrames) {
    ffmpeg(video("testsrc2", 12) + " -c:v libx264", path("a.mp4"));
    const Result r = ophost({"render", "Tint", "--in0", path("a.mp4"), "--gop", "4", "-o", path("out.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path("out.mkv") +
                    "' | grep -n K | cut -d: -f1 | tr '\\n' ' '"),
              "1 5 9 ");
}

// --cores reaches the encoder inside the video module: libx264 writes the
// options it ran with into the stream ("threads=N", its own count otherwise).
TEST_F(Video, CoresSetTheEncodersThreads) {
    for (const std::string cores : {"3", "5"}) {
        const Result r =
            ophost({"render", "Tint", "--size", "256x256", "--frames", "2", "--cores", cores, "-o", path("out.mkv")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(path("out.mkv")).find(" threads=" + cores + " "), std::string::npos) << cores;
    }
}

TEST_F(Video, ALosslessFileHoldsTheFramesOfTheYuv4mpeg2Output) {
    ffmpeg(video("testsrc2", 4) + " -c:v ffv1 -pix_fmt yuv444p", path("in.mkv"));
    for (const std::string out : {"out.mkv", "out.y4m"}) {
        // --codec only where there is a video file to encode.
        std::vector<std::string> args = {"render",   "Tint", "--set", "mode=animated", "--in0", path("in.mkv"),
                                         "--chroma", "444",  "-o",    path(out)};
        if (out.ends_with(".mkv")) args.insert(args.end(), {"--codec", "ffv1"});
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<Frame> y4m = readY4m(path("out.y4m"));
    ASSERT_EQ(y4m.size(), 4u);
    EXPECT_TRUE(readVideo(path("out.mkv")) == y4m);
    EXPECT_FALSE(y4m == readVideo(path("in.mkv"))); // Tint did change the frames
}

TEST_F(Video, AFormatThatNeedNotGoBackStreamsIntoAPipe) {
    ffmpeg(video("testsrc2", 4) + " -c:v ffv1 -pix_fmt yuv444p", path("in.mkv"));
    const std::string run = std::string(OPHOST_BINARY) + " render Tint --set mode=animated --in0 '" + path("in.mkv") +
                            "' --codec ffv1 --chroma 444 -o ";
    // Through a pipe, which cannot be gone back in: NUT writes on, MP4
    // (its index written last, at the start) is refused.
    const int nut = std::system((run + "- --format nut | cat > '" + path("piped.nut") + "'").c_str());
    EXPECT_EQ(nut, 0);
    std::system(("{ " + run + "- --format mp4 --codec libx264 2>'" + path("mp4.err") + "'; echo $? >'" +
                 path("mp4.status") + "'; } | cat > /dev/null")
                    .c_str());
    ASSERT_EQ(ophost({"render", "Tint", "--set", "mode=animated", "--in0", path("in.mkv"), "--chroma", "444", "-o",
                      path("out.y4m")})
                  .status,
              0);
    EXPECT_TRUE(readVideo(path("piped.nut")) == readY4m(path("out.y4m")));
    EXPECT_EQ(readFile(path("mp4.status")), "1\n");
    EXPECT_NE(readFile(path("mp4.err")).find("non seekable"), std::string::npos) << readFile(path("mp4.err"));
}

// ---- Failures ----------------------------------------------------------------------

struct FailCase {
    std::string label;
    std::vector<std::string> args; // "@" prefixes a name in the scratch folder
    std::string message;
    int status = 1; // 2 for a command line that is wrong
};
void PrintTo(const FailCase &c, std::ostream *out) { *out << c.label; }

class VideoFailure : public Video, public testing::WithParamInterface<FailCase> {};

TEST_P(VideoFailure, OneLineAndNothingWritten) {
    ffmpeg(video("testsrc2", 4) + " " + tone + " -c:v libx264 -pix_fmt yuv420p", path("good.mp4"));
    ffmpeg("-f lavfi -i testsrc2=size=16x16:rate=25:duration=160ms -c:v ffv1", path("small.mkv"));
    const std::string good = readFile(path("good.mp4"));
    ophosttest::writeFile(path("truncated.mp4"), good.substr(0, good.size() / 2));
    ophosttest::writeFile(path("malformed.mp4"), "this is not a video file at all\n");
    // Bytes in the middle of a file of whole frames (one slice CRC each)
    // spoiled: the decoder fails part-way.
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=400ms -c:v ffv1 -level 3 -slicecrc 1",
           path("spoiled.mkv"));
    std::string spoiled = readFile(path("spoiled.mkv"));
    for (size_t i = spoiled.size() / 2; i < spoiled.size() / 2 + 400; ++i)
        spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5a);
    ophosttest::writeFile(path("spoiled.mkv"), spoiled);
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args) args.push_back(arg.rfind('@', 0) == 0 ? path(arg.substr(1)) : arg);
    const Result r = ophost(args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(newFiles({"good.mp4", "small.mkv", "spoiled.mkv", "truncated.mp4", "malformed.mp4"}),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFailure,
    testing::Values(
        FailCase{"malformed", {"render", "Tint", "--in0", "@malformed.mp4", "-o", "@out.mp4"}, "cannot read"},
        FailCase{"truncated", {"render", "Tint", "--in0", "@truncated.mp4", "-o", "@out.y4m"}, "cannot read"},
        FailCase{"decodingFailsPartWay",
                 {"render", "Tint", "--in0", "@spoiled.mkv", "-o", "@out.mp4"},
                 "spoiled.mkv: frame 4: Invalid data"},
        FailCase{"unknownEncoderOption",
                 {"render", "Tint", "--in0", "@good.mp4", "--encoder-option", "nosuch=1", "-o", "@out.mkv"},
                 "takes no nosuch=1"},
        FailCase{"unknownAudioEncoder",
                 {"render", "Tint", "--in0", "@good.mp4", "--audio-codec", "nosuch", "-o", "@out.mkv"},
                 "no audio encoder named nosuch"},
        FailCase{"unknownEncoder",
                 {"render", "Tint", "--in0", "@good.mp4", "--codec", "nosuch", "-o", "@out.mkv"},
                 "no video encoder named nosuch"},
        FailCase{"crfWithoutCrf",
                 {"render", "Tint", "--in0", "@good.mp4", "--codec", "ffv1", "--crf", "3", "-o", "@out.mkv"},
                 "takes no --crf"},
        FailCase{"joinAFilter",
                 {"join", "@good.mp4", "@good.mp4", "--with", "Tint", "-o", "@out.mp4"},
                 "needs a transition",
                 2},
        FailCase{"joinTooLong",
                 {"join", "@good.mp4", "@good.mp4", "--with", "Wave", "--duration", "5", "-o", "@out.mp4"},
                 "longer than"},
        FailCase{"joinOtherSize", {"join", "@good.mp4", "@small.mkv", "--with", "Wave", "-o", "@out.mp4"}, "--fit"}),
    ophosttest::ByLabel{});

// ---- join --------------------------------------------------------------------------

TEST_F(Video, JoinPlaysATransitionThenBAndMatchesRender) {
    ffmpeg(video("testsrc2", 12) + " -c:v ffv1 -pix_fmt yuv444p", path("a.mkv"));
    ffmpeg(video("smptebars", 10) + " -c:v ffv1 -pix_fmt yuv444p", path("b.mkv"));
    const std::vector<Frame> a = readVideo(path("a.mkv")), b = readVideo(path("b.mkv"));
    for (const std::string jobs : {"1", "3"}) {
        const Result r = ophost({"join", path("a.mkv"), path("b.mkv"), "--with", "Wave", "--duration", "4", "-j", jobs,
                                 "-o", path("join" + jobs + ".y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(readFile(path("join1.y4m")), readFile(path("join3.y4m")));
    const std::vector<Frame> joined = readY4m(path("join1.y4m"));
    ASSERT_EQ(joined.size(), 12u + 10u - 4u);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(joined[i] == a[i]) << "frame " << i;
    for (size_t i = 12; i < 18; ++i) EXPECT_TRUE(joined[i] == b[i - 8]) << "frame " << i;

    // The transition: positions 0..3 of a run of length 3 over A's last four
    // frames and B's first four.
    writeY4m(path("tail.y4m"), {a.begin() + 8, a.end()});
    writeY4m(path("head.y4m"), {b.begin(), b.begin() + 4});
    const Result r =
        ophost({"render", "Wave", "--in0", path("tail.y4m"), "--in1", path("head.y4m"), "-o", path("wave.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> wave = readY4m(path("wave.y4m"));
    ASSERT_EQ(wave.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(joined[8 + i] == wave[i]) << "transition frame " << i;
}

TEST_F(Video, JoinTakesAPictureAndAYuv4mpeg2Clip) {
    // A PNG is a clip of one frame, so the transition is one frame long.
    ffmpeg("-f lavfi -i testsrc2=size=32x24 -frames:v 1", path("a.png"));
    ffmpeg(video("smptebars", 5) + " -pix_fmt yuv444p -f yuv4mpegpipe", path("b.y4m"));
    const Result r = ophost({"join", path("a.png"), path("b.y4m"), "--with", "Wave", "-o", path("ab.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> joined = readY4m(path("ab.y4m")), b = readY4m(path("b.y4m"));
    ASSERT_EQ(joined.size(), 1u + 5u - 1u);
    for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(joined[i] == b[i]) << "frame " << i;
    const Result tooLong =
        ophost({"join", path("a.png"), path("b.y4m"), "--with", "Wave", "--duration", "2", "-o", path("x.y4m")});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("(1 frame)"), std::string::npos) << tooLong.err;
}

TEST_F(Video, JoinCrossFadesTheAudioIntoAFileOfTheWholeLength) {
    ffmpeg(video("testsrc2", 10) + " " + tone + " -c:v libx264 -pix_fmt yuv420p", path("a.mp4"));
    ffmpeg(video("smptebars", 15) + " -c:v libx264 -pix_fmt yuv420p", path("b.mp4")); // no audio
    const Result r =
        ophost({"join", path("a.mp4"), path("b.mp4"), "--with", "Wave", "--duration", "0.2s", "-o", path("ab.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = probe(path("ab.mkv"), "v");
    EXPECT_EQ(v.at("nb_read_frames"), "20"); // 10 + 15 - 5
    EXPECT_EQ(v.at("codec_name"), "h264");
    const auto a = probe(path("ab.mkv"), "a");
    ASSERT_EQ(a.count("codec_name"), 1u);
    EXPECT_NEAR(duration(a), 20 / 25.0, 0.03);
}

TEST_F(Video, JoinFitsBIntoAsSizeAndRate) {
    ffmpeg(video("testsrc2", 6) + " -c:v ffv1", path("a.mkv"));
    ffmpeg("-f lavfi -i smptebars=size=16x24:rate=50 -frames:v 12 -c:v ffv1", path("b.mkv"));
    const Result r = ophost(
        {"join", path("a.mkv"), path("b.mkv"), "--with", "Wave", "--duration", "2", "--fit", "-o", path("ab.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> joined = readY4m(path("ab.y4m"));
    ASSERT_EQ(joined.size(), 6u + 6u - 2u); // B's 12 frames at 50 are 6 at 25
    EXPECT_EQ(joined.back().width, 32);
    EXPECT_EQ(joined.back().height, 24);
    // B's 16x24 fills the middle 16 columns; the bars beside it are black.
    const uint32_t black = opkit::packPixel(255, 128, 128, 16);
    EXPECT_EQ(joined.back().at(0, 12), black);
    EXPECT_EQ(joined.back().at(31, 12), black);
    EXPECT_NE(joined.back().at(16, 4), black);

    // B slower than A: its frames shown again. 4 frames at 10 are 10 at 25,
    // B's frame floor(k x 10 / 25) at A's frame k: 0 0 0 1 1 2 2 2 3 3.
    ffmpeg("-f lavfi -i testsrc=size=32x24:rate=10 -frames:v 4 -c:v ffv1 -pix_fmt yuv444p", path("slow.mkv"));
    const std::vector<Frame> slow = readVideo(path("slow.mkv"));
    for (size_t i = 1; i < slow.size(); ++i) ASSERT_FALSE(slow[i] == slow[i - 1]); // each frame its own
    const Result again = ophost({"join", path("a.mkv"), path("slow.mkv"), "--with", "Wave", "--duration", "2", "--fit",
                                 "--chroma", "444", "-o", path("slow.y4m")});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<Frame> slowJoined = readY4m(path("slow.y4m"));
    ASSERT_EQ(slowJoined.size(), 6u + 10u - 2u);
    const size_t shown[] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3};
    for (size_t k = 2; k < 10; ++k) EXPECT_TRUE(slowJoined[4 + k] == slow[shown[k]]) << "frame " << 4 + k;
}

// A four-clip timeline: a clip, one cut to its frames 3 .. 10, another,
// and a PNG held for 6 frames, with a transition of its own length (and
// Squeeze's own setting) between each two. The frames outside the
// transitions are the clips'; each transition's are render's of the tail
// and the head.
TEST_F(Video, JoinPlaysManyClipsWithATransitionBetweenEach) {
    ffmpeg(video("testsrc2", 12) + " -c:v ffv1 -pix_fmt yuv444p", path("a.mkv"));
    ffmpeg(video("smptebars", 14) + " -c:v ffv1 -pix_fmt yuv444p", path("b.mkv"));
    ffmpeg(video("testsrc", 10) + " -c:v ffv1 -pix_fmt yuv444p", path("c.mkv"));
    ffmpeg("-f lavfi -i rgbtestsrc=size=32x24 -frames:v 1", path("d.png"));
    const std::vector<Frame> a = readVideo(path("a.mkv")), bWhole = readVideo(path("b.mkv")),
                             c = readVideo(path("c.mkv"));
    const std::vector<Frame> b(bWhole.begin() + 3, bWhole.begin() + 11);
    const std::vector<Frame> d(6, opkit::fromRgba(opkit::readPng(path("d.png")), Matrix::Bt601));
    for (const std::string jobs : {"1", "4"}) {
        const Result r = ophost({"join", path("a.mkv"), path("b.mkv") + "@3-11", path("c.mkv"), path("d.png"), "--with",
                                 "Wave,Squeeze:squeezeDirection=vertical,Cascade", "--duration", "3,2,4", "--hold", "6",
                                 "-j", jobs, "-o", path("join" + jobs + ".y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(readFile(path("join1.y4m")), readFile(path("join4.y4m")));
    const std::vector<Frame> joined = readY4m(path("join1.y4m"));
    ASSERT_EQ(joined.size(), 12u + 8u + 10u + 6u - 3u - 2u - 4u);
    const std::vector<const std::vector<Frame> *> clips = {&a, &b, &c, &d};
    const std::vector<size_t> n = {3, 2, 4};
    const std::vector<std::vector<std::string>> transitions = {
        {"Wave"}, {"Squeeze", "--set", "squeezeDirection=vertical"}, {"Cascade"}};
    size_t at = 0;
    for (size_t k = 0; k < clips.size(); ++k) {
        const std::vector<Frame> &clip = *clips[k];
        const size_t in = k > 0 ? n[k - 1] : 0, out = k < n.size() ? n[k] : 0;
        for (size_t i = in; i < clip.size() - out; ++i)
            EXPECT_TRUE(joined[at + i - in] == clip[i]) << "clip " << k << " frame " << i;
        at += clip.size() - out - in;
        if (k == n.size()) break;
        writeY4m(path("tail.y4m"), {clip.end() - static_cast<ptrdiff_t>(n[k]), clip.end()});
        writeY4m(path("head.y4m"), {clips[k + 1]->begin(), clips[k + 1]->begin() + static_cast<ptrdiff_t>(n[k])});
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), transitions[k].begin(), transitions[k].end());
        for (const std::string arg : {"--in0", "@tail.y4m", "--in1", "@head.y4m", "-o", "@t.y4m"})
            args.push_back(arg[0] == '@' ? path(arg.substr(1)) : arg);
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Frame> rendered = readY4m(path("t.y4m"));
        ASSERT_EQ(rendered.size(), n[k]);
        for (size_t i = 0; i < n[k]; ++i)
            EXPECT_TRUE(joined[at + i] == rendered[i]) << "transition " << k << " frame " << i;
        at += n[k];
    }
    EXPECT_EQ(at, joined.size());
}

// The audio of a clip whose audio starts 0.5 s after its video stays in
// step with its frames through a join, at its own rate and at --rate 50.
TEST_F(Video, JoinKeepsEachClipsAudioInStep) {
    ffmpeg("-f lavfi -i \"color=c=black:size=32x24:rate=25:duration=3,drawbox=color=white:t=fill:enable='eq(mod(n,25),"
           "12)'\" -itsoffset 0.5 -f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=2.5,volume=volume=0:"
           "enable='gte(mod(t,1),0.1)'\" -c:v libx264 -c:a aac",
           path("late.mp4"));
    ffmpeg(video("smptebars", 25) + " -c:v libx264", path("quiet.mp4"));
    for (const auto &[rate, value] : {std::pair{"", 25.0}, std::pair{"50", 50.0}}) {
        std::vector<std::string> args = {
            "join", path("late.mp4"), path("quiet.mp4"), "--with", "Wave", "--duration", "0.2s", "-o", path("out.mkv")};
        if (*rate) args.insert(args.end(), {"--rate", rate});
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Frame> frames = readVideo(path("out.mkv"));
        EXPECT_NEAR(static_cast<double>(frames.size()) / value, 3.0 + 1.0 - 0.2, 1.5 / value) << rate;
        const std::vector<double> flashes = flashTimes(frames, value), beeps = beepTimes(path("out.mkv"));
        ASSERT_GE(flashes.size(), 2u) << rate;
        ASSERT_GE(beeps.size(), 2u) << rate;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(flashes[i], 0.48 + static_cast<double>(i), 0.03) << rate << " flash " << i;
            EXPECT_NEAR(beeps[i], 0.5 + static_cast<double>(i), 0.03) << rate << " beep " << i;
        }
        EXPECT_NEAR(duration(probe(path("out.mkv"), "a")), static_cast<double>(frames.size()) / value, 0.05) << rate;
    }
    EXPECT_EQ(ophost({"join", path("late.mp4"), path("quiet.mp4"), "--with", "Wave", "-o", "/dev/null"}).status, 0);
}

// Each clip's audio track by @a:N (N counting its audio streams from 0),
// or none by @a:none: a.mkv holds 440 Hz then 1000 Hz, b.mkv 1000 Hz then
// 440 Hz. The pitch over each clip's part of the output, from the zero
// crossings of its decoded samples, tells which track plays.
TEST_F(Video, JoinPlaysTheAudioTrackEachClipNames) {
    const auto clip = [&](const std::string &name, int first, int second) {
        ffmpeg(video("testsrc2", 25) + " -f lavfi -i sine=frequency=" + std::to_string(first) +
                   ":sample_rate=48000:duration=1 -f lavfi -i sine=frequency=" + std::to_string(second) +
                   ":sample_rate=48000:duration=1 -map 0 -map 1 -map 2 -c:v ffv1 -c:a flac",
               path(name));
    };
    clip("a.mkv", 440, 1000);
    clip("b.mkv", 1000, 440);
    // Hz over seconds from .. to of the output (0: silence).
    const auto pitch = [&](double from, double to) {
        const std::string raw = shell("ffmpeg -nostdin -v error -i '" + path("out.mkv") +
                                      "' -map 0:a:0 -ac 1 -ar 48000 -f s16le -acodec pcm_s16le -");
        const auto sample = [&](size_t i) {
            return static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        };
        const auto first = static_cast<size_t>(from * 48000), last = static_cast<size_t>(to * 48000);
        EXPECT_LE(2 * last, raw.size());
        int crossings = 0, loud = 0;
        for (size_t i = first + 1; i < last && 2 * i + 1 < raw.size(); ++i) {
            crossings += (sample(i - 1) < 0) != (sample(i) < 0);
            loud += std::abs(sample(i)) > 1000;
        }
        return loud < 10 ? 0.0 : crossings / (2 * (to - from));
    };
    const struct {
        std::string a, b;
        double pitchA, pitchB;
    } cases[] = {
        {"a.mkv", "b.mkv", 440, 1000},            // each clip's first track
        {"a.mkv@a:1", "b.mkv@a:0", 1000, 1000},   // chosen
        {"a.mkv@0-@a:1", "b.mkv@a:1", 1000, 440}, // after in and out points
        {"a.mkv@a:none", "b.mkv@a:1", 0, 440},
    };
    for (const auto &c : cases) {
        const Result r =
            ophost({"join", path(c.a), path(c.b), "--with", "Wave", "--duration", "0.2s", "-o", path("out.mkv")});
        ASSERT_EQ(r.status, 0) << c.a << " " << c.b << ": " << r.err;
        // A alone plays 0 .. 0.8 s, B alone 1.0 .. 1.8 s.
        EXPECT_NEAR(pitch(0.1, 0.7), c.pitchA, 10) << c.a << " " << c.b;
        EXPECT_NEAR(pitch(1.1, 1.7), c.pitchB, 10) << c.a << " " << c.b;
    }
    const Result beyond = ophost({"join", path("a.mkv@a:2"), path("b.mkv"), "--with", "Wave", "-o", path("x.mkv")});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("has 2 audio tracks (a:0 .. a:1)"), std::string::npos) << beyond.err;
    const Result malformed = ophost({"join", path("a.mkv@a:x"), path("b.mkv"), "--with", "Wave", "-o", path("x.mkv")});
    EXPECT_EQ(malformed.status, 2);
    EXPECT_NE(malformed.err.find("@a:N"), std::string::npos) << malformed.err;
}

// A clip whose display matrix turns it otherwise than the first clip's is
// turned to match: the output, shown as ffmpeg shows it (turned by its
// matrix, the first clip's), shows each clip's part as ffmpeg shows that
// clip on its own. Lossless 4:4:4 H.264, so the pixels compare exactly.
TEST_F(Video, JoinTurnsAClipShownOtherwiseThanTheFirstToShowAsItDoes) {
    const std::string lossless = " -c:v libx264 -qp 0 -pix_fmt yuv444p";
    ffmpeg(video("testsrc2", 10) + lossless, path("wide.mp4"));
    ffmpeg("-f lavfi -i testsrc=size=24x32:rate=25 -frames:v 10" + lossless, path("tall.mp4"));
    ffmpeg(video("smptebars", 10) + lossless, path("bars.mp4"));
    const auto turned = [&](const std::string &from, int degrees) {
        const std::string name = from.substr(0, from.find('.')) + std::to_string(degrees) + ".mp4";
        shell("ffmpeg -nostdin -v error -y -i '" + path(from) +
              "' -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees) + " '" + path(name) + "'");
        return name;
    };
    // As ffmpeg shows a file: turned by its display matrix.
    const auto shown = [&](const std::string &name) {
        shell("ffmpeg -nostdin -v error -y -i '" + path(name) + "' -f yuv4mpegpipe -pix_fmt yuv444p '" +
              path("shown.y4m") + "'");
        return readY4m(path("shown.y4m"));
    };
    const struct {
        std::string a, b;
    } cases[] = {
        {"wide.mp4", turned("tall.mp4", 90)},
        {"wide.mp4", turned("tall.mp4", 270)},
        {"wide.mp4", turned("bars.mp4", 180)},
        {turned("tall.mp4", 90), "wide.mp4"}, // the output keeps the first clip's matrix
        {turned("tall.mp4", 90), turned("tall.mp4", 270)},
    };
    for (const auto &c : cases) {
        const Result r = ophost({"join", path(c.a), path(c.b), "--with", "Wave", "--duration", "2", "--crf", "0",
                                 "--chroma", "444", "-o", path("out.mp4")});
        ASSERT_EQ(r.status, 0) << c.a << " " << c.b << ": " << r.err;
        const std::vector<Frame> out = shown("out.mp4"), a = shown(c.a), b = shown(c.b);
        ASSERT_EQ(out.size(), 18u) << c.a << " " << c.b;
        for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(out[i] == a[i]) << c.a << " " << c.b << " frame " << i;
        for (size_t i = 10; i < 18; ++i) EXPECT_TRUE(out[i] == b[i - 8]) << c.a << " " << c.b << " frame " << i;
    }
    // Turned, a tall clip among wide ones is another size: --fit, or refused.
    const Result other =
        ophost({"join", path("wide.mp4"), path(turned("bars.mp4", 90)), "--with", "Wave", "-o", path("x.mp4")});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("(24x32, turned as its display matrix shows it)"), std::string::npos) << other.err;
}

// A BT.601 clip joined after a BT.709 one is converted to BT.709: its part
// of the output is within rounding of ffmpeg's colormatrix conversion of
// it, and colour bars, saturated, show the fault of a conversion left
// out or made the wrong way (the clip's own samples, or 709 taken as 601,
// are far from it).
TEST_F(Video, JoinConvertsAClipOfAnotherMatrixToTheOutputs) {
    ffmpeg(video("testsrc2", 6) + " -c:v ffv1 -pix_fmt yuv444p -colorspace bt709", path("hd.mkv"));
    // The bars' top rows only, the 75% bars, made in R'G'B' first so that
    // every sample is within it (the bottom rows' -I and +Q, and the
    // ringing of subsampled colour differences, are not, and a conversion
    // through R'G'B' clips them).
    ffmpeg("-f lavfi -i smptebars=size=32x40:rate=25:duration=240ms -vf crop=32:24:0:0,format=rgb24 -c:v ffv1 "
           "-pix_fmt yuv444p "
           "-colorspace smpte170m",
           path("sd.mkv"));
    ASSERT_EQ(opkit::video().videoMatrix(path("hd.mkv")), Matrix::Bt709);
    ASSERT_EQ(opkit::video().videoMatrix(path("sd.mkv")), Matrix::Bt601);
    const Result r =
        ophost({"join", path("hd.mkv"), path("sd.mkv"), "--with", "Wave", "--duration", "2", "-o", path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> out = readY4m(path("out.y4m")), own = readVideo(path("sd.mkv"));
    const auto converted = [&](const std::string &filter) {
        shell("ffmpeg -nostdin -v error -y -i '" + path("sd.mkv") + "' -vf " + filter +
              " -f yuv4mpegpipe -pix_fmt yuv444p '" + path("converted.y4m") + "'");
        return readY4m(path("converted.y4m"));
    };
    const std::vector<Frame> to709 = converted("colormatrix=bt601:bt709"),
                             backwards = converted("colormatrix=bt709:bt601");
    ASSERT_EQ(out.size(), 10u);
    // The largest difference of any sample between two frames.
    const auto distance = [](const Frame &a, const Frame &b) {
        int most = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i)
            for (const auto part : {opkit::lumaOf, opkit::cbOf, opkit::crOf})
                most = std::max(most, std::abs(part(a.pixels[i]) - part(b.pixels[i])));
        return most;
    };
    for (size_t i = 6; i < 10; ++i) {
        const size_t k = i - 4; // sd.mkv's frame after the transition
        EXPECT_LE(distance(out[i], to709[k]), 3) << "frame " << i;
        EXPECT_GT(distance(out[i], own[k]), 12) << "frame " << i;
        EXPECT_GT(distance(out[i], backwards[k]), 12) << "frame " << i;
    }
}

// ---- Keyframes -----------------------------------------------------------------------

// --set angle=1@0,360@0.4s: frame k of a 25 fps run gets 1 + 359k/10 to the
// nearest integer (halves away from zero), 360 from frame 10 on; each frame
// equals a render at that fixed angle.
TEST_F(Video, KeyframedValuesAreTheIntegersOfTheInterpolation) {
    ffmpeg(video("testsrc2", 13) + " -c:v ffv1 -pix_fmt yuv444p", path("in.mkv"));
    const Result r =
        ophost({"render", "Tint", "--in0", path("in.mkv"), "--set", "angle=1@0,360@0.4s", "-o", path("animated.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> animated = readY4m(path("animated.y4m"));
    ASSERT_EQ(animated.size(), 13u);
    for (int k = 0; k < 13; ++k) {
        const long angle = k >= 10 ? 360 : 1 + std::lround(359.0 * k / 10);
        const Result one = ophost({"render", "Tint", "--in0", path("in.mkv"), "--set", "angle=" + std::to_string(angle),
                                   "--range", std::to_string(k) + ":" + std::to_string(k + 1), "-o", path("one.y4m")});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_TRUE(readY4m(path("one.y4m")).at(0) == animated[static_cast<size_t>(k)])
            << "frame " << k << " angle " << angle;
    }
    // A choice steps: Squeeze's direction at the transition's frame 2 on.
    const Result j =
        ophost({"join", path("in.mkv"), path("in.mkv"), "--with", "Squeeze:squeezeDirection=horizontal@0,vertical@2",
                "--duration", "4", "-o", path("joined.y4m")});
    ASSERT_EQ(j.status, 0) << j.err;
    for (const std::string direction : {"horizontal", "vertical"}) {
        const Result fixed =
            ophost({"join", path("in.mkv"), path("in.mkv"), "--with", "Squeeze:squeezeDirection=" + direction,
                    "--duration", "4", "-o", path(direction + ".y4m")});
        ASSERT_EQ(fixed.status, 0) << fixed.err;
    }
    const std::vector<Frame> joined = readY4m(path("joined.y4m")), horizontal = readY4m(path("horizontal.y4m")),
                             vertical = readY4m(path("vertical.y4m"));
    ASSERT_EQ(joined.size(), 22u);
    for (size_t i = 9; i < 13; ++i)
        EXPECT_TRUE(joined[i] == (i < 11 ? horizontal[i] : vertical[i])) << "transition frame " << i - 9;
    EXPECT_FALSE(horizontal[11] == vertical[11]);
    const Result bad = ophost({"render", "Tint", "--set", "angle=10@5,20@3", "-o", path("x.png")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("in order of time"), std::string::npos) << bad.err;
}

// ---- Contact sheets ------------------------------------------------------------------

// A label read back from a sheet: the black box from the picture's top left
// corner (its width, up to `right`, the picture's edge) and the white
// characters on it, each told by which of its cells are lit: a digit 3
// units wide by its seven segments, a point, colon or 1 one unit wide by
// its rows.
struct ReadLabel {
    std::string text;
    int32_t width = 0;
};
ReadLabel readLabel(const opkit::RgbaImage &sheet, int32_t left, int32_t top, int32_t right, int32_t unit) {
    const auto pixel = [&](int32_t x, int32_t y) { return sheet.pixels[static_cast<size_t>(y) * sheet.width + x]; };
    const auto is = [](opkit::Rgba p, uint8_t v) { return p.r == v && p.g == v && p.b == v; };
    ReadLabel label;
    while (left + label.width < right && is(pixel(left + label.width, top), 0)) ++label.width;
    const int32_t y0 = top + unit, end = left + label.width;
    const auto litColumn = [&](int32_t x) {
        for (int32_t y = y0; y < y0 + 5 * unit; ++y)
            if (is(pixel(x, y), 255)) return true;
        return false;
    };
    for (int32_t x = left; x < end;) {
        if (!litColumn(x)) {
            ++x;
            continue;
        }
        const int32_t x0 = x;
        while (x < end && litColumn(x)) ++x;
        const int32_t units = (x - x0) / unit;
        const auto lit = [&](int32_t i, int32_t j) { return is(pixel(x0 + i * unit + unit / 2, y0 + j * unit), 255); };
        if (units == 1) {
            const std::string rows = {lit(0, 0) ? '#' : '.', lit(0, 1) ? '#' : '.', lit(0, 2) ? '#' : '.',
                                      lit(0, 3) ? '#' : '.', lit(0, 4) ? '#' : '.'};
            label.text += rows == "#####" ? '1' : rows == "....#" ? '.' : rows == ".#.#." ? ':' : '?';
        } else if (units == 3) {
            // Segments a to g at the middles of their strokes.
            const std::string segments = {lit(1, 0) ? 'a' : '-', lit(2, 1) ? 'b' : '-', lit(2, 3) ? 'c' : '-',
                                          lit(1, 4) ? 'd' : '-', lit(0, 3) ? 'e' : '-', lit(0, 1) ? 'f' : '-',
                                          lit(1, 2) ? 'g' : '-'};
            const std::map<std::string, char> digits = {{"abcdef-", '0'}, {"ab-de-g", '2'}, {"abcd--g", '3'},
                                                        {"-bc--fg", '4'}, {"a-cd-fg", '5'}, {"a-cdefg", '6'},
                                                        {"abc----", '7'}, {"abcdefg", '8'}, {"abcd-fg", '9'}};
            const auto at = digits.find(segments);
            label.text += at == digits.end() ? '?' : at->second;
        } else {
            label.text += '?';
        }
    }
    return label;
}

struct LabelCase {
    std::string label;
    std::string source; // the lavfi colour source's size and rate
    std::string labels; // --sheet-labels
    int32_t width = 0, height = 0, unit = 1;
    std::vector<std::string> texts; // frames 8 .. 13
};
void PrintTo(const LabelCase &c, std::ostream *out) { *out << c.label; }

class SheetLabels : public Video, public testing::WithParamInterface<LabelCase> {};

// Frames 8 .. 13 of a flat grey clip on a sheet with labels and without:
// each picture reads its own label in its top left corner, every pixel
// outside the labels' boxes is the unlabelled sheet's, and a label longer
// than its picture is cut at the picture's edge.
TEST_P(SheetLabels, ReadInEachPictureAndTouchNothingElse) {
    const LabelCase &c = GetParam();
    ffmpeg("-f lavfi -i color=c=0x707070:" + c.source + " -frames:v 14 -pix_fmt yuv444p -f yuv4mpegpipe",
           path("in.y4m"));
    for (const std::string &labels : {std::string(), c.labels}) {
        std::vector<std::string> args = {
            "render",  "Tint", "--in0",   path("in.y4m"),
            "--range", "8:14", "--sheet", path(labels.empty() ? "plain.png" : "labelled.png")};
        if (!labels.empty()) args.insert(args.end(), {"--sheet-labels", labels});
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const opkit::RgbaImage plain = opkit::readPng(path("plain.png")), labelled = opkit::readPng(path("labelled.png"));
    ASSERT_EQ(labelled.width, plain.width);
    ASSERT_EQ(labelled.height, plain.height);
    const opkit::Rgba inside = plain.pixels[static_cast<size_t>(8 + c.height / 2) * plain.width + 8 + c.width / 2];
    ASSERT_FALSE(inside.r == inside.g && inside.g == inside.b && (inside.r == 0 || inside.r == 255))
        << "the pictures must be neither black nor white for the boxes to show";
    std::vector<bool> inBox(labelled.pixels.size(), false);
    for (size_t i = 0; i < c.texts.size(); ++i) {
        const int32_t left = 8 + static_cast<int32_t>(i % 4) * (c.width + 8);
        const int32_t top = 8 + static_cast<int32_t>(i / 4) * (c.height + 8);
        const ReadLabel label = readLabel(labelled, left, top, left + c.width, c.unit);
        EXPECT_EQ(label.text, c.texts[i]) << "picture " << i;
        ASSERT_GT(label.width, 0) << "picture " << i;
        for (int32_t y = top; y < std::min(top + 7 * c.unit, top + c.height); ++y)
            for (int32_t x = left; x < left + label.width; ++x)
                inBox[static_cast<size_t>(y) * labelled.width + x] = true;
    }
    for (size_t p = 0; p < labelled.pixels.size(); ++p) {
        const opkit::Rgba a = labelled.pixels[p], b = plain.pixels[p];
        if (inBox[p]) continue;
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a)
            << "pixel " << p % labelled.width << "," << p / labelled.width << " changed outside the labels";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetLabels,
    testing::Values(
        LabelCase{"frames", "size=96x80:rate=25", "frame", 96, 80, 2, {"8", "9", "10", "11", "12", "13"}},
        LabelCase{"times", "size=96x80:rate=25", "time", 96, 80, 2, {"0.32", "0.36", "0.40", "0.44", "0.48", "0.52"}},
        // Hundredths rounded down: frame 8 at 30000:1001 is 0.2669 s.
        LabelCase{"timesRoundedDown",
                  "size=96x80:rate=30000/1001",
                  "time",
                  96,
                  80,
                  2,
                  {"0.26", "0.30", "0.33", "0.36", "0.40", "0.43"}},
        LabelCase{"minutesAndHours",
                  "size=96x80:rate=1/400",
                  "time",
                  96,
                  80,
                  2,
                  {"53:20.00", "1:00:00.00", "1:06:40.00", "1:13:20.00", "1:20:00.00", "1:26:40.00"}},
        // "0.32" needs 15 columns: its last digit is cut off.
        LabelCase{"cutAtThePicturesEdge",
                  "size=10x12:rate=25",
                  "time",
                  10,
                  12,
                  1,
                  {"0.3", "0.3", "0.4", "0.4", "0.4", "0.5"}}),
    ophosttest::ByLabel{});

// ---- Shards ------------------------------------------------------------------------

TEST_F(Video, ShardsRejoinToTheSingleRun) {
    ffmpeg(video("testsrc2", 11) + " -c:v ffv1 -pix_fmt yuv420p -metadata title=Whole", path("in.mkv"));
    const std::string script =
        std::string(OPHOST_SOURCE_DIR) + "/scripts/render-shards.sh --ophost " + OPHOST_BINARY + " -k 4 ";
    for (const std::string out : {"single.y4m", "single.mkv"}) {
        std::vector<std::string> args = {"render", "Tint",         "--set", "mode=animated",
                                         "--in0",  path("in.mkv"), "-o",    path(out)};
        if (out.ends_with(".mkv")) args.insert(args.end(), {"--codec", "ffv1"});
        const Result r = ophost(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    shell(script + "Tint --set mode=animated --in0 '" + path("in.mkv") + "' -o '" + path("shards.y4m") + "'");
    shell(script + "Tint --set mode=animated --in0 '" + path("in.mkv") + "' --codec ffv1 -o '" + path("shards.mkv") +
          "'");
    EXPECT_EQ(readFile(path("shards.y4m")), readFile(path("single.y4m")));
    const std::vector<Frame> single = readVideo(path("single.mkv"));
    EXPECT_EQ(single.size(), 11u);
    EXPECT_TRUE(readVideo(path("shards.mkv")) == single);
    // The file's tags as the single run keeps them.
    const std::string title = "ffprobe -v error -show_entries format_tags=title -of csv=p=0 ";
    EXPECT_EQ(shell(title + "'" + path("shards.mkv") + "'"), "Whole\n");
    EXPECT_EQ(newFiles({"in.mkv"}), (std::vector<std::string>{"shards.mkv", "shards.y4m", "single.mkv", "single.y4m"}));
}

// The animated PNG writer against ffmpeg's APNG decoder, checksums checked:
// each frame after the first is stored as the rectangle that changed, so a
// wrong offset, a repeated frame or a frame that changes everywhere shows
// as wrong pixels; every delay as ffprobe reads it.
TEST_F(Video, AnAnimatedPngDecodesToEveryFrameWithItsDelay) {
    const auto picture = [](int32_t seed) {
        opkit::RgbaImage image{5, 4, {}};
        for (int32_t i = 0; i < 20; ++i)
            image.pixels.push_back({static_cast<uint8_t>(seed * 37 + i * 11), static_cast<uint8_t>(seed * 5 + i),
                                    static_cast<uint8_t>(200 - i * 3), 255});
        return image;
    };
    std::vector<opkit::RgbaImage> frames = {picture(1), picture(1), picture(1), picture(2)};
    frames[1].pixels[2 * 5 + 3] = {1, 2, 3, 255}; // one pixel inside, off the origin
    frames[2] = frames[1];                        // unchanged
    const std::vector<uint16_t> delays = {80, 5, 5, 40};
    const std::string path = this->path("run.png");
    {
        opkit::File file = opkit::openFile(path, "wb");
        opkit::writeAnimatedPng(file.get(), frames, delays, path);
    }
    EXPECT_EQ(shell("(ffmpeg -nostdin -v error -err_detect crccheck+explode -i '" + path +
                    "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y '" + this->path("run.rgb") + "' 2>&1)"),
              "");
    std::string expected;
    for (const opkit::RgbaImage &frame : frames)
        for (const opkit::Rgba &p : frame.pixels) expected += {char(p.r), char(p.g), char(p.b)};
    EXPECT_EQ(readFile(this->path("run.rgb")), expected);
    EXPECT_EQ(shell("ffprobe -v error -show_entries packet=duration_time -of csv=p=0 '" + path + "'"),
              "0.800000\n0.050000\n0.050000\n0.400000\n");
}

} // namespace

// ---- The video module --------------------------------------------------------------

namespace {

// The shared objects an ELF file names in its DT_NEEDED entries (readelf).
std::vector<std::string> neededLibraries(const std::string &file) {
    std::istringstream lines(shell("readelf --dynamic --wide '" + file + "'"));
    std::vector<std::string> needed;
    for (std::string line; std::getline(lines, line);)
        if (line.find("(NEEDED)") != std::string::npos && line.find('[') != std::string::npos)
            needed.push_back(line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1));
    return needed;
}

bool isFfmpegLibrary(const std::string &name) {
    for (const char *prefix : {"libavformat", "libavcodec", "libavutil", "libavfilter", "libavdevice", "libswscale",
                               "libswresample", "libpostproc"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string folderOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

} // namespace

// ophost and every program on its commands library start without FFmpeg:
// only the module names its libraries.
TEST(VideoModule, OnlyTheModuleLinksFfmpeg) {
    const std::string module = folderOf(folderOf(OPHOST_BINARY)) + "/lib/opkitvideo.so";
    const std::vector<std::string> moduleNeeds = neededLibraries(module);
    EXPECT_EQ(std::count_if(moduleNeeds.begin(), moduleNeeds.end(), isFfmpegLibrary), 5) << module;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const std::string &program : {std::string(OPHOST_BINARY), std::string(self)}) {
        const std::vector<std::string> needs = neededLibraries(program);
        EXPECT_NE(
            std::find_if(needs.begin(), needs.end(), [](const std::string &n) { return n.rfind("libc.so", 0) == 0; }),
            needs.end())
            << program << " names no libc: the list was not read";
        for (const std::string &name : needs) EXPECT_FALSE(isFfmpegLibrary(name)) << program << " needs " << name;
    }
}

// The loader's own account of the files it opens (LD_DEBUG=files): the
// module and FFmpeg's libraries only for a run with a video file in it.
TEST_F(Video, OnlyARunWithAVideoFileLoadsTheModule) {
    ffmpeg(video("testsrc2", 2) + " -c:v ffv1", path("clip.mkv"));
    const auto opened = [&](const std::string &args) {
        return shell("cd '" + path("") + "' && { LD_DEBUG=files '" OPHOST_BINARY "' " + args + " 2>&1 >/dev/null; }");
    };
    for (const char *args : {"--help", "list", "render Tint --size 64x48 -o out.png"}) {
        const std::string files = opened(args);
        EXPECT_NE(files.find("libhostcore.so"), std::string::npos) << args << ": the loader said nothing";
        EXPECT_EQ(files.find("opkitvideo.so"), std::string::npos) << args;
        EXPECT_EQ(files.find("libavformat"), std::string::npos) << args;
    }
    for (const char *args : {"render Tint --in0 clip.mkv -o out.y4m", "render Tint --size 64x48 -o out.mkv"}) {
        const std::string files = opened(args);
        EXPECT_NE(files.find("opkitvideo.so"), std::string::npos) << args;
        EXPECT_NE(files.find("libavformat"), std::string::npos) << args;
    }
}

struct UnreachableCase {
    std::string label;
    std::string module; // what stands at lib/opkitvideo.so: nothing (empty), or these bytes
    std::string message;
};
void PrintTo(const UnreachableCase &c, std::ostream *out) { *out << c.label; }

class VideoModuleUnreachable : public Video, public testing::WithParamInterface<UnreachableCase> {
protected:
    // ophost copied into bin/ of the scratch folder, beside a lib/ holding
    // the build's libraries but the module (or something else in its
    // place); its exit status, standard error in `err`.
    int run(const std::string &args, std::string &err) {
        const std::string bin = path("tree/bin"), lib = path("tree/lib");
        if (!std::filesystem::exists(bin)) {
            std::filesystem::create_directories(bin);
            std::filesystem::create_directories(lib);
            std::filesystem::copy_file(OPHOST_BINARY, bin + "/ophost");
            std::filesystem::permissions(bin + "/ophost", std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
            for (const auto &entry : std::filesystem::directory_iterator(folderOf(folderOf(OPHOST_BINARY)) + "/lib"))
                if (entry.path().filename() != "opkitvideo.so")
                    std::filesystem::create_symlink(entry.path(), lib + "/" + entry.path().filename().string());
            if (!GetParam().module.empty()) ophosttest::writeFile(lib + "/opkitvideo.so", GetParam().module);
        }
        const int status = std::system(("cd '" + path("") + "' && '" + bin + "/ophost' " + args + " --ops '" +
                                        ophosttest::buildOps + "' >/dev/null 2>err")
                                           .c_str());
        err = readFile(path("err"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_P(VideoModuleUnreachable, PicturesStillRenderAndVideoSaysWhichFileItLookedFor) {
    const UnreachableCase &c = GetParam();
    ffmpeg(video("testsrc2", 2) + " -c:v ffv1", path("clip.mkv"));
    std::string err;
    EXPECT_EQ(run("render Tint --size 64x48 -o out.png", err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::filesystem::exists(path("out.png")));
    const std::string expected = "ophost: " + c.message + " " + path("tree/lib/opkitvideo.so");
    for (const char *args : {"render Tint --in0 clip.mkv -o out.y4m", "render Tint --size 64x48 -o out.mkv",
                             "join clip.mkv clip.mkv --with Wave --duration 1 -o joined.y4m"}) {
        EXPECT_EQ(run(args, err), 1) << args;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << ": " << err;
        EXPECT_EQ(err.rfind(expected, 0), 0u) << args << ": " << err;
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.y4m")));
    EXPECT_FALSE(std::filesystem::exists(path("out.mkv")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoModuleUnreachable,
    testing::Values(UnreachableCase{"missing", "", "cannot read or write video files: the video module"},
                    UnreachableCase{"notAModule", "this is not a shared object\n", "cannot load the video module"}),
    ophosttest::ByLabel{});

// An installation under another prefix runs video through its own module,
// reached from bin/ophost's link to the private folder's bin/.
TEST_F(Video, AnInstallationElsewhereLoadsTheModuleOfItsOwnPrivateFolder) {
    const std::string prefix = path("prefix");
    shell("'" OPHOST_CMAKE "' --install '" OPHOST_BUILD_DIR "' --prefix '" + prefix + "'");
    const std::string module = prefix + "/" OPHOST_PRIVATE_DIR "/lib/opkitvideo.so";
    ASSERT_TRUE(std::filesystem::exists(module));
    ASSERT_TRUE(std::filesystem::is_symlink(prefix + "/bin/ophost"));
    ffmpeg(video("testsrc2", 3) + " -c:v ffv1", path("clip.mkv"));
    const std::string run = "cd '" + path("") + "' && '" + prefix + "/bin/ophost' render Tint --in0 clip.mkv -o ";
    shell(run + "out.y4m");
    EXPECT_EQ(readY4m(path("out.y4m")).size(), 3u);
    // Without it the run says it looked there, not in the build.
    std::filesystem::remove(module);
    EXPECT_NE(shell("(" + run + "again.y4m 2>&1; true)").find("the video module " + module + " is missing"),
              std::string::npos);
}
