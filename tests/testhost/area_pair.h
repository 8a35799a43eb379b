// Sources for the area transitions: two noise pictures whose equal-sized
// areas lie at different origins inside larger pictures, with views of the
// outgoing and incoming areas and of a result, addressed in area
// coordinates. An expected result starts as a copy of source 1, so pixels
// outside the area are expected untouched.
#ifndef TESTHOST_AREA_PAIR_H
#define TESTHOST_AREA_PAIR_H

#include "testhost.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testhost {

struct AreaPair {
    Picture outgoing; // source 0
    Picture incoming; // source 1
    int32_t width = 0, height = 0;

    static AreaPair noise(int32_t width, int32_t height, uint32_t salt = 1) {
        AreaPair pair;
        pair.width = width;
        pair.height = height;
        pair.outgoing = Picture::noise(width + 3, height + 2, salt).area(2, 1, width, height);
        pair.incoming = Picture::noise(width + 1, height + 3, salt + 1000).area(1, 2, width, height);
        return pair;
    }

    // A render of this pair at position / length, with the given scale.
    Render render(uint32_t position, uint32_t length, bool reduced = false, int16_t scaleMultiplier = 1,
                  int16_t scaleDivisor = 1) const {
        Render r;
        r.position = position;
        r.length = length;
        r.reduced = reduced;
        r.scaleMultiplier = scaleMultiplier;
        r.scaleDivisor = scaleDivisor;
        r.source0 = outgoing;
        r.source1 = incoming;
        return r;
    }

    uint32_t from0(int32_t x, int32_t y) const { return outgoing.pixel(outgoing.areaX + x, outgoing.areaY + y); }
    uint32_t from1(int32_t x, int32_t y) const { return incoming.pixel(incoming.areaX + x, incoming.areaY + y); }
    uint32_t at(const Picture &result, int32_t x, int32_t y) const {
        return result.pixel(incoming.areaX + x, incoming.areaY + y);
    }
    void set(Picture &result, int32_t x, int32_t y, uint32_t value) const {
        result.setPixel(incoming.areaX + x, incoming.areaY + y, value);
    }
};

// Runs a render that must succeed as an area transition does: source 0
// released, source 1 handed back. Returns the picture handed back (an
// empty picture when there is none, after the failed check).
inline Picture renderArea(const Plugin &plugin, const Render &render) {
    const Outcome outcome = plugin.run(render);
    expectSuccess(outcome, {0}, 1);
    return outcome.picture.value_or(Picture{});
}

// The area filled column by column with one whole source column each:
// source 0's where fromSource0(x), else source 1's; outside the area
// source 1.
template <class Pick>
Picture wholeColumns(const AreaPair &pair, Pick fromSource0) {
    Picture expected = pair.incoming;
    for (int32_t x = 0; x < pair.width; ++x)
        if (fromSource0(x))
            for (int32_t y = 0; y < pair.height; ++y) pair.set(expected, x, y, pair.from0(x, y));
    return expected;
}

// "" when the pictures are equal, else the first differing pixel in area
// coordinates of `pair` and how many pixels differ.
inline std::string areaDifference(const AreaPair &pair, const Picture &actual, const Picture &expected) {
    if (actual.width != expected.width || actual.height != expected.height) return "sizes differ";
    std::ostringstream text;
    int64_t count = 0;
    for (int32_t y = 0; y < actual.height; ++y)
        for (int32_t x = 0; x < actual.width; ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y) && count++ == 0)
                text << "area pixel (" << x - pair.incoming.areaX << "," << y - pair.incoming.areaY << ") is 0x"
                     << std::hex << actual.pixel(x, y) << ", expected 0x" << expected.pixel(x, y) << std::dec;
    if (count > 1) text << "; " << count << " pixels differ";
    return text.str();
}

// The table offsets of a single-precision column walk, with the rounding
// the operators define: x starts at 0.0,
// each advance adds `step` and then, when `extra` applies, `extra`, every
// sum rounded once to single precision (formed here in double, which holds
// the sum of two floats exactly). Column i reads trunc(x) as it stood after
// i - 1 advances, so columns 0 and 1 both read offset 0.
inline std::vector<int32_t> referenceOffsets(int32_t columns, float step, bool applyExtra, float extra) {
    std::vector<int32_t> offsets;
    float x = 0.0f;
    int32_t lagging = 0;
    for (int32_t i = 0; i < columns; ++i) {
        offsets.push_back(lagging);
        lagging = static_cast<int32_t>(std::trunc(x));
        x = static_cast<float>(static_cast<double>(x) + static_cast<double>(step));
        if (applyExtra) x = static_cast<float>(static_cast<double>(x) + static_cast<double>(extra));
    }
    return offsets;
}

} // namespace testhost

#endif
