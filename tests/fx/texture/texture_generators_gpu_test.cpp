#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texture_components.h"
#include "gpu_test_device.h"
#include "graph/component_links.h"
#include "graph/cvar.h"
#include "renderer/deferred_state.h"
#include "test_support.h"
#include "texture_gpu_fixture.h"

#include <cstdlib>

namespace
{
constexpr int32_t W = 40, H = 24;

class TextureGeneratorGpuTest : public TextureComponentGpuTest
{
  protected:
    void SetUp() override { SetUpAt(W, H); }

    // Evaluates the component as the layer renderer does and runs the function item it pushed.
    static void runFrame(EngineComponent* component, Timestep timestep = {})
    {
        RenderList list;
        component->Process(&list, timestep);
        ASSERT_EQ(list.functions.size(), 1u);
        EXPECT_EQ(list.functions[0].owner, component);
        EXPECT_TRUE(list.functions[0].dependencies.empty());
        list.functions[0].task(nullptr, timestep);
    }
};
} // namespace

TEST_F(TextureGeneratorGpuTest, RampPublishesItsTextureAndKeepsConsumersThroughARename)
{
    auto* ramp = make<texgen4pointrampfx>("TextureGenerator4PointRamp", "A");
    EXPECT_FALSE(ramp->IsOnDemand());
    OutputPin* pin = ramp->allOutputs.front();
    EXPECT_EQ(pin->name, "txt color");
    EXPECT_EQ(pin->type, PinTypeTexture);
    EXPECT_EQ(pin->previewFlags, 3);
    auto* resource = static_cast<TextureResource*>(get_by_name_type("texgen4pointrampfx/A/Color", PinTypeTexture));
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(pin->value, resource);
    ASSERT_NE(resource->texture, nullptr);
    EXPECT_EQ(resource->texture->name, "A:Output");
    EXPECT_EQ(resource->texture->width, 256);
    EXPECT_EQ(resource->texture->height, 1);
    EXPECT_EQ(resource->texture->type, Rgba32F);

    ramp->name = "B";
    ramp->OnRenamed();
    EXPECT_EQ(get_by_name("texgen4pointrampfx/A/Color"), nullptr);
    EXPECT_EQ(get_by_name("texgen4pointrampfx/B/Color"), resource);
    EXPECT_EQ(resource->texture->name, "A:Output");

    // A consumer that kept the record reads the ramp after the rename.
    ramp->interpolationType.value.x = 1;
    ramp->v1.value.x = 1;
    ramp->v3.value.x = -1;
    runFrame(ramp);
    const Picture texels = readTexels(resource->texture);
    const std::array<float, kRampTexels> expected = rampValues(1, {0, 1, 0, -1});
    for (int32_t i : {0, 42, 84, 85, 200, 255})
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(texels[size_t(i)][size_t(c)], expected[size_t(i)]) << "texel " << i << " channel " << c;
}

TEST_F(TextureGeneratorGpuTest, RenameOntoAnotherOutputKeepsTheOldKey)
{
    make<texgen4pointrampfx>("TextureGenerator4PointRamp", "A");
    auto* second = make<texgen4pointrampfx>("TextureGenerator4PointRamp", "B");
    Resource* record = second->output.resource;
    second->name = "A";
    second->OnRenamed();
    EXPECT_EQ(get_by_name("texgen4pointrampfx/B/Color"), record);
    EXPECT_NE(get_by_name("texgen4pointrampfx/A/Color"), record);
}
