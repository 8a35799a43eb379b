// PNG through libpng's classic interface. libpng reports errors by longjmp;
// the functions that call it keep every C++ object declared before setjmp,
// so a jump back skips no destructor.
#include "opkit/files.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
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
bool writeRows(FILE *file, int32_t width, int32_t height, bool opaque, png_bytep *rows, PngFailure &failure) {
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
    // Fast compression: outputs are working files, often many per run.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER); // drop the alpha byte of each row pixel
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void writePng(FILE *file, const RgbaImage &image, const std::string &name) {
    bool opaque = true;
    for (const Rgba &p : image.pixels) opaque = opaque && p.a == 255;
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
        rows[y] =
            reinterpret_cast<png_bytep>(const_cast<Rgba *>(image.pixels.data()) + static_cast<size_t>(y) * image.width);
    PngFailure failure{};
    if (!writeRows(file, image.width, image.height, opaque, rows.data(), failure))
        throw Error("cannot write " + name + ": " + (failure.message[0] ? failure.message : "out of memory"));
    if (std::fflush(file) != 0 || std::ferror(file)) throw writeFailure(name, errno);
}

} // namespace opkit
