// Smear: a directional blur. Every result pixel is a weighted mean of a
// short line of source pixels that starts at the pixel itself and runs in
// the chosen direction, the pixel itself weighing most and the weights
// falling by one per sample. The result goes into a new picture, the source
// is released.
#include "op_descriptor.h"
#include "smear_kernel.h"

#include <algorithm>

namespace {

// ---- Descriptor -------------------------------------------------------------

// Made from the operator's row of the registry (op_registry.h).
using Descriptor = op::Descriptor<op::rowOf("Smear")>;
// The smear's direction, in degrees.
OpRangeParam &smearAngle = Descriptor::range<0>();
OpRangeParam &smearLength = Descriptor::range<1>();
const op::LogSite &logSite = Descriptor::logSite;

// ---- Direction tables ---------------------------------------------------------

// Per-sample step in 8.8 for every whole degree: rows 256 cos(a), columns
// -256 sin(a), truncated (rows grow downwards: 0 degrees runs the line down,
// 90 left, 180 up, 270 right).
#include "rowStepTable.inc"
#include "columnStepTable.inc"

constexpr int32_t minimumSamples = 2;

// ---- Render -------------------------------------------------------------------

void smearPixel(const uint8_t *source, int32_t width, int32_t height, int32_t j, int32_t i, int32_t samples,
                int32_t rowStep8_8, int32_t columnStep8_8, uint8_t *target);
void smearPicture(const uint32_t *source, int32_t width, int32_t height, int32_t samples, int32_t rowStep8_8,
                  int32_t columnStep8_8, uint32_t *result);

// The samples along the line: a quarter of the length, divided by the scale
// divisor at reduced scale, at least 2. A divisor of 0 (which the host never
// sends) leaves the count undivided rather than dividing by it.
int32_t sampleCount(const OpActionRecord &record) {
    int32_t samples = smearLength.value / 4;
    if (op::reduced(record) && record.scaleDivisor != 0) samples /= record.scaleDivisor;
    return std::max(samples, minimumSamples);
}

// The tables are indexed by the angle in whole degrees. An angle outside
// 0..359 (which the host does not send) is taken modulo 360, so 360 runs
// like 0 and -90 like 270, and no table is read outside its bounds.
int32_t tableAngle() {
    const int32_t angle = smearAngle.value % 360;
    return angle < 0 ? angle + 360 : angle;
}

int32_t render(const OpActionRecord &record) {
    op::Held held(logSite);
    if (!held.fetch(0, record)) return held.fail();
    if (!held.allocateResult()) return held.fail();
    const OpImage *source = held.source0;
    OpImage *result = held.result;

    const int32_t samples = sampleCount(record);
    const int32_t angle = tableAngle();
    const int32_t rowStep8_8 = rowStepTable[angle];
    const int32_t columnStep8_8 = columnStepTable[angle];

    // Both pictures have the source's size; the new one is addressed by it.
    const int32_t width = source->width;
    const int32_t height = source->height;
    smearPicture(op::pixelsOf(source), width, height, samples, rowStep8_8, columnStep8_8, op::pixelsOf(result));

    return held.handBack(result);
}

// ---- Kernels ------------------------------------------------------------------

// Sample k lies (k x rowStep) >> 8 rows and (k x columnStep) >> 8 columns
// away (floor shifts), held within the picture, and weighs samples + 1 - k.
// Bytes 1..3 are the truncated weighted means; byte 0 of the result keeps
// what the new picture held.
void smearPixel(const uint8_t *source, int32_t width, int32_t height, int32_t j, int32_t i, int32_t samples,
                int32_t rowStep8_8, int32_t columnStep8_8, uint8_t *target) {
    int32_t rowOffset8_8 = 0, columnOffset8_8 = 0;
    int32_t weight = samples + 1;
    int32_t sum1 = 0, sum2 = 0, sum3 = 0, weightSum = 0;
    for (int32_t k = 0; k < samples; ++k) {
        const int32_t row = std::clamp(i + (rowOffset8_8 >> 8), 0, height - 1);
        const int32_t column = std::clamp(j + (columnOffset8_8 >> 8), 0, width - 1);
        const uint8_t *sample = source + (static_cast<ptrdiff_t>(row) * width + column) * 4;
        sum1 += weight * sample[1];
        sum2 += weight * sample[2];
        sum3 += weight * sample[3];
        weightSum += weight;
        rowOffset8_8 += rowStep8_8;
        columnOffset8_8 += columnStep8_8;
        --weight;
    }
    target[1] = static_cast<uint8_t>(sum1 / weightSum);
    target[2] = static_cast<uint8_t>(sum2 / weightSum);
    target[3] = static_cast<uint8_t>(sum3 / weightSum);
}

// The line's shape is the same for every pixel: sample k lies rowAt[k]
// rows and columnAt[k] columns away. Where the whole line of a pixel lies
// inside the picture no sample is held at an edge, so those pixels read
// their samples at fixed distances and divide by the one weight sum through
// its exact reciprocal, a row at a time (smear_kernel.h); the pixels nearer
// an edge than the line reaches go through smearPixel. Lines longer than the
// room kept for their offsets (lengths the host never sends) all go through
// smearPixel.
void smearPicture(const uint32_t *source, int32_t width, int32_t height, int32_t samples, int32_t rowStep8_8,
                  int32_t columnStep8_8, uint32_t *result) {
    const auto *sourceBytes = reinterpret_cast<const uint8_t *>(source);
    auto *resultBytes = reinterpret_cast<uint8_t *>(result);
    const auto plainRows = [&](int32_t i, int32_t j0, int32_t j1) {
        for (int32_t j = j0; j < j1; ++j)
            smearPixel(sourceBytes, width, height, j, i, samples, rowStep8_8, columnStep8_8,
                       resultBytes + (static_cast<ptrdiff_t>(i) * width + j) * 4);
    };
    if (samples > smear::maxLine) {
        for (int32_t i = 0; i < height; ++i) plainRows(i, 0, width);
        return;
    }

    smear::Line line;
    line.samples = samples;
    int32_t rowLow = 0, rowHigh = 0, columnLow = 0, columnHigh = 0;
    for (int32_t k = 0, rowOffset8_8 = 0, columnOffset8_8 = 0; k < samples;
         ++k, rowOffset8_8 += rowStep8_8, columnOffset8_8 += columnStep8_8) {
        const int32_t rowAt = rowOffset8_8 >> 8, columnAt = columnOffset8_8 >> 8;
        rowLow = std::min(rowLow, rowAt), rowHigh = std::max(rowHigh, rowAt);
        columnLow = std::min(columnLow, columnAt), columnHigh = std::max(columnHigh, columnAt);
        line.distance[k] = static_cast<ptrdiff_t>(rowAt) * width + columnAt;
    }
    line.finish();

    // Pixels (j, i) with every sample inside: i in [-rowLow, height - rowHigh),
    // j in [-columnLow, width - columnHigh).
    const int32_t firstRow = -rowLow, endRow = height - rowHigh;
    const int32_t firstColumn = std::min(-columnLow, width), endColumn = std::max(width - columnHigh, firstColumn);
    for (int32_t i = 0; i < height; ++i) {
        if (i < firstRow || i >= endRow) {
            plainRows(i, 0, width);
            continue;
        }
        plainRows(i, 0, firstColumn);
        smear::smearRow(source + static_cast<ptrdiff_t>(i) * width, result + static_cast<ptrdiff_t>(i) * width,
                        firstColumn, endColumn, line);
        plainRows(i, endColumn, width);
    }
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
