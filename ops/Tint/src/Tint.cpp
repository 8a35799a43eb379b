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

OpRangeParam fixedAngle = {OPPARAM_RANGE, 1101, 0, 1102, 0, 1, 360, 90}; // degrees
OpChoiceParam angleMode = {OPPARAM_CHOICE, 1103, OPENTRIES_STRINGS, angleModeEntries, 0}; // 0 fixed, else animated

op::TagList<2> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&fixedAngle)},
    {OPTAG_PARAM2, OP_ADDRESS(&angleMode)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Tint", 0x0B5E};

// ---- Render -----------------------------------------------------------------

// The turn itself and the row kernels: tint_kernel.h.

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const double angle = angleMode.value == 0
                             ? static_cast<double>(fixedAngle.value) * tint::fullTurn / 360.0
                             : static_cast<double>(record.position) * tint::fullTurn / static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0) {
        tint::TurnCache cache;
        std::memset(cache.turned, 0, sizeof cache.turned);
        tint::turnRow(cache, op::pixelsOf(picture), static_cast<size_t>(width) * static_cast<size_t>(height), angle);
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
