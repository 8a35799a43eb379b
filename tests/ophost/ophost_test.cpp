// End-to-end runs of the built ophost: files in, files out, compared with
// results worked out by hand from what the operators do. Tint is the
// operator with known results; the test plug-ins show what the host sends
// (Probe), serve a transition (Pick), need the planar layout (Invert) and
// fail their renders (Failing).
#include "opkit/colour.h"
#include "opkit/files.h"
#include "op_registry.h"
#include "ophost_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ophosttest::ophost;
using ophosttest::readFile;
using ophosttest::Result;
using ophosttest::writeFile;
using opkit::Frame;
using opkit::packPixel;

namespace {

const std::string testOps = "--ops=" + ophosttest::testOps;

std::string describe(const Result &r) { return "status " + std::to_string(r.status) + ", stderr: " + r.err; }

uint32_t word(const Frame &frame, int32_t index) { return frame.pixels[static_cast<size_t>(index)]; }

// The frames of a YUV4MPEG2 file, read back with the kit's reader.
std::vector<Frame> readY4m(const std::string &path, opkit::Y4mHeader *header = nullptr) {
    opkit::File file = opkit::openFile(path, "rb");
    opkit::Y4mReader reader(file.get(), path);
    if (header) *header = reader.header();
    std::vector<Frame> frames;
    for (Frame frame; reader.read(frame);) frames.push_back(frame);
    return frames;
}

void writeY4m(const std::string &path, const std::vector<Frame> &frames, opkit::Chroma chroma) {
    opkit::File file = opkit::openFile(path, "wb");
    opkit::Y4mHeader header;
    header.width = frames[0].width;
    header.height = frames[0].height;
    header.chroma = chroma;
    opkit::Y4mWriter writer(file.get(), header, path);
    for (const Frame &frame : frames) writer.write(frame);
}

void writePng(const std::string &path, const opkit::RgbaImage &image) {
    opkit::File file = opkit::openFile(path, "wb");
    opkit::writePng(file.get(), image, path);
}

// Tint at a fixed 120 degrees, pixel by pixel (luma 100 unless said):
// (170, 90) turns to (139, 183); grey and nearly grey pixels, and pixels
// with luma below 32, stay. Keys never change.
struct TintPixel {
    uint32_t in, out;
};
const std::vector<TintPixel> tint120 = {
    {packPixel(255, 170, 90, 100), packPixel(255, 139, 183, 100)},
    {packPixel(255, 128, 128, 100), packPixel(255, 128, 128, 100)},
    {packPixel(7, 170, 90, 100), packPixel(7, 139, 183, 100)},
    {packPixel(255, 132, 124, 100), packPixel(255, 132, 124, 100)},
    {packPixel(0, 170, 90, 31), packPixel(0, 170, 90, 31)},
    {packPixel(255, 170, 90, 32), packPixel(255, 139, 183, 32)},
};

Frame tintInput() {
    Frame frame(3, 2);
    for (size_t i = 0; i < tint120.size(); ++i) frame.pixels[i] = tint120[i].in;
    return frame;
}
Frame tintOutput() {
    Frame frame(3, 2);
    for (size_t i = 0; i < tint120.size(); ++i) frame.pixels[i] = tint120[i].out;
    return frame;
}

class Ophost : public ophosttest::Scratch {};

// ---- Round trips -------------------------------------------------------------------

TEST_F(Ophost, PackedFilesRoundTripExactlyThroughAFilter) {
    writeFile(path("in.packed"), ophosttest::packedBytes(tintInput()));
    for (const char *setting : {"angle=120", "1=120"}) {
        const Result r = ophost({"render", "Tint", "--in0", path("in.packed"), "--size", "3x2", "--set", setting, "-o",
                                 path("out.packed")});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(ophosttest::packedFrame(readFile(path("out.packed")), 3, 2), tintOutput()) << setting;
        EXPECT_EQ(r.err, "");
    }
}

// One Cb and Cr serve each pixel pair of a planar file; pairs whose two
// pixels agree come back exactly.
TEST_F(Ophost, PlanarFilesRoundTripExactlyThroughAPackedFilter) {
    std::string planar(32, '\0');
    const uint8_t luma[8] = {100, 100, 31, 100, 100, 100, 100, 100};
    const uint8_t cb[8] = {170, 128, 170, 132, 132, 132, 132, 132};
    const uint8_t cr[8] = {90, 128, 90, 124, 124, 124, 124, 124};
    std::string expected = planar;
    for (int k = 0; k < 8; ++k) {
        planar[2 * k] = planar[2 * k + 1] = expected[2 * k] = expected[2 * k + 1] = static_cast<char>(luma[k]);
        planar[16 + k] = expected[16 + k] = static_cast<char>(cb[k]);
        planar[24 + k] = expected[24 + k] = static_cast<char>(cr[k]);
    }
    expected[16] = static_cast<char>(139); // pair 0 turns; pair 2 is too dark, the rest too grey
    expected[24] = static_cast<char>(183);
    writeFile(path("in.planar"), planar);
    const Result r = ophost({"render", "Tint", "--in0", path("in.planar"), "--size", "16x1", "--set", "angle=120", "-o",
                             path("out.planar")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readFile(path("out.planar")), expected);
}

// Invert needs whole groups of 16 and fails otherwise: a 20-wide picture
// renders only because the host pads it to 32 and crops the result back.
TEST_F(Ophost, ServesAPlanarPlugInAPaddedPictureAndCropsTheResult) {
    Frame in(20, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 20; ++x)
            in.at(x, y) = packPixel(static_cast<uint8_t>(x + 10 * y), 128, 128, static_cast<uint8_t>(16 + x + y));
    writeFile(path("in.packed"), ophosttest::packedBytes(in));
    const Result r =
        ophost({"render", "Invert", testOps, "--in0", path("in.packed"), "--size", "20x2", "-o", path("out.packed")});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Frame out = ophosttest::packedFrame(readFile(path("out.packed")), 20, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const int pair = x % 16 / 2;
            EXPECT_EQ(out.at(x, y),
                      packPixel(static_cast<uint8_t>(x + 10 * y), static_cast<uint8_t>(100 + pair),
                                static_cast<uint8_t>(200 - pair), static_cast<uint8_t>(255 - (16 + x + y))))
                << x << "," << y;
        }
}

// Solarize on black: every pair becomes luma 16 then 17, Cb 128, Cr 127.
TEST_F(Ophost, SolarizeTurnsBlackIntoItsKnownPairs) {
    if (!ophosttest::built("Solarize")) GTEST_SKIP() << "Solarize is not built";
    writeFile(path("in.packed"), ophosttest::packedBytes(Frame(24, 1, packPixel(255, 128, 128, 16))));
    const Result r =
        ophost({"render", "Solarize", "--in0", path("in.packed"), "--size", "24x1", "-o", path("out.packed")});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Frame out = ophosttest::packedFrame(readFile(path("out.packed")), 24, 1);
    for (int32_t x = 0; x < 24; ++x) EXPECT_EQ(out.at(x, 0), packPixel(255, 128, 127, x % 2 ? 17 : 16)) << x;
}

// PNG in, PNG out: pixels Tint leaves alone come back within the colour
// conversion's error; a coloured bright pixel is turned; alpha is the key.
TEST_F(Ophost, PngRoundTripsWithinTheConversionError) {
    opkit::RgbaImage image;
    image.width = 4;
    image.height = 2;
    image.pixels = {{0, 0, 0, 255},  {255, 255, 255, 255}, {128, 128, 128, 100}, {30, 10, 20, 255},
                    {20, 30, 25, 0}, {97, 99, 100, 255},   {200, 201, 199, 255}, {255, 0, 0, 255}};
    writePng(path("in.png"), image);
    const Result r = ophost({"render", "Tint", "--in0", path("in.png"), "-o", path("out.png")});
    ASSERT_EQ(r.status, 0) << describe(r);
    const opkit::RgbaImage back = opkit::readPng(path("out.png"));
    ASSERT_EQ(back.width, 4);
    ASSERT_EQ(back.height, 2);
    for (size_t i = 0; i + 1 < image.pixels.size(); ++i) {
        EXPECT_LE(std::abs(back.pixels[i].r - image.pixels[i].r), opkit::conversionError) << i;
        EXPECT_LE(std::abs(back.pixels[i].g - image.pixels[i].g), opkit::conversionError) << i;
        EXPECT_LE(std::abs(back.pixels[i].b - image.pixels[i].b), opkit::conversionError) << i;
        EXPECT_EQ(back.pixels[i].a, image.pixels[i].a) << i;
    }
    EXPECT_GT(std::abs(back.pixels[7].r - 255) + back.pixels[7].g + back.pixels[7].b, 100) << "red is turned";

    // And the key of a packed file becomes the PNG's alpha.
    writeFile(path("in.packed"), ophosttest::packedBytes(Frame(2, 1, packPixel(50, 128, 128, 100))));
    const Result k = ophost({"render", "Tint", "--in0", path("in.packed"), "--size", "2x1", "-o", path("key.png")});
    ASSERT_EQ(k.status, 0) << describe(k);
    EXPECT_EQ(opkit::readPng(path("key.png")).pixels[1].a, 50);
}

TEST_F(Ophost, Y4mRoundTripsExactlyIn444And420) {
    writeY4m(path("in.y4m"), {tintInput()}, opkit::Chroma::C444);
    Result r = ophost({"render", "Tint", "--in0", path("in.y4m"), "--set", "angle=120", "-o", path("out.y4m")});
    ASSERT_EQ(r.status, 0) << describe(r);
    opkit::Y4mHeader header;
    std::vector<Frame> frames = readY4m(path("out.y4m"), &header);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(header.chroma, opkit::Chroma::C444) << "the input's colourspace is kept";
    Frame opaque = tintOutput();
    for (uint32_t &p : opaque.pixels) p |= 0xFF; // 444 carries no key
    EXPECT_EQ(frames[0], opaque);

    // 4:2:0 through standard input and output: chroma constant on 2 x 2
    // blocks survives; Tint turns the block that is bright and coloured.
    Frame in(4, 2, packPixel(255, 128, 128, 100));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) in.at(x, y) = packPixel(255, 170, 90, static_cast<uint8_t>(100 + x + y));
    writeY4m(path("in420.y4m"), {in}, opkit::Chroma::C420jpeg);
    Result piped = ophost({"render", "Tint", "--in0", "-", "--set", "angle=120", "-o", "-"}, path("in420.y4m"));
    ASSERT_EQ(piped.status, 0) << describe(piped);
    writeFile(path("piped.y4m"), piped.out);
    frames = readY4m(path("piped.y4m"), &header);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(header.chroma, opkit::Chroma::C420jpeg);
    Frame expected = in;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) expected.at(x, y) = packPixel(255, 139, 183, static_cast<uint8_t>(100 + x + y));
    EXPECT_EQ(frames[0], expected);
}

