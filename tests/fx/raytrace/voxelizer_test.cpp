#include "fx/raytrace/raytrace_components.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/voxelizer.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_file.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "scene_gpu_fixture.h"

#include <cstring>

namespace
{
class VoxelizerTest : public ScenePlayerGpuTest
{
  protected:
    void SetUp() override
    {
        ScenePlayerGpuTest::SetUp();
        fxRaytraceRegisterComponents();
        componentRegistryRegister({&voxelizationfx::descriptor});
    }
    void TearDown() override
    {
        activeRaytracer = nullptr;
        ScenePlayerGpuTest::TearDown();
    }

    voxelizationfx* voxelizer(const char* name) { return static_cast<voxelizationfx*>(create("Voxelizer", name)); }
    raytracerfx* raytracer() { return static_cast<raytracerfx*>(create("Raytracer", "rt")); }
};

uint32_t word(const VoxelLightingSettings& settings, size_t index)
{
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&settings) + index * 4, 4);
    return value;
}
float wordf(const VoxelLightingSettings& settings, size_t index)
{
    float value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&settings) + index * 4, 4);
    return value;
}
} // namespace

// Process writes the box Scale around Position into the active partition, with the switch; the editor's box
// item, whose matrix carries scale and translation, exists only with manual bounds (0.5 counts as off).
TEST_F(VoxelizerTest, ProcessWritesTheBoxAndPushesTheGizmoItemOnlyForManualBounds)
{
    raytracerfx* rt = raytracer();
    voxelizationfx* vx = voxelizer("vx");
    activeRaytracer = rt;
    struct Case
    {
        vec3 position, scale;
        float automatic;
        vec3 minimum, maximum;
        bool item;
    };
    for (const Case& c : {Case{{0, 0, 0}, {100, 100, 100}, 1.0f, {-50, -50, -50}, {50, 50, 50}, false},
                          Case{{10, -4, 2}, {2, 8, 1}, 0.0f, {9, -8, 1.5f}, {11, 0, 2.5f}, true},
                          Case{{1, 2, 3}, {4, 6, 8}, 0.5f, {-1, -1, -1}, {3, 5, 7}, true}})
    {
        SCOPED_TRACE(c.automatic);
        vx->position.value = {c.position.x, c.position.y, c.position.z, 0};
        vx->scale.value = {c.scale.x, c.scale.y, c.scale.z, 0};
        vx->automaticBoundingBox.value.x = c.automatic;
        RenderList list;
        vx->Process(&list, Timestep{});
        const RaytracePartition& p = *rt->partition;
        EXPECT_EQ(p.automaticBounds, c.automatic > 0.5f ? 1 : 0);
        const float expected[2][3] = {{c.minimum.x, c.minimum.y, c.minimum.z}, {c.maximum.x, c.maximum.y, c.maximum.z}};
        for (int corner = 0; corner < 2; ++corner)
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_FLOAT_EQ(p.bounds[2 + corner][axis], expected[corner][axis]) << corner << " " << axis;
        ASSERT_EQ(list.items.size(), c.item ? 1u : 0u);
        if (c.item)
        {
            const float matrix[16] = {c.scale.x, 0, 0,         c.position.x, 0, c.scale.y, 0, c.position.y,
                                      0,         0, c.scale.z, c.position.z, 0, 0,         0, 1};
            for (int i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(list.items[0].matrix.m[i], matrix[i]) << i;
            EXPECT_EQ(list.items[0].owner, vx);
        }
    }

    // Without an active ray tracer nothing is written, but the box item is still pushed.
    activeRaytracer = nullptr;
    rt->partition->bounds[2][0] = 123.0f;
    RenderList list;
    vx->Process(&list, Timestep{});
    EXPECT_EQ(rt->partition->bounds[2][0], 123.0f);
    EXPECT_EQ(list.items.size(), 1u);
}

// The published words before any step, after an enabled step, after a disabled one and without a partition;
// byte 3 of word 21 is never written and a Bool of 0.5 counts as off.
TEST_F(VoxelizerTest, StepPublishesTheSettingsWords)
{
    raytracerfx* rt = raytracer();
    voxelizationfx* vx = voxelizer("vx");
    const VoxelLightingSettings& s = vx->settings;
    const float initial[] = {5, 1, 1, 1, 1, 1, 20};
    for (size_t i = 0; i < std::size(initial); ++i)
        EXPECT_EQ(wordf(s, i), initial[i]) << i;
    EXPECT_EQ(wordf(s, 8), 4096.0f);
    EXPECT_EQ(word(s, 21) & 0xffffffu, 0x010101u);
    const float tail[] = {1.0f, 0.57f, 0.125f, 0.75f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(wordf(s, 22 + i), tail[i]) << 22 + i;

    vx->settings.unused21 = 0xab;
    Cvar* floats[] = {&vx->lightSmoothingPositionFactor,
                      &vx->lightSmoothingNormalFactor,
                      &vx->lightSmoothingColorFactor,
                      &vx->lightFalloff,
                      &vx->occlusionFalloff,
                      &vx->lightTraceDistanceScale,
                      &vx->reprojectionTolerance};
    for (size_t i = 0; i < std::size(floats); ++i)
        floats[i]->value.x = 0.25f * float(i + 1);
    vx->traceMaxRange.value.x = 300.0f;
    vx->diffuse.value.x = 0.5f;
    vx->specular.value.x = 0.75f;
    Cvar* reprojection[] = {&vx->illuminationBlend, &vx->illuminationGamma, &vx->occlusionBlend, &vx->occlusionGamma};
    for (size_t i = 0; i < 4; ++i)
        reprojection[i]->value.x = 0.1f * float(i + 1);

    voxelizationStep(vx, rt->partition);
    for (size_t i = 0; i < std::size(floats); ++i)
        EXPECT_EQ(wordf(s, i), 0.25f * float(i + 1)) << i;
    EXPECT_EQ(wordf(s, 8), 300.0f);
    EXPECT_EQ(word(s, 21), 0xab010001u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(wordf(s, 22 + i), 0.1f * float(i + 1)) << 22 + i;

    // Disabled (0.5 is off) or without a partition: only the enabled byte changes.
    for (const auto& [enabled, partition] :
         {std::pair{0.5f, rt->partition}, std::pair{1.0f, (RaytracePartition*)nullptr}})
    {
        vx->enabled.value.x = enabled;
        vx->lightFalloff.value.x = 0.09f;
        const VoxelLightingSettings before = vx->settings;
        voxelizationStep(vx, partition);
        EXPECT_EQ(word(s, 21), 0xab010000u);
        EXPECT_EQ(std::memcmp(&before, &s, 84), 0);
        EXPECT_EQ(
            std::memcmp(reinterpret_cast<const uint8_t*>(&before) + 88, reinterpret_cast<const uint8_t*>(&s) + 88, 16),
            0);
        vx->settings.voxelizerEnabled = 1;
    }
}

// The twenty-one settings in order, the last four in "Reprojection", survive a save and a load.
TEST_F(VoxelizerTest, SettingsSurviveAGraphRoundTrip)
{
    voxelizationfx* vx = voxelizer("vx");
    CvarTreeNode* branch = vx->GetCvarBranch();
    ASSERT_EQ(branch->variables.size(), 17u);
    EXPECT_EQ(branch->variables[3]->type, CvarType::Material);
    EXPECT_EQ(branch->variables[3]->root_material, vx->partitioningMaterial);
    ASSERT_EQ(branch->children.size(), 1u);
    EXPECT_EQ(branch->children[0]->branch_name, "Reprojection");
    ASSERT_EQ(branch->children[0]->variables.size(), 4u);
    EXPECT_EQ(branch->children[0]->variables[0]->name, "Illumination Blend");
    for (Cvar* keyed : {&vx->position, &vx->scale, &vx->traceMaxRange, &vx->enabled, &vx->diffuse, &vx->specular})
        EXPECT_EQ(keyed->animatable, 1) << keyed->name;
    EXPECT_EQ(vx->lightFalloff.animatable, 0);

    vx->position.value = {1, 2, 3, 0};
    vx->automaticBoundingBox.value.x = 0.0f;
    vx->occlusionGamma.value.x = 0.3f;
    vx->renderDebug.value.x = 2.0f;
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(SerializeComponents({vx}), loaded, GraphSource::Paste));
    ASSERT_EQ(loaded.size(), 1u);
    auto* copy = static_cast<voxelizationfx*>(loaded[0]);
    EXPECT_EQ(copy->position.value.z, 3.0f);
    EXPECT_EQ(copy->automaticBoundingBox.value.x, 0.0f);
    EXPECT_FLOAT_EQ(copy->occlusionGamma.value.x, 0.3f);
    EXPECT_EQ(copy->renderDebug.value.x, 2.0f);
    EXPECT_EQ(CvarTreeToString(copy->GetCvarBranch()), CvarTreeToString(vx->GetCvarBranch()));
}
