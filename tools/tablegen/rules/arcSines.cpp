// The arc sines Tint's turn takes, and the sines of them, as this machine's
// maths library computes them, for a build whose library computes them
// differently (the browser's): there the two functions answer from these
// tables, so its renders equal this machine's byte for byte.
//
// Tint takes the arc sine of d / r for colour differences d and e in
// -128..127 (not both 0) at radius r = sqrt(e e + d d); the arc sine is odd,
// so only |d / r| is kept. At a turn of 0 it takes the sine of those arc
// sines unchanged, where a result one unit in the last place away truncates
// to another byte; at other turns its sums are far enough from integers.
#include "../tablegen.h"

#include <cmath>
#include <set>

TABLE_RULE(tintArcSines) {
    std::set<double> ratios;
    for (int32_t d = -128; d < 128; ++d)
        for (int32_t e = -128; e < 128; ++e) {
            if (d == 0 && e == 0) continue;
            const double dd = d, de = e;
            ratios.insert(std::fabs(dd / std::sqrt(de * de + dd * dd)));
        }
    std::vector<double> ratio(ratios.begin(), ratios.end()), arcSine, sine;
    for (const double x : ratio) {
        arcSine.push_back(std::asin(x));
        sine.push_back(std::sin(arcSine.back()));
    }
    out.doubleTable("tintRatios", ratio, "|d / r| for every colour-difference pair, ascending");
    out.doubleTable("tintArcSines", arcSine, "asin of each ratio");
    out.doubleTable("tintSinesOfArcSines", sine, "sin of each arc sine");
}
