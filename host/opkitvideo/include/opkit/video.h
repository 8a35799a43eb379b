// Video files through FFmpeg's libraries: any file or stream libavformat
// opens, decoded with libavcodec into the host's packed frames, and
// container files (MP4, Matroska, QuickTime, WebM, AVI, NUT) encoded and
// written with them. FFmpeg is the video module's alone (opkitvideo.so,
// loaded on first use by video()); this header is its interface, plain
// data and abstract classes, which programs use without linking FFmpeg.
#ifndef OPKIT_VIDEO_H
#define OPKIT_VIDEO_H

#include "opkit/colour.h"
#include "opkit/files.h"
#include "opkit/frame.h"

#include <array>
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

// A ratio such as a pixel's aspect (16:15).
struct Ratio {
    int32_t num = 0, den = 1;
};

// A stream's colour tags, as the ITU-T H.273 code points (which libavcodec
// uses): 1 BT.709, 2 unspecified, 5/6 BT.601, 9 BT.2020, 16 PQ, 18 HLG, ...
struct ColourTags {
    int32_t primaries = 2, transfer = 2, space = 2;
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
    Rate ownRate;     // the stream's own
    double start = 0; // the time in the file, in seconds, of the run's first frame
    Matrix matrix = Matrix::Bt601;
    bool matrixTagged = false; // whether the stream says its matrix
    bool fullRange = false;
    int32_t bits = 8;                 // bits a sample as decoded
    Chroma chroma = Chroma::C420jpeg; // the decoded frames' subsampling, as a YUV4MPEG2 tag
    bool hasAudio = false;
    std::vector<int> audioStreams; // the file's audio streams' indices (AudioReader's `stream`), in order
    std::string codec;             // the decoder's name
    // How the picture is to be shown, kept on a video output.
    Ratio sar;              // the pixels' aspect; 0:1 when the stream does not say
    ColourTags colour;      // as the stream tags them
    int32_t fieldOrder = 0; // as libavcodec numbers it: 0 unknown, 1 progressive, 2 to 5 interlaced
    std::optional<std::array<int32_t, 9>> displayMatrix; // a rotation or flip for display
    double rotation = 0;                                 // the display matrix's, in degrees anticlockwise
    bool hdr = false;                                    // BT.2020 primaries or a PQ or HLG transfer
};

// The frames of the first video stream of a file, in presentation order
// (VideoLibrary::openReader makes one).
class VideoReader {
public:
    virtual ~VideoReader() = default;

    virtual const VideoInfo &info() const = 0;
    // The next frame; false at the end of the stream. A decoding error names
    // the frame and the decoder's message.
    virtual bool read(Frame &frame) = 0;
    // read() in two steps, for frames unpacked on several threads: the next
    // frame's samples as decoded, into `samples` (whose storage is reused),
    // false at the end; then the frame of such samples (from any thread;
    // `frame` keeps its storage when it is large enough).
    virtual bool readSamples(std::vector<uint8_t> &samples) = 0;
    virtual void unpack(const std::vector<uint8_t> &samples, Frame &frame) const = 0;
    // The same into info().width x info().height packed words at `pixels`
    // (the 8-bit studio-range formats without a frame between).
    virtual void unpack(const std::vector<uint8_t> &samples, uint32_t *pixels) const = 0;
    // The frame the next read returns.
    virtual int64_t position() const = 0;
    // Moves on to frame `index` (later than position()), seeking to the key
    // frame before it when that is ahead of where decoding is; the frames are
    // those reading on would make.
    virtual void skipTo(int64_t index) = 0;
    // A line to show the user about the conversion (more than 8 bits a
    // sample), or empty.
    virtual const std::string &notice() const = 0;
    // Whether the frame the last read returned came out of the decoder
    // damaged (errors it concealed, a reference it lacked), the first time
    // that decoded frame is shown; and how many such frames so far.
    virtual bool lastDamaged() const = 0;
    virtual int64_t damagedFrames() const = 0;
    // "PATH: it ends early: ..." when the header announces more frames than
    // the file holds (a file cut short), else empty.
    virtual const std::string &shortfall() const = 0;
};

// Whether `path` names a container file the writer makes (by its extension).
bool isVideoOutput(const std::string &path);
// The encoder such a file gets without --codec; nullptr for other names.
const char *defaultVideoCodec(const std::string &path);

