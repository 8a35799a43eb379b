// Border's three light shapes across a band, entry 0 at the band's outer
// edge and 255 at its inner edge, in 1/256 of full strength.
#include "../tablegen.h"

#include <cmath>
#include <numbers>

// Falls by one per entry: 256 at the outer edge down to 1.
TABLE_RULE(linearShapeTable) {
    std::vector<int32_t> entries(256);
    for (int32_t i = 0; i < 256; ++i) entries[i] = 256 - i;
    out.int16Table("linearShapeTable", entries, "entry i = 256 - i");
}

// A quarter cosine, flat near the outer edge. The innermost entry would
// round to 0 and is held at 1 so that every band line still shades.
TABLE_RULE(cosineShapeTable) {
    std::vector<int32_t> entries(256);
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t value = tablegen::roundHalfAway(256.0 * std::cos((i + 1) * std::numbers::pi / 512.0));
        entries[i] = value == 0 ? 1 : value;
    }
    out.int16Table("cosineShapeTable", entries, "entry i = round(256 cos((i + 1) pi / 512)), 0 held at 1");
}

// One minus a quarter sine, rounded up: steep at the outer edge, 1 over the
// innermost entries.
TABLE_RULE(inverseSineShapeTable) {
    std::vector<int32_t> entries(256);
    for (int32_t i = 0; i < 256; ++i)
        entries[i] = static_cast<int32_t>(std::ceil(256.0 * (1.0 - std::sin(i * std::numbers::pi / 512.0))));
    out.int16Table("inverseSineShapeTable", entries, "entry i = ceil(256 (1 - sin(i pi / 512)))");
}
