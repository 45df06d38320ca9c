/*
 * Tests the raymarch volume node by rendered frames, by the defines of its shader programs and by
 * the bytes of its parameter block. The fixture puts a green volume where the drawn scene had its
 * sphere. The drawing tests change cvars, render two frames with settled and compare colours at
 * world points projected into the image; the others inspect programs and parameters without
 * rendering.
 */
#include "declared_cvar.h"
#include "fx/scene/material_node.h"
#include "fx/scene/raymarch_procedural.h"
#include "graph/resource_registry.h"
#include "renderer/lookup_textures.h"
#include "scene_drawing_fixture.h"

#include <cstring>

namespace
{
// The sphere leaves the scene; a raymarch volume with the default shape takes its place.
class RaymarchTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        auto& children = group->childInput->connections;
        // Only the group's link is removed; the sphere node lives on, so tests can link it again.
        // erase needs a valid iterator, which holds because the base SetUp has put this id in the
        // list.
        children.erase(std::find(children.begin(), children.end(), sphere->entityOutput->id));
        volume = static_cast<raymarchproceduralfx*>(create("RaymarchProcedural", "volume"));
        volume->position.value = {centre.x, centre.y, centre.z, 0};
        volume->scale.value = {3, 3, 3, 0};
        volume->materialSlots[0].diffuse.value = {0, 1, 0, 0}; // green on the grey ground
        volume->PostConfigure();
        children.push_back(volume->entityOutput->id);
    }

    // Assigning the value changes only the field. The notice lets the volume act on it, as when a
    // change of outputDepth rebuilds the programs with other defines.
    void set(Cvar& cvar, float value)
    {
        cvar.value.x = value;
        volume->VariableResourceModified(&cvar);
    }

    // Two frames: the second has its shadow map and settled history.
    std::vector<uint8_t> settled()
    {
        render();
        return render();
    }

    // Green above the stronger of red and blue, on the 0 to 255 scale: grey gives 0, (40, 90, 30)
    // gives 50, and a red surface goes negative. Brightness alone therefore cannot pass for the
    // volume.
    static float greenness(const vec3& c) { return c.y - std::max(c.x, c.z); }

    raymarchproceduralfx* volume = nullptr;
};
} // namespace

TEST_F(RaymarchTest, TheDefaultShapeIsDrawnLitAndCastsItsShadow)
{
    std::vector<uint8_t> frame = settled();
    EXPECT_GT(greenness(colour(frame, centre)), 30.0f) << "the shape is not in the G-buffer";
    // This point is inside the volume's box but off the shape, so the march has to miss here and
    // leave the background.
    EXPECT_LT(greenness(colour(frame, {centre.x + 1.45f, centre.y, centre.z})), 5.0f) << "the whole box is drawn";
    // Both levels stay the reference for the hidden and depthless cases below, so they are taken
    // while the volume is drawn and casts.
    const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
    EXPECT_GT(inLight, inShadow + 40.0f) << "no shadow under the shape";

    // Hidden: not drawn, still casting.
    set(volume->hidden, 1);
    frame = settled();
    EXPECT_LT(greenness(colour(frame, centre)), 5.0f);
    EXPECT_LT(brightness(frame, shadowed), inLight - 40.0f) << "a hidden volume lost its shadow";

    // Without a depth of its own it casts nothing, but is still drawn where the scene is farther.
    set(volume->hidden, 0);
    set(volume->outputDepth, 0);
    EXPECT_EQ(volume->programs.deferredProgram->defines.count("RAYMARCH_OUTPUT_DEPTH"), 0u);
    frame = settled();
    EXPECT_GT(greenness(colour(frame, centre)), 30.0f);
    EXPECT_GT(brightness(frame, shadowed), inShadow + 40.0f) << "a volume without depth casts a shadow";

    // The defines reach the march at the next build: a budget of one step ends it before the shape.
    volume->definesDeferred.string_value = "RAYMARCH_STEPS 1";
    set(volume->outputDepth, 1);
    EXPECT_LT(greenness(colour(settled(), centre)), 5.0f) << "the step budget does not reach the march";
}

TEST_F(RaymarchTest, TraceInsideDrawsOverWhatIsInFront)
{
    // The sphere comes back, between the camera and the volume.
    sphere->position.value = {0, 1.9f, -2.2f, 0};
    sphere->PostConfigure();
    group->childInput->connections.insert(group->childInput->connections.begin(), sphere->entityOutput->id);
    const vec3 middle = {0, 1.9f, -2.2f};
    std::vector<uint8_t> frame = settled();
    // Below zero means that red outweighs green, so this asks for the sphere itself and not merely
    // for the absence of the volume.
    EXPECT_LT(greenness(colour(frame, middle)), 0.0f) << "the sphere in front does not hide the volume";
    set(volume->traceInside, 1);
    frame = settled();
    EXPECT_GT(greenness(colour(frame, middle)), 30.0f) << "a volume traced inside is depth tested";
}

