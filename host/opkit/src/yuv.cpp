#include "opkit/yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace opkit {
namespace {

struct RangeTables {
    uint8_t studioLuma[256], studioChroma[256], fullLuma[256], fullChroma[256];
    RangeTables() {
        for (int v = 0; v < 256; ++v) {
            studioLuma[v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
            studioChroma[v] = static_cast<uint8_t>(128 + std::lround((v - 128) * 224.0 / 255.0));
            fullLuma[v] =
                static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround((v - 16) * 255.0 / 219.0)), 0, 255));
            fullChroma[v] = static_cast<uint8_t>(
                std::clamp(128 + static_cast<int>(std::lround((v - 128) * 255.0 / 224.0)), 0, 255));
        }
    }
};
const RangeTables tables;

// The AYUV picture as one run of words: alpha, Y', Cb and Cr of each pixel
// in consecutive bytes, four bytes a pixel, no subsampling.
bool isAyuv(const YuvPicture &p) {
    const auto &a = p.alpha;
    return a.data && p.colour && a.step == 4 && p.luma.step == 4 && p.cb.step == 4 && p.cr.step == 4 &&
           p.luma.data == a.data + 1 && p.cb.data == a.data + 2 && p.cr.data == a.data + 3 &&
           p.luma.stride == a.stride && p.cb.stride == a.stride && p.cr.stride == a.stride && p.shiftX == 0 &&
           p.shiftY == 0 && !p.fullRange && reinterpret_cast<uintptr_t>(a.data) % alignof(uint32_t) == 0 &&
           a.stride % 4 == 0;
}

// `count` samples of a row as contiguous bytes: the row itself where its
// samples are contiguous and need no range change, else gathered into
// `into` through `table` (null: as they are).
const uint8_t *gather(const uint8_t *row, int32_t step, const uint8_t *table, size_t count, uint8_t *into) {
    if (step == 1 && !table) return row;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t v = row[i * static_cast<size_t>(step)];
        into[i] = table ? table[v] : v;
    }
    return into;
}

// Contiguous bytes `from` into a row of samples `step` apart through
// `table`; nothing to do when `from` is the row.
void scatter(const uint8_t *from, uint8_t *row, int32_t step, const uint8_t *table, size_t count) {
    if (from == row) return;
    for (size_t i = 0; i < count; ++i) row[i * static_cast<size_t>(step)] = table ? table[from[i]] : from[i];
}

uint8_t *rowOf(const YuvPicture::Samples &s, int32_t y) { return s.data + static_cast<ptrdiff_t>(y) * s.stride; }

// Four-byte pixels rearranged: byte k of each pixel out is byte from[k] of
// the pixel in, or 255 where from[k] is -1. Shifts and masks of whole
// words, the same for every pixel, which the vectoriser turns into a few
// instructions for many pixels at a time (the words are little-endian, byte
// 0 lowest).
void shuffleRow(const uint8_t *in, uint8_t *out, size_t count, const int32_t (&from)[4]) {
    uint32_t fill = 0, shift[4], mask[4];
    for (int k = 0; k < 4; ++k) {
        shift[k] = from[k] < 0 ? 0u : 8u * static_cast<uint32_t>(from[k]);
        mask[k] = from[k] < 0 ? 0u : 0xFFu;
        if (from[k] < 0) fill |= 0xFFu << (8 * k);
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, in + 4 * i, 4);
        const uint32_t o = fill | ((w >> shift[0]) & mask[0]) | (((w >> shift[1]) & mask[1]) << 8) |
                           (((w >> shift[2]) & mask[2]) << 16) | (((w >> shift[3]) & mask[3]) << 24);
        std::memcpy(out + 4 * i, &o, 4);
    }
}

// Studio-range R'G'B' to full range or back, in place: each colour byte of
// R'G'B'A pixels through `table`, alpha as it is.
void rangeRow(Rgba *pixels, size_t count, const uint8_t *table) {
    for (size_t i = 0; i < count; ++i)
        pixels[i] = Rgba{table[pixels[i].r], table[pixels[i].g], table[pixels[i].b], pixels[i].a};
}

