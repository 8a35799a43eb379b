// Which rows the kernels take: the widest this build and processor have,
// narrowed by OPKIT_ISA. ctest runs this and the end-to-end tests with no
// OPKIT_ISA and with each name (tests/CMakeLists.txt), so that the plain,
// SSE2 and AVX2 paths each render every case.
#include "op_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

TEST(KernelIsa, IsTheWidestThereIsNarrowedByOpkitIsa) {
    op::Isa widest = op::Isa::plain;
#ifdef __SSE2__
    widest = op::Isa::sse2;
#endif
#if OP_HAVE_AVX2_ROWS
    // The compiler's own probe, apart from the plug-ins' CPUID and XGETBV.
    if (__builtin_cpu_supports("avx2")) widest = op::Isa::avx2;
#endif
    op::Isa expected = widest;
    if (const char *asked = std::getenv("OPKIT_ISA")) {
        const std::string name = asked;
        const op::Isa wanted = name == "plain" ? op::Isa::plain : name == "sse2" ? op::Isa::sse2 : op::Isa::avx2;
        expected = std::min(wanted, widest);
    }
    EXPECT_EQ(static_cast<int>(op::isa()), static_cast<int>(expected));
    EXPECT_EQ(op::sse2(), expected >= op::Isa::sse2);
    EXPECT_EQ(op::avx2(), expected == op::Isa::avx2);
}