// An animated run to YUV4MPEG2, read back frame by frame: four frames at
// positions 0..3 of length 3; frame 1 turns by a third of a turn, like the
// fixed 120 degrees; each frame equals the same position rendered alone.
TEST_F(Ophost, Y4mRunReadsBackFrameByFrame) {
    writeFile(path("in.packed"), ophosttest::packedBytes(tintInput()));
    const std::vector<std::string> common = {"render", "Tint", "--in0", path("in.packed"),
                                             "--size", "3x2",  "--set", "mode=animated"};
    auto args = common;
    args.insert(args.end(), {"--frames", "4", "--chroma", "444alpha", "-o", path("run.y4m")});
    const Result r = ophost(args);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
    const std::vector<Frame> frames = readY4m(path("run.y4m"));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], tintOutput());
    for (int i = 0; i < 4; ++i) {
        auto single = common;
        single.insert(single.end(), {"--position", std::to_string(i), "--length", "3", "-o", path("one.packed")});
        const Result one = ophost(single);
        ASSERT_EQ(one.status, 0) << describe(one);
        EXPECT_EQ(frames[static_cast<size_t>(i)], ophosttest::packedFrame(readFile(path("one.packed")), 3, 2)) << i;
        EXPECT_EQ(word(frames[static_cast<size_t>(i)], 1), tint120[1].out) << "grey stays in frame " << i;
    }
    EXPECT_NE(frames[0], frames[2]);
}

// ---- What the host sends ------------------------------------------------------------

// Probe's first words: position, length, flags, scaleMultiplier,
// scaleDivisor, area x, y, width, height, then its two value slots.
struct ProbeCase {
    const char *label;
    std::vector<std::string> args;
    int32_t width, height; // of the output
    std::vector<std::vector<uint32_t>> frames;
};

void PrintTo(const ProbeCase &c, std::ostream *out) { *out << c.label; }