// Audio as 32-bit float samples, channels interleaved.
struct AudioTrack {
    int32_t rate = 48000;
    int32_t channels = 2;
    std::vector<float> samples;
    int64_t length() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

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

// The first audio stream of a file (or stream `stream`), decoded as it is
// read and brought to the rate and channels asked for
// (VideoLibrary::openAudio makes one).
class AudioReader {
public:
    virtual ~AudioReader() = default;
    // Up to `count` sample frames into `out`; fewer only where the track
    // ends. The number read.
    virtual int64_t read(float *out, int64_t count) = 0;
    // The file's time of the first sample, in seconds (the times
    // VideoInfo::start is in): the stream's start until a sample is read.
    virtual double start() const = 0;
};

struct VideoSettings {
    std::string codec;             // empty: H.264 (libx264), VP9 for WebM
    std::optional<int32_t> crf;    // empty: 18 for H.264 and H.265, 31 for VP9, else the encoder's own
    int64_t bitrate = 0;           // bits a second; 0: constant quality
    std::optional<Chroma> chroma;  // the encoded subsampling; empty: 4:2:0, or the encoder's nearest
    Matrix matrix = Matrix::Bt601; // tagged on the stream
    Rate rate;
    std::string container; // the format by this extension (".mkv"); empty: by the file's name
    // The picture's tags: kept from the input (Ratio{} and the defaults: square pixels, untagged).
    Ratio sar;
    ColourTags colour; // the primaries and transfer; the space when it is BT.2020's (else `matrix` says)
    int32_t fieldOrder = 0;
    std::optional<std::array<int32_t, 9>> displayMatrix;
    // Encoder controls: its own options by name (preset, tune, profile,
    // then key=value pairs), and the distance between key frames (0: the
    // encoder's own).
    std::string preset, tune, profile;
    std::vector<std::pair<std::string, std::string>> encoderOptions;
    int32_t gop = 0;
    std::string audioCodec;   // an encoder for audio that is encoded; empty: AAC, Opus for WebM
    int64_t audioBitrate = 0; // 0: 192k
    // What is copied from this file (a filter's input): its audio packets
    // unchanged (copyAudio), with copyMetadata its other audio and subtitle
    // tracks, chapters and tags (title, language, timecode); those from
    // `from` .. `to` seconds of the file's own time (the times
    // VideoInfo::start is in; `to` < 0: to the end), moved to start at 0.
    // Audio the container cannot carry is encoded instead, and text
    // subtitles converted to a text format it carries (mov_text in MP4).
    std::string copyFrom;
    bool copyAudio = true, copyMetadata = true;
    double from = 0, to = -1;
    // Or these samples, encoded (AAC; Opus in WebM).
    std::shared_ptr<AudioStream> audioSamples;
};

// Parses a bit rate: digits with an optional k or M ("2M", "800k").
bool parseBitrate(const std::string &text, int64_t &bitsPerSecond);

// Writes a container file (VideoLibrary::openWriter makes one). Frames in
// order; finish() writes the trailer.
class VideoWriter {
public:
    virtual ~VideoWriter() = default;
    // The frame as the encoder's planes, into `planes` (whose storage is
    // reused; from any thread), then those planes written as the next frame
    // (frames in order).
    virtual void encode(const Frame &frame, std::vector<uint8_t> &planes) const = 0;
    virtual void writeEncoded(const std::vector<uint8_t> &planes) = 0;
    // Flushes the encoders, writes what audio is left and the trailer.
    virtual void finish() = 0;
    // A line for the user about tracks the container could not carry, or empty.
    virtual const std::string &notice() const = 0;
};

// What the video module does with FFmpeg's libraries. Every failure is an
// opkit::Error naming the file.
class VideoLibrary {
public:
    // Opens `path` (anything libavformat opens, an image sequence such as
    // img_%04d.png included) and counts its frames. `matrix`: the matrix to
    // convert R'G'B' sources with and to report, instead of the stream's own.
    // `rate`: the rate of the run, instead of the stream's own.
    virtual std::unique_ptr<VideoReader> openReader(const std::string &path,
                                                    std::optional<Matrix> matrix = std::nullopt,
                                                    std::optional<Rate> rate = std::nullopt) const = 0;
    // The matrix a file's video stream says it uses, or, when it says none,
    // 709 for pictures taller than 576 lines and 601 otherwise.
    virtual Matrix videoMatrix(const std::string &path) const = 0;
    // The first audio stream of `path` (or stream `stream`) at `rate` and
    // `channels` (libswresample); nullptr when the file has no audio stream.
    virtual std::unique_ptr<AudioReader> openAudio(const std::string &path, int32_t rate, int32_t channels,
                                                   int stream = -1) const = 0;
    // `frame` scaled with libswscale (bicubic) to fit inside width x height,
    // its aspect kept, centred on black; the same frame when it already has
    // that size and `stretch` is 1. `stretch`: how much wider than the
    // output's one of the frame's pixels shows (its pixel aspect over the
    // output's).
    virtual Frame fitFrame(const Frame &frame, int32_t width, int32_t height, double stretch = 1) const = 0;
    // A writer of a container file to `file` (the format from `name`'s
    // extension or settings.container; a pipe suits the formats that need
    // not go back, such as Matroska and NUT).
    virtual std::unique_ptr<VideoWriter> openWriter(FILE *file, const std::string &name, int32_t width, int32_t height,
                                                    const VideoSettings &settings) const = 0;
    // The largest size up to width x height that the encoder a writer of
    // `name` with `settings` opens takes: its pixel format's chroma
    // subsampling divides it (libx264 at 4:2:0 takes even sizes only). The
    // size unchanged when there is no such encoder (the writer says so).
    virtual std::array<int32_t, 2> encodableSize(const std::string &name, int32_t width, int32_t height,
                                                 const VideoSettings &settings) const = 0;

protected:
    ~VideoLibrary() = default;
};

// The video module, loaded the first time it is asked for (programs that
// never open a video file never load FFmpeg): opkitvideo.so in the lib/
// folder beside the program's bin/, in the build and in an installation.
// Throws Error naming that file when it cannot be loaded.
const VideoLibrary &video();

// The module's one exported function, and the version of this interface
// it was built with: the program takes the module only when it says the
// same version. The module has a copy of opkit of its own; what the
// program has set in its copy reaches the module's through `program`.
inline constexpr int videoLibraryVersion = 2;
struct VideoProgram {
    int (*interruption)();   // opkit::interruption(), for the module's long loops
    int64_t (*pixelLimit)(); // opkit::pixelLimit(), for the files it opens
    int32_t (*coreLimit)();  // opkit::coreLimit(), for its decoders' and encoders' threads
};
using VideoEntry = const VideoLibrary *(int version, const VideoProgram *program);
inline constexpr const char *videoEntryName = "opkitVideoLibrary";

} // namespace opkit

#endif
