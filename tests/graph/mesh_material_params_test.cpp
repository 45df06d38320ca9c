#include "engine/api/grd_texture.h"
#include "graph/mesh_material_params.h"
#include "graph_test_support.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/template_texts.h"

#include <deque>

namespace
{
// A surface slot registered in its branch "Material 0", with its defaults, as the renderers make them.
struct MeshMaterialParamsTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        registerSlot(surface, "Material 0", true);
    }

    static void registerSlot(MeshMaterialParams& params, const std::string& branch, bool showTerminate)
    {
        CvarTreePushBranch(branch);
        params.registerCvars();
        params.resetDefaults(showTerminate);
        CvarTreePopBranch();
    }

    // A material node's block with values that differ from the surface's in every group.
    MaterialResource* materialNode(const std::string& name)
    {
        registerSlot(node, "Material Node", true);
        node.diffuse.value = {0.1f, 0.2f, 0.3f, 0};
        node.emissive.value = {4, 5, 6, 0};
        node.roughness.value.x = 0.9f;
        node.normalFactor.value.x = 0.25f;
        node.textureMappingMode.value.x = 1;
        node.flat.value.x = 1;
        node.albedoTexture.string_value = "node albedo";
        node.shader.string_value = "node shader";
        auto* resource = registryAdopt(currentRegistry, new MaterialResource(name));
        resource->params = &node;
        // Every switch off: each case turns on the groups it shares.
        resource->overrideTextures = resource->overrideTextureMapping = resource->overrideProperties =
            resource->overrideColor = resource->overrideShader = 0;
        registryInsert(name, resource);
        return resource;
    }

    TextureHandle* texture(const std::string& name)
    {
        TextureHandle* handle = &textures.emplace_back();
        registryAddTexture(currentRegistry, name, handle);
        return handle;
    }

    MeshMaterialParams surface;
    MeshMaterialParams node;
    std::deque<TextureHandle> textures;
};

// An override text as the surface hands it to its material: named after the component it comes from.
std::string namedText(const std::string& name, const std::string& text)
{
    std::string named;
    shaderAppendNamedText(named, name, text);
    return named;
}
} // namespace

TEST_F(MeshMaterialParamsTest, RegistersTheBlockInOrderWithSurfaceDefaultsForReset)
{
    CvarTreeNode* branch = CvarTreeFindBranch("Material 0");
    ASSERT_NE(branch, nullptr);
    std::vector<std::string> names;
    for (const Cvar* cvar : branch->variables)
        names.push_back(cvar->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Material Override",
                                               "texture mapping mode",
                                               "diffuse",
                                               "emmisive",
                                               "transparency",
                                               "roughness",
                                               "metalness",
                                               "normal factor",
                                               "emissive factor",
                                               "temporal accumulation factor",
                                               "triplanar mapping scale",
                                               "shadowmap bias",
                                               "flat",
                                               "doublesided",
                                               "reflective",
                                               "ssr",
                                               "terminate raytracing",
                                               "Specular VX Lighting",
                                               "Diffuse VX Lighting",
                                               "Reproject Lighting",
                                               "visible",
                                               "material",
                                               "albedo texture",
                                               "emissive texture",
                                               "metalic roughness texture",
                                               "normal texture",
                                               "shader"}));
    EXPECT_EQ(surface.shader.string_value, MaterialOverrideTemplate);
    EXPECT_EQ(surface.diffuse.has_alpha, 0);
    EXPECT_EQ(surface.visible.display_name, "Visible");
    EXPECT_EQ(surface.roughness.animatable, 1);
    EXPECT_EQ(surface.shadowmapBias.animatable, 0);
    EXPECT_FLOAT_EQ(surface.shadowmapBias.min, -0.01f);
    EXPECT_FLOAT_EQ(surface.emissiveFactor.max, 100.0f);

    // A new block registers zeros; the editor's reset goes back to the surface defaults, not to them.
    struct Case
    {
        const Cvar* cvar;
        vec4 value;
        vec4 reset;
    };
    MeshMaterialParams fresh;
    CvarTreePushBranch("Material 1");
    fresh.registerCvars();
    CvarTreePopBranch();
    for (const Case& test :
         {Case{&fresh.visible, {0, 0, 0, 0}, {1, 0, 0, 0}}, Case{&fresh.diffuse, {0, 0, 0, 0}, {1, 1, 1, 0}},
          Case{&fresh.roughness, {0, 0, 0, 0}, {0.5f, 0, 0, 0}},
          Case{&fresh.triplanarMappingScale, {0, 0, 0, 0}, {1, 1, 1, 0}},
          Case{&fresh.reprojectLighting, {0, 0, 0, 0}, {1, 0, 0, 0}}})
    {
        EXPECT_EQ(std::vector<float>({test.cvar->value.x, test.cvar->value.y, test.cvar->value.z}),
                  std::vector<float>({test.value.x, test.value.y, test.value.z}))
            << test.cvar->name;
        EXPECT_EQ(
            std::vector<float>({test.cvar->default_value.x, test.cvar->default_value.y, test.cvar->default_value.z}),
            std::vector<float>({test.reset.x, test.reset.y, test.reset.z}))
            << test.cvar->name;
    }

    // Registering again keeps what the block holds.
    surface.roughness.value.x = 0.75f;
    surface.albedoTexture.string_value = "kept";
    CvarTreePushBranch("Material 0");
    surface.registerCvars();
    CvarTreePopBranch();
    EXPECT_FLOAT_EQ(surface.roughness.value.x, 0.75f);
    EXPECT_EQ(surface.albedoTexture.string_value, "kept");
}

