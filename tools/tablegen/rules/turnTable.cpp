// Gyrate's turn curve: the signed visible height of a turning column in
// 1/1024 of the area height, -1024 (the incoming picture at full height)
// up to entry 1279, a half cosine rising over the next 2048 entries, 1024
// (the outgoing picture at full height) from entry 3327 on.
#include "../tablegen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TABLE_RULE(turnTable) {
    std::vector<int32_t> entries(4588);
    for (int32_t j = 0; j < 4588; ++j) {
        const int32_t u = std::clamp(j - 1279, 0, 2048);
        entries[j] = tablegen::roundHalfAway(-1024.0 * std::cos(std::numbers::pi * u / 2048.0));
    }
    out.int16Table("turnTable", entries, "entry j = round(-1024 cos(pi u / 2048)), u = j - 1279 held in 0..2048");
}
