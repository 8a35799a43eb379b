// Raw frames in the plug-ins' own layouts, one after another with nothing
// between them: packed, 4 bytes a pixel (key, Cb, Cr, luma), and planar
// 4:2:2, the luma plane then the grouped chroma plane.
#include "opkit/files.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace opkit {

size_t rawFrameBytes(RawLayout layout, int32_t width, int32_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (layout == RawLayout::Packed ? 4u : 2u);
}

void checkRawWidth(RawLayout layout, int32_t width, const std::string &name) {
    if (layout == RawLayout::Planar && width % 16 != 0)
        throw Error(name + ": a planar picture's width must be a multiple of 16, not " + std::to_string(width));
}

RawReader::RawReader(const std::string &path, RawLayout layout, int32_t width, int32_t height)
        : file_(openFile(path, "rb")), path_(path), layout_(layout), width_(width), height_(height) {
    checkExtent(width, height, path);
    checkPixelLimit(width, height, path);
    checkRawWidth(layout, width, path);
    struct stat info {};
    if (fstat(fileno(file_.get()), &info) != 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
    const auto size = static_cast<uint64_t>(info.st_size);
    const uint64_t frameBytes = rawFrameBytes(layout, width, height);
    const std::string frameText = std::to_string(width) + "x" + std::to_string(height) + " frame";
    if (size < frameBytes)
        throw Error("cannot read " + path + ": raw file is short (" + std::to_string(size) + " bytes, one " +
                    frameText + " needs " + std::to_string(frameBytes) + ")");
    if (size % frameBytes != 0)
        throw Error("cannot read " + path + ": raw file of " + std::to_string(size) +
                    " bytes is not a whole number of " + frameText + "s of " + std::to_string(frameBytes) + " bytes");
    frames_ = static_cast<int64_t>(size / frameBytes);
}

// pread: the file's position is not used, so any number of threads may
// read at once.
void RawReader::read(int64_t index, Frame &frame) const {
    const size_t frameBytes = rawFrameBytes(layout_, width_, height_);
    std::vector<uint8_t> planar;
    uint8_t *bytes = nullptr;
    if (layout_ == RawLayout::Planar) {
        planar.resize(frameBytes);
        bytes = planar.data();
    } else {
        // Resized, not replaced: a frame read into again keeps its storage.
        frame.width = width_;
        frame.height = height_;
        frame.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
        bytes = reinterpret_cast<uint8_t *>(frame.pixels.data());
    }
    const auto offset = static_cast<off_t>(index) * static_cast<off_t>(frameBytes);
    size_t done = 0;
    while (index >= 0 && index < frames_ && done < frameBytes) {
        const ssize_t n =
            pread(fileno(file_.get()), bytes + done, frameBytes - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != frameBytes) throw Error("cannot read " + path_ + ": frame " + std::to_string(index) + " is missing");
    if (layout_ == RawLayout::Planar) {
        frame = fromPlanar(planar.data(), width_, height_, width_);
        return;
    }
    // The words hold the file's bytes in storage order (key, Cb, Cr, luma),
    // a little-endian word's: only a big-endian machine reorders them.
    if constexpr (std::endian::native != std::endian::little)
        for (uint32_t &p : frame.pixels) {
            uint8_t b[4];
            std::memcpy(b, &p, 4);
            p = packPixel(b[0], b[1], b[2], b[3]);
        }
}

std::vector<uint8_t> rawBytes(RawLayout layout, const Frame &frame, const std::string &name) {
    std::vector<uint8_t> bytes;
    if (layout == RawLayout::Planar) {
        checkRawWidth(layout, frame.width, name);
        bytes = toPlanar(frame, frame.width);
    } else {
        bytes.resize(frame.pixels.size() * 4);
        toPackedBytes(frame, bytes.data());
    }
    return bytes;
}

} // namespace opkit
