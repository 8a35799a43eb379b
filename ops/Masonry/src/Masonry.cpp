// Masonry: turns the area into a wall of small copies of itself. The area is
// shrunk by box averaging into one tile, tilesAcross by tilesDown times
// smaller, and the tile is laid over the area in a brick bond: bands of tile
// height, every other band shifted by half a tile. Each pixel keeps its key.
#include "masonry_kernel.h"
#include "op_divide.h"
#include "op_descriptor.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Masonry")>;
OpRangeParam &tilesAcross = Descriptor::range<0>();
OpRangeParam &tilesDown = Descriptor::range<1>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Render -------------------------------------------------------------------

// A rectangle of area pixels: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct Box {
    int32_t x0, x1, y0, y1;
};

// The area where it lies in the picture: its first pixel and the picture's
// row stride.
struct AreaView {
    uint32_t *pixels;
    ptrdiff_t stride;
    int32_t width, height;
};

void shrinkToTile(const AreaView &area, uint32_t *tile, int32_t tileWidth, int32_t tileHeight, uint32_t *scratch);
void brickFill(const AreaView &area, const uint32_t *tile, int32_t tileWidth, int32_t tileHeight);

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    OpImage *picture = held.source0;

    const int32_t areaWidth = picture->areaWidth;
    const int32_t areaHeight = picture->areaHeight;
    // The area buffer is still allocated (a failure point of the render),
    // but the tile is shrunk from the picture's area and the bricks laid
    // straight into it: a copy of the area would be read only by the
    // shrink, and every pixel of it would be overwritten by the bricks
    // before going back, keys included (a brick keeps the key the copy took
    // from the picture). So the area is neither copied in nor out; the
    // shrink keeps its column sums in the buffer instead.
    uint32_t *area = held.allocate(static_cast<int64_t>(areaWidth) * areaHeight);
    if (!area) return held.fail();

    // An area narrower than tilesAcross or lower than tilesDown has no tile
    // to shrink into (the box steps would divide by 0): it stays as it is.
    // So does every area if a tile count of 0 ever reached the slots.
    const int32_t across = tilesAcross.value;
    const int32_t down = tilesDown.value;
    const int32_t tileWidth = across > 0 ? areaWidth / across : 0;
    const int32_t tileHeight = down > 0 ? areaHeight / down : 0;
    if (tileWidth <= 0 || tileHeight <= 0) return held.handBack(picture);
    uint32_t *tile = held.allocate(static_cast<int64_t>(tileWidth) * tileHeight);
    if (!tile) return held.fail();

    const AreaView view = {op::areaOrigin(picture), picture->width, areaWidth, areaHeight};
    shrinkToTile(view, tile, tileWidth, tileHeight, area);
    brickFill(view, tile, tileWidth, tileHeight);

    return held.handBack(picture);
}

// ---- Kernels ------------------------------------------------------------------

// Division by a box's pixel count. Box sizes repeat along a row of tiles
// (at most two widths for one height), so the exact reciprocals of the last
// two counts are kept. A count whose sums could pass 31 bits (boxes of more
// than 2^23 pixels) is divided plainly.
class BoxDivider {
public:
    uint32_t divide(uint32_t sum, uint32_t count) {
        if (count > maxCount) return sum / count;
        Slot &slot = slots_[0].count == count ? slots_[0] : slots_[1];
        if (slot.count != count) {
            slots_[1] = slots_[0];
            slots_[0] = Slot{count, op::Reciprocal(count, op::bitsFor(255u * count))};
            return slots_[0].reciprocal.divide(sum);
        }
        return slot.reciprocal.divide(sum);
    }

private:
    static constexpr uint32_t maxCount = (1u << 31) / 255u;
    struct Slot {
        uint32_t count;
        op::Reciprocal reciprocal;
    };
    Slot slots_[2] = {{0, op::Reciprocal(1, 1)}, {0, op::Reciprocal(1, 1)}};
};

// The truncated mean of bytes 1, 2 and 3 over the box, in bytes 1..3 of the
// result; byte 0 is left 0 and never read. Bytes 1 and 3 are summed side
// by side in the two 16-bit halves of one word ((pixel >> 8) & 0x00FF00FF),
// which holds the sums of up to 257 pixels (257 x 255 < 65536); larger boxes
// are summed byte by byte.
uint32_t boxAverage(const AreaView &area, const Box &box, BoxDivider &divider) {
    const auto count = static_cast<uint32_t>((box.x1 - box.x0) * (box.y1 - box.y0));
    uint32_t sum1 = 0, sum2 = 0, sum3 = 0;
    if (count <= 257) {
        uint32_t sum13 = 0;
        for (int32_t y = box.y0; y < box.y1; ++y) {
            const uint32_t *row = area.pixels + static_cast<ptrdiff_t>(y) * area.stride;
            for (int32_t x = box.x0; x < box.x1; ++x) {
                const uint32_t pixel = row[x];
                sum13 += pixel >> 8 & 0x00FF00FFu;
                sum2 += pixel >> 16 & 0xFF;
            }
        }
        sum1 = sum13 & 0xFFFF, sum3 = sum13 >> 16;
    } else {
        for (int32_t y = box.y0; y < box.y1; ++y) {
            const uint32_t *row = area.pixels + static_cast<ptrdiff_t>(y) * area.stride;
            for (int32_t x = box.x0; x < box.x1; ++x) {
                const uint32_t pixel = row[x];
                sum1 += pixel >> 8 & 0xFF;
                sum2 += pixel >> 16 & 0xFF;
                sum3 += pixel >> 24;
            }
        }
    }
    return divider.divide(sum1, count) << 8 | divider.divide(sum2, count) << 16 | divider.divide(sum3, count) << 24;
}

