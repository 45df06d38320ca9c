// The lighting step at 1920x1080 with four shadow-casting spot lights, each over the whole picture: the
// lighting pass as it is against the pass that picked the shadow map at every filter tap (the reference in
// per_tap_shadow_lighting.fsh). The G-buffer holds a grey wall facing the camera; the shadow maps are cleared,
// which costs the filter as much as any content. Time is the wall time of the step (image-based light,
// lighting pass and merge) until the GPU has finished it; the step without its lighting pass is measured too,
// so that the pass's own time is the difference. The counter cpu_ms is the process's CPU time of the step (all
// of lavapipe's threads), the steadier figure on a machine that other work shares.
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
#include "renderer/camera_placement.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/light_owner.h"
#include "renderer/materials/material.h"
#include "renderer/scene_render_settings.h"
#include "scene/camera.h"
#include "scene/entity.h"
#include "scene/light.h"
#include "shaders/shader_program.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>

namespace
{
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct LightingScene
{
    DeferredRendererState* state = nullptr;
    Camera camera;
    std::vector<Light*> lights;
    LightOwner lightSettings; // what the lights' records take from a light node's rows
    SceneRenderSettings settings{};
    ShaderProgram* perTap = nullptr;

    LightingScene()
    {
        startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / "quorvane_lighting_bench").string();
        logSetConsoleEcho(false);
        dataSetBasePath(QV_ASSETS);
        vulkanInit({});
        renderSize = {1920, 1080};
        materialInitBuiltins();
        projectMakeCurrent(projectCreate("demo"));
        deferredInit();
        state = deferredCreateLayerState();
        currentDeferredState = state;
        frameMaterialsReset();
        perTap = shaderCreateProgramFromStrings("per_tap_shadow_lighting",
                                                readFile(std::string(QV_ASSETS) + "shaders/basic_defered.vsh"),
                                                readFile(QV_PER_TAP_SHADER), {});

        camera.fov = 60;
        camera.aspect = 16.0f / 9.0f;
        camera.zNear = 0.1f;
        camera.zFar = 100;
        place(camera, {0, 0, -5}, {0, 0, 0});
        lightSettings.set("intensity", 40).set("range", 60).set("fov", 150);
        const vec3 offsets[4] = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
        for (const vec3& o : offsets)
        {
            Light* light = lightCreateSpot(150, true, 1024, 1024);
            light->lightOwner = &lightSettings;
            light->aspect = 1;
            light->zNear = 0.5f;
            light->zFar = 60;
            place(*light, {o.x, o.y, -5}, {o.x * 0.5f, o.y * 0.5f, 0});
            light->shadowMatrices[0] = light->projection;
            light->shadowMaps[0] = cachedTextureAcquire(1024, 1024, Depth32F);
            light->reducedShadowMaps[0] = cachedTextureAcquire(256, 256, Depth32F);
            txtClearDepthNow(light->shadowMaps[0]->id, 1.0f);
            lights.push_back(light);
        }
        // The block's layout is known once the deferred programs are built.
        settings = SceneRenderSettings();
        settings.block.set("ambient_colour", vec3{0.05f, 0.05f, 0.05f});
        settings.envmapIntensity = 0.0f;
    }

    // A frame's G-buffer: the wall, then the lights' records.
    void beginFrame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        deferredRenderBegin(state->deepShadow);
        RenderContext clear;
        BeginRenderTransfer(clear);
        const VkClearColorValue grey{{0.6f, 0.6f, 0.6f, 1}}, zero{{0, 0, 0, 0}};
        txtClearColor(clear, state->color[state->side]->id, 0, grey);
        txtClearDepth(clear, state->depth[state->side]->id, 0.995f);
        txtClearColor(clear, deferredShared.emissive->id, 0, zero);
        txtClearColor(clear, state->normalAttribute->id, 0, zero);
        txtClearColor(clear, state->metalnessRoughnessMaterialTags->id, 0, zero);
        txtClearColor(clear, state->hbao->id, 0, VkClearColorValue{{1, 1, 1, 1}});
        EndRender(clear);
        deferredSetCamera(&camera);
        deferredBuildLightList(lights);
        deferredBuildMaterialTextureTable();
    }

    // Wall seconds of the step; cpuSeconds gets the process's CPU seconds (all of lavapipe's threads), which
    // other work on a shared machine disturbs less.
    double lightingSeconds(std::optional<ShaderProgram*> replacement, double& cpuSeconds)
    {
        beginFrame();
        deferredPrograms.multiLightReplacement = replacement;
        SubmitRootCommandBuffer();
        vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        setcurrent(state->deepShadow);
        deferredRenderLights("", &settings, state->deep);
        SubmitRootCommandBuffer();
        vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds = processCpuSeconds() - cpuStart;
        fbPop();
        deferredPrograms.multiLightReplacement.reset();
        return seconds;
    }
};

LightingScene& scene()
{
    static LightingScene instance;
    return instance;
}

enum class Pass
{
    Current,
    PerTapReference,
    None,
};

void run(benchmark::State& state, Pass pass)
{
    if (!scene().perTap || scene().perTap->errorFlags)
    {
        state.SkipWithError("the reference lighting program did not build");
        return;
    }
    // The current pass runs the renderer's own choice of program; a program that cannot begin skips the pass,
    // the rest of the step runs as usual.
    std::optional<ShaderProgram*> program;
    if (pass == Pass::PerTapReference)
        program = scene().perTap;
    else if (pass == Pass::None)
        program = nullptr;
    double cpu = 0, cpuTotal = 0;
    scene().lightingSeconds(program, cpu); // pipelines are made outside the timing
    for (auto _ : state)
    {
        state.SetIterationTime(scene().lightingSeconds(program, cpu));
        cpuTotal += cpu;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuTotal * 1000.0, benchmark::Counter::kAvgIterations);
}

void BM_LightingFourShadowedLights(benchmark::State& state) { run(state, Pass::Current); }
void BM_LightingFourShadowedLightsPerTapReference(benchmark::State& state) { run(state, Pass::PerTapReference); }
void BM_LightingWithoutTheLightPass(benchmark::State& state) { run(state, Pass::None); }
} // namespace

BENCHMARK(BM_LightingFourShadowedLightsPerTapReference)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LightingFourShadowedLights)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LightingWithoutTheLightPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
