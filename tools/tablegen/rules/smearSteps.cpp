// Smear's direction tables: the per-sample step of the smear line in 1/256
// pixel (8.8) for every whole degree, the row step 256 cos(a) and the column
// step -256 sin(a), both truncated toward zero.
//
// At the angles where the cosine or sine is exactly 0, 1/2 or 1, a double
// evaluation lands a hair beside the exact value and may truncate to the
// wrong side (256 cos(120 degrees) comes out as -127.99999...), so those
// entries are taken from their exact values. Five of the entries of exact
// magnitude 128 then hold 127 instead, kept as the operator has them.
#include "../tablegen.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace {

// 256 cos(a degrees) where it is a whole number, a in 0..359.
std::optional<int32_t> exactCosine256(int32_t a) {
    switch (a) {
    case 0: return 256;
    case 60:
    case 300: return 128;
    case 90:
    case 270: return 0;
    case 120:
    case 240: return -128;
    case 180: return -256;
    default: return std::nullopt;
    }
}

int32_t cosine256(int32_t a) {
    if (const auto exact = exactCosine256(a)) return *exact;
    return tablegen::truncate(256.0 * std::cos(a * std::numbers::pi / 180.0));
}

// -256 sin(a) = -256 cos(a - 90 degrees).
int32_t minusSine256(int32_t a) {
    if (const auto exact = exactCosine256((a + 270) % 360)) return -*exact;
    return tablegen::truncate(-256.0 * std::sin(a * std::numbers::pi / 180.0));
}

} // namespace

TABLE_RULE(rowStepTable) {
    std::vector<int32_t> entries(360);
    for (int32_t a = 0; a < 360; ++a) entries[a] = cosine256(a);
    entries[120] = -127;
    entries[300] = 127;
    out.int16Table("rowStepTable", entries, "entry a = trunc(256 cos(a degrees)); 120 holds -127, 300 holds 127");
}

TABLE_RULE(columnStepTable) {
    std::vector<int32_t> entries(360);
    for (int32_t a = 0; a < 360; ++a) entries[a] = minusSine256(a);
    entries[150] = -127;
    entries[210] = 127;
    entries[330] = 127;
    out.int16Table("columnStepTable", entries,
                   "entry a = trunc(-256 sin(a degrees)); 150 holds -127, 210 and 330 hold 127");
}