// Tile pixel (tx, ty) averages the box from (tx x stepX) >> 16 to
// ((tx + 1) x stepX) >> 16 across, held within the area, and likewise down;
// the steps are area/tile in 16.16, truncated, so the last box of a row or
// column can stop one short of the area's edge. Every box holds at least one
// pixel because the area is at least as large as the tile.
//
// Where a row of tiles has boxes of at most 257 pixels and the area is at
// least two rows high, its boxes' rows are first summed column by column
// into `scratch` (the area buffer, two words a column: bytes 1 and 3 side
// by side in 16-bit halves, byte 2 alone), then each box adds its columns'
// sums: the same sums as box by box, in fewer steps. Where the step across
// is a whole number of columns every box of the row has that width (the
// last one ends at step x tileWidth <= areaWidth), so the row's boxes share
// one pixel count and go through one reciprocal, without the divider's
// look-up of its last two counts.
void shrinkToTile(const AreaView &area, uint32_t *tile, int32_t tileWidth, int32_t tileHeight, uint32_t *scratch) {
    const int32_t areaWidth = area.width, areaHeight = area.height;
    const uint32_t stepX16_16 = (static_cast<uint32_t>(areaWidth) << 16) / static_cast<uint32_t>(tileWidth);
    const uint32_t stepY16_16 = (static_cast<uint32_t>(areaHeight) << 16) / static_cast<uint32_t>(tileHeight);
    BoxDivider divider;
    uint32_t accY16_16 = 0;
    for (int32_t ty = 0; ty < tileHeight; ++ty, accY16_16 += stepY16_16) {
        Box box;
        box.y0 = static_cast<int32_t>(accY16_16 >> 16);
        box.y1 = std::min(static_cast<int32_t>((accY16_16 + stepY16_16) >> 16), areaHeight);
        uint32_t accX16_16 = 0;
        const int64_t widestBox = (stepX16_16 >> 16) + 1;
        if (areaHeight >= 2 && widestBox * (box.y1 - box.y0) <= 257) {
            uint32_t *sums13 = scratch, *sums2 = scratch + areaWidth;
            masonry::columnSums(area.pixels + static_cast<ptrdiff_t>(box.y0) * area.stride, area.stride,
                                box.y1 - box.y0, areaWidth, sums13, sums2);
            if ((stepX16_16 & 0xFFFF) == 0) {
                // Boxes of one width, so of one pixel count along the row:
                // one reciprocal for the whole row (masonry_kernel.h).
                const int32_t boxWidth = static_cast<int32_t>(stepX16_16 >> 16);
                const auto count = static_cast<uint32_t>(boxWidth * (box.y1 - box.y0));
                const masonry::UniformBoxes boxes = {sums13, sums2, boxWidth,
                                                     op::Reciprocal(count, op::bitsFor(255u * count))};
                masonry::boxRow(boxes, tile + static_cast<ptrdiff_t>(ty) * tileWidth, tileWidth);
                continue;
            }
            for (int32_t tx = 0; tx < tileWidth; ++tx, accX16_16 += stepX16_16) {
                const int32_t x0 = static_cast<int32_t>(accX16_16 >> 16);
                const int32_t x1 = std::min(static_cast<int32_t>((accX16_16 + stepX16_16) >> 16), areaWidth);
                uint32_t sum13 = 0, sum2 = 0;
                for (int32_t x = x0; x < x1; ++x) sum13 += sums13[x], sum2 += sums2[x];
                const auto count = static_cast<uint32_t>((x1 - x0) * (box.y1 - box.y0));
                tile[static_cast<ptrdiff_t>(ty) * tileWidth + tx] = divider.divide(sum13 & 0xFFFF, count) << 8 |
                                                                    divider.divide(sum2, count) << 16 |
                                                                    divider.divide(sum13 >> 16, count) << 24;
            }
            continue;
        }
        for (int32_t tx = 0; tx < tileWidth; ++tx, accX16_16 += stepX16_16) {
            box.x0 = static_cast<int32_t>(accX16_16 >> 16);
            box.x1 = std::min(static_cast<int32_t>((accX16_16 + stepX16_16) >> 16), areaWidth);
            tile[static_cast<ptrdiff_t>(ty) * tileWidth + tx] = boxAverage(area, box, divider);
        }
    }
}

// Bands of tile height; bands 0, 2, 4, ... start half a tile in. Bytes 1..3
// come from the tile, the key stays.
//
// The tile column (c + shift) mod tileWidth is taken in runs: from the
// shift to the tile's end, then whole tile rows from column 0, so no pixel
// pays a division.
void brickFill(const AreaView &area, const uint32_t *tile, int32_t tileWidth, int32_t tileHeight) {
    const int32_t areaWidth = area.width, areaHeight = area.height;
    int32_t tileRowIndex = 0;
    bool shifted = true; // band 0 starts half a tile in
    for (int32_t r = 0; r < areaHeight; ++r) {
        const int32_t shift = shifted ? tileWidth / 2 : 0;
        const uint32_t *tileRow = tile + static_cast<ptrdiff_t>(tileRowIndex) * tileWidth;
        uint32_t *row = area.pixels + static_cast<ptrdiff_t>(r) * area.stride;
        int32_t from = shift;
        for (int32_t c = 0; c < areaWidth;) {
            const int32_t run = std::min(tileWidth - from, areaWidth - c);
            masonry::layBricks(row + c, tileRow + from, run);
            c += run;
            from = 0;
        }
        if (++tileRowIndex == tileHeight) {
            tileRowIndex = 0;
            shifted = !shifted;
        }
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
