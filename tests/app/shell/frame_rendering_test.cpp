#include "app/loaded_projects.h"
#include "app/shell/backups.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/frame_rendering_testing.h"
#include "app/shell/main_loop.h"
#include "app/shell/project_loading.h"
#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/project.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_pool.h"
#include "gpu_test_device.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "system/vulkan/vulkan_device.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// A root component that records what the layer renderer hands it and what its registry holds meanwhile.
struct Recorder : EngineComponent
{
    explicit Recorder(const std::string& name) : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr)
    {
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    bool IsOnDemand() override { return false; }
    void Process(RenderList* list, Timestep t) override
    {
        steps.push_back(t);
        std::string names;
        for (const auto& [name, record] : currentRegistry->resources)
            if (name.starts_with("layer/"))
                names += name + ";";
        layerRecordsSeen.push_back(names);
        historyValid.push_back(currentDeferredState && currentDeferredState->historyValid);
        sides.push_back(currentDeferredState ? currentDeferredState->side : -1);
        if (fill)
            fillOnDevice();
        if (borrows)
            borrowed.push_back(cachedTextureAcquire(24, 12, Rgba16F));
        if (pushes)
            list->functions.push_back({[this](Camera*, Timestep) { functionRuns++; }, this, {}, *pushes});
    }
    // Fills the buffer `fill` with the number of frames seen so far, on the device.
    void fillOnDevice()
    {
        RenderContext context;
        BeginRenderTransfer(context);
        const VkCommandBuffer commands = recordingCommandBuffer(context);
        vkCmdFillBuffer(commands, gpubufferLookup(fill->id).buffer, 0, fill->size, uint32_t(steps.size()));
        auto toHost = vkInit<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                             nullptr, 0, nullptr);
        EndRender(context);
    }
    CvarTreeNode branch;
    GpuBufferHandle* fill = nullptr;
    bool borrows = false;              // a scratch texture each run
    std::optional<PrimingNeed> pushes; // a function item each run
    int32_t functionRuns = 0;
    std::vector<TextureHandle*> borrowed;
    std::vector<Timestep> steps;
    std::vector<std::string> layerRecordsSeen;
    std::vector<bool> historyValid;
    std::vector<int32_t> sides;
};

class FrameRenderingTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // No projects, save callbacks or backups yet and an empty timeline, whatever earlier tests left.
        projectReset();
        backupsReset();
        sequenceReset();
        startupOptions.mode = mode;
        dataSetBasePath((dir.path.string() + "/").c_str());
        renderSize = {32, 16};
        registryInstallFactory();
        // The shared targets are made once, as at start-up: making them again would drop the last ones.
        if (!deferredShared.emissive)
            deferredInit();
    }
    void TearDown() override
    {
        releaseProjects();
        GpuTest::TearDown();
    }
    Project* addProject(const std::string& name)
    {
        Project* project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
        return project;
    }
    // A project whose graph is one recorder.
    std::pair<Project*, Recorder*> addRecordedProject(const std::string& name)
    {
        Project* project = addProject(name);
        auto* recorder = new Recorder(name);
        project->components = {recorder};
        return {project, recorder};
    }

    AppMode mode = AppMode::Player;
    ScopedTempDir dir;
};
} // namespace

