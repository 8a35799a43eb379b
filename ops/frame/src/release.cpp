/*
 * Frees a failed render's buffers and pictures before logging; null entries are harmless in both
 * lists.
 */
#include "op_frame.h"

namespace op {

int32_t failRender(const LogSite &site, std::initializer_list<void *> buffers,
                   std::initializer_list<OpImage *> pictures, int32_t line) {
    for (void *buffer : buffers) std::free(buffer);
    for (OpImage *picture : pictures)
        if (picture) opFreeImage(picture);
    return failRender(site, line);
}

} // namespace op
