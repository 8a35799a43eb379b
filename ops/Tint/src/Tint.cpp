// Tint: turns the colour of every bright, clearly coloured pixel around the
// neutral point of the colour-difference plane, by a fixed angle or by an
// angle that runs through a full turn over the run. Luma and key stay.
#include "op_frame.h"
#include "tint_kernel.h"

#include <cstring>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Tint,v 1.0 2014/03/23 00:00:00 operators $";
const uint32_t angleModeEntries[] = {1104, 1105, 0};

// The fixed turn, in degrees.
OpRangeParam fixedAngle = {.kind = OPPARAM_RANGE,
                           .labelId = 1101,
                           .reserved0 = 0,
                           .secondId = 1102,
                           .reserved1 = 0,
                           .min = 1,
                           .max = 360,
                           .value = 90};
// 0 fixed; any other value animated, one full turn over the run.
OpChoiceParam angleMode = {
    .kind = OPPARAM_CHOICE, .labelId = 1103, .entryKind = OPENTRIES_STRINGS, .entries = angleModeEntries, .value = 0};

op::TagList<2> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                           {OPTAG_PARAM1, OP_ADDRESS(&fixedAngle)},
                           {OPTAG_PARAM2, OP_ADDRESS(&angleMode)},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Tint", 0x0B5E};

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
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const double angle = angleMode.value == 0 ? static_cast<double>(fixedAngle.value) * tint::fullTurn / 360.0
                                              : static_cast<double>(record.position) * tint::fullTurn /
                                                    static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0)
        tint::turnRow(cacheFor(angle), op::pixelsOf(picture), static_cast<size_t>(width) * static_cast<size_t>(height),
                      angle);
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