// Full-range R'G'B' in r, g, b, a order, whose rows go to the R'G'B'A rows
// as they are; any other is staged a row at a time in `scratch`.
bool isRgba(const YuvPicture &p) {
    const YuvPicture::Rgb &c = p.rgb;
    return c.red == 0 && c.green == 1 && c.blue == 2 && c.alpha == 3 && p.fullRange;
}

void rgbToPacked(const YuvPicture &p, uint32_t *out, size_t outPitch, YuvScratch &scratch, const ConvertRows &rows) {
    const YuvPicture::Rgb &c = p.rgb;
    const size_t w = static_cast<size_t>(p.width);
    const bool asTheyAre = isRgba(p);
    scratch.bytes.resize(asTheyAre ? 0 : 4 * w);
    auto *staged = reinterpret_cast<Rgba *>(scratch.bytes.data());
    const int32_t order[4] = {c.red, c.green, c.blue, c.alpha};
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *row = c.data + static_cast<ptrdiff_t>(y) * c.stride;
        if (!asTheyAre) {
            shuffleRow(row, scratch.bytes.data(), w, order);
            if (!p.fullRange) rangeRow(staged, w, tables.fullLuma);
        }
        rows.rgbaToPacked(c.matrix, asTheyAre ? reinterpret_cast<const Rgba *>(row) : staged, out + y * outPitch, w);
    }
}

void packedToRgb(const uint32_t *in, size_t inPitch, const YuvPicture &p, YuvScratch &scratch,
                 const ConvertRows &rows) {
    const YuvPicture::Rgb &c = p.rgb;
    const size_t w = static_cast<size_t>(p.width);
    const bool asTheyAre = isRgba(p);
    scratch.bytes.resize(asTheyAre ? 0 : 4 * w);
    auto *staged = reinterpret_cast<Rgba *>(scratch.bytes.data());
    // Where each byte of the picture's pixels comes from in R'G'B'A: the
    // byte none of the three colours takes (offsets 0..3 add up to 6) holds
    // alpha, or 255 where the picture has none.
    int32_t order[4];
    order[c.red] = 0;
    order[c.green] = 1;
    order[c.blue] = 2;
    order[6 - c.red - c.green - c.blue] = c.alpha < 0 ? -1 : 3;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t *row = c.data + static_cast<ptrdiff_t>(y) * c.stride;
        if (asTheyAre) {
            rows.packedToRgba(c.matrix, in + y * inPitch, reinterpret_cast<Rgba *>(row), w);
            continue;
        }
        rows.packedToRgba(c.matrix, in + y * inPitch, staged, w);
        if (!p.fullRange) rangeRow(staged, w, tables.studioLuma);
        shuffleRow(scratch.bytes.data(), row, w, order);
    }
}

// Rows top .. top + count - 1 of the picture as a picture of their own;
// `top` is a multiple of the colour differences' rows (1 << shiftY) unless
// `count` is 1.
YuvPicture bandOf(const YuvPicture &p, int32_t top, int32_t count) {
    YuvPicture band = p;
    band.height = count;
    if (p.rgb.data) {
        band.rgb.data = p.rgb.data + static_cast<ptrdiff_t>(top) * p.rgb.stride;
        return band;
    }
    band.luma.data = rowOf(p.luma, top);
    if (p.alpha.data) band.alpha.data = rowOf(p.alpha, top);
    if (p.colour) {
        band.cb.data = rowOf(p.cb, top >> p.shiftY);
        band.cr.data = rowOf(p.cr, top >> p.shiftY);
    }
    return band;
}

// Row y's keys as the low bytes of packed words at `out`: the picture's
// alpha samples; false (nothing written) when it has none.
bool keysOf(const YuvPicture &p, int32_t y, uint32_t *out) {
    const uint8_t *alpha = nullptr;
    size_t step = 0;
    if (p.rgb.data && p.rgb.alpha >= 0) {
        alpha = p.rgb.data + static_cast<ptrdiff_t>(y) * p.rgb.stride + p.rgb.alpha;
        step = 4;
    } else if (!p.rgb.data && p.alpha.data) {
        alpha = rowOf(p.alpha, y);
        step = static_cast<size_t>(p.alpha.step);
    }
    if (!alpha) return false;
    for (size_t x = 0; x < static_cast<size_t>(p.width); ++x) out[x] = alpha[x * step];
    return true;
}

} // namespace

