// Each post effect, and each G-buffer texture generator, alone at 1920x1080 with its default cvars, against the
// composite pass of the same layer in the same run: time is the wall time from submission until the GPU has finished
// the recorded work. The screenshot effect is reported apart: it accumulates into an image sixteen times the picture.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/vulkan_init.h"
#include "fx/texture/post_effect.h"
#include "gpu_wall_time.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/render_item.h"
#include "renderer/composite.h"
#include "renderer/deferred_state.h"
#include "renderer/materials/material.h"
#include "renderer/scene_render_settings.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>

namespace
{
// Times one GPU pass at a time over a 1920x1080 deferred layer that is set up once and shared by
// the benchmarks. A benchmark fetches its effect or generator from the scene, then hands a closure
// to timed(), which passes it through gpuTimed to seconds(). There beginFrame() rebinds the source
// and destination framebuffers and refills the picture before gpuWallSeconds starts its clock. The
// composite, the effects and the generators take this same path, so their figures can be compared
// within a run.
struct PostScene
{
    DeferredRendererState* state = nullptr;
    GFXAPI::Framebuffer* source = nullptr;
    GFXAPI::Framebuffer* destination = nullptr;
    SceneRenderSettings settings{};
    std::map<std::string, PostprocessCallbacks*> effects;
    ImageResource image{"bench:image"};

    PostScene()
    {
        startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / "quorvane_post_bench").string();
        logSetConsoleEcho(false);
        dataSetBasePath(QV_ASSETS);
        vulkanInit({});
        // beginFrame() repeats this size as literals for its pooled textures, so the two must
        // change together.
        renderSize = {1920, 1080};
        materialInitBuiltins();
        registryInstallFactory();
        projectMakeCurrent(projectCreate("bench"));
        deferredInit();
        state = deferredCreateLayerState();
        currentDeferredState = state;
        state->camera.zNear = 0.1f;
        state->camera.zFar = 100.0f;
        settings.taaBlendFactor = 1.0f;
        source = fbCreate("bench:src");
        destination = fbCreate("bench:dst");
        image.depth = state->depth[state->side];
        image.camera = &state->camera;
        // The registry gets the address of a member, so the scene has to stay in place for as long
        // as a generator may look the image up; the static in scene() sees to that.
        registryInsert(image.name, &image);
    }

    // The function item of a texture generator that reads the layer (the depth generators through `image`).
    FunctionTask generator(const std::string& type)
    {
        EngineComponent* component = componentRegistryCreate(type, type);
        if (Cvar* depthImage = CvarTreeFindCvar("Depth Image", component->GetCvarBranch()))
            depthImage->string_value = image.name;
        // Process() runs once, outside the timed work, and the benchmark repeats only the task it
        // queued. The task is returned by value because the list dies with this call; front()
        // needs at least one queued function.
        RenderList list;
        component->Process(&list, {});
        return list.functions.front().task;
    }

    // Creates the component on the first request for a type and keeps its callbacks under that
    // name. Google Benchmark may call a benchmark function several times while it settles on an
    // iteration count, and those calls then share one component.
    PostprocessCallbacks* effect(const std::string& type)
    {
        if (!effects.count(type))
        {
            EngineComponent* component = componentRegistryCreate(type, type);
            component->PostConfigure();
            effects[type] = static_cast<PostprocessCallbacks*>(component->allOutputs.front()->value);
        }
        return effects[type];
    }

    // A grey picture over a depth that recedes, like a layer's output.
    void beginFrame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        // Four textures are acquired below on every frame; releasing the earlier ones first keeps
        // their number from growing with the iterations.
        cachedTextureReleaseAll();
        TextureHandle* colour = cachedTextureAcquire(1920, 1080, Rgba16F);
        fbAttach(source, 2, colour);
        fbAttach(source, SlotDepth, cachedTextureAcquire(1920, 1080, Depth32F));
        fbAttach(destination, 2, cachedTextureAcquire(1920, 1080, Rgba16F));
        fbAttach(destination, SlotDepth, cachedTextureAcquire(1920, 1080, Depth32F));
        fbUpdate(source);
        fbUpdate(destination);
        // Both clears are uniform. The depth of 0.9 goes into the layer state's own texture, not
        // into the pooled depth attached to the source.
        RenderContext clear;
        BeginRenderTransfer(clear);
        txtClearColor(clear, colour->id, 0, VkClearColorValue{{0.6f, 0.5f, 0.4f, 1}});
        txtClearDepth(clear, state->depth[state->side]->id, 0.9f);
        EndRender(clear);
    }

    double seconds(const std::function<void()>& work)
    {
        beginFrame();
        // The clears are only recorded so far. gpuWallSeconds submits them and waits for the
        // device before it reads the clock, so they stay out of the result.
        return gpuWallSeconds(work);
    }
};

PostScene& scene()
{
    // Built on the first call, inside whichever benchmark runs first, so Vulkan is not started
    // during static initialisation.
    static PostScene instance;
    return instance;
}

void timed(benchmark::State& state, const std::function<void()>& work)
{
    gpuTimed(state, [&work] { return scene().seconds(work); });
}

void BM_Composite(benchmark::State& state)
{
    timed(state, [] { DeferredComposite(&scene().settings); });
}

void BM_Effect(benchmark::State& state, const char* type)
{
    PostprocessCallbacks* post = scene().effect(type);
    timed(state,
          [post]
          {
              // Setup is optional, and where present its cost counts as part of the effect. The
              // time stays at 0 with a step of 1/60 s, so every iteration is given the same
              // moment.
              if (post->setup)
                  post->setup(nullptr, Timestep{0.0f, 1.0f / 60.0f, false});
              post->render(nullptr, scene().source, scene().destination, Renderer::Deferred,
                           Timestep{0.0f, 1.0f / 60.0f});
          });
}

void BM_Generator(benchmark::State& state, const char* type)
{
    const FunctionTask task = scene().generator(type);
    timed(state, [&task] { task(nullptr, Timestep{}); });
}
} // namespace

// Manual time makes the reported figure the seconds from gpuWallSeconds, without the work of
// beginFrame(). MinTime counts those seconds too: a pass of 4 ms needs about 500 iterations to
// reach 2 s.
BENCHMARK(BM_Composite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, Glow, "PostGlow")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, DepthOfField, "PostDepthOfField")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, Custom, "PostCustom")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, CustomExternal, "PostCustomExternal")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, SimpleImage2D, "PostSimpleImage2D")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, Tonemap, "PostTonemap")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, ColorMixer, "PostColorMixer")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, Displace, "PostDisplace")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, Aberration, "PostAberration")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Effect, ScreenshotApart, "PostScreenshot")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Generator, FromDepth, "TextureGeneratorFromDepth")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Generator, MaskFromDepth, "TextureGeneratorMaskFromDepth")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Generator, MaskFromTags, "TextureGeneratorMaskFromTags")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Generator, FromNormal, "TextureGeneratorFromNormal")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
