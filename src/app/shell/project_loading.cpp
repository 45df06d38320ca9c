/*
 * Loads the projects of the list one after another, each made current first so that its resources,
 * graph and timeline land in it. A graph that does not load is replaced by a small scene built
 * here from one camera and whichever components the build can create. With the backup switch, a
 * project's path points at the backup folder only while it loads, then is put back so that later
 * saves go to its own folder. A close request ends the loop between projects, and the steps after
 * the loop still run.
 */
#include "app/shell/project_loading.h"

#include "app/cmdline.h"
#include "app/shell/backups.h"
#include "app/shell/main_loop.h"
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "renderer/layer_scene.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "sequencer/sequencer_file.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

namespace
{
// Stays null until the setter below is called, which has to happen before ProjectLoading for the
// default scene to be shown.
ScenePlayerFactory scenePlayerFactory = nullptr;

// Takes null, so a component whose class could not be created is simply left out of the list.
void appendComponent(EngineComponent* component)
{
    if (component)
        appendComponentToCurrentList(component);
}

// The default scene's one camera; the scene player that shows it frees both.
Scene* defaultScene()
{
    Scene* scene = sceneCreate();
    Camera* camera = cameraCreateDefault(90.0f);
    sceneAddCamera(scene, camera);
    // Both sides are converted before dividing: 1920 by 1080 gives about 1.78, where an integer
    // division would give 1.
    camera->aspect = float(renderSize.width) / float(renderSize.height);
    camera->zFar = 500.0f;
    camera->zNear = 0.1f;
    camera->position.z = -100.0f;
    return scene;
}

// The components of a project without a graph, as far as their classes exist in this build.
void buildDefaultScene()
{
    if (scenePlayerFactory)
        appendComponent(scenePlayerFactory("Sceneplayer", defaultScene()));
    else
        LOG_WARN("ProjectLoading", __LINE__, "The default scene has no scene player: its class is not available");
    for (const char* type : {"Voxelizer", "Raytracer"})
    {
        EngineComponent* component = componentRegistryCreate(type, type);
        // The warning does not end the pass: the null goes on to appendComponent, which drops it,
        // and the next type is still tried.
        if (!component)
            LOG_WARN("ProjectLoading", __LINE__, "The default scene has no %s: its class is not available", type);
        appendComponent(component);
    }
}
// What a backup could not give is not replaced in the project's own folder at exit either.
void keepWhatTheBackupLacks(const std::string& backup, const std::string& own)
{
    // The two paths are equal when no backup was asked for, and then there is nothing to protect.
    if (backup == own)
        return;
    for (const char* file : {"graph.json", "sequencer.json", "resources.json"})
    {
        const std::string source = dataFullPathStr(fmt::format("{0}/{1}", backup, file));
        std::error_code error;
        if (std::filesystem::is_regular_file(source, error) && !fileIsKept(source))
            continue;
        // The check below looks at the link itself, not at what it points to, so even a dangling
        // link counts as a file the project has.
        const std::string target = fmt::format("{0}/{1}", own, file);
        // A file the project does not have either is made by the saves, from what the session holds.
        if (!std::filesystem::exists(std::filesystem::symlink_status(dataFullPathStr(target), error)))
            continue;
        LOG_WARN("ProjectLoading", __LINE__, "The backup has no readable %s; <%s> is kept as it is", file,
                 target.c_str());
        fileKeepUnreadable(dataFullPathStr(target));
    }
}
} // namespace

void projectLoadingSetScenePlayerFactory(ScenePlayerFactory factory) { scenePlayerFactory = factory; }

// Looks up the current project when it runs, not when it is registered, so the project to be saved
// must be made current first.
void saveSequencerCallback() { SequencerManager::Save(dataFullPathStr(currentProject->SequencerPath())); }

// The width and height only go into the returned size, which is allocated here and left to the
// caller; the default scene takes its aspect from renderSize instead.
RenderSize* ProjectLoading(int32_t width, int32_t height)
{
    ScopedTimer timer("ProjectLoading");
    auto* size = new RenderSize{width, height};
    eglutPostRedisplay();
    Project* remembered = currentProject;

    TextureHandle* loader = txtLoad("loader", "tessil_images/dummy.png");

    const bool editor = startupOptions.mode == AppMode::Editor;
    // Lets the resource loaders ask about a close request themselves, so a long load need not run
    // to its end first.
    resourceLoaders().stopRequested = appCloseRequested;
    for (Project* project : projectList)
    {
        if (appCloseRequested())
            break;
        if (!editor)
            presentOverride = loader;
        eglutPostRedisplay();
        projectMakeCurrent(project);
        // A copy, not a reference: project->path may be overwritten just below, and this is what
        // restores it.
        const std::string path = project->path;
        if (cmdArgPresent("-load_backup"))
        {
            project->path = latestBackupFolder(path);
            LOG_INFO("fx_setup_ctx", 181, "Loading project from backup: %s", project->path.c_str());
        }
        LoadResources(project->ResourcesPath());
        // Gradients come from the global project, not from the one being loaded, so the same path
        // is read again on each pass.
        LoadGradients(globalProject->ResourcesPath());
        registryAddObjectsToCurrent("global/null_object", {objectCreateEmpty()})->releaseObject =
            objectDestroyWithGeometry;

        // The context spans the graph, the default scene and the timeline. Nothing between here
        // and EndRender may leave the pass early, or the transfer stays open.
        RenderContext context;
        BeginRenderTransfer(context);
        const std::string graphPath = project->GraphPath();
        LOG_INFO("LoadFile", 216, "------------ Loading Graph for %s --------------------------", graphPath.c_str());
        std::vector<EngineComponent*> loaded;
        const bool deserialised = LoadGraphFile(graphPath, loaded);
        if (deserialised)
            LOG_INFO("LoadFile", 224, "------------ Loading Graph for %s Done----------------------",
                     graphPath.c_str());
        if (!deserialised)
            buildDefaultScene();
        // Only warns and changes nothing. Two players with a Raytracer but no Voxelizer give the
        // warning; two players with neither do not.
        if (const size_t players = componentsOfType(ComponentType::Sceneplayer).size();
            players > 1 && (!componentsOfType(ComponentType::Raytracer).empty() ||
                            !componentsOfType(ComponentType::Voxelizer).empty()))
            LOG_WARN("ProjectLoading", __LINE__,
                     "<%s>: its %zu scene players share one ray-trace partition and voxel grid, built for the first "
                     "of them to draw",
                     graphPath.c_str(), players);
        SequencerManager::Load(project->SequencerPath());
        // Has to run before the path is restored, while project->path still names the folder that
        // was read.
        keepWhatTheBackupLacks(project->path, path);
        project->path = path;
        EndRender(context);
    }
    resourceLoaders().stopRequested = nullptr;
    // The loader image is shown only while the projects load.
    txtDestroy(loader);
    // Registered once after the loop, not per project, because the callback finds the current
    // project by itself.
    addSaveCallback(saveSequencerCallback);
    projectMakeCurrent(remembered);
    return size;
}
