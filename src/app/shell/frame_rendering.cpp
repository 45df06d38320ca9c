#include "app/shell/frame_rendering.h"

#include "app/cmdline.h"
#include "app/shell/backups.h"
#include "app/shell/frame_recorder.h"
#include "app/shell/frame_rendering_testing.h"
#include "app/shell/main_loop.h"
#include "core/clock.h"
#include "core/exit_codes.h"
#include "core/file_watcher.h"
#include "core/log.h"
#include "core/project.h"
#include "core/timestep.h"
#include "editor/gizmo_requests.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "scene/camera.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

RenderSize layerRenderSize = {1920, 1080};
bool hotReloadEnabled = true;

namespace
{
constexpr float kProductionEnd = 295.0f;
constexpr double kHardStop = 328.3;

// The records through which a layer's picture reaches the layers rendered after it.
struct LayerRecords
{
    explicit LayerRecords(const std::string& name) : image(name), color(name + "/color"), depth(name + "/depth")
    {
        image.isLayer = true;
    }
    ImageResource image;
    TextureResource color;
    TextureResource depth;
    Camera camera;
};
// By project name: a project made later at a freed one's address must not take over its records.
std::unordered_map<std::string, std::unique_ptr<LayerRecords>> layerRecords;
std::vector<DeferredRendererState*> layerStates;
// The project each position drew in the previous frame ("" for none).
std::vector<std::string> layerOwners;
// The editor's own state for the previewed project while no layer draws it, and whom it drew in the frame before.
DeferredRendererState* previewState = nullptr;
std::string previewOwner;

float previousTime = 0.0f;
bool restart = true;
// Forced frames (the warm-up) show no one their picture and leave what the producers made at their own moments:
// the first frame after them primes every layer, as a layer that is new at its position does.
bool forcedFrame = false;
bool afterForcedFrame = false;
double lastPoll = 0.0;

LayerRecords& recordsOf(Project* project)
{
    std::unique_ptr<LayerRecords>& records = layerRecords[project->name];
    if (!records)
    {
        records = std::make_unique<LayerRecords>(fmt::format("layer/{0}", project->name));
    }
    return *records;
}

// One project's deferred frame in a state of its own: the records of the layers drawn before it in its registry,
// its keys at the tick. The state is made on first use; its history holds while the same project drew in it in the
// frame before.
void drawProject(Project* project, std::span<Project* const> earlier, DeferredRendererState*& state, std::string& owner,
                 const Timestep& step, double tick)
{
    recordsOf(project);
    projectMakeCurrent(project);
    std::optional<GpuTimestampScope> scope;
    if (gpuProfilingEnabled)
        scope.emplace(fmt::format("Graph Processing: {0}", project->name), true);
    if (export_variables)
        applyKeyframesToCurrentProject(tick);

    for (auto& [name, other] : layerRecords)
        for (Resource* record : {static_cast<Resource*>(&other->image), static_cast<Resource*>(&other->color),
                                 static_cast<Resource*>(&other->depth)})
            if (currentRegistry->resources.contains(record->name) &&
                currentRegistry->resources.at(record->name) == record)
                registryRemove(record);
    for (Project* drawn : earlier)
    {
        LayerRecords& records = recordsOf(drawn);
        for (Resource* record : {static_cast<Resource*>(&records.image), static_cast<Resource*>(&records.color),
                                 static_cast<Resource*>(&records.depth)})
        {
            registryInsert(record->name, record);
            registryNotifyModified(record);
        }
    }

    if (!state)
        state = deferredCreateLayerState();
    currentDeferredState = state;
    project->layerState = state;
    state->historyValid = owner == project->name;
    owner = project->name;
    // Generators that read what the frame makes later (a capture, the voxel grid, a factor's block, a texture
    // generator's output) read the frame before in this state: in its first shown frame there, they read what this
    // moment makes.
    if (!forcedFrame && (!state->historyValid || afterForcedFrame))
    {
        primeLayerScene(step);
        uiRemoveRequestsForProject(project);
    }
    renderLayerScene(step);
}

double secondsSinceStart()
{
    static const auto start = std::chrono::steady_clock::now();
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count()) /
           1000.0;
}

