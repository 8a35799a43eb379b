// Solarize: folds every colour channel of the picture with a tent curve
// (dark and bright both end dark-ish, mid-scale ends brightest). The planar
// 4:2:2 picture goes pair by pair to RGB, is folded there, and
// comes back into the same picture, which is handed back.
#include "op_descriptor.h"
#include "solarize_kernel.h"

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Solarize")>;
const op::LogSite &logSite = Descriptor::logSite;

// ---- Render -------------------------------------------------------------------

// Walks the two planes in groups of 16 pixels (solarize_kernel.h), every pair
// to RGB, folded and back at once, in registers: the RGB buffer is only
// reserved (its allocation is the render's one failure point after the
// fetch), as its contents would never be read again.
void solarizePlanes(uint8_t *planes, int32_t width, int32_t height) {
    uint8_t *luma = planes;
    uint8_t *chroma = planes + static_cast<ptrdiff_t>(width) * height;
    const int64_t groups = height > 0 && width > 0 ? static_cast<int64_t>(width / 16) * height : 0;
    op::solarize::foldGroups(luma, chroma, groups);
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    OpImage *picture = held.source0;

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (!held.reserve(static_cast<int64_t>(width) * height)) return held.fail();

    solarizePlanes(static_cast<uint8_t *>(picture->data), width, height);

    return held.handBack(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
