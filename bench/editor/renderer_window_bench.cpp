#include "core/log.h"
#include "core/project.h"
#include "editor/gizmo_requests.h"
#include "editor/renderer_window.h"
#include "engine/api/grd_texture.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/resource_registry.h"
#include "headless_ui.h"
#include "scene/camera.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr float kNoBounds[6] = {};

// A selected component with one transform per instance, as a manual instancer has.
struct Instances : EngineComponent
{
    explicit Instances(int64_t n)
        : EngineComponent(ComponentType::Null, "instances"), positions(size_t(n)), rotations(size_t(n)),
          scales(size_t(n))
    {
        selected = true;
        for (int64_t i = 0; i < n; ++i)
        {
            // A grid of 40 columns in front of the camera, every instance on screen.
            positions[size_t(i)].value = {float(i % 40) - 20.0f, float(i / 40) - 12.0f, 0.0f, 0.0f};
            scales[size_t(i)].value = {1, 1, 1, 0};
        }
    }
    bool GetInstanceTransformVariables(int32_t instance, Cvar** position, Cvar** rotation, Cvar** scale) override
    {
        if (instance < 0 || size_t(instance) >= positions.size())
            return false;
        *position = &positions[size_t(instance)];
        *rotation = &rotations[size_t(instance)];
        *scale = &scales[size_t(instance)];
        return true;
    }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void Process(RenderList*, Timestep) override {}

    std::vector<Cvar> positions, rotations, scales;
};

// n highlighted instance requests, and the window drawing their gizmos over a full-HD image.
struct RendererScene
{
    explicit RendererScene(int64_t n) : ui(ImVec2(1920, 1080)), instances(n)
    {
        logSetConsoleEcho(false);
        // As in the editor: long lists keep 16-bit indices through each command's vertex offset.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        registryInstallFactory();
        project = std::make_unique<Project>("bench");
        projectMakeCurrent(project.get());
        projectList = {project.get()};
        rendererWindowState = &state;
        texture.width = 1920;
        texture.height = 1080;
        auto* image = new ImageResource("Scene Output Color Depth");
        image->color = &texture; // never created: laid out, not drawn
        registryInsert(image->name, image);
        project->components.push_back(&instances);

        camera.fov = 60.0f;
        camera.aspect = 16.0f / 9.0f;
        entSetupTransformation(&camera);
        mat4Identity(&camera.view);
        camera.view.m[11] = 40.0f; // 40 units behind the grid, looking along +z

        Matrix identity;
        mat4Identity(&identity);
        uiClearRequests();
        for (int64_t i = 0; i < n; ++i)
            uiPushActiveTransformationForComponentForSubcomponent(&instances, int32_t(i), &camera, identity, identity,
                                                                  kNoBounds, 0);
        ui.runFrames(2, draw);
    }
    ~RendererScene()
    {
        uiClearRequests();
        rendererWindowState = nullptr;
        project->components.clear();
        projectList.clear();
        projectMakeCurrent(nullptr);
        sequenceReset();
    }

    static void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(1920, 1080), ImGuiCond_Always);
        uiDrawRendererWindow();
    }

    HeadlessUi ui;
    std::unique_ptr<Project> project;
    Instances instances;
    RendererWindowState state;
    TextureHandle texture;
    Camera camera;
};

// One UI frame of the Renderer window; the list is filled once, as one frame's components would fill it.
void RendererWindowFrame(benchmark::State& state)
{
    RendererScene scene(state.range(0));
    for (auto _ : state)
        scene.ui.runFrames(1, RendererScene::draw);
    benchmark::DoNotOptimize(scene.ui.drawData()->TotalVtxCount);
    state.counters["vertices"] = double(scene.ui.drawData()->TotalVtxCount);
}
BENCHMARK(RendererWindowFrame)->Arg(0)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
} // namespace
