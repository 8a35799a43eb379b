// Border: gives the area rectangle a bevelled frame. Along each of its four
// edges a band of pixels is brightened or darkened in luma, shaded across
// the band by a light profile; the bands meet along the corner diagonals.
// The frame is drawn on a copy of the area that holds every row twice, so
// that the top and bottom bands have as many rows as the side bands have
// columns and the mitres run at 45 degrees; every second row is copied back.
#include "op_descriptor.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Border")>;
OpChoiceParam &lightDirection = Descriptor::choice<0>();
OpRangeParam &intensity = Descriptor::range<1>();
// The band width, in percent of the area's height.
OpRangeParam &borderWidth = Descriptor::range<2>();
OpChoiceParam &lightShape = Descriptor::choice<3>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Shape tables -------------------------------------------------------------

// Entry i: linear 256 - i; cosine round(256 cos((i + 1) pi / 512)), 0 held
// at 1; inverse sine ceil(256 (1 - sin(i pi / 512))).
#include "linearShapeTable.inc"
#include "cosineShapeTable.inc"
#include "inverseSineShapeTable.inc"

const int16_t *const shapeTables[] = {linearShapeTable, cosineShapeTable, inverseSineShapeTable};
constexpr int32_t tableShapes = 3; // shape values 0..2 use a table; 3, flat, does not

constexpr int32_t lumaLow = 16;
constexpr int32_t lumaHigh = 240;

// ---- Render -------------------------------------------------------------------

enum class Edge { top, left, right, bottom };

// What the edge passes share: the size of the doubled copy of the area,
// the band width n (in rows of the copy, and in columns) and the light
// profile.
//
// Row R of the copy is area row R / 2, and only the even rows go back into
// the picture; shading changes each pixel on its own, never reading another.
// So the passes shade the area's pixels in place, where the even rows of
// the copy would have been, and skip the odd rows, whose pixels would never
// be read again: the copy is only reserved (its allocation is the render's
// one failure point after the fetch), neither filled nor read, and the
// result is the same.
struct Bevel {
    uint32_t *area;   // the area's first pixel in the picture
    ptrdiff_t stride; // the picture's width
    int32_t width;    // W, the area's width
    int32_t height;   // H, twice the area's height
    int32_t bandWidth;
    uint16_t lightProfile[256];
};

void buildLightProfile(uint16_t *profile);
void shadeEdge(Bevel &bevel, Edge edge);

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    OpImage *picture = held.source0;

    // An empty area has no pixel to draw a band on: the picture goes back as
    // it came, without a buffer.
    const int32_t areaWidth = picture->areaWidth;
    const int32_t areaHeight = picture->areaHeight;
    if (areaWidth <= 0 || areaHeight <= 0) return held.handBack(picture);

    Bevel bevel;
    bevel.width = areaWidth;
    bevel.height = 2 * areaHeight;
    if (!held.reserve(static_cast<int64_t>(bevel.width) * bevel.height)) return held.fail();

    bevel.area = op::areaOrigin(picture);
    bevel.stride = picture->width;
    // At least one line; at most half the copy's height, which the widest
    // permitted border (100) reaches exactly, so that a wider value slipped
    // into the slot cannot take a band line outside the copy.
    const int64_t bandWidth = static_cast<int64_t>(borderWidth.value) * bevel.height / 200;
    bevel.bandWidth = static_cast<int32_t>(std::clamp<int64_t>(bandWidth, 1, areaHeight));
    buildLightProfile(bevel.lightProfile);
    for (Edge edge : {Edge::top, Edge::left, Edge::right, Edge::bottom}) shadeEdge(bevel, edge);

    return held.handBack(picture);
}

// ---- Kernels ------------------------------------------------------------------

// The shape scaled by the intensity. A table shape never falls below 1, so
// each band pixel moves even at intensity 0; the flat shape has no minimum.
// A shape value outside the table shapes is taken as flat, so no table is
// read outside its bounds.
void buildLightProfile(uint16_t *profile) {
    const int32_t strength = intensity.value * 240 / 100;
    const int32_t shape = lightShape.value;
    if (shape >= 0 && shape < tableShapes) {
        const int16_t *table = shapeTables[shape];
        const int32_t k = strength + 1;
        for (int32_t i = 0; i < 256; ++i) profile[i] = static_cast<uint16_t>(std::max(1, (table[i] * k) >> 8));
    } else {
        std::fill(profile, profile + 256, static_cast<uint16_t>(strength & 0xFF));
    }
}

