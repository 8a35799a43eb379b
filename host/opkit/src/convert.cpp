// The plain rows (the reference every vector row matches), the choice of
// row functions for the processor and the picture loops.
#include "opkit/convert.h"

#include "coefficients.h"
#include "convert_rows.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace opkit {
namespace detail {

// Each sum stays in 16.16 until one final rounding. White in BT.601: the luma weights sum to
// 56284, x 255 is 14352420, which rounds to 219, and 16 + 219 gives 235. Alpha passes through
// unchanged as the key.
void rgbaToPackedPlain(Matrix matrix, const Rgba *in, uint32_t *out, size_t count) {
    const Coefficients &c = coefficients(matrix);
    for (size_t i = 0; i < count; ++i) {
        const int32_t r = in[i].r, g = in[i].g, b = in[i].b;
        const int32_t y = 16 + round16(c.yr * r + c.yg * g + c.yb * b);
        const int32_t u = 128 + round16(c.ur * r + c.ug * g + c.ub * b);
        const int32_t v = 128 + round16(c.vr * r + c.vg * g + c.vb * b);
        out[i] = packPixel(in[i].a, clampByte(u), clampByte(v), clampByte(y));
    }
}

// The scaled luma stays in 16.16 and is rounded only after the colour terms are added, so each
// channel is rounded once. The clamp is needed because packed words can hold values outside studio
// range: a neutral luma of 255 gives 239 x 76309, which rounds to 278 and is held to 255, and luma
// below 16 would come out negative.
void packedToRgbaPlain(Matrix matrix, const uint32_t *in, Rgba *out, size_t count) {
    const Coefficients &c = coefficients(matrix);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = in[i];
        const int32_t y = (lumaOf(pixel) - 16) * c.y;
        const int32_t u = cbOf(pixel) - 128;
        const int32_t v = crOf(pixel) - 128;
        out[i] = Rgba{clampByte(round16(y + c.rv * v)), clampByte(round16(y + c.gu * u + c.gv * v)),
                      clampByte(round16(y + c.bu * u)), keyOf(pixel)};
    }
}

void planesToPackedPlain(const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, const uint8_t *alpha,
                         int32_t shiftX, uint32_t *out, size_t count) {
    for (size_t x = 0; x < count; ++x) {
        // With shiftX 1, pixels 4 and 5 both read sample 2: the sample is repeated, not
        // interpolated. Null planes stand for an opaque key and neutral colour, which is how grey
        // pictures and those without alpha come through the same row.
        const size_t c = x >> shiftX;
        out[x] = packPixel(alpha ? alpha[x] : 255, cb ? cb[c] : 128, cr ? cr[c] : 128, luma[x]);
    }
}

void lumaOfRowPlain(const uint32_t *in, uint8_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = lumaOf(in[i]);
}

void keyOfRowPlain(const uint32_t *in, uint8_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = keyOf(in[i]);
}

// Each output sample is the rounded mean over one or two pixel rows. `rows` must be 1 or 2: 0
// would divide by zero, and every row after the first is taken from row1. With `rows` 1, row1 is
// not read.
void chromaRowPlain(const uint32_t *row0, const uint32_t *row1, int32_t rows, int32_t shiftX, uint8_t *cb, uint8_t *cr,
                    size_t count) {
    // Rounded up so that an odd last pixel gets a sample of its own: 5 pixels at shiftX 1 give (5
    // + 1) >> 1 = 3 samples, the last covering pixel 4 alone.
    const size_t samples = (count + (size_t{1} << shiftX) - 1) >> shiftX;
    for (size_t cx = 0; cx < samples; ++cx) {
        const size_t from = cx << shiftX, to = std::min(count, (cx + 1) << shiftX);
        int32_t sumU = 0, sumV = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const uint32_t *row = r == 0 ? row0 : row1;
            for (size_t x = from; x < to; ++x) {
                sumU += cbOf(row[x]);
                sumV += crOf(row[x]);
            }
        }
        // The divisor counts the pixels actually summed, so an edge sample is not darkened by
        // absent neighbours. Adding n / 2 rounds to the nearest: a sum of 403 over 4 pixels gives
        // 405 / 4 = 101.
        const int32_t n = rows * static_cast<int32_t>(to - from);
        cb[cx] = static_cast<uint8_t>((sumU + n / 2) / n);
        cr[cx] = static_cast<uint8_t>((sumV + n / 2) / n);
    }
}

