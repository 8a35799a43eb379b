// Tint: turns the colour of every bright, clearly coloured pixel around the
// neutral point of the colour-difference plane, by a fixed angle or by an
// angle that runs through a full turn over the run. Luma and key stay.
#include "op_frame.h"

#include <cmath>

namespace {

// ---- Descriptor -------------------------------------------------------------

const char ident[] = "$Id: ZTP_Tint,v 1.0 2014/03/23 00:00:00 operators $";
const uint32_t angleModeEntries[] = {1104, 1105, 0};

OpRangeParam fixedAngle = {OPPARAM_RANGE, 1101, 0, 1102, 0, 1, 360, 90}; // degrees
OpChoiceParam angleMode = {OPPARAM_CHOICE, 1103, OPENTRIES_STRINGS, angleModeEntries, 0}; // 0 fixed, else animated

op::TagList<2> info = {{
    {OPTAG_00, 0},
    {OPTAG_KIND, OPKIND_FILTER},
    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
    {OPTAG_IDENT, OP_ADDRESS(ident)},
    {OPTAG_LAYOUT, OPLAYOUT_PACKED},
    {OPTAG_PARAM1, OP_ADDRESS(&fixedAngle)},
    {OPTAG_PARAM2, OP_ADDRESS(&angleMode)},
}, OPTAG_END};

const op::LogSite logSite = {"src\\Tint", 0x0B5E};

// The circle constants are deliberately these short values, not full
// precision: they decide which results land just below an integer.
constexpr double halfTurn = 3.14159265;
constexpr double fullTurn = 6.28318530718;
constexpr double neutral = 128.0;
constexpr double lowerClamp = 16.0; // also the squared-distance threshold
constexpr double upperClamp = 240.0;
constexpr uint8_t lumaThreshold = 32;

// ---- Render -----------------------------------------------------------------

double clampDifference(double value) {
    if (value > upperClamp) return upperClamp;
    if (value < lowerClamp) return lowerClamp;
    return value;
}

// Turns one pixel's colour differences (bytes 1 and 2) through their arc
// sines; the order of the double operations is part of the result.
void turnPixel(uint8_t *pixel, double angle) {
    if (pixel[3] < lumaThreshold) return;
    const double d = pixel[1] - 128;
    const double e = pixel[2] - 128;
    if (!(d * d > lowerClamp) && !(e * e > lowerClamp)) return;
    const double r = std::sqrt(e * e + d * d);
    double ae = std::asin(e / r) + angle;
    double ad = std::asin(d / r) + angle;
    if (ae > halfTurn) ae = ae - fullTurn;
    if (ad > halfTurn) ad = ad - fullTurn;
    const double t1 = clampDifference(std::sin(ad) * r + neutral);
    const double t2 = clampDifference(std::sin(ae) * r + neutral);
    pixel[1] = static_cast<uint8_t>(static_cast<int32_t>(t1));
    pixel[2] = static_cast<uint8_t>(static_cast<int32_t>(t2));
}

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const double angle = angleMode.value == 0
                             ? static_cast<double>(fixedAngle.value) * fullTurn / 360.0
                             : static_cast<double>(record.position) * fullTurn / static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0) {
        auto *bytes = static_cast<uint8_t *>(picture->data);
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < pixels; ++i) turnPixel(bytes + 4 * i, angle);
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
