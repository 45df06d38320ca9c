/*
 * Checks on a real GPU device that the normal preview turns encoded normals into viewable colours.
 * The test clears the normal attribute to one packed value, lets uiDecodeNormals draw the preview,
 * and reads the pixels back. Each axis from -1 to 1 should show as a channel from 0 to 255.
 */
#include "core/data_files.h"
#include "core/startup_options.h"
#include "editor/gbuffer_preview.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "gpu_test_device.h"
#include "renderer/deferred_state.h"
#include "shaders/shader_program.h"

#include <array>
#include <vector>

namespace
{
class NormalPreview : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        startupOptions.shaderTmp = gpuTestShaderCache();
        dataSetBasePath(QV_ASSETS_DIR);
        renderSize = {160, 90};
        // The renderer hands full-screen draws their camera block, as at start-up.
        deferredInitPrograms();
        // The program is a global, so it is created just once and reused if already there.
        if (!uiNormalDecodeProgram)
            uiNormalDecodeProgram =
                shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/decode_normals.fsh", {});
        ASSERT_EQ(uiNormalDecodeProgram->errorFlags, 0u);
        state = deferredCreateLayerState();
    }
    void TearDown() override
    {
        // The layer state has to go before the base class tears down.
        deferredDestroyLayerState(state);
        GpuTest::TearDown();
    }
    DeferredRendererState* state = nullptr;
};
} // namespace

TEST_F(NormalPreview, EncodedNormalsShowAsHalfOffsetColours)
{
    // Octahedral encodings as two snorm16 values, x in the low half.
    const struct
    {
        // 0x80010000 has x = 0 in the low half and 0x8001, or -32767, in the high half, which is y
        // = -1; halved and offset this gives 0.5, 0, 0.5.
        uint32_t packed;
        std::array<int, 3> rgb;
    } cases[] = {
        {0x00007fffu, {255, 128, 128}}, // +x
        {0x80010000u, {128, 0, 128}},   // -y
        {0x00000000u, {128, 128, 255}}, // +z
        {0x7fff7fffu, {128, 128, 0}},   // -z, folded into the corner
    };
    std::vector<uint8_t> pixels(size_t(kPreviewWidth) * kPreviewHeight * 4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.packed);
        VkClearColorValue normal{};
        normal.uint32[0] = c.packed;
        txtClearColorNow(state->normalAttribute, normal);
        TextureHandle* preview = uiDecodeNormals(state);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->name, "UITexturePreview");
        EXPECT_EQ(preview->width, kPreviewWidth);
        EXPECT_EQ(preview->height, kPreviewHeight);
        ASSERT_TRUE(txtReadPixels(preview, pixels.data()));
        // The first, middle and last pixel, at four bytes each.
        for (const size_t pixel : {size_t(0), pixels.size() / 8, pixels.size() / 4 - 1})
        {
            const uint8_t* p = &pixels[pixel * 4];
            // Zero maps to 127.5, which may round to 127 or 128.
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(p[channel], c.rgb[size_t(channel)], 1) << "pixel " << pixel << " channel " << channel;
            EXPECT_EQ(p[3], 255);
        }
    }
}
