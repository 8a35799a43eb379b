// The single-precision column walk of the transitions whose tables are laid
// out for a 720-column reference width: a position that advances by a
// fixed step per column, with the table offset it gives lagging one column.
#ifndef OP_WALK_H
#define OP_WALK_H

#include "op_frame.h"

#include <algorithm>
#include <cstdint>

namespace op {

// The scale quotient of a reduced render, scaleMultiplier / scaleDivisor
// with both converted to single precision and divided in single precision.
// The host never sends a divisor of 0; should one come, the quotient is 1
// (full scale), so no infinite or undefined step reaches a walk.
inline float scaleQuotient(const OpActionRecord &record) {
    if (record.scaleDivisor == 0) return 1.0f;
    return static_cast<float>(record.scaleMultiplier) / static_cast<float>(record.scaleDivisor);
}

// Column i reads the offset the position had, truncated toward zero, before
// the advance of column i - 1, so columns 0 and 1 both read offset 0. Each
// advance adds `step` and then, when `extra` applies, adds `extra`; every
// addition is rounded to single precision on its own, exactly as written.
class ColumnWalk {
public:
    ColumnWalk(float step, bool applyExtra, float extra) : step_(step), extra_(extra), applyExtra_(applyExtra) {}

    // The offset for the next column, then one advance.
    int64_t next() {
        const int64_t offset = offset_;
        offset_ = truncated(position_);
        position_ = position_ + step_;
        if (applyExtra_) position_ = position_ + extra_;
        return offset;
    }

private:
    // Toward zero; positions beyond the 32-bit range (steps the host never
    // sends) are held at its ends instead of overflowing the conversion.
    static int64_t truncated(float position) {
        if (!(position > -2147483648.0f)) return INT32_MIN; // NaN too
        if (position >= 2147483648.0f) return INT32_MAX;
        return static_cast<int64_t>(position);
    }

    float position_ = 0.0f;
    int64_t offset_ = 0;
    const float step_;
    const float extra_;
    const bool applyExtra_;
};

// A table index held within 0 .. size-1: walks that would leave a table
// (areas wider than it serves, large scale quotients, positions beyond the
// length) read its first or last entry instead.
inline int32_t heldIndex(int64_t index, int32_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, size - 1));
}

} // namespace op

#endif // OP_WALK_H
