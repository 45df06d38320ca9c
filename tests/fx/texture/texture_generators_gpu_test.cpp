/*
 * Runs the texture generators and processors on a device, from a cvar edit or a new link through
 * Process and the function item it pushes to the texels read back. One fixture supplies the frame
 * runner; two more build on it, one with a G-buffer layer and a depth image of known values, the
 * other with source nodes and links. Besides pixels, the tests check registry keys and output
 * pins, because consumers hold on to a resource record while the texture behind it may be
 * replaced.
 */
#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_watcher.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "declared_cvar.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "fx/texture/post_custom.h"
#include "fx/texture/texgen_custom.h"
#include "fx/texture/texgen_gbuffer.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texproc_custom.h"
#include "fx/texture/texproc_merge.h"
#include "gpu_test_device.h"
#include "graph/component_links.h"
#include "graph/cvar.h"
#include "graph/graph_manager.h"
#include "log_capture.h"
#include "renderer/deferred_state.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"
#include "test_support.h"
#include "texture_gpu_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace
{
// Not multiples of 8: the last work groups are partial.
constexpr int32_t W = 36, H = 20;

class TextureGeneratorGpuTest : public TextureComponentGpuTest
{
  protected:
    void SetUp() override { SetUpAt(W, H); }

    // Evaluates the component as the layer renderer does and runs the function item it pushed.
    static void runFrame(EngineComponent* component, Timestep timestep = {})
    {
        // One call is one whole frame: the item is run before the local list goes away. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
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
    // The pin and the registry must hand out the same record. That is what lets a linked consumer
    // and one that looks the name up see the same texture.
    EXPECT_EQ(pin->value, resource);
    ASSERT_NE(resource->texture, nullptr);
    EXPECT_EQ(resource->texture->name, "A:Output");
    EXPECT_EQ(resource->texture->width, 256);
    EXPECT_EQ(resource->texture->height, 1);
    EXPECT_EQ(resource->texture->type, Rgba32F);

    // The new name has to be set before OnRenamed, which moves the record from the old key to the
    // new one. Record and texture stay the same objects, and the texture keeps the name it was
    // created with.
    ramp->name = "B";
    ramp->OnRenamed();
    EXPECT_EQ(get_by_name("texgen4pointrampfx/A/Color"), nullptr);
    EXPECT_EQ(get_by_name("texgen4pointrampfx/B/Color"), resource);
    EXPECT_EQ(resource->texture->name, "A:Output");

    // A consumer that kept the record reads the ramp after the rename.
    ramp->interpolationType.value.x = 1;
    // Only V1 and V3 are set. V0 and V2 keep their defaults, which the expected values take as 0.
    ramp->v1.value.x = 1;
    ramp->v3.value.x = -1;
    runFrame(ramp);
    const Picture texels = readTexels(resource->texture);
    const std::array<float, kRampTexels> expected = rampValues(1, {0, 1, 0, -1});
    // Texels 84 and 85 lie on either side of the first segment's end, and 255 is the last texel,
    // which must be exactly V3. The ramp value is expected in all four channels.
    for (int32_t i : {0, 42, 84, 85, 200, 255})
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(texels[size_t(i)][size_t(c)], expected[size_t(i)]) << "texel " << i << " channel " << c;
}

TEST_F(TextureGeneratorGpuTest, RenameOntoAnotherOutputKeepsTheOldKey)
{
    make<texgen4pointrampfx>("TextureGenerator4PointRamp", "A");
    auto* second = make<texgen4pointrampfx>("TextureGenerator4PointRamp", "B");
    // Kept from before the rename, to tell afterwards whose record each key returns.
    Resource* record = second->output.resource;
    // The key for "A" is already taken by the first node, so the second one's record stays under
    // "B" and the first one's is not replaced.
    second->name = "A";
    second->OnRenamed();
    EXPECT_EQ(get_by_name("texgen4pointrampfx/B/Color"), record);
    EXPECT_NE(get_by_name("texgen4pointrampfx/A/Color"), record);
}

namespace
{
// A camera of known clip planes, for depths written by hand.
constexpr float kNear = 1.0f, kFar = 11.0f;

// The stored depth of a point at the given fraction of the way from the near to the far plane.
float storedDepth(float linear)
{
    // Perspective depth on a scale of -1 to 1. With planes 1 and 11 it is (12 - 22 / z) / 10: the
    // near plane gives -1, the far plane 1, and the halfway point z = 6 already 0.83. A pass that
    // skips the conversion to linear depth therefore misses the expected values clearly.
    const float z = kNear + linear * (kFar - kNear);
    return ((kFar + kNear) - 2.0f * kNear * kFar / z) / (kFar - kNear);
}

// The linear depth of column x: 0 .. 1 across the image, the last column background.
float columnDepth(int32_t x) { return float(x) / float(W - 2); }

// Pixel must be exactly as large as one texel of the image type, because the image is written
// through a cast pointer. It has to be named at the call, as a lambda does not let it be deduced,
// and the lambda must capture nothing to become a plain function pointer. The CPU image is needed
// only for the upload and is freed here.
template <class Pixel>
TextureHandle* uploadTexels(const std::string& name, ImageType type, Pixel (*texel)(int32_t, int32_t))
{
    TextureHandle* texture = testTexture(name, W, H, type);
    CpuImage* image = imgAlloc(W, H, type);
    auto* out = reinterpret_cast<Pixel*>(image->pixels);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            out[y * W + x] = texel(x, y);
    TextureUpdate(texture, image, 0);
    imgFree(image);
    return texture;
}

// A layer whose G-buffer holds surfaces at depth 0.5; tags and normals are written per test.
class GBufferGeneratorGpuTest : public TextureGeneratorGpuTest
{
  protected:
    void SetUp() override
    {
        TextureGeneratorGpuTest::SetUp();
        layer = deferredCreateLayerState();
        // The generators take their G-buffer from the current layer, so this one is made current
        // before a test runs a frame.
        currentDeferredState = layer;
        // Planes far from the source camera's 1 and 11, so a depth decoded with the wrong camera
        // gives visibly different values.
        layer->camera.zNear = 0.5f;
        layer->camera.zFar = 500.0f;
        txtClearDepthNow(layer->depth[layer->side]->id, 0.5f);
        sourceCamera.zNear = kNear;
        sourceCamera.zFar = kFar;
        // Columns 0 to 34 run evenly from the near to the far plane; column 35 gets a stored depth
        // of 1 and stands for the background.
        image.depth = uploadTexels<float>(
            "test:depth", R32F, [](int32_t x, int32_t) { return x == W - 1 ? 1.0f : storedDepth(columnDepth(x)); });
        image.camera = &sourceCamera;
        // The registry gets a pointer to a member of the fixture, and the tests reach it by this
        // name through the depthImage cvar.
        registryInsert("scene/image", &image);
    }
    void TearDown() override
    {
        // The layer goes first, in the reverse order of SetUp, while the base fixture is still up.
        deferredDestroyLayerState(layer);
        TextureGeneratorGpuTest::TearDown();
    }

    // Runs a frame over an output first cleared to a value no pass writes, and reads it back.
    Picture generate(EngineComponent* component, TextureHandle* output, const char* picture)
    {
        // In a float output the 7 survives when no pass runs, which is how the case without an
        // image is recognised below. An R8 output clamps it to 1.
        txtClearColorNow(output, {{7.0f, 7.0f, 7.0f, 7.0f}});
        runFrame(component);
        keepPicture(output, picture);
        return readTexels(output);
    }

    DeferredRendererState* layer = nullptr;
    Camera sourceCamera;
    ImageResource image{"scene/image"};
};

// The row stride is W, so this fits only pictures of the fixture's own size.
float at(const Picture& p, int32_t x, int32_t y, int c = 0) { return p[size_t(y * W + x)][size_t(c)]; }
} // namespace

TEST_F(GBufferGeneratorGpuTest, FromDepthRampsWithTheSourceImagesDepthUnderItsCamera)
{
    // Two nodes of the same type, to show that the compiled program is shared while each has its
    // own texture and record.
    auto* first = make<texgenfromdepthfx>("TextureGeneratorFromDepth", "D1");
    auto* second = make<texgenfromdepthfx>("TextureGeneratorFromDepth", "D2");
    EXPECT_EQ(first->program, second->program);
    EXPECT_NE(first->output.texture, second->output.texture);
    EXPECT_NE(first->output.resource, second->output.resource);
    EXPECT_EQ(first->output.texture->width, W);
    EXPECT_EQ(first->output.texture->type, R16F);

    first->depthImage.string_value = "scene/image";
    declaredCvar(first, "Depth Min").value.x = 0.2f;
    declaredCvar(first, "Depth Max").value.x = 0.8f;
    const Picture p = generate(first, first->output.texture, "from_depth");
    for (int32_t x = 0; x < W; ++x)
    {
        // The ramp is (depth - min) / (max - min), clamped: column 17 has depth 17/34 = 0.5 and
        // gives 0.3 / 0.6 = 0.5. The background column is 1 by its own rule here, without
        // columnDepth.
        const float expected = x == W - 1 ? 1.0f : std::clamp((columnDepth(x) - 0.2f) / 0.6f, 0.0f, 1.0f);
        // The last row lies in a partial work group, as 20 is 2 * 8 + 4; too few groups would
        // leave it at 7.
        for (int32_t y : {0, H - 1})
            EXPECT_NEAR(at(p, x, y), expected, 2e-3f) << "column " << x << " row " << y;
    }
    // The layer's own camera is current again.
    EXPECT_EQ(layer->camera.zFar, 500.0f);

    // Without an image nothing is written.
    second->depthImage.string_value = "";
    EXPECT_EQ(generate(second, second->output.texture, "from_depth_none")[0][0], 7.0f);
}

TEST_F(GBufferGeneratorGpuTest, DepthImagesWithoutCameraUseTheLayers)
{
    auto* mask = make<texgenmaskfromdepthfx>("TextureGeneratorMaskFromDepth", "M");
    EXPECT_EQ(mask->output.texture->type, R8);
    image.camera = nullptr;
    // The depths were written for planes 1 and 11. With no camera on the image, the layer has to
    // carry these planes for the columns to decode as intended.
    layer->camera.zNear = kNear;
    layer->camera.zFar = kFar;
    mask->depthImage.string_value = "scene/image";
    declaredCvar(mask, "Base Depth").value.x = 0.5f;
    declaredCvar(mask, "Depth Range").value.x = 0.1f;
    const Picture p = generate(mask, mask->output.texture, "mask_from_depth");
    // Column 17, whose depth of 0.5 is exactly the base depth. Column 2, at 2/34 or about 0.06, is
    // well outside the range of 0.1 around it.
    const int32_t middle = (W - 2) / 2;
    EXPECT_NEAR(at(p, middle, H - 1), 1.0f, 1e-2f);
    EXPECT_NEAR(at(p, 2, 0), 0.0f, 1e-2f);
    EXPECT_NEAR(at(p, W - 1, 0), 0.0f, 1e-2f); // background left out

    // Inverting exchanges the middle and column 2. The background was 0 before and is expected at
    // 1 now that it is included and inverted.
    mask->invert.value.x = 1;
    mask->includeBackground.value.x = 1;
    const Picture inverted = generate(mask, mask->output.texture, "mask_from_depth_inverted");
    EXPECT_NEAR(at(inverted, middle, 3), 0.0f, 1e-2f);
    EXPECT_NEAR(at(inverted, 2, 3), 1.0f, 1e-2f);
    EXPECT_NEAR(at(inverted, W - 1, 3), 1.0f, 1e-2f);
}

TEST_F(GBufferGeneratorGpuTest, TagsMaskCoversOnlyTheTaggedMaterial)
{
    // The number is the tag's bit: glass is bit 0 and metal bit 1. The fourth channel of a
    // material texel therefore holds 1 for glass and 2 for metal.
    tagTable = {{"glass", 0}, {"metal", 1}};
    // Left half glass, right half metal.
    using Material = std::array<uint16_t, 4>;
    TextureHandle* materials = layer->metalnessRoughnessMaterialTags;
    TextureHandle* written = uploadTexels<Material>("test:materials", Rgba16UI,
                                                    [](int32_t x, int32_t) -> Material {
                                                        return {0, 0, 0, uint16_t(x < W / 2 ? 1 : 2)};
                                                    });
    RenderContext context;
    // The copy is recorded between BeginRenderTransfer and EndRender, and has to be finished with
    // the latter before the generator reads the layer's texture.
    ASSERT_TRUE(BeginRenderTransfer(context));
    txtCopy(context, written->id, materials->id);
    EndRender(context);

    auto* mask = make<texgenmaskfromtagsfx>("TextureGeneratorMaskFromTags", "T");
    mask->tags.string_value = "metal";
    const Picture p = generate(mask, mask->output.texture, "mask_from_tags");
    // The mask is exactly 0 or 1, which R8 stores without rounding, so no tolerance is needed.
    for (int32_t x = 0; x < W; ++x)
        EXPECT_EQ(at(p, x, H - 1), x < W / 2 ? 0.0f : 1.0f) << "column " << x;
}

TEST_F(GBufferGeneratorGpuTest, FromNormalEncodesAKnownNormal)
{
    // World +x, octahedral and packed as two snorm16: (32767, 0).
    TextureHandle* written = uploadTexels<uint32_t>("test:normals", R32UI, [](int32_t, int32_t) { return 0x7fffu; });
    RenderContext context;
    ASSERT_TRUE(BeginRenderTransfer(context));
    txtCopy(context, written->id, layer->normalAttribute->id);
    EndRender(context);

    auto* normals = make<texgenfromnormalfx>("TextureGeneratorFromNormal", "N");
    EXPECT_EQ(normals->allOutputs.front()->name, "txt normal");
    // In world space the result does not depend on the layer's camera, so the expected colour
    // follows from the normal alone.
    normals->worldspaceNormal.value.x = 1;
    const Picture p = generate(normals, normals->output.texture, "from_normal");
    // A component n is shown as (n + 1) / 2, so the normal (1, 0, 0) becomes (1, 0.5, 0.5), with
    // alpha 1. The last column is in a partial work group, like the last row.
    for (int32_t y : {0, H - 1})
    {
        EXPECT_NEAR(at(p, W - 1, y, 0), 1.0f, 1e-2f);
        EXPECT_NEAR(at(p, W - 1, y, 1), 0.5f, 1e-2f);
        EXPECT_NEAR(at(p, W - 1, y, 2), 0.5f, 1e-2f);
        EXPECT_NEAR(at(p, W - 1, y, 3), 1.0f, 1e-2f);
    }
}

TEST_F(GBufferGeneratorGpuTest, FromNormalReadsNamedNormalsOnlyWhenPacked)
{
    // The G-buffer holds world +x; "packed" holds +y as two snorm16 (0, 32767), "colour" the same bits as rgba8.
    TextureHandle* written = uploadTexels<uint32_t>("test:normals", R32UI, [](int32_t, int32_t) { return 0x7fffu; });
    RenderContext context;
    ASSERT_TRUE(BeginRenderTransfer(context));
    txtCopy(context, written->id, layer->normalAttribute->id);
    EndRender(context);
    TextureResource packed("packed"), colour("colour");
    packed.texture = uploadTexels<uint32_t>("test:packed", R32UI, [](int32_t, int32_t) { return 0x7fff0000u; });
    colour.texture = uploadTexels<uint32_t>("test:colour", Rgba8, [](int32_t, int32_t) { return 0x7fff0000u; });
    // The registry is handed pointers to these two local records; the generator finds them by name
    // through packedNormals.
    registryInsert(packed.name, &packed);
    registryInsert(colour.name, &colour);

    auto* normals = make<texgenfromnormalfx>("TextureGeneratorFromNormal", "N");
    normals->worldspaceNormal.value.x = 1;
    // A texture of another format would be read through the wrong sampler type: the G-buffer's stand in.
    const std::pair<const char*, std::array<float, 3>> cases[] = {{"packed", {0.5f, 1.0f, 0.5f}},
                                                                  {"colour", {1.0f, 0.5f, 0.5f}}};
    // The named textures hold +y and the G-buffer +x, so whether channel 1 or channel 0 reaches
    // 1.0 tells which of them was read.
    for (const auto& [name, expected] : cases)
    {
        normals->packedNormals.string_value = name;
        const Picture p = generate(normals, normals->output.texture, (std::string("from_normal_") + name).c_str());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(at(p, 1, H - 1, c), expected[size_t(c)], 1e-2f) << name << ", channel " << c;
    }
}

TEST_F(GBufferGeneratorGpuTest, FramesThatChangeOnlyTheTimeCompileNoProgramAgain)
{
    auto* depth = make<texgenfromdepthfx>("TextureGeneratorFromDepth", "D");
    depth->depthImage.string_value = "scene/image";
    auto* mask = make<texgenmaskfromdepthfx>("TextureGeneratorMaskFromDepth", "M");
    mask->depthImage.string_value = "scene/image";
    auto* tags = make<texgenmaskfromtagsfx>("TextureGeneratorMaskFromTags", "T");
    auto* normals = make<texgenfromnormalfx>("TextureGeneratorFromNormal", "N");
    normals->worldspaceNormal.value.x = 1;
    const std::pair<const char*, EngineComponent*> cases[] = {
        {"from depth", depth}, {"mask from depth", mask}, {"mask from tags", tags}, {"from normal", normals}};
    // The four generators keep the same cvars over their frames, so nothing but the time can give
    // a reason to build a program again.
    for (const auto& [what, generator] : cases)
    {
        // Captured by name: clang 14 cannot capture a structured binding.
        const auto frame = [&, component = generator](int i) { runFrame(component, {0.1f * float(i), 0.1f}); };
        // Frame i runs at time 0.1 * i with a constant step. A result of 0 means that the later
        // frames added no driver code.
        EXPECT_EQ(driverCodeOfLaterFrames(frame), 0) << what << ": a program was compiled again for a later frame";
    }
}

namespace
{
// Puts another colour expression into the default program. The text searched for is 24 characters
// long and must occur in that program: if find returns npos, replace throws. The notes go in front
// of the program text, so each needs its own line end.
std::string fragmentWriting(const char* colour, const char* notes = "")
{
    std::string text = TexGenCustomDefaultProgram;
    text.replace(text.find("vec4(1.0, 0.0, 0.5, 1.0)"), 24, colour);
    return notes + text;
}
} // namespace

TEST_F(TextureGeneratorGpuTest, CustomGeneratorDrawsItsProgramAndKeepsItsResourceThroughATypeChange)
{
    auto* custom = make<texgencustomfx>("TextureGeneratorCustom", "C");
    Resource* resource = get_by_name("texgencustomfx/C/Color");
    ASSERT_EQ(resource, custom->output.resource);
    runFrame(custom);
    const Picture first = readTexels(custom->output.texture);
    // Without any edit the texture is 256 x 256. The samples below take its first texel, one
    // inside and the last, to show that the drawing covers the whole of it.
    ASSERT_EQ(first.size(), 256u * 256u);
    for (size_t i : {size_t(0), first.size() / 2 + 17, first.size() - 1})
    {
        EXPECT_NEAR(first[i][0], 1.0f, 1e-3f);
        EXPECT_NEAR(first[i][1], 0.0f, 1e-3f);
        EXPECT_NEAR(first[i][2], 0.5f, 3e-3f);
        EXPECT_NEAR(first[i][3], 1.0f, 1e-3f);
    }

    // "R32" at an odd size: a new texture under the same resource, drawn on the next frame.
    custom->width.value.x = 21;
    custom->height.value.x = 0;
    custom->type.value.x = 4;
    // The texture's id is compared, since the change of type must make a new texture behind the
    // unchanged record.
    const int32_t before = custom->output.texture->id;
    custom->VariableResourceModified(&custom->type);
    // A height of 0 is raised to 1 in the cvar itself. The texture is then 21 x 1, and texel 20
    // read below is its last.
    EXPECT_EQ(custom->height.value.x, 1.0f);
    ASSERT_NE(custom->output.texture->id, before);
    EXPECT_EQ(static_cast<TextureResource*>(resource)->texture, custom->output.texture);
    EXPECT_EQ(custom->output.texture->type, R32F);
    EXPECT_EQ(custom->output.texture->width, 21);
    EXPECT_EQ(custom->output.texture->height, 1);
    EXPECT_EQ(custom->output.texture->name, "C:Output");
    runFrame(custom);
    const Picture r32 = readTexels(custom->output.texture);
    EXPECT_NEAR(r32[20][0], 1.0f, 1e-6f);
}

TEST_F(TextureGeneratorGpuTest, CustomGeneratorRebuildsFiftyFramesAfterTheLastEditAndRelabelsItsParameters)
{
    auto* custom = make<texgencustomfx>("TextureGeneratorCustom", "C");
    custom->width.value.x = 8;
    custom->height.value.x = 8;
    custom->rebuild_texture();
    // The first frame builds the program and logs it, which gives the rebuild tests below a
    // message to look for and a program to compare with.
    std::string log = capturedLog([&] { runFrame(custom); });
    EXPECT_NE(log.find("Compiled shader for <C> from:<"), std::string::npos);
    ShaderProgram* built = custom->userProgram;

    // Ten frames of typing, then silence: one rebuild, on the 50th run after the last keystroke (the first run
    // after it is the one of the keystroke's frame).
    for (int frame = 0; frame < 10; ++frame)
    {
        // Two notes precede the program: "param2" matches the cvar in spite of its case, while
        // Param3 names no parameter and must change no label.
        custom->program.string_value =
            fragmentWriting("vec4(0.25)", "#note rename param2 Phase\n#note rename Param3 X\n");
        custom->VariableResourceModified(&custom->program);
        runFrame(custom);
    }
    // The last pass of the loop above was run 1 after the keystroke. Runs 2 to 49 follow here and
    // must keep the old program; the single frame after them is run 50.
    for (int run = 2; run < 50; ++run)
    {
        runFrame(custom);
        ASSERT_EQ(custom->userProgram, built) << "rebuilt on run " << run;
    }
    runFrame(custom);
    EXPECT_NE(custom->userProgram, built);
    EXPECT_EQ(custom->param2.display_name, "Phase");
    EXPECT_EQ(custom->param1.display_name, "");
    // Texel 63 is the last of the 8 x 8 texture. An 8-bit channel stores 0.25 as 64/255, about
    // 0.251, which the tolerance allows.
    EXPECT_NEAR(readTexels(custom->output.texture)[63][0], 0.25f, 3e-3f);

    // A program that does not compile: an error instead of the compile message, the labels cleared, the texture
    // keeps its contents.
    // (Written back by the Shader Editor after the typing stopped, it builds at the next run.)
    custom->program.string_value = "void main() { this is not glsl }";
    // Settled text skips the wait of fifty runs, so a single frame is enough to see the failure.
    custom->VariableTextSettled(&custom->program);
    log = capturedLog([&] { runFrame(custom); });
    EXPECT_EQ(log.find("Compiled shader for"), std::string::npos);
    EXPECT_NE(log.find("Failed to compile shader for <C>"), std::string::npos);
    EXPECT_EQ(custom->param2.display_name, "");
    EXPECT_NEAR(readTexels(custom->output.texture)[63][0], 0.25f, 3e-3f);
}

// A Width past the device's limit cuts the texture: the program is told the size it draws, not the one asked for.
TEST_F(TextureGeneratorGpuTest, CustomGeneratorTellsItsProgramTheSizeOfTheCutTexture)
{
    auto* custom = make<texgencustomfx>("TextureGeneratorCustom", "Wide");
    custom->program.string_value = fragmentWriting("vec4(params.resolution.x)");
    // An 8-bit format would clamp the width that the program writes as its colour; R32F keeps it
    // exactly.
    custom->type.value.x = 4; // "R32"
    custom->width.value.x = float(1 << 20);
    custom->height.value.x = 2;
    custom->VariableResourceModified(&custom->width);
    const int32_t width = custom->output.texture->width;
    // Makes sure that the texture really was cut. Otherwise the size asked for and the size drawn
    // would be the same and the test would show nothing.
    ASSERT_LT(width, 1 << 20);
    runFrame(custom);
    const Picture texels = readTexels(custom->output.texture);
    EXPECT_EQ(texels.back()[0], float(width));
}

namespace
{
// A component that publishes a texture of constant texels on its one output, as generators do.
struct TexturePublisher : EngineComponent
{
    // The pin points at the record inside this very object, so the record lives as long as the
    // component. The texture is cleared to the given texel, and a test can later exchange it
    // through the record without touching the link.
    TexturePublisher(const std::string& name, int32_t w, int32_t h, ImageType type, Texel texel)
        : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr), resource(name)
    {
        resource.texture = testTexture(name, w, h, type);
        txtClearColorNow(resource.texture, {{texel[0], texel[1], texel[2], texel[3]}});
        addOutputPin("out", PinTypeTexture)->value = &resource;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    // Links are made by the id of the output pin, not by a pointer to it.
    int32_t pin() const { return allOutputs.front()->id; }
    CvarTreeNode branch;
    TextureResource resource;
};

// Builds small graphs by hand: publish adds a source node, and link and unlink change one input of
// a consumer and notify it, as an edit of the graph would.
class TextureProcessorGpuTest : public TextureGeneratorGpuTest
{
  protected:
    TexturePublisher* publish(const char* name, int32_t w, int32_t h, ImageType type, Texel texel)
    {
        auto* publisher = new TexturePublisher(name, w, h, type, texel);
        // The new node is handed to the current component list, and the tests do not delete it.
        appendComponentToCurrentList(publisher);
        return publisher;
    }
    static void link(EngineComponent* consumer, const char* input, int32_t outputPin)
    {
        InputPin* pin = consumer->FindInput(input);
        // Assigning the list replaces an earlier connection, so linking again moves the input to
        // the new source. The connection has to be in place before OnInputChanged, which is where
        // the consumer looks at it.
        pin->connections = {outputPin};
        consumer->OnInputChanged(pin->id);
    }
    static void unlink(EngineComponent* consumer, const char* input)
    {
        InputPin* pin = consumer->FindInput(input);
        // Emptied before the notification, so that the consumer finds the input without a source.
        pin->connections.clear();
        consumer->OnInputChanged(pin->id);
    }
};
} // namespace

TEST_F(TextureProcessorGpuTest, CustomProcessorFollowsItsSourceAndRecompilesForItsFormat)
{
    auto* processor = make<texprocesscustomfx>("TexProcessCustom", "P");
    EXPECT_TRUE(processor->IsOnDemand());
    // With no source there is no size or format to follow, so texture and pin value stay null
    // until the link is made.
    EXPECT_EQ(processor->output.texture, nullptr);
    EXPECT_EQ(processor->allOutputs.front()->value, nullptr);

    // 100 x 60 is no multiple of 8: the template stores past the edge, which robust access drops.
    auto* source = publish("source", 100, 60, Rgba16F, {0.75f, 0.25f, 0, 1});
    // The flip is set on the source only and must be found on the output after the first frame.
    source->resource.texture->flipY = 1;
    link(processor, "txt color", source->pin());
    ASSERT_NE(processor->output.texture, nullptr);
    EXPECT_EQ(processor->output.texture->width, 100);
    EXPECT_EQ(processor->output.texture->height, 60);
    EXPECT_EQ(processor->output.texture->type, Rgba16F);
    EXPECT_EQ(processor->output.texture->name, "P:Output");
    // "Export" off: nothing registered, but linked consumers still read the output.
    EXPECT_EQ(processor->allOutputs.front()->value, processor->output.resource);
    EXPECT_EQ(currentRegistry->resources.count("texprocesscustomfx/P/Color"), 0u);

    runFrame(processor);
    EXPECT_EQ(processor->processorProgram->defines.at("OUTPUT_FORMAT"), "rgba16f");
    EXPECT_EQ(processor->output.texture->flipY, 1);
    // The default program spreads the source's red over all four channels: 0.75 is expected
    // everywhere although the source's green is 0.25 and its blue 0.
    const Picture copied = readTexels(processor->output.texture);
    for (size_t i : {size_t(0), copied.size() - 1})
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(copied[i][size_t(c)], 0.75f, 1e-3f) << "texel " << i;

    processor->type.value.x = 3; // "Override as R8"
    // The override remakes the texture at once, while the program with the matching OUTPUT_FORMAT
    // is seen after the next frame.
    processor->VariableResourceModified(&processor->type);
    EXPECT_EQ(processor->output.texture->type, R8);
    runFrame(processor);
    EXPECT_EQ(processor->processorProgram->defines.at("OUTPUT_FORMAT"), "r8");
    // Texel 5999 is the last of 100 x 60. R8 stores 0.75 as 191/255, about 0.749.
    EXPECT_NEAR(readTexels(processor->output.texture)[5999][0], 0.75f, 3e-3f);

    // Another source format under "Inherit" remakes and recompiles before the next dispatch.
    processor->type.value.x = 0;
    processor->VariableResourceModified(&processor->type);
    auto* other = publish("other", 16, 8, R32F, {0.5f, 0, 0, 0});
    // The new source differs in size and format, and with type 0 the output must take over the
    // format; texel 127, read below, is the last of 16 x 8.
    link(processor, "txt color", other->pin());
    EXPECT_EQ(processor->output.texture->type, R32F);
    runFrame(processor);
    EXPECT_EQ(processor->processorProgram->defines.at("OUTPUT_FORMAT"), "r32f");
    EXPECT_EQ(readTexels(processor->output.texture)[127][0], 0.5f);

    processor->exportOutput.value.x = 1;
    // Exporting has two effects: the node no longer waits for a consumer to ask for it, and its
    // record appears in the registry. Switching it off must take the key away again.
    processor->VariableResourceModified(&processor->exportOutput);
    EXPECT_FALSE(processor->IsOnDemand());
    EXPECT_EQ(get_by_name("texprocesscustomfx/P/Color"), processor->output.resource);
    processor->exportOutput.value.x = 0;
    processor->VariableResourceModified(&processor->exportOutput);
    EXPECT_EQ(currentRegistry->resources.count("texprocesscustomfx/P/Color"), 0u);
}

// A source record can get its texture only after the link was made (a scene player fills its image records when
// its scene renders): each processor's frame follows it, and the exported output appears.
TEST_F(TextureProcessorGpuTest, ProcessorsFollowASourceWhoseTextureAppearsAfterTheLink)
{
    auto* custom = make<texprocesscustomfx>("TexProcessCustom", "Late");
    auto* merge = make<texprocessmergefx>("TexProcessMerge", "LateMerge");
    auto* source = publish("late", 24, 16, Rgba16F, {0.5f, 0.25f, 1, 1});
    // Takes the texture out and leaves the record empty, so that the links below are made to a
    // source with nothing to read yet.
    TextureHandle* texture = std::exchange(source->resource.texture, nullptr);
    link(custom, "txt color", source->pin());
    link(merge, "txt color 1", source->pin());
    link(merge, "txt color 2", source->pin());
    EXPECT_EQ(custom->output.texture, nullptr);
    EXPECT_EQ(merge->output.texture, nullptr);

    // The texture comes back without any notification to the consumers, and the export cvars are
    // set silently as well. Only the frames run below can notice either change.
    source->resource.texture = texture;
    custom->exportOutput.value.x = 1;
    merge->exportOutput.value.x = 1;
    declaredCvar(merge, "Operation").value.x = 1; // Add
    runFrame(custom);
    runFrame(merge);
    ASSERT_NE(custom->output.texture, nullptr);
    ASSERT_NE(merge->output.texture, nullptr);
    EXPECT_EQ(get_by_name("texprocesscustomfx/Late/Color"), custom->output.resource);
    EXPECT_EQ(get_by_name("texprocessmergefx/LateMerge/Color"), merge->output.resource);
    // Texel 383 is the last of 24 x 16. The merge reads the same source twice, so Add gives 0.5 +
    // 0.5 = 1.
    EXPECT_NEAR(readTexels(custom->output.texture)[383][0], 0.5f, 1e-3f);
    EXPECT_NEAR(readTexels(merge->output.texture)[383][0], 1.0f, 1e-3f);
}

// A scene's depth (an image-buffer node's "Depth") has no linear filtering: both processors read it nearest,
// which the validation layer checks, and pass its depth value on.
TEST_F(TextureProcessorGpuTest, ProcessorsReadADepthSourceWithoutFiltering)
{
    auto* custom = make<texprocesscustomfx>("TexProcessCustom", "DepthEcho");
    auto* merge = make<texprocessmergefx>("TexProcessMerge", "DepthMerge");
    // The publisher clears its texture as a colour, which a depth format does not allow. It is
    // made as Rgba8 first, then its record is pointed at a depth texture that gets a depth clear.
    auto* source = publish("depth", 16, 8, Rgba8, {0, 0, 0, 0});
    source->resource.texture = testTexture("depth:texture", 16, 8, Depth32FStencil8);
    txtClearDepthNow(source->resource.texture->id, 0.25f);
    link(custom, "txt color", source->pin());
    link(merge, "txt color 1", source->pin());
    link(merge, "txt color 2", source->pin());
    // R32F stores 0.25 exactly, which the tight tolerance below relies on.
    custom->type.value.x = 5; // "Override as R32F"
    custom->VariableResourceModified(&custom->type);
    merge->type.value.x = 5;
    merge->VariableResourceModified(&merge->type);
    runFrame(custom);
    runFrame(merge);
    EXPECT_NEAR(readTexels(custom->output.texture)[127][0], 0.25f, 1e-6f);
    // The operation is left at its default here, for which two equal inputs of 0.25 must give 0.25
    // again.
    EXPECT_NEAR(readTexels(merge->output.texture)[127][0], 0.25f, 1e-6f);
}

// Each rebuild of a node's own program retires the one it replaces: destroyed a few frames later, its files no
// longer watched.
TEST_F(TextureProcessorGpuTest, RebuiltProgramsRetireTheOnesTheyReplace)
{
    // One source feeds the processor and both inputs of the merge; the post effect and the
    // generator need none.
    auto* source = publish("retire", 16, 8, Rgba16F, {0.5f, 0.25f, 1, 1});
    auto* post = make<postcustomfx>("PostCustom", "Post");
    auto* generator = make<texgencustomfx>("TextureGeneratorCustom", "Generator");
    generator->width.value.x = generator->height.value.x = 8;
    generator->rebuild_texture();
    auto* processor = make<texprocesscustomfx>("TexProcessCustom", "Processor");
    link(processor, "txt color", source->pin());
    auto* merge = make<texprocessmergefx>("TexProcessMerge", "Merge");
    link(merge, "txt color 1", source->pin());
    link(merge, "txt color 2", source->pin());
    // Four kinds of node go through the same steps. The program is read through a function each
    // time, because the pointer changes with every rebuild. The merge gets no text edit: linking
    // its second input again is what makes it rebuild.
    const struct
    {
        const char* what;
        std::function<void()> edit, run;
        std::function<ShaderProgram*()> program;
    } cases[] = {
        {"custom post", [&] { post->VariableResourceModified(&post->program); }, [&] { post->setup_frame(); },
         [&] { return post->current; }},
        {"custom generator", [&] { generator->VariableResourceModified(&generator->program); },
         [&] { runFrame(generator); }, [&] { return generator->userProgram; }},
        {"custom processor", [&] { processor->VariableResourceModified(&processor->program); },
         [&] { runFrame(processor); }, [&] { return processor->processorProgram; }},
        {"merge", [&] { link(merge, "txt color 2", source->pin()); }, [&] { runFrame(merge); },
         [&] { return merge->processorProgram; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto frame = [&]
        {
            // The test advances the frame number itself, since retired programs are destroyed by
            // the count of frames and no renderer is running.
            renderFrameNumber++;
            c.run();
        };
        // A few frames let the first program be built and anything retired earlier go away, so
        // that the count taken next is a steady baseline.
        for (int i = 0; i < 4; ++i)
            frame();
        ASSERT_NE(c.program(), nullptr);
        const size_t watched = resWatchList().size();
        for (int edit = 0; edit < 3; ++edit)
        {
            ShaderProgram* before = c.program();
            c.edit();
            // Text edits are built only after fifty quiet runs, so up to 60 frames are allowed.
            // The loop ends as soon as the program changes, which keeps the last replaced one
            // inside its waiting time for the check below.
            for (int i = 0; i < 60 && c.program() == before; ++i)
                frame();
            ASSERT_NE(c.program(), before);
        }
        EXPECT_GT(resWatchList().size(), watched) << "the program replaced last is not destroyed at once";
        // Three more frames are enough for the last replaced program to be destroyed. The count
        // must return to the baseline exactly, or each edit would leave files watched behind it.
        for (int i = 0; i < 3; ++i)
            frame();
        EXPECT_EQ(resWatchList().size(), watched);
    }
}

TEST_F(TextureProcessorGpuTest, MergeFollowsItsFirstSourceFallsBackToItsOutputAndReleasesOnDisconnect)
{
    auto* merge = make<texprocessmergefx>("TexProcessMerge", "M");
    // The two sources differ in size and format, so the checks below show that the output takes
    // both from the first one.
    auto* first = publish("first", 20, 12, Rgba16F, {0.25f, 0.5f, 1, 1});
    auto* second = publish("second", 8, 4, Rgba8, {1, 0, 0, 1});
    link(merge, "txt color 1", first->pin());
    link(merge, "txt color 2", second->pin());
    ASSERT_NE(merge->output.texture, nullptr);
    EXPECT_EQ(merge->output.texture->width, 20);
    EXPECT_EQ(merge->output.texture->height, 12);
    EXPECT_EQ(merge->output.texture->type, Rgba16F);

    declaredCvar(merge, "Operation").value.x = 1; // Add
    runFrame(merge);
    EXPECT_EQ(merge->processorProgram->defines.at("OUTPUT_FORMAT"), "rgba16f");
    // Texel 239 is the last of 20 x 12. Red is 0.25 + 1 = 1.25, which only a float format can
    // hold, green 0.5 + 0 and blue 1 + 0.
    const Texel added = readTexels(merge->output.texture)[239];
    EXPECT_NEAR(added[0], 1.25f, 1e-3f);
    EXPECT_NEAR(added[1], 0.5f, 1e-3f);
    EXPECT_NEAR(added[2], 1.0f, 1e-3f);

    // Without a second source and with the output as second source, each frame adds the first to the last result.
    unlink(merge, "txt color 2");
    // The output now takes the place of the second source: the earlier red of 1.25 plus the first
    // source's 0.25 gives 1.5.
    merge->outputAsSource2.value.x = 1;
    runFrame(merge);
    EXPECT_NEAR(readTexels(merge->output.texture)[0][0], 1.5f, 1e-3f);
    merge->outputAsSource2.value.x = 0;
    runFrame(merge); // no pass: nothing on the second input
    EXPECT_NEAR(readTexels(merge->output.texture)[0][0], 1.5f, 1e-3f);

    // A consumer fed by the unexported output loses it when the first source goes.
    auto* consumer = make<texprocesscustomfx>("TexProcessCustom", "C");
    // The consumer is linked to the merge's output pin, so it depends on the first source only
    // through the merge.
    link(consumer, "txt color", merge->allOutputs.front()->id);
    ASSERT_NE(consumer->output.texture, nullptr);
    merge->exportOutput.value.x = 1;
    merge->VariableResourceModified(&merge->exportOutput);
    ASSERT_NE(get_by_name("texprocessmergefx/M/Color"), nullptr);
    // Only the merge is told of the change. It must release its texture, clear its pin, drop its
    // key from the registry although the export is on, and pass the loss on, so that the consumer
    // gives up its own output too.
    unlink(merge, "txt color 1");
    EXPECT_EQ(merge->output.texture, nullptr);
    EXPECT_EQ(merge->allOutputs.front()->value, nullptr);
    EXPECT_EQ(currentRegistry->resources.count("texprocessmergefx/M/Color"), 0u);
    EXPECT_EQ(consumer->output.texture, nullptr);
}
