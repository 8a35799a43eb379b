// The frame's row copy and fill, each of its rows (16 bytes a step, and 32
// where the processor has AVX2): every count 0..80 from every start,
// exactly the count's pixels and nothing beside them.
#include "op_copyrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct RowKind {
    const char *name;
    bool avx2;
    void (*copy)(uint32_t *, const uint32_t *, int32_t);
    void (*fill)(uint32_t *, uint32_t, int32_t);
};

const RowKind rowKinds[] = {
    {"narrow", false, op::copyRowNarrow, op::fillRowNarrow},
#if OP_HAVE_AVX2_ROWS
    {"avx2", true, op::copyRowAvx2, op::fillRowAvx2},
#endif
    {"chosen", false, op::copyRow, op::fillRow},
};

TEST(CopyRow, CopiesAndFillsExactlyTheCountAtEveryCountAndStart) {
    for (const RowKind &kind : rowKinds) {
        if (kind.avx2 && !op::detail::processorRunsAvx2()) continue;
        for (int32_t start = 0; start < 4; ++start) {
            for (int32_t count = 0; count <= 80; ++count) {
                std::vector<uint32_t> from(100), to(100, 0xDEADBEEFu), filled(100, 0xDEADBEEFu);
                for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint32_t>(i * 2654435761u);
                kind.copy(to.data() + start + 1, from.data() + start, count);
                kind.fill(filled.data() + start + 1, 0x12345678u, count);
                for (int32_t i = 0; i < 100; ++i) {
                    const bool inside = i >= start + 1 && i < start + 1 + count;
                    ASSERT_EQ(to[i], inside ? from[i - 1] : 0xDEADBEEFu)
                        << kind.name << " copy, start " << start << " count " << count;
                    ASSERT_EQ(filled[i], inside ? 0x12345678u : 0xDEADBEEFu)
                        << kind.name << " fill, start " << start << " count " << count;
                }
            }
        }
    }
}

} // namespace
