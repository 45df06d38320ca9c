/*
 * Checks the material block of a mesh surface: its cvars and their defaults, when they are
 * visible, and the material record and shader text made from them. The fixture registers one
 * surface block; materialNode adds a second block that the surface can name as its override, with
 * switches for the groups of values it shares. fillGpuMaterial works from the cvars, switches and
 * registry as they stand at the call, so the tests change one of these, fill a new record and
 * compare it. Blocks are registered inside a pushed branch, which is popped again straight
 * afterwards.
 */
#include "engine/api/grd_texture.h"
#include "graph/mesh_material_params.h"
#include "graph_test_support.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/template_texts.h"

#include <cmath>
#include <deque>

namespace
{
// A surface slot registered in its branch "Material 0", with its defaults, as the renderers make them.
struct MeshMaterialParamsTest : GraphTest
{
    void SetUp() override
    {
        // The base has to run first: it resets the cvar tree, which would drop a slot registered
        // earlier, and makes the project with the registry current.
        GraphTest::SetUp();
        registerSlot(surface, "Material 0", true);
    }

    static void registerSlot(MeshMaterialParams& params, const std::string& branch, bool showTerminate)
    {
        // The pushed branch is where registerCvars puts its cvars. Registration alone leaves
        // zeros, so resetDefaults must follow to give the block its starting values; it also
        // decides whether "terminate raytracing" can be shown.
        CvarTreePushBranch(branch);
        params.registerCvars();
        params.resetDefaults(showTerminate);
        CvarTreePopBranch();
    }

