// Private to the kit: the plain rows and the tables of the vector rows.
#ifndef OPKIT_CONVERT_ROWS_H
#define OPKIT_CONVERT_ROWS_H

#include "opkit/convert.h"

namespace opkit::detail {

void rgbaToPackedPlain(Matrix matrix, const Rgba *in, uint32_t *out, size_t count);
void packedToRgbaPlain(Matrix matrix, const uint32_t *in, Rgba *out, size_t count);
void planesToPackedPlain(const uint8_t *luma, const uint8_t *cb, const uint8_t *cr, const uint8_t *alpha,
                         int32_t shiftX, uint32_t *out, size_t count);
void lumaOfRowPlain(const uint32_t *in, uint8_t *out, size_t count);
void keyOfRowPlain(const uint32_t *in, uint8_t *out, size_t count);
void chromaRowPlain(const uint32_t *row0, const uint32_t *row1, int32_t rows, int32_t shiftX, uint8_t *cb, uint8_t *cr,
                    size_t count);

void packedToPlanarPlain(const uint32_t *in, size_t width, uint8_t *luma, uint8_t *chroma, size_t paddedWidth);
void planarToPackedPlain(const uint8_t *luma, const uint8_t *chroma, const uint32_t *keys, uint32_t *out, size_t count);

// Null where the processor or the build has no such rows.
const ConvertRows *sse2Rows();
const ConvertRows *avx2Rows();

} // namespace opkit::detail

#endif
