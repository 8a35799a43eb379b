// Which rows a plug-in's kernels take: what the processor running it offers
// beyond the build's target, asked once per process, narrowed by OPKIT_ISA.
// Kernels that have an AVX2 row beside their SSE2 and plain rows build it as
// a function of its own with __attribute__((target("avx2"))) and call it
// only where avx2() is true, so every plug-in still runs on any x86-64
// processor; SSE2 rows are called where sse2() is true.
#ifndef OP_CPU_H
#define OP_CPU_H

// AVX2 rows are built for x86-64 targets only (the 32-bit build keeps its
// plain rows).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OP_HAVE_AVX2_ROWS 1
#include <cpuid.h>
#include <immintrin.h>
#define OP_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define OP_HAVE_AVX2_ROWS 0
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace op {

// The instruction sets kernels have rows for, narrowest first.
enum class Isa : uint8_t { plain, sse2, avx2 };

namespace detail {

// Whether this processor runs AVX2 code, asked through CPUID and XGETBV
// rather than the compiler's __builtin_cpu_supports, whose runtime support
// would add a constructor to the plug-in (plug-ins run nothing when loaded):
// AVX2 needs the processor's AVX and AVX2 bits and the system's saving of
// the 256-bit registers (XCR0 bits 1 and 2).
inline bool processorRunsAvx2() {
#if OP_HAVE_AVX2_ROWS
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool osSaves = (ecx & bit_OSXSAVE) != 0, avx = (ecx & bit_AVX) != 0;
    if (!osSaves || !avx) return false;
    uint32_t xcrLow = 0, xcrHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

} // namespace detail

// The widest rows the kernels of this process take: the widest this build
// and processor have, or a narrower set that the environment variable
// OPKIT_ISA names (plain, sse2 or avx2, as for the host's conversions), so
// that a test run can take every path end to end. A wider set than there is,
// or another name, leaves the widest. Asked the first time and kept (a
// function-local static, set once even when several threads ask at once).
inline Isa isa() {
    static const Isa chosen = [] {
        Isa widest = Isa::plain;
#ifdef __SSE2__
        widest = Isa::sse2;
#endif
        if (detail::processorRunsAvx2()) widest = Isa::avx2;
        const char *asked = std::getenv("OPKIT_ISA");
        if (!asked) return widest;
        const std::string_view name = asked;
        const Isa wanted = name == "plain" ? Isa::plain : name == "sse2" ? Isa::sse2 : Isa::avx2;
        return std::min(wanted, widest);
    }();
    return chosen;
}

// Whether the kernels take their SSE2 rows (where the target has them) and
// their AVX2 rows.
inline bool sse2() { return isa() >= Isa::sse2; }
inline bool avx2() { return isa() == Isa::avx2; }

} // namespace op

#endif // OP_CPU_H
