// The frame's row copy: every count 0..64 from every start, exactly the
// count's pixels and nothing beside them.
#include "op_copyrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(CopyRow, CopiesExactlyTheCountAtEveryCountAndStart) {
    for (int32_t start = 0; start < 4; ++start) {
        for (int32_t count = 0; count <= 64; ++count) {
            std::vector<uint32_t> from(80), to(80, 0xDEADBEEFu);
            for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint32_t>(i * 2654435761u);
            op::copyRow(to.data() + start + 1, from.data() + start, count);
            for (int32_t i = 0; i < 80; ++i) {
                const bool copied = i >= start + 1 && i < start + 1 + count;
                ASSERT_EQ(to[i], copied ? from[i - 1] : 0xDEADBEEFu) << "start " << start << " count " << count;
            }
        }
    }
}
