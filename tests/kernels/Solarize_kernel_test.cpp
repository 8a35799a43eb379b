// Solarize's vector folds against the plain pair-by-pair fold, byte for byte.
#include "guarded_row.h"
#include "solarize_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#ifdef __SSE2__

namespace {

// A vector fold: SSE2, or AVX2 where the processor has it.
struct FoldRow {
    const char *name;
    bool avx2;
    void (*fold)(uint8_t *, uint8_t *, int64_t);
};

const FoldRow foldRows[] = {
    {"sse2", false, op::solarize::foldGroupsSse2},
#if OP_HAVE_AVX2_ROWS
    {"avx2", true, op::solarize::foldGroupsAvx2},
#endif
};

// The plain fold and every vector fold over the same planes of one picture
// (width x height pixels, luma plane then chroma plane), the vector folds'
// planes at every offset off the vectors' alignment between guard bytes.
void expectSameFold(std::vector<uint8_t> planes, int32_t width, int32_t height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    ASSERT_EQ(planes.size(), 2 * pixels);
    std::vector<uint8_t> plain = planes;
    const int64_t groups = static_cast<int64_t>(width / 16) * height;
    op::solarize::foldGroupsPlain(plain.data(), plain.data() + pixels, groups);
    for (const FoldRow &row : foldRows) {
        if (row.avx2 && !op::detail::processorRunsAvx2()) continue;
        for (const size_t offset : kerneltest::offsets) {
            const std::vector<uint8_t> lumaPlane(planes.begin(), planes.begin() + static_cast<ptrdiff_t>(pixels));
            const std::vector<uint8_t> chromaPlane(planes.begin() + static_cast<ptrdiff_t>(pixels), planes.end());
            kerneltest::GuardedRow<uint8_t> luma(lumaPlane, offset, 0xA5), chroma(chromaPlane, offset, 0x5A);
            row.fold(luma.data(), chroma.data(), groups);
            std::vector<uint8_t> folded = luma.row();
            const std::vector<uint8_t> foldedChroma = chroma.row();
            folded.insert(folded.end(), foldedChroma.begin(), foldedChroma.end());
            ASSERT_TRUE(luma.guardsIntact() && chroma.guardsIntact())
                << row.name << " width " << width << " offset " << offset;
            for (size_t i = 0; i < folded.size(); ++i)
                ASSERT_EQ(folded[i], plain[i])
                    << row.name << " width " << width << " height " << height << " offset " << offset << " byte " << i;
        }
    }
}

TEST(SolarizeFold, VectorsAgreeWithPlainOnRandomPlanesOfEveryWidth) {
    std::mt19937 random(20261220);
    for (int32_t width = 16; width <= 528; ++width) {
        const int32_t height = 1 + width % 3;
        std::vector<uint8_t> planes(2 * static_cast<size_t>(width) * height);
        for (uint8_t &byte : planes) byte = static_cast<uint8_t>(random());
        expectSameFold(std::move(planes), width, height);
    }
}

// Every (Y0, Cb, Cr) with Y1 running through every value for each (Cb, Cr)
// as Y0 does, so every combination of three of the four bytes is met, with
// every black, clip and tent bend of each channel.
TEST(SolarizeFold, VectorsAgreeWithPlainOnEveryLumaAndChromaByte) {
    constexpr int32_t width = 512; // 256 pairs a row: one row per (Cb, Cr)
    constexpr int32_t height = 256 * 256;
    constexpr size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> planes(2 * pixels);
    for (int32_t row = 0; row < height; ++row) {
        const int32_t cb = row & 0xFF, cr = row >> 8;
        for (int32_t pair = 0; pair < 256; ++pair) {
            const size_t at = static_cast<size_t>(row) * width + 2 * static_cast<size_t>(pair);
            planes[at] = static_cast<uint8_t>(pair);
            planes[at + 1] = static_cast<uint8_t>(pair + 97 * cb + 31 * cr);
            // Within a group of 8 pairs, Cb bytes first, then Cr bytes.
            const size_t group = at / 16 * 16, k = static_cast<size_t>(pair % 8);
            planes[pixels + group + k] = static_cast<uint8_t>(cb);
            planes[pixels + group + 8 + k] = static_cast<uint8_t>(cr);
        }
    }
    expectSameFold(std::move(planes), width, height);
}

} // namespace

#endif
