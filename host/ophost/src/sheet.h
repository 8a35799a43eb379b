// Contact sheets: frames shrunk to thumbnails at most 240 pixels wide, laid
// out left to right in rows of up to four (or `columns`) on a dark ground.
#ifndef OPHOST_SHEET_H
#define OPHOST_SHEET_H

#include "opkit/colour.h"

namespace ophost {

class Sheet {
public:
    Sheet(int32_t frameWidth, int32_t frameHeight, int32_t tiles, opkit::Matrix matrix, int32_t columns = 4);
    // The next tile, in order; frames beyond `tiles` are ignored.
    void add(const opkit::Frame &frame);
    const opkit::RgbaImage &image() const { return image_; }

private:
    opkit::Matrix matrix_;
    int32_t factor_, tileWidth_, tileHeight_, columns_, tiles_, added_ = 0;
    opkit::RgbaImage image_;
};

// The indices of `count` evenly spaced frames among `frames` (both ends
// included), in order.
std::vector<int64_t> evenlySpaced(int64_t frames, int64_t count);

} // namespace ophost

#endif
