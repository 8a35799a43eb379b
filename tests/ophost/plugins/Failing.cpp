// Failing: a test filter whose renders fail from position 1 on, as a
// plug-in does when the host cannot lend it a buffer: it releases the
// picture, writes its one log record and returns -1. At position 0 it
// hands the picture back unchanged.
#include "op_frame.h"

namespace {

const char ident[] = "$Id: ZTP_Failing,v 1.0 2024/01/01 00:00:00 tests $";

op::TagList<0> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Failing", 0x0BAD};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);
    if (record.position >= 1) return op::failRender(logSite, {}, {picture});
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