// `width` must be at least 1, since width - 1 wraps round at 0 and the column limit is lost.
// paddedWidth must be a multiple of 16: the loop writes luma in twos and chroma in whole groups of
// 16. Columns past the last repeat it, so with width 5 the pair at x = 4 and every later pair read
// pixel 4 twice.
void packedToPlanarPlain(const uint32_t *in, size_t width, uint8_t *luma, uint8_t *chroma, size_t paddedWidth) {
    const size_t lastColumn = width - 1;
    for (size_t x = 0; x < paddedWidth; x += 2) {
        const uint32_t first = in[std::min(x, lastColumn)];
        const uint32_t second = in[std::min(x + 1, lastColumn)];
        luma[x] = lumaOf(first);
        luma[x + 1] = lumaOf(second);
        // Pair k of a group of 16: Cb at byte k, Cr at byte 8 + k.
        uint8_t *group = chroma + x / 16 * 16;
        // Pixels 20 and 21 are pair 2 of the group at byte 16, so their Cb goes to byte 18 and
        // their Cr to byte 26.
        const size_t pair = x % 16 / 2;
        group[pair] = static_cast<uint8_t>((cbOf(first) + cbOf(second) + 1) / 2);
        group[8 + pair] = static_cast<uint8_t>((crOf(first) + crOf(second) + 1) / 2);
    }
}

void planarToPackedPlain(const uint8_t *luma, const uint8_t *chroma, const uint32_t *keys, uint32_t *out,
                         size_t count) {
    // Both pixels of a pair take the same colour differences, so this does not undo the averaging
    // of packedToPlanarPlain. `count` may stop short of the padded width, even in the middle of a
    // group.
    for (size_t x = 0; x < count; ++x) {
        const uint8_t *group = chroma + x / 16 * 16;
        const size_t pair = x % 16 / 2;
        out[x] = packPixel(keys ? keyOf(keys[x]) : 255, group[pair], group[8 + pair], luma[x]);
    }
}

constexpr ConvertRows plainRows = {rgbaToPackedPlain, packedToRgbaPlain, planesToPackedPlain, lumaOfRowPlain,
                                   keyOfRowPlain,     chromaRowPlain,    packedToPlanarPlain, planarToPackedPlain};

} // namespace detail

namespace {

Isa chooseIsa() {
    Isa best = Isa::Plain;
    if (isaAvailable(Isa::Avx2)) best = Isa::Avx2;
    else if (isaAvailable(Isa::Sse2)) best = Isa::Sse2;
    // The variable can pick a slower set than the best one, for instance "plain" on an AVX2
    // machine. A name that matches none of the three exactly, or one whose rows are unavailable
    // here, is ignored and the best set stands.
    if (const char *name = std::getenv("OPKIT_ISA")) {
        for (Isa isa : {Isa::Plain, Isa::Sse2, Isa::Avx2})
            if (std::strcmp(name, isaName(isa)) == 0 && isaAvailable(isa)) return isa;
    }
    return best;
}

} // namespace

bool isaAvailable(Isa isa) {
    switch (isa) {
    case Isa::Plain: return true;
    case Isa::Sse2: return detail::sse2Rows() != nullptr;
    case Isa::Avx2: return detail::avx2Rows() != nullptr;
    }
    return false;
}

Isa activeIsa() {
    // Chosen at the first call and kept for the life of the process, so a later change to
    // OPKIT_ISA has no effect. The language makes this initialisation safe when several threads
    // arrive at once.
    static const Isa isa = chooseIsa();
    return isa;
}

const char *isaName(Isa isa) {
    switch (isa) {
    case Isa::Plain: return "plain";
    case Isa::Sse2: return "sse2";
    case Isa::Avx2: return "avx2";
    }
    return "plain";
}

const ConvertRows &convertRows(Isa isa) {
    const ConvertRows *rows = nullptr;
    if (isa == Isa::Sse2) rows = detail::sse2Rows();
    if (isa == Isa::Avx2) rows = detail::avx2Rows();
    // Asking for an unavailable set falls back to the plain rows, so the caller gets a usable
    // table without checking isaAvailable first.
    return rows ? *rows : detail::plainRows;
}

