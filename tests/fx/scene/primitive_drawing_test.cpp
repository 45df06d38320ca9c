#include "fx/instancing/modifier_factors.h"
#include "fx/scene/material_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/transform_nodes.h"
#include "graph/component_naming.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "graph/graph_manager.h"
#include "log_capture.h"
#include "scene/object.h"
#include "scene_drawing_fixture.h"

namespace
{
class PrimitiveDrawingTest : public SceneDrawingTest
{
};

// A material override text that colours the surface.
std::string albedoOverride(const char* rgb)
{
    return std::string("#define MATERIAL_OVERRIDE_ALBEDO 1\n"
                       "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords,\n"
                       "                       vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
                       "{\n"
                       "    return vec4(") +
           rgb + ", 1.0);\n}\n";
}

// The strongest channel of a colour: 0 red, 1 green, 2 blue.
int dominant(vec3 c) { return c.y > c.x && c.y > c.z ? 1 : c.z > c.x && c.z > c.y ? 2 : 0; }

// The channel that stands out of a colour by a clear margin; -1 for a grey or black one.
int clearChannel(vec3 c)
{
    const float channels[3] = {c.x, c.y, c.z};
    const int d = dominant(c);
    for (int i = 0; i < 3; ++i)
        if (i != d && channels[d] - channels[i] < 40.0f)
            return -1;
    return d;
}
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

// A shader text the Shader Editor writes back once the typing stopped is drawn in the next frame, whether it is a
// material node's that the surface names or the surface's own; text typed into the inspector waits for the edits to
// stop, as before.
TEST_F(PrimitiveDrawingTest, ShaderTextWrittenBackOnceTheTypingStoppedIsDrawnInTheNextFrame)
{
    graphManagerRegisterModified();
    auto* gold = static_cast<materialnode*>(create("Material", "Gold"));
    Cvar* nodeShader = &gold->params.shader;
    Cvar* ownShader = &sphere->materialSlots[0].shader;
    nodeShader->string_value = albedoOverride("0.0, 1.0, 0.0");
    gold->VariableResourceModified(nodeShader);
    Cvar& named = sphere->materialSlots[0].materialOverride;
    named.string_value = gold->resource->name;
    sphere->VariableResourceModified(&named);
    render();
    ASSERT_EQ(dominant(colour(render(), front)), 1) << "the node's first text is drawn";

    // A custom vertex modifier on the sphere's chain, its first text built in.
    auto* lift = static_cast<modifierfactorfx*>(create("VertexModifierCustom", "Lift"));
    InputPin* vm = sphere->FindInput("vm");
    vm->connections.push_back(lift->allOutputs.front()->id);
    sphere->Invalidate(vm->id);
    render();
    Cvar* program = lift->cvar("program");
    const char* raise = "\n\tvtx_input.pos.y += 1.5;\n";
    const vec3 lifted = {front.x, front.y + 1.5f, front.z};

    struct Step
    {
        EngineComponent* owner;
        Cvar* cvar;
        std::string text;
        bool settled; // written back by the Shader Editor, else typed into the inspector
        vec3 at;      // where the next frame is looked at
        int drawn;    // the channel the next frame shows there
    };
    const Step steps[] = {
        {gold, nodeShader, albedoOverride("0.0, 0.0, 1.0"), false, front, 1},
        {gold, nodeShader, albedoOverride("1.0, 0.0, 0.0"), true, front, 0},
        // The sphere's own text, once the node's shader no longer reaches it.
        {sphere, ownShader, albedoOverride("0.0, 1.0, 0.0"), false, front, 0},
        {sphere, ownShader, albedoOverride("0.0, 0.0, 1.0"), true, front, 2},
        // The modifier's program moves the blue sphere up by 1.5.
        {lift, program, raise, false, front, 2},
        {lift, program, raise, true, lifted, 2},
        {lift, program, "\n\n", false, lifted, 2},
        {lift, program, "\n\n", true, front, 2},
    };
    for (const Step& step : steps)
    {
        if (step.cvar == ownShader && gold->overrideShader.isOn())
        {
            gold->overrideShader.value.x = 0.0f;
            gold->VariableResourceModified(&gold->overrideShader);
        }
        step.cvar->string_value = step.text;
        if (step.settled)
            step.owner->VariableTextSettled(step.cvar);
        else
            step.owner->VariableResourceModified(step.cvar);
        EXPECT_EQ(clearChannel(colour(render(), step.at)), step.drawn)
            << step.owner->name << " " << step.text << (step.settled ? " written back" : " typed");
    }
}

namespace
{
// Sets a cvar and tells the branch it sits in, as the inspector does.
void inspect(EngineComponent* component, Cvar* cvar, float value, const char* text = nullptr)
{
    if (text)
        cvar->string_value = text;
    else
        cvar->value = {value, value, value, cvar->value.w};
    CvarTreeAnyOf(component->GetCvarBranch(),
                  [cvar](CvarTreeNode* node, Cvar* held)
                  {
                      if (held != cvar)
                          return false;
                      notifyVariableChanged(node, cvar);
                      return true;
                  });
}

// Pixels whose channels differ by more than a rounding step.
size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t count = 0;
    for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > 2)
            {
                ++count;
                break;
            }
    return count;
}
} // namespace

