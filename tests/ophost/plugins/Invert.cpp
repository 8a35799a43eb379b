// Invert: a test filter in the planar layout. Every luma byte becomes
// 255 - luma; each Cb byte becomes its pair's index within its group of 16
// (0..7) plus 100, each Cr byte 200 minus that index, so the result shows
// where the host's chroma grouping puts every pair. It walks whole groups
// of 16 pixels and refuses (fails, logged) a width that is not a multiple
// of 16, so a host that serves an unpadded picture is caught.
#include "op_frame.h"

namespace {

const char ident[] = "$Id: ZTP_Invert,v 1.0 2024/01/01 00:00:00 tests $";

op::TagList<0> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PLANAR},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Invert", 0x0BA2};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);
    if (picture->width % 16 != 0) return op::failRender(logSite, {}, {picture});
    auto *luma = static_cast<uint8_t *>(picture->data);
    const size_t plane = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
    uint8_t *chroma = luma + plane;
    for (size_t i = 0; i < plane; ++i) luma[i] = static_cast<uint8_t>(255 - luma[i]);
    for (size_t group = 0; group < plane; group += 16)
        for (int k = 0; k < 8; ++k) {
            chroma[group + k] = static_cast<uint8_t>(100 + k);
            chroma[group + 8 + k] = static_cast<uint8_t>(200 - k);
        }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
