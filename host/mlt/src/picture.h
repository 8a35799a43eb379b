// MLT's images in the operators' packed layout and back. The module renders
// on the image format the frame's consumer asks for wherever it can, so
// that MLT converts nothing for it: packed 4:2:2 (yuv422) and 4:2:0 planes
// (yuv420p) through opkit's plane rows, which need no colour matrix, and
// R'G'B'A (rgba) through the matrix the frame's colorspace names. Any other
// request is served in yuv422, MLT's own YUV format; an odd size, which
// MLT's yuv422 and yuv420p images cannot carry whole, in rgba.
#ifndef OPS_MLT_PICTURE_H
#define OPS_MLT_PICTURE_H

#include "opkit/colour.h"

extern "C" {
#include <framework/mlt.h>
}

#include <cstdint>

namespace opsmlt {

// The format to ask the producer for, given the consumer's request and the
// image size it asked for.
mlt_image_format formatFor(mlt_image_format requested, int width, int height);
const char *formatName(mlt_image_format format);

// One frame's image as MLT lent it: `data` in `format` (one formatFor
// chooses), `alpha` the frame's alpha mask of width x height bytes or null
// (yuv422 and yuv420p only; rgba carries its own).
struct Picture {
    mlt_image_format format = mlt_image_yuv422;
    uint8_t *data = nullptr;
    uint8_t *alpha = nullptr;
    int32_t width = 0, height = 0;
    opkit::Matrix matrix = opkit::Matrix::Bt601; // rgba only
};

// The picture's pixels as width x height packed words, rows contiguous:
// the key from alpha (255 where there is none).
void toPacked(const Picture &picture, uint32_t *words);
// The packed words back into the picture, the key into its alpha.
void fromPacked(const uint32_t *words, const Picture &picture);

} // namespace opsmlt

#endif