TEST_F(FrameRenderingTest, ProductionEndsAfter295SecondsAndTimestepsFollowTheClock)
{
    Project* project = addProject("intro");
    auto* recorder = new Recorder("recorder");
    project->components = {recorder};

    const std::string console = capturedLog(
        [&]
        {
            EXPECT_FALSE(RenderFrame(295.0f, false));
            EXPECT_TRUE(RenderFrame(295.01f, false));
            EXPECT_FALSE(RenderFrame(300.0f, true)) << "forced frames never end the run";
        });
    EXPECT_NE(console.find("Finished!\n"), std::string::npos);
    // The project's first frame at its position runs the layer twice (the first run primes what later runs read);
    // a forced frame runs it once.
    ASSERT_EQ(recorder->steps.size(), 3u) << "the end frame renders nothing";
    EXPECT_EQ(recorder->steps[2].delta, 0.0f) << "a forced frame restarts the delta";

    RenderFrame(10.0f, false); // the first frame after a forced one is primed too
    RenderFrame(10.5f, false);
    RenderFrame(4.0f, false);
    ASSERT_EQ(recorder->steps.size(), 7u);
    EXPECT_FALSE(recorder->steps[5].rewound);
    EXPECT_FLOAT_EQ(recorder->steps[5].delta, 0.5f);
    EXPECT_TRUE(recorder->steps[6].rewound);
    EXPECT_EQ(recorder->steps[6].delta, 0.0f);
    // Priming takes no history; the frame after it keeps what the position held (the forced frame's picture) and
    // draws into the side its priming drew into, the other one holding that history.
    EXPECT_EQ(recorder->historyValid, (std::vector<bool>{false, false, true, false, true, true, true}));
    const std::vector<int32_t>& sides = recorder->sides;
    EXPECT_EQ(sides[0], sides[1]);
    EXPECT_NE(sides[1], sides[2]);
    EXPECT_EQ(sides[3], sides[4]);
    EXPECT_NE(sides[4], sides[5]);
}

// Without music that can play, the player's clock starts with its first shown frame, as the music would: however long
// the warm-up took, the show begins at frame 0 and ends at its length after that frame.
TEST_F(FrameRenderingTest, WithoutMusicThePlayersClockStartsWithTheFirstFrame)
{
    auto [project, recorder] = addRecordedProject("show");
    audio_track_name = "missing.wav";
    engineClock = EngineClock{};
    timeReset();
    prewarmProjects();
    engineClock.base -= 20.0; // a warm-up 20 seconds slower still
    startShowTime(AppMode::Player);
    ASSERT_FALSE(audio_loaded);

    const size_t warmUpSteps = recorder->steps.size();
    onFrame();
    ASSERT_GT(recorder->steps.size(), warmUpSteps);
    EXPECT_EQ(recorder->steps.back().time, 0.0f) << "the first shown frame is frame 0";

    // The clock held at moments after the first frame: the show ends once its length has passed.
    const double firstFrame = engineClock.now;
    engineClock.paused = 1;
    const std::pair<double, bool> moments[] = {{294.9, false}, {295.1, true}};
    for (const auto& [after, ends] : moments)
    {
        engineClock.now = firstFrame + after;
        appQuit = false;
        const std::string console = capturedLog([] { onFrame(); });
        EXPECT_EQ(appQuit, ends) << after << " s after the first frame";
        EXPECT_EQ(console.find("Finished!") != std::string::npos, ends) << after;
    }
    appQuit = false;
    musicReset();
    hotReloadEnabled = true;
    export_variables = false;
    engineClock = EngineClock{};
}

TEST_F(FrameRenderingTest, LaterLayersSeeTheRecordsOfEarlierOnes)
{
    auto [a, first] = addRecordedProject("A");
    auto [b, second] = addRecordedProject("B");
    Sequence* sequence = sequenceGet();
    sequence->export_time_to_global = true;
    sequence->RowForProject(a).ranges = {{0, 300}};
    sequence->RowForProject(b).ranges = {{0, 300}};

    RenderFrame(1.0f, false);
    ASSERT_EQ(second->layerRecordsSeen.size(), 2u) << "a layer new at its position is primed, then drawn";
    EXPECT_EQ(second->layerRecordsSeen[0], "layer/A;layer/A/color;layer/A/depth;");
    EXPECT_EQ(second->layerRecordsSeen[1], "layer/A;layer/A/color;layer/A/depth;");
    EXPECT_EQ(first->layerRecordsSeen[0], "") << "the first layer sees no layer records";
    RenderFrame(1.1f, false);
    ASSERT_EQ(first->layerRecordsSeen.size(), 3u);
    EXPECT_EQ(first->layerRecordsSeen[2], "") << "and keeps seeing none in later frames";

    // B alone: it renders first and publishes nothing.
    sequence->RowForProject(a).ranges = {{500, 600}};
    RenderFrame(1.2f, false);
    EXPECT_EQ(second->layerRecordsSeen.back(), "");
}