// The step of one shown frame: the recorder's fixed rate, else the nominal 60 a second.
float frameStep() { return engineClock.fixedStep ? 1.0f / engineClock.fps : 1.0f / 60.0f; }
} // namespace

size_t layerStateCount() { return layerStates.size(); }

void releaseLayerStates()
{
    for (DeferredRendererState* state : layerStates)
        deferredDestroyLayerState(state);
    layerStates.clear();
    layerOwners.clear();
    deferredDestroyLayerState(previewState);
    previewState = nullptr;
    previewOwner.clear();
}

void renderContextClear(RenderContext* context) { memset(static_cast<void*>(context), 0, sizeof(RenderContext)); }

void renderLayers(const RenderSize&, float time)
{
    Timestep step;
    // A forced frame passes no time and leaves the restart to the next shown frame, which steps by one frame, as
    // every later frame does, so that what is simulated or rebuilt each frame (emitters, trails) shows from then on.
    const float previous = !restart ? previousTime : forcedFrame ? time : time - frameStep();
    restart = forcedFrame;
    step.time = time;
    step.rewound = previous > time;
    step.delta = step.rewound ? 0.0f : time - previous;
    previousTime = time;
    renderFrameNumber++;

    for (Project* project : projectList)
        project->layerState = nullptr;
    cachedTextureReleaseAll();
    uiClearRequests();

    const Sequence* sequence = sequenceGet();
    const bool fromTime = sequence->export_time_to_global || cmdArgPresent("-record");
    // A time on a frame's start is that frame, though single-precision seconds cannot hold it exactly.
    const double tick = timelineFramesAt(time, 100);
    const std::vector<Project*> active = activeProjectsAt(fromTime ? int32_t(std::floor(tick)) : timeline_frame);
    while (layerStates.size() < active.size())
        layerStates.push_back(nullptr);
    layerOwners.resize(layerStates.size());
    // A project that drew at another position in the previous frame takes its state along: it keeps its own
    // history there. A project new to the layers gets what its position holds, no other active project's state.
    for (size_t i = 0; i < active.size(); ++i)
    {
        const auto owned = std::find(layerOwners.begin(), layerOwners.end(), active[i]->name);
        if (owned == layerOwners.end())
            continue;
        const auto from = size_t(owned - layerOwners.begin());
        std::swap(layerOwners[i], layerOwners[from]);
        std::swap(layerStates[i], layerStates[from]);
    }

    for (size_t i = 0; i < active.size(); ++i)
    {
        Project* project = active[i];
        drawProject(project, std::span(active).first(i), layerStates[i], layerOwners[i], step, tick);
        if (i + 1 < active.size())
        {
            LayerRecords& records = recordsOf(project);
            TextureHandle* colour = publishedImage();
            TextureHandle* depth = layerStates[i]->depth[layerStates[i]->side];
            records.image.color = colour;
            records.image.depth = depth;
            cameraCopy(&records.camera, &layerStates[i]->camera);
            records.image.camera = &records.camera;
            records.color.texture = colour;
            records.depth.texture = depth;
        }
    }
    for (size_t i = active.size(); i < layerOwners.size(); ++i)
        layerOwners[i].clear();

    // The editor's picture of the previewed project where no layer draws it; what the frame leaves current stays
    // the production's.
    Project* previewed = startupOptions.mode == AppMode::Editor ? previewedProject() : nullptr;
    if (previewed && !active.empty() && std::find(active.begin(), active.end(), previewed) == active.end())
    {
        drawProject(previewed, {}, previewState, previewOwner, step, tick);
        projectMakeCurrent(active.back());
        currentDeferredState = layerStates[active.size() - 1];
    }
    else
        previewOwner.clear();
    afterForcedFrame = forcedFrame;
}

