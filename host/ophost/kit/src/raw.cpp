// Raw frames in the plug-ins' own layouts, one after another with nothing
// between them: packed, 4 bytes a pixel (key, Cb, Cr, luma), and planar
// 4:2:2, the luma plane then the grouped chroma plane.
#include "opkit/files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace opkit {

// Packed takes 4 bytes a pixel. Planar takes 2: a luma byte, plus a chroma plane of equal size,
// since each pair of pixels shares one Cb and one Cr. A 720x576 frame is 1658880 bytes packed and
// 829440 planar.
size_t rawFrameBytes(RawLayout layout, int32_t width, int32_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (layout == RawLayout::Packed ? 4u : 2u);
}

// Planar chroma comes in groups of 16 bytes, 8 Cb then 8 Cr, and a partial group would not fit its
// row: at width 8 the Cr bytes would land at 8 to 11, past the row's end.
void checkRawWidth(RawLayout layout, int32_t width, const std::string &name) {
    if (layout == RawLayout::Planar && width % 16 != 0)
        throw Error(name + ": a planar picture's width must be a multiple of 16, not " + std::to_string(width));
}

RawReader::RawReader(const std::string &path, RawLayout layout, int32_t width, int32_t height)
    : file_(openFile(path, "rb")), path_(path), layout_(layout), width_(width), height_(height) {
    // The extent is tested before the frame size serves as a divisor below, where a width or
    // height of 0 would divide by zero.
    checkExtent(width, height, path);
    checkRawWidth(layout, width, path);
    struct stat info{};
    if (fstat(fileno(file_.get()), &info) != 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
    const auto size = static_cast<uint64_t>(info.st_size);
    const uint64_t frameBytes = rawFrameBytes(layout, width, height);
    const std::string frameText = std::to_string(width) + "x" + std::to_string(height) + " frame";
    // An empty file is refused here too, so frames_ is at least 1 once the constructor returns.
    if (size < frameBytes)
        throw Error("cannot read " + path + ": raw file is short (" + std::to_string(size) + " bytes, one " +
                    frameText + " needs " + std::to_string(frameBytes) + ")");
    if (size % frameBytes != 0)
        throw Error("cannot read " + path + ": raw file of " + std::to_string(size) +
                    " bytes is not a whole number of " + frameText + "s of " + std::to_string(frameBytes) + " bytes");
    frames_ = static_cast<int64_t>(size / frameBytes);
    // One frame's buffer, reused by each read; its size is also the distance between frames in the
    // file.
    bytes_.resize(frameBytes);
}

void RawReader::read(int64_t index, Frame &frame) {
    const auto offset = static_cast<off_t>(index) * static_cast<off_t>(bytes_.size());
    // Each read seeks for itself, so frames can be asked for in any order. A file that has shrunk
    // since the constructor measured it fails at the fread.
    if (index < 0 || index >= frames_ || fseeko(file_.get(), offset, SEEK_SET) != 0 ||
        std::fread(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size())
        throw Error("cannot read " + path_ + ": frame " + std::to_string(index) + " is missing");
    if (layout_ == RawLayout::Planar) {
        frame = fromPlanar(bytes_.data(), width_, height_, width_);
        return;
    }
    frame = fromPackedBytes(bytes_.data(), width_, height_);
}

void writeRaw(FILE *file, RawLayout layout, const Frame &frame, const std::string &name) {
    std::vector<uint8_t> bytes;
    if (layout == RawLayout::Planar) {
        checkRawWidth(layout, frame.width, name);
        bytes = toPlanar(frame, frame.width);
    } else {
        bytes.resize(frame.pixels.size() * 4);
        toPackedBytes(frame, bytes.data());
    }
    // The stream may buffer, so a full disk can also show up later, when the caller flushes or
    // closes it.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw Error("cannot write " + name + ": " + std::strerror(errno));
}

} // namespace opkit