// The first frame shown after a restart (the start, or the warm-up's forced frames) passes one frame's time, as
// every later frame does; forced frames and its priming run pass none.
TEST_F(FrameRenderingTest, TheFirstShownFrameAfterARestartStepsByOneFrame)
{
    auto [project, recorder] = addRecordedProject("stepped");
    const EngineClock kept = engineClock;
    const struct
    {
        int32_t fixedStep;
        float fps;
        std::vector<std::pair<float, bool>> frames; // time, forced
        std::vector<float> deltas;                  // of every run the recorder saw, primings included
    } table[] = {
        {1, 60.0f, {{0.0f, false}, {1.0f / 60.0f, false}}, {0.0f, 1.0f / 60.0f, 1.0f / 60.0f}},
        {1, 25.0f, {{2.0f, true}, {3.0f, true}, {0.5f, false}}, {0.0f, 0.0f, 0.0f, 0.04f}},
        {0, 25.0f, {{7.0f, true}, {7.25f, false}, {7.5f, false}}, {0.0f, 0.0f, 1.0f / 60.0f, 0.25f}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.fps);
        engineClock.fixedStep = row.fixedStep;
        engineClock.fps = row.fps;
        recorder->steps.clear();
        RenderFrame(100.0f, true); // a restart, whatever the row before left
        recorder->steps.clear();
        for (const auto& [time, forced] : row.frames)
            RenderFrame(time, forced);
        std::vector<float> deltas;
        for (const Timestep& step : recorder->steps)
        {
            deltas.push_back(step.delta);
            EXPECT_FALSE(step.rewound);
        }
        ASSERT_EQ(deltas.size(), row.deltas.size());
        for (size_t i = 0; i < deltas.size(); ++i)
            EXPECT_NEAR(deltas[i], row.deltas[i], 1e-6f) << "run " << i;
    }
    engineClock = kept;
}

// A priming run gives back the scratch textures it borrowed, so that the frame draws into them, not into a second
// set; what the layers before it borrowed stays theirs.
TEST_F(FrameRenderingTest, PrimingGivesBackWhatItBorrowsFromTheScratchPool)
{
    auto pooled = []
    {
        return std::count_if(cachedTexturePool.begin(), cachedTexturePool.end(),
                             [](const CachedTextureEntry& entry)
                             { return entry.texture->width == 24 && entry.texture->height == 12; });
    };
    auto [a, first] = addRecordedProject("borrowing first");
    auto [b, second] = addRecordedProject("borrowing second");
    first->borrows = second->borrows = true;
    Sequence* sequence = sequenceGet();
    sequence->export_time_to_global = true;
    sequence->RowForProject(a).ranges = {{0, 300}};
    sequence->RowForProject(b).ranges = {{0, 300}};
    const auto before = pooled();

    RenderFrame(1.0f, false); // both new at their positions: each primed, then drawn
    ASSERT_EQ(first->borrowed.size(), 2u);
    ASSERT_EQ(second->borrowed.size(), 2u);
    EXPECT_EQ(first->borrowed[1], first->borrowed[0]) << "the frame draws where its priming drew";
    EXPECT_EQ(second->borrowed[1], second->borrowed[0]);
    EXPECT_NE(second->borrowed[1], first->borrowed[1]) << "the first layer's texture stays its own";
    const auto needed = std::max<decltype(before)>(before, 2); // one a layer
    EXPECT_EQ(pooled(), needed);
    RenderFrame(1.1f, false);
    EXPECT_EQ(pooled(), needed);
}

