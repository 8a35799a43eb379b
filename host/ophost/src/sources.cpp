#include "sources.h"

#include "outputs.h"

#include "opkit/interrupt.h"
#include "opkit/patterns.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace ophost {
namespace {

using opkit::Error;
using opkit::Frame;

class StillSource : public Source {
public:
    StillSource(Frame frame, std::string name, std::string path)
            : frame_(std::make_shared<const Frame>(std::move(frame))) {
        width_ = frame_->width;
        height_ = frame_->height;
        name_ = std::move(name);
        path_ = std::move(path);
    }
    int64_t frames() const override { return 1; }
    std::shared_ptr<const Frame> frame(int64_t) override { return frame_; }

private:
    std::shared_ptr<const Frame> frame_;
};

// A raw file, read by position; one of a single frame is a still picture,
// read once.
class RawSource : public Source {
public:
    RawSource(const std::string &path, opkit::RawLayout layout, Size size)
            : reader_(path, layout, size.width, size.height) {
        width_ = size.width;
        height_ = size.height;
        name_ = path_ = path;
        if (reader_.frames() == 1) still_ = read(0);
    }
    int64_t frames() const override { return reader_.frames(); }
    bool readsAnywhere() const override { return true; }
    void readInto(int64_t index, Frame &frame) const override {
        checkIndex(index);
        reader_.read(index, frame);
    }
    std::shared_ptr<const Frame> frame(int64_t index) override {
        if (still_) return still_;
        checkIndex(index);
        return read(index);
    }

private:
    void checkIndex(int64_t index) const {
        if (index >= reader_.frames())
            throw Error(name_ + " has " + std::to_string(reader_.frames()) + " frames; the run needs frame " +
                        std::to_string(index));
    }
    std::shared_ptr<const Frame> read(int64_t index) const {
        auto frame = std::make_shared<Frame>();
        reader_.read(index, *frame);
        return frame;
    }
    const opkit::RawReader reader_;
    std::shared_ptr<const Frame> still_;
};

// A stream read in two stages whose frame() holds on to the bytes of the
// frame it made, so that the reading stage can still take that frame (frame
// 0, which the checks before a run ask for) without reading it again.
class HeldStream : public Source {
public:
    std::shared_ptr<const Frame> frame(int64_t index) override {
        if (frames() == 1) index = 0;
        if (!(held_ && heldIndex_ == index)) {
            std::vector<uint8_t> bytes;
            if (!readBytes(index, bytes))
                throw Error(index == 0 ? "cannot read " + name_ + ": the YUV4MPEG2 stream holds no frame"
                                       : name_ + " ends before frame " + std::to_string(index));
            held_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
            heldIndex_ = index;
        }
        auto frame = std::make_shared<Frame>();
        decode(*held_, *frame);
        return frame;
    }

protected:
    // Hands the held bytes of frame `index` over to `bytes`, not copied:
    // the stage that asks again reads on. False when they are not held.
    bool takeHeld(int64_t index, std::vector<uint8_t> &bytes) {
        if (!(held_ && heldIndex_ == index)) return false;
        bytes.swap(*held_);
        held_.reset();
        return true;
    }

private:
    std::shared_ptr<std::vector<uint8_t>> held_;
    int64_t heldIndex_ = -1;
};

class Y4mSource : public HeldStream {
public:
    // `file` is owned unless it is standard input; `frames` is -1 when the
    // stream is read as it comes, and then `endsRun` says whether its end
    // ends the run (no frame count) or a single frame is a still picture.
    // `planesAt`: where each frame's planes start in a regular file, whose
    // frames the render threads then read by position themselves (no
    // reading stage copies them, nor holds them between the stages).
    Y4mSource(opkit::File file, std::string name, std::string path, int64_t frames, bool endsRun = false,
              std::vector<int64_t> planesAt = {})
            : file_(std::move(file)), reader_(file_.get(), name), frames_(frames), endsRun_(endsRun),
              planesAt_(std::move(planesAt)) {
        name_ = std::move(name);
        path_ = std::move(path);
        y4m_ = reader_.header();
        width_ = y4m_->width;
        height_ = y4m_->height;
        if (static_cast<int64_t>(planesAt_.size()) != frames_) planesAt_.clear();
    }
    int64_t frames() const override { return frames_; }
    bool streams() const override { return frames_ != 1 && planesAt_.empty(); }
    bool readsAnywhere() const override { return frames_ != 1 && !planesAt_.empty(); }
    std::shared_ptr<const Frame> frame(int64_t index) override {
        if (!readsAnywhere()) return HeldStream::frame(index);
        auto frame = std::make_shared<Frame>();
        readInto(index, *frame);
        return frame;
    }
    void readInto(int64_t index, Frame &frame) const override {
        frame.width = width_;
        frame.height = height_;
        frame.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
        readInto(index, frame.pixels.data());
    }
    void readInto(int64_t index, uint32_t *pixels) const override {
        if (index < 0 || index >= frames_)
            throw Error(name_ + " has " + std::to_string(frames_) + " frames; the run needs frame " +
                        std::to_string(index));
        opkit::Y4mReader::decodeAt(*y4m_, fileno(file_.get()), planesAt_[static_cast<size_t>(index)], pixels, index,
                                   name_);
    }

