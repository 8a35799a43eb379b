// The holder of the transitions that compose their result in a new picture,
// under the name their renders use: op::Held, whose handBack() hands the
// new picture back.
#ifndef OP_NEWPICTURE_H
#define OP_NEWPICTURE_H

#include "op_frame.h"

namespace op {

struct NewPictureTransition : Held {
    using Held::Held;
    int32_t handBack() { return Held::handBack(result); }
};

} // namespace op

#endif // OP_NEWPICTURE_H
