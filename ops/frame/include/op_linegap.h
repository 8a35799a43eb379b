// The gap curve shared by Cascade and Sever: lineGapTable, generated once
// from its rule, and its reading with the index held at the table's ends.
// Header only: it needs the generated table, which only the plug-ins that
// name the table in add_operator(... TABLES lineGapTable) can see.
#ifndef OP_LINEGAP_H
#define OP_LINEGAP_H

#include "op_walk.h"

#include <cstdint>

// lineGapTable[j]: a gap in 1/1024 of the extent it opens over; 1024 marks
// a line that has gone. round(1024 (1 - sin(pi u / 512))) with u = j - 1280
// held within 0..256: 1024 up to entry 1280, a quarter sine down to 1 at
// 1530, 0 from 1531 on.
#include "lineGapTable.inc"

namespace op {

inline constexpr int32_t lineGapCount = sizeof lineGapTable / sizeof lineGapTable[0];
inline constexpr int32_t lineGone = 1024;

// The entry at `index`, held at the table's ends: below entry 0 every line
// has gone, beyond the last every line is in place, as at the ends
// themselves.
inline int32_t lineGapAt(int64_t index) { return lineGapTable[heldIndex(index, lineGapCount)]; }

} // namespace op

#endif // OP_LINEGAP_H
