// Breaker: a filter built only for the tests, which breaks the host
// contract in the way its one parameter selects, so the tests can see the
// host libraries catch each breach. Never installed.
#include "op_frame.h"

namespace {

enum Breach : int32_t {
    None,             // a well-behaved render: fetch, hand back
    FreeTwice,        // a new picture freed twice
    FreeUnknown,      // a picture the host never lent freed
    HandBackUnknown,  // a picture the host never lent handed back
    HandBackTwice,    // the source handed back twice
    KeepFetched,      // returns success without handing back or releasing
    LeakOnFailure,    // fails without releasing the source
    TwoLogRecords,    // fails with two log records
    HandBackThenFail, // hands back, then reports failure
    LastBreach = HandBackThenFail,
};

const char ident[] = "$Id: Breaker,v 1.0 2014/01/01 00:00:00 tests $";
OpRangeParam breach = {OPPARAM_RANGE, 1, 0, 2, 0, None, LastBreach, None};

op::TagList<1> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                           {OPTAG_PARAM1, OP_ADDRESS(&breach)},
                       },
                       OPTAG_END};

void log() { loggerMessage(4, __LINE__, "src\\Breaker", 0x7E570000u, " "); }

int32_t render(const OpActionRecord &record) {
    OpImage *source = opGetField(0, record.position);
    if (!source) return -1;
    OpImage stranger{};
    switch (breach.value) {
    case FreeTwice: {
        OpImage *made = opAllocImage(-1, -1, 1, 0);
        opFreeImage(made);
        opFreeImage(made);
        break;
    }
    case FreeUnknown: opFreeImage(&stranger); break;
    case HandBackUnknown: opFreeImage(source); return opPutField(&stranger);
    case HandBackTwice: opPutField(source); return opPutField(source);
    case KeepFetched: return 0;
    case LeakOnFailure: log(); return -1;
    case TwoLogRecords:
        opFreeImage(source);
        log();
        log();
        return -1;
    case HandBackThenFail: opPutField(source); return -1;
    default: break;
    }
    return opPutField(source);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
