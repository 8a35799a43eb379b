// The pictures a thread keeps from one render for the next come back as a
// fresh one would: a new picture black in every byte, a created one zero,
// whatever the render before wrote into them.
#include "host_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t width = 5, height = 3;

// The render before: scribbles over a new picture and its source, releases
// the new picture and hands the source back.
int32_t scribble(OpActionRecord *) {
    OpImage *source = opGetField(0, 0);
    OpImage *fresh = opAllocImage(-1, -1, 1, 0);
    if (!source || !fresh) return -1;
    std::memset(fresh->data, 0xA5, hostImageBytes(fresh));
    std::memset(source->data, 0x5A, hostImageBytes(source));
    opFreeImage(fresh);
    return opPutField(source);
}

std::vector<uint8_t> seen; // the bytes of the new picture the next render got

// The render after: hands back a new picture as it got it.
int32_t keepFresh(OpActionRecord *) {
    OpImage *source = opGetField(0, 0);
    OpImage *fresh = opAllocImage(-1, -1, 1, 0);
    if (!source || !fresh) return -1;
    const auto *bytes = static_cast<const uint8_t *>(fresh->data);
    seen.assign(bytes, bytes + hostImageBytes(fresh));
    opFreeImage(source);
    return opPutField(fresh);
}

int32_t renderWith(OpOperatorActionFn action, int32_t layout) {
    hostStage(0, hostCreateImage(width, height, layout));
    OpActionRecord record{};
    record.action = OPACT_RENDER;
    record.length = 1;
    record.scaleDivisor = record.scaleMultiplier = 1;
    const int32_t result = hostRender(action, &record);
    if (OpImage *picture = hostTakeResult()) hostDestroyImage(picture);
    return result;
}

TEST(PicturePool, ReusedPicturesStartAsFreshOnes) {
    for (const int32_t layout : {OPLAYOUT_PACKED, OPLAYOUT_PLANAR}) {
        SCOPED_TRACE(layout == OPLAYOUT_PACKED ? "packed" : "planar");
        // Twice, so the second round runs on pictures the first one kept.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(renderWith(scribble, layout), 0);
            ASSERT_EQ(renderWith(keepFresh, layout), 0);
            ASSERT_EQ(hostViolationCount(), 0u) << hostViolation(0);
            std::vector<uint8_t> black(seen.size());
            if (layout == OPLAYOUT_PACKED) {
                for (size_t i = 0; i < black.size(); i += 4) {
                    const uint32_t word = OP_BLACK;
                    std::memcpy(&black[i], &word, 4);
                }
            } else {
                std::memset(black.data(), 16, black.size() / 2);
                std::memset(black.data() + black.size() / 2, 128, black.size() / 2);
            }
            EXPECT_EQ(seen, black);

            OpImage *created = hostCreateImage(width, height, layout);
            ASSERT_NE(created, nullptr);
            const auto *bytes = static_cast<const uint8_t *>(created->data);
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + hostImageBytes(created)),
                      std::vector<uint8_t>(seen.size(), 0));
            EXPECT_EQ(created->areaX, 0);
            EXPECT_EQ(created->areaWidth, width);
            created->areaX = 2; // a reused picture's area is the whole picture again
            std::memset(created->data, 0x77, hostImageBytes(created));
            hostDestroyImage(created);
        }
    }
    hostTrimPictures();
}

} // namespace
