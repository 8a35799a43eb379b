// The module's image formats through MLT's own framework (libmlt, the
// module loaded from the build's repository as melt loads it), for the
// requests melt's avformat consumer cannot make faithfully: MLT 7.12's
// consumer reads a yuv420p image's Cr plane from the wrong place (its
// plane table adds half the width and half the height where it means to
// multiply them), so 4:2:0 and R'G'B'A are asked for here, frame by frame,
// as Shotcut's and Kdenlive's displays ask for them.
//
// - yuv420p: the module's frames equal ophost's 4:2:0 YUV4MPEG2 output on
//   the same clip byte for byte (the same plane rows on both sides, no
//   colour matrix).
// - rgba: the frame MLT's producer converts to R'G'B'A without the module
//   is written as a PNG file; ophost renders that file with the matrix the
//   frame's colorspace names, and the module's R'G'B'A frame equals it.
#include "clients.h"
#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/patterns.h"

extern "C" {
#include <framework/mlt.h>
}

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdlib.h>

using namespace clients;

namespace {

constexpr int32_t width = 160, height = 96, frames = 3;

class Formats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("MLT_REPOSITORY", MLT_REPOSITORY_DIR, 1);
        setenv("MLT_DATA", MLT_DATA_DIR, 1);
        ASSERT_NE(mlt_factory_init(nullptr), nullptr) << "MLT did not start";
    }

    void SetUp() override {
        char name[] = "/tmp/mlt-formats-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        profile_ = mlt_profile_init(nullptr);
        profile_->width = width;
        profile_->height = height;
        profile_->frame_rate_num = 25;
        profile_->frame_rate_den = 1;
        profile_->progressive = 1;
        profile_->sample_aspect_num = profile_->sample_aspect_den = 1;
        profile_->display_aspect_num = width;
        profile_->display_aspect_den = height;
        profile_->colorspace = 601;
    }
    void TearDown() override {
        mlt_profile_close(profile_);
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    std::string clip(opkit::Chroma chroma) {
        const std::string file = path("clip.y4m");
        const opkit::Frame still = opkit::drawPattern("rings", width, height, opkit::Matrix::Bt601);
        opkit::Y4mHeader header;
        header.width = width;
        header.height = height;
        header.chroma = chroma;
        opkit::File out = opkit::openFile(file, "wb");
        opkit::Y4mWriter writer(out.get(), header, file);
        for (int i = 0; i < frames; ++i) {
            opkit::Frame frame(width, height);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) frame.at(x, y) = still.at((x + 5 * i) % width, y);
            writer.write(frame);
        }
        return file;
    }

    // A producer of the clip, with the filter `service` and its properties
    // attached unless `service` is empty.
    mlt_producer producer(const std::string &file, const char *service,
                          const std::vector<std::pair<const char *, const char *>> &properties,
                          const char *colorspace = nullptr) {
        mlt_producer made = mlt_factory_producer(profile_, "avformat", file.c_str());
        EXPECT_NE(made, nullptr) << file;
        if (!made) return nullptr;
        if (colorspace) mlt_properties_set(MLT_PRODUCER_PROPERTIES(made), "force_colorspace", colorspace);
        if (service) {
            mlt_filter filter = mlt_factory_filter(profile_, service, nullptr);
            EXPECT_NE(filter, nullptr) << service;
            for (const auto &[name, value] : properties) mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name, value);
            mlt_service_attach(MLT_PRODUCER_SERVICE(made), filter);
            mlt_filter_close(filter);
        }
        return made;
    }

    // Frame `index`'s image in `format`, its bytes copied out; the frame's
    // "ops.error" says why when the module failed it.
    std::vector<uint8_t> image(mlt_producer from, int index, mlt_image_format format, std::string *error = nullptr) {
        mlt_producer_seek(from, index);
        mlt_frame frame = nullptr;
        EXPECT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(from), &frame, 0), 0);
        uint8_t *data = nullptr;
        mlt_image_format got = format;
        int w = width, h = height;
        std::vector<uint8_t> bytes;
        if (frame && mlt_frame_get_image(frame, &data, &got, &w, &h, 0) == 0 && data) {
            EXPECT_EQ(got, format);
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
            bytes.assign(data, data + mlt_image_format_size(got, w, h, nullptr));
        }
        if (frame && error) {
            const char *said = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "ops.error");
            *error = said ? said : "";
        }
        if (frame) mlt_frame_close(frame);
        return bytes;
    }

    std::vector<std::vector<uint8_t>> ophost(const std::string &op, const std::string &in,
                                             const std::vector<std::string> &options, const std::string &out) {
        std::vector<std::string> argv = {OPHOST_BINARY, "render", op, "--ops", OPS_DIR, "--in0", in};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", path(out)});
        const Ran ran = run(argv, {}, path("ophost-stderr.txt"));
        EXPECT_EQ(ran.status, 0) << joined(argv) << "\n" << ran.err;
        std::vector<std::vector<uint8_t>> planes;
        if (out.ends_with(".y4m") && ran.status == 0) {
            opkit::File file = opkit::openFile(path(out), "rb");
            opkit::Y4mReader reader(file.get(), out);
            for (std::vector<uint8_t> frame; reader.readPlanes(frame);) planes.push_back(frame);
        }
        return planes;
    }

    std::filesystem::path dir_;
    mlt_profile profile_ = nullptr;
};