    bool readBytes(int64_t index, std::vector<uint8_t> &bytes) override {
        if (still_) {
            bytes = first_;
            return true;
        }
        if (takeHeld(index, bytes)) return true;
        if (index <= current_) throw Error(name_ + " is a stream and cannot go back to frame " + std::to_string(index));
        while (current_ + 1 < index) {
            if (!reader_.skip()) return ended(index);
            ++current_;
        }
        if (!reader_.readPlanes(bytes)) {
            // A stream of a single frame is a still picture after all.
            if (current_ == 0 && frames_ < 0 && !endsRun_) {
                still_ = true;
                bytes = first_;
                return true;
            }
            return ended(index);
        }
        ++current_;
        // Frame 0 of a stream of unknown length, kept in case it is the only one.
        if (current_ == 0 && frames_ < 0 && !endsRun_) first_ = bytes;
        return true;
    }

    void decode(const std::vector<uint8_t> &bytes, Frame &frame) const override {
        opkit::Y4mReader::decode(*y4m_, bytes.data(), frame);
    }
    void decode(const std::vector<uint8_t> &bytes, uint32_t *pixels) const override {
        opkit::Y4mReader::decode(*y4m_, bytes.data(), pixels);
    }

private:
    // The stream's end before frame `index`: the run's end, or a failure.
    bool ended(int64_t index) const {
        if (endsRun_) return false;
        throw Error(name_ + " ends after " + std::to_string(current_ + 1) + " frames; the run needs frame " +
                    std::to_string(index));
    }

    opkit::File file_;
    opkit::Y4mReader reader_;
    int64_t frames_;
    bool endsRun_;
    std::vector<int64_t> planesAt_;
    int64_t current_ = -1;
    std::vector<uint8_t> first_;
    bool still_ = false;
};

// A file read with libavformat: a stream, read in order, its frames'
// samples moved by the reading stage and unpacked by the render stage. The
// Y4M header it offers carries its size, rate and subsampling to a
// YUV4MPEG2 output.
std::atomic<bool> strictInputs{false};

} // namespace

void setStrictInputs(bool strict) { strictInputs = strict; }

namespace {

class VideoSource : public HeldStream {
public:
    VideoSource(const std::string &path, std::optional<opkit::Matrix> matrix, std::optional<opkit::Rate> rate)
            : owned_(opkit::video().openReader(path, matrix, rate)), reader_(*owned_) {
        const opkit::VideoInfo &info = reader_.info();
        width_ = info.width;
        height_ = info.height;
        name_ = path_ = path;
        video_ = info;
        opkit::Y4mHeader header;
        header.width = width_;
        header.height = height_;
        header.rate = info.rate.text();
        header.chroma = info.chroma;
        y4m_ = header;
        if (!reader_.notice().empty()) std::fprintf(stderr, "ophost: %s\n", reader_.notice().c_str());
    }
    int64_t frames() const override { return reader_.info().frames; }
    bool streams() const override { return frames() != 1; }

    bool readBytes(int64_t index, std::vector<uint8_t> &bytes) override {
        if (takeHeld(index, bytes)) return true;
        if (index < reader_.position())
            throw Error(name_ + " is read in order and cannot go back to frame " + std::to_string(index));
        reader_.skipTo(index);
        while (reader_.position() <= index) {
            if (!reader_.readSamples(bytes))
                throw Error(name_ + " ends after " + std::to_string(reader_.position()) +
                            " frames; the run needs frame " + std::to_string(index));
            if (reader_.lastDamaged()) {
                const std::string frame = "frame " + std::to_string(reader_.position() - 1);
                if (strictInputs) throw Error("cannot read " + name_ + ": " + frame + " is damaged (--strict)");
                std::fprintf(stderr, "ophost: %s: %s is damaged (the decoder concealed errors in it)\n", name_.c_str(),
                             frame.c_str());
            }
        }
        return true;
    }
    // A file cut short, and the count of damaged frames, once the run is
    // through (not on the way out of a failure, whose one line says what
    // went wrong).
    ~VideoSource() override {
        if (std::uncaught_exceptions() > 0) return;
        if (!reader_.shortfall().empty()) std::fprintf(stderr, "ophost: %s\n", reader_.shortfall().c_str());
        if (reader_.damagedFrames() > 0)
            std::fprintf(stderr, "ophost: %s: %lld damaged frame%s\n", name_.c_str(),
                         static_cast<long long>(reader_.damagedFrames()), reader_.damagedFrames() == 1 ? "" : "s");
    }