TEST_F(MeshMaterialParamsTest, VisibilityFollowsTheMappingModeAndHidesSsrAndOptionallyTerminateRaytracing)
{
    EXPECT_EQ(surface.triplanarMappingScale.visibility.Evaluate(), Disabled);
    surface.textureMappingMode.value.x = 1;
    EXPECT_EQ(surface.triplanarMappingScale.visibility.Evaluate(), Visible);
    EXPECT_EQ(surface.ssr.visibility.Evaluate(), Hidden);
    EXPECT_EQ(surface.terminateRaytracing.visibility.Evaluate(), Visible);

    MeshMaterialParams blended;
    registerSlot(blended, "Blended", false);
    EXPECT_EQ(blended.ssr.visibility.Evaluate(), Hidden);
    EXPECT_EQ(blended.terminateRaytracing.visibility.Evaluate(), Hidden);
}

TEST_F(MeshMaterialParamsTest, FillTakesEachGroupFromItsSource)
{
    surface.diffuse.value = {1, 0.5f, 0.25f, 0.125f};
    surface.roughness.value.x = 0.3f;
    surface.shadowmapBias.value.x = 0.005f;
    surface.albedoTexture.string_value = "own albedo";
    TextureHandle* ownAlbedo = texture("own albedo");
    TextureHandle* nodeAlbedo = texture("node albedo");
    MaterialResource* resource = materialNode("Material Nodes/Gold");

    // No override: everything from the surface.
    SurfaceMaterialRecord own;
    surface.fillGpuMaterial(42, own);
    EXPECT_EQ(own.owner, 42u);
    EXPECT_EQ(std::vector<float>({own.diffuse.x, own.diffuse.y, own.diffuse.z}), std::vector<float>({1, 0.5f, 0.25f}));
    EXPECT_FLOAT_EQ(own.roughness, 0.3f);
    EXPECT_FLOAT_EQ(own.normalFactor, 1.0f);
    EXPECT_FLOAT_EQ(own.shadowmapBias, 0.005f);
    EXPECT_EQ(own.albedoTexture, ownAlbedo);
    EXPECT_EQ(own.textureMappingMode, 0);
    EXPECT_EQ(own.visible, 1);
    EXPECT_EQ(own.specularVoxelLighting, 1);
    EXPECT_EQ(own.flat, 0);
    EXPECT_EQ(surface.shaderName("Mesh"), namedText("Mesh", MaterialOverrideTemplate));

    // Only "Override Color": the colours from the node, every other group from the surface.
    surface.materialOverride.string_value = "Material Nodes/Gold";
    resource->overrideColor = 1;
    SurfaceMaterialRecord colour;
    surface.fillGpuMaterial(42, colour);
    EXPECT_EQ(std::vector<float>({colour.diffuse.x, colour.diffuse.y, colour.diffuse.z, colour.emissive.x}),
              std::vector<float>({0.1f, 0.2f, 0.3f, 4}));
    EXPECT_FLOAT_EQ(colour.roughness, 0.3f);
    EXPECT_FLOAT_EQ(colour.normalFactor, 1.0f);
    EXPECT_EQ(colour.albedoTexture, ownAlbedo);
    EXPECT_EQ(colour.flat, 0);
    EXPECT_EQ(surface.shaderName("Mesh"), namedText("Mesh", MaterialOverrideTemplate));

    // Every switch on: the surface keeps only its own fields (bias, lighting switches, visibility).
    resource->overrideProperties = resource->overrideTextures = resource->overrideTextureMapping =
        resource->overrideShader = 1;
    SurfaceMaterialRecord all;
    surface.fillGpuMaterial(42, all);
    EXPECT_FLOAT_EQ(all.roughness, 0.9f);
    EXPECT_EQ(all.flat, 1);
    EXPECT_FLOAT_EQ(all.normalFactor, 0.25f);
    EXPECT_EQ(all.textureMappingMode, 1);
    EXPECT_EQ(all.albedoTexture, nodeAlbedo);
    EXPECT_FLOAT_EQ(all.shadowmapBias, 0.005f);
    EXPECT_EQ(surface.shaderName("Mesh"), namedText("Material Nodes/Gold", "node shader"));

    // A node without its block, or a name that is no material, is no override.
    resource->params = nullptr;
    SurfaceMaterialRecord withoutBlock;
    surface.fillGpuMaterial(42, withoutBlock);
    EXPECT_FLOAT_EQ(withoutBlock.diffuse.x, 1.0f);
    EXPECT_EQ(surface.shaderName("Mesh"), namedText("Mesh", MaterialOverrideTemplate));
    surface.materialOverride.string_value = "own albedo";
    SurfaceMaterialRecord wrongType;
    surface.fillGpuMaterial(42, wrongType);
    EXPECT_FLOAT_EQ(wrongType.diffuse.x, 1.0f);
}