// The warm-up makes a state for every layer position the production uses, so that the frame in which a second
// project first comes in makes none.
TEST_F(FrameRenderingTest, TheWarmUpMakesTheStatesOfEveryLayerPosition)
{
    auto [a, first] = addRecordedProject("A");
    auto [b, second] = addRecordedProject("B");
    auto [c, third] = addRecordedProject("C");
    Sequence* sequence = sequenceGet();
    // Never together in a warm-up frame (each project's start plus 1 and 10 seconds); A and B together from 1.5 s.
    sequence->RowForProject(a).ranges = {{0, 160}};
    sequence->RowForProject(b).ranges = {{150, 400}};
    sequence->RowForProject(c).ranges = {{2000, 2100}};
    releaseLayerStates();
    capturedLog([] { prewarmProjects(); });
    hotReloadEnabled = true;
    sync_to_audio = false;
    export_variables = false;
    EXPECT_EQ(layerStateCount(), 2u);
    const size_t drawn = second->sides.size();
    RenderFrame(1.55f, false);
    ASSERT_GT(second->sides.size(), drawn) << "B drew beside A";
    EXPECT_EQ(layerStateCount(), 2u);
}

// A priming run makes what the generators make: work for the picture alone waits for the frame.
TEST_F(FrameRenderingTest, APrimingRunLeavesOutTheFunctionsForThePictureAlone)
{
    auto [project, recorder] = addRecordedProject("functions");
    for (const auto& [need, runs] :
         {std::pair{PrimingNeed::Run, 2}, {PrimingNeed::RunWithSurfaces, 2}, {PrimingNeed::Skip, 1}})
    {
        SCOPED_TRACE(int32_t(need));
        recorder->pushes = need;
        recorder->functionRuns = 0;
        RenderFrame(100.0f, true); // the next frame is primed
        recorder->functionRuns = 0;
        RenderFrame(100.1f, false);
        EXPECT_EQ(recorder->functionRuns, runs);
        RenderFrame(100.2f, false);
        EXPECT_EQ(recorder->functionRuns, runs + 1) << "a frame after the first runs every function once";
    }
}

// A layer position's images and camera are a project's previous frame only when that project drew in the frame
// before: a project that moves to another position takes its state along, one new to the layers takes none.
TEST_F(FrameRenderingTest, HistoryHoldsWhileTheSameProjectDrewInTheFrameBefore)
{
    auto [a, first] = addRecordedProject("A");
    auto [b, second] = addRecordedProject("B");
    Sequence* sequence = sequenceGet();
    sequence->export_time_to_global = true;
    struct Frame
    {
        int32_t aEnd, bStart; // A's range starts at 0, B's ends at 1000
        float time;
        // What each project's layer saw in this frame, a run each (empty: not active). A layer new at its position
        // runs twice: it is primed, then drawn.
        std::vector<bool> a, b;
    };
    const std::vector<bool> primed = {false, false};
    const Frame frames[] = {
        {300, 200, 1.0f, primed, {}},     // A alone, on a new position
        {300, 200, 1.5f, {true}, {}},     // A again
        {300, 200, 2.5f, {true}, primed}, // B comes in behind A, on a new position
        {300, 200, 2.6f, {true}, {true}}, // both again
        {300, 200, 3.5f, {}, {true}},     // A ends: B moves to A's position with its own state
        {300, 200, 3.6f, {}, {true}},
        {500, 200, 3.7f, primed, {true}}, // A back in front: B moves behind it, A gets the other state
        {500, 200, 4.0f, {true}, {true}},
        {500, 450, 6.0f, {}, {true}},     // B alone after a frame with both
        {500, 350, 4.0f, primed, {true}}, // time back: A new again, B drew in the frame before
        {500, 2000, 4.1f, {true}, {}},    // B idle a frame
        {500, 350, 4.2f, {true}, primed}, // and back: nothing kept
    };
    std::map<const Project*, const void*> stateBefore;
    for (const Frame& frame : frames)
    {
        SCOPED_TRACE(frame.time);
        sequence->RowForProject(a).ranges = {{0, frame.aEnd}};
        sequence->RowForProject(b).ranges = {{frame.bStart, 1000}};
        first->historyValid.clear();
        second->historyValid.clear();
        RenderFrame(frame.time, false);
        EXPECT_EQ(first->historyValid, frame.a);
        EXPECT_EQ(second->historyValid, frame.b);
        for (const auto& [project, seen] : {std::pair{a, &frame.a}, std::pair{b, &frame.b}})
        {
            if (seen->size() == 1)
            {
                EXPECT_EQ(project->layerState, stateBefore[project]) << project->name << " keeps its own state";
            }
            stateBefore[project] = project->layerState;
        }
    }
}