uint8_t studioLuma(uint8_t full) { return tables.studioLuma[full]; }
uint8_t studioChroma(uint8_t full) { return tables.studioChroma[full]; }
uint8_t fullLuma(uint8_t studio) { return tables.fullLuma[studio]; }
uint8_t fullChroma(uint8_t studio) { return tables.fullChroma[studio]; }

// Shifts and masks of whole words, which the vectoriser turns into a few
// instructions for many pixels at a time.
void ayuvToPackedRow(const uint32_t *in, uint32_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = in[i]; // alpha | Y' << 8 | Cb << 16 | Cr << 24
        out[i] = (w & 0xFFu) | ((w >> 8) & 0x00FFFF00u) | ((w & 0xFF00u) << 16);
    }
}

void packedToAyuvRow(const uint32_t *in, uint32_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = in[i]; // key | Cb << 8 | Cr << 16 | luma << 24
        out[i] = (p & 0xFFu) | ((p >> 16) & 0xFF00u) | ((p << 8) & 0xFFFF0000u);
    }
}

void yuvToPacked(const YuvPicture &p, uint32_t *out, size_t outPitch, YuvScratch &scratch, const ConvertRows &rows) {
    if (p.width <= 0 || p.height <= 0) return;
    if (p.rgb.data) {
        rgbToPacked(p, out, outPitch, scratch, rows);
        return;
    }
    const size_t w = static_cast<size_t>(p.width);
    if (isAyuv(p)) {
        for (int32_t y = 0; y < p.height; ++y)
            ayuvToPackedRow(reinterpret_cast<const uint32_t *>(rowOf(p.alpha, y)), out + y * outPitch, w);
        return;
    }
    const size_t cw = p.colour ? (w + (size_t{1} << p.shiftX) - 1) >> p.shiftX : 0;
    scratch.bytes.resize(2 * w + 2 * cw);
    uint8_t *lumaRow = scratch.bytes.data(), *alphaRow = lumaRow + w, *cbRow = alphaRow + w, *crRow = cbRow + cw;
    const uint8_t *lumaTable = p.fullRange ? tables.studioLuma : nullptr;
    const uint8_t *chromaTable = p.fullRange ? tables.studioChroma : nullptr;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *luma = gather(rowOf(p.luma, y), p.luma.step, lumaTable, w, lumaRow);
        const uint8_t *alpha = p.alpha.data ? gather(rowOf(p.alpha, y), p.alpha.step, nullptr, w, alphaRow) : nullptr;
        const uint8_t *cb = nullptr, *cr = nullptr;
        if (p.colour) {
            cb = gather(rowOf(p.cb, y >> p.shiftY), p.cb.step, chromaTable, cw, cbRow);
            cr = gather(rowOf(p.cr, y >> p.shiftY), p.cr.step, chromaTable, cw, crRow);
        }
        rows.planesToPacked(luma, cb, cr, alpha, p.shiftX, out + y * outPitch, w);
    }
}

