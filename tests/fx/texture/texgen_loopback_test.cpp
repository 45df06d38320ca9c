/*
 * Checks spectrogramScroll on CPU images, with no device. Two different spectra are scrolled into
 * a fresh image, which must then hold the newer in row 0, the older in row 1 and zero elsewhere.
 */
#include "engine/api/grd_image.h"
#include "fx/texture/texgen_loopback.h"
#include "platform/audio_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(LoopbackSpectrogram, RowsScrollDownAndTheNewestSpectrumFillsRowZero)
{
    std::vector<float> older(kAudioSpectrumBins), newer(kAudioSpectrumBins);
    // One spectrum rises and the other falls, so neighbouring bins differ and a shift by one
    // column shows as well as a swap of rows.
    for (uint32_t i = 0; i < kAudioSpectrumBins; ++i)
    {
        older[i] = 0.5f * float(i) + 0.25f;
        newer[i] = 1000.0f - float(i);
    }
    const struct
    {
        int32_t width, height;
        ImageType type;
    } cases[] = {
        {512, 4, R16F}, {100, 3, R16F}, {600, 3, R16F}, {512, 1, R16F}, {1, 2, R16F}, {16, 3, R8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " type " << c.type);
        CpuImage* image = imgAlloc(c.width, c.height, c.type);
        ASSERT_NE(image, nullptr);
        spectrogramScroll(*image, older.data());
        spectrogramScroll(*image, newer.data());

        const size_t bytes = size_t(c.width) * size_t(c.height) * (c.type == R16F ? 2 : 1);
        if (c.type != R16F)
        {
            // Only half-float images take a spectrum; the others stay black.
            EXPECT_TRUE(std::all_of(image->pixels, image->pixels + bytes, [](uint8_t b) { return b == 0; }));
            // Each path out of the loop body frees the image by hand, this early one included.
            imgFree(image);
            continue;
        }
        const auto* texels = reinterpret_cast<const uint16_t*>(image->pixels);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
            {
                const std::vector<float>* frame = y == 0 ? &newer : y == 1 ? &older : nullptr;
                // Compared as half-float bits, so no tolerance is needed. Columns past the last
                // bin stay 0, as in the 600 wide case, and at height 1 only the newer row is left.
                const uint16_t expected = frame && x < int32_t(kAudioSpectrumBins) ? floatToHalf((*frame)[x]) : 0;
                ASSERT_EQ(texels[size_t(y) * size_t(c.width) + size_t(x)], expected) << "texel " << x << ", " << y;
            }
        imgFree(image);
    }
}
