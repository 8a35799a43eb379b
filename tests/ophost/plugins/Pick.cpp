// Pick: a test transition. In the first half of the run (position x 2 <
// length) source 0's area replaces source 1's area; from the middle on
// source 1 stays as it is. Hands source 1 back and releases source 0, as
// the area transitions do.
#include "op_frame.h"

namespace {

const char ident[] = "$Id: ZTP_Pick,v 1.0 2024/01/01 00:00:00 tests $";

op::TagList<0> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_TRANSITION},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Pick", 0x0BA1};

int32_t render(const OpActionRecord &record) {
    OpImage *outgoing = opGetField(0, record.position);
    if (!outgoing) return op::failRender(logSite);
    OpImage *incoming = opGetField(1, record.position);
    if (!incoming) return op::failRender(logSite, {}, {outgoing});
    if (static_cast<uint64_t>(record.position) * 2 < record.length) {
        uint32_t *buffer = op::allocPixels(static_cast<int64_t>(outgoing->areaWidth) * outgoing->areaHeight);
        if (!buffer) return op::failRender(logSite, {}, {outgoing, incoming});
        copyAreaIn(outgoing, buffer);
        // Source 1's own origin, source 0's size: the host keeps them equal.
        copyAreaOut(buffer, incoming);
        std::free(buffer);
    }
    opFreeImage(outgoing);
    return opPutField(incoming);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