class ProbeRuns : public ophosttest::Scratch, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeRuns, SendWhatTheOptionsSay) {
    const ProbeCase &c = GetParam();
    std::vector<std::string> args = {"render", "Probe", testOps, "--size", "32x8", "-o", path("out.packed")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = ophost(args);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string bytes = readFile(path("out.packed"));
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 4;
    ASSERT_EQ(bytes.size(), frameBytes * c.frames.size());
    for (size_t f = 0; f < c.frames.size(); ++f) {
        const Frame frame = ophosttest::packedFrame(bytes.substr(f * frameBytes, frameBytes), c.width, c.height);
        for (size_t i = 0; i < c.frames[f].size(); ++i)
            EXPECT_EQ(frame.pixels[i], c.frames[f][i]) << "frame " << f << " word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ophost, ProbeRuns,
    testing::Values(
        ProbeCase{"oneFrame", {}, 32, 8, {{0, 1, 0, 1, 1, 0, 0, 32, 8, 2, 0}}},
        ProbeCase{"runShowsBothEnds", {"--frames", "3"}, 32, 8, {{0, 2}, {1, 2}, {2, 2}}},
        ProbeCase{"range", {"--frames", "6", "--range", "2:4"}, 32, 8, {{2, 5}, {3, 5}}},
        ProbeCase{"position", {"--position", "3", "--length", "7"}, 32, 8, {{3, 7}}},
        ProbeCase{"reducedScale", {"--reduced", "--scale", "2/3"}, 32, 8, {{0, 1, 1, 2, 3}}},
        ProbeCase{"scaleAlone", {"--scale", "4/1"}, 32, 8, {{0, 1, 0, 4, 1}}},
        ProbeCase{"preview", {"--preview", "2"}, 16, 4, {{0, 1, 1, 2, 1, 0, 0, 16, 4}}},
        ProbeCase{"previewArea", {"--preview", "2", "--area", "4,2,21,6"}, 16, 4, {{0, 1, 1, 2, 1, 2, 1, 10, 3}}},
        ProbeCase{"area", {"--area", "11,1,3,2"}, 32, 8, {{0, 1, 0, 1, 1, 11, 1, 3, 2}}},
        ProbeCase{"valuesByName",
                  {"--set", "direction=top-left", "--set", "param2=-3"},
                  32,
                  8,
                  {{0, 1, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)}}},
        ProbeCase{"valuesByNumber", {"--set", "1=0", "--set", "2=5"}, 32, 8, {{0, 1, 0, 1, 1, 0, 0, 32, 8, 0, 5}}},
        // Every render thread's instance holds the values set.
        ProbeCase{"valuesOnEveryThread",
                  {"-j", "3", "--frames", "5", "--set", "direction=top-left", "--set", "param2=-3"},
                  32,
                  8,
                  {{0, 4, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)},
                   {1, 4, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)},
                   {2, 4, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)},
                   {3, 4, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)},
                   {4, 4, 0, 1, 1, 0, 0, 32, 8, 7, static_cast<uint32_t>(-3)}}}),
    ophosttest::ByLabel());

