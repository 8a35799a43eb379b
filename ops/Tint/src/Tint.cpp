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

// The turned pairs outlive a render: a pair's turn depends only on the pair
// and the angle, and the host makes one call at a time into a loaded
// plug-in, so a run at one angle (every fixed-angle run) computes each pair
// once, on the first frame that has it, and a render at another angle starts
// from an empty cache. The angle is compared bit for bit.
tint::TurnCache turnCache;
uint64_t cachedAngle = 0;
bool cacheHolds = false;

tint::TurnCache &cacheFor(double angle) {
    uint64_t bits = 0;
    std::memcpy(&bits, &angle, sizeof bits);
    if (!cacheHolds || bits != cachedAngle) {
        std::memset(turnCache.turned, 0, sizeof turnCache.turned);
        cachedAngle = bits;
        cacheHolds = true;
    }
    return turnCache;
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    OpImage *picture = held.source0;

    const double angle = angleMode.value == 0 ? static_cast<double>(fixedAngle.value) * tint::fullTurn / 360.0
                                              : static_cast<double>(record.position) * tint::fullTurn /
                                                    static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0)
        tint::turnRow(cacheFor(angle), op::pixelsOf(picture), static_cast<size_t>(width) * static_cast<size_t>(height),
                      angle);
    return held.handBack(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