// Each switch and reference of a material node, and the surface's reference to it, changed as the inspector changes
// them, shows in the next frame what a fresh load of the saved graph draws.
TEST_F(PrimitiveDrawingTest, MaterialNodeSwitchesDrawWhatALoadOfTheSavedGraphDraws)
{
    graphManagerRegisterModified();
    // A black and white checker, 8 x 8 texels.
    TextureHandle* checker = ownTexture("checker", Texture2D, 8, 8, Rgba8);
    std::vector<uint8_t> texels(8 * 8 * 4, 255);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            if ((x + y) % 2)
                std::fill_n(texels.begin() + ptrdiff_t((y * 8 + x) * 4), 3, uint8_t(0));
    CpuImage image;
    image.pixels = texels.data();
    image.width = 8;
    image.height = 8;
    TextureUpdate(checker, &image, 0);
    registryAddTexture(currentRegistry, "checker", checker);

    // Every group of the node differs from the sphere's own, and every switch starts off.
    auto* copper = static_cast<materialnode*>(create("Material", "Copper"));
    MeshMaterialParams& own = copper->params;
    own.diffuse.value = {0.2f, 0.3f, 1.0f, 0};
    own.roughness.value.x = 0.1f;
    own.flat.value.x = 1.0f;
    own.textureMappingMode.value.x = 1.0f; // triplanar
    own.albedoTexture.string_value = "checker";
    own.shader.string_value = albedoOverride("0.0, 1.0, 0.0");
    copper->VariableTextSettled(&own.shader);
    const char* switches[] = {"Override Properties", "Override Color", "Override Textures", "Override Texture Mapping",
                              "Override Shader"};
    for (const char* name : switches)
        inspect(copper, CvarTreeFindCvar(name, copper->GetCvarBranch()), 0.0f);

    // The picture of a fresh load of the graph as it would be saved now, in a project of its own.
    auto reloaded = [&]
    {
        const std::string text = SerializeComponents(project->components);
        Project* fresh = projectCreate("fresh");
        projectMakeCurrent(fresh);
        registryAddTexture(currentRegistry, "checker", checker);
        std::vector<EngineComponent*> loaded;
        EXPECT_TRUE(DeserializeComponents(text, loaded));
        render();
        std::vector<uint8_t> pixels = render();
        for (EngineComponent* component : fresh->components)
            delete component;
        fresh->components.clear();
        projectMakeCurrent(project);
        delete fresh;
        return pixels;
    };

    Cvar* reference = &sphere->materialSlots[0].materialOverride;
    struct Step
    {
        const char* setting; // of the node, or the sphere's "Material Override"
        float value;
    };
    const Step steps[] = {
        {"Material Override", 1},        {"Override Textures", 1}, {"Override Color", 1},  {"Override Properties", 1},
        {"Override Texture Mapping", 1}, {"Override Shader", 1},   {"Override Shader", 0}, {"Override Textures", 0},
        {"Override Properties", 0},      {"Override Textures", 1}, {"rename", 0},          {"Override Color", 0},
        {"Override Texture Mapping", 0}, {"Override Shader", 1},   {"delete", 0},          {"add again", 0},
        {"Material Override", 0},
    };
    render();
    render();
    std::vector<uint8_t> before = render();
    size_t changes = 0;
    for (const Step& step : steps)
    {
        const std::string_view setting = step.setting;
        if (setting == "Material Override")
            inspect(sphere, reference, 0, step.value > 0 ? copper->resource->name.c_str() : "");
        else if (setting == "rename")
        {
            // The surface's reference follows the node's new name, and the picture stays.
            ASSERT_TRUE(renameComponent(copper, "Brass"));
            EXPECT_EQ(reference->string_value, "Material Nodes/Brass");
        }
        else if (setting == "delete")
        {
            // As the node editor deletes it: the sphere keeps the name and goes without the node's shader.
            std::erase(project->components, copper);
            const std::string log = capturedLog([&] { deleteComponent(copper); });
            EXPECT_NE(log.find("Deleted node <Brass>, whose output <Material Nodes/Brass> <sphere> in <"),
                      std::string::npos)
                << log;
            EXPECT_EQ(reference->string_value, "Material Nodes/Brass");
        }
        else if (setting == "add again")
        {
            // Added from the toolbox, given a shader text and then the deleted node's name.
            copper = static_cast<materialnode*>(create("Material", "Material"));
            copper->params.shader.string_value = albedoOverride("1.0, 0.0, 1.0");
            copper->VariableTextSettled(&copper->params.shader);
            ASSERT_TRUE(renameComponent(copper, "Brass"));
        }
        else
            inspect(copper, CvarTreeFindCvar(step.setting, copper->GetCvarBranch()), step.value);
        const std::vector<uint8_t> drawn = render();
        if (setting == "rename")
        {
            EXPECT_EQ(differingPixels(drawn, before), 0u) << "the rename changed the picture";
        }
        changes += differingPixels(drawn, before) > 0 ? 1 : 0;
        EXPECT_EQ(differingPixels(drawn, reloaded()), 0u) << step.setting << " " << step.value;
        before = render();
    }
    // Most steps show: a table of steps that changed nothing would prove nothing.
    EXPECT_GE(changes, 12u);
}
