#include "op_frame.h"

namespace op {

int32_t failRender(const LogSite &site, std::source_location check) {
    loggerMessage(4, static_cast<int32_t>(check.line()), site.file, site.code << 16, " ");
    return -1;
}

} // namespace op
