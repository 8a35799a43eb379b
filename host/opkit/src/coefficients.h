// Studio-range colour conversion in 16.16 fixed point. The coefficients are
// derived at compile time from each matrix's luma weights Kr and Kb:
//   Y  = 16  + 219/255 x (Kr R + Kg G + Kb B)
//   Cb = 128 + 224/255 x (B - Y255) / (2 (1 - Kb))
//   Cr = 128 + 224/255 x (R - Y255) / (2 (1 - Kr))
// with Kg = 1 - Kr - Kb and Y255 = Kr R + Kg G + Kb B, and the exact inverse.
// Private to the kit: the per-pixel conversion and every row loop share it.
#ifndef OPKIT_COEFFICIENTS_H
#define OPKIT_COEFFICIENTS_H

#include "opkit/colour.h"

#include <algorithm>
#include <cstdint>

namespace opkit::detail {

constexpr int32_t fixed16(double value) {
    return value >= 0 ? static_cast<int32_t>(value * 65536.0 + 0.5) : -static_cast<int32_t>(-value * 65536.0 + 0.5);
}

struct Coefficients {
    // R'G'B' to luma and colour differences.
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
    // Back: luma scale, Cr into R, Cb and Cr into G, Cb into B.
    int32_t y, rv, gu, gv, bu;
};

constexpr Coefficients derive(double kr, double kb) {
    const double kg = 1.0 - kr - kb;
    const double yScale = 219.0 / 255.0;
    const double uScale = 224.0 / 255.0 / (2.0 * (1.0 - kb));
    const double vScale = 224.0 / 255.0 / (2.0 * (1.0 - kr));
    Coefficients c{};
    c.yr = fixed16(yScale * kr);
    c.yb = fixed16(yScale * kb);
    // The luma weights sum to the exact scale, so white lands on 235.
    c.yg = fixed16(yScale) - c.yr - c.yb;
    c.ur = fixed16(-uScale * kr);
    c.ub = fixed16(uScale * (1.0 - kb));
    // The colour-difference weights sum to 0, so every grey is neutral.
    c.ug = -c.ur - c.ub;
    c.vr = fixed16(vScale * (1.0 - kr));
    c.vb = fixed16(-vScale * kb);
    c.vg = -c.vr - c.vb;
    const double cScale = 255.0 / 224.0;
    c.y = fixed16(255.0 / 219.0);
    c.rv = fixed16(2.0 * (1.0 - kr) * cScale);
    c.gu = fixed16(-2.0 * kb * (1.0 - kb) / kg * cScale);
    c.gv = fixed16(-2.0 * kr * (1.0 - kr) / kg * cScale);
    c.bu = fixed16(2.0 * (1.0 - kb) * cScale);
    return c;
}

constexpr Coefficients bt601 = derive(0.299, 0.114);
constexpr Coefficients bt709 = derive(0.2126, 0.0722);

inline const Coefficients &coefficients(Matrix matrix) { return matrix == Matrix::Bt709 ? bt709 : bt601; }

inline uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// A 16.16 value rounded to an integer (arithmetic shift: floor).
constexpr int32_t round16(int32_t value) { return (value + (1 << 15)) >> 16; }

// A coefficient split for 16-bit multipliers: c = high x 65536 + low with
// low in -32768..32767, so that round16(sum c x) = sum high x +
// round16(sum low x) exactly (whole multiples of 65536 pass the rounding
// shift unchanged).
struct Split {
    int16_t high, low;
};
constexpr Split split(int32_t c) {
    const int32_t high = (c + 32768) >> 16;
    return Split{static_cast<int16_t>(high), static_cast<int16_t>(c - high * 65536)};
}

} // namespace opkit::detail

#endif
