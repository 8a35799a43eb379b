// The plain rows (the reference every vector row matches), the choice of
// row functions for the processor and the picture loops.
#include "opkit/convert.h"

#include "coefficients.h"
#include "convert_rows.h"

#include <cstdlib>
#include <cstring>

namespace opkit {
namespace detail {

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

void chromaRowPlain(const uint32_t *row0, const uint32_t *row1, int32_t rows, int32_t shiftX, uint8_t *cb, uint8_t *cr,
                    size_t count) {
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
        const int32_t n = rows * static_cast<int32_t>(to - from);
        cb[cx] = static_cast<uint8_t>((sumU + n / 2) / n);
        cr[cx] = static_cast<uint8_t>((sumV + n / 2) / n);
    }
}

void packedToPlanarPlain(const uint32_t *in, size_t width, uint8_t *luma, uint8_t *chroma, size_t paddedWidth) {
    const size_t lastColumn = width - 1;
    for (size_t x = 0; x < paddedWidth; x += 2) {
        const uint32_t first = in[std::min(x, lastColumn)];
        const uint32_t second = in[std::min(x + 1, lastColumn)];
        luma[x] = lumaOf(first);
        luma[x + 1] = lumaOf(second);
        // Pair k of a group of 16: Cb at byte k, Cr at byte 8 + k.
        uint8_t *group = chroma + x / 16 * 16;
        const size_t pair = x % 16 / 2;
        group[pair] = static_cast<uint8_t>((cbOf(first) + cbOf(second) + 1) / 2);
        group[8 + pair] = static_cast<uint8_t>((crOf(first) + crOf(second) + 1) / 2);
    }
}

void planarToPackedPlain(const uint8_t *luma, const uint8_t *chroma, const uint32_t *keys, uint32_t *out,
                         size_t count) {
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
    return rows ? *rows : detail::plainRows;
}

const ConvertRows &activeRows() {
    static const ConvertRows &rows = convertRows(activeIsa());
    return rows;
}

void rgbaToPacked(Matrix matrix, const Rgba *in, size_t inPitch, uint32_t *out, size_t outPitch, int32_t width,
                  int32_t height) {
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

void decodePlanes(const PlaneLayout &layout, const uint8_t *planes, uint32_t *pixels, const ConvertRows &rows) {
    const size_t w = static_cast<size_t>(layout.width), cw = static_cast<size_t>(layout.chromaWidth());
    const size_t lumaBytes = w * static_cast<size_t>(layout.height);
    const size_t chromaBytes = cw * static_cast<size_t>(layout.chromaHeight());
    const uint8_t *cb = planes + lumaBytes;
    const uint8_t *cr = cb + chromaBytes;
    const uint8_t *alpha = layout.alpha ? cr + chromaBytes : nullptr;
    for (int32_t y = 0; y < layout.height; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const size_t chromaRow = static_cast<size_t>(y >> layout.shiftY) * cw;
        rows.planesToPacked(planes + row, layout.colour ? cb + chromaRow : nullptr,
                            layout.colour ? cr + chromaRow : nullptr, alpha ? alpha + row : nullptr, layout.shiftX,
                            pixels + row, w);
    }
}

void encodePlanes(const PlaneLayout &layout, const uint32_t *pixels, uint8_t *planes, const ConvertRows &rows) {
    const size_t w = static_cast<size_t>(layout.width), cw = static_cast<size_t>(layout.chromaWidth());
    const size_t lumaBytes = w * static_cast<size_t>(layout.height);
    const size_t chromaBytes = cw * static_cast<size_t>(layout.chromaHeight());
    uint8_t *cb = planes + lumaBytes;
    uint8_t *cr = cb + chromaBytes;
    for (int32_t y = 0; y < layout.height; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        rows.lumaOfRow(pixels + row, planes + row, w);
        if (layout.alpha) rows.keyOfRow(pixels + row, cr + chromaBytes + row, w);
    }
    if (!layout.colour) return;
    for (int32_t cy = 0; cy < layout.chromaHeight(); ++cy) {
        // The pixel rows this chroma row covers: 1 << shiftY, fewer at an
        // odd last row.
        const int32_t top = cy << layout.shiftY, bottom = std::min(layout.height, (cy + 1) << layout.shiftY);
        const uint32_t *row0 = pixels + static_cast<size_t>(top) * w;
        const size_t at = static_cast<size_t>(cy) * cw;
        rows.chromaRow(row0, row0 + (bottom - top > 1 ? w : 0), bottom - top, layout.shiftX, cb + at, cr + at, w);
    }
}

} // namespace opkit
