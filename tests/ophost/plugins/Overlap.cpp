// Overlap: a test filter that catches calls overlapping within one loaded
// instance, which the host must never make. Each render marks its instance
// busy and waits a while, so that a call overlapping it finds the mark; a
// render that finds it fails (released, logged, -1). A render that was alone
// writes a tag of its instance, the low word of its descriptor's address,
// into pixel 0 of the picture it hands back, so that a run shows how many
// instances rendered it.
#include "op_frame.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const char ident[] = "$Id: ZTP_Overlap,v 1.0 2024/01/01 00:00:00 tests $";

op::TagList<0> info = {{
                           {OPTAG_00, 0},
                           {OPTAG_KIND, OPKIND_FILTER},
                           {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                           {OPTAG_IDENT, OP_ADDRESS(ident)},
                           {OPTAG_LAYOUT, OPLAYOUT_PACKED},
                       },
                       OPTAG_END};

const op::LogSite logSite = {"src\\Overlap", 0x0BA3};

std::atomic<int> rendering{0};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);
    const bool alone = rendering.fetch_add(1) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rendering.fetch_sub(1);
    if (!alone) return op::failRender(logSite, {}, {picture});
    if (picture->width >= 1 && picture->height >= 1)
        op::pixelsOf(picture)[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info));
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
