// What option parsing knows of video files without the module: the
// containers the writer makes, by extension, and bit rates.
#include "opkit/video.h"

namespace opkit {
namespace {

// The containers and the encoder each gets without --codec.
struct Container {
    const char *extension;
    const char *defaultCodec;
};
constexpr Container containers[] = {
    {".mp4", "libx264"},     {".mkv", "libx264"}, {".mov", "libx264"},
    {".webm", "libvpx-vp9"}, {".avi", "libx264"}, {".nut", "libx264"},
};

} // namespace

const char *defaultVideoCodec(const std::string &path) {
    for (const Container &c : containers)
        if (path.ends_with(c.extension)) return c.defaultCodec;
    return nullptr;
}

bool isVideoOutput(const std::string &path) { return defaultVideoCodec(path) != nullptr; }

bool parseBitrate(const std::string &text, int64_t &bitsPerSecond) {
    if (text.empty()) return false;
    int64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > (int64_t{1} << 40)) return false;
    }
    if (i == 0) return false;
    if (i + 1 == text.size() && (text[i] == 'k' || text[i] == 'K')) value *= 1000;
    else if (i + 1 == text.size() && text[i] == 'M') value *= 1000000;
    else if (i != text.size()) return false;
    bitsPerSecond = value;
    return value > 0;
}

} // namespace opkit