const ConvertRows &activeRows() {
    static const ConvertRows &rows = convertRows(activeIsa());
    return rows;
}

void rgbaToPacked(Matrix matrix, const Rgba *in, size_t inPitch, uint32_t *out, size_t outPitch, int32_t width,
                  int32_t height) {
    // Must come before the casts: a negative size would turn into a huge size_t. Both pitches
    // count pixels, not bytes.
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    // Contiguous rows are one long row.
    if (inPitch == w && outPitch == w)
        return activeRows().rgbaToPacked(matrix, in, out, w * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y, in += inPitch, out += outPitch) activeRows().rgbaToPacked(matrix, in, out, w);
}

void packedToRgba(Matrix matrix, const uint32_t *in, size_t inPitch, Rgba *out, size_t outPitch, int32_t width,
                  int32_t height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    if (inPitch == w && outPitch == w)
        return activeRows().packedToRgba(matrix, in, out, w * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y, in += inPitch, out += outPitch) activeRows().packedToRgba(matrix, in, out, w);
}

namespace {

// The planes of a contiguous frame as YUV4MPEG2 lays them out.
PlaneRows contiguous(const PlaneLayout &layout, const uint8_t *planes) {
    // Planes follow one another as luma, Cb, Cr, alpha. For a 4 x 4 picture with 2 x 2 chroma, Cb
    // starts at byte 16, Cr at 20 and alpha at 24.
    const size_t w = static_cast<size_t>(layout.width), cw = static_cast<size_t>(layout.chromaWidth());
    const size_t lumaBytes = w * static_cast<size_t>(layout.height);
    const size_t chromaBytes = cw * static_cast<size_t>(layout.chromaHeight());
    PlaneRows rows;
    rows.plane[0] = planes;
    rows.pitch[0] = w;
    if (layout.colour) {
        rows.plane[1] = planes + lumaBytes;
        rows.plane[2] = planes + lumaBytes + chromaBytes;
        rows.pitch[1] = rows.pitch[2] = cw;
    }
    if (layout.alpha) {
        // chromaBytes is counted whether or not layout.colour is set, so alpha directly follows
        // luma in a grey picture only when the layout reports an empty chroma plane.
        rows.plane[3] = planes + lumaBytes + 2 * chromaBytes;
        rows.pitch[3] = w;
    }
    return rows;
}

// Lets the encoder share the plane arithmetic of contiguous(). Casting const away is valid only
// because its caller passes in planes that were writable to begin with.
WritablePlaneRows writable(const PlaneRows &rows) {
    WritablePlaneRows out;
    for (int i = 0; i < 4; ++i) {
        out.plane[i] = const_cast<uint8_t *>(rows.plane[i]);
        out.pitch[i] = rows.pitch[i];
    }
    return out;
}

// Rows of 4:2:2 planes for one YUYV row at a time, on the stack while they
// fit (a 4K frame's rows do), else on the heap.
class RowScratch {
public:
    explicit RowScratch(size_t width) : chroma_((width + 1) / 2) {
        const size_t bytes = width + 2 * chroma_;
        // A row of 8192 pixels needs 8192 + 2 x 4096 = 16384 bytes and just fits the local array;
        // 8193 pixels need 16387 and go to the heap.
        if (bytes > sizeof local_) heap_.resize(bytes);
        luma = bytes > sizeof local_ ? heap_.data() : local_;
        cb = luma + width;
        cr = cb + chroma_;
    }
    size_t chroma() const { return chroma_; }
    uint8_t *luma, *cb, *cr;

private:
    size_t chroma_;
    // luma, cb and cr may point into this array, so a copied object would still point at the
    // storage of the one it was copied from. Use it in place.
    uint8_t local_[16384];
    std::vector<uint8_t> heap_;
};

} // namespace