// Which edges face the light, for each of the eight directions clockwise
// from the top; any other value darkens all four.
bool brightened(Edge edge, int32_t direction) {
    switch (edge) {
    case Edge::top: return direction == 0 || direction == 1 || direction == 7;
    case Edge::left: return direction == 5 || direction == 6 || direction == 7;
    case Edge::right: return direction == 1 || direction == 2 || direction == 3;
    case Edge::bottom: return direction == 3 || direction == 4 || direction == 5;
    }
    return false;
}

// One edge's band, line by line from the outer edge inwards, at places of
// the copy numbered row by row. Line r runs from one corner diagonal to the
// other, so its end pixels are shaded by the neighbouring band too, each
// pass with its own clamp. A top or bottom line that has no length left (W
// - 2r <= 0) still shades its start pixel. Every place stays within the
// copy: r < n <= H / 2. Only places in even rows of the copy are shaded, in
// the area row they stand for.
//
// A side band whose lines all start in its first row (n <= W) is walked row
// by row instead: line r is then column r (left) or W - 1 - r (right) over
// the copy's rows r .. H - 1 - r, so row R holds lines 0 .. min(n, R + 1,
// H - R) - 1, side by side in memory. Each pixel of the band is one place
// of one line, so the order of the walk does not show.
void shadeEdge(Bevel &bevel, Edge edge) {
    const bool lit = brightened(edge, lightDirection.value); // read afresh by every pass
    const ptrdiff_t W = bevel.width;
    const ptrdiff_t H = bevel.height;
    const int32_t profileStep = 32768 / bevel.bandWidth; // 256 entries over n lines, in 1/128 entry
    const auto shade = [&](uint32_t *pixel, int32_t v) {
        auto *luma = reinterpret_cast<uint8_t *>(pixel) + 3;
        *luma = static_cast<uint8_t>(lit ? std::min(*luma + v, lumaHigh) : std::max(*luma - v, lumaLow));
    };
    const bool side = edge == Edge::left || edge == Edge::right;
    if (side && bevel.bandWidth <= W) {
        const ptrdiff_t n = bevel.bandWidth;
        for (ptrdiff_t R = 0; R < H; R += 2) {
            uint32_t *row = bevel.area + R / 2 * bevel.stride;
            const ptrdiff_t lines = std::min({n, R + 1, H - R});
            if (edge == Edge::left) {
                for (ptrdiff_t r = 0; r < lines; ++r) shade(row + r, bevel.lightProfile[r * profileStep >> 7]);
            } else {
                for (ptrdiff_t r = 0; r < lines; ++r) shade(row + W - 1 - r, bevel.lightProfile[r * profileStep >> 7]);
            }
        }
        return;
    }
    int32_t profileAt = 0; // r x profileStep
    for (ptrdiff_t r = 0; r < bevel.bandWidth; ++r, profileAt += profileStep) {
        const int32_t v = bevel.lightProfile[profileAt >> 7];
        ptrdiff_t start = 0, count = 1;
        switch (edge) {
        case Edge::top: start = r * (W + 1), count = std::max<ptrdiff_t>(1, W - 2 * r); break;
        case Edge::left: start = r * (W + 1), count = std::max<ptrdiff_t>(1, H - 2 * r); break;
        case Edge::right: start = r * W + W - 1 - r, count = std::max<ptrdiff_t>(1, H - 2 * r); break;
        case Edge::bottom: start = (H - 1 - r) * W + r, count = std::max<ptrdiff_t>(1, W - 2 * r); break;
        }
        ptrdiff_t row = start / W, column = start % W;
        if (!side) {
            // Places start .. start + count - 1, row by row of the copy.
            while (count > 0) {
                const ptrdiff_t run = std::min(count, W - column);
                if (row % 2 == 0) {
                    uint32_t *pixel = bevel.area + row / 2 * bevel.stride + column;
                    for (ptrdiff_t c = 0; c < run; ++c) shade(pixel + c, v);
                }
                count -= run, ++row, column = 0;
            }
        } else {
            // Places start + k W: rows row .. row + count - 1, the even ones.
            for (ptrdiff_t k = row % 2; k < count; k += 2) shade(bevel.area + (row + k) / 2 * bevel.stride + column, v);
        }
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
