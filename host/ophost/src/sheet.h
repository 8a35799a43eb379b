// Contact sheets: frames shrunk to thumbnails at most 240 pixels wide, laid
// out left to right in rows of up to four (or `columns`) on a dark ground,
// each with an optional label (its frame number or time) in its top left
// corner.
#ifndef OPHOST_SHEET_H
#define OPHOST_SHEET_H

#include "opkit/colour.h"

#include <string>

namespace ophost {

class Sheet {
public:
    Sheet(int32_t frameWidth, int32_t frameHeight, int32_t tiles, opkit::Matrix matrix, int32_t columns = 4);
    // The next tile, in order; frames beyond `tiles` are ignored. `label`:
    // digits, '.' and ':' drawn over the picture's top left corner, cut
    // off where the picture ends.
    void add(const opkit::Frame &frame, const std::string &label = "");
    const opkit::RgbaImage &image() const { return image_; }

private:
    opkit::Matrix matrix_;
    int32_t factor_, tileWidth_, tileHeight_, columns_, tiles_, added_ = 0;
    opkit::RgbaImage image_;
};

// What a tile's label says: frame `index`'s number, or its time at `rate`
// frames a second as S.ss, M:SS.ss or H:MM:SS.ss (hundredths rounded down).
enum class SheetLabels { None, Frame, Time };
std::string sheetLabel(SheetLabels labels, int64_t index, int32_t rateNum, int32_t rateDen);

// Draws `text` (digits, '.' and ':') as seven-segment characters in white
// on a black box with its top left corner at (left, top) of `image`, the
// strokes `unit` pixels thick; nothing outside left .. right - 1 and
// top .. bottom - 1 is touched.
void drawLabel(opkit::RgbaImage &image, const std::string &text, int32_t left, int32_t top, int32_t right,
               int32_t bottom, int32_t unit);

// The indices of `count` evenly spaced frames among `frames` (both ends
// included), in order.
std::vector<int64_t> evenlySpaced(int64_t frames, int64_t count);

} // namespace ophost

#endif
