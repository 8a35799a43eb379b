// Tint's arc sine and sine for the browser build. The browser's maths
// library rounds some of them differently from the native one, and at a
// turn of 0 or of a full turn one unit in the last place changes a byte; so
// the arc sines Tint takes, and the sines it takes at those turns, come from
// the native library's own results (tablegen's tintArcSines), and any other
// argument is computed in quadruple precision and rounded once, which is the
// correctly rounded result but for arguments within about 2^-60 of a
// rounding boundary.
//
// These definitions take the place of the C library's asin and sin in the
// module (the linker takes the first definition of a name it meets).
#include "tintArcSines.inc"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The index of |x| in `keys` (ascending), or -1.
template <size_t count>
long indexOf(const double (&keys)[count], double x) {
    const double *at = std::lower_bound(std::begin(keys), std::end(keys), x);
    return at != std::end(keys) && *at == x ? at - keys : -1;
}

} // namespace

extern "C" double asin(double x) {
    const long i = indexOf(tintRatios, std::fabs(x));
    if (i >= 0) return std::signbit(x) ? -tintArcSines[i] : tintArcSines[i];
    return static_cast<double>(asinl(static_cast<long double>(x)));
}

extern "C" double sin(double x) {
    const long i = indexOf(tintSineArguments, x);
    if (i >= 0) return tintSines[i];
    return static_cast<double>(sinl(static_cast<long double>(x)));
}
