/*
 * Logs a render failure, the site's code in the upper 16 bits, and returns -1.
 */
#include "op_frame.h"

namespace op {

int32_t failRender(const LogSite &site, int32_t line) {
    loggerMessage(4, line, site.file, site.code << 16, " ");
    return -1;
}

} // namespace op
