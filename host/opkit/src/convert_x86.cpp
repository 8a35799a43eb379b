// The SSE2 and AVX2 rows of convert.h: one source of rows (convert_simd.inc)
// over two sets of vector operations, each compiled for its instruction set
// through function attributes, so nothing outside these functions uses an
// instruction the processor may lack.
#include "coefficients.h"
#include "convert_rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace opkit::detail {

namespace sse2 {
#define OPK_TARGET __attribute__((target("sse2")))
#define OPK_V __attribute__((target("sse2"), always_inline)) inline
struct V {
    using T = __m128i;
    static constexpr size_t words = 4;
    static OPK_V T load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
    static OPK_V void store(void *p, T x) { _mm_storeu_si128(static_cast<__m128i *>(p), x); }
    static OPK_V T set32(int32_t x) { return _mm_set1_epi32(x); }
    static OPK_V T set16(int16_t x) { return _mm_set1_epi16(x); }
    static OPK_V T bitAnd(T a, T b) { return _mm_and_si128(a, b); }
    static OPK_V T bitOr(T a, T b) { return _mm_or_si128(a, b); }
    template <int n>
    static OPK_V T srli16(T x) {
        return _mm_srli_epi16(x, n);
    }
    template <int n>
    static OPK_V T srli32(T x) {
        return _mm_srli_epi32(x, n);
    }
    template <int n>
    static OPK_V T srai32(T x) {
        return _mm_srai_epi32(x, n);
    }
    template <int n>
    static OPK_V T srli64(T x) {
        return _mm_srli_epi64(x, n);
    }
    static OPK_V T add16(T a, T b) { return _mm_add_epi16(a, b); }
    static OPK_V T sub16(T a, T b) { return _mm_sub_epi16(a, b); }
    static OPK_V T add32(T a, T b) { return _mm_add_epi32(a, b); }
    static OPK_V T madd(T a, T b) { return _mm_madd_epi16(a, b); }
    static OPK_V T packs32(T a, T b) { return _mm_packs_epi32(a, b); }
    static OPK_V T packus16(T a, T b) { return _mm_packus_epi16(a, b); }
    static OPK_V T unpacklo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static OPK_V T unpackhi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static OPK_V T unpacklo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
    static OPK_V T unpackhi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
    // 32-bit elements 0 and 2 of a, then of b.
    static OPK_V T evenWords(T a, T b) {
        return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                  _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // Whole-register orderings: one 128-bit lane is already in order.
    static OPK_V T orderPairs(T x) { return x; }
    static OPK_V T orderPacked4(T x) { return x; }
    static OPK_V T orderGroups(T x) { return x; }
    // 8 bytes at p, each twice; for planar groups of 16, the group's 8.
    static OPK_V T loadDoubledGroups(const uint8_t *p) { return loadDoubled(p); }
    // 8 bytes at p, each twice.
    static OPK_V T loadDoubled(const uint8_t *p) {
        const T x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        return _mm_unpacklo_epi8(x, x);
    }
    static OPK_V void storeUnpacked4(uint32_t *p, T a, T b, T c, T d) {
        store(p, a);
        store(p + 4, b);
        store(p + 8, c);
        store(p + 12, d);
    }
    static OPK_V void storeHalves(uint8_t *low, uint8_t *high, T x) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(low), x);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(high), _mm_srli_si128(x, 8));
    }
};
namespace {
#include "convert_simd.inc"
}
#undef OPK_TARGET
#undef OPK_V
} // namespace sse2

namespace avx2 {
#define OPK_TARGET __attribute__((target("avx2")))
#define OPK_V __attribute__((target("avx2"), always_inline)) inline
// The 256-bit operations work on two 128-bit lanes apart; where a row's
// packs and unpacks do not undo each other's lane split, the orderings
// below put the elements back in memory order.
struct V {
    using T = __m256i;
    static constexpr size_t words = 8;
    static OPK_V T load(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    static OPK_V void store(void *p, T x) { _mm256_storeu_si256(static_cast<__m256i *>(p), x); }
    static OPK_V T set32(int32_t x) { return _mm256_set1_epi32(x); }
    static OPK_V T set16(int16_t x) { return _mm256_set1_epi16(x); }
    static OPK_V T bitAnd(T a, T b) { return _mm256_and_si256(a, b); }
    static OPK_V T bitOr(T a, T b) { return _mm256_or_si256(a, b); }
    template <int n>
    static OPK_V T srli16(T x) {
        return _mm256_srli_epi16(x, n);
    }
    template <int n>
    static OPK_V T srli32(T x) {
        return _mm256_srli_epi32(x, n);
    }
    template <int n>
    static OPK_V T srai32(T x) {
        return _mm256_srai_epi32(x, n);
    }
    template <int n>
    static OPK_V T srli64(T x) {
        return _mm256_srli_epi64(x, n);
    }
    static OPK_V T add16(T a, T b) { return _mm256_add_epi16(a, b); }
    static OPK_V T sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
    static OPK_V T add32(T a, T b) { return _mm256_add_epi32(a, b); }
    static OPK_V T madd(T a, T b) { return _mm256_madd_epi16(a, b); }
    static OPK_V T packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
    static OPK_V T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
    static OPK_V T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
    static OPK_V T unpackhi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
    static OPK_V T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
    static OPK_V T unpackhi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
    static OPK_V T evenWords(T a, T b) {
        return _mm256_unpacklo_epi64(_mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // 64-bit elements 0, 2, 1, 3.
    static OPK_V T orderPairs(T x) { return _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0)); }
    // After two levels of packs: 32-bit elements 0, 4, 1, 5, 2, 6, 3, 7.
    static OPK_V T orderPacked4(T x) {
        return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    // Cb and Cr sample pairs into two planar groups of 16: 32-bit elements
    // 0, 4, 2, 6, 1, 5, 3, 7 after two levels of packs.
    static OPK_V T orderGroups(T x) {
        return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
    }
    static OPK_V T doubled(__m128i bytes) {
        const T x = _mm256_cvtepu8_epi16(bytes);
        return _mm256_or_si256(x, _mm256_slli_epi16(x, 8));
    }
    static OPK_V T loadDoubled(const uint8_t *p) {
        return doubled(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    // 8 bytes at p and 8 at p + 16 (two planar groups' Cb or Cr), each twice.
    static OPK_V T loadDoubledGroups(const uint8_t *p) {
        return doubled(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16))));
    }
    static OPK_V void storeUnpacked4(uint32_t *p, T a, T b, T c, T d) {
        store(p, _mm256_permute2x128_si256(a, b, 0x20));
        store(p + 8, _mm256_permute2x128_si256(c, d, 0x20));
        store(p + 16, _mm256_permute2x128_si256(a, b, 0x31));
        store(p + 24, _mm256_permute2x128_si256(c, d, 0x31));
    }
    static OPK_V void storeHalves(uint8_t *low, uint8_t *high, T x) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(low), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(high), _mm256_extracti128_si256(x, 1));
    }
};
namespace {
#include "convert_simd.inc"
}
#undef OPK_TARGET
#undef OPK_V
} // namespace avx2

const ConvertRows *sse2Rows() {
    static const bool available = __builtin_cpu_supports("sse2");
    return available ? &sse2::rows : nullptr;
}

const ConvertRows *avx2Rows() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available ? &avx2::rows : nullptr;
}

} // namespace opkit::detail

#else

namespace opkit::detail {
const ConvertRows *sse2Rows() { return nullptr; }
const ConvertRows *avx2Rows() { return nullptr; }
} // namespace opkit::detail

#endif
