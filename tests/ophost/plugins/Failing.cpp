// Failing: a test filter whose renders fail from a position on (its one
// parameter, 1 unless set), as a plug-in does when the host cannot lend it a
// buffer: it releases the picture, writes its one log record and returns
// -1. Before that position it hands the picture back unchanged. With its
// second parameter 1 it meets memory running out instead: it asks for a
// work picture the host has been told to refuse, as a host out of memory
// does.
#include "host_api.h"
#include "op_frame.h"

namespace {

const char ident[] = "$Id: ZTP_Failing,v 1.0 2024/01/01 00:00:00 tests $";

// A label the host's string table does not know: param1 on the command line.
OpRangeParam from = {OPPARAM_RANGE, 9903, 0, 9904, 0, 0, 1000, 1};
OpRangeParam memory = {OPPARAM_RANGE, 9905, 0, 9906, 0, 0, 1, 0};

op::TagList<2> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                           {OPTAG_PARAM1, OP_ADDRESS(&from)},
                           {OPTAG_PARAM2, OP_ADDRESS(&memory)},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Failing", 0x0BAD};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);
    if (record.position >= static_cast<uint32_t>(from.value)) {
        if (memory.value) {
            hostFailAllocImage();
            if (OpImage *work = opAllocImage(-1, -1, 1, 0)) opFreeImage(work);
        }
        return op::failRender(logSite, {}, {picture});
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
