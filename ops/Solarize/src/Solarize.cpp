// Solarize: folds every colour channel of the picture with a tent curve
// (dark and bright both end dark-ish, mid-scale ends brightest). The planar
// 4:2:2 picture goes pair by pair into an RGB buffer, is folded there, and
// comes back into the same picture, which is handed back.
#include "op_frame.h"

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Solarize,v 1.0 2014/03/23 00:00:00 operators $";

op::TagList<0> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PLANAR},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Solarize", 0x0B5B};

// ---- Render -------------------------------------------------------------------

// One RGB buffer entry: R, G, B and a zero byte.
constexpr int32_t entryBytes = 4;

void planarPairToRgb(uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr, uint8_t *rgb);
void rgbPairToPlanar(const uint8_t *rgb, uint8_t &y0, uint8_t &y1, uint8_t &cb, uint8_t &cr);
void solarizeEntry(uint8_t *rgb);

// Walks the two planes pair by pair, 16 pixels a group: the luma cursor two
// bytes a pair, the chroma cursor one byte a pair (its Cr byte 8 further on)
// and 8 more after each group. No cursor moves at a row's end: rows follow
// one another in both planes, the width being a whole number of groups.
template <class PairStep>
void walkPairs(uint8_t *planes, int32_t width, int32_t height, uint8_t *buffer, PairStep pairStep) {
    uint8_t *luma = planes;
    uint8_t *chroma = planes + static_cast<ptrdiff_t>(width) * height;
    uint8_t *rgb = buffer;
    const int32_t groups = width / 16;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t group = 0; group < groups; ++group) {
            for (int32_t k = 0; k < 8; ++k, luma += 2, chroma += 1, rgb += 2 * entryBytes)
                pairStep(luma, chroma, chroma + 8, rgb);
            chroma += 8;
        }
}

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    uint32_t *buffer = op::allocPixels(static_cast<int64_t>(width) * height);
    if (!buffer) return op::failRender(logSite, {}, {picture});

    auto *planes = static_cast<uint8_t *>(picture->data);
    auto *rgb = reinterpret_cast<uint8_t *>(buffer);
    walkPairs(planes, width, height, rgb, [](uint8_t *luma, uint8_t *cb, uint8_t *cr, uint8_t *pair) {
        planarPairToRgb(luma[0], luma[1], *cb, *cr, pair);
    });
    // The entries the walk filled: all of them, the width being whole groups.
    const int64_t entries = height > 0 && width > 0 ? static_cast<int64_t>(width / 16 * 16) * height : 0;
    for (int64_t entry = 0; entry < entries; ++entry) solarizeEntry(rgb + entryBytes * entry);
    walkPairs(planes, width, height, rgb, [](uint8_t *luma, uint8_t *cb, uint8_t *cr, uint8_t *pair) {
        rgbPairToPlanar(pair, luma[0], luma[1], *cb, *cr);
    });

    std::free(buffer);
    return opPutField(picture);
}

// ---- Kernels ------------------------------------------------------------------

// The tent: 0..127 rise to 1..255, 128..255 fall from 255 to 1.
uint8_t fold(uint8_t x) { return static_cast<uint8_t>(x < 128 ? 2 * x + 1 : 511 - 2 * x); }

void solarizeEntry(uint8_t *rgb) {
    rgb[0] = fold(rgb[0]);
    rgb[1] = fold(rgb[1]);
    rgb[2] = fold(rgb[2]);
}

// A 16.16 channel value to a byte: nothing up to 65535, 255 above 0xFFFFFF,
// otherwise the integer part. No half unit is added before the cut.
uint8_t clipChannel(int32_t value16_16) {
    if (value16_16 <= 65535) return 0;
    if (value16_16 > 0xFFFFFF) return 255;
    return static_cast<uint8_t>(value16_16 >> 16);
}

void lumaChromaToRgb(int32_t lumaTerm, int32_t cbOffset, int32_t crOffset, uint8_t *rgb) {
    rgb[0] = clipChannel(lumaTerm + 143124 * crOffset);
    rgb[1] = clipChannel(lumaTerm - 67994 * crOffset - 32490 * cbOffset);
    rgb[2] = clipChannel(lumaTerm + 175778 * cbOffset);
    rgb[3] = 0;
}

// The pair's two lumas enter differently: the first may fall below black
// (Y0 - 16 down to -16), the second is held at black (max(Y1 - 16, 0)).
void planarPairToRgb(uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr, uint8_t *rgb) {
    const int32_t cbOffset = cb - 128;
    const int32_t crOffset = cr - 128;
    const int32_t luma0 = y0 - 16;
    const int32_t luma1 = y1 < 16 ? 0 : y1 - 16;
    lumaChromaToRgb(luma0 * 76910, cbOffset, crOffset, rgb);
    lumaChromaToRgb(luma1 * 76910, cbOffset, crOffset, rgb + entryBytes);
}

// The second luma takes up the fraction the first one left, and the shared
// chroma is weighted 2:1 towards the pair's first pixel. For bytes in, every
// result lies within 16..235 (luma) and 44..211 (chroma), so none is clamped.
void rgbPairToPlanar(const uint8_t *rgb, uint8_t &y0, uint8_t &y1, uint8_t &cb, uint8_t &cr) {
    const int32_t r0 = rgb[0], g0 = rgb[1], b0 = rgb[2];
    const int32_t r1 = rgb[4], g1 = rgb[5], b1 = rgb[6];
    const int32_t sum0 = 16863 * r0 + 32850 * g0 + 6351 * b0;
    const int32_t sum1 = 16863 * r1 + 32850 * g1 + 6351 * b1 + (sum0 & 0xFFFF);
    y0 = static_cast<uint8_t>(16 + (sum0 >> 16));
    y1 = static_cast<uint8_t>(16 + (sum1 >> 16));
    cb = static_cast<uint8_t>(128 + ((-4818 * r0 - 9527 * g0 + 14345 * b0 - 2409 * r1 - 4763 * g1 + 7172 * b1) >> 16));
    cr = static_cast<uint8_t>(128 + ((14345 * r0 - 12045 * g0 - 2300 * b0 + 7172 * r1 - 6023 * g1 - 1150 * b1) >> 16));
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
