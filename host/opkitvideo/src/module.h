// The video module's classes behind opkit/video.h's interface, and what its
// parts share.
#ifndef OPKIT_VIDEO_MODULE_H
#define OPKIT_VIDEO_MODULE_H

#include "opkit/video.h"

namespace opkit {

class FileReader final : public VideoReader {
public:
    FileReader(const std::string &path, std::optional<Matrix> matrix, std::optional<Rate> rate);
    ~FileReader() override;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    const VideoInfo &info() const override { return info_; }
    bool read(Frame &frame) override;
    bool readSamples(std::vector<uint8_t> &samples) override;
    void unpack(const std::vector<uint8_t> &samples, Frame &frame) const override;
    void unpack(const std::vector<uint8_t> &samples, uint32_t *pixels) const override;
    int64_t position() const override { return position_; }
    void skipTo(int64_t index) override;
    const std::string &notice() const override { return notice_; }
    bool lastDamaged() const override { return lastDamaged_; }
    int64_t damagedFrames() const override { return damaged_; }
    const std::string &shortfall() const override { return shortfall_; }

    struct State;

private:
    std::unique_ptr<State> state_;
    bool lastDamaged_ = false;
    std::string shortfall_;
    int64_t damaged_ = 0;
    VideoInfo info_;
    int64_t position_ = 0;
    std::string notice_;
    std::vector<uint8_t> samples_;
};

class FileAudio final : public AudioReader {
public:
    // nullptr when the file has no audio stream.
    static std::unique_ptr<FileAudio> open(const std::string &path, int32_t rate, int32_t channels, int stream);
    ~FileAudio() override;
    FileAudio(const FileAudio &) = delete;
    FileAudio &operator=(const FileAudio &) = delete;
    int64_t read(float *out, int64_t count) override;
    double start() const override;

    struct State;

private:
    explicit FileAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class FileWriter final : public VideoWriter {
public:
    FileWriter(FILE *file, const std::string &name, int32_t width, int32_t height, const VideoSettings &settings);
    ~FileWriter() override;
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    void encode(const Frame &frame, std::vector<uint8_t> &planes) const override;
    void writeEncoded(const std::vector<uint8_t> &planes) override;
    void finish() override;
    const std::string &notice() const override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

Matrix videoMatrix(const std::string &path);
std::array<int32_t, 2> encodableSize(const std::string &name, int32_t width, int32_t height,
                                     const VideoSettings &settings);
Frame fitFrame(const Frame &frame, int32_t width, int32_t height, double stretch);

// The first audio stream of `path` (or stream `stream`), decoded and
// brought to `rate` and `channels` with libswresample; nullopt when the file
// has none. The samples run from `from` seconds of the file's time (the
// times VideoInfo::start is in; silence before the stream starts) to `to`
// (< 0: the stream's end).
std::optional<AudioTrack> decodeAudio(const std::string &path, int32_t rate, int32_t channels, int stream = -1,
                                      double from = 0, double to = -1);

// Throws Interrupted once the program has noted a signal (through the
// function it gave the entry).
void checkProgramInterruption();

} // namespace opkit

#endif