void decodePlanes(const PlaneLayout &layout, const PlaneRows &planes, uint32_t *pixels, size_t pixelPitch,
                  const ConvertRows &rows) {
    const size_t w = static_cast<size_t>(layout.width);
    // Colour needs both planes; if either is missing, the row function receives null for both and
    // fills in neutral values.
    const bool colour = planes.plane[1] && planes.plane[2];
    for (int32_t y = 0; y < layout.height; ++y) {
        // At shiftY 1, pixel rows 2 and 3 both read chroma row 1, while luma and alpha advance
        // with every pixel row.
        const size_t row = static_cast<size_t>(y), chromaRow = static_cast<size_t>(y >> layout.shiftY);
        rows.planesToPacked(planes.plane[0] + row * planes.pitch[0],
                            colour ? planes.plane[1] + chromaRow * planes.pitch[1] : nullptr,
                            colour ? planes.plane[2] + chromaRow * planes.pitch[2] : nullptr,
                            planes.plane[3] ? planes.plane[3] + row * planes.pitch[3] : nullptr, layout.shiftX,
                            pixels + row * pixelPitch, w);
    }
}

void encodePlanes(const PlaneLayout &layout, const uint32_t *pixels, size_t pixelPitch, const WritablePlaneRows &planes,
                  const ConvertRows &rows) {
    const size_t w = static_cast<size_t>(layout.width);
    const auto lumaRows = [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            const size_t row = static_cast<size_t>(y);
            rows.lumaOfRow(pixels + row * pixelPitch, planes.plane[0] + row * planes.pitch[0], w);
            if (planes.plane[3]) rows.keyOfRow(pixels + row * pixelPitch, planes.plane[3] + row * planes.pitch[3], w);
        }
    };
    // Without colour planes there are no chroma rows to drive the loop below, so luma and alpha
    // are written for the whole height here.
    if (!planes.plane[1] || !planes.plane[2] || layout.chromaHeight() == 0) return lumaRows(0, layout.height);
    // A chroma row with the luma of the pixel rows it covers (1 << shiftY,
    // fewer at an odd last row), so that those rows are read from memory
    // once, not once for each plane.
    for (int32_t cy = 0; cy < layout.chromaHeight(); ++cy) {
        // For height 5 at shiftY 1, chroma row 2 covers pixel row 4 alone, because the bottom is
        // held to 5 instead of 6.
        const int32_t top = cy << layout.shiftY, bottom = std::min(layout.height, (cy + 1) << layout.shiftY);
        lumaRows(top, bottom);
        const uint32_t *row0 = pixels + static_cast<size_t>(top) * pixelPitch;
        const size_t at = static_cast<size_t>(cy);
        // When only one pixel row is covered, the second pointer repeats the first and so does not
        // point past the picture.
        rows.chromaRow(row0, row0 + (bottom - top > 1 ? pixelPitch : 0), bottom - top, layout.shiftX,
                       planes.plane[1] + at * planes.pitch[1], planes.plane[2] + at * planes.pitch[2], w);
    }
}

void decodePlanes(const PlaneLayout &layout, const uint8_t *planes, uint32_t *pixels, const ConvertRows &rows) {
    decodePlanes(layout, contiguous(layout, planes), pixels, static_cast<size_t>(layout.width), rows);
}

void encodePlanes(const PlaneLayout &layout, const uint32_t *pixels, uint8_t *planes, const ConvertRows &rows) {
    encodePlanes(layout, pixels, static_cast<size_t>(layout.width), writable(contiguous(layout, planes)), rows);
}

namespace {

// A word as four bytes in memory from the lowest up, and back: the same on a
// little-endian machine.
constexpr uint32_t littleEndian(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) return word;
    // Reversing the bytes is its own inverse, so the one function serves both loading and storing:
    // 0x11223344 becomes 0x44332211, and back.
    return (word >> 24) | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | word << 24;
}

// One row of packed 4:2:2 to packed words without an alpha plane: each
// group of four bytes gives its two pixels, opaque. Written for the
// vectoriser (whole words in, whole words out); the same words as the
// plane rows give.
void yuyvRowToPacked(const uint8_t *in, uint32_t *out, size_t width) {
    const size_t pairs = width / 2;
    for (size_t g = 0; g < pairs; ++g) {
        uint32_t group;
        // memcpy because the row may start at any address, and a direct 32-bit read would need
        // alignment.
        std::memcpy(&group, in + 4 * g, 4);
        group = littleEndian(group); // luma 0, Cb, luma 1, Cr from the lowest byte up
        // Cb already sits in its place, Cr moves down one byte, and the low byte is the opaque
        // key. Input bytes 10 20 30 40 (hex) form the group 0x40302010 and the shared colour
        // 0x004020FF, giving the pixels 0x104020FF and 0x304020FF.
        const uint32_t colour = 0xFFu | (group & 0xFF00u) | ((group >> 8) & 0xFF0000u);
        out[2 * g] = colour | group << 24;
        out[2 * g + 1] = colour | (group << 8 & 0xFF000000u);
    }
    // An odd width still takes a whole last group of four bytes, so each input row must hold 4 x
    // ((width + 1) / 2) bytes. The second luma of that group is ignored.
    if (width % 2) {
        const uint8_t *last = in + 4 * pairs;
        out[width - 1] = packPixel(255, last[1], last[3], last[0]);
    }
}

