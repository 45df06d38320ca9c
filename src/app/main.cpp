#include "app/cmdline.h"
#include "app/shell/backups.h"
#include "app/shell/component_types.h"
#include "app/shell/frame_recorder.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/main_loop.h"
#include "app/shell/project_loading.h"
#include "app/shell/run_endings.h"
#include "app/shell/window.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/data_files.h"
#include "core/exit_codes.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/renderer_window.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_texture.h"
#include "engine/api/indirect_args_builder.h"
#include "fx/scene/scene_player.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "scene/lwo_import.h"
#include "sequencer/sequence.h"
#include "shaders/shader_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>

namespace
{
// Tests shorten the time between two editor backups through QUORVANE_BACKUP_SECONDS (seconds, at most 180).
void shortenBackupIntervalFromEnvironment()
{
    const char* text = getenv("QUORVANE_BACKUP_SECONDS");
    if (!text)
        return;
    char* end = nullptr;
    const double seconds = strtod(text, &end);
    if (end != text && *end == '\0' && seconds >= 0.0 && seconds <= 180.0)
        backupsSetInterval(seconds);
}

// A standard descriptor the run was started without would be taken by the first file opened: the log's lines
// would then go into that file a second time as the console's.
void holdStandardDescriptorsOpen()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
}

// Why a project's warm-up published no picture.
std::string whyNoPicture(const Project& project)
{
    const std::string graph = project.GraphPath();
    std::error_code error;
    if (!std::filesystem::exists(dataFullPathStr(graph), error))
        return fmt::format("<{0}> does not exist", graph);
    return fmt::format("nothing in <{0}> outputs a picture", graph);
}
} // namespace

