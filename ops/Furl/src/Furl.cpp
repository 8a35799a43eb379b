// Furl: the outgoing picture rolls up from its vertical centre line towards
// both side edges and uncovers the incoming picture. Each half is a sheet
// seen side-on, one column per step: columns near the edge lie flat, then
// follow a stored roll path (sideways and lifted), then lie on the rolled
// part running back towards the edge. The result is composed in the
// incoming picture's area and handed back in source 1.
#include "op_columnshift.h"
#include "op_descriptor.h"

#include "coilPaths.inc"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Furl")>;
// The roll's size: 0 small, 1 medium, 2 large.
OpChoiceParam &coilSize = Descriptor::choice<0>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Roll tables ---------------------------------------------------------------

// One stored roll: pairs (dx, dy) with `lead` flat marks before the path's
// `steps` steps and `lead` rolled marks after them; `walk` is the walk
// length L that places the roll at the end of the run.
struct Coil {
    const int16_t *pairs;
    int32_t lead;
    int32_t steps;
    int32_t walk;
};

const Coil smallCoil = {coilPathSmall, coilPathSmallLead, coilPathSmallSteps, coilPathSmallWalk};
const Coil chosenCoils[] = {
    {coilPath0, coilPath0Lead, coilPath0Steps, coilPath0Walk},
    {coilPath1, coilPath1Lead, coilPath1Steps, coilPath1Walk},
    {coilPath2, coilPath2Lead, coilPath2Steps, coilPath2Walk},
};

// Reduced renders and areas narrower than 300 columns take the small roll;
// otherwise the user's size. The host sends sizes 0..2 only; any other
// value is held to the nearest size, so the read stays within the list.
const Coil &chooseCoil(const OpActionRecord &record, int32_t areaWidth) {
    if (op::reduced(record) || areaWidth < 300) return smallCoil;
    return chosenCoils[std::clamp(coilSize.value, 0, 2)];
}

// The entry that walk index k (counted from the path's first step) reads:
// before the path a flat mark, after it a rolled mark. Indices beyond the
// stored lead-in or lead-out (areas wider than the leads serve, positions
// beyond the length) are held at the lead's far end, which holds the same
// mark, so any width reads inside the table.
const int16_t *entryAt(const Coil &coil, int64_t k) {
    const int64_t held = std::clamp<int64_t>(k, -coil.lead, coil.steps + coil.lead - 1);
    return coil.pairs + 2 * (held + coil.lead);
}

// ---- Render -----------------------------------------------------------------

struct Sheet {
    const uint32_t *outgoing; // source 0's area row 0
    ptrdiff_t pitch;          // source 0's row pitch
    uint32_t *canvas;         // source 1's area row 0, receiving the result
    ptrdiff_t canvasPitch;    // source 1's row pitch
    int32_t width, height;    // the area
};

void walkHalf(const Sheet &sheet, op::ShiftedColumns &draws, const Coil &coil, int64_t start, bool rightHalf);

int32_t render(const OpActionRecord &record) {
    op::Held run(logSite);
    if (!run.fetch(0, record)) return run.fail();
    if (!run.fetch(1, record)) return run.fail();
    // The two area buffers are only reserved: the outgoing columns are read
    // straight from source 0's area and drawn straight into source 1's (a
    // canvas would only carry source 1's area there and back), but their
    // allocations stay the render's failure points.
    if (!run.reserveArea()) return run.fail();
    if (!run.reserveArea()) return run.fail();

    const Sheet sheet = {run.area0(), run.source0->width, run.area1(), run.source1->width, run.width(), run.height()};
    const uint32_t progress = op::progress1024(record);
    const Coil &coil = chooseCoil(record, sheet.width);
    const int32_t half = sheet.width / 2;
    // Runs from -half at the start to L at the end; wide enough for any
    // progress a position beyond the length gives.
    const int64_t start = static_cast<int64_t>(half + coil.walk) * progress / 1024 - half;

    // The draws of both walks are collected in order and drawn in bands of
    // rows whenever the list fills, and at the end.
    op::ShiftedColumns draws;
    walkHalf(sheet, draws, coil, start, false);
    walkHalf(sheet, draws, coil, start, true);
    draws.draw(sheet.canvas, sheet.canvasPitch, sheet.outgoing, sheet.pitch, 0, sheet.height);
    return run.handBack(run.source1);
}

// ---- Kernels ----------------------------------------------------------------

// Rows lift .. H-1 of the outgoing column go to rows 0 .. H-1-lift of the
// canvas column x; the rows below keep what they hold.
void drawColumn(const Sheet &sheet, op::ShiftedColumns &draws, int32_t column, int32_t x, int32_t lift) {
    if (draws.full()) draws.draw(sheet.canvas, sheet.canvasPitch, sheet.outgoing, sheet.pitch, 0, sheet.height);
    draws.add(x, column, lift, 0, sheet.height - lift);
}

// One half's walk, counted from its outer edge: the n-th column from the
// edge reads entry start + n. `reach` is the cursor's distance from the
// outer edge; the right half is the left one mirrored (x = W-1 - reach), so
// the right walk runs its columns from W-1 down to half + 1. The cursor
// never gets further from the edge than n + 1 (a flat entry sets it to n,
// a step moves it by at most 1), so every drawn column lies in the area.
// Column half belongs to neither walk.
void walkHalf(const Sheet &sheet, op::ShiftedColumns &draws, const Coil &coil, int64_t start, bool rightHalf) {
    const int32_t half = sheet.width / 2;
    const int32_t columns = rightHalf ? sheet.width - 1 - half : half;
    auto place = [&](int32_t fromEdge) { return rightHalf ? sheet.width - 1 - fromEdge : fromEdge; };
    int32_t reach = 0;
    int32_t lift = 0;
    for (int32_t n = 0; n < columns; ++n) {
        const int32_t column = place(n);
        const int16_t *entry = entryAt(coil, start + n);
        if (entry[0] == COIL_FLAT) {
            reach = n;
            drawColumn(sheet, draws, column, column, 0);
        } else if (entry[0] == COIL_ROLLED) {
            if (reach < 0) continue;
            drawColumn(sheet, draws, column, place(reach), lift);
            --reach;
        } else {
            reach += entry[0];
            if (reach < 0) continue;
            lift += entry[1];
            drawColumn(sheet, draws, column, place(reach), lift);
        }
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
