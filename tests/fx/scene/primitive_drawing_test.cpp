#include "fx/scene/primitive_renderer.h"
#include "fx/scene/transform_nodes.h"
#include "scene/object.h"
#include "scene_drawing_fixture.h"

namespace
{
class PrimitiveDrawingTest : public SceneDrawingTest
{
};
} // namespace

TEST_F(PrimitiveDrawingTest, SphereOnTheGroundIsLitAndCastsAShadow)
{
    std::vector<uint8_t> frame = render();
    frame = render(); // the second frame has its shadow map and settled history
    const float lit = brightness(frame, litSide), dark = brightness(frame, darkSide);
    EXPECT_GT(lit, 60.0f) << "the light does not reach the sphere";
    EXPECT_GT(lit, dark + 40.0f) << "the side away from the light is as bright as the lit side";
    const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
    EXPECT_GT(inLight, 60.0f) << "the ground is not lit";
    EXPECT_GT(inLight, inShadow + 40.0f) << "no shadow under the sphere";

    // Without "shadow cast" the ground under the sphere is lit.
    sphere->shadowCast.value.x = 0.0f;
    frame = render();
    EXPECT_GT(brightness(frame, shadowed), inShadow + 40.0f);

    // A hidden sphere is not drawn but still casts its shadow: where it was, the camera sees the grey ground.
    const vec3 red = colour(frame, front);
    EXPECT_GT(red.x, red.y + 40.0f) << "the sphere does not show its material's colour";
    sphere->shadowCast.value.x = 1.0f;
    sphere->hidden.value.x = 1.0f;
    frame = render();
    EXPECT_LT(brightness(frame, shadowed), inLight - 40.0f) << "a hidden primitive lost its shadow";
    const vec3 grey = colour(frame, front);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "a hidden primitive is drawn";
}

TEST_F(PrimitiveDrawingTest, APrimitiveOutsideTheSceneHierarchyDrawsNothing)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 red = colour(frame, front);
    group->childInput->connections.pop_back(); // the sphere's entity link
    frame = render();
    const vec3 grey = colour(frame, front);
    EXPECT_GT(red.x - red.y, 40.0f);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "a primitive outside the hierarchy is drawn";
    EXPECT_GT(brightness(frame, shadowed), 60.0f) << "a primitive that draws nothing still casts a shadow";
    EXPECT_EQ(sphere->GetSurfaceIds(), std::vector<int32_t>{}) << "no ray tracer gives the surfaces ids";
}

TEST_F(PrimitiveDrawingTest, TheGroundPlaneSwitchesItsDefaultMaterialsWithTheType)
{
    ASSERT_NE(ground->materialSlots[0].material, nullptr);
    EXPECT_EQ(ground->materialSlots[0].material->name, "flat_infinite_plane");
    EXPECT_EQ(sphere->materialSlots[0].material->name, "flat");
    const Material* registered = ground->materialSlots[0].materialSelection.root_material;
    ground->type.value.x = 0.0f;
    ground->VariableResourceModified(&ground->type);
    EXPECT_EQ(ground->materialSlots[0].material->name, "flat");
    ground->type.value.x = 10.0f;
    ground->VariableResourceModified(&ground->type);
    EXPECT_EQ(ground->materialSlots[0].material->name, "flat_infinite_plane");
    // The material row keeps the material it was registered with (the ground took its type after that), alive:
    // saving writes its name, which loading looks up in it.
    const Cvar& row = ground->materialSlots[0].materialSelection;
    EXPECT_EQ(row.root_material, registered);
    ASSERT_NE(row.material, nullptr);
    EXPECT_EQ(row.material->name, "flat");
    // A material the user chose stays through the switch.
    for (size_t i = 0; i < ground->materialSlots.size(); ++i)
        ground->materialSlots.replace(i, "wireframe");
    const Material* chosen = ground->materialSlots[0].material;
    ground->type.value.x = 0.0f;
    ground->VariableResourceModified(&ground->type);
    EXPECT_EQ(ground->materialSlots[0].material, chosen);
}

TEST_F(PrimitiveDrawingTest, AVertexModifierLinkedToVmMovesTheSurface)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 lifted = {front.x, front.y + 1.5f, front.z};
    const vec3 before = colour(frame, front);
    EXPECT_GT(before.x - before.y, 40.0f);

    auto* lift = new ModifierStandIn("lift", PinTypeVertexModifier, "\n\n{\n\tvtx_input.pos.y += 1.5;\n}\n\n");
    appendComponentToCurrentList(lift);
    InputPin* vm = sphere->FindInput("vm");
    vm->connections.push_back(lift->allOutputs.front()->id);
    sphere->Invalidate(vm->id);
    render();
    frame = render();
    const vec3 left = colour(frame, front), arrived = colour(frame, lifted);
    EXPECT_LT(left.x - left.y, 10.0f) << "the sphere is still where it was";
    EXPECT_GT(arrived.x - arrived.y, 40.0f) << "the sphere is not where the modifier moved it";
}

TEST_F(PrimitiveDrawingTest, ABackFacingSurfaceIsDrawnOnlyWhenItsMaterialIsDoubleSided)
{
    sphere->type.value.x = 6.0f; // a one-sided plane facing up, towards the light and the camera
    sphere->VariableResourceModified(&sphere->type);
    MeshMaterialParams& slot = sphere->materialSlots[0];
    struct Case
    {
        float flip, doubleSided;
        bool drawn;
    };
    for (const Case c : {Case{0, 0, true}, Case{1, 0, false}, Case{1, 1, true}})
    {
        sphere->flipFaces.value.x = c.flip;
        sphere->VariableResourceModified(&sphere->flipFaces);
        slot.doublesided.value.x = c.doubleSided;
        render();
        const vec3 seen = colour(render(), centre);
        if (c.drawn)
            EXPECT_GT(seen.x - seen.y, 40.0f) << "flip " << c.flip << ", double-sided " << c.doubleSided;
        else
            EXPECT_LT(seen.x - seen.y, 10.0f) << "a back face is drawn";
    }
}

TEST_F(PrimitiveDrawingTest, LinkedInstancesDrawOneCopyOfTheSurfacesPerInstance)
{
    auto* copies = new OffsetInstances({-1.5f, 1.5f});
    appendComponentToCurrentList(copies);
    sphere->FindInput("inst")->connections.push_back(copies->allOutputs.front()->id);
    render();
    const std::vector<uint8_t> frame = render();
    for (float x : {-1.5f, 1.5f})
    {
        const vec3 seen = colour(frame, {front.x + x, front.y, front.z});
        EXPECT_GT(seen.x - seen.y, 40.0f) << "no copy at x offset " << x;
    }
    const vec3 between = colour(frame, front);
    EXPECT_LT(between.x - between.y, 10.0f) << "the sphere is drawn where no instance puts it";
}