// One row of packed words to packed 4:2:2: each pair's luma, and the
// rounded mean of its two colour differences (of the one pixel of an odd
// width's last group, whose second luma repeats the first).
void packedRowToYuyv(const uint32_t *in, uint8_t *out, size_t width) {
    const size_t pairs = width / 2;
    for (size_t g = 0; g < pairs; ++g) {
        const uint32_t first = in[2 * g], second = in[2 * g + 1];
        // Adding 1 before halving rounds halves up, as chromaRowPlain does for two pixels: 100 and
        // 101 give 101. The sum needs nine bits, hence the work on separated components.
        const uint32_t cb = (((first >> 8) & 0xFFu) + ((second >> 8) & 0xFFu) + 1) >> 1;
        const uint32_t cr = (((first >> 16) & 0xFFu) + ((second >> 16) & 0xFFu) + 1) >> 1;
        const uint32_t group = (first >> 24) | cb << 8 | (second >> 24) << 16 | cr << 24;
        const uint32_t stored = littleEndian(group);
        std::memcpy(out + 4 * g, &stored, 4);
    }
    if (width % 2) {
        const uint32_t last = in[width - 1];
        uint8_t *group = out + 4 * pairs;
        group[0] = group[2] = lumaOf(last);
        group[1] = cbOf(last);
        group[3] = crOf(last);
    }
}

} // namespace

void decodeYuyv(const uint8_t *yuyv, size_t pitch, const uint8_t *alpha, size_t alphaPitch, int32_t width,
                int32_t height, uint32_t *pixels, size_t pixelPitch, const ConvertRows &rows) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    // Without alpha the row is unpacked directly and `rows` is not used; the result does not
    // depend on which set was passed.
    if (!alpha) {
        for (int32_t y = 0; y < height; ++y)
            yuyvRowToPacked(yuyv + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * pixelPitch, w);
        return;
    }
    // With alpha, each row is first split into 4:2:2 planes so that planesToPacked can merge the
    // keys in. One scratch serves every row, since each pass overwrites it completely.
    RowScratch scratch(w);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *in = yuyv + static_cast<size_t>(y) * pitch;
        for (size_t x = 0; x < w; ++x) scratch.luma[x] = in[2 * x];
        // The count is rounded up for an odd width: 5 pixels have 3 samples, the last Cb at byte 9
        // and the last Cr at byte 11.
        for (size_t c = 0; c < scratch.chroma(); ++c) {
            scratch.cb[c] = in[4 * c + 1];
            scratch.cr[c] = in[4 * c + 3];
        }
        rows.planesToPacked(scratch.luma, scratch.cb, scratch.cr, alpha + static_cast<size_t>(y) * alphaPitch, 1,
                            pixels + static_cast<size_t>(y) * pixelPitch, w);
    }
}

void encodeYuyv(const uint32_t *pixels, size_t pixelPitch, int32_t width, int32_t height, uint8_t *yuyv, size_t pitch,
                uint8_t *alpha, size_t alphaPitch, const ConvertRows &rows) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t *in = pixels + static_cast<size_t>(y) * pixelPitch;
        packedRowToYuyv(in, yuyv + static_cast<size_t>(y) * pitch, w);
        // YUYV has no room for keys, so they go to a plane of their own, or are dropped when
        // `alpha` is null. pixelPitch counts words, while `pitch` and alphaPitch count bytes.
        if (alpha) rows.keyOfRow(in, alpha + static_cast<size_t>(y) * alphaPitch, w);
    }
}

} // namespace opkit
