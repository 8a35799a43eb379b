/*
 * Fetches two sources and a new result picture; handBack frees the sources and puts the result.
 */
#include "op_newpicture.h"

namespace op {

bool NewPictureTransition::fetch(int32_t source, const OpActionRecord &record) {
    // The pointer is stored even when null, so fail can skip a source that never came.
    OpImage *picture = opGetField(source, record.position);
    (source == 0 ? source0 : source1) = picture;
    return picture != nullptr;
}

bool NewPictureTransition::allocateResult() {
    result = opAllocImage(-1, -1, 1, 0);
    return result != nullptr;
}

int32_t NewPictureTransition::fail(int32_t line) {
    return failRender(site, {}, {source0, source1}, line);
}

int32_t NewPictureTransition::handBack() {
    opFreeImage(source0);
    opFreeImage(source1);
    return opPutField(result);
}

} // namespace op