TEST_F(FrameRenderingTest, PrewarmRendersEachProjectNearItsStartAndTheDeviceRunsItBeforeTheShow)
{
    auto [a, first] = addRecordedProject("A");
    auto [b, second] = addRecordedProject("B");
    Sequence* sequence = sequenceGet();
    sequence->RowForProject(a).ranges = {{0, 2000}};
    sequence->RowForProject(b).ranges = {{2200, 4400}};
    // Large enough that the device is still at it for a while after the work is handed over.
    second->fill = gpubufferCreateStaging("prewarm fill", 256u << 20);

    const std::string console = capturedLog([] { prewarmProjects(); });
    // Read at once, without waiting: the last warm-up frame's fill must be done when the warm-up returns.
    const GpuBufferRecord& filled = gpubufferLookup(second->fill->id);
    const uint32_t* words = static_cast<const uint32_t*>(filled.mapped);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[filled.size / 4 - 1], 2u) << "the warm-up's work ran before the show";
    gpubufferRelease(second->fill);
    EXPECT_NE(console.find("Prewarming fx. 2 frames....\n  . 0\n  . 2200\n"), std::string::npos) << console;
    auto times = [](const Recorder* recorder)
    {
        std::vector<float> seconds;
        for (const Timestep& step : recorder->steps)
        {
            seconds.push_back(step.time);
            EXPECT_EQ(step.delta, 0.0f) << "every warm-up frame restarts the delta";
        }
        return seconds;
    };
    EXPECT_EQ(times(first), (std::vector<float>{1.0f, 10.0f}));
    EXPECT_EQ(times(second), (std::vector<float>{23.0f, 32.0f}));
    EXPECT_FALSE(hotReloadEnabled);

    EXPECT_TRUE(rootContext == nullptr || rootContext->commandBuffer == VK_NULL_HANDLE) << "nothing left unsubmitted";
    hotReloadEnabled = true;
    export_variables = false;
    sync_to_audio = false;
}

TEST_F(FrameRenderingTest, ProjectWithoutGraphGetsTheDefaultSceneAndBackupsRedirectLoading)
{
    mode = AppMode::Editor;
    SetUp();
    globalProject = projectCreate("global");
    Project* intro = addProject("intro");
    Project* outro = addProject("outro");
    writeTextFile(dir.path / "projects/outro/backup_202401010000/graph.json", "[]");
    const std::string log = capturedLog([&] { delete ProjectLoading(1920, 1080); });
    EXPECT_EQ(currentProject, outro) << "the project current before loading is current again";
    EXPECT_NE(log.find("------------ Loading Graph for projects/intro/graph.json --------------------------"),
              std::string::npos);
    EXPECT_NE(log.find("The default scene has no scene player"), std::string::npos) << log;
    EXPECT_NE(intro->registry->resources.count("global/null_object"), 0u);
    EXPECT_NE(outro->registry->resources.count("global/null_object"), 0u);

    EXPECT_EQ(latestBackupFolder("projects/outro"), "projects/outro/backup_202401010000");
    EXPECT_EQ(latestBackupFolder("projects/intro"), "projects/intro");
}