TEST_F(RaymarchTest, ProgramsTakeTheirDefinesAndTheNotesRenameTheParameters)
{
    // The log starts afresh because the refusal messages in it are counted at the end of the test.
    logReset();
    logSetConsoleEcho(false);
    // The two clashing names end differently: DEFERRED_PASS keeps the 2 from this text, while
    // RAYMARCH_OUTPUT_DEPTH 0 gives way to the 1 that the outputDepth switch sets. SOFT has no
    // value and becomes 1.
    volume->definesDeferred.string_value = "STEPS 64\nSOFT\nDEFERRED_PASS 2\nRAYMARCH_OUTPUT_DEPTH 0";
    volume->definesShadowmap.string_value = "SHADOW_ONLY";
    volume->PreConfigure();
    const ShaderDefines deferred = {{"DEFERRED_PASS", "2"},
                                    {"MATERIAL_PROPERTIES_BINDING", "1"},
                                    {"RAYMARCH_OUTPUT_DEPTH", "1"},
                                    {"SOFT", "1"},
                                    {"STEPS", "64"}};
    // Each program takes only its own text: STEPS and SOFT do not reach the shadow program, nor
    // SHADOW_ONLY the deferred one.
    const ShaderDefines shadow = {{"MATERIAL_PROPERTIES_BINDING", "1"},
                                  {"RAYMARCH_OUTPUT_DEPTH", "1"},
                                  {"SHADOWMAP_PASS", "1"},
                                  {"SHADOW_ONLY", "1"}};
    ASSERT_NE(volume->programs.deferredProgram, nullptr);
    EXPECT_EQ(volume->programs.deferredProgram->defines, deferred);
    EXPECT_EQ(volume->programs.shadowProgram->defines, shadow);
    // The template's notes: "rename Param1 Blend" and, in another case, "rename param2 Ring Twist".
    EXPECT_EQ(volume->param1.display_name, "Blend");
    EXPECT_EQ(volume->param2.display_name, "Ring Twist");
    EXPECT_EQ(volume->param3.display_name, "");

    struct Case
    {
        const char* path;
        bool drawn;
    };
    // The valid path comes last, to show that the node recovers after failures. The third path
    // would resolve to the same template but is refused for its \"..\"; the fourth obeys the path
    // rule and fails only because there is no such file.
    const Case cases[] = {{"../assets/shaders/custom/raymarch/template.fsh", false},
                          {"/etc/passwd", false},
                          {"shaders/custom/raymarch/../raymarch/template.fsh", false},
                          {"shaders/custom/raymarch/missing.fsh", false},
                          {"shaders/custom/raymarch/template.fsh", true}};
    for (const Case& k : cases)
    {
        volume->path.string_value = k.path;
        volume->VariableResourceModified(&volume->path);
        const ShaderProgram* program = volume->programs.deferredProgram;
        // A failed path may leave either no program or one with error flags; both count as not
        // drawn.
        EXPECT_EQ(program && program->errorFlags == 0, k.drawn) << k.path;
        EXPECT_EQ(volume->param1.display_name, k.drawn ? "Blend" : "") << k.path;
    }
    const std::string log = readTextFile(dir.path / "app_log.txt");
    size_t refused = 0;
    for (size_t at = log.find("must be relative to the asset folder"); at != std::string::npos;
         at = log.find("must be relative to the asset folder", at + 1))
        ++refused;
    // Two paths with \"..\" and one absolute path are refused; the missing file does not log this
    // message.
    EXPECT_EQ(refused, 3u);
}

