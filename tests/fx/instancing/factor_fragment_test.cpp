#include "fx/instancing/modifier_factors.h"
#include "graph/cvar_tree_lookup.h"
#include "renderer/lookup_textures.h"
#include "scene_drawing_fixture.h"

namespace
{
// Green where the fragment factor is 1, red where it is 0.
const char* const kFactorAlbedo = R"(
#define MATERIAL_OVERRIDE_ALBEDO
vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords,
                       vec3 worldNormal, vec3 localNormal)
{
    return vec4(1.0 - modifier_factor.factor, modifier_factor.factor, 0.0, 1.0);
}
)";

class FactorFragmentTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        lookupTexturesInstall(); // the falloff curve's row
    }
};
} // namespace

// A Distance Radial on the sphere's "fm" colours it through the slot's albedo hook: green inside the factor's
// sphere, red outside; moving its Position moves the boundary across the surface.
TEST_F(FactorFragmentTest, TheFragmentChainsFactorReachesTheAlbedoOverride)
{
    auto* radial = dynamic_cast<modifierfactorfx*>(
        create(ComponentRegistry[size_t(ComponentType::ModifierFactorDistanceRadial)].typeName, "band"));
    ASSERT_NE(radial, nullptr);
    Cvar* position = CvarTreeFindCvar("Position", radial->GetCvarBranch());
    Cvar* radius = CvarTreeFindCvar("Radius", radial->GetCvarBranch());
    ASSERT_TRUE(position && radius);
    // A slab 0.4 wide in x through the sphere, centred on one of two points of its front 0.24 apart.
    radius->value = {0.2f, 50, 50, 0};
    radial->PostConfigure();
    sphere->FindInput("fm")->connections.push_back(radial->output->id);
    sphere->materialSlots[0].shader.string_value = kFactorAlbedo;
    sphere->PostConfigure();

    const float r = 0.8f * sphere->object->boundsMax.x;
    const vec3 left = {centre.x - 0.3f * r, centre.y, centre.z - 0.9f * r};
    const vec3 right = {centre.x + 0.3f * r, centre.y, centre.z - 0.9f * r};
    // The right side faces away from the light: the hue tells, not the brightness.
    auto greenOverRed = [](vec3 c) { return c.y / std::max(c.x, 1.0f); };
    auto expectSlabAt = [&](bool leftInside)
    {
        position->value = {leftInside ? left.x : right.x, centre.y, centre.z, 0};
        radial->VariableResourceModified(position);
        render();
        const std::vector<uint8_t> frame = render();
        const vec3 inside = colour(frame, leftInside ? left : right);
        const vec3 outside = colour(frame, leftInside ? right : left);
        EXPECT_GT(greenOverRed(inside), 1.5f) << inside.x << " " << inside.y << " " << inside.z;
        EXPECT_LT(greenOverRed(outside), 0.2f) << outside.x << " " << outside.y << " " << outside.z;
    };
    expectSlabAt(true);
    expectSlabAt(false);
    EXPECT_EQ(sphere->materialSlots.modifiers.factor.bindings.count("VM0"), 1u);

    // With a buffer on "vm" too, the fragment block is named after it: one name never means two buffers.
    auto* set = dynamic_cast<modifierfactorfx*>(
        create(ComponentRegistry[size_t(ComponentType::ModifierFactorSet)].typeName, "vertex set"));
    set->PostConfigure();
    InputPin* vm = sphere->FindInput("vm");
    vm->connections.push_back(set->output->id);
    sphere->PostConfigure();
    expectSlabAt(true);
    EXPECT_EQ(sphere->materialSlots.modifiers.vertex.bindings.count("VM0"), 1u);
    EXPECT_EQ(sphere->materialSlots.modifiers.factor.bindings.count("VM1"), 1u);
}
