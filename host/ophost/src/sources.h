// The pictures a render reads: still pictures (PNG, built-in patterns and
// one-frame files), which serve every frame of a run, and videos
// (YUV4MPEG2 streams and raw files of several frames), whose frame i goes
// to the render at position i.
#ifndef OPHOST_SOURCES_H
#define OPHOST_SOURCES_H

#include "options.h"

#include "opkit/video.h"

#include <algorithm>
#include <memory>

namespace ophost {

class Source {
public:
    virtual ~Source() = default;
    // Frames the source holds: 1 for a still picture, -1 when not yet known
    // (a stream read as it comes).
    virtual int64_t frames() const = 0;
    // Frame `index`; a still picture serves every index. Indices of a
    // stream must not go backwards. One thread at a time, unless
    // readsAnywhere().
    virtual std::shared_ptr<const opkit::Frame> frame(int64_t index) = 0;
    // Whether frame() may be called from several threads at once and for
    // the indices in any order: a file of several frames read by position.
    virtual bool readsAnywhere() const { return false; }
    // A readsAnywhere() source: frame `index` into `frame`, which keeps its
    // storage when it is large enough; from any thread.
    virtual void readInto(int64_t index, opkit::Frame &frame) const;
    // readInto() as width() x height() packed words at `pixels`; the
    // default goes through a frame.
    virtual void readInto(int64_t index, uint32_t *pixels) const;
    // Whether the source is a stream of several frames read in two stages:
    // the reading stage moves frame `index`'s bytes, as they are in the
    // stream, into `bytes` (readBytes; one thread, indices never going
    // back), and the render stage makes the frame of them (decode; any
    // thread). Frame 0 may be asked for by frame() and then by readBytes().
    // readBytes() is false where the stream ends and the end ends the run
    // (a stream read as it comes, without a frame count).
    virtual bool streams() const { return false; }
    virtual bool readBytes(int64_t index, std::vector<uint8_t> &bytes);
    virtual void decode(const std::vector<uint8_t> &bytes, opkit::Frame &frame) const;
    // decode() into width() x height() packed words at `pixels`; the
    // default goes through a frame.
    virtual void decode(const std::vector<uint8_t> &bytes, uint32_t *pixels) const;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const std::string &name() const { return name_; }
    // The stream header, for a YUV4MPEG2 source.
    const std::optional<opkit::Y4mHeader> &y4m() const { return y4m_; }
    // The file behind the source, to keep outputs off it; empty for none.
    const std::string &path() const { return path_; }
    // What the video reader found, for a source read with libavformat.
    const std::optional<opkit::VideoInfo> &video() const { return video_; }

protected:
    int32_t width_ = 0, height_ = 0;
    std::string name_, path_;
    std::optional<opkit::Y4mHeader> y4m_;
    std::optional<opkit::VideoInfo> video_;
};

// What the reading stage took of one source for one frame: a still
// picture's frame, or a stream's bytes as they are in the stream (kept in
// the frame's slot from one use to the next, so their storage is reused).
struct Taken {
    std::shared_ptr<const opkit::Frame> frame;
    std::vector<uint8_t> bytes;
};

// One source's frames as the renders get them, shrunk for a preview (and
// cut to at most `most`, the size a video output's encoder takes). The
// reading stage calls read() in the run's order and the render stage makes
// the frame of what it took: a still picture is shrunk once; a stream's
// bytes are moved by the reading stage and decoded by the render stage; a
// file is read by position by the render stage itself, on several threads
// at once. The render stage's frames go into storage of the worker's own.
class Feed {
public:
    Feed(Source &source, int32_t preview, std::optional<Size> most = std::nullopt)
            : source_(source), preview_(preview), most_(most) {}

    // False where a stream read as it comes has ended.
    bool read(int64_t index, Taken &taken) {
        if (source_.frames() == 1) {
            if (!still_) still_ = shrunk(source_.frame(0));
            taken.frame = still_;
        } else if (source_.streams()) {
            return source_.readBytes(index, taken.bytes);
        } else if (!source_.readsAnywhere()) {
            taken.frame = source_.frame(index);
        }
        return true;
    }