    // A material node's block with values that differ from the surface's in every group.
    MaterialResource* materialNode(const std::string& name)
    {
        // The block is the fixture's single node member, and the resource only points to it. A
        // second call in one test would make both resources share the same values.
        registerSlot(node, "Material Node", true);
        node.diffuse.value = {0.1f, 0.2f, 0.3f, 0};
        node.emissive.value = {4, 5, 6, 0};
        node.roughness.value.x = 0.9f;
        node.setting("normal factor")->value.x = 0.25f;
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

    // A value the record holds for the member (NaN for none), and a bit of its flags (-1 for none).
    static float value(const SurfaceMaterialRecord& record, const char* member, size_t component = 0)
    {
        const MaterialRecordValue* found = record.find(member);
        // NaN equals nothing, so an expectation on a member the record lacks, or on a component
        // past its width, fails instead of passing by chance.
        return found && component < found->width ? (&found->value.x)[component] : NAN;
    }
    static int flag(const SurfaceMaterialRecord& record, uint8_t bit)
    {
        // The flags share one member name and are told apart by their bit. Returning -1 for an
        // absent one keeps it distinct from a flag that is present and off.
        const MaterialRecordValue* found = record.find("flags", materialFlag(bit));
        return found ? int(found->value.x > 0.5f) : -1;
    }

    MeshMaterialParams surface;
    MeshMaterialParams node;
    // A deque leaves its elements in place as it grows at the end, so the handle pointers given to
    // the registry and to the tests stay valid after further texture calls.
    std::deque<TextureHandle> textures;
};

// An override text as the surface hands it to its material: named after the component it comes from.
std::string namedText(const std::string& name, const std::string& text)
{
    std::string named;
    // The expected text is built with the shader code's own function, so the tests pin the name
    // and the text but not the way they are joined.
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
    // Both order and spelling are fixed here. The tests pass several of these texts to setting()
    // to reach a cvar, so renaming one means changing such calls too.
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
    EXPECT_EQ(surface.setting("shadowmap bias")->animatable, 0);
    EXPECT_FLOAT_EQ(surface.setting("shadowmap bias")->min, -0.01f);
    EXPECT_FLOAT_EQ(surface.setting("emissive factor")->max, 100.0f);

    // A new block registers zeros; the editor's reset goes back to the surface defaults, not to them.
    struct Case
    {
        const Cvar* cvar;
        vec4 value;
        vec4 reset;
    };
    // Unlike the fixture's surface, this block never gets resetDefaults, so value and
    // default_value still differ: roughness holds 0 while its reset value is 0.5.
    MeshMaterialParams fresh;
    CvarTreePushBranch("Material 1");
    fresh.registerCvars();
    CvarTreePopBranch();
    for (const Case& test :
         {Case{&fresh.visible, {0, 0, 0, 0}, {1, 0, 0, 0}}, Case{&fresh.diffuse, {0, 0, 0, 0}, {1, 1, 1, 0}},
          Case{&fresh.roughness, {0, 0, 0, 0}, {0.5f, 0, 0, 0}},
          Case{&fresh.triplanarMappingScale, {0, 0, 0, 0}, {1, 1, 1, 0}},
          Case{fresh.setting("Reproject Lighting"), {0, 0, 0, 0}, {1, 0, 0, 0}}})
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
    // The 0.75 set above is neither the zero of a new block nor the default 0.5, so overwriting it
    // with either would show.
    CvarTreePushBranch("Material 0");
    surface.registerCvars();
    CvarTreePopBranch();
    EXPECT_FLOAT_EQ(surface.roughness.value.x, 0.75f);
    EXPECT_EQ(surface.albedoTexture.string_value, "kept");
}

TEST_F(MeshMaterialParamsTest, VisibilityFollowsTheMappingModeAndHidesSsrAndOptionallyTerminateRaytracing)
{
    EXPECT_EQ(surface.triplanarMappingScale.visibility.Evaluate(), Disabled);
    // The condition is evaluated on demand: changing the mode's value is enough to make the scale
    // visible, without registering again.
    surface.textureMappingMode.value.x = 1;
    EXPECT_EQ(surface.triplanarMappingScale.visibility.Evaluate(), Visible);
    EXPECT_EQ(surface.ssr.visibility.Evaluate(), Hidden);
    EXPECT_EQ(surface.terminateRaytracing.visibility.Evaluate(), Visible);

    MeshMaterialParams blended;
    // Passing false for showTerminate turns terminateRaytracing from Visible to Hidden, while ssr
    // is hidden in both blocks.
    registerSlot(blended, "Blended", false);
    EXPECT_EQ(blended.ssr.visibility.Evaluate(), Hidden);
    EXPECT_EQ(blended.terminateRaytracing.visibility.Evaluate(), Hidden);
}

TEST_F(MeshMaterialParamsTest, FillTakesEachGroupFromItsSource)
{
    // The surface's values differ from the node's, such as roughness 0.3 against 0.9, so the
    // results show which block they came from.
    surface.diffuse.value = {1, 0.5f, 0.25f, 0.125f};
    surface.roughness.value.x = 0.3f;
    surface.setting("shadowmap bias")->value.x = 0.005f;
    surface.albedoTexture.string_value = "own albedo";
    TextureHandle* ownAlbedo = texture("own albedo");
    TextureHandle* nodeAlbedo = texture("node albedo");
    MaterialResource* resource = materialNode("Material Nodes/Gold");
    // The text is named with its project: copies of a project share their nodes' names.
    const EngineComponent* mesh = create("Null", "Mesh");

    // No override: everything from the surface.
    SurfaceMaterialRecord own;
    surface.fillGpuMaterial(42, own);
    EXPECT_EQ(own.owner, 42u);
    EXPECT_EQ(std::vector<float>({value(own, "diffuse", 0), value(own, "diffuse", 1), value(own, "diffuse", 2)}),
              std::vector<float>({1, 0.5f, 0.25f}));
    EXPECT_FLOAT_EQ(value(own, "roughness"), 0.3f);
    EXPECT_FLOAT_EQ(value(own, "normal_factor"), 1.0f);
    EXPECT_FLOAT_EQ(value(own, "shadowmap_bias"), 0.005f);
    EXPECT_EQ(own.texture("albedo_texture"), ownAlbedo);
    EXPECT_EQ(flag(own, 10), 0);
    EXPECT_EQ(own.visible, 1);
    EXPECT_EQ(flag(own, 14), 1);
    EXPECT_EQ(own.flat, 0);
    EXPECT_EQ(surface.shaderName(*mesh), namedText("p/Mesh", MaterialOverrideTemplate));

    // Only "Override Color": the colours from the node, every other group from the surface.
    surface.materialOverride.string_value = "Material Nodes/Gold";
    // The switch takes effect at the next fill. Colour covers diffuse and emissive together;
    // roughness stays at the surface's 0.3 although the node holds 0.9.
    resource->overrideColor = 1;
    SurfaceMaterialRecord colour;
    surface.fillGpuMaterial(42, colour);
    EXPECT_EQ(std::vector<float>({value(colour, "diffuse", 0), value(colour, "diffuse", 1), value(colour, "diffuse", 2),
                                  value(colour, "emissive", 0)}),
              std::vector<float>({0.1f, 0.2f, 0.3f, 4}));
    EXPECT_FLOAT_EQ(value(colour, "roughness"), 0.3f);
    EXPECT_FLOAT_EQ(value(colour, "normal_factor"), 1.0f);
    EXPECT_EQ(colour.texture("albedo_texture"), ownAlbedo);
    EXPECT_EQ(colour.flat, 0);
    EXPECT_EQ(surface.shaderName(*mesh), namedText("p/Mesh", MaterialOverrideTemplate));

    // Every switch on: the surface keeps only its own fields (bias, lighting switches, visibility).
    resource->overrideProperties = resource->overrideTextures = resource->overrideTextureMapping =
        resource->overrideShader = 1;
    SurfaceMaterialRecord all;
    surface.fillGpuMaterial(42, all);
    EXPECT_FLOAT_EQ(value(all, "roughness"), 0.9f);
    EXPECT_EQ(all.flat, 1);
    EXPECT_FLOAT_EQ(value(all, "normal_factor"), 0.25f);
    EXPECT_EQ(flag(all, 10), 1);
    EXPECT_EQ(all.texture("albedo_texture"), nodeAlbedo);
    EXPECT_FLOAT_EQ(value(all, "shadowmap_bias"), 0.005f);
    // Once the shader is shared, the text carries the material's name instead of the mesh's,
    // because it is named after the component that supplies it.
    EXPECT_EQ(surface.shaderName(*mesh), namedText("p/Material Nodes/Gold", "node shader"));

    // A node without its block, or a name that is no material, is no override.
    resource->params = nullptr;
    // The switches are still 1 from the step above, so only the missing block can explain the
    // return to the surface's diffuse of 1 rather than the node's 0.1.
    SurfaceMaterialRecord withoutBlock;
    surface.fillGpuMaterial(42, withoutBlock);
    EXPECT_FLOAT_EQ(value(withoutBlock, "diffuse", 0), 1.0f);
    EXPECT_EQ(surface.shaderName(*mesh), namedText("p/Mesh", MaterialOverrideTemplate));
    surface.materialOverride.string_value = "own albedo";
    SurfaceMaterialRecord wrongType;
    surface.fillGpuMaterial(42, wrongType);
    EXPECT_FLOAT_EQ(value(wrongType, "diffuse", 0), 1.0f);
}

TEST_F(MeshMaterialParamsTest, MissingOrForeignTexturesLeaveTheirSlotEmptyAndBoolsNeedMoreThanAHalf)
{
    registryInsert("a gradient", registryAdopt(currentRegistry, new GradientResource("a gradient")));
    TextureHandle* normal = texture("normal map");
    // The four slots cover four outcomes of a lookup: an unknown name, a resource of another type,
    // a usable texture, and a texture registered with a null handle. Only the usable one reaches
    // the material record.
    surface.albedoTexture.string_value = "does not exist";
    surface.setting("emissive texture")->string_value = "a gradient";
    surface.normalTexture.string_value = "normal map";
    registryAddTexture(currentRegistry, "failed to load", nullptr);
    surface.metallicRoughnessTexture.string_value = "failed to load";

    struct Case
    {
        float value;
        uint8_t expected;
    };
    // The comparison is strict: 0.5 counts as off and 0.51 as on.
    for (const Case& test : {Case{0.5f, 0}, Case{0.51f, 1}, Case{0.0f, 0}, Case{1.0f, 1}})
    {
        surface.visible.value.x = test.value;
        surface.doublesided.value.x = test.value;
        surface.terminateRaytracing.value.x = test.value;
        SurfaceMaterialRecord record;
        surface.fillGpuMaterial(7, record);
        EXPECT_EQ(record.visible, test.expected) << test.value;
        EXPECT_EQ(record.doublesided, test.expected) << test.value;
        EXPECT_EQ(flag(record, 11), test.expected) << test.value;
        EXPECT_EQ(record.texture("albedo_texture"), nullptr);
        EXPECT_EQ(record.texture("emissive_texture"), nullptr);
        EXPECT_EQ(record.texture("normal_texture"), normal);
        EXPECT_EQ(record.texture("metalic_roughness_texture"), nullptr);
    }
    // At least one is enough, because the fill runs four times and the test leaves open how often
    // the same mismatch is logged.
    EXPECT_GE(logCount("Resource <a gradient> found but with different type"), 1u);
}
