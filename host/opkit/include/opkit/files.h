// Reading and writing pictures: PNG (through libpng), YUV4MPEG2 streams and
// the raw packed and planar layouts. Every failure is an opkit::Error whose
// text names the file and what is wrong with it.
#ifndef OPKIT_FILES_H
#define OPKIT_FILES_H

#include "opkit/colour.h"
#include "opkit/frame.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace opkit {

// An open stdio stream, closed on destruction unless it is a standard stream.
struct FileCloser {
    void operator()(FILE *file) const;
};
using File = std::unique_ptr<FILE, FileCloser>;
File openFile(const std::string &path, const char *mode); // throws with the system's reason
// The error for a write to `name` that failed with `error` (an errno):
// EPIPE is the reader going away, which is worth saying in those words.
Error writeFailure(const std::string &name, int error);
// Widens a pipe (standard input or output, a FIFO) to the most the system
// lets a process ask for (/proc/sys/fs/pipe-max-size), so that frames cross
// it in few rounds; anything else, or a refusal, leaves it as it is.
void widenPipe(int descriptor);

// The most pixels a picture read from a file may have: the readers check it
// from the header (YUV4MPEG2, PNG) or the given size (raw) before they
// allocate any pixel buffer, so a few bytes cannot demand gigabytes. The
// default, 8192 x 8192, is about four frames of 8K UHD.
constexpr int64_t defaultPixelLimit = 8192 * 8192;
void setPixelLimit(int64_t pixels);
int64_t pixelLimit();
// Throws Error naming `name` when width x height is above the limit.
void checkPixelLimit(int32_t width, int32_t height, const std::string &name);

// ---- PNG ---------------------------------------------------------------------

bool hasPngSignature(const std::string &path);
// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit R'G'B'A;
// a picture without alpha is opaque. Values are taken as stored.
RgbaImage readPng(const std::string &path);
// RGB when every pixel is opaque, RGBA otherwise. `name` is for messages.
// `level`: zlib's 1 (fast, for working files) .. 9 (smallest).
void writePng(FILE *file, const RgbaImage &image, const std::string &name, int level = 3);
// An animated PNG (APNG) of `frames`, all of the first one's size, each
// shown for `delays[i]` hundredths of a second and looping forever; a viewer
// without APNG shows the first frame. Written at zlib's level 9.
void writeAnimatedPng(FILE *file, const std::vector<RgbaImage> &frames, const std::vector<uint16_t> &delays,
                      const std::string &name);

// ---- YUV4MPEG2 -----------------------------------------------------------------

enum class Chroma { C420jpeg, C420mpeg2, C420paldv, C422, C444, C444alpha, Mono };

// "420jpeg", "444alpha", "mono", ...: the colourspace tag's text after the C.
const char *chromaName(Chroma chroma);
bool parseChroma(const std::string &text, Chroma &chroma);

struct Y4mHeader {
    int32_t width = 0;
    int32_t height = 0;
    Chroma chroma = Chroma::C420jpeg;
    std::string rate = "25:1";   // F
    std::string interlace = "p"; // I
    std::string aspect = "1:1";  // A
};

// Bytes of one frame's planes.
size_t y4mFrameBytes(const Y4mHeader &header);

class Y4mReader {
public:
    // Reads the stream header at once; `name` is for messages.
    Y4mReader(FILE *file, std::string name);
    const Y4mHeader &header() const { return header_; }
    // The next frame, upsampling subsampled chroma by repetition (each
    // sample serves the pixels it covers); false at a clean end of stream.
    bool read(Frame &frame);
    // read() in two steps, for frames decoded on several threads: the next
    // frame's planes as they are in the stream, straight into `planes`
    // (resized to y4mFrameBytes), false at a clean end of stream; then the
    // frame of such planes (from any thread; `frame` keeps its storage when
    // it is large enough).
    bool readPlanes(std::vector<uint8_t> &planes);
    static void decode(const Y4mHeader &header, const uint8_t *planes, Frame &frame);
    // The same into the header's width x height packed words at `pixels`.
    static void decode(const Y4mHeader &header, const uint8_t *planes, uint32_t *pixels);
    // Passes over the next frame without decoding it; false at the end.
    // `planesAt`, when given, gets where the frame's planes start in a
    // regular file (-1 in anything else).
    bool skip(int64_t *planesAt = nullptr);
    // Frame planes at `offset` of the regular file `descriptor` (as skip()
    // found them) decoded into the header's width x height packed words at
    // `pixels`: read by position a band of rows at a time, each band
    // decoded while it is in the cache, so that any number of threads may
    // read frames of one file at once. Throws when the planes are not all
    // there (`frame` and `name` for the message).
    static void decodeAt(const Y4mHeader &header, int descriptor, int64_t offset, uint32_t *pixels, int64_t frame,
                         const std::string &name);

private:
    bool frameHeader();
    void fillPlanes(std::vector<uint8_t> &planes);
    FILE *file_;
    std::string name_;
    Y4mHeader header_;
    std::vector<uint8_t> planes_;
    int64_t frames_ = 0;
};

class Y4mWriter {
public:
    Y4mWriter(FILE *file, Y4mHeader header, std::string name);
    // Subsampled chroma is the rounded mean of the samples it covers; the
    // key goes into the alpha plane of 444alpha and is dropped otherwise.
    void write(const Frame &frame);
    // write() in two steps, for frames encoded on several threads and
    // written in order: the planes of `frame` (from any thread), then a
    // frame of planes so made (on the writing thread).
    static void encode(const Y4mHeader &header, const Frame &frame, std::vector<uint8_t> &planes);
    // The same from the header's width x height packed words at `pixels`.
    static void encode(const Y4mHeader &header, const uint32_t *pixels, std::vector<uint8_t> &planes);
    void writeEncoded(const std::vector<uint8_t> &planes);

private:
    FILE *file_;
    Y4mHeader header_;
    std::string name_;
    std::vector<uint8_t> planes_;
};

// ---- Raw layouts ---------------------------------------------------------------

enum class RawLayout { Packed, Planar };

// Bytes of one raw frame: 4 x width x height (packed) or 2 x (planar).
size_t rawFrameBytes(RawLayout layout, int32_t width, int32_t height);

// Reads one frame after another from a raw file of whole frames. A planar
// file needs a width that is a multiple of 16.
class RawReader {
public:
    RawReader(const std::string &path, RawLayout layout, int32_t width, int32_t height);
    int64_t frames() const { return frames_; }
    // Frame `index`; any number of threads may read at once.
    void read(int64_t index, Frame &frame) const;

private:
    File file_;
    std::string path_;
    RawLayout layout_;
    int32_t width_, height_;
    int64_t frames_ = 0;
};

// A frame of a raw file: its bytes in the layout. Planar needs a width that
// is a multiple of 16 (checkRawWidth says so up front).
void checkRawWidth(RawLayout layout, int32_t width, const std::string &name);
std::vector<uint8_t> rawBytes(RawLayout layout, const Frame &frame, const std::string &name);

} // namespace opkit

#endif
