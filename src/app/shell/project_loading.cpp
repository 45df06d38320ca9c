#include "app/shell/project_loading.h"

#include "app/cmdline.h"
#include "app/shell/backups.h"
#include "app/shell/main_loop.h"
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_files.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "sequencer/sequencer_file.h"

#include <cstdlib>
#include <memory>

namespace
{
ScenePlayerFactory scenePlayerFactory = nullptr;

void appendComponent(EngineComponent* component)
{
    if (component)
        currentComponents->push_back(component);
}

// The components of a project without a graph, as far as their classes exist in this build.
void buildDefaultScene()
{
    Scene* scene = sceneCreate();
    Camera* camera = cameraCreateDefault(90.0f);
    sceneAddCamera(scene, camera);
    camera->aspect = float(renderSize.width) / float(renderSize.height);
    camera->zFar = 500.0f;
    camera->zNear = 0.1f;
    camera->position.z = -100.0f;

    if (scenePlayerFactory)
        appendComponent(scenePlayerFactory("Sceneplayer", scene));
    else
        LOG_WARN("ProjectLoading", __LINE__, "The default scene has no scene player: its class is not available");
    for (const char* type : {"Voxelizer", "Raytracer"})
    {
        EngineComponent* component = componentRegistryCreate(type, type);
        if (!component)
            LOG_WARN("ProjectLoading", __LINE__, "The default scene has no %s: its class is not available", type);
        appendComponent(component);
    }
}
} // namespace

void projectLoadingSetScenePlayerFactory(ScenePlayerFactory factory) { scenePlayerFactory = factory; }

void saveSequencerCallback() { SequencerManager::Save(dataFullPathStr(currentProject->SequencerPath())); }

RenderSize* ProjectLoading(int32_t width, int32_t height)
{
    ScopedTimer timer("ProjectLoading");
    auto* size = new RenderSize{width, height};
    eglutPostRedisplay();
    Project* remembered = currentProject;

    TextureHandle* loader = txtLoad("loader", "tessil_images/dummy.png");
    GFXAPI::Framebuffer* loaderFramebuffer = fbCreate("Loader");
    fbAttach(loaderFramebuffer, 2, loader);
    fbUpdate(loaderFramebuffer);

    const bool editor = startupOptions.mode == AppMode::Editor;
    for (Project* project : projectList)
    {
        if (!editor)
            presentOverride = loader;
        eglutPostRedisplay();
        projectMakeCurrent(project);
        const std::string path = project->path;
        if (cmdArgPresent("-load_backup"))
        {
            project->path = latestBackupFolder(path);
            LOG_INFO("fx_setup_ctx", 181, "Loading project from backup: %s", project->path.c_str());
        }
        LoadResources(project->ResourcesPath());
        LoadGradients(globalProject->ResourcesPath());
        registryAddObjectsToCurrent("global/null_object", {objectCreateEmpty()});

        RenderContext context;
        BeginRenderTransfer(context);
        const std::string graphPath = project->GraphPath();
        LOG_INFO("LoadFile", 216, "------------ Loading Graph for %s --------------------------", graphPath.c_str());
        std::unique_ptr<char, decltype(&free)> text(dataLoadFile(graphPath.c_str()), &free);
        std::vector<EngineComponent*> loaded;
        bool deserialised = false;
        if (text)
        {
            deserialised = DeserializeComponents(text.get(), loaded);
            LOG_INFO("LoadFile", 224, "------------ Loading Graph for %s Done----------------------",
                     graphPath.c_str());
        }
        if (!deserialised)
            buildDefaultScene();
        SequencerManager::Load(project->SequencerPath());
        project->path = path;
        EndRender(context);
    }
    addSaveCallback(saveSequencerCallback);
    projectMakeCurrent(remembered);
    return size;
}
