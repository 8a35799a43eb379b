// Video files through FFmpeg's libraries: any file or stream libavformat
// opens, decoded with libavcodec into the host's packed frames, and
// container files (MP4, Matroska, QuickTime, WebM, AVI, NUT) encoded and
// written with them. Every failure is an opkit::Error naming the file.
#ifndef OPKIT_VIDEO_H
#define OPKIT_VIDEO_H

#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/frame.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opkit {

struct Rate {
    int32_t num = 25, den = 1; // frames a second, num / den
    double value() const { return static_cast<double>(num) / den; }
    std::string text() const { return std::to_string(num) + ":" + std::to_string(den); } // "30000:1001"
};

// What the reader found out about a video stream before decoding it.
struct VideoInfo {
    int32_t width = 0, height = 0;
    // Frames of the constant-rate run the reader makes: each decoded frame
    // shows from its presentation time, rounded to the rate, until the next
    // one's (a variable-rate stream has frames repeated or dropped); found
    // by a pass over the packets, from the first key frame on.
    int64_t frames = 0;
    Rate rate;        // the run's: the stream's own (libavformat's guess when it varies), or the one asked for
    double start = 0; // the time in the file, in seconds, of the run's first frame
    Matrix matrix = Matrix::Bt601;
    bool matrixTagged = false; // whether the stream says its matrix
    bool fullRange = false;
    int32_t bits = 8;                 // bits a sample as decoded
    Chroma chroma = Chroma::C420jpeg; // the decoded frames' subsampling, as a YUV4MPEG2 tag
    bool hasAudio = false;
    std::string codec; // the decoder's name
};

// The frames of the first video stream of a file, in presentation order.
class VideoReader {
public:
    // Opens `path` (anything libavformat opens, an image sequence such as
    // img_%04d.png included) and counts its frames. `matrix`: the matrix to
    // convert R'G'B' sources with and to report, instead of the stream's own.
    // `rate`: the rate of the run, instead of the stream's own.
    explicit VideoReader(const std::string &path, std::optional<Matrix> matrix = std::nullopt,
                         std::optional<Rate> rate = std::nullopt);
    ~VideoReader();
    VideoReader(const VideoReader &) = delete;
    VideoReader &operator=(const VideoReader &) = delete;

    const VideoInfo &info() const { return info_; }
    // The next frame; false at the end of the stream. A decoding error names
    // the frame and the decoder's message.
    bool read(Frame &frame);
    // read() in two steps, for frames unpacked on several threads: the next
    // frame's samples as decoded, into `samples` (whose storage is reused),
    // false at the end; then the frame of such samples (from any thread;
    // `frame` keeps its storage when it is large enough).
    bool readSamples(std::vector<uint8_t> &samples);
    void unpack(const std::vector<uint8_t> &samples, Frame &frame) const;
    // The frame the next read returns.
    int64_t position() const { return position_; }
    // Moves on to frame `index` (later than position()), seeking to the key
    // frame before it when that is ahead of where decoding is; the frames are
    // those reading on would make.
    void skipTo(int64_t index);
    // A line to show the user about the conversion (more than 8 bits a
    // sample), or empty.
    const std::string &notice() const { return notice_; }

    struct State;

private:
    std::unique_ptr<State> state_;
    VideoInfo info_;
    int64_t position_ = 0;
    std::string notice_;
    std::vector<uint8_t> samples_;
};

// The matrix a file's video stream says it uses, or, when it says none, 709
// for pictures taller than 576 lines and 601 otherwise.
Matrix videoMatrix(const std::string &path);

// Whether `path` names a container file the writer makes (by its extension).
bool isVideoOutput(const std::string &path);

// Audio as 32-bit float samples, channels interleaved, made as the writer
// asks for them: a long track costs memory only for what is in hand.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual int32_t rate() const = 0;
    virtual int32_t channels() const = 0;
    // The sample frames in all.
    virtual int64_t length() const = 0;
    // The next `count` sample frames into `out` (count x channels floats).
    virtual void read(float *out, int64_t count) = 0;
};

// The first audio stream of a file, decoded as it is read and brought to
// `rate` and `channels` with libswresample.
class AudioReader {
public:
    // nullptr when the file has no audio stream.
    static std::unique_ptr<AudioReader> open(const std::string &path, int32_t rate, int32_t channels);
    ~AudioReader();
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;
    // Up to `count` sample frames into `out`; fewer only where the track
    // ends. The number read.
    int64_t read(float *out, int64_t count);

    struct State;

private:
    explicit AudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// `frame` scaled with libswscale (bicubic) to fit inside width x height,
// its aspect kept, centred on black; the same frame when it already has
// that size.
Frame fitFrame(const Frame &frame, int32_t width, int32_t height);

struct VideoSettings {
    std::string codec;             // empty: H.264 (libx264), VP9 for WebM
    std::optional<int32_t> crf;    // empty: 18 for H.264 and H.265, 31 for VP9, else the encoder's own
    int64_t bitrate = 0;           // bits a second; 0: constant quality
    std::optional<Chroma> chroma;  // the encoded subsampling; empty: 4:2:0, or the encoder's nearest
    Matrix matrix = Matrix::Bt601; // tagged on the stream
    Rate rate;
    std::string container; // the format by this extension (".mkv"); empty: by the file's name
    // Audio: packets of this file's first audio stream copied unchanged,
    // those from audioFrom .. audioTo seconds of the file's own time (the
    // times VideoInfo::start is in; audioTo < 0: to the end), moved to
    // start at 0 ...
    std::string audioCopy;
    double audioFrom = 0, audioTo = -1;
    // ... or these samples, encoded (AAC; Opus in WebM).
    std::shared_ptr<AudioStream> audioSamples;
};

// Parses a bit rate: digits with an optional k or M ("2M", "800k").
bool parseBitrate(const std::string &text, int64_t &bitsPerSecond);

// Writes a container file to `file` (the format from `name`'s extension or
// settings.container; a pipe suits the formats that need not go back, such
// as Matroska and NUT). Frames in order; finish() writes the trailer.
class VideoWriter {
public:
    VideoWriter(FILE *file, const std::string &name, int32_t width, int32_t height, const VideoSettings &settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    // The frame as the encoder's planes, into `planes` (whose storage is
    // reused; from any thread), then those planes written as the next frame
    // (frames in order).
    void encode(const Frame &frame, std::vector<uint8_t> &planes) const;
    void writeEncoded(const std::vector<uint8_t> &planes);
    // Flushes the encoders, writes what audio is left and the trailer.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace opkit

#endif