int main(int argc, char** argv)
{
    // The LWO importer runs as this program started again in its import-only mode.
    if (argc >= 2 && strcmp(argv[1], "-lwo_import") == 0)
        return lwoImporterMain(argc, argv);
    // Console lines must show as they happen, also when the output is a pipe.
    holdStandardDescriptorsOpen();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    appEndOnSignals();
    appEndOnLostDisplay();
    appEndOnOutOfMemory();
    // Tests make the memory of one texture run out.
    if (const char* texture = getenv("QUORVANE_FAIL_TEXTURE"))
        txtFailAllocationOf(texture);
    cmdArgSet(argc, argv);
    startupOptions = startupReadOptions();
    const AppMode mode = startupOptions.mode;
    if (mode != AppMode::Editor)
        logSetConsoleEcho(false);
    // Only the editor shows GPU timestamps.
    gpuProfilingEnabled = mode == AppMode::Editor;

    shellInstallComponentHooks();
    projectLoadingSetScenePlayerFactory([](const std::string& name, Scene* scene) -> EngineComponent*
                                        { return sceneplayerfx::CreateWithScene(name, scene); });
    if (!startupSwitchValuesGiven() || !startupSwitchesUsable() || !startupCreateProjects())
        return kExitStartRefused;
    dataSetBasePath(startupAssetFolder().c_str());
    if (!startupProjectFoldersConfined() || !startupDropMissingProjects())
        return kExitStartRefused;
    if (mode == AppMode::Editor)
        startupOpenEachProjectOnce();
    startupClaimProjectFolders();
    const RenderSize window = startupWindowSize();
    appWindow.width = window.width;
    appWindow.height = window.height;

    // Without a window there is nothing to run the loop on.
    if (!windowInit())
    {
        logErrorToStderr("main", __LINE__, "Cannot open the window%s%s", windowInitProblem().empty() ? "" : ": ",
                         windowInitProblem().c_str());
        return 1;
    }
    appWindow.onFrame = onFrame;
    if (mode == AppMode::Editor)
        appWindow.onClick = onEditorMouseClick;

    renderSize = {1920, 1080};
    lookupTexturesInstall();
    textureLoaderInstall();
    importLoadersInstall();
    lwoImporterSettings().program = "/proc/self/exe";
    timeReset();
    // The built-in programs compile on the task pool; each batch ends before the next log line of start-up.
    taskPoolStart();
    shaderProgramBatchBegin();
    deferredInit();
    IndirectArgsBuilder::Init();
    shaderProgramBatchEnd();
    LOG_INFO("main", 329, "Initialize quorvane...");
    shaderProgramBatchBegin();
    materialInitBuiltins();
    shaderProgramBatchEnd();
    // Material cvars find materials by name through the registry.
    cvarSetMaterialLookup({findMaterial, [](const Material* material) { return material->name; }});

    // The global cvars come from the last project of the list.
    CvarTreeLoad(fmt::format("{0}/variables.json", currentProject->path));
    projectKeepUnreadableCopies("variables.json");
    CvarTreePushBranch("globals");
    CvarTreePopBranch();

    const RenderSize* loaded = ProjectLoading(1920, 1080);
    layerRenderSize = *loaded;
    delete loaded;
    // A close while the projects load cuts their loading short: what stands in for the rest must not be saved. One
    // that came during the last step is seen here, before any frame.
    const bool loadedWhole = !appCloseRequested();
    // Frames of a default scene in place of the user's graph would be a failure reported as success.
    if (mode == AppMode::Recorder)
        for (const Project* project : projectList)
            if (fileIsKept(dataFullPathStr(project->GraphPath())))
            {
                LOG_ERROR("main", __LINE__, "Cannot record: <%s> could not be read", project->GraphPath().c_str());
                fprintf(stderr, "Cannot record: <%s> could not be read\n", project->GraphPath().c_str());
                return 10;
            }
    timeReset();
    backupsReset();
    shortenBackupIntervalFromEnvironment();
    // The player's and the recorder's timing choices hold for this run only: the saves keep the production's, also
    // those that record what the session began with, or a plain play would differ from its start.
    const bool loadedExportTime = sequenceGet()->export_time_to_global, loadedExportVariables = export_variables;
    auto withLoadedTiming = [&](const std::function<void()>& saves)
    {
        const bool runExportTime = sequenceGet()->export_time_to_global, runExportVariables = export_variables;
        if (mode != AppMode::Editor)
        {
            sequenceGet()->export_time_to_global = loadedExportTime;
            export_variables = loadedExportVariables;
        }
        saves();
        sequenceGet()->export_time_to_global = runExportTime;
        export_variables = runExportVariables;
    };
    addSaveCallback(saveVariablesCallback);
    auto exitSaves = [&] { withLoadedTiming([] { appRunExitSaves(projectList); }); };
    if (loadedWhole)
        appSetExitSaves(exitSaves);
    const bool warm = mode != AppMode::Editor || cmdArgPresent("-prewarm");
    const bool published = warm && !appCloseRequested() && prewarmProjects();
    if (mode == AppMode::Recorder && !published && !appCloseRequested())
    {
        // The loader's picture would stay for the whole run, and not one frame be written.
        std::string why;
        for (const Project* project : projectList)
            why += fmt::format("{0}project <{1}>: {2}", why.empty() ? "" : "; ", project->name, whyNoPicture(*project));
        logErrorToStderr("main", __LINE__, "Cannot record: no picture after the warm-up (%s)", why.c_str());
        return kExitStartRefused;
    }
    // What the saves would write now is the data the session begins with: a file kept at the exit saves whose data
    // the session did not change gets no copy beside it.
    if (loadedWhole)
    {
        Project* const current = currentProject;
        fileWriteRecordSessionStart([&] { withLoadedTiming([] { projectRunSaveCallbacks(projectList); }); });
        projectMakeCurrent(current);
    }

    if (mode != AppMode::Editor)
        startShowTime(mode);

    mainLoop();
    if (!loadedWhole)
    {
        LOG_INFO("main", __LINE__, "Closed while the projects loaded: no file is saved");
        return 0;
    }
    const size_t failedBefore = fileWriteFailures();
    exitSaves();
    if (recorderFrameWriteFailed())
        return kExitFrameNotWritten;
    return fileWriteFailures() > failedBefore ? kExitSaveFailed : 0;
}