    void decode(const std::vector<uint8_t> &bytes, Frame &frame) const override { reader_.unpack(bytes, frame); }
    void decode(const std::vector<uint8_t> &bytes, uint32_t *pixels) const override { reader_.unpack(bytes, pixels); }

private:
    std::unique_ptr<opkit::VideoReader> owned_;
    opkit::VideoReader &reader_;
};

// Frames in a seekable stream, counted by walking its frame headers;
// `planesAt` gets where each frame's planes start (empty unless it is a
// regular file).
int64_t countY4mFrames(FILE *file, const std::string &name, std::vector<int64_t> &planesAt) {
    const long start = std::ftell(file);
    int64_t count = 0;
    planesAt.clear();
    {
        opkit::Y4mReader counter(file, name);
        // A long file takes a while to count: a signal stops it.
        for (int64_t at = -1; counter.skip(&at);) {
            planesAt.push_back(at);
            if ((++count & 1023) == 0) opkit::checkInterruption();
        }
    }
    if (std::find(planesAt.begin(), planesAt.end(), -1) != planesAt.end()) planesAt.clear();
    if (start < 0 || std::fseek(file, start, SEEK_SET) != 0)
        throw Error("cannot read " + name + ": " + std::strerror(errno));
    if (count == 0) throw Error("cannot read " + name + ": the YUV4MPEG2 stream holds no frame");
    return count;
}

// The stream copied into an unnamed file in TMPDIR (else /tmp), so its
// frames can be counted; one line on standard error says how much it took.
opkit::File spool(FILE *in, const std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string path = dir + "/ophost-spool-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) throw Error("cannot spool " + name + " into " + dir + ": " + std::strerror(errno));
    // Unnamed at once: nothing is left behind however the process ends.
    unlink(path.c_str());
    opkit::File file(fdopen(fd, "w+b"));
    if (!file) {
        close(fd);
        throw Error("cannot spool " + name + " into " + dir + ": " + std::strerror(errno));
    }
    opkit::widenPipe(fileno(in));
    std::vector<char> buffer(size_t{1} << 20);
    uint64_t written = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0; written += n)
        if (std::fwrite(buffer.data(), 1, n, file.get()) != n)
            throw Error("cannot spool " + name + " into " + dir + ": " + std::strerror(errno));
    if (std::ferror(in)) throw Error("cannot read " + name + ": " + std::strerror(errno));
    if (std::fflush(file.get()) != 0)
        throw Error("cannot spool " + name + " into " + dir + ": " + std::strerror(errno));
    std::rewind(file.get());
    std::fprintf(stderr, "ophost: spooled %llu bytes of %s into %s to count its frames\n",
                 static_cast<unsigned long long>(written), name.c_str(), dir.c_str());
    return file;
}

} // namespace

void Source::readInto(int64_t index, Frame &frame) const {
    (void)index;
    (void)frame;
    throw Error(name_ + " cannot be read by position");
}

void Source::readInto(int64_t index, uint32_t *pixels) const {
    Frame frame;
    readInto(index, frame);
    opkit::toPackedBytes(frame, reinterpret_cast<uint8_t *>(pixels));
}

bool Source::readBytes(int64_t index, std::vector<uint8_t> &bytes) {
    (void)index;
    (void)bytes;
    throw Error(name_ + " is not a stream");
}

void Source::decode(const std::vector<uint8_t> &bytes, uint32_t *pixels) const {
    Frame frame;
    decode(bytes, frame);
    opkit::toPackedBytes(frame, reinterpret_cast<uint8_t *>(pixels));
}

void checkStreamsOnce(const std::string &first, const std::string &second) {
    if (first == "-" && second == "-") throw UsageError("only one input can read standard input");
    if (first != "-" && second != "-" && isStreamInput(first) && sameFile(first, second))
        throw UsageError(first + (first == second ? "" : " and " + second) +
                         " name one stream, which can be read once: give each input its own");
}

bool isStreamInput(const std::string &input) {
    if (input.rfind("pattern:", 0) == 0) return false;
    // Standard input redirected from a regular file is that file.
    struct stat st {};
    if (input == "-") return fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
    return isStream(input);
}