TEST_F(FrameRenderingTest, BackupsKeepTheFiveNewestAndTouchNothingElse)
{
    const fs::path folder = dir.path / "projects/intro";
    for (int minute = 0; minute < 6; ++minute)
        fs::create_directories(folder / ("backup_20240101000" + std::to_string(minute)));
    fs::create_directories(folder / "backup");
    writeTextFile(folder / "backup_x", "a file");
    fs::create_directories(dir.path / "elsewhere/backup_190001010000");
    fs::create_directory_symlink(dir.path / "elsewhere", folder / "backup_000000000000");

    pruneBackups(folder.string());
    EXPECT_FALSE(fs::exists(folder / "backup_202401010000"));
    for (int minute = 1; minute < 6; ++minute)
        EXPECT_TRUE(fs::exists(folder / ("backup_20240101000" + std::to_string(minute))));
    EXPECT_TRUE(fs::exists(folder / "backup"));
    EXPECT_TRUE(fs::exists(folder / "backup_x"));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere/backup_190001010000")) << "links are not followed";

    // A pass within the same minute as the previous one writes nothing new.
    Project* intro = addProject("intro");
    int saves = 0;
    addSaveCallback([&] { ++saves; });
    backupsSetInterval(0.0);
    UpdateBackups({intro});
    EXPECT_EQ(saves, 1);
    for (int ahead = 0; ahead < 2; ++ahead) // this minute's folder exists; so does the next one's
    {
        char stamp[64];
        const time_t when = time(nullptr) + ahead * 60;
        tm local{};
        localtime_r(&when, &local);
        strftime(stamp, sizeof(stamp), "%Y%m%d%H%M", &local);
        fs::create_directories(folder / (std::string("backup_") + stamp));
    }
    const std::string log = capturedLog([&] { UpdateBackups({intro}); });
    EXPECT_EQ(saves, 1) << "a folder that exists already is not written again";
    EXPECT_NE(log.find("No new backup of <projects/intro>: <projects/intro/backup_"), std::string::npos) << log;
    EXPECT_NE(log.find("> was made in this minute already, and backups are named by the minute"), std::string::npos);
    EXPECT_EQ(intro->path, "projects/intro");
}

// The editor's timeline sets the engine clock back whenever it loops; backups follow the wall clock instead.
TEST_F(FrameRenderingTest, BackupsArePacedByWallTimeWhateverTheTimelineDoes)
{
    Project* intro = addProject("intro");
    int saves = 0;
    addSaveCallback([&] { ++saves; });
    timeReset();
    timeSet(1000.0f);
    UpdateBackups({intro});
    EXPECT_EQ(saves, 0) << "the first backup is due 180 seconds after start";
    backupsSetInterval(0.0);
    timeSet(0.0f);
    UpdateBackups({intro});
    EXPECT_EQ(saves, 1) << "due, with the timeline back at its start";
}