void packedToYuv(const uint32_t *in, size_t inPitch, const YuvPicture &p, YuvScratch &scratch,
                 const ConvertRows &rows) {
    if (p.width <= 0 || p.height <= 0) return;
    if (p.rgb.data) {
        packedToRgb(in, inPitch, p, scratch, rows);
        return;
    }
    const size_t w = static_cast<size_t>(p.width);
    if (isAyuv(p)) {
        for (int32_t y = 0; y < p.height; ++y)
            packedToAyuvRow(in + y * inPitch, reinterpret_cast<uint32_t *>(rowOf(p.alpha, y)), w);
        return;
    }
    const size_t cw = p.colour ? (w + (size_t{1} << p.shiftX) - 1) >> p.shiftX : 0;
    scratch.bytes.resize(w + 2 * cw);
    uint8_t *staged = scratch.bytes.data(), *cbRow = staged + w, *crRow = cbRow + cw;
    const uint8_t *lumaTable = p.fullRange ? tables.fullLuma : nullptr;
    const uint8_t *chromaTable = p.fullRange ? tables.fullChroma : nullptr;
    // A row written straight into the picture where its samples are
    // contiguous and keep their range, else staged and scattered.
    const auto direct = [](const YuvPicture::Samples &s, const uint8_t *table) { return s.step == 1 && !table; };
    const auto lumaAndKey = [&](int32_t y) {
        const uint32_t *row = in + y * inPitch;
        uint8_t *luma = rowOf(p.luma, y);
        uint8_t *target = direct(p.luma, lumaTable) ? luma : staged;
        rows.lumaOfRow(row, target, w);
        scatter(target, luma, p.luma.step, lumaTable, w);
        if (p.alpha.data) {
            uint8_t *alpha = rowOf(p.alpha, y);
            target = direct(p.alpha, nullptr) ? alpha : staged;
            rows.keyOfRow(row, target, w);
            scatter(target, alpha, p.alpha.step, nullptr, w);
        }
    };
    if (!p.colour) {
        for (int32_t y = 0; y < p.height; ++y) lumaAndKey(y);
        return;
    }
    // Row by row of colour differences, each after the luma of the pixel
    // rows it covers, so that those rows are read again while in the cache.
    const int32_t chromaHeight = (p.height + (1 << p.shiftY) - 1) >> p.shiftY;
    for (int32_t cy = 0; cy < chromaHeight; ++cy) {
        // The pixel rows this chroma row covers: 1 << shiftY, fewer at an
        // odd last row.
        const int32_t top = cy << p.shiftY, bottom = std::min(p.height, (cy + 1) << p.shiftY);
        for (int32_t y = top; y < bottom; ++y) lumaAndKey(y);
        const uint32_t *row0 = in + top * inPitch;
        const uint32_t *row1 = bottom - top > 1 ? row0 + inPitch : row0;
        uint8_t *cb = rowOf(p.cb, cy), *cr = rowOf(p.cr, cy);
        uint8_t *cbTarget = direct(p.cb, chromaTable) ? cb : cbRow;
        uint8_t *crTarget = direct(p.cr, chromaTable) ? cr : crRow;
        rows.chromaRow(row0, row1, bottom - top, p.shiftX, cbTarget, crTarget, w);
        scatter(cbTarget, cb, p.cb.step, chromaTable, cw);
        scatter(crTarget, cr, p.cr.step, chromaTable, cw);
    }
}

void yuvToPlanar(const YuvPicture &p, uint8_t *luma, uint8_t *chroma, size_t paddedWidth, YuvScratch &scratch,
                 const ConvertRows &rows) {
    if (p.width <= 0 || p.height <= 0) return;
    const size_t w = static_cast<size_t>(p.width);
    scratch.words.resize(w);
    uint32_t *packed = scratch.words.data();
    for (int32_t y = 0; y < p.height; ++y) {
        yuvToPacked(bandOf(p, y, 1), packed, w, scratch, rows);
        const size_t row = static_cast<size_t>(y) * paddedWidth;
        rows.packedToPlanar(packed, w, luma + row, chroma + row, paddedWidth);
    }
}

void planarToYuv(const uint8_t *luma, const uint8_t *chroma, size_t paddedWidth, const YuvPicture *keys,
                 const YuvPicture &p, YuvScratch &scratch, const ConvertRows &rows) {
    if (p.width <= 0 || p.height <= 0) return;
    const size_t w = static_cast<size_t>(p.width);
    // A band of the rows one row of colour differences covers, packed, then
    // out through packedToYuv while it is in the cache.
    const int32_t band = p.colour && !p.rgb.data ? 1 << p.shiftY : 1;
    scratch.words.resize(static_cast<size_t>(band) * w);
    scratch.keys.resize(keys ? w : 0);
    uint32_t *packed = scratch.words.data();
    for (int32_t top = 0; top < p.height; top += band) {
        const int32_t count = std::min(band, p.height - top);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t y = top + i;
            const uint32_t *rowKeys = keys && keysOf(*keys, y, scratch.keys.data()) ? scratch.keys.data() : nullptr;
            const size_t row = static_cast<size_t>(y) * paddedWidth;
            rows.planarToPacked(luma + row, chroma + row, rowKeys, packed + static_cast<size_t>(i) * w, w);
        }
        packedToYuv(packed, w, bandOf(p, top, count), scratch, rows);
    }
}

} // namespace opkit
