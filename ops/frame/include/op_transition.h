// What the area transitions share beyond op::Held: its area-buffer names,
// and whole-row copies between blocks of one row pitch.
#ifndef OP_TRANSITION_H
#define OP_TRANSITION_H

#include "op_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace op {

// The holder of the area transitions, under the name their renders use:
// op::Held with area buffers, whose handBack(canvas) copies the canvas into
// source 1's area and handBackDrawn() hands back a source 1 drawn in place.
struct AreaTransition : Held {
    using Held::Held;
    uint32_t *allocate() { return allocateArea(); }
    int32_t handBack(const uint32_t *canvas) { return handBackArea(canvas); }
    int32_t handBackDrawn() { return Held::handBack(source1); }
};

// Copies `rows` whole rows of `width` pixels: from row `fromRow` of `from`
// onward to row `toRow` of `to` onward, both blocks with `width` as their row
// pitch. Nothing happens for rows or width of 0 or less.
inline void copyRows(uint32_t *to, int32_t toRow, const uint32_t *from, int32_t fromRow, int32_t rows,
                     int32_t width) {
    if (rows <= 0 || width <= 0) return;
    std::memcpy(to + static_cast<ptrdiff_t>(toRow) * width, from + static_cast<ptrdiff_t>(fromRow) * width,
                static_cast<size_t>(rows) * static_cast<size_t>(width) * 4u);
}

} // namespace op

#endif // OP_TRANSITION_H
