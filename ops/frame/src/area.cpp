/*
 * Moves the area rectangle between a picture and a buffer row by row, since picture rows lie
 * image->width pixels apart while the buffer's are packed at areaWidth.
 */
#include "op_frame.h"

#include <cstring>

void copyAreaIn(const OpImage *image, uint32_t *buffer) {
    const int32_t areaWidth = image->areaWidth;
    const int32_t areaHeight = image->areaHeight;
    // Leaves before the size_t cast below, where a negative width would become a huge byte count.
    if (areaWidth <= 0 || areaHeight <= 0) return;
    const uint32_t *row = op::areaOrigin(image);
    for (int32_t r = 0; r < areaHeight; ++r, row += image->width, buffer += areaWidth)
        std::memcpy(buffer, row, static_cast<size_t>(areaWidth) * 4u);
}

void copyAreaOut(const uint32_t *buffer, OpImage *image) {
    const int32_t areaWidth = image->areaWidth;
    const int32_t areaHeight = image->areaHeight;
    if (areaWidth <= 0 || areaHeight <= 0) return;
    uint32_t *row = op::areaOrigin(image);
    for (int32_t r = 0; r < areaHeight; ++r, row += image->width, buffer += areaWidth)
        std::memcpy(row, buffer, static_cast<size_t>(areaWidth) * 4u);
}
