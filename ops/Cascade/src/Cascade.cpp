// Cascade: the rows of one picture break loose from the bottom up and slide
// down with ever wider gaps over the other picture, which shows through the
// gaps. Mode 1 lets the outgoing rows fall away over the incoming picture;
// mode 0 runs the same movement backwards with the incoming rows rising into
// place over the outgoing picture. Rows move whole and are never scaled.
#include "op_linegap.h"
#include "op_transition.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Cascade,v 1.0 2014/03/23 00:00:00 operators $";
const uint32_t modeEntries[] = {1302, 1303, 0};

// 0: incoming rows rise into place; 1: outgoing rows fall away.
OpChoiceParam cascadeMode = {OPPARAM_CHOICE, 1301, OPENTRIES_STRINGS, modeEntries, 0};

op::TagList<1> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_TRANSITION},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&cascadeMode)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Cascade", 0x0B60};

// ---- Tables -----------------------------------------------------------------

// lineGapTable, shared with Sever (op_linegap.h): here a row's gap to the
// row above it, in 1/1024 of the area height; 1024 marks a row that has gone.

// ---- Render -----------------------------------------------------------------

// The gap of moving row `row` to the row above it, in 1/1024 of the area
// height, when the wave has run `run` rows. The table has room for areas of
// up to 1280 rows; for taller ones the index is held at the table's ends,
// where the rows are all in place (gap 0) or all gone.
inline int32_t gapOf(int32_t height, int32_t run, int32_t row) { return op::lineGapAt(1535 + height - run - row); }

// Every moving row is displaced by its own gap and the gaps of all rows
// above it; a row that has gone, or whose place falls below the area, is not
// drawn, and the background shows wherever no row lands.
void cascadeRows(uint32_t *background, const uint32_t *moving, int32_t run, int32_t width, int32_t height) {
    int32_t displacement = 0;
    for (int32_t row = 0; row < height; ++row) {
        const int32_t gap = gapOf(height, run, row);
        if (gap == op::lineGone) continue;
        displacement += (gap * height) >> 10;
        if (displacement + row < height) op::copyRows(background, displacement + row, moving, row, 1, width);
    }
}

int32_t render(const OpActionRecord &record) {
    op::AreaTransition held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.fetch(1, record)) return held.fail();
    uint32_t *outgoing = held.allocate();
    if (!outgoing) return held.fail();
    uint32_t *incoming = held.allocate();
    if (!incoming) return held.fail();
    copyAreaIn(held.source0, outgoing);
    copyAreaIn(held.source1, incoming);

    // A position beyond the run's length is held at the run's end.
    const int32_t p = static_cast<int32_t>(std::min(op::progress1024(record), 1024u));
    const int32_t mode = cascadeMode.value;
    // The host sends modes 0 and 1 only; any other value ends the render
    // with -1 after releasing everything, without a log record.
    if (mode != 0 && mode != 1) return held.abandon();

    uint32_t *background = mode == 1 ? incoming : outgoing;
    const uint32_t *moving = mode == 1 ? outgoing : incoming;
    const int32_t width = held.width();
    const int32_t height = held.height();
    if (width > 0 && height > 0) {
        // How far the wave has run, in rows: 0 with every row in place,
        // height + 256 with every row gone.
        const int32_t run = mode == 1 ? ((height + 256) * p) / 1024 : ((1024 - p) * (height + 256)) / 1024;
        cascadeRows(background, moving, run, width, height);
    }
    return held.handBack(background);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
