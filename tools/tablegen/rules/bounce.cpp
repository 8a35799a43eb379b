// Seesaw's bounce: the vertical shift of the moving picture over the half
// run r = 0..511, in 1/1024 of the area height (positive up, negative down).
// A damped swing of seven half waves under one arch, symmetric about the
// middle of the run: entry r equals entry 511 - r.
#include "../tablegen.h"

#include <cmath>
#include <numbers>

TABLE_RULE(bounceTable) {
    std::vector<int32_t> entries(512);
    for (int32_t r = 0; r < 256; ++r) {
        const double u = 2048 - 8 * r;
        const double shift =
            -1024.0 * std::cos(std::numbers::pi * u / 4096.0) * std::cos(7.0 * std::numbers::pi * u / 4096.0);
        entries[r] = entries[511 - r] = tablegen::roundHalfAway(shift);
    }
    out.int16Table("bounceTable", entries,
                   "entry r = round(-1024 cos(pi u / 4096) cos(7 pi u / 4096)), u = 2048 - 8r, for r < 256; "
                   "entry 511 - r = entry r");
}
