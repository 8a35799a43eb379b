// What the processor running a plug-in offers beyond the build's target,
// asked once per process. Kernels that have an AVX2 row beside their SSE2
// and plain rows build it as a function of its own with
// __attribute__((target("avx2"))) and call it only where avx2() is true, so
// every plug-in still runs on any x86-64 processor.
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

#include <cstdint>

namespace op {

// Whether this processor runs AVX2 code: the question is asked the first
// time and its answer kept (a function-local static, set once even when
// several threads ask at the same time). Asked through CPUID and XGETBV
// rather than the compiler's __builtin_cpu_supports, whose runtime support
// would add a constructor to the plug-in (plug-ins run nothing when loaded):
// AVX2 needs the processor's AVX and AVX2 bits and the system's saving of
// the 256-bit registers (XCR0 bits 1 and 2).
inline bool avx2() {
#if OP_HAVE_AVX2_ROWS
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
        const bool osSaves = (ecx & bit_OSXSAVE) != 0, avx = (ecx & bit_AVX) != 0;
        if (!osSaves || !avx) return false;
        uint32_t xcrLow = 0, xcrHigh = 0;
        __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
        if ((xcrLow & 6u) != 6u) return false;
        if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
        return (ebx & bit_AVX2) != 0;
    }();
    return available;
#else
    return false;
#endif
}

} // namespace op

#endif // OP_CPU_H