void Source::decode(const std::vector<uint8_t> &bytes, Frame &frame) const {
    (void)bytes;
    (void)frame;
    throw Error(name_ + " is not a stream");
}

SourceKind sourceKind(const std::string &input) {
    if (input.rfind("pattern:", 0) == 0) return SourceKind::Pattern;
    if (input.find('%') != std::string::npos) return SourceKind::Video;
    // A stream is read once, as it comes: its signature is checked as it is read.
    if (input == "-" || isStreamInput(input) || input.ends_with(".y4m")) return SourceKind::Y4m;
    if (input.ends_with(".png")) return SourceKind::Png;
    if (input.ends_with(".packed")) return SourceKind::Packed;
    if (input.ends_with(".planar")) return SourceKind::Planar;
    if (opkit::hasPngSignature(input)) return SourceKind::Png;
    opkit::File file = opkit::openFile(input, "rb");
    char head[9];
    if (std::fread(head, 1, 9, file.get()) == 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return SourceKind::Y4m;
    return SourceKind::Video;
}

opkit::Rate runRate(const RenderOptions &options, const Source &source) {
    if (options.rate) return *options.rate;
    if (source.video()) return source.video()->rate;
    if (!source.y4m()) return opkit::Rate{};
    // The reader took the stream's rate only as positive N:D within 32 bits.
    const std::optional<opkit::Rate> rate = parseRate(source.y4m()->rate);
    if (!rate) throw Error(source.name() + " has the frame rate " + source.y4m()->rate + ", which no output can take");
    return *rate;
}

opkit::Matrix runMatrix(const RenderOptions &options, const std::vector<std::string> &inputs) {
    if (options.matrixGiven) return options.matrix;
    for (const std::string &input : inputs)
        if (sourceKind(input) == SourceKind::Video) return opkit::video().videoMatrix(input);
    return options.matrix;
}

std::unique_ptr<Source> openSource(const std::string &input, const std::optional<Size> &size, Size fallback,
                                   opkit::Matrix matrix, StreamUse streams, const std::string &why,
                                   std::optional<opkit::Rate> rate) {
    if (input == "-" && standardInputWasClosed())
        throw Error("standard input is closed; give a file, or open it (<FILE or PROGRAM |)");
    switch (sourceKind(input)) {
    case SourceKind::Pattern: {
        const Size s = size.value_or(fallback);
        return std::make_unique<StillSource>(opkit::drawPattern(input.substr(8), s.width, s.height, matrix), input, "");
    }
    case SourceKind::Png:
        return std::make_unique<StillSource>(opkit::fromRgba(opkit::readPng(input), matrix), input, input);
    case SourceKind::Packed:
    case SourceKind::Planar: {
        if (!size) throw Error("the raw file " + input + " needs --size WxH");
        const auto layout =
            sourceKind(input) == SourceKind::Packed ? opkit::RawLayout::Packed : opkit::RawLayout::Planar;
        return std::make_unique<RawSource>(input, layout, *size);
    }
    case SourceKind::Video: return std::make_unique<VideoSource>(input, matrix, rate);
    case SourceKind::Y4m: break;
    }
    if (isStreamInput(input)) {
        const std::string name = input == "-" ? "standard input" : input;
        const std::string path = input == "-" ? "" : input;
        if (streams == StreamUse::Refused)
            throw UsageError(name + " is a stream of unknown length and " + why +
                             ": give --frames N, or --spool to copy the stream into TMPDIR and count its frames first");
        opkit::File file = input == "-" ? opkit::File(stdin) : opkit::openFile(input, "rb");
        if (streams != StreamUse::Spooled)
            return std::make_unique<Y4mSource>(std::move(file), name, path, -1, streams == StreamUse::AsItComes);
        opkit::File copy = spool(file.get(), name);
        std::vector<int64_t> planesAt;
        const int64_t frames = countY4mFrames(copy.get(), name, planesAt);
        return std::make_unique<Y4mSource>(std::move(copy), name, path, frames, false, std::move(planesAt));
    }
    std::vector<int64_t> planesAt;
    if (input == "-") {
        const int64_t frames = countY4mFrames(stdin, "standard input", planesAt);
        return std::make_unique<Y4mSource>(opkit::File(stdin), "standard input", "", frames, false,
                                           std::move(planesAt));
    }
    opkit::File file = opkit::openFile(input, "rb");
    const int64_t frames = countY4mFrames(file.get(), input, planesAt);
    return std::make_unique<Y4mSource>(std::move(file), input, input, frames, false, std::move(planesAt));
}

} // namespace ophost