bool RenderFrame(float time, bool forced)
{
    // Music that ends before the production would otherwise leave its last picture standing for good.
    if (startupOptions.mode != AppMode::Editor && (time > kProductionEnd || musicEnded()) && !forced)
    {
        printf("Finished!\n");
        return true;
    }
    if (forced)
        restart = true;
    forcedFrame = forced;
    {
        GpuTimestampScope scope("RenderFrame", true);
        renderLayers(layerRenderSize, time);
    }
    fbMakeCurrent(nullptr);
    if (engineClock.fixedStep)
        engineClock.frameCounter++;
    return false;
}

void onFrame()
{
    float t = engineTime(1.0f);
    if (const std::optional<double> timeline = timelineTimeSeconds())
        t = float(*timeline);
    System::Timer::timerFrameBegin();
    if (RenderFrame(t, false))
        appQuit = true;
    if (startupOptions.mode == AppMode::Editor)
    {
        const double now = secondsSinceStart();
        if (hotReloadEnabled && now - lastPoll > 0.01)
        {
            resUpdateAll();
            lastPoll = now;
        }
        UpdateBackups(projectList);
    }
    else if (double(t) > kHardStop)
    {
        // Frames already recorded are written; the saves are skipped, as the hard stop has always done.
        recorderWaitForFrames();
        exit(recorderFrameWriteFailed() ? kExitFrameNotWritten : 0);
    }
}

bool prewarmProjects()
{
    bool published = false;
    const std::vector<Project*> projects = projectList;
    std::vector<int32_t> starts;
    for (Project* project : projects)
    {
        const SequenceRow& row = Sequencer::GetSequenceItemForProject(sequenceGet(), project);
        starts.push_back(row.ranges.empty() ? 0 : row.ranges.front().start);
    }
    export_variables = true;
    sync_to_audio = true;
    sequenceGet()->export_time_to_global = true;
    hotReloadEnabled = false;
    // The layer positions the production uses get their states now, not in the frame a project first needs one.
    const size_t positions = mostProjectsActiveAtOnce();
    while (layerStates.size() < positions)
        layerStates.push_back(deferredCreateLayerState());
    printf("Prewarming fx. %d frames....\n", int(projects.size()));
    for (int32_t start : starts)
        printf("  . %d\n", start);
    for (int32_t start : starts)
    {
        if (appCloseRequested())
            break;
        printf("Prewarming fx.... %d\n", start);
        LOG_ERROR("main", 356, "Prewarming fx.... %d\\n", start);
        for (float seconds : {1.0f, 10.0f})
        {
            if (appCloseRequested())
                break;
            RenderFrame(float(start) / 100.0f + seconds, true);
            published = published || publishedImage();
            // Each warm-up frame is a frame of its own on the device, as in the main loop (its rings and
            // descriptor pools turn over), but shown nowhere.
            SubmitRootCommandBuffer();
            txtFinishFrameReadBacks();
            GFXAPI::GetDeviceContext().beginNextFrame();
        }
    }
    // The show starts once the warm-up has run: left queued, it would hold back the first frame while the music
    // already plays.
    VK_REPORT(vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device()));
    return published;
}

void startShowTime(AppMode mode)
{
    hotReloadEnabled = false;
    export_variables = true;
    Sequence* sequence = sequenceGet();
    if (mode == AppMode::Recorder)
    {
        sync_to_audio = false;
        sequence->export_time_to_global = false;
        LOG_INFO("System::Timer::timerIndependentTiming", 126, "Enabled framenumber based timers");
        timeEnableFixedStep(60.0f);
        return;
    }
    sync_to_audio = true;
    sequence->export_time_to_global = true;
    if (!appCloseRequested())
        musicStart();
    if (!audio_loaded)
        timeResetAtNextRead();
}
