// A row of pixels copied from one picture to another, or within one, for
// the operators that move whole rows (Cascade, Seesaw), and a row
// filled with one pixel.
//
// Not memcpy: for rows of a few kilobytes glibc copies with REP MOVSB, which
// on some processors runs several times slower when the two rows lie at
// certain distances from one another (measured: Cascade's rows between the
// two 1080p pictures took 4 ms a frame through memcpy, 0.7 ms with glibc's
// REP MOVSB threshold raised out of reach). Plain 16-byte loads and stores,
// or 32-byte ones where the processor has AVX2, run at the same speed at
// every distance.
#ifndef OP_COPYROW_H
#define OP_COPYROW_H

#include "op_cpu.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace op {

// Copies `count` pixels from `from` to `to` 16 bytes at a time; the two runs
// do not overlap. Nothing happens for a count of 0 or less.
inline void copyRowNarrow(uint32_t *to, const uint32_t *from, int32_t count) {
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

// `count` pixels set to `value`, 16 bytes at a time.
inline void fillRowNarrow(uint32_t *to, uint32_t value, int32_t count) {
    int32_t x = 0;
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
    for (; x + 4 <= count; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), v);
#endif
    for (; x < count; ++x) to[x] = value;
}

#if OP_HAVE_AVX2_ROWS
// The same 32 bytes at a time, the rest as above.
OP_TARGET_AVX2 inline void copyRowAvx2(uint32_t *to, const uint32_t *from, int32_t count) {
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x + 8));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x + 16));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x + 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x + 8), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x + 16), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x + 24), d);
    }
    copyRowNarrow(to + x, from + x, count - x);
}

OP_TARGET_AVX2 inline void fillRowAvx2(uint32_t *to, uint32_t value, int32_t count) {
    const __m256i v = _mm256_set1_epi32(static_cast<int32_t>(value));
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x), v);
    fillRowNarrow(to + x, value, count - x);
}
#endif

// The row copy and fill, 32 bytes at a time where the processor has AVX2.
inline void copyRow(uint32_t *to, const uint32_t *from, int32_t count) {
#if OP_HAVE_AVX2_ROWS
    if (avx2()) return copyRowAvx2(to, from, count);
#endif
    copyRowNarrow(to, from, count);
}

inline void fillRow(uint32_t *to, uint32_t value, int32_t count) {
#if OP_HAVE_AVX2_ROWS
    if (avx2()) return fillRowAvx2(to, value, count);
#endif
    fillRowNarrow(to, value, count);
}

} // namespace op

#endif // OP_COPYROW_H