TEST_F(MeshMaterialParamsTest, MissingOrForeignTexturesLeaveTheirSlotEmptyAndBoolsNeedMoreThanAHalf)
{
    registryInsert("a gradient", registryAdopt(currentRegistry, new GradientResource("a gradient")));
    TextureHandle* normal = texture("normal map");
    surface.albedoTexture.string_value = "does not exist";
    surface.emissiveTexture.string_value = "a gradient";
    surface.normalTexture.string_value = "normal map";
    registryAddTexture(currentRegistry, "failed to load", nullptr);
    surface.metallicRoughnessTexture.string_value = "failed to load";

    struct Case
    {
        float value;
        uint8_t expected;
    };
    for (const Case& test : {Case{0.5f, 0}, Case{0.51f, 1}, Case{0.0f, 0}, Case{1.0f, 1}})
    {
        surface.visible.value.x = test.value;
        surface.doublesided.value.x = test.value;
        surface.terminateRaytracing.value.x = test.value;
        SurfaceMaterialRecord record;
        surface.fillGpuMaterial(7, record);
        EXPECT_EQ(record.visible, test.expected) << test.value;
        EXPECT_EQ(record.doublesided, test.expected) << test.value;
        EXPECT_EQ(record.terminateRaytracing, test.expected) << test.value;
        EXPECT_EQ(record.albedoTexture, nullptr);
        EXPECT_EQ(record.emissiveTexture, nullptr);
        EXPECT_EQ(record.normalTexture, normal);
        EXPECT_EQ(record.metallicRoughnessTexture, nullptr);
    }
    EXPECT_GE(logCount("Resource <a gradient> found but with different type"), 1u);
}