TEST_F(Ophost, ListsAndDescribesWhatTheDescriptorsSay) {
    const Result list = ophost({"list", testOps});
    ASSERT_EQ(list.status, 0) << describe(list);
    // Filters first, then transitions, each by name.
    const std::vector<std::string> order = {"Failing ", "Invert ", "Probe ", "Pick "};
    size_t at = 0;
    for (const std::string &name : order) {
        const size_t found = list.out.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << list.out;
        at = found;
    }
    EXPECT_NE(list.out.find("direction=right (top|top-right|right|bottom-right|bottom|bottom-left|left|top-left)"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("param2=0 (-5..5)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("transition"), std::string::npos);
    EXPECT_NE(list.out.find("planar"), std::string::npos);

    const Result info = ophost({"info", "probe", testOps});
    ASSERT_EQ(info.status, 0) << describe(info);
    for (const char *text : {"$Id: ZTP_Probe,v 1.0 2024/01/01 00:00:00 tests $", "filter", "packed", "1  direction",
                             "top-left (7)", "default right (2)", "2  param2", "range -5..5, default 0"})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << " in\n" << info.out;

    const Result tint = ophost({"info", "Tint"});
    ASSERT_EQ(tint.status, 0) << describe(tint);
    // The registry's words: what Tint does, what a range's value means and
    // what a choice decides.
    const opregistry::Operator &row = *opregistry::find("Tint");
    for (const std::string &text :
         {std::string("does    ") + row.description + "\n",
          std::string("range 1..360, default 90: ") + row.params()[0].meaning,
          std::string("fixed (0), animated (1), default fixed (0): ") + row.params()[1].meaning})
        EXPECT_NE(tint.out.find(text), std::string::npos) << text << " in\n" << tint.out;
    EXPECT_EQ(info.out.find("does"), std::string::npos) << "Probe is no registered operator:\n" << info.out;
}

// ---- Transitions -------------------------------------------------------------------------

Frame numbered(int32_t width, int32_t height, uint8_t salt) {
    Frame frame(width, height);
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = packPixel(255, salt, static_cast<uint8_t>(i), 100);
    return frame;
}

// Pick at position 0 copies source 0's area onto source 1's area; --area1
// puts source 1's area at its own origin.
TEST_F(Ophost, TransitionsGetAnAreaPairOfOneSize) {
    const Frame a = numbered(4, 3, 1), b = numbered(4, 3, 2);
    writeFile(path("a.packed"), ophosttest::packedBytes(a));
    writeFile(path("b.packed"), ophosttest::packedBytes(b));
    const Result r = ophost({"render", "Pick", testOps, "--size", "4x3", "--in0", path("a.packed"), "--in1",
                             path("b.packed"), "--area", "0,0,2,2", "--area1", "2,1,2,2", "-o", path("out.packed")});
    ASSERT_EQ(r.status, 0) << describe(r);
    Frame expected = b;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) expected.at(2 + x, 1 + y) = a.at(x, y);
    EXPECT_EQ(ophosttest::packedFrame(readFile(path("out.packed")), 4, 3), expected);
}

// Frame i of a video goes to position i, a still picture serves every
// frame, and the video sets the run's length: three frames at positions
// 0, 1, 2 of length 2. Pick shows source 0 before the middle, source 1 after.
TEST_F(Ophost, TransitionsOverVideoTakeFrameIAtPositionI) {
    const Frame still = numbered(4, 2, 9);
    const std::vector<Frame> video = {numbered(4, 2, 10), numbered(4, 2, 11), numbered(4, 2, 12)};
    writeFile(path("still.packed"), ophosttest::packedBytes(still));
    writeFile(path("video.packed"), ophosttest::packedBytes(video[0]) + ophosttest::packedBytes(video[1]) +
                                        ophosttest::packedBytes(video[2]));
    const Result r = ophost({"render", "Pick", testOps, "--size", "4x2", "--in0", path("still.packed"), "--in1",
                             path("video.packed"), "-o", path("out.packed")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readFile(path("out.packed")),
              ophosttest::packedBytes(still) + ophosttest::packedBytes(video[1]) + ophosttest::packedBytes(video[2]));
}

// ---- Streams -------------------------------------------------------------------------------

// A pipe whose reading end a child run gets as standard input
// ("/dev/fd/N" opened by the spawn), already holding `bytes` (less than a
// pipe's buffer) and closed for writing, so the child reads them to the end.
class FedPipe {
public:
    explicit FedPipe(const std::string &bytes) {
        int fds[2] = {-1, -1};
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read_ = fds[0];
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
    }
    ~FedPipe() { close(read_); }
    FedPipe(const FedPipe &) = delete;
    FedPipe &operator=(const FedPipe &) = delete;
    std::string path() const { return "/dev/fd/" + std::to_string(read_); }
    int descriptor() const { return read_; }

private:
    int read_ = -1;
};

// A stream (standard input from a pipe, a named pipe) is read as it comes:
// a filter's run needs no frame count and gives the bytes of the same run
// over the file; a run that needs its length says so in one line unless it
// has --frames or --spool, which copies the stream into TMPDIR (a line says
// so, nothing stays there). Standard input redirected from a regular file
// is that file.
TEST_F(Ophost, StreamsAreReadAsTheyComeAndRunsThatNeedTheirLengthSaySo) {
    std::vector<Frame> video;
    for (int f = 0; f < 5; ++f) video.push_back(numbered(16, 8, static_cast<uint8_t>(30 + 9 * f)));
    writeY4m(path("a.y4m"), video, opkit::Chroma::C444alpha);
    const std::string stream = readFile(path("a.y4m"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);

    enum class Via { Pipe, NamedPipe, File };
    struct StreamCase {
        const char *label;
        std::vector<std::string> args; // "IN" stands for the stream, "@" prefixes a scratch file
        Via via;
        int status;
        std::string message; // in standard error; "" for none
    };
    const StreamCase cases[] = {
        {"filterOnAPipe", {"render", "Tint", "--in0", "IN", "-o", "-"}, Via::Pipe, 0, ""},
        {"filterOnANamedPipe", {"render", "Tint", "--in0", "IN", "-o", "-", "-j", "3"}, Via::NamedPipe, 0, ""},
        {"filterWithFrames", {"render", "Tint", "--in0", "IN", "--frames", "3", "-o", "-"}, Via::Pipe, 0, ""},
        {"transitionNeedsItsLength",
         {"render", "Pick", testOps, "--in0", "IN", "-o", "-"},
         Via::Pipe,
         2,
         "standard input is a stream of unknown length and Pick's frames depend on the run's length: give --frames N"},
        {"animatedTintNeedsItsLength",
         {"render", "Tint", "--set", "mode=animated", "--in0", "IN", "-o", "-"},
         Via::Pipe,
         2,
         "Tint's frames depend on the run's length"},
        {"sheetNeedsItsLength",
         {"render", "Tint", "--in0", "IN", "--sheet", "@s.png"},
         Via::Pipe,
         2,
         "a contact sheet spaces its frames over the run's length"},
        {"spooledTransition",
         {"render", "Pick", testOps, "--in0", "IN", "--spool", "-o", "-"},
         Via::Pipe,
         0,
         "ophost: spooled " + std::to_string(stream.size()) + " bytes of standard input into " + path("tmp")},
        {"transitionOnARedirectedFile", {"render", "Pick", testOps, "--in0", "IN", "-o", "-"}, Via::File, 0, ""},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.label);
        const ophosttest::ScopedTmpdir tmp(path("tmp"));
        std::vector<std::string> args, reference;
        for (const std::string &arg : c.args) {
            const std::string named = arg.rfind('@', 0) == 0 ? path(arg.substr(1)) : arg;
            args.push_back(arg == "IN" ? (c.via == Via::NamedPipe ? path("fifo") : "-") : named);
            if (arg != "--spool") reference.push_back(arg == "IN" ? path("a.y4m") : named);
        }
        Result r;
        if (c.via == Via::NamedPipe) {
            std::thread feeder([&] {
                const int fd = open(path("fifo").c_str(), O_WRONLY);
                if (fd >= 0) {
                    EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
                    close(fd);
                }
            });
            r = ophost(args);
            // Releases the feeder should the run not have opened the pipe.
            const int unblock = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
            feeder.join();
            if (unblock >= 0) close(unblock);
        } else if (c.via == Via::Pipe) {
            const FedPipe pipe(stream);
            r = ophost(args, pipe.path());
        } else {
            r = ophost(args, path("a.y4m"));
        }
        EXPECT_EQ(r.status, c.status) << describe(r);
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 0) {
            const Result fromFile = ophost(reference);
            ASSERT_EQ(fromFile.status, 0) << describe(fromFile);
            EXPECT_FALSE(r.out.empty());
            EXPECT_EQ(r.out, fromFile.out);
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(tmp.files(), std::vector<std::string>{}) << "a spool was left in TMPDIR";
        std::filesystem::remove(path("s.png"));
    }
}

// The pipes a run reads and writes are widened to the most the system lets a
// process ask for (/proc/sys/fs/pipe-max-size): a pipe on standard input
// and a named pipe written as the output, both left wider than Linux's 64
// KiB once the run is over; the bytes are those of the run on files.
TEST_F(Ophost, PipesAreWidenedToTheSystemsLimit) {
    long maxSize = 0;
    if (FILE *limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(limit, "%ld", &maxSize) != 1) maxSize = 0;
        std::fclose(limit);
    }
    int probe[2] = {-1, -1};
    ASSERT_EQ(pipe2(probe, O_CLOEXEC), 0);
    const long initial = fcntl(probe[0], F_GETPIPE_SZ);
    close(probe[0]);
    close(probe[1]);
    if (maxSize <= initial) GTEST_SKIP() << "pipe-max-size " << maxSize << " leaves nothing to widen";

    std::vector<Frame> video;
    for (int f = 0; f < 3; ++f) video.push_back(numbered(16, 8, static_cast<uint8_t>(40 + 7 * f)));
    writeY4m(path("a.y4m"), video, opkit::Chroma::C444alpha);
    ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0600), 0);
    std::string streamed;
    long outputSize = 0;
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        const int fd = open(path("out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        opened = true;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) streamed.append(buffer, static_cast<size_t>(n));
        outputSize = fcntl(fd, F_GETPIPE_SZ);
        close(fd);
    });
    const FedPipe input(readFile(path("a.y4m")));
    const Result r = ophost({"render", "Tint", "--in0", "-", "-o", path("out.fifo")}, input.path());
    // Releases the reader should the run not have opened the pipe (a writer
    // opened while it reads would keep it waiting for more).
    const int unblock = opened ? -1 : open(path("out.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    reader.join();
    if (unblock >= 0) close(unblock);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(fcntl(input.descriptor(), F_GETPIPE_SZ), maxSize) << "standard input";
    EXPECT_EQ(outputSize, maxSize) << "the named pipe";
    const Result fromFile = ophost({"render", "Tint", "--in0", path("a.y4m"), "-o", "-"});
    ASSERT_EQ(fromFile.status, 0) << describe(fromFile);
    EXPECT_EQ(streamed, fromFile.out);
}

// A YUV4MPEG2 file is read by position on the render threads, a band of
// rows at a time; a stream is read in order by the reading stage. Both give
// the same frames: every plane at its place in every band (131 rows: two
// whole bands and a short one, an odd last row of 4:2:0), and each frame
// found after a frame header that carries parameters.
TEST_F(Ophost, Y4mFilesReadByPositionGiveWhatTheirStreamGives) {
    const auto varied = [](int32_t width, int32_t height, uint32_t salt) {
        Frame frame(width, height);
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            const auto at = static_cast<uint32_t>(i) * 2654435761u + salt * 40503u;
            frame.pixels[i] = packPixel(static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16),
                                        static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at));
        }
        return frame;
    };
    for (const opkit::Chroma chroma :
         {opkit::Chroma::C420jpeg, opkit::Chroma::C422, opkit::Chroma::C444alpha, opkit::Chroma::Mono}) {
        SCOPED_TRACE(opkit::chromaName(chroma));
        writeY4m(path("a.y4m"), {varied(37, 131, 1), varied(37, 131, 2), varied(37, 131, 3)}, chroma);
        std::string stream = readFile(path("a.y4m"));
        const size_t second = stream.find("FRAME\n", stream.find("FRAME\n") + 6);
        ASSERT_NE(second, std::string::npos);
        stream.replace(second, 6, "FRAME Ip XAT=1\n");
        writeFile(path("a.y4m"), stream);
        for (const std::string op : {"Smear", "Solarize"}) {
            SCOPED_TRACE(op);
            const Result fromFile = ophost({"render", op, "--in0", path("a.y4m"), "-j", "3", "-o", "-"});
            const FedPipe input(stream);
            const Result fromStream = ophost({"render", op, "--in0", "-", "--frames", "3", "-o", "-"}, input.path());
            ASSERT_EQ(fromFile.status, 0) << describe(fromFile);
            ASSERT_EQ(fromStream.status, 0) << describe(fromStream);
            EXPECT_GT(fromFile.out.size(), stream.size() / 2);
            EXPECT_EQ(fromFile.out, fromStream.out);
        }
    }
}

