// PNG through libpng's classic interface. libpng reports errors by longjmp;
// the functions that call it keep every C++ object declared before setjmp,
// so a jump back skips no destructor.
#include "opkit/files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace opkit {
namespace {

struct PngFailure {
    char message[256];
};

[[noreturn]] void onPngError(png_structp png, png_const_charp text) {
    auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", text ? text : "unknown libpng error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

} // namespace

void FileCloser::operator()(FILE *file) const {
    if (file && file != stdin && file != stdout && file != stderr) std::fclose(file);
}

File openFile(const std::string &path, const char *mode) {
    FILE *file = std::fopen(path.c_str(), mode);
    if (!file) throw Error("cannot open " + path + ": " + std::strerror(errno));
    return File(file);
}

namespace {
std::atomic<int64_t> limit{defaultPixelLimit};
} // namespace

void setPixelLimit(int64_t pixels) { limit = pixels; }
int64_t pixelLimit() { return limit; }

void checkPixelLimit(int32_t width, int32_t height, const std::string &name) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > limit)
        throw Error("cannot read " + name + ": " + std::to_string(width) + "x" + std::to_string(height) + " is " +
                    std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(limit.load()) +
                    " (--max-pixels N raises it)");
}

Error writeFailure(const std::string &name, int error) {
    if (error == EPIPE)
        return Error(name == "standard output" ? "the reader closed standard output"
                                               : "the reader of " + name + " went away");
    return Error("cannot write " + name + ": " + (error ? std::strerror(error) : "the write failed"));
}

bool hasPngSignature(const std::string &path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    png_byte signature[8];
    return std::fread(signature, 1, 8, file.get()) == 8 && png_sig_cmp(signature, 0, 8) == 0;
}

