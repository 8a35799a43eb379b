// hostimage: new pictures and their release, for the plug-ins.
#include "host_internal.h"

extern "C" {

OpImage *opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags) {
    return hostcoreAllocImage(width, height, kind, flags);
}

void opFreeImage(OpImage *image) { hostcoreFreeImage(image); }

} // extern "C"
