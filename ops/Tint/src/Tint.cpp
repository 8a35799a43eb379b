// Tint: turns the colour of every bright, clearly coloured pixel around the
// neutral point of the colour-difference plane, by a fixed angle or by an
// angle that runs through a full turn over the run. Luma and key stay.
#include "op_frame.h"

#include <bit>
#include <cmath>
#include <cstring>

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
constexpr double lowerClamp = 16.0;
constexpr double upperClamp = 240.0;
constexpr uint8_t lumaThreshold = 32;

// ---- Render -----------------------------------------------------------------

double clampDifference(double value) {
    if (value > upperClamp) return upperClamp;
    if (value < lowerClamp) return lowerClamp;
    return value;
}

// The turn of one colour-difference pair (bytes 1 and 2 of a pixel), d = c1
// - 128 and e = c2 - 128 at radius r = sqrt(e e + d d), from the arc sines
// of d / r and e / r; the order of the double operations is part of the
// result. Returns the turned pair in the same byte order.
uint16_t turnFromArcs(double asinD, double asinE, double r, double angle) {
    double ae = asinE + angle;
    double ad = asinD + angle;
    if (ae > halfTurn) ae = ae - fullTurn;
    if (ad > halfTurn) ad = ad - fullTurn;
    const double t1 = clampDifference(std::sin(ad) * r + neutral);
    const double t2 = clampDifference(std::sin(ae) * r + neutral);
    return static_cast<uint16_t>(static_cast<uint8_t>(static_cast<int32_t>(t1)) |
                                 static_cast<uint8_t>(static_cast<int32_t>(t2)) << 8);
}

// A pixel is turned when it is bright enough and at least one colour
// difference d has d x d > 16, that is |d| > 4.
bool turns(uint32_t pixel) {
    const uint32_t c1 = (pixel >> 8) & 0xFF, c2 = (pixel >> 16) & 0xFF;
    const bool nearlyGrey = c1 - 124 <= 8 && c2 - 124 <= 8; // both within 124..132
    return (pixel >> 24) >= lumaThreshold && !nearlyGrey;
}

// The turn depends only on the pixel's colour pair and the render's angle,
// so each distinct pair is computed once a render and remembered here: 128
// KB on the stack, nothing from the heap. Every turned pair has both bytes
// within 16..240, so an entry of 0 is one not yet computed (a turn that did
// give 0, from an angle that is not finite, is computed again each time,
// to the same 0).
//
// A pair (d, e) and its swap (e, d) have the same r (e e + d d and d d + e e
// are the same sum) and exchange d / r and e / r, so the swap's turn is the
// pair's with its two bytes exchanged: both are stored at once.
struct TurnCache {
    uint16_t turned[65536];

    uint16_t turn(uint32_t pair, double angle) {
        const int32_t d = static_cast<int32_t>(pair & 0xFF) - 128, e = static_cast<int32_t>(pair >> 8) - 128;
        const double dd = d;
        const double de = e;
        const double r = std::sqrt(de * de + dd * dd);
        const uint16_t value = turnFromArcs(std::asin(dd / r), std::asin(de / r), r, angle);
        turned[pair] = value;
        turned[pair >> 8 | (pair & 0xFF) << 8] = static_cast<uint16_t>(value >> 8 | value << 8);
        return value;
    }
};

int32_t render(const OpActionRecord &record) {
    OpImage *picture = opGetField(0, record.position);
    if (!picture) return op::failRender(logSite);

    const double angle = angleMode.value == 0
                             ? static_cast<double>(fixedAngle.value) * fullTurn / 360.0
                             : static_cast<double>(record.position) * fullTurn / static_cast<double>(record.length);

    const int32_t width = picture->width;
    const int32_t height = picture->height;
    if (width > 0 && height > 0) {
        TurnCache cache;
        std::memset(cache.turned, 0, sizeof cache.turned);
        uint32_t *pixels = op::pixelsOf(picture);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t pixel = pixels[i];
            if (!turns(pixel)) continue;
            const uint32_t pair = (pixel >> 8) & 0xFFFF;
            uint16_t value = cache.turned[pair];
            if (value == 0) value = cache.turn(pair, angle);
            pixels[i] = (pixel & 0xFF0000FFu) | static_cast<uint32_t>(value) << 8;
        }
    }
    return opPutField(picture);
}

} // namespace

OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return info.tags; }
OP_EXPORT int32_t OperatorAction(OpActionRecord *record) { return op::dispatch(record, render); }