struct Case {
    const char *op;
    std::vector<std::pair<const char *, const char *>> properties;
    std::vector<std::string> options;
};

const Case cases[] = {
    {"Tint", {{"angle", "200"}}, {"--set", "angle=200"}},
    {"Solarize", {}, {}},
    {"Smear", {{"smearAngle", "90"}, {"smearLength", "25"}}, {"--set", "smearAngle=90", "--set", "smearLength=25"}},
    {"Border", {{"area", "8 8 120 64"}, {"profile", "flat"}}, {"--area", "8,8,120,64", "--set", "profile=flat"}},
};

std::string serviceOf(const char *op) {
    std::string name = "ops.";
    for (const char *c = op; *c; ++c) name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return name;
}

TEST_F(Formats, Yuv420pFramesEqualOphostsFourTwoZero) {
    const std::string in = clip(opkit::Chroma::C420jpeg);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        const std::string service = serviceOf(c.op);
        mlt_producer filtered = producer(in, service.c_str(), c.properties);
        ASSERT_NE(filtered, nullptr);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--frames", std::to_string(frames)});
        const auto want = ophost(c.op, in, options, "ophost.y4m");
        ASSERT_EQ(want.size(), static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            std::string error;
            const std::vector<uint8_t> got = image(filtered, i, mlt_image_yuv420p, &error);
            EXPECT_EQ(error, "");
            EXPECT_TRUE(got == want[static_cast<size_t>(i)]) << "frame " << i;
        }
        mlt_producer_close(filtered);
    }
}

TEST_F(Formats, RgbaFramesGoThroughTheFramesOwnMatrix) {
    const std::string in = clip(opkit::Chroma::C422);
    for (const char *colorspace : {"601", "709"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.op) + " colorspace " + colorspace);
            const std::string service = serviceOf(c.op);
            mlt_producer plain = producer(in, nullptr, {}, colorspace);
            mlt_producer filtered = producer(in, service.c_str(), c.properties, colorspace);
            ASSERT_TRUE(plain && filtered);
            for (int i = 0; i < frames; ++i) {
                const std::vector<uint8_t> source = image(plain, i, mlt_image_rgba);
                ASSERT_EQ(source.size(), static_cast<size_t>(width) * height * 4);
                opkit::RgbaImage picture{width, height, std::vector<opkit::Rgba>(source.size() / 4)};
                std::memcpy(picture.pixels.data(), source.data(), source.size());
                const std::string png = path("source.png");
                {
                    opkit::File out = opkit::openFile(png, "wb");
                    opkit::writePng(out.get(), picture, png);
                }
                std::vector<std::string> options = c.options;
                options.insert(options.end(), {"--matrix", colorspace, "--position", std::to_string(i), "--length",
                                               std::to_string(frames - 1)});
                ophost(c.op, png, options, "ophost.png");
                const opkit::RgbaImage want = opkit::readPng(path("ophost.png"));
                std::string error;
                const std::vector<uint8_t> got = image(filtered, i, mlt_image_rgba, &error);
                EXPECT_EQ(error, "");
                ASSERT_EQ(got.size(), want.pixels.size() * 4);
                EXPECT_EQ(std::memcmp(got.data(), want.pixels.data(), got.size()), 0) << "frame " << i;
            }
            mlt_producer_close(plain);
            mlt_producer_close(filtered);
        }
    }
}

} // namespace
