// Twinkle: a small star glint on every bright pixel. Each source pixel whose
// luma reaches the threshold brightens a cross of pixels around it in a copy
// of the picture, strongest at the centre; the copy is handed back and the
// source released. Reduced-scale renders draw smaller stars.
#include "op_frame.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Twinkle,v 1.0 2014/03/23 00:00:00 operators $";

OpRangeParam brightnessThreshold = {OPPARAM_RANGE, 901, 0, 902, 0, 1, 100, 90}; // percent of 255

op::TagList<1> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&brightnessThreshold)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Twinkle", 0x0B5C};

// Star step at full and at reduced scale: the ramp's increment, the length
// of the left and upper arms counting the centre, and the scan's margin.
constexpr int32_t fullStep = 8;
constexpr int32_t reducedStep = 3;

// ---- Render -------------------------------------------------------------------

void drawStar(uint8_t *result, int32_t width, int32_t j, int32_t i, int32_t step);

int32_t render(const OpActionRecord &record) {
    OpImage *source = opGetField(0, record.position);
    if (!source) return op::failRender(logSite);
    OpImage *result = opAllocImage(-1, -1, 1, 0);
    if (!result) return op::failRender(logSite, {}, {source});

    const int32_t threshold = brightnessThreshold.value * 255 / 100;
    const int32_t step = op::reduced(record) ? reducedStep : fullStep;

    // Both pictures have the source's size; the new one is addressed by it.
    const int32_t width = source->width;
    const int32_t height = source->height;
    const auto *sourceBytes = static_cast<const uint8_t *>(source->data);
    auto *resultBytes = static_cast<uint8_t *>(result->data);
    if (width > 0 && height > 0)
        std::copy(sourceBytes, sourceBytes + static_cast<ptrdiff_t>(width) * height * 4, resultBytes);

    // Only the source decides where stars go, so stars never start stars.
    for (int32_t i = step; i < height - step; ++i)
        for (int32_t j = step; j < width - step; ++j)
            if (sourceBytes[(static_cast<ptrdiff_t>(i) * width + j) * 4 + 3] >= threshold)
                drawStar(resultBytes, width, j, i, step);

    opFreeImage(source);
    return opPutField(result);
}

// ---- Kernels ------------------------------------------------------------------

void brighten(uint8_t *pixel, int32_t increment) {
    pixel[3] = static_cast<uint8_t>(std::min(pixel[3] + increment, 255));
}

// The cross centred on (j, i). The left and upper arms (A pixels each,
// counting the centre) add (A - d) x A at distance d, so the centre gets
// A x A from each; the right and lower arms (A - 1 pixels) add one step
// more, (A - d + 1) x A. All additions saturate at 255, so overlapping stars
// give the same result in any order. The scan's margin of A keeps every arm
// inside the picture.
void drawStar(uint8_t *result, int32_t width, int32_t j, int32_t i, int32_t step) {
    auto pixel = [&](int32_t x, int32_t y) { return result + (static_cast<ptrdiff_t>(y) * width + x) * 4; };
    for (int32_t k = 0; k < step; ++k) {
        const int32_t increment = (k + 1) * step;
        brighten(pixel(j - step + 1 + k, i), increment);
        brighten(pixel(j, i - step + 1 + k), increment);
    }
    for (int32_t k = 1; k < step; ++k) {
        const int32_t increment = (step - k + 1) * step;
        brighten(pixel(j + k, i), increment);
        brighten(pixel(j, i + k), increment);
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
