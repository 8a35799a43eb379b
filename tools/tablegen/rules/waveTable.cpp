// Wave's shift curve: the vertical shift of a column in 1/1024 of the area
// height (positive up), -1024 (the column has left) up to entry 2303, three
// and a half swings under a quarter-cosine envelope over the next 2048
// entries, 0 (at rest) from entry 4351 on.
#include "../tablegen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TABLE_RULE(waveTable) {
    std::vector<int32_t> entries(6656);
    for (int32_t j = 0; j < 6656; ++j) {
        const int32_t u = std::clamp(j - 2303, 0, 2048);
        const double envelope = std::cos(std::numbers::pi * u / 4096.0);
        const double swing = std::cos(7.0 * std::numbers::pi * u / 4096.0);
        entries[j] = tablegen::roundHalfAway(-1024.0 * envelope * swing);
    }
    out.int16Table("waveTable", entries,
                   "entry j = round(-1024 cos(pi u / 4096) cos(7 pi u / 4096)), u = j - 2303 held in 0..2048");
}
