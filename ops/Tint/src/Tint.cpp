// Tint: turns the colour of every bright, clearly coloured pixel around the
// neutral point of the colour-difference plane, by a fixed angle or by an
// angle that runs through a full turn over the run. Luma and key stay.
#include "op_descriptor.h"
#include "tint_kernel.h"

#include <cstring>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Tint")>;
// The fixed turn, in degrees.
OpRangeParam &fixedAngle = Descriptor::range<0>();
// 0 fixed; any other value animated, one full turn over the run.
OpChoiceParam &angleMode = Descriptor::choice<1>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Render -----------------------------------------------------------------

// The turn itself and the row kernels: tint_kernel.h.

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    OpImage *picture = held.source0;

    const double angle = angleMode.value == 0 ? static_cast<double>(fixedAngle.value) * tint::fullTurn / 360.0
                                              : static_cast<double>(record.position) * tint::fullTurn /
                                                    static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0) {
        tint::TurnCache cache;
        std::memset(cache.turned, 0, sizeof cache.turned);
        tint::turnRow(cache, op::pixelsOf(picture), static_cast<size_t>(width) * static_cast<size_t>(height), angle);
    }
    return held.handBack(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
