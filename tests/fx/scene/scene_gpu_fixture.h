#pragma once
// A project on the headless device with the scene components registered, the repository's shaders and a
// small layer to render into.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_image.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "fx/scene/camera_node.h"
#include "fx/scene/light_node.h"
#include "fx/scene/scene_components.h"
#include "fx/scene/scene_player.h"
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/render_item.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/modifier_code.h"
#include "renderer/renderer_gpu_setup.h"
#include "renderer/step_list.h"
#include "scene/geometry_information.h"
#include "scene/light.h"
#include "scene/object.h"
#include "shaders/shader_program.h"
#include "test_support.h"

#include <algorithm>

// Publishes one modifier record on its output "out", as a modifier node does.
struct ModifierStandIn : EngineComponent
{
    ModifierStandIn(const std::string& name, int32_t kind, const std::string& code, const std::string& params = "",
                    GpuBufferHandle* buffer = nullptr)
        : EngineComponent(ComponentType::InstanceModifierLookAt, name), branch(name, nullptr),
          record(kind, name + "/record")
    {
        record.codeTemplate = code;
        record.paramsTemplate = params;
        record.paramsBuffer = buffer;
        addOutputPin("out", kind)->value = &record;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
    ModifierCode record;
};

// Counts the changes it hears of on its one input.
struct InputConsumer : EngineComponent
{
    InputConsumer(const char* input, int32_t type)
        : EngineComponent(ComponentType::Primitive, "consumer"), branch("consumer", nullptr)
    {
        addInputPin(input, {type}, false);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void OnInputChanged(int32_t) override { ++heard; }
    CvarTreeNode branch;
    int32_t heard = 0;
};

class ScenePlayerGpuTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        rendererGpuSetUp();
        renderSize = layerSize;
        registryInstallFactory();
        fxSceneInstallHooks();
        project = projectCreate("demo");
        projectList = {project};
        projectMakeCurrent(project);
        deferredInit();
        currentDeferredState = deferredCreateLayerState();
    }

    // What the test made goes while the device lives: its components (with their project current, as in the
    // editor), the layer state and the project.
    void TearDown() override
    {
        deleteComponents();
        for (TextureHandle* texture : ownedTextures)
            txtDestroy(texture);
        for (Object* object : ownedObjects)
        {
            geometryDestroy(object->geometry);
            delete object;
        }
        for (GpuBufferHandle* buffer : ownedBuffers)
            gpubufferRelease(buffer);
        deferredDestroyLayerState(currentDeferredState);
        projectList.clear();
        projectMakeCurrent(nullptr);
        delete project;
        GpuTest::TearDown();
    }

    void deleteComponents()
    {
        for (EngineComponent* component : project->components)
            delete component;
        project->components.clear();
    }

    // The registry and the links keep what a test hands them but free none of it: the test's textures, objects
    // (with their geometry) and buffers go after its components.
    TextureHandle* ownTexture(const std::string& name, TextureKind kind, int32_t width, int32_t height, ImageType type)
    {
        return ownedTextures.emplace_back(txtCreate(name, kind, width, height, type));
    }
    Object* ownObject(GeometryInformation* geometry)
    {
        return ownedObjects.emplace_back(objectCreateFromGeometry(geometry));
    }
    GpuBufferHandle* ownBuffer(const std::string& name, uint64_t size)
    {
        return ownedBuffers.emplace_back(gpubufferCreate(name, size));
    }

    EngineComponent* create(const char* type, const char* name)
    {
        EngineComponent* component = componentRegistryCreate(type, name);
        component->addChildInputPin();
        component->addEntityOutputPin();
        appendComponentToCurrentList(component);
        return component;
    }

    static OutputPin* output(EngineComponent* component, const char* name)
    {
        for (OutputPin* pin : component->allOutputs)
            if (pin->name == name)
                return pin;
        return nullptr;
    }

    // A 1 x 1 cube of one colour as the scene's environment map.
    void addEnvironment(const char* name, uint8_t r, uint8_t g, uint8_t b)
    {
        TextureHandle* cube = ownTexture(name, TextureCube, 1, 1, Rgba8);
        uint8_t pixel[4] = {r, g, b, 255};
        CpuImage image;
        image.pixels = pixel;
        image.width = 1;
        image.height = 1;
        for (int32_t face = 0; face < 6; ++face)
            TextureUpdate(cube, &image, face);
        registryAddEnvmap(currentRegistry, name, cube, nullptr);
    }

    static void renderFrame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        renderLayerScene(Timestep{});
    }

    ScopedTempDir dir;
    Project* project = nullptr;
    std::vector<TextureHandle*> ownedTextures;
    std::vector<Object*> ownedObjects;
    std::vector<GpuBufferHandle*> ownedBuffers;
    RenderSize layerSize = {64, 32}; // set before SetUp
};
