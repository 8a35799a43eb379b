/*
 * Holds an area transition's two sources and its area-sized buffers; fail, abandon and both
 * hand-backs free the buffers, and a hand-back puts source 1 after freeing source 0.
 */
#include "op_transition.h"

#include <cstdlib>

namespace op {

bool AreaTransition::fetch(int32_t source, const OpActionRecord &record) {
    OpImage *picture = opGetField(source, record.position);
    (source == 0 ? source0 : source1) = picture;
    return picture != nullptr;
}

uint32_t *AreaTransition::allocate() {
    if (bufferCount == maxBuffers) return nullptr;
    // Widened before multiplying, so the pixel count is formed in 64 bits.
    uint32_t *buffer = allocPixels(static_cast<int64_t>(width()) * height());
    buffers[bufferCount++] = buffer;
    return buffer;
}

int32_t AreaTransition::fail(int32_t line) {
    return failRender(site, {buffers[0], buffers[1], buffers[2]}, {source0, source1}, line);
}

// Ends the render like fail but without a log record.
int32_t AreaTransition::abandon() {
    for (uint32_t *buffer : buffers) std::free(buffer);
    if (source0) opFreeImage(source0);
    if (source1) opFreeImage(source1);
    return -1;
}

int32_t AreaTransition::handBack(const uint32_t *canvas) {
    // Must precede handBackDrawn, which frees the buffers, canvas possibly among them.
    copyAreaOut(canvas, source1);
    return handBackDrawn();
}

int32_t AreaTransition::handBackDrawn() {
    for (uint32_t *buffer : buffers) std::free(buffer);
    opFreeImage(source0);
    return opPutField(source1);
}

} // namespace op
