// A row of pixels copied from one picture to another, or within one, for
// the transitions that move whole rows (Cascade, Seesaw).
//
// Not memcpy: for rows of a few kilobytes glibc copies with REP MOVSB, which
// on some processors runs several times slower when the two rows lie at
// certain distances from one another (measured: Cascade's rows between the
// two 1080p pictures took 4 ms a frame through memcpy, 0.7 ms with glibc's
// REP MOVSB threshold raised out of reach). Plain 16-byte loads and stores
// run at the same speed at every distance.
#ifndef OP_COPYROW_H
#define OP_COPYROW_H

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace op {

// Copies `count` pixels from `from` to `to`; the two runs do not overlap.
// Nothing happens for a count of 0 or less.
inline void copyRow(uint32_t *to, const uint32_t *from, int32_t count) {
    int32_t x = 0;
#ifdef __SSE2__
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x + 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x + 8));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x + 4), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x + 8), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x + 12), d);
    }
    for (; x + 4 <= count; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x)));
#endif
    for (; x < count; ++x) to[x] = from[x];
}

} // namespace op

#endif // OP_COPYROW_H