    // The frame for the render at `index`: the taken one, or one made in
    // `storage`; valid while both are.
    const opkit::Frame *frame(int64_t index, Taken &taken, opkit::Frame &storage,
                              std::shared_ptr<const opkit::Frame> &shrunkFrame) const {
        if (source_.frames() == 1) return taken.frame.get();
        if (source_.streams()) source_.decode(taken.bytes, storage);
        else if (source_.readsAnywhere()) source_.readInto(index, storage);
        else storage = *taken.frame;
        if (preview_ <= 1) return &storage;
        shrunkFrame = shrunk(storage);
        return shrunkFrame.get();
    }

    // The same frame written as packed words at `pixels` (a picture lent
    // to a packed plug-in): a stream's decoded straight there.
    void write(int64_t index, Taken &taken, uint32_t *pixels, opkit::Frame &storage,
               std::shared_ptr<const opkit::Frame> &shrunkFrame) const {
        if (source_.frames() != 1 && preview_ <= 1) {
            if (source_.streams()) return source_.decode(taken.bytes, pixels);
            if (source_.readsAnywhere()) return source_.readInto(index, pixels);
        }
        opkit::toPackedBytes(*frame(index, taken, storage, shrunkFrame), reinterpret_cast<uint8_t *>(pixels));
    }

    // The first frame of a run, for the checks before it starts.
    std::shared_ptr<const opkit::Frame> first(int64_t index) {
        if (source_.frames() == 1) {
            if (!still_) still_ = shrunk(source_.frame(0));
            return still_;
        }
        return shrunk(source_.frame(index));
    }

private:
    std::shared_ptr<const opkit::Frame> shrunk(std::shared_ptr<const opkit::Frame> frame) const {
        if (preview_ <= 1) return frame;
        return shrunk(*frame);
    }
    std::shared_ptr<const opkit::Frame> shrunk(const opkit::Frame &frame) const {
        opkit::Frame small = opkit::shrink(frame, preview_);
        if (most_ && (small.width > most_->width || small.height > most_->height)) {
            // The left and top of it: the last column or row left out.
            opkit::Frame cut(std::min(small.width, most_->width), std::min(small.height, most_->height));
            for (int32_t y = 0; y < cut.height; ++y) std::copy_n(&small.at(0, y), cut.width, &cut.at(0, y));
            small = std::move(cut);
        }
        return std::make_shared<const opkit::Frame>(std::move(small));
    }

    Source &source_;
    int32_t preview_;
    std::optional<Size> most_;
    std::shared_ptr<const opkit::Frame> still_;
};

enum class SourceKind { Pattern, Png, Y4m, Packed, Planar, Video };

// What `input` names: "pattern:NAME", "-" (YUV4MPEG2 on standard input),
// anything that is not a regular file (a pipe, a device: a YUV4MPEG2
// stream, known by its signature), or a file by its extension or, failing
// that, its first bytes; anything else (and a name with a number field, an
// image sequence) is left to libavformat.
SourceKind sourceKind(const std::string &input);

// Whether a damaged frame of a video input fails the run (--strict)
// rather than being said on standard error.
void setStrictInputs(bool strict);

// Refuses (UsageError) two inputs that are one stream: standard input, or
// one named pipe by two names or one, which can be read only once.
void checkStreamsOnce(const std::string &first, const std::string &second);

// Whether `input` is read as a stream: standard input (unless redirected
// from a regular file), a named pipe or a character device.
bool isStreamInput(const std::string &input);

// How a stream is read when its length is not given.
enum class StreamUse {
    AsItComes,  // frame by frame, the stream's end ending the run (frames() is -1)
    WithFrames, // --frames gave the count: as it comes; a single frame is a still
    Spooled,    // copied into TMPDIR first and counted (--spool)
    Refused,    // the run needs the count: a usage error saying why
};

// Opens `input`; `size` is what --size gave, `fallback` the size for a
// pattern when --size is absent. `streams` says how a stream is read and,
// for StreamUse::Refused, `why` what needs the count; `rate` the rate a
// video file is shown at instead of its own.
std::unique_ptr<Source> openSource(const std::string &input, const std::optional<Size> &size, Size fallback,
                                   opkit::Matrix matrix, StreamUse streams, const std::string &why = "",
                                   std::optional<opkit::Rate> rate = std::nullopt);

// The frame rate of an output: --rate, else the source's (a video's or a
// YUV4MPEG2 stream's), else 25.
opkit::Rate runRate(const RenderOptions &options, const Source &source);

// The matrix of the run: --matrix, else the first video input's own.
opkit::Matrix runMatrix(const RenderOptions &options, const std::vector<std::string> &inputs);

} // namespace ophost

#endif
