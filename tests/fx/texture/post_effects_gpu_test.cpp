/*
 * Runs post effects on the test graphics device over small generated images and checks the texels
 * that come back. A test typically uploads a picture, hands it to setSource, makes an effect node,
 * changes its cvars and calls run, which goes through the node's callbacks and reads the
 * destination back. Several tests use one node for more than one run, so a cvar set for one
 * picture still holds for the next unless it is put back. Later tests also cover what surrounds
 * the drawing: shader rebuilds, file reloads, the saved screenshot, log lines and references to a
 * node's output by name.
 */
#include "core/data_files.h"
#include "core/file_watcher.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "declared_cvar.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_image.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "fx/texture/post_custom.h"
#include "fx/texture/post_depth_of_field.h"
#include "fx/texture/post_distortion.h"
#include "fx/texture/post_glow.h"
#include "fx/texture/post_grading.h"
#include "fx/texture/post_screenshot.h"
#include "fx/texture/post_simple_image.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texproc_merge.h"
#include "gpu_test_device.h"
#include "graph/component_naming.h"
#include "graph/component_registry.h"
#include "graph/graph_file.h"
#include "graph/render_item.h"
#include "log_capture.h"
#include "renderer/deferred_state.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"
#include "test_support.h"
#include "texture_gpu_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace
{
// The width is twice the height, so a square image cannot fill the target and a mix-up of x and y
// shows in the result.
constexpr int32_t W = 64, H = 32;

// One effect alone over a test image, on a small render size.
class PostEffectGpuTest : public TextureComponentGpuTest
{
  protected:
    // The base setup has to come first, since framebuffers and textures are created with it. The
    // source gets just a depth texture here; its colour slot 2 stays empty until setSource, which
    // also updates both framebuffers.
    void SetUp() override
    {
        SetUpAt(W, H);
        source = fbCreate("test:src");
        destination = fbCreate("test:dst");
        fbAttach(destination, 2, cachedTextureAcquire(W, H, Rgba16F));
        fbAttach(destination, SlotDepth, cachedTextureAcquire(W, H, Depth32F));
        fbAttach(source, SlotDepth, cachedTextureAcquire(W, H, Depth32F));
    }
    // The framebuffers are destroyed first, while what the base fixture set up is still there, and
    // the base teardown comes last.
    void TearDown() override
    {
        fbDestroy(source);
        fbDestroy(destination);
        TextureComponentGpuTest::TearDown();
    }

    // Uses the type as the node's name too. A test that depends on node names calls the base
    // version and passes a name of its own.
    template <class T> T* make(const char* type) { return TextureComponentGpuTest::make<T>(type, type); }

    // A float texture of the given texels, row 0 at the top.
    static TextureHandle* upload(const std::string& name, int32_t w, int32_t h,
                                 const std::function<Texel(int32_t, int32_t)>& texel)
    {
        TextureHandle* texture = testTexture(name, w, h, Rgba32F);
        CpuImage* image = imgAlloc(w, h, Rgba32F);
        auto* out = reinterpret_cast<float*>(image->pixels);
        // Each texel is four floats, so texel (x, y) starts at float 4 * (y * w + x) and 16 bytes
        // are copied. In a 64-wide image, texel (1, 2) starts at float 516.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                memcpy(out + 4 * (y * w + x), texel(x, y).data(), 16);
        TextureUpdate(texture, image, 0);
        imgFree(image);
        return texture;
    }

    // Must be called before run. It also remembers the texture in input, so a test can read the
    // untouched source back and compare it with the result.
    void setSource(TextureHandle* texture)
    {
        input = texture;
        fbAttach(source, 2, texture);
        fbUpdate(source);
        fbUpdate(destination);
    }

    // The setup callback is optional and comes before render, as the effect may build its program
    // or take over changed cvars there. The result is kept as a picture under the given name and
    // also returned as texels. The camera may be null.
    Picture run(PostprocessCallbacks& post, const std::string& picture, Camera* camera = nullptr,
                Timestep timestep = {})
    {
        if (post.setup)
            post.setup(camera, timestep);
        post.render(camera, source, destination, Renderer::Deferred, timestep);
        keepPicture(postColor(destination), picture);
        return readTexels(postColor(destination));
    }

    // The row length is W, so this fits pictures of the render size and no others.
    Texel at(const Picture& p, int32_t x, int32_t y) const { return p[size_t(y * W + x)]; }

    // The tolerance grows with the expected value once that exceeds 1: a texel of 3 may be off by
    // 0.006, one of 0.5 by 0.002. Alpha is not compared. The assertion leaves this function at the
    // first bad texel, which avoids thousands of messages but does not end the calling test.
    void expectPassThrough(const Picture& result, const Picture& expected, const char* what)
    {
        for (size_t i = 0; i < result.size(); ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(result[i][c], expected[i][c], 2e-3f * std::max(1.0f, std::fabs(expected[i][c])))
                    << what << " at texel " << i;
    }

    GFXAPI::Framebuffer* source = nullptr;
    GFXAPI::Framebuffer* destination = nullptr;
    TextureHandle* input = nullptr;
};

// Red grows along x up to nearly 4, beyond the display range, so an effect that clamps the picture
// by mistake is noticed. Green grows along y and blue repeats 0.5, 0.75, 1 over x.
Texel gradient(int32_t x, int32_t y) { return {x / float(W) * 4.0f, y / float(H), 0.5f + 0.25f * float(x % 3), 1}; }
} // namespace

TEST_F(PostEffectGpuTest, IdentityMixerKeepsTheImage)
{
    setSource(upload("test:gradient", W, H, gradient));
    auto* mixer = make<postcolormixerfx>("PostColorMixer");
    const Picture result = run(mixer->post, "color_mixer_identity");
    expectPassThrough(result, readTexels(input), "identity mixer");

    // The first rows of these names are the red row's.
    declaredCvar(mixer, "Red").value.x = 0.0f;  // red from red
    // With both edits the red output is the blue input alone. At x = 10 that is 0.75, as 10 % 3 is
    // 1, while the old red would be 0.625, well outside the tolerance.
    declaredCvar(mixer, "Blue").value.x = 1.0f; // red takes blue
    const Picture swapped = run(mixer->post, "color_mixer_blue_into_red");
    EXPECT_NEAR(at(swapped, 10, 3)[0], gradient(10, 3)[2], 2e-3f);
}

TEST_F(PostEffectGpuTest, EveryTonemapCurveMapsARampMonotonicallyIntoDisplayRangeAndDropsBadInput)
{
    const float nan = std::nanf(""), inf = INFINITY;
    // A high-range ramp along x in the first rows; NaN, infinite and negative texels in the last row.
    setSource(upload("test:ramp", W, H,
                     [&](int32_t x, int32_t y) -> Texel
                     {
                         // The last row cycles through NaN, infinities of both signs and negative
                         // values. It is kept apart from the ramp because the ordering check reads
                         // row 0.
                         if (y == H - 1)
                             return x % 3 == 0   ? Texel{nan, 1, nan, 1}
                                    : x % 3 == 1 ? Texel{inf, -inf, 2, 1}
                                                 : Texel{-5, -1, -0.1f, 1};
                         // The value doubles every four texels: 1/16 at x = 0, 1/8 at x = 4 and 1
                         // at x = 16.
                         const float v = std::pow(2.0f, float(x) / 4.0f) / 16.0f; // 1/16 .. 1024
                         return {v, v, v, 1};
                     }));
    auto* tonemap = make<posttonemapfx>("PostTonemap");
    for (int type = 0; type < 5; ++type)
    {
        declaredCvar(tonemap, "Type").value.x = float(type);
        const Picture result = run(tonemap->post, "tonemap_curve_" + std::to_string(type));
        // Starting below zero lets the first texel pass the ordering check. The slack of 0.001
        // absorbs rounding where a curve has gone flat near white.
        float previous = -1.0f;
        for (int32_t x = 0; x < W; ++x)
        {
            const float v = at(result, x, 0)[0];
            EXPECT_GE(v, 0.0f) << "curve " << type;
            EXPECT_LE(v, 1.0f) << "curve " << type;
            EXPECT_GE(v, previous - 1e-3f) << "curve " << type << " at " << x;
            previous = v;
        }
        // A curve that returned one constant would pass the range and ordering checks, so the two
        // ends must also lie clearly apart.
        EXPECT_GT(at(result, W - 1, 0)[0], at(result, 0, 0)[0] + 0.3f) << "curve " << type << " spreads the ramp";
        for (int32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const float v = at(result, x, H - 1)[c];
                EXPECT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << "curve " << type << " texel " << x;
            }
    }
}

TEST_F(PostEffectGpuTest, GlowBrightensOnlyAroundABrightSpot)
{
    setSource(upload("test:spot", W, H,
                     [](int32_t x, int32_t y) -> Texel
                     {
                         // The distance must be below 2, so the spot covers texels 15 to 17 in
                         // both directions. The points at 20 read below lie outside it and can
                         // only get brighter through the blur.
                         const bool spot = std::abs(x - 16) < 2 && std::abs(y - 16) < 2;
                         return spot ? Texel{8, 8, 8, 1} : Texel{0.05f, 0.05f, 0.05f, 1};
                     }));
    auto* glow = make<postglowfx>("PostGlow");
    glow->passes.value.x = 3.0f;
    const Picture result = run(glow->post, "glow");
    EXPECT_GT(at(result, 20, 16)[0], 0.05f + 0.05f) << "beside the spot";
    EXPECT_GT(at(result, 16, 20)[1], 0.05f + 0.05f);
    EXPECT_NEAR(at(result, 56, 4)[0], 0.05f, 2e-3f) << "far from the spot the dim background stays";
    EXPECT_NEAR(at(result, 60, 28)[2], 0.05f, 2e-3f);
    // The first temporary target has half the render width, 32 texels.
    EXPECT_EQ(glow->temp[0]->width, W / 2);
}

TEST_F(PostEffectGpuTest, DepthOfFieldKeepsTheFocusedPlaneSharpAndBlursTheFarOne)
{
    // A checkerboard whose left half lies 2 units away and whose right half lies on the far plane.
    setSource(upload("test:checker", W, H,
                     [](int32_t x, int32_t y) -> Texel
                     {
                         // The squares are two texels wide and high, fine enough for a moderate
                         // blur to average black and white.
                         const float v = ((x / 2 + y / 2) % 2) ? 1.0f : 0.0f;
                         return {v, v, v, 1};
                     }));
    Camera camera;
    camera.fov = 60.0f;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    // Inverts the depth mapping (far + near - 2 * near * far / distance) / (far - near). For a
    // distance of 2 that is (100.5 - 50) / 99.5, about 0.508; for the far plane it gives 1, the
    // value used in the right half.
    const float nearDepth = (100.5f - 2.0f * 0.5f * 100.0f / 2.0f) / 99.5f; // the sample whose view distance is 2
    DeferredRendererState layer;
    layer.depth[0] = upload("test:depth", W, H,
                            [&](int32_t x, int32_t) -> Texel {
                                return {x < W / 2 ? nearDepth : 1.0f, 0, 0, 0};
                            });
    // This points at a local variable, so the layer has to stay in scope for as long as effects
    // run with it. The depth is given as a plain float texture with the sample in red.
    currentDeferredState = &layer;
    auto* dof = make<postdepthoffieldfx>("PostDepthOfField");
    dof->focusPoint.value.x = 0.02f; // 2 units of a 100-unit far plane
    dof->focusScale.value.x = 0.05f;
    const Picture result = run(dof->post, "depth_of_field", &camera);
    const Picture original = readTexels(input);
    float sharpDifference = 0.0f, farContrast = 0.0f;
    // Both windows keep eight texels away from the depth edge at x = 32 and stay off the image
    // border, so blur that mixes the two halves does not disturb the measurement.
    for (int32_t y = 8; y < 24; ++y)
    {
        for (int32_t x = 4; x < 24; ++x)
            sharpDifference = std::max(sharpDifference, std::fabs(at(result, x, y)[0] - at(original, x, y)[0]));
        // An untouched checkerboard differs from grey by 0.5. Below 0.3 means that the values lie
        // between 0.2 and 0.8.
        for (int32_t x = 40; x < 60; ++x)
            farContrast = std::max(farContrast, std::fabs(at(result, x, y)[0] - 0.5f));
    }
    EXPECT_LT(sharpDifference, 2e-3f) << "the focused plane keeps every texel";
    EXPECT_LT(farContrast, 0.3f) << "the far plane's checkerboard is blurred towards grey";

    declaredCvar(dof, "Debug Blur Size").value.x = 1.0f; // red: the blur's share of its largest size
    const Picture blurSize = run(dof->post, "depth_of_field_blur_size", &camera);
    EXPECT_NEAR(at(blurSize, 10, 16)[0], 0.0f, 1e-2f) << "the debug view shows no blur on the focused plane";
    EXPECT_NEAR(at(blurSize, 50, 16)[0], 1.0f, 1e-2f) << "and the full blur on the far one";
}

// lavapipe compiles a program again, and keeps every copy, when uniform data that one of the program's loops or
// branches depends on is bound anew: frames that change nothing but the time must make no new driver code, or an
// editor left playing grows by a copy every frame.
TEST_F(PostEffectGpuTest, FramesThatChangeOnlyTheTimeCompileNoProgramAgain)
{
    setSource(upload("test:gradient", W, H, gradient));
    DeferredRendererState layer;
    layer.depth[0] = upload("test:depth", W, H,
                            [](int32_t x, int32_t) -> Texel {
                                return {x < W / 2 ? 0.5f : 1.0f, 0, 0, 0};
                            });
    currentDeferredState = &layer;
    Camera camera;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    // Returns a pointer into the node, so the node must live on while the callbacks are used. A
    // null name leaves the defaults; otherwise the named switch is set to 1.
    const auto depthOfField = [&](const char* cvar)
    {
        auto* dof = make<postdepthoffieldfx>("PostDepthOfField");
        if (cvar)
            declaredCvar(dof, cvar).value.x = 1.0f;
        return &dof->post;
    };
    // The table holds functions and not finished effects, so each node is made just before its own
    // frames are measured.
    const std::pair<const char*, std::function<PostprocessCallbacks*()>> cases[] = {
        {"depth of field", [&] { return depthOfField(nullptr); }},
        {"depth of field tracking its focus", [&] { return depthOfField("Auto Focus Tracking"); }},
        {"depth of field showing its blur size", [&] { return depthOfField("Debug Blur Size"); }},
        {"glow", [&] { return &make<postglowfx>("PostGlow")->post; }},
        {"colour mixer", [&] { return &make<postcolormixerfx>("PostColorMixer")->post; }},
        {"tonemap", [&] { return &make<posttonemapfx>("PostTonemap")->post; }},
        {"aberration", [&] { return &make<postaberrationfx>("PostAberration")->post; }},
        {"displace", [&] { return &make<postdisplacefx>("PostDisplace")->post; }},
    };
    for (const auto& [what, create] : cases)
    {
        PostprocessCallbacks* post = create();
        // Both timestep values change with the frame number: 0 and 0.03 for frame 0, 0.04 and
        // 0.032 for frame 1. Camera, source and cvars stay the same, so new driver code can be put
        // down to the time.
        const auto frame = [&](int i) {
            run(*post, "repeated_frames", &camera, {0.04f * float(i), 0.03f + 0.002f * float(i)});
        };
        EXPECT_EQ(driverCodeOfLaterFrames(frame), 0) << what << ": a program was compiled again for a later frame";
    }
}

TEST_F(PostEffectGpuTest, AberrationSeparatesChannelsAtTheEdgeOnly)
{
    setSource(upload("test:stripes", W, H,
                     [](int32_t x, int32_t) -> Texel
                     {
                         const float v = (x / 2) % 2 ? 1.0f : 0.0f;
                         return {v, v, v, 1};
                     }));
    auto* aberration = make<postaberrationfx>("PostAberration");
    declaredCvar(aberration, "Strength").value.x = 4.0f;
    const Picture result = run(aberration->post, "aberration");
    // The stripes are grey, with red equal to blue in the source, so a difference between the two
    // channels in the result is a measure of the separation. Texels 30 to 33 surround the middle
    // of the image and 0 to 5 lie at its left edge.
    float centre = 0.0f, edge = 0.0f;
    for (int32_t x = 30; x < 34; ++x)
        centre = std::max(centre, std::fabs(at(result, x, 16)[0] - at(result, x, 16)[2]));
    for (int32_t x = 0; x < 6; ++x)
        edge = std::max(edge, std::fabs(at(result, x, 16)[0] - at(result, x, 16)[2]));
    EXPECT_LT(centre, 0.02f);
    EXPECT_GT(edge, 0.2f);
}

TEST_F(PostEffectGpuTest, SimpleImageLaysItsTextureOn)
{
    setSource(upload("test:grey", W, H, [](int32_t, int32_t) -> Texel { return {0.25f, 0.25f, 0.25f, 1}; }));
    // The texture is put in the registry under a key, and the effect finds it later by the text in
    // its texture cvar.
    registryAddTexture(currentRegistry, "red",
                       upload("test:red", 4, 4,
                              [](int32_t, int32_t) -> Texel {
                                  return {1, 0, 0, 1};
                              }));
    auto* image = make<postsimpleimage2dfx>("PostSimpleImage2D");
    const Picture plain = run(image->post, "simple_image_without_texture");
    EXPECT_NEAR(at(plain, 32, 16)[1], 1.0f, 2e-3f) << "without a texture the white fallback replaces the source";

    image->colorTexture.string_value = "red";
    const Picture result = run(image->post, "simple_image");
    EXPECT_NEAR(at(result, 32, 16)[0], 1.0f, 2e-3f);
    EXPECT_NEAR(at(result, 32, 16)[1], 0.0f, 2e-3f) << "a square image covers the centre";
    // The 4 by 4 texture is square and the target is twice as wide as it is high, so x = 2 lies
    // left of the laid-on image.
    EXPECT_NEAR(at(result, 2, 16)[1], 0.25f, 2e-3f) << "beside it the source shows";
}

TEST_F(PostEffectGpuTest, DefaultCustomBlockScalesByParam1)
{
    setSource(upload("test:gradient", W, H, gradient));
    auto* custom = make<postcustomfx>("PostCustom");
    declaredCvar(custom, "Param1").value.x = 0.5f;
    const Picture result = run(custom->post, "custom_default");
    ASSERT_TRUE(postProgramUsable(custom->current));
    const Picture original = readTexels(input);
    // Red follows x and green follows y, so a copy that is mirrored or shifted fails at the
    // corners even where the scale is right.
    for (int32_t y : {0, 7, H - 1})
        for (int32_t x : {0, 13, W - 1})
            for (int c : {0, 1})
                EXPECT_NEAR(at(result, x, y)[c], 0.5f * at(original, x, y)[c], 3e-3f) << x << ", " << y;

    // Every edit restarts the wait; the 50th setup after the last one rebuilds.
    ShaderProgram* built = custom->current;
    // Edits fall on setups 0, 10, 20, 30, 40 and 50, each less than 50 setups after the one
    // before. The last one is followed by setups 50 to 59, which gives the ten that the next loop
    // starts from.
    for (int setup = 0; setup < 60; ++setup)
    {
        if (setup % 10 == 0)
            custom->VariableResourceModified(&custom->program);
        custom->setup_frame();
    }
    EXPECT_EQ(custom->current, built) << "still typing";
    for (int setup = 10; setup < 49; ++setup) // ten setups have passed since the last edit
        custom->setup_frame();
    EXPECT_EQ(custom->current, built);
    // The loop above brought the count to 49, so this is the 50th setup since the last edit.
    custom->setup_frame();
    EXPECT_NE(custom->current, built);
    EXPECT_EQ(custom->countdown, 0);

    // A text the Shader Editor wrote back after the typing stopped builds at the next setup.
    built = custom->current;
    custom->VariableTextSettled(&custom->program);
    custom->setup_frame();
    EXPECT_NE(custom->current, built);
    EXPECT_EQ(custom->countdown, 0);
}

TEST_F(PostEffectGpuTest, ExternalTemplateDrawsAndAnEditedFileReloads)
{
    // The effect reads its files from an asset folder of the test's own.
    const std::filesystem::path assets = dir.path / "assets";
    // Works on copies, because the template is overwritten further down and the real asset folder
    // must stay as it is.
    std::filesystem::create_directories(assets / "shaders/custom/post");
    for (const char* file : {"shaders/custom/post/default.vsh", "shaders/custom/post/template.fsh"})
        std::filesystem::copy_file(std::string(QV_TEST_ASSET_DIR) + file, assets / file);
    // The base path is set before the effect is made, so that it reads the copies. The slash is
    // added because the path goes in front of relative file names.
    dataSetBasePath((assets.string() + "/").c_str());
    setSource(upload("test:gradient", W, H, gradient));
    auto* external = make<postcustomexternalfx>("PostCustomExternal");
    external->PostConfigure();
    declaredCvar(external, "Param 1").value.x = 0.0f;
    declaredCvar(external, "Color 1").value = {0, 1, 0, 1};
    const Picture tinted = run(external->post, "external_template");
    const Picture original = readTexels(input);
    EXPECT_NEAR(at(tinted, 20, 5)[0], 0.0f, 1e-3f);
    EXPECT_NEAR(at(tinted, 20, 5)[1], at(original, 20, 5)[1], 2e-3f) << "Color 1 tints the source";
    // Param 3 and 4 above 1 lay Texture 2 and 3 over the tint: red over green leaves black.
    registryAddTexture(currentRegistry, "red",
                       upload("test:red", 4, 4,
                              [](int32_t, int32_t) -> Texel {
                                  return {1, 0, 0, 1};
                              }));
    const std::pair<Cvar*, Cvar*> overlays[] = {{&external->texture2, &declaredCvar(external, "Param 3")},
                                                {&external->texture3, &declaredCvar(external, "Param 4")}};
    // The overlays are tested one at a time. Each is switched off again afterwards, otherwise the
    // second check would pass on the strength of the first overlay.
    for (const auto& [texture, amount] : overlays)
    {
        SCOPED_TRACE(texture->name);
        texture->string_value = "red";
        amount->value.x = 2.0f;
        EXPECT_NEAR(at(run(external->post, "external_overlay"), 20, 5)[1], 0.0f, 2e-3f);
        texture->string_value.clear();
        amount->value.x = 1.0f;
    }

    const std::filesystem::path file = assets / "shaders/custom/post/template.fsh";
    // The unnamed stream is destroyed at the end of this statement, so the new text is written out
    // and the file closed before its time is changed below.
    std::ofstream(file) << "#version 460\nlayout(location = 0) out vec4 outColor;\n"
                           "void main() { outColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";
    // The copy and the edit can fall within the same clock step. Moving the time forward by five
    // seconds makes the change visible to a check that compares file times.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    // The watcher is driven by hand here, with several polls so that the reload need not happen on
    // the first one.
    for (int poll = 0; poll < 4; ++poll)
        resUpdateAll();
    const Picture reloaded = run(external->post, "external_reloaded");
    EXPECT_NEAR(at(reloaded, 20, 5)[2], 1.0f, 1e-3f) << "the edited file is drawn";
}

TEST_F(PostEffectGpuTest, ScreenshotPassesThroughAndSavesFourTimesTheRenderSize)
{
    setSource(upload("test:gradient", W, H, gradient));
    auto* screenshot = make<postscreenshotfx>("PostScreenshot");
    // The first run carries just the reset press, the second just the screenshot press. The
    // pending flag must be set after the one and cleared again after the other.
    screenshot->reset.value.x = 1.0f;
    run(screenshot->post, "screenshot_first");
    EXPECT_TRUE(postScreenshotResetPending) << "a reset press reaches the next accumulation";
    screenshot->reset.value.x = 0.0f;
    screenshot->screenshot.value.x = 1.0f;
    const Picture result = run(screenshot->post, "screenshot");
    EXPECT_FALSE(postScreenshotResetPending);
    expectPassThrough(result, readTexels(input), "screenshot");

    // The PNG header: the width and height are big-endian words at bytes 16 and 20.
    std::ifstream png(dir.path / "temp.png", std::ios::binary);
    // A PNG file starts with an 8-byte signature, then the length and type of the first chunk with
    // 4 bytes each, then width and height. The first 24 bytes therefore reach just past the
    // height.
    uint8_t header[24] = {};
    ASSERT_TRUE(png.read(reinterpret_cast<char*>(header), sizeof(header)));
    // Puts the highest byte first. The expected width 4 * 64 = 256 is stored as 0, 0, 1, 0 and the
    // height 128 as 0, 0, 0, 128.
    const auto word = [&](int at)
    { return uint32_t(header[at]) << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    EXPECT_EQ(word(16), uint32_t(4 * W));
    EXPECT_EQ(word(20), uint32_t(4 * H));

    // The saved file has to go before a folder can take its name. The screenshot cvar is still 1,
    // so the next run tries to write again and must report the failure.
    std::filesystem::remove(dir.path / "temp.png");
    std::filesystem::create_directory(dir.path / "temp.png"); // a folder in the way
    const std::string log = capturedLog([&] { run(screenshot->post, "screenshot_unwritable"); });
    EXPECT_NE(log.find(errorLine("postscreenshotfx::Render", "Unable to write <temp.png>: Is a directory")),
              std::string::npos)
        << log;
}

TEST_F(PostEffectGpuTest, EffectsThatCannotDrawPassTheSourceThrough)
{
    setSource(upload("test:gradient", W, H, gradient));
    const Picture original = readTexels(input);

    auto* external = make<postcustomexternalfx>("PostCustomExternal");
    external->path.string_value = "../outside.fsh";
    // Changing the text by itself tells the effect nothing; this call is what makes it look at the
    // new path. The refusal leaves the program null, and the run below must cope with that.
    external->VariableResourceModified(&external->path);
    EXPECT_EQ(external->program, nullptr) << "a path out of the asset folder is refused";
    expectPassThrough(run(external->post, "external_refused"), original, "refused external shader");

    auto* custom = make<postcustomfx>("PostCustom");
    // The bad text is set before the first run, so the build fails inside the log capture, and the
    // picture is handed out through the captured variable.
    custom->program.string_value = "{ this is not GLSL }";
    Picture broken;
    const std::string log = capturedLog([&] { broken = run(custom->post, "custom_broken"); });
    EXPECT_EQ(log.find("Compiled shader from"), std::string::npos) << "only a build that succeeded says so";
    EXPECT_NE(log.find("Failed to compile shader from:<{ this is not GLSL }>"), std::string::npos) << log;
    EXPECT_EQ(log.find("has no member"), std::string::npos) << "the failed build is reported once, not per member";
    expectPassThrough(broken, original, "custom block that fails to compile");
    EXPECT_FALSE(postProgramUsable(custom->current));

    auto* displace = make<postdisplacefx>("PostDisplace");
    expectPassThrough(run(displace->post, "displace_default"), original, "default displace");
    // Dropping the program stands in for one that could not be built, and render has to copy the
    // source without it.
    displace->program = nullptr;
    expectPassThrough(run(displace->post, "displace_without_program"), original, "displace without program");
}

// Renaming a processor whose output an image names by "texprocessmergefx/<name>/Color" carries the image's reference:
// the picture stays, the saved graph names the new key, and a name another node has is refused with a line.
TEST_F(PostEffectGpuTest, ARenamedProcessorKeepsTheImageThatNamesItsOutput)
{
    setSource(upload("test:grey", W, H, [](int32_t, int32_t) -> Texel { return {0.25f, 0.25f, 0.25f, 1}; }));
    // These nodes get fixed names, since an exported output is registered under a key that
    // contains the node's name.
    auto* ramp = TextureComponentGpuTest::make<texgen4pointrampfx>("TextureGenerator4PointRamp", "Ramp");
    auto* merge = TextureComponentGpuTest::make<texprocessmergefx>("TexProcessMerge", "PatternRamp");
    auto* overlay = TextureComponentGpuTest::make<postsimpleimage2dfx>("PostSimpleImage2D", "Overlay");
    // The texture processors have no post callbacks. Process queues functions in a render list,
    // and running them here in order, without a camera, does the work of one frame.
    auto frame = [](EngineComponent* component)
    {
        RenderList list;
        component->Process(&list, {});
        for (FunctionItem& function : list.functions)
            function.task(nullptr, {});
    };
    ramp->v1.value.x = 1; // a ramp from black to white and back
    frame(ramp);
    // A link is stored on the input side as the id of the output pin. The node is told about it
    // afterwards, with the id of the input that changed.
    InputPin* source = merge->FindInput("txt color 1");
    source->connections = {ramp->allOutputs.front()->id};
    merge->OnInputChanged(source->id);
    // The export switch has to be on before the frame runs. That frame puts the output in the
    // registry, where the next check looks for it.
    merge->exportOutput.value.x = 1;
    frame(merge);
    ASSERT_NE(get_by_name("texprocessmergefx/PatternRamp/Color"), nullptr);
    overlay->colorTexture.string_value = "texprocessmergefx/PatternRamp/Color";
    overlay->VariableResourceModified(&overlay->colorTexture);
    const Picture named = run(overlay->post, "overlay_named");
    EXPECT_LT(at(named, 32, 16)[1], 0.9f) << "the merged ramp is laid on, not the white fallback";

    // The rename rewrites the text in the overlay at once. The merge node then needs another
    // frame, so that its output exists under the new key before the overlay draws.
    ASSERT_TRUE(renameComponent(merge, "PR2"));
    EXPECT_EQ(overlay->colorTexture.string_value, "texprocessmergefx/PR2/Color");
    frame(merge);
    expectPassThrough(run(overlay->post, "overlay_renamed"), named, "after the rename");
    const std::string saved = SerializeComponents(project->components);
    EXPECT_NE(saved.find("\"texprocessmergefx/PR2/Color\""), std::string::npos);
    EXPECT_EQ(saved.find("PatternRamp"), std::string::npos);

    // The first node is already called Ramp. The refused rename must leave both the node's name
    // and the overlay's reference as they were.
    const std::string log = capturedLog([&] { EXPECT_FALSE(renameComponent(merge, "Ramp")); });
    EXPECT_NE(log.find("Node <PR2> not renamed: <Ramp> is the name of another node"), std::string::npos) << log;
    EXPECT_EQ(merge->name, "PR2");
    EXPECT_EQ(overlay->colorTexture.string_value, "texprocessmergefx/PR2/Color");

    // Deleted as the node editor deletes it: one line names the overlay, which draws what a fresh load of the graph
    // as it would be saved draws, and keeps the name.
    std::erase(project->components, merge);
    // The node is taken out of the project's list before it is deleted, and merge is not used
    // again until it is assigned a new node below.
    const std::string deleted = capturedLog([&] { deleteComponent(merge); });
    EXPECT_NE(deleted.find("Deleted node <PR2>, whose output <texprocessmergefx/PR2/Color> <Overlay> in <"),
              std::string::npos)
        << deleted;
    const Picture without = run(overlay->post, "overlay_deleted");
    EXPECT_NEAR(at(without, 32, 16)[1], 1.0f, 2e-3f) << "the white fallback replaces the deleted output";
    {
        const std::string text = SerializeComponents(project->components);
        // The new project is made current before loading, so that the loaded nodes join it and not
        // the project under test. The saved text no longer contains the merge node, though the
        // overlay in it still names that node's output.
        Project* fresh = projectCreate("fresh");
        projectMakeCurrent(fresh);
        std::vector<EngineComponent*> loaded;
        ASSERT_TRUE(DeserializeComponents(text, loaded));
        const auto found = std::find_if(loaded.begin(), loaded.end(),
                                        [](const EngineComponent* component) { return component->name == "Overlay"; });
        auto* loadedOverlay = found == loaded.end() ? nullptr : dynamic_cast<postsimpleimage2dfx*>(*found);
        ASSERT_NE(loadedOverlay, nullptr);
        expectPassThrough(without, run(loadedOverlay->post, "overlay_loaded"), "after the delete");
        // The loaded nodes are deleted while their own project is current. The test's project is
        // made current again before the fresh one is deleted, so the current project is never a
        // deleted one.
        for (EngineComponent* component : fresh->components)
            delete component;
        fresh->components.clear();
        projectMakeCurrent(project);
        delete fresh;
    }
    EXPECT_EQ(overlay->colorTexture.string_value, "texprocessmergefx/PR2/Color");

    // Made again from the toolbox, linked and given the name: the overlay takes its output up.
    merge = TextureComponentGpuTest::make<texprocessmergefx>("TexProcessMerge", "Merge");
    // The new node starts under another name and without links. Link, export switch and rename all
    // come before the frame, which then registers the output under the key that the overlay has
    // kept.
    merge->FindInput("txt color 1")->connections = {ramp->allOutputs.front()->id};
    merge->OnInputChanged(merge->FindInput("txt color 1")->id);
    merge->exportOutput.value.x = 1;
    ASSERT_TRUE(renameComponent(merge, "PR2"));
    frame(merge);
    EXPECT_LT(at(run(overlay->post, "overlay_added_again"), 32, 16)[1], 0.9f) << "the white fallback is still laid on";
}
