// Geometry instancing of 100,000 instances over a sphere in the ray tracer's partition, with "Position Based"
// duplicate elimination (the pooled map's set-up and clear included) and without, side by side in every frame.
// Measured by the generators' own GPU timing scopes, the median over the frames; elimination on must stay
// within 1.5x of off.
#include "bench_scene.h"
#include "declared_cvar.h"
#include "engine/api/gpu_timestamps.h"
#include "fx/instancing/geometry_instancing.h"
#include "fx/scene/camera_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_player.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr float kInstances = 100000;

struct GeometryInstancingScene
{
    instancinggeometryfx* off = nullptr;
    instancinggeometryfx* on = nullptr;

    GeometryInstancingScene()
    {
        benchSceneInit("quorvane_geometry_instancing_bench");

        auto* player = static_cast<sceneplayerfx*>(benchCreate("Sceneplayer", "player"));
        auto* sphere = static_cast<primitivefx*>(benchCreate("Primitive", "sphere"));
        sphere->type.value.x = 9.0f; // icosphere
        sphere->subdivisions1.value.x = 3.0f;
        sphere->reflect.value.x = 1.0f;
        sphere->PostConfigure();
        player->FindInput("fx")->connections.push_back(sphere->allOutputs.front()->id);
        benchCreate("SceneGroup", "scene")->childInput->connections.push_back(sphere->entityOutput->id);
        // Renderers submit to the partition in the Geometry pass of a frame seen through a camera.
        auto* camera = static_cast<camerafx*>(benchCreate("Camera", "cam"));
        camera->position.value = {0, 2, -5, 0};
        camera->VariableResourceModified(&camera->position);
        player->FindInput("cmr")->connections.push_back(camera->allOutputs.front()->id);
        benchCreate("Raytracer", "rt")->PostConfigure();
        player->PostConfigure();
        player->cameraIdx.value.x = 1.0f;
        player->controller->detached.value.x = 0.0f;
        // The sphere's surfaces enter the partition, whose buffers the generators then read frame after frame.
        for (int i = 0; i < 3; ++i)
            benchFrame();

        off = generator("off", false);
        on = generator("on", true);
    }

    static instancinggeometryfx* generator(const char* name, bool positionBased)
    {
        auto* g = static_cast<instancinggeometryfx*>(benchCreate("InstancingGeometry", name));
        g->replicas.value.x = kInstances;
        declaredCvar(g, "Scale").value = {0.02f, 0.02f, 0.02f, 0};
        g->positionBased.value.x = positionBased ? 1.0f : 0.0f;
        g->positionDecimation.value = {0.01f, 0.01f, 0.01f, 0};
        InputPin* input = g->FindInput("fx_ent");
        for (EngineComponent* component : *currentComponents)
            if (component->name == "sphere")
                input->connections = {component->entityOutput->id};
        g->OnInputChanged(input->id);
        return g;
    }

    // One frame of both generators' tasks.
    void frame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        off->Process(&list, Timestep{});
        on->Process(&list, Timestep{});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, Timestep{});
        SubmitRootCommandBuffer();
    }
};

GeometryInstancingScene& scene()
{
    static GeometryInstancingScene shared;
    return shared;
}

// The scope's time in the frame last read back, in microseconds; 0 before its first read-back.
double scopeMicroseconds(const char* name)
{
    const GpuTimestampProfiler& profiler = GFXAPI::GetDeviceContext().timestamps;
    for (uint32_t i = 0; i < profiler.rowCount; ++i)
        if (profiler.rows[i].label && std::strcmp(profiler.rows[i].label, name) == 0)
            return double(profiler.rows[i].last);
    return 0;
}

// Other work on a loaded machine slows single frames: the median of the frames stands for the run.
double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void BM_GeometryInstancing100000(benchmark::State& state)
{
    GeometryInstancingScene& s = scene();
    for (int i = 0; i < 8; ++i)
        s.frame();
    std::vector<double> off, on;
    for (auto _ : state)
    {
        s.frame();
        off.push_back(scopeMicroseconds("Instancing:Geometry:off"));
        on.push_back(scopeMicroseconds("Instancing:Geometry:on"));
    }
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    state.counters["off_us"] = median(off);
    state.counters["on_us"] = median(on);
    state.counters["on_over_off"] = median(off) > 0 ? median(on) / median(off) : 0;
    state.counters["on_instances"] = double(s.on->core.instanceSet->ReadInstanceCount());
    state.counters["off_instances"] = double(s.off->core.instanceSet->ReadInstanceCount());
}
BENCHMARK(BM_GeometryInstancing100000)->Unit(benchmark::kMillisecond)->Iterations(64);
} // namespace
