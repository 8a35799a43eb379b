// Probe: a test filter that shows what the host sent. It writes the action
// record's fields and its own value slots into the first pixels of the
// picture it hands back, one little-endian word each:
//   pixel 0 position, 1 length, 2 flags byte 0, 3 scaleMultiplier,
//   4 scaleDivisor, 5 areaX, 6 areaY, 7 areaWidth, 8 areaHeight,
//   9 the direction slot, 10 the offset slot
// and leaves every other pixel as it came. Pictures narrower than 11
// pixels come back unchanged.
#include "op_frame.h"

namespace {

const char ident[] = "$Id: ZTP_Probe,v 1.0 2024/01/01 00:00:00 tests $";
const uint32_t directionEntries[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};

// A label the host's string table knows, and one it does not.
OpChoiceParam direction = {OPPARAM_CHOICE, 1501, OPENTRIES_SYMBOLS, directionEntries, 2};
OpRangeParam offset = {OPPARAM_RANGE, 9901, 0, 9902, 0, -5, 5, 0};

op::TagList<2> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                           {OPTAG_PARAM1, OP_ADDRESS(&direction)},
                           {OPTAG_PARAM2, OP_ADDRESS(&offset)},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Probe", 0x0BA0};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);
    if (picture->width >= 11 && picture->height >= 1) {
        uint32_t *pixels = op::pixelsOf(picture);
        const uint32_t fields[11] = {record.position,
                                     record.length,
                                     record.flags[0],
                                     static_cast<uint32_t>(record.scaleMultiplier),
                                     static_cast<uint32_t>(record.scaleDivisor),
                                     static_cast<uint32_t>(picture->areaX),
                                     static_cast<uint32_t>(picture->areaY),
                                     static_cast<uint32_t>(picture->areaWidth),
                                     static_cast<uint32_t>(picture->areaHeight),
                                     static_cast<uint32_t>(direction.value),
                                     static_cast<uint32_t>(offset.value)};
        for (int i = 0; i < 11; ++i) pixels[i] = fields[i];
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