// ---- Runs in pieces, sheets ------------------------------------------------------------

TEST_F(Ophost, RangesSplitARunIntoPiecesThatJoin) {
    const std::vector<std::string> common = {"render", "Tint",          "--size",   "32x16",
                                             "--set",  "mode=animated", "--frames", "4"};
    auto run = [&](std::vector<std::string> extra) {
        auto args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = ophost(args);
        EXPECT_EQ(r.status, 0) << describe(r);
    };
    run({"-o", path("whole.y4m")});
    run({"--range", "0:2", "-o", path("a.y4m")});
    run({"--range", "2:4", "-o", path("b.y4m")});
    // Joined as --help says: the first piece whole, the header line of the others dropped.
    const std::string b = readFile(path("b.y4m"));
    EXPECT_EQ(readFile(path("a.y4m")) + b.substr(b.find('\n') + 1), readFile(path("whole.y4m")));

    run({"--range", "1:3", "-o", path("f_%03d.png")});
    const std::vector<std::string> expected = {"a.y4m", "b.y4m", "f_001.png", "f_002.png", "whole.y4m"};
    EXPECT_EQ(files(), expected);
}

// IHDR's width and height.
std::pair<uint32_t, uint32_t> pngSize(const std::string &bytes) {
    auto be = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
    };
    return bytes.size() >= 24 ? std::make_pair(be(16), be(20)) : std::make_pair(0u, 0u);
}

