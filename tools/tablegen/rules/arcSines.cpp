// The arc sines Tint's turn takes, and the sines it takes where one unit in
// the last place changes a byte, as this machine's maths library computes
// them, for a build whose library rounds some of them differently (the
// browser's): there the two functions answer from these tables, so that its
// renders equal this machine's byte for byte.
//
// Tint takes the arc sine of d / r for colour differences d and e in
// -128..127 (not both 0) at radius r = sqrt(e e + d d); the arc sine is odd
// (checked here), so only |d / r| is kept. The sine's argument is an arc
// sine plus the turn, less a full turn when past a half turn. At a turn of
// 0 (the first frame of an animated run) and of a full turn (its last), the
// argument is the arc sine itself or within a few units in the last place
// of it, and the result lands within a unit of an integer, where rounding
// decides the byte; at other turns the sums are far enough from integers.
#include "../tablegen.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

// The turn and the circle constants as Tint has them.
static constexpr double halfTurn = 3.14159265;
static constexpr double fullTurn = 6.28318530718;

TABLE_RULE(tintArcSines) {
    std::set<double> ratios;
    for (int32_t d = -128; d < 128; ++d)
        for (int32_t e = -128; e < 128; ++e) {
            if (d == 0 && e == 0) continue;
            const double dd = d, de = e;
            const double ratio = dd / std::sqrt(de * de + dd * dd);
            if (std::asin(-ratio) != -std::asin(ratio))
                std::fprintf(stderr, "tablegen: asin is not odd at %a\n", ratio);
            ratios.insert(std::fabs(ratio));
        }
    std::vector<double> ratio(ratios.begin(), ratios.end()), arcSine;
    std::map<double, double> sines; // argument -> its sine
    for (const double x : ratio) {
        arcSine.push_back(std::asin(x));
        for (const double a : {arcSine.back(), -arcSine.back()})
            for (const double turn : {0.0, fullTurn}) {
                double argument = a + turn;
                if (argument > halfTurn) argument = argument - fullTurn;
                sines[argument] = std::sin(argument);
            }
    }
    std::vector<double> argument, sine;
    for (const auto &[x, s] : sines) {
        argument.push_back(x);
        sine.push_back(s);
    }
    out.doubleTable("tintRatios", ratio, "|d / r| for every colour-difference pair, ascending");
    out.doubleTable("tintArcSines", arcSine, "asin of each ratio");
    out.doubleTable("tintSineArguments", argument, "the sine's arguments at a turn of 0 and of a full turn, ascending");
    out.doubleTable("tintSines", sine, "sin of each argument");
}