RgbaImage readPng(const std::string &path) {
    File file = openFile(path, "rb");
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw Error("cannot read " + path + ": not a PNG file");

    PngFailure failure{};
    RgbaImage image;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    if (!png) throw Error("cannot read " + path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw Error("cannot read " + path + ": damaged or truncated PNG (" +
                    (failure.message[0] ? failure.message : "out of memory") + ")");
    }
    png_init_io(png, file.get());
    png_set_sig_bytes(png, 8);
    // Allow pictures as wide as the records carry; larger ones are refused
    // below with the common message.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The size straight from IHDR, checked before the transformations and
    // png_read_update_info, which allocates a row buffer of the width
    // claimed: a 57-byte file may claim 2000000000 x 1.
    if (width > static_cast<png_uint_32>(maxExtent) || height > static_cast<png_uint_32>(maxExtent)) {
        png_destroy_read_struct(&png, &info, nullptr);
        checkExtent(static_cast<int32_t>(std::min<png_uint_32>(width, 0x7FFFFFFF)),
                    static_cast<int32_t>(std::min<png_uint_32>(height, 0x7FFFFFFF)), path);
    }
    if (static_cast<int64_t>(width) * height > pixelLimit()) {
        png_destroy_read_struct(&png, &info, nullptr);
        checkPixelLimit(static_cast<int32_t>(width), static_cast<int32_t>(height), path);
    }
    const int colourType = png_get_color_type(png, info);
    // Everything to 8-bit R'G'B'A, values as stored.
    png_set_scale_16(png);
    png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    const size_t total = static_cast<size_t>(width) * height;
    if (passes > 1) {
        // Interlaced: every pass fills rows all over the picture.
        image.pixels.resize(total);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = reinterpret_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * width);
        png_read_image(png, rows.data());
    } else {
        // Row by row into a buffer that grows with the rows that arrive
        // (doubling from 1 MiB), so that a truncated file claiming a huge
        // picture costs memory only for the rows it holds.
        for (png_uint_32 y = 0; y < height; ++y) {
            const size_t end = static_cast<size_t>(y + 1) * width;
            if (end > image.pixels.size())
                image.pixels.resize(std::min(total, std::max({end, 2 * image.pixels.size(), size_t{1} << 18})));
            png_read_row(png, reinterpret_cast<png_bytep>(image.pixels.data() + end - width), nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

namespace {

// The libpng part of writing; false after a libpng error. Only plain values
// live in this frame, so the jump back leaves nothing undestroyed.
bool writeRows(FILE *file, int32_t width, int32_t height, bool opaque, int level, png_bytep *rows,
               PngFailure &failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER); // drop the alpha byte of each row pixel
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool isOpaque(const RgbaImage &image) {
    return std::all_of(image.pixels.begin(), image.pixels.end(), [](const Rgba &p) { return p.a == 255; });
}

void encode(FILE *file, const RgbaImage &image, bool opaque, int level, const std::string &name) {
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
        rows[y] =
            reinterpret_cast<png_bytep>(const_cast<Rgba *>(image.pixels.data()) + static_cast<size_t>(y) * image.width);
    PngFailure failure{};
    if (!writeRows(file, image.width, image.height, opaque, level, rows.data(), failure))
        throw Error("cannot write " + name + ": " + (failure.message[0] ? failure.message : "out of memory"));
    if (std::fflush(file) != 0 || std::ferror(file)) throw writeFailure(name, errno);
}

// ---- Animated PNG: each frame encoded by libpng as a PNG of its own, whose
// chunks are then laid out as an APNG's: IHDR, acTL, then for each frame an
// fcTL and its image data (IDAT for the first, which viewers without APNG
// show; fdAT for the others), IEND.

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<Chunk> chunksOf(const std::vector<uint8_t> &png) {
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = static_cast<size_t>(png[at]) << 24 | static_cast<size_t>(png[at + 1]) << 16 |
                              static_cast<size_t>(png[at + 2]) << 8 | png[at + 3];
        if (at + 12 + length > png.size()) break;
        chunks.push_back({std::string(reinterpret_cast<const char *>(&png[at + 4]), 4),
                          std::vector<uint8_t>(png.begin() + static_cast<ptrdiff_t>(at + 8),
                                               png.begin() + static_cast<ptrdiff_t>(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

void put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putChunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &out[start], static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

struct Rectangle {
    int32_t x, y, width, height;
};

// The smallest rectangle holding every pixel where `frame` differs from
// `previous` (at least one pixel, so a repeated frame is a 1x1 update).
Rectangle changedArea(const RgbaImage &previous, const RgbaImage &frame) {
    int32_t left = frame.width, right = -1, top = frame.height, bottom = -1;
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x) {
            const size_t i = static_cast<size_t>(y) * frame.width + x;
            if (previous.pixels[i] == frame.pixels[i]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return {0, 0, 1, 1};
    return {left, top, right - left + 1, bottom - top + 1};
}

RgbaImage cut(const RgbaImage &image, const Rectangle &area) {
    RgbaImage part{area.width, area.height, {}};
    part.pixels.reserve(static_cast<size_t>(area.width) * area.height);
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
        const auto row = image.pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * image.width + area.x);
        part.pixels.insert(part.pixels.end(), row, row + area.width);
    }
    return part;
}

std::vector<uint8_t> encodeInMemory(const RgbaImage &image, bool opaque, const std::string &name) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&buffer, &size);
    if (!memory) throw Error("cannot write " + name + ": out of memory");
    try {
        encode(memory, image, opaque, 9, name);
    } catch (...) {
        std::fclose(memory);
        std::free(buffer);
        throw;
    }
    std::fclose(memory);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace

void writePng(FILE *file, const RgbaImage &image, const std::string &name, int level) {
    encode(file, image, isOpaque(image), level, name);
}

void writeAnimatedPng(FILE *file, const std::vector<RgbaImage> &frames, const std::vector<uint16_t> &delays,
                      const std::string &name) {
    if (frames.empty() || delays.size() != frames.size())
        throw Error("cannot write " + name + ": an animation needs frames and a delay for each");
    const bool opaque = std::all_of(frames.begin(), frames.end(), isOpaque);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].width != frames[0].width || frames[i].height != frames[0].height)
            throw Error("cannot write " + name + ": the frames of an animation must have one size");
        // Each frame after the first replaces only what changed; the rest
        // of the canvas stays as the frame before left it.
        const Rectangle area =
            i == 0 ? Rectangle{0, 0, frames[0].width, frames[0].height} : changedArea(frames[i - 1], frames[i]);
        const std::vector<Chunk> chunks =
            chunksOf(encodeInMemory(i == 0 ? frames[0] : cut(frames[i], area), opaque, name));
        if (i == 0) {
            putChunk(out, "IHDR", chunks.at(0).data);
            std::vector<uint8_t> control;
            put32(control, static_cast<uint32_t>(frames.size()));
            put32(control, 0); // loop forever
            putChunk(out, "acTL", control);
        }
        std::vector<uint8_t> control;
        put32(control, sequence++);
        put32(control, static_cast<uint32_t>(area.width));
        put32(control, static_cast<uint32_t>(area.height));
        put32(control, static_cast<uint32_t>(area.x));
        put32(control, static_cast<uint32_t>(area.y));
        put16(control, delays[i]);
        put16(control, 100);  // hundredths of a second
        control.push_back(0); // dispose: none, the canvas is kept
        control.push_back(0); // blend: source, the rectangle is replaced
        putChunk(out, "fcTL", control);
        for (const Chunk &chunk : chunks) {
            if (chunk.type != "IDAT") continue;
            if (i == 0) {
                putChunk(out, "IDAT", chunk.data);
                continue;
            }
            std::vector<uint8_t> data;
            put32(data, sequence++);
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
            putChunk(out, "fdAT", data);
        }
    }
    putChunk(out, "IEND", {});
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fflush(file) != 0)
        throw writeFailure(name, errno);
}

} // namespace opkit