// Thumbnails of a 720 x 576 run are a third the size, 240 x 192, with gaps
// of 8 in rows of up to four.
TEST_F(Ophost, SheetsHoldEvenlySpacedFramesInAGrid) {
    const Result r = ophost({"render", "Tint", "--frames", "9", "--sheet", path("sheet.png"), "--sheet-frames", "3"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(pngSize(readFile(path("sheet.png"))), std::make_pair(8u + 3 * 248, 8u + 200));
    const Result six = ophost({"render", "Tint", "--frames", "9", "--sheet", path("six.png"), "--sheet-frames", "6"});
    ASSERT_EQ(six.status, 0) << describe(six);
    EXPECT_EQ(pngSize(readFile(path("six.png"))), std::make_pair(8u + 4 * 248, 8u + 2 * 200));
}

TEST_F(Ophost, DrawsAProgressBarOnATerminalOnlyForRuns) {
    const Result run =
        ophosttest::ophostOnTerminal({"render", "Tint", "--size", "32x16", "--frames", "3", "-o", path("r_%d.png")});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("Tint [##############################] 3/3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] 1/3"), std::string::npos) << run.err;
    // After the first frame: the pace so far and the time left at it.
    EXPECT_NE(run.err.find(" fps, 0:00 left"), std::string::npos) << run.err;
    const Result one = ophosttest::ophostOnTerminal({"render", "Tint", "--size", "32x16", "-o", path("one.png")});
    ASSERT_EQ(one.status, 0) << describe(one);
    EXPECT_EQ(one.err, "");
}

// A single render at a position is the run's frame at that position: a
// numbered name carries the position.
TEST_F(Ophost, NumbersASingleRenderByItsPosition) {
    const Result r = ophost({"render", "Probe", testOps, "--size", "16x1", "--position", "5", "--length", "9", "-o",
                             path("p_%02d.packed")});
    ASSERT_EQ(r.status, 0) << describe(r);
    ASSERT_EQ(files(), std::vector<std::string>{"p_05.packed"});
    const Frame frame = ophosttest::packedFrame(readFile(path("p_05.packed")), 16, 1);
    EXPECT_EQ(word(frame, 0), 5u);
    EXPECT_EQ(word(frame, 1), 9u);
}

// ---- Threads -----------------------------------------------------------------------------

// A run with -j gives the bytes of the same run on one thread: each case is
// run with -j 1 and with `jobs`, writing into folders of their own, which
// must then hold the same files with the same bytes (or, for standard
// output, the same stream). The inputs: a.packed and b.packed, nine 48 x 24
// frames that all differ, and the same as a.y4m and b.y4m.
struct ThreadCase {
    const char *label;
    std::vector<std::string> args; // "@" prefixes an input's name
    std::string output;            // -o's file name, "-" for standard output, "" for none
    std::string jobs = "4";
    std::string input = ""; // standard input, an input's name
    const char *needs = ""; // a plug-in the build must have made
};

void PrintTo(const ThreadCase &c, std::ostream *out) { *out << c.label; }

class ThreadRuns : public ophosttest::Scratch, public testing::WithParamInterface<ThreadCase> {
protected:
    void SetUp() override {
        ophosttest::Scratch::SetUp();
        for (const auto &[name, salt] : {std::make_pair("a", 1), std::make_pair("b", 100)}) {
            std::vector<Frame> video;
            std::string bytes;
            for (int f = 0; f < 9; ++f) {
                video.push_back(numbered(48, 24, static_cast<uint8_t>(salt + 7 * f)));
                for (size_t i = 0; i < video.back().pixels.size(); i += 5)
                    video.back().pixels[i] ^= 0x3C000000u; // luma too
                bytes += ophosttest::packedBytes(video.back());
            }
            writeFile(path(std::string(name) + ".packed"), bytes);
            writeY4m(path(std::string(name) + ".y4m"), video, opkit::Chroma::C444alpha);
        }
    }
    // Every file in `folder`, by name, with its bytes.
    std::vector<std::pair<std::string, std::string>> contents(const std::string &folder) const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &entry : std::filesystem::directory_iterator(path(folder)))
            files.emplace_back(entry.path().filename().string(), readFile(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_P(ThreadRuns, GiveTheBytesOfARunOnOneThread) {
    const ThreadCase &c = GetParam();
    if (*c.needs && !ophosttest::built(c.needs)) GTEST_SKIP() << c.needs << " is not built";
    const ophosttest::ScopedTmpdir tmp(path("tmp"));
    std::vector<Result> results;
    for (const std::string &jobs : {std::string("1"), c.jobs}) {
        const std::string folder = "j" + jobs;
        std::filesystem::create_directory(path(folder));
        std::vector<std::string> args = {"render", "-j", jobs};
        for (const std::string &arg : c.args)
            args.push_back(arg == "@sheet"          ? path(folder + "/sheet.png")
                           : arg.rfind('@', 0) == 0 ? path(arg.substr(1))
                                                    : arg);
        if (!c.output.empty()) args.insert(args.end(), {"-o", c.output == "-" ? "-" : path(folder + "/" + c.output)});
        results.push_back(ophost(args, c.input.empty() ? "" : path(c.input)));
        ASSERT_EQ(results.back().status, 0) << "-j " << jobs << ": " << describe(results.back());
    }
    EXPECT_EQ(results[1].out, results[0].out);
    const auto one = contents("j1"), many = contents("j" + c.jobs);
    EXPECT_EQ(one.size(), many.size());
    for (size_t i = 0; i < std::min(one.size(), many.size()); ++i) {
        EXPECT_EQ(many[i].first, one[i].first);
        EXPECT_TRUE(many[i].second == one[i].second) << one[i].first << " differs";
    }
    EXPECT_FALSE(one.empty() && results[0].out.empty()) << "the run wrote nothing";
    EXPECT_EQ(tmp.files(), std::vector<std::string>{}) << "copies of the plug-in were left";
}

INSTANTIATE_TEST_SUITE_P(
    Ophost, ThreadRuns,
    testing::Values(
        ThreadCase{
            "filterRaw", {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24"}, "out.packed"},
        ThreadCase{"filterY4m", {"Tint", "--set", "mode=animated", "--in0", "@a.y4m"}, "out.y4m"},
        ThreadCase{"filterPngSequence",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24"},
                   "f_%02d.png"},
        ThreadCase{"filterStreamToStream",
                   {"Tint", "--set", "mode=animated", "--in0", "-", "--frames", "9"},
                   "-",
                   "4",
                   "a.y4m"},
        ThreadCase{"filterStillRange",
                   {"Tint", "--set", "mode=animated", "--size", "48x24", "--frames", "12", "--range", "2:11"},
                   "out.y4m"},
        ThreadCase{"filterPreview",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24", "--preview", "2"},
                   "out.packed"},
        ThreadCase{"filterSheetOnly",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.y4m", "--sheet", "@sheet", "--sheet-frames", "4"},
                   ""},
        ThreadCase{"filterAuto",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24"},
                   "out.packed",
                   "auto"},
        ThreadCase{"filterZero",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24"},
                   "out.packed",
                   "0"},
        ThreadCase{"filterMoreThreadsThanFrames",
                   {"Tint", "--set", "mode=animated", "--in0", "@a.packed", "--size", "48x24"},
                   "out.packed",
                   "20"},
        ThreadCase{"planarFilterRaw", {"Invert", testOps, "--in0", "@a.packed", "--size", "48x24"}, "out.planar"},
        ThreadCase{"transitionRaw",
                   {"Pick", testOps, "--in0", "@a.packed", "--in1", "@b.packed", "--size", "48x24"},
                   "out.packed"},
        ThreadCase{
            "transitionY4m", {"Pick", testOps, "--in0", "@a.y4m", "--in1", "@b.y4m", "--area", "3,2,20,9"}, "out.y4m"},
        ThreadCase{"areaTransitionRaw",
                   {"Wave", "--in0", "@a.packed", "--in1", "@b.packed", "--size", "48x24"},
                   "out.packed",
                   "4",
                   "",
                   "Wave"},
        ThreadCase{"newPictureTransitionY4m",
                   {"Squeeze", "--in0", "@a.y4m", "--in1", "@b.y4m"},
                   "out.y4m",
                   "4",
                   "",
                   "Squeeze"},
        ThreadCase{"stillAndVideoTransition",
                   {"Sever", "--in0", "@a.y4m", "--in1", "pattern:rings"},
                   "out.y4m",
                   "3",
                   "",
                   "Sever"}),
    ophosttest::ByLabel());

// Overlap fails any render that overlaps another in its instance and tags
// its results with its instance: a run on four threads succeeds, rendered by
// more than one instance and by no more than four.
TEST_F(Ophost, EachRenderThreadHasAnInstanceOfItsOwn) {
    const ophosttest::ScopedTmpdir tmp(path("tmp"));
    for (const auto &[jobs, most] : {std::make_pair("4", 4u), std::make_pair("1", 1u)}) {
        const Result r = ophost(
            {"render", "Overlap", testOps, "--size", "4x1", "--frames", "16", "-j", jobs, "-o", path("out.packed")});
        ASSERT_EQ(r.status, 0) << "-j " << jobs << ": " << describe(r);
        const std::string bytes = readFile(path("out.packed"));
        ASSERT_EQ(bytes.size(), 16u * 16);
        std::set<uint32_t> tags;
        for (size_t f = 0; f < 16; ++f) tags.insert(word(ophosttest::packedFrame(bytes.substr(f * 16, 16), 4, 1), 0));
        EXPECT_LE(tags.size(), most) << "-j " << jobs;
        EXPECT_GE(tags.size(), std::min(most, 2u)) << "-j " << jobs;
    }
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

// Renders from position 6 on fail, several at once on four threads: the run
// reports the first of them once, as on one thread, and leaves no output
// and no copy of the plug-in behind.
TEST_F(Ophost, AFailureInAThreadedRunIsReportedOnceAndLeavesNothing) {
    const ophosttest::ScopedTmpdir tmp(path("tmp"));
    for (const std::string output : {"out.packed", "out_%02d.png", "out.y4m"}) {
        std::vector<Result> results;
        for (const char *jobs : {"1", "4"}) {
            results.push_back(ophost({"render", "Failing", testOps, "--set", "param1=6", "--size", "8x4", "--frames",
                                      "12", "-j", jobs, "-o", path(output)}));
            EXPECT_EQ(results.back().status, 1) << describe(results.back());
            EXPECT_EQ(files(), std::vector<std::string>{"tmp"}) << output << " -j " << jobs << " left a file";
        }
        EXPECT_NE(results[0].err.find("Failing failed to render position 6 of 11"), std::string::npos)
            << results[0].err;
        EXPECT_EQ(std::count(results[1].err.begin(), results[1].err.end(), '\n'), 1) << results[1].err;
        EXPECT_EQ(results[1].err, results[0].err);
    }
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

// The private copies are memory files: a missing temporary folder stops
// no run, and nothing is made there.
TEST_F(Ophost, RenderThreadsNeedNoTemporaryFolder) {
    const ophosttest::ScopedTmpdir missing(path("missing"), false);
    const Result r = ophost({"render", "Tint", "--frames", "3", "--size", "16x8", "-j", "2", "-o", path("out.y4m")});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(files(), std::vector<std::string>{"out.y4m"});
}

// ---- Demo --------------------------------------------------------------------------------

TEST_F(Ophost, DemoMakesASheetPerOperatorAndAnIndex) {
    for (const std::string &ops : {ophosttest::testOps, ophosttest::buildOps}) {
        const std::string folder = path(ops == ophosttest::testOps ? "test" : "build");
        const Result r = ophost({"demo", folder, "--ops", ops});
        ASSERT_EQ(r.status, 0) << describe(r);
        const std::string index = readFile(folder + "/index.html");
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(ops)) {
            if (entry.path().extension() != ".so") continue;
            const std::string name = entry.path().stem().string();
            ++count;
            const std::string sheet = readFile(folder + "/" + name + ".png");
            EXPECT_EQ(sheet.substr(1, 3), "PNG") << name;
            EXPECT_NE(index.find("src=\"" + name + ".png\""), std::string::npos) << name;
            EXPECT_NE(index.find("<h2>" + name + "</h2>"), std::string::npos) << name;
        }
        EXPECT_GT(count, 0);
        if (ops == ophosttest::testOps) {
            // A filter's source beside its result; a transition's eight frames.
            EXPECT_EQ(pngSize(readFile(folder + "/Probe.png")), std::make_pair(8u + 2 * 248, 8u + 200));
            EXPECT_EQ(pngSize(readFile(folder + "/Pick.png")), std::make_pair(8u + 4 * 248, 8u + 2 * 200));
            EXPECT_NE(index.find("<code>direction</code> = right (2)"), std::string::npos) << index;
        }
    }
}

TEST_F(Ophost, HelpNamesEveryOption) {
    const Result r = ophost({"--help"});
    ASSERT_EQ(r.status, 0);
    // The text is wrapped to the terminal's width: phrases are looked for
    // with every run of spaces and line breaks as one space.
    std::string text;
    for (char c : r.out)
        if (c != ' ' && c != '\n') text += c;
        else if (text.empty() || text.back() != ' ') text += ' ';
    for (const char *option : {"list",
                               "info NAME",
                               "render NAME",
                               "demo [DIR]",
                               "--ops",
                               "--in0",
                               "--in1",
                               "--size",
                               "pattern:bars",
                               "pattern:gradient",
                               "pattern:checker",
                               "pattern:rings",
                               "--set",
                               "--position",
                               "--length",
                               "--frames",
                               "--range",
                               "tail -n +2",
                               "--area ",
                               "--area1",
                               "--reduced",
                               "--scale",
                               "--preview",
                               "Smear divides",
                               "-o FILE",
                               "--sheet ",
                               "--sheet-frames",
                               "--chroma",
                               "--rate",
                               "--matrix",
                               "420paldv",
                               "444alpha",
                               "mono",
                               "-j N",
                               "--jobs N",
                               "-j 0 or -j auto",
                               "TMPDIR",
                               "--format",
                               "all of them together",
                               "written as the run goes",
                               "exit 128 + the signal",
                               "--spool"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    // One command's options alone.
    const Result render = ophost({"render", "--help"});
    EXPECT_EQ(render.status, 0);
    EXPECT_NE(render.out.find("--sheet-frames"), std::string::npos);
    EXPECT_EQ(render.out.find("\nCommands\n"), std::string::npos);
    EXPECT_EQ(render.out.find("ophost demo"), std::string::npos);
    // And what its arguments take: join's clips with their in and out
    // points and audio tracks.
    const Result join = ophost({"join", "--help"});
    EXPECT_EQ(join.status, 0);
    for (const char *phrase : {"Arguments\n  CLIPS", "CLIP@IN-OUT", "CLIP@a:N", "CLIP@a:none"})
        EXPECT_NE(join.out.find(phrase), std::string::npos) << phrase;
}

// ---- Errors ------------------------------------------------------------------------------

struct ErrorCase {
    const char *label;
    std::vector<std::string> args; // "@" prefixes a scratch file name
    const char *message;
    std::string input = ""; // standard input, a scratch file
};

void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.label; }

class Errors : public ophosttest::Scratch, public testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        ophosttest::Scratch::SetUp();
        writeFile(path("good.packed"), ophosttest::packedBytes(numbered(4, 2, 1)));
        writeFile(path("short.packed"), std::string(31, 'a'));
        writeFile(path("bad.y4m"), "YUV4MPEG2 W4 Hx C444\nFRAME\n");
        writeFile(path("wide.y4m"), "YUV4MPEG2 W40000 H2 C444\n");
        opkit::RgbaImage image;
        image.width = 3;
        image.height = 2;
        image.pixels.assign(6, opkit::Rgba{10, 200, 30, 255});
        writePng(path("good.png"), image);
        image.width = image.height = 32;
        image.pixels.assign(32 * 32, opkit::Rgba{10, 200, 30, 255});
        for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i].g = static_cast<uint8_t>(i * 13);
        writePng(path("big.png"), image);
        const std::string png = readFile(path("big.png"));
        writeFile(path("cut.png"), png.substr(0, png.size() / 2));
        inputs_ = files();
    }
    std::vector<std::string> inputs_;
};

TEST_P(Errors, GiveOneLineAndLeaveNoOutput) {
    const ErrorCase &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &arg : c.args) args.push_back(arg.rfind('@', 0) == 0 ? path(arg.substr(1)) : arg);
    const std::string before = readFile(path("good.png"));
    const Result r = ophost(args, c.input.empty() ? "" : path(c.input));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("ophost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(files(), inputs_) << "an output or temporary file was left";
    EXPECT_EQ(readFile(path("good.png")), before) << "an input changed";
}

const std::vector<std::string> tintTo = {"render", "Tint", "-o", "@out.png"};
std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}
const std::string pick = "--ops=" + ophosttest::testOps;

INSTANTIATE_TEST_SUITE_P(
    Ophost, Errors,
    testing::Values(
        ErrorCase{"unknownOperator", {"render", "Nope", "-o", "@out.png"}, "unknown operator 'Nope'"},
        ErrorCase{"unknownCommand", {"draw"}, "unknown command 'draw'"},
        ErrorCase{"missingInput", with(tintTo, {"--in0", "@missing.png"}), "cannot open"},
        ErrorCase{"truncatedPng", with(tintTo, {"--in0", "@cut.png"}), "damaged or truncated PNG"},
        ErrorCase{"badY4mHeader", with(tintTo, {"--in0", "@bad.y4m"}), "bad YUV4MPEG2 header"},
        ErrorCase{"badY4mOnStdin", with(tintTo, {"--in0", "-"}), "bad YUV4MPEG2 header", "bad.y4m"},
        ErrorCase{"shortRaw", with(tintTo, {"--in0", "@short.packed", "--size", "4x2"}), "raw file is short"},
        ErrorCase{"rawWithoutSize", with(tintTo, {"--in0", "@good.packed"}), "needs --size"},
        ErrorCase{
            "sourcesOfTwoSizes",
            {"render", "Pick", pick, "--in0", "@good.png", "--in1", "@good.packed", "--size", "4x2", "-o", "@out.png"},
            "sources differ in size: 3x2 and 4x2"},
        ErrorCase{"sizeTooLarge", with(tintTo, {"--size", "40000x2"}), "larger than the picture records carry"},
        ErrorCase{"y4mTooLarge", with(tintTo, {"--in0", "@wide.y4m"}), "larger than the picture records carry"},
        ErrorCase{"areaOutside", with(tintTo, {"--size", "4x2", "--area", "2,0,3,2"}), "is not inside its 4x2 picture"},
        ErrorCase{
            "areaPairOfTwoSizes",
            {"render", "Pick", pick, "--size", "8x8", "--area", "0,0,2,2", "--area1", "0,0,3,2", "-o", "@out.png"},
            "areas of the two sources differ in size"},
        ErrorCase{
            "planarWidth", {"render", "Invert", pick, "--size", "32760x1", "-o", "@out.png"}, "served 32768 wide"},
        ErrorCase{"lengthZero", with(tintTo, {"--length", "0"}), "--length takes a number 1..4294967295, not '0'"},
        ErrorCase{"scaleDivisorZero", with(tintTo, {"--scale", "1/0"}), "neither M nor D may be 0"},
        ErrorCase{"scaleMultiplierZero", with(tintTo, {"--scale", "0/1"}), "neither M nor D may be 0"},
        ErrorCase{"positionBeyondLength", with(tintTo, {"--position", "5", "--length", "4"}),
                  "--position 5 is beyond --length 4"},
        ErrorCase{"positionTimes1024", with(tintTo, {"--size", "4x2", "--position", "4194304", "--length", "4194304"}),
                  "position x 1024 must fit 32 bits"},
        ErrorCase{"positionTimesWidth",
                  with(tintTo, {"--size", "32767x1", "--position", "131077", "--length", "131077"}),
                  "position x 32767 must fit 32 bits"},
        ErrorCase{"unwritableOutput",
                  {"render", "Tint", "-o", "/nonexistent-folder/out.png"},
                  "cannot write /nonexistent-folder/out.png"},
        ErrorCase{"failedRender",
                  {"render", "Failing", pick, "--size", "4x2", "--frames", "3", "-o", "@out_%d.png"},
                  "Failing failed to render position 1 of 2; its log record: level 4, src\\Failing line"},
        ErrorCase{"failedRenderToY4m",
                  {"render", "Failing", pick, "--size", "4x2", "--frames", "3", "-o", "@out.y4m"},
                  "code 0x0BAD0000"},
        ErrorCase{"valueOutOfRange", with(tintTo, {"--set", "angle=0"}), "Tint angle takes 1..360, not '0'"},
        ErrorCase{"unknownEntry", with(tintTo, {"--set", "mode=spin"}),
                  "takes one of fixed (0), animated (1), not 'spin'"},
        ErrorCase{"choiceIndexOutOfRange", with(tintTo, {"--set", "mode=2"}),
                  "takes one of fixed (0), animated (1), not '2'"},
        ErrorCase{"unknownParameter", with(tintTo, {"--set", "colour=1"}),
                  "no parameter 'colour' (it has 1 angle, 2 mode)"},
        ErrorCase{"runIntoOnePng", with(tintTo, {"--frames", "3"}), "needs a numbered PNG name"},
        ErrorCase{"outputIsAnInput", {"render", "Tint", "--in0", "@good.png", "-o", "@good.png"}, "it is an input"},
        ErrorCase{
            "planarOutputWidth", {"render", "Tint", "--size", "20x2", "-o", "@out.planar"}, "multiple of 16, not 20"},
        ErrorCase{"rangePastTheRun",
                  {"render", "Tint", "--frames", "4", "--range", "2:6", "-o", "@f%d.png"},
                  "goes past the run's 4 frames"},
        ErrorCase{"filterWithTwoInputs", with(tintTo, {"--in1", "@good.png"}), "Tint is a filter"},
        ErrorCase{"nothingToWrite", {"render", "Tint"}, "nothing to write"},
        ErrorCase{"unknownOutputFormat", {"render", "Tint", "-o", "@out.gif"}, "cannot tell the output format"},
        ErrorCase{"jobsNotANumber", with(tintTo, {"-j", "two"}),
                  "-j takes a number of render threads 1..256, or 0 or auto"},
        ErrorCase{"jobsNegative", with(tintTo, {"--jobs=-2"}), "not '-2'"},
        ErrorCase{"tooManyJobs", with(tintTo, {"-j257"}), "not '257'"}),
    ophosttest::ByLabel());

} // namespace