// An editor is backed up when the user edits, but an idle one, paused or playing on, does not replace older
// states: the play position and the values the timeline drives at it are no change. A pass that makes no backup
// says so at most once a minute, and announces none.
TEST_F(FrameRenderingTest, BackupsAreWrittenOnlyWhenTheProjectDiffersFromItsLatestBackup)
{
    // One component: "position" keyed (its track on or off), "scale" not, and a camera rig at the keyed position
    // while it follows its camera (not detached).
    const auto graph = [](float position, float scale, bool detached)
    {
        const std::string at = std::to_string(position);
        return "{\"components\": [{\"uuid\": 1002, \"variables\": {\"branch_name\": \"c\", \"children\": ["
               "{\"branch_name\": \"t\", \"variables\": [{\"name\": \"position\", \"uuid\": 2001, \"value\": "
               "{\"v\": " +
               at + "}}, {\"name\": \"scale\", \"value\": {\"v\": " + std::to_string(scale) +
               "}}]}, {\"branch_name\": \"controller\", \"variables\": [{\"name\": \"position\", \"value\": {\"x\": " +
               at + "}}, {\"name\": \"detached\", \"value\": {\"v\": " + (detached ? "1.0" : "0.0") + "}}]}]}}]}";
    };
    const auto sequencer = [](int frame, bool active)
    {
        return "{\"components\": [{\"uuid\": 1002, \"cvars\": [{\"uuid\": 2001, \"active\": " +
               std::string(active ? "true" : "false") +
               ", \"keyframes\": [{\"frame\": 0, \"v0\": 0.0}, {\"frame\": 1000, \"v0\": 10.0}]}]}], "
               "\"global\": {\"frame_current\": " +
               std::to_string(frame) + ", \"loop_enabled\": true}}";
    };
    constexpr int kPasses = 6; // more than the backups kept
    const struct
    {
        const char* what;
        float positionStep, scaleStep; // per pass
        int frameStep;
        bool active;   // the track of "position"
        bool detached; // the rig
        bool made;
    } cases[] = {
        {"an idle editor, paused", 0.0f, 0.0f, 0, true, false, false},
        {"an idle editor, playing on", 0.5f, 0.0f, 5, true, false, false},
        {"an edit of a value the timeline does not drive", 0.0f, 1.0f, 0, true, false, true},
        {"a value whose track is off is the user's", 0.5f, 0.0f, 5, false, false, true},
        {"so is the place of a rig the user took from its camera", 0.5f, 0.0f, 5, true, true, true},
    };
    const fs::path folder = dir.path / "projects/intro";
    Project* intro = addProject("intro");
    std::string graphText, sequencerText;
    addSaveCallback(
        [&]
        {
            writeTextFile(dataFullPathStr(currentProject->GraphPath()), graphText);
            writeTextFile(dataFullPathStr(currentProject->SequencerPath()), sequencerText);
        });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        backupsReset();
        backupsSetInterval(0.0);
        fs::remove_all(folder);
        // The newest backup holds the state before the editor went idle.
        for (int minute = 0; minute < 5; ++minute)
        {
            const fs::path backup = folder / ("backup_20240101000" + std::to_string(minute));
            writeTextFile(backup / "graph.json", graph(1.0f, float(minute - 3), c.detached));
            writeTextFile(backup / "sequencer.json", sequencer(100, c.active));
        }
        const std::string log = capturedLog(
            [&]
            {
                for (int pass = 1; pass <= kPasses; ++pass)
                {
                    graphText =
                        graph(1.0f + float(pass) * c.positionStep, 1.0f + float(pass) * c.scaleStep, c.detached);
                    sequencerText = sequencer(100 + pass * c.frameStep, c.active);
                    UpdateBackups({intro});
                }
            });
        std::vector<std::string> backups;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            backups.push_back(entry.path().filename().string());
        std::sort(backups.begin(), backups.end());
        ASSERT_EQ(backups.size(), 5u) << "nothing left aside";
        EXPECT_EQ(backups.back() != "backup_202401010004", c.made);
        EXPECT_EQ(backups.front() != "backup_202401010000", c.made) << "pruned only after a backup";
        EXPECT_EQ(log.find("Creating projects backup...") != std::string::npos, c.made) << log;
        // Once, or twice when the minute turned during the passes.
        const std::string skip = c.made ? "was made in this minute already" : "is unchanged since its latest backup";
        size_t skips = 0;
        for (size_t at = log.find(skip); at != std::string::npos; at = log.find(skip, at + 1))
            ++skips;
        EXPECT_GE(skips, 1u) << log;
        EXPECT_LE(skips, 2u) << log;
    }
}

// What the saves write in place of a file the project could not read is no copy of the user's: a backup leaves it
// out, so that loading the backup keeps the project's own file.
TEST_F(FrameRenderingTest, ABackupLeavesOutTheFilesTheProjectCouldNotRead)
{
    Project* intro = addProject("intro");
    fileKeepUnreadable(dataFullPathStr("projects/intro/sequencer.json"));
    addSaveCallback(
        [&]
        {
            for (const std::string& path : {currentProject->GraphPath(), currentProject->SequencerPath()})
                writeTextFile(dataFullPathStr(path), "{}");
        });
    backupsSetInterval(0.0);
    const std::string log = capturedLog([&] { UpdateBackups({intro}); });
    const std::string latest = latestBackupFolder("projects/intro");
    ASSERT_NE(latest, "projects/intro");
    EXPECT_TRUE(fs::exists(dataFullPathStr(latest + "/graph.json")));
    EXPECT_FALSE(fs::exists(dataFullPathStr(latest + "/sequencer.json")));
    EXPECT_NE(log.find("The backup leaves out sequencer.json: <projects/intro/sequencer.json> could not be read"),
              std::string::npos)
        << log;
}