TEST_F(RaymarchTest, TheParameterBlockHoldsTheCvarsAndTheCamera)
{
    // The values differ from one another, so a member written at another's offset shows up in the
    // comparison.
    declaredCvar(volume, "Function Scale").value = {1, 2, 3, 0};
    declaredCvar(volume, "Function Origin").value = {4, 5, 6, 0};
    volume->param3.value.x = 7;
    declaredCvar(volume, "Show Bounding Box").value.x = 1;
    volume->traceInside.value.x = 1;
    Camera camera;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    camera.fov = 90.0f;
    camera.aspect = 2.0f;
    entSetupTransformation(&camera);
    // Set after entSetupTransformation, so that the two jitter terms stand as written when
    // BuildParams reads them.
    camera.projection.m[2] = 0.25f; // jitter
    camera.projection.m[6] = -0.125f;
    // In the layout the template's program declares; every member but the unused ones is written.
    for (const ShaderProgram* program : {volume->programs.deferredProgram, volume->programs.shadowProgram})
    {
        const GpuBlock p =
            volume->BuildParams(shaderProgramBlockLayout(program, kRaymarchParamsBlock), camera, 160, 80);
        EXPECT_TRUE(p.faults().empty());
        std::vector<std::string> unwritten = p.unwritten();
        std::erase_if(unwritten, [](const std::string& name) { return name.find("unused") != std::string::npos; });
        // The message is streamed only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(unwritten.empty()) << unwritten.front();
    }
    const GpuBlock p = volume->BuildParams(
        shaderProgramBlockLayout(volume->programs.deferredProgram, kRaymarchParamsBlock), camera, 160, 80);
    // The copy below reads exactly 128 bytes, so another size has to end the test here.
    ASSERT_EQ(p.size(), 128u);
    uint8_t bytes[128];
    std::memcpy(bytes, p.data(), sizeof(bytes));
    // Copying the four bytes reads a float at any offset without alignment or aliasing trouble.
    auto f = [&](size_t offset)
    {
        float v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    auto i = [&](size_t offset)
    {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    // The offsets skip 12 and 28: a three-float vector fills 12 bytes and the integer after it
    // takes the last 4 of the 16. Those are read through i below.
    const std::vector<float> floats = {f(0),  f(4),  f(8),   f(16),  f(20),  f(24),  f(40),  f(64),  f(68), f(72),
                                       f(76), f(96), f(100), f(104), f(108), f(112), f(116), f(120), f(124)};
    // With a field of view of 90 degrees tan(45) is 1, so aspect 2 gives a view 4 wide and 2 high
    // at distance 1, followed by the halves 2 and 1. The 99.5 is zFar - zNear = 100 - 0.5.
    const std::vector<float> expected = {1,     2, 3, 4, 5, 6,     7,       0.5f, 100, 100,
                                         99.5f, 4, 2, 2, 1, 0.25f, -0.125f, 160,  80};
    ASSERT_EQ(floats.size(), expected.size());
    for (size_t k = 0; k < floats.size(); ++k)
        EXPECT_NEAR(floats[k], expected[k], 1e-5f) << k;
    EXPECT_EQ(i(12), 1) << "bounding box";
    EXPECT_EQ(i(28), 1) << "clamp to volume";
    EXPECT_EQ(i(48), 0) << "instance origin";
    EXPECT_EQ(i(52), 0) << "no texture: no flip";
    EXPECT_EQ(i(60), -1) << "no gradient";
    EXPECT_EQ(i(80), 1) << "trace inside";
}

TEST_F(RaymarchTest, APrimitiveSlotNamingAMaterialNodeTakesItsGroups)
{
    auto* gold = static_cast<materialnode*>(create("Material", "Gold"));
    gold->params.diffuse.value = {0, 0, 1, 0};
    // The sphere back in the scene, naming the node.
    group->childInput->connections.push_back(sphere->entityOutput->id);
    volume->hidden.value.x = 1;
    // A hidden volume still casts its shadow, and this one shares the sphere's place, so casting
    // is switched off too.
    volume->shadowCast.value.x = 0;
    std::vector<uint8_t> frame = settled();
    const vec3 own = colour(frame, front);
    EXPECT_GT(own.x, own.z + 40.0f) << "the sphere is not its own red";

    MeshMaterialParams& slot = sphere->materialSlots[0];
    slot.materialOverride.string_value = "Material Nodes/Gold";
    // The slot's new name takes effect through this notice; the slot's own red is left unchanged,
    // ready to return when the node's colour switch goes off.
    sphere->VariableResourceModified(&slot.materialOverride);
    frame = settled();
    const vec3 shared = colour(frame, front);
    EXPECT_GT(shared.z, shared.x + 40.0f) << "the node's colour does not reach the sphere";

    gold->overrideColor.value.x = 0;
    gold->VariableResourceModified(&gold->overrideColor);
    frame = settled();
    const vec3 back = colour(frame, front);
    EXPECT_GT(back.x, back.z + 40.0f) << "with its colour switch off the node still colours the sphere";
}

// The template colours the shape by the second image and by the gradient; a red one of either leaves no green.
TEST_F(RaymarchTest, TheSecondImageAndTheGradientColourTheShape)
{
    lookupTexturesInstall();
    auto* red = new Gradient{{{1, 0, 0, 1, 0}, {1, 0, 0, 1, 1}}};
    gradientTextureUpdate({red});
    registryAddGradient("red", red);
    TextureHandle* texture = ownTexture("red image", Texture2D, 1, 1, Rgba8);
    uint8_t pixel[4] = {255, 0, 0, 255};
    CpuImage image;
    image.pixels = pixel;
    image.width = 1;
    image.height = 1;
    TextureUpdate(texture, &image, 0);
    registryAddTexture(currentRegistry, "red image", texture);

    // The reference without either input: the shape is green, so the loss of green below comes
    // from the named resource.
    EXPECT_GT(greenness(colour(settled(), centre)), 30.0f);
    const std::pair<Cvar*, const char*> cases[] = {{&volume->texture2, "red image"}, {&volume->gradient1, "red"}};
    for (const auto& [cvar, name] : cases)
    {
        SCOPED_TRACE(cvar->name);
        cvar->string_value = name;
        EXPECT_LT(greenness(colour(settled(), centre)), 5.0f);
        // Cleared so that the gradient is tested alone; with the red image still named, the second
        // case would pass without it.
        cvar->string_value.clear();
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}
