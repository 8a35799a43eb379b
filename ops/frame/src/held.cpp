/*
 * Tracks one render's pictures and buffers until fail, abandon or a hand-back ends it, all of them
 * through release.
 */
#include "op_frame.h"

namespace op {

bool Held::fetch(int32_t source, const OpActionRecord &record) {
    OpImage *picture = opGetField(source, record.position);
    (source == 0 ? source0 : source1) = picture;
    return picture != nullptr;
}

bool Held::allocateResult() {
    result = opAllocImage(-1, -1, 1, 0);
    return result != nullptr;
}

uint32_t *Held::allocate(int64_t pixels) {
    // A full list gives null before anything is allocated, so each buffer obtained has a slot for
    // release to free.
    if (bufferCount == maxBuffers) return nullptr;
    uint32_t *buffer = allocPixels(pixels);
    buffers[bufferCount++] = buffer;
    return buffer;
}

void Held::release(const OpImage *kept) {
    for (int i = 0; i < bufferCount; ++i) std::free(buffers[i]);
    bufferCount = 0;
    for (OpImage *picture : {source0, source1, result})
        if (picture && picture != kept) opFreeImage(picture);
    // The kept picture's pointer is cleared too, so a second release frees nothing.
    source0 = source1 = result = nullptr;
}

int32_t Held::fail(int32_t line) {
    release(nullptr);
    return failRender(site, line);
}

int32_t Held::abandon() {
    release(nullptr);
    return -1;
}

int32_t Held::handBack(OpImage *picture) {
    release(picture);
    return opPutField(picture);
}

int32_t Held::handBackArea(const uint32_t *canvas) {
    // The copy comes first because handBack frees the buffers, and canvas may be one of them.
    copyAreaOut(canvas, source1);
    return handBack(source1);
}

} // namespace op
