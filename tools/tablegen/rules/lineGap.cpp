// The gap curve shared by Cascade and Sever: 1024 (the mark of a row or
// column that has gone) up to entry 1280, a quarter sine falling to 0 over
// the next 256 entries, 0 beyond. Room for areas of up to 1280 rows.
#include "../tablegen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TABLE_RULE(lineGapTable) {
    std::vector<int32_t> entries(2816);
    for (int32_t j = 0; j < 2816; ++j) {
        const int32_t u = std::clamp(j - 1280, 0, 256);
        entries[j] = tablegen::roundHalfAway(1024.0 * (1.0 - std::sin(std::numbers::pi * u / 512.0)));
    }
    out.int16Table("lineGapTable", entries, "entry j = round(1024 (1 - sin(pi u / 512))), u = j - 1280 held in 0..256");
}
