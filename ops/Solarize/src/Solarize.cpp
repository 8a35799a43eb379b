// Solarize: folds every colour channel of the picture with a tent curve
// (dark and bright both end dark-ish, mid-scale ends brightest). The planar
// 4:2:2 picture goes pair by pair to RGB, is folded there, and
// comes back into the same picture, which is handed back.
#include "op_frame.h"

#include <algorithm>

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

inline void solarizePair(uint8_t &y0, uint8_t &y1, uint8_t &cb, uint8_t &cr);

// Walks the two planes pair by pair, 16 pixels a group: the luma cursor two
// bytes a pair, the chroma cursor one byte a pair (its Cr byte 8 further on)
// and 8 more after each group. No cursor moves at a row's end: rows follow
// one another in both planes, the width being a whole number of groups.
//
// Every pair goes to RGB, is folded and comes back on its own, so each pair
// is carried through all three steps at once, in registers: the RGB buffer
// is still allocated (the render's one failure point after the fetch) but
// its contents would never be read again, so it is not written.
void solarizePlanes(uint8_t *planes, int32_t width, int32_t height) {
    uint8_t *luma = planes;
    uint8_t *chroma = planes + static_cast<ptrdiff_t>(width) * height;
    const int64_t groups = height > 0 && width > 0 ? static_cast<int64_t>(width / 16) * height : 0;
    for (int64_t group = 0; group < groups; ++group, luma += 16, chroma += 16) {
        // The group's eight pairs side by side, so that the compiler can
        // carry several pairs through the same steps at once.
        uint8_t y0[8], y1[8], cb[8], cr[8];
        for (int32_t k = 0; k < 8; ++k)
            y0[k] = luma[2 * k], y1[k] = luma[2 * k + 1], cb[k] = chroma[k], cr[k] = chroma[k + 8];
        for (int32_t k = 0; k < 8; ++k) solarizePair(y0[k], y1[k], cb[k], cr[k]);
        for (int32_t k = 0; k < 8; ++k)
            luma[2 * k] = y0[k], luma[2 * k + 1] = y1[k], chroma[k] = cb[k], chroma[k + 8] = cr[k];
    }
}

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    uint32_t *buffer = op::allocPixels(static_cast<int64_t>(width) * height);
    if (!buffer) return op::failRender(logSite, {}, {picture});

    solarizePlanes(static_cast<uint8_t *>(picture->data), width, height);

    std::free(buffer);
    return opPutField(picture);
}

// ---- Kernels ------------------------------------------------------------------

// A 16.16 channel value to a byte and through the tent. The byte is nothing
// up to 65535, 255 above 0xFFFFFF, otherwise the integer part, with no half
// unit added before the cut: that is the integer part held within 0..255 (a
// value up to 65535 has an integer part of at most 0, one above 0xFFFFFF one
// of at least 256). The tent takes 0..127 to 1..255 (2x + 1) and 128..255
// from 255 down to 1 (511 - 2x): 256 - |2x - 255|. Both without a branch, as
// the channels of real pictures cross the bends at random.
inline int32_t foldedChannel(int32_t value16_16) {
    const int32_t x = std::clamp(value16_16 >> 16, 0, 255);
    const int32_t bend = 2 * x - 255;
    return 256 - (bend < 0 ? -bend : bend);
}

// One pair to two RGB entries, folded, and back.
//
// To RGB: the pair's two lumas enter differently, the first may fall below
// black (Y0 - 16 down to -16), the second is held at black (max(Y1 - 16, 0)).
//
// Back: the second luma takes up the fraction the first one left, and the
// shared chroma is weighted 2:1 towards the pair's first pixel. For bytes
// in, every result lies within 16..235 (luma) and 44..211 (chroma), so none
// is clamped.
//
// Every channel is held in a variable, so that pairs side by side can go
// through vector lanes.
inline void solarizePair(uint8_t &y0, uint8_t &y1, uint8_t &cb, uint8_t &cr) {
    const int32_t cbOffset = cb - 128;
    const int32_t crOffset = cr - 128;
    const int32_t luma0 = (y0 - 16) * 76910;
    const int32_t luma1 = (y1 < 16 ? 0 : y1 - 16) * 76910;
    const int32_t redTerm = 143124 * crOffset;
    const int32_t greenTerm = -67994 * crOffset - 32490 * cbOffset;
    const int32_t blueTerm = 175778 * cbOffset;
    const int32_t r0 = foldedChannel(luma0 + redTerm), g0 = foldedChannel(luma0 + greenTerm);
    const int32_t b0 = foldedChannel(luma0 + blueTerm);
    const int32_t r1 = foldedChannel(luma1 + redTerm), g1 = foldedChannel(luma1 + greenTerm);
    const int32_t b1 = foldedChannel(luma1 + blueTerm);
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