// A backup is renamed into place only when every file in it was written; otherwise it is removed and no older one
// is pruned. Each file in it is as private as the project's own file it copies.
TEST_F(FrameRenderingTest, ABackupIsWholeOrNotMadeAndAsPrivateAsTheFilesItCopies)
{
    const fs::path folder = dir.path / "projects/intro";
    const struct
    {
        const char* what;
        mode_t mode; // of the project's own graph
        bool fails;  // the graph's write fails, as on a full disk
    } cases[] = {
        {"a write that fails", 0644, true},
        {"a private project", 0600, false},
        {"a project its group may read", 0640, false},
    };
    Project* intro = addProject("intro");
    std::string graph;
    addSaveCallback([&] { fileWriteReplace(dataFullPathStr(currentProject->GraphPath()), graph); });
    backupsSetInterval(0.0);
    const mode_t umaskBefore = umask(022);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        for (int minute = 0; minute < 5; ++minute)
            writeTextFile(folder / ("backup_20240101000" + std::to_string(minute)) / "graph.json", "{}");
        writeTextFile(folder / "graph.json", "{}");
        ASSERT_EQ(chmod((folder / "graph.json").c_str(), c.mode), 0);
        graph = std::string("{\"made\": \"") + c.what + "\"}";
        const FileWriteCalls calls = fileWriteCalls;
        if (c.fails)
            fileWriteCalls.write = [](int, const void*, size_t) -> ssize_t
            {
                errno = ENOSPC;
                return -1;
            };
        const std::string log = capturedLog([&] { UpdateBackups({intro}); });
        fileWriteCalls = calls;

        std::vector<fs::path> backups;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".backup_")) << entry.path();
            if (entry.path().filename().string().starts_with("backup_"))
                backups.push_back(entry.path());
        }
        std::sort(backups.begin(), backups.end());
        ASSERT_EQ(backups.size(), 5u);
        for (const fs::path& backup : backups)
            EXPECT_TRUE(fs::is_regular_file(backup / "graph.json")) << backup;
        EXPECT_EQ(backups.front().filename() == "backup_202401010000", c.fails) << "pruned only after a backup";
        const size_t notMade = log.find("is not made: <" + dataFullPathStr("projects/intro/.backup_"));
        EXPECT_EQ(notMade != std::string::npos, c.fails) << log;
        if (c.fails)
        {
            EXPECT_NE(log.find("/graph.json> could not be written: No space left on device; the older backups are kept",
                               notMade),
                      std::string::npos)
                << log;
            continue;
        }
        EXPECT_EQ(readTextFile(backups.back() / "graph.json"), graph);
        struct stat status;
        ASSERT_EQ(stat((backups.back() / "graph.json").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
    }
    umask(umaskBefore);
}

TEST_F(FrameRenderingTest, BackupsAreWrittenAsideAndOnlyCompleteOnesAreLoaded)
{
    const fs::path folder = dir.path / "projects/intro";
    fs::create_directories(folder / ".backup_202001010000.tmp"); // left by a run that was killed
    Project* intro = addProject("intro");
    std::string writtenInto;
    addSaveCallback(
        [&]
        {
            writtenInto = currentProject->path;
            writeTextFile(dataFullPathStr(currentProject->GraphPath()), "{}");
        });
    backupsSetInterval(0.0);
    UpdateBackups({intro});
    ASSERT_TRUE(writtenInto.starts_with("projects/intro/.backup_") && writtenInto.ends_with(".tmp")) << writtenInto;
    EXPECT_FALSE(fs::exists(dir.path / writtenInto)) << "renamed when complete";
    EXPECT_FALSE(fs::exists(folder / ".backup_202001010000.tmp"));
    const std::string complete =
        "projects/intro/" + writtenInto.substr(strlen("projects/intro/."), strlen("backup_202001010000"));
    EXPECT_EQ(latestBackupFolder("projects/intro"), complete);

    // Newer folders that were cut short are passed over.
    writeTextFile(folder / "backup_209901010000/ui_state.json", "{}");
    writeTextFile(folder / "backup_209901010001/graph.json", "{}");
    writeTextFile(folder / "backup_209901010001/graph.json.tmp", "{");
    const std::string log = capturedLog([&] { EXPECT_EQ(latestBackupFolder("projects/intro"), complete); });
    EXPECT_NE(log.find("backup_209901010001> is incomplete and is not loaded"), std::string::npos) << log;
}
