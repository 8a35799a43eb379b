/*
 * Converts MLT's image buffers to packed 32-bit words and back. The caller first settles a format
 * with formatFor; toPacked and fromPacked then branch on the format stored in the Picture, and
 * treat one that is neither yuv420p nor rgba as yuv422. Nothing is allocated or owned here: the
 * caller provides width x height words, and fromPacked writes over the picture's own buffer.
 */
#include "picture.h"

#include "opkit/convert.h"

namespace opsmlt {
namespace {

// yuv420p as MLT lays it out: the luma plane, then Cb and Cr of half the
// width and half the height each.
opkit::PlaneLayout layout420(const Picture &p) {
    opkit::PlaneLayout layout;
    layout.width = p.width;
    layout.height = p.height;
    layout.shiftX = 1;
    layout.shiftY = 1;
    return layout;
}

opkit::WritablePlaneRows planes420(const Picture &p) {
    // The planes lie back to back: a 4x2 image has luma at byte 0, Cb at 8 and Cr at 10. The
    // halves are exact only for even sizes, which formatFor ensures. Alpha, possibly null, is the
    // fourth plane.
    const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
    opkit::WritablePlaneRows rows;
    rows.plane[0] = p.data;
    rows.plane[1] = p.data + w * h;
    rows.plane[2] = rows.plane[1] + (w / 2) * (h / 2);
    rows.plane[3] = p.alpha;
    rows.pitch[0] = w;
    rows.pitch[1] = rows.pitch[2] = w / 2;
    rows.pitch[3] = w;
    return rows;
}

} // namespace

// Its own results map to themselves at the same size, which checkServed relies on. A 720x405
// request for yuv420p gets rgba, but one for yuv422 stays, as only its width must be even.
mlt_image_format formatFor(mlt_image_format requested, int width, int height) {
    const bool even = width % 2 == 0 && height % 2 == 0;
    switch (requested) {
    case mlt_image_yuv420p: return even ? mlt_image_yuv420p : mlt_image_rgba;
    case mlt_image_rgb:
    case mlt_image_rgba: return mlt_image_rgba;
    default: return width % 2 == 0 ? mlt_image_yuv422 : mlt_image_rgba;
    }
}

const char *formatName(mlt_image_format format) { return mlt_image_format_name(format); }

void toPacked(const Picture &p, uint32_t *words) {
    const size_t w = static_cast<size_t>(p.width);
    switch (p.format) {
    case mlt_image_yuv420p: {
        const opkit::WritablePlaneRows rows = planes420(p);
        opkit::PlaneRows in;
        for (int i = 0; i < 4; ++i) {
            in.plane[i] = rows.plane[i];
            in.pitch[i] = rows.pitch[i];
        }
        opkit::decodePlanes(layout420(p), in, words, w);
        break;
    }
    case mlt_image_rgba:
        // Row lengths count pixels here, but bytes in the yuv422 case, hence its 2 * w.
        opkit::rgbaToPacked(p.matrix, reinterpret_cast<const opkit::Rgba *>(p.data), w, words, w, p.width, p.height);
        break;
    default: opkit::decodeYuyv(p.data, 2 * w, p.alpha, w, p.width, p.height, words, w); break;
    }
}

void fromPacked(const uint32_t *words, const Picture &p) {
    const size_t w = static_cast<size_t>(p.width);
    switch (p.format) {
    case mlt_image_yuv420p: opkit::encodePlanes(layout420(p), words, w, planes420(p)); break;
    case mlt_image_rgba:
        opkit::packedToRgba(p.matrix, words, w, reinterpret_cast<opkit::Rgba *>(p.data), w, p.width, p.height);
        break;
    default: opkit::encodeYuyv(words, w, p.width, p.height, p.data, 2 * w, p.alpha, w); break;
    }
}

} // namespace opsmlt
