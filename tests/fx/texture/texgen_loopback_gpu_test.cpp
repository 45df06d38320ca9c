/*
 * Drives the loopback spectrogram node on a device: the tests write its cvars, call
 * VariableResourceModified to remake the texture, advance it and read the texels back. One test
 * goes through Process and the pushed function item with no capture running. The other hands
 * filled ring buffers straight to Advance, so it needs no sound server. Its expected rows come
 * from audioSpectrum on the same rings, so it checks where the bins land and how they are stored,
 * not the transform.
 */
#include "engine/api/grd_context.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "fx/texture/texgen_loopback.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "platform/audio_loopback.h"
#include "system/vulkan/vulkan_device.h"
#include "texture_gpu_fixture.h"

#include <cmath>
#include <numbers>

namespace
{
using LoopbackGpuTest = TextureComponentGpuTest;

// A ring holding the newest 1024 samples of a sine.
void fillTone(AudioRingBuffer& ring, double hz)
{
    for (uint32_t i = 0; i < kAudioSpectrumSamples; ++i)
        ring.samples[i].store(float(std::sin(2.0 * std::numbers::pi * hz * i / 44100.0)));
    // Moved only after the samples are in place, so the index stands one full window past sample
    // 0.
    ring.writeIndex.store(kAudioSpectrumSamples);
}

std::vector<float> spectrum(const AudioRingBuffer& ring)
{
    std::vector<float> bins(kAudioSpectrumBins);
    audioSpectrum(ring, bins.data());
    return bins;
}
} // namespace

TEST_F(LoopbackGpuTest, WithoutACaptureAHundredFramesLeaveTheTextureBlack)
{
    std::string error;
    // A start that succeeds would feed real sound into the texture, and black could no longer be
    // expected.
    if (audioLoopbackStart(error))
        GTEST_SKIP() << "this machine has a sound server to capture";

    auto* node = make<texgenloopbackfx>("TextureGeneratorLoopback", "Spectrum");
    EXPECT_EQ(node->allOutputs.front()->previewFlags, 1) << "previewed at the texture's aspect";
    auto* resource = static_cast<TextureResource*>(get_by_name("texgenloopbackfx/Spectrum/Color"));
    ASSERT_NE(resource, nullptr);
    ASSERT_NE(resource->texture, nullptr);
    EXPECT_EQ(resource->texture->width, 512);
    EXPECT_EQ(resource->texture->height, 512);
    EXPECT_EQ(resource->texture->type, R16F);

    node->width.value.x = 48;
    node->height.value.x = 20;
    node->VariableResourceModified(&node->width);
    for (int frame = 0; frame < 100; ++frame)
    {
        RenderList list;
        node->Process(&list, {});
        ASSERT_EQ(list.functions.size(), 1u);
        // The test runs the pushed item itself, since no layer renderer does it here.
        list.functions[0].task(nullptr, {});
    }
    ASSERT_EQ(resource->texture->width, 48);
    for (const Texel& texel : readTexels(resource->texture))
        ASSERT_EQ(texel[0], 0.0f);
}

TEST_F(LoopbackGpuTest, EachFrameScrollsTheSpectrogramDownOneRow)
{
    // A tone peaks at bin hz * 1024 / 44100: 23.2 for 1000 Hz and 116.1 for 5000 Hz, far enough
    // apart that swapped rows show.
    AudioRingBuffer low, high;
    fillTone(low, 1000);  // bin 23
    fillTone(high, 5000); // bin 116
    const std::vector<float> lowBins = spectrum(low), highBins = spectrum(high);

    // Sizes below 1 become 1; a width beyond the device's largest image is cut to it.
    const struct
    {
        int32_t width, height;
        float type;
        int32_t made; // 0: the device's largest image
    } cases[] = {{512, 4, 1, 512}, {100, 3, 1, 100}, {530, 2, 1, 530}, {0, -4, 1, 1}, {64, 4, 0, 64}, {40000, 1, 1, 0}};
    const uint32_t largest = GFXAPI::GetDeviceContext().vulkanDevice->properties.limits.maxImageDimension2D;
    auto* node = make<texgenloopbackfx>("TextureGeneratorLoopback", "Spectrum");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " type " << c.type);
        node->width.value.x = float(c.width);
        node->height.value.x = float(c.height);
        node->type.value.x = c.type;
        node->VariableResourceModified(&node->height);
        TextureHandle* texture = node->output.texture;
        ASSERT_NE(texture, nullptr);
        const int32_t width = c.made ? c.made : int32_t(largest), height = std::max(c.height, 1);
        ASSERT_EQ(texture->width, width);
        ASSERT_EQ(texture->height, height);
        // The cvar is raised to 1 but not cut to the device's limit: 40000 stays in Width while
        // the texture is narrower.
        EXPECT_EQ(node->width.value.x, float(std::max(c.width, 1)));
        EXPECT_EQ(texture->type, c.type == 1 ? R16F : R8);

        node->Advance(&low);
        node->Advance(&high);
        node->Advance(nullptr); // no capture: nothing moves
        const Picture texels = readTexels(texture);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                // The tone advanced last is in row 0 and the one before it in row 1. At height 1
                // the low tone has already left the image.
                const std::vector<float>* bins = y == 0 ? &highBins : y == 1 ? &lowBins : nullptr;
                const float expected =
                    bins && c.type == 1 && x < int32_t(kAudioSpectrumBins) ? (*bins)[size_t(x)] : 0.0f;
                // Half floats round by up to about 5e-4 of the value, which the relative part
                // covers; the small constant covers values near zero.
                ASSERT_NEAR(texels[size_t(y * width + x)][0], expected, 1e-3f * expected + 1e-7f)
                    << "texel " << x << ", " << y;
            }
    }
}
