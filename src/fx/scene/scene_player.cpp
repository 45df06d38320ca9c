#include "fx/scene/scene_player.h"

#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "fx/scene/scene_render_settings.h"
#include "fx/scene/scene_values.h"
#include "graph/component_status.h"
#include "graph/resource_registry.h"
#include "renderer/composite.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/gtao.h"
#include "renderer/layer_scene.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/step_list.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/scene.h"
#include "sequencer/sequence.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

sceneplayerfx* currentScenePlayer = nullptr;

namespace
{
constexpr int32_t kRaytracerType = 4;
constexpr int32_t kVoxelizerType = 5;
constexpr uint32_t kMaxExclusionTokens = 32;
constexpr int32_t kEnvmapBackground = 1;

ShaderProgram* backgroundProgram = nullptr;
ShaderProgram* pickingProgram = nullptr;
GpuBufferHandle* pickingParams = nullptr;
GpuBufferHandle* pickingReadback = nullptr;
TextureHandle* envMapFallback = nullptr;

const char* const kBackgroundTypes[] = {"Color", "EnvMap", nullptr};
const char* const kBlendModes[] = {"Additive", "Alpha Blend", nullptr};

// The passes of the fixed stages, by stage index.
constexpr Renderer::Pass kStagePasses[sceneplayerfx::kStageCount] = {
    Renderer::RenderBegin,     Renderer::ShadowmapFinalize, Renderer::GeometryPartition,
    Renderer::Voxelization,    Renderer::ComponentPicking,  Renderer::DownscaleShadowmaps,
    Renderer::VolumetricFog,   Renderer::VoxelLighting,     Renderer::ScreenSpaceAmbientOcclusion,
    Renderer::Background,      Renderer::VoxelizationDebug, Renderer::Lighting,
    Renderer::RenderEnd,       Renderer::RenderWireframe,   Renderer::Composite,
    Renderer::ShadowmapCleanup};

enum StageSlot : int32_t
{
    SlotRenderBegin,
    SlotShadowmapFinalize,
    SlotGeometryPartition,
    SlotVoxelization,
    SlotComponentPicking,
    SlotDownscaleShadowmaps,
    SlotVolumetricFog,
    SlotVoxelLighting,
    SlotAmbientOcclusion,
    SlotBackground,
    SlotVoxelizationDebug,
    SlotLighting,
    SlotRenderEnd,
    SlotWireframe,
    SlotComposite,
    SlotShadowmapCleanup,
};

bool on(const Cvar& cvar) { return cvar.value.x > 0.5f; }

void keyframeable(std::initializer_list<Cvar*> cvars)
{
    for (Cvar* cvar : cvars)
        cvar->animatable = 1;
}

// The shadow-map exclusion text split at line feeds: an empty text is one empty token, and the last of
// the 32 tokens keeps the rest of the text.
std::vector<std::string> exclusionTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    while (tokens.size() + 1 < kMaxExclusionTokens)
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    tokens.push_back(text.substr(start));
    return tokens;
}

bool excluded(const std::vector<std::string>& tokens, const EngineComponent* owner)
{
    if (!owner)
        return false;
    for (const std::string& token : tokens)
        if (std::find(owner->tags.begin(), owner->tags.end(), token) != owner->tags.end())
            return true;
    return false;
}

RenderStep itemStep(RenderItem* item, Renderer::Pass pass, Camera* camera, const Matrix& view, const Matrix& projection)
{
    RenderStep step;
    step.view = view;
    step.projection = projection;
    step.camera = camera;
    step.item = item;
    step.pass = pass;
    return step;
}

void applyJitter(Camera* camera, sceneplayerfx* player)
{
    SceneRenderSettings settings;
    BuildSceneRenderSettings(settings, player);
    camera->projection.m[2] += settings.jitter[0];
    camera->projection.m[6] += settings.jitter[1];
}

std::vector<Light*> shadowCasters(const Scene* scene)
{
    std::vector<Light*> lights;
    for (Light* light : scene->lights)
        if (light->castShadows)
            lights.push_back(light);
    return lights;
}
} // namespace

ImageResource* registryAddImageToCurrent(const std::string& name)
{
    auto* record = new ImageResource(name);
    if (currentRegistry && !currentRegistry->resources.contains(name))
        registryInsert(name, record);
    return record;
}

sceneplayerfx::sceneplayerfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    for (int32_t i = 0; i < kStageCount; ++i)
        stages[size_t(i)].owner = this;
    auto bind = [this](StageSlot stage, void (sceneplayerfx::*work)())
    { stages[stage].task = [this, work](Camera*, Timestep) { (this->*work)(); }; };
    stages[SlotRenderBegin].task = [this](Camera* camera, Timestep) { StageRenderBegin(camera); };
    bind(SlotShadowmapFinalize, &sceneplayerfx::FinalizeShadowmaps);
    bind(SlotComponentPicking, &sceneplayerfx::FetchMaterialForPosition);
    bind(SlotDownscaleShadowmaps, &sceneplayerfx::StageDownscaleShadowmaps);
    bind(SlotVoxelLighting, &sceneplayerfx::StageVoxelLighting);
    bind(SlotAmbientOcclusion, &sceneplayerfx::RenderAmbientOcclusion);
    bind(SlotBackground, &sceneplayerfx::RenderBackground);
    bind(SlotLighting, &sceneplayerfx::StageLighting);
    bind(SlotWireframe, &sceneplayerfx::StageWireframe);
    bind(SlotComposite, &sceneplayerfx::StageComposite);
    bind(SlotShadowmapCleanup, &sceneplayerfx::StageShadowmapCleanup);
    // Without a ray tracer or voxelizer the partition, voxelization, fog and voxel debug stages have
    // nothing to work on; RenderEnd never does.
}

sceneplayerfx::~sceneplayerfx()
{
    if (currentScenePlayer == this)
        currentScenePlayer = nullptr;
}

EngineComponent* sceneplayerfx::Create(const std::string& name)
{
    Scene* scene = sceneCreate();
    Camera* camera = cameraCreateDefault(90.0f);
    camera->aspect = renderAspect();
    sceneAddCamera(scene, camera);
    return CreateWithScene(name, scene);
}

sceneplayerfx* sceneplayerfx::CreateWithScene(const std::string& name, Scene* scene)
{
    if (!scene || scene->cameras.empty())
    {
        LOG_ERROR("sceneplayerfx::CreateWithScene", __LINE__, "The scene of <%s> has no camera", name.c_str());
        return nullptr;
    }
    auto* player = new sceneplayerfx(name);
    player->branch = std::make_unique<CvarTreeNode>(name, nullptr);
    CvarTreeCurrent = player->branch.get();
    LoadPrograms();
    if (Material* root = findRootMaterial("wireframe"))
    {
        player->wireframeMaterial = new Material();
        materialInit(player->wireframeMaterial, root->name, root->type, root->deferredProgram, root->shadowProgram);
        player->wireframeMaterial->parent = root;
    }
    player->scene = scene;
    player->defaultCamera = scene->cameras.front();
    player->controller = std::make_unique<CameraController>("controller");
    if (currentProject)
        currentProject->cameraController = player->controller.get();
    player->controller->source = player->defaultCamera;
    player->registerCvars();
    player->branch->owner = player;

    player->addInputPin("fx", {PinTypeObjects, PinTypeLight, PinTypeObjectOrLight}, true);
    player->rebuildPinLists();
    player->addInputPin("cmr", {PinTypeCamera}, true);
    player->rebuildPinLists();
    OutputPin* image = player->addOutputPin("img", PinTypeImage);
    OutputPin* depth = player->addOutputPin("txt depth", PinTypeTexture);
    OutputPin* tags = player->addOutputPin("txt tags", PinTypeTexture);
    OutputPin* color = player->addOutputPin("txt color", PinTypeTexture);
    OutputPin* normal = player->addOutputPin("txt normal", PinTypeTexture);

    player->outputImage = registryAddImageToCurrent("Scene Output Color Depth");
    player->outputDepth = registryAddTexture(currentRegistry, "Scene Output Depth", nullptr);
    player->outputTags = registryAddTexture(currentRegistry, "Scene Output Tags", nullptr);
    player->outputColor = registryAddTexture(currentRegistry, "Scene Output Color", nullptr);
    player->outputNormal = registryAddTexture(currentRegistry, "Scene Output Normal", nullptr);
    // Layer records, not the scene player's image, are what the frame renderer shows.
    player->outputImage->isLayer = true;
    image->value = player->outputImage;
    depth->value = player->outputDepth;
    tags->value = player->outputTags;
    color->value = player->outputColor;
    normal->value = player->outputNormal;

    player->findSceneSystems();
    currentScenePlayer = player;
    return player;
}

void sceneplayerfx::registerCvars()
{
    CvarTreeRegisterText(&debugString, "debug_string", "");
    CvarTreeRegisterFloat(&cameraIdx, "camera_idx", 0.0f, 0.0f, float(scene->cameras.size()));
    CvarTreeRegisterFloat(&fov, "fov", 45.0f, 5.0f, 120.0f);
    CvarTreeRegisterFloat(&nearPlane, "near", 0.01f, 0.01f, 10.0f);
    // A far plane at the near plane's distance would clip everything away.
    CvarTreeRegisterFloat(&farPlane, "far", 1000.0f, 1.0f, 1000.0f);
    CvarTreeRegisterColor(&ambient, "ambient", {0.3f, 0.3f, 0.3f, 1.0f});
    CvarTreeRegisterColor(&fill, "fill", {0.1f, 0.1f, 0.1f, 1.0f});
    CvarTreeRegisterColor(&fogColor, "fog color", {0.0f, 0.0f, 0.0f, 1.0f});
    CvarTreeRegisterFloat(&fogColorBlend, "fog color blend", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&fogRange, "fog range", 1000.0f, 10.0f, 10000.0f);
    CvarTreeRegisterFloat(&fogHeight, "fog height", 1000.0f, 10.0f, 10000.0f);
    CvarTreeRegisterFloat(&fogHeightDensity, "fog height density", 0.2f, 0.0f, 1.0f);
    CvarTreeRegisterResource(&envmap, "envmap", envmapDefaultName, PinTypeEnvmap);
    CvarTreeRegisterFloat(&envmapIntensity, "envmap intensity", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&shadowSplit, "shadowsplit", 0.75f, 0.1f, 0.995f);
    CvarTreeRegisterBool(&screenSpaceReflections, "Screen Space Reflections", 0.0f);
    CvarTreeRegisterFloat(&ssrDepthThickness, "SSR Depth Thickness", 0.1f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&ssrStrength, "SSR Strength", 0.1f, 0.0f, 5.0f);
    CvarTreeRegisterBool(&screenSpaceAmbientOcclusion, "Screen Space Ambient Occlusion", 0.0f);
    CvarTreeRegisterFloat(&ssaoIntensity, "SSAO Intensity", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&ssaoBias, "SSAO Bias", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&ssaoRadius, "SSAO Radius", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&ssaoSpecularFromDiffuse, "SSAO Specular From Diffuse", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&vxOcclusionStrength, "VX Occlusion Strength", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&vxIlluminationStrength, "VX Illumination Strength", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&vxIlluminationBaseStrength, "VX Illumination Base Strength", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&occlusionBaseStrength, "Occlusion Base Strength", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&rtStrength, "RT Strength", 1.0f, 0.0f, 10.0f);

    CvarTreePushBranch("Volumetric Fog");
    CvarTreeRegisterBool(&fogEnabled, "Enabled", 1.0f);
    CvarTreeRegisterFloat(&fogStrength, "Strength", 0.1f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&fogIntensity, "Intensity", 0.1f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&fogScattering, "Scattering", 10.0f, 0.0f, 50.0f);
    CvarTreeRegisterFloat(&fogSamplingMip, "Sampling Mip", 3.5f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&fogTraceStep, "Trace Step", 50.0f, 10.0f, 500.0f);
    CvarTreeRegisterColor(&fogTintColor, "Tint Color", {1.0f, 1.0f, 1.0f, 0.0f});
    CvarTreeRegisterFloat(&fogNoiseBase, "Noise Base", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&fogNoiseStrength, "Noise Strength", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&fogTemporalAccumulationFactor, "Temporal Accumulation Factor", 0.75f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&fogNoiseOffset, "Noise Offset", {0.0f, 0.0f, 0.0f});
    CvarTreePopBranch();

    CvarTreePushBranch("Background");
    CvarTreeRegisterEnum(&backgroundType, "Type", kBackgroundTypes, kEnvmapBackground);
    CvarTreePopBranch();

    CvarTreePushBranch("TAA");
    CvarTreeRegisterFloat(&newFrameBlendFactor, "New Frame Blend Factor", 0.25f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&neighborhoodClampGamma, "Neighborhood Clamp Gamma", 0.75f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&cameraJitterRange, "Camera Jitter Range", 0.0f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&jitterSequenceIndex, "Jitter Sequence Index", -1.0f, -1.0f, 8.0f);
    CvarTreeRegisterBool(&setupForScreenshots, "Setup For Screenshots", 0.0f);
    CvarTreePopBranch();

    CvarTreePushBranch("Transparencies");
    CvarTreeRegisterEnum(&blendMode, "Blend Mode", kBlendModes, 0);
    CvarTreePopBranch();

    ambient.has_alpha = 0;
    fill.has_alpha = 0;
    fogColor.has_alpha = 0;
    fogTintColor.has_alpha = 0;
    debugString.info_only = 1;
    // Leaving the branch current would send later registrations into this node.
    CvarTreePopBranch();

    keyframeable({&cameraIdx,
                  &fov,
                  &fogRange,
                  &envmapIntensity,
                  &screenSpaceAmbientOcclusion,
                  &ssaoIntensity,
                  &ssaoRadius,
                  &vxOcclusionStrength,
                  &vxIlluminationStrength,
                  &vxIlluminationBaseStrength,
                  &rtStrength,
                  &fogEnabled,
                  &fogStrength,
                  &fogIntensity,
                  &fogSamplingMip,
                  &fogTraceStep,
                  &fogNoiseBase,
                  &fogNoiseStrength,
                  &fogNoiseOffset,
                  &backgroundType,
                  &blendMode});
}

void sceneplayerfx::findSceneSystems()
{
    const std::vector<EngineComponent*> raytracers = componentsOfType(kRaytracerType);
    raytracer = raytracers.empty() ? nullptr : raytracers.front();
    const std::vector<EngineComponent*> voxelizers = componentsOfType(kVoxelizerType);
    voxelizer = voxelizers.empty() ? nullptr : voxelizers.front();
}

void sceneplayerfx::LoadPrograms()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    backgroundProgram = shaderCreateComputeProgram("shaders/deferred/basic_background_defered.comp", {});
    pickingProgram = shaderCreateComputeProgram("shaders/deferred/fetch_material_for_position.comp", {});
}

CvarTreeNode* sceneplayerfx::GetCvarBranch() { return branch.get(); }

void sceneplayerfx::Invalidate(int32_t) { PostConfigure(); }

void sceneplayerfx::Refresh(int32_t) { PostConfigure(); }

void sceneplayerfx::OnInputChanged(int32_t) { PostConfigure(); }

bool sceneplayerfx::IsOnDemand() { return false; }

void sceneplayerfx::PostConfigure()
{
    scene->lights.clear();
    scene->cameras.clear();
    scene->cameras.push_back(defaultCamera);
    scene->currentCamera = defaultCamera;
    findSceneSystems();

    if (InputPin* lights = FindInput("fx"))
        for (int32_t id : lights->connections)
        {
            Resource* value = findOutputValueById(id);
            if (!value || value->type != PinTypeLight)
                continue;
            if (auto* record = dynamic_cast<LightResource*>(value); record && record->light)
                scene->lights.push_back(record->light);
        }
    if (InputPin* cameras = FindInput("cmr"))
        for (int32_t id : cameras->connections)
        {
            Resource* value = findOutputValueById(id);
            if (!value)
                continue;
            auto* record = dynamic_cast<CameraValue*>(value);
            if (value->type != PinTypeCamera || !record)
            {
                reportComponentStatus(this, 1,
                                      fmt::format("Input <cmr> : resource <{0}> has type {1}, which is not a camera",
                                                  value->name, value->type));
                continue;
            }
            if (record->camera)
                sceneAddCamera(scene, record->camera);
        }
    cameraIdx.max = float(scene->cameras.size()) - 1.0f;
    currentScenePlayer = this;
}

void sceneplayerfx::SelectCamera()
{
    const int32_t last = int32_t(scene->cameras.size()) - 1;
    const float wanted = std::isnan(cameraIdx.value.x) ? 0.0f : std::floor(cameraIdx.value.x);
    const int32_t i = wanted <= 0.0f ? 0 : wanted >= float(last) ? last : int32_t(wanted);
    scene->currentCamera = scene->cameras[size_t(i)];
    if (i == 0)
    {
        Camera* camera = scene->currentCamera;
        camera->zFar = farPlane.value.x;
        camera->zNear = nearPlane.value.x;
        camera->fov = fov.value.x;
    }
}

namespace
{
// Selection, the controller's source and the rig the editor moves; common to Process and the per-layer update.
void prepareCamera(sceneplayerfx* player)
{
    player->SelectCamera();
    player->controller->source = player->scene->currentCamera;
    if (currentProject)
        currentProject->cameraController = player->controller.get();
    player->debugString.string_value = fmt::format("Camera:{0}", player->scene->currentCamera->name);
}
} // namespace

void sceneplayerfx::Process(RenderList* list, Timestep)
{
    currentScenePlayer = this;
    prepareCamera(this);
    sceneUpdateEntities(scene);
    UpdateLightShadowMatrices(scene);
    cameraControllerUpdate(controller.get());
    scene->currentCamera = controller->camera;
    Matrix identity;
    mat4Identity(&identity);
    list->items.push_back(makeRenderItem([](Camera*, const Matrix*, Renderer::Pass, Timestep) {}, this, identity));
}

void updateSceneplayerCamera()
{
    sceneplayerfx* player = currentScenePlayer;
    if (!player)
        return;
    prepareCamera(player);
    sceneUpdateEntities(player->scene);
    cameraControllerUpdate(player->controller.get());
    player->scene->currentCamera = player->controller->camera;
    applyJitter(player->scene->currentCamera, player);
}

void sceneplayerfx::appendFunctionStep(std::vector<RenderStep>* steps, int32_t stage, Camera* camera)
{
    RenderStep step;
    mat4Identity(&step.view);
    mat4Identity(&step.projection);
    step.camera = camera;
    step.function = &stages[size_t(stage)];
    step.pass = kStagePasses[stage];
    steps->push_back(step);
}

void sceneplayerfx::CollectRenderSteps(RenderList* list, std::vector<RenderStep>* steps)
{
    Camera* c = scene->currentCamera;
    appendFunctionStep(steps, SlotRenderBegin, c);

    std::unordered_map<const EngineComponent*, RenderItem*> itemOfOwner;
    for (RenderItem& item : list->items)
        itemOfOwner[item.owner] = &item;

    for (RenderItem& item : list->items)
        steps->push_back(itemStep(&item, Renderer::Geometry, c, c->view, c->projection));

    for (Light* light : scene->lights)
    {
        // A light whose node pushed no item this frame has no transform to draw its shadows from.
        const auto found = itemOfOwner.find(light->lightOwner);
        if (!light->lightOwner || found == itemOfOwner.end())
            continue;
        light->world = found->second->matrix;
        matrixInverseAffine(light->world, light->view);
        const std::vector<std::string> tokens = exclusionTokens(light->shadowExcludedTags);
        for (RenderItem& item : list->items)
            if (!excluded(tokens, item.owner))
                steps->push_back(itemStep(&item, Renderer::Shadowmap, light, light->view, light->shadowMatrices[0]));
    }

    appendFunctionStep(steps, SlotShadowmapFinalize, c);
    appendFunctionStep(steps, SlotGeometryPartition, c);
    appendFunctionStep(steps, SlotVoxelization, c);
    for (RenderItem& item : list->items)
        if (item.owner != raytracer)
            steps->push_back(itemStep(&item, Renderer::Deferred, c, c->view, c->projection));
    appendFunctionStep(steps, SlotComponentPicking, c);
    appendFunctionStep(steps, SlotDownscaleShadowmaps, c);
    for (RenderItem& item : list->items)
        if (item.owner == raytracer)
            steps->push_back(itemStep(&item, Renderer::Deferred, c, c->view, c->projection));
    appendFunctionStep(steps, SlotVolumetricFog, c);
    appendFunctionStep(steps, SlotVoxelLighting, c);
    appendFunctionStep(steps, SlotAmbientOcclusion, c);
    if (cvarTruncateToInt(backgroundType.value.x) == kEnvmapBackground)
        appendFunctionStep(steps, SlotBackground, c);
    appendFunctionStep(steps, SlotVoxelizationDebug, c);
    appendFunctionStep(steps, SlotLighting, c);
    appendFunctionStep(steps, SlotRenderEnd, c);
    appendFunctionStep(steps, SlotWireframe, c);
    appendFunctionStep(steps, SlotComposite, c);
    appendFunctionStep(steps, SlotShadowmapCleanup, c);
}

void sceneplayerfx::StageRenderBegin(Camera* camera)
{
    BeginFrame();
    DeferredRendererState* state = currentDeferredState;
    if (!state || !camera)
        return;
    deferredSetCamera(camera);
    if (!outputCamera)
        outputCamera = std::make_unique<Camera>();
    cameraCopy(outputCamera.get(), camera);
    outputImage->color = state->finalComposite[state->side];
    outputImage->depth = state->depth[state->side];
    outputImage->camera = outputCamera.get();
    outputDepth->texture = state->depth[state->side];
    outputTags->texture = state->metalnessRoughnessMaterialTags;
    outputColor->texture = outputImage->color;
    outputNormal->texture = state->normalAttribute;
}

void sceneplayerfx::BeginFrame()
{
    cameraControllerUpdate(controller.get());
    Camera* k = controller->camera;
    UpdateLightShadowMatrices(scene);
    scene->currentCamera = k;
    applyJitter(k, this);

    std::vector<int32_t> shadowMaps;
    std::vector<Light*> frameLights;
    for (Light* light : scene->lights)
    {
        if (light->castShadows && light->shadowMapWidth > 0 && light->shadowMapHeight > 0)
        {
            const int32_t w = int32_t(light->shadowMapWidth);
            const int32_t h = int32_t(light->shadowMapHeight);
            light->shadowMaps[0] = cachedTextureAcquire(w, h, Depth32F);
            light->reducedShadowMaps[0] = cachedTextureAcquire(std::max(w / 4, 1), std::max(h / 4, 1), Depth32F);
            txtClearDepthNow(light->shadowMaps[0]->id, 1.0f);
            shadowMaps.push_back(light->shadowMaps[0]->id);
        }
        if (light->intensity > 0.0f)
            frameLights.push_back(light);
    }
    RenderContext context;
    if (BeginRenderTransfer(context))
    {
        BarrierImages(context, shadowMaps);
        EndRender(context);
    }
    deferredBuildLightList(frameLights);
    deferredBuildMaterialTextureTable();
}

void sceneplayerfx::FinalizeShadowmaps()
{
    std::vector<int32_t> ids;
    for (Light* light : shadowCasters(scene))
        if (light->shadowMaps[0])
            ids.push_back(light->shadowMaps[0]->id);
    RenderContext context;
    if (BeginRenderTransfer(context))
    {
        BarrierImages(context, ids);
        EndRender(context);
    }
}

void sceneplayerfx::FetchMaterialForPosition()
{
    if (!pickingParams)
    {
        pickingParams = gpubufferCreate("FetchMaterialForPositionParams", 16);
        pickingReadback = gpubufferCreateStaging("FetchMaterialForPositionParamsReadback", 16);
    }
    if (currentProject != uiCurrentProject())
        return;
    pickedComponent = nullptr;
    const int32_t x = pickPosition[0];
    const int32_t y = pickPosition[1];
    const int32_t words[3] = {x, y, -1};
    gpubufferWrite(pickingParams, 0, sizeof(words), words);
    RenderContext context;
    if (pickingProgram && BeginRenderCompute(context, pickingProgram))
    {
        DebugMarkerBegin(context, "FetchMaterialForPosition");
        BindBuffers(context, {{"FetchMaterialParamsBuffer", BufferRange{pickingParams, 16}}});
        if (currentDeferredState)
            BindTextures(context, {{"imMetalnessRoughnessMaterialTags",
                                    textureBindingMip(currentDeferredState->metalnessRoughnessMaterialTags, 0)}});
        if (x >= 0 && x < renderSize.width && y >= 0 && y < renderSize.height)
        {
            Dispatch(context, 1, 1, 1);
            BarrierBoundResources(context);
        }
        gpubufferCopyRange(context, pickingParams, 16, pickingReadback);
        DebugMarkerEnd(context);
        EndRender(context);
    }
    const auto* mapped = static_cast<const int32_t*>(gpubufferLookup(pickingReadback->id).mapped);
    if (!mapped)
        return;
    pickedSurface = mapped[2];
    if (uint32_t(pickedSurface) < kFrameMaterialCapacity)
        if (const uint64_t owner = frameMaterials.entries[size_t(pickedSurface)].record.owner)
            pickedComponent = findComponentByUuid(owner);
}

void sceneplayerfx::StageDownscaleShadowmaps()
{
    std::vector<Light*> lights;
    for (Light* light : shadowCasters(scene))
        if (light->intensity > 0.0f)
            lights.push_back(light);
    deferredDownscaleShadowmaps(lights);
}

void sceneplayerfx::StageVoxelLighting()
{
    ssrEnabled = on(screenSpaceReflections);
    // Without a voxelizer there are no voxelizer settings to light or fog with.
}

void sceneplayerfx::RenderAmbientOcclusion()
{
    DeferredRendererState* state = currentDeferredState;
    if (!state || !state->hbao)
        return;
    if (on(screenSpaceAmbientOcclusion))
    {
        RenderGTAO(state->deep, state->hbao, ssaoRadius.value.x);
        return;
    }
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    TextureRecord& record = txtGetRecord(state->hbao->id);
    if (record.layout != VK_IMAGE_LAYOUT_GENERAL && record.layout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL &&
        record.layout != VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR)
        TransitionImage(context, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    txtClearColor(context, state->hbao->id, 0, VkClearColorValue{{1, 1, 1, 1}});
    BarrierImage(context, state->hbao->id);
    EndRender(context);
}

void sceneplayerfx::RenderBackground()
{
    DeferredRendererState* state = currentDeferredState;
    if (!state)
        return;
    const auto* environment = dynamic_cast<EnvmapResource*>(get_by_name_type(envmap.string_value, PinTypeEnvmap));
    TextureHandle* texture = environment ? environment->envmap : nullptr;
    if (!texture)
    {
        if (!envMapFallback)
        {
            envMapFallback = txtCreate("EnvMapFallback", TextureCube, 1, 1, Rgba8);
            // Black, not whatever the fresh image holds.
            uint8_t black[4] = {0, 0, 0, 0};
            CpuImage pixel;
            pixel.pixels = black;
            pixel.width = 1;
            pixel.height = 1;
            for (int32_t face = 0; face < 6; ++face)
                TextureUpdate(envMapFallback, &pixel, face);
        }
        texture = envMapFallback;
    }
    const float params[4] = {fogColor.value.x, fogColor.value.y, fogColor.value.z, fogColorBlend.value.x};
    uint8_t block[32] = {};
    std::memcpy(block, params, sizeof(params));
    BufferBindings buffers = {{"RenderBackgroundParamsBuffer", bufferRangeFromData(block, sizeof(block))}};
    TextureBindings textures = {
        {"sEnviromentMap", textureBindingSampled(texture, 5)},
        {"imNormalMaterial", textureBindingMip(state->normalAttribute, 0)},
        {"imMetalnessRoughnessMaterialTags", textureBindingMip(state->metalnessRoughnessMaterialTags, 0)},
        {"sTextureDepth", textureBindingMip0(state->depth[state->side], 4)},
        {"imTarget", textureBindingMip(state->color[state->side], 0)},
    };
    if (!backgroundProgram || backgroundProgram->errorFlags)
        return;
    RenderContext context;
    if (!BeginRenderCompute(context, backgroundProgram))
        return;
    DebugMarkerBegin(context, "RenderBackground::EnvMap");
    // Rounded up: the shader skips the pixels past the edge.
    const uint32_t width = uint32_t(state->renderWidth);
    const uint32_t height = uint32_t(state->renderHeight);
    deferredDispatch(context, width, height, (width + 7) / 8, (height + 7) / 8, nullptr, &textures, &buffers, true);
    BarrierImage(context, state->color[state->side]->id);
    DebugMarkerEnd(context);
    EndRender(context);
}

void sceneplayerfx::StageLighting()
{
    SceneRenderSettings settings;
    BuildSceneRenderSettings(settings, this);
    if (currentDeferredState)
        deferredRenderLights(envmap.string_value, &settings, currentDeferredState->deep);
}

void sceneplayerfx::StageWireframe()
{
    // The overlay draws here once it exists; until then its target is kept clear.
    GFXAPI::Framebuffer* wireframe = deferredShared.wireframe;
    if (!wireframe)
        return;
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    if (TextureHandle* colour = wireframe->attachments[2].texture)
        txtClearColor(context, colour->id, 0, VkClearColorValue{{0, 0, 0, 0}});
    if (TextureHandle* depth = wireframe->attachments[0].texture)
        txtClearDepth(context, depth->id, 1.0f);
    EndRender(context);
}

void sceneplayerfx::StageComposite()
{
    SceneRenderSettings settings;
    DeferredComposite(&BuildSceneRenderSettings(settings, this));
}

void sceneplayerfx::StageShadowmapCleanup()
{
    for (Light* light : shadowCasters(scene))
    {
        if (light->shadowMaps[0])
            cachedTextureRelease(light->shadowMaps[0]);
        if (light->reducedShadowMaps[0])
            cachedTextureRelease(light->reducedShadowMaps[0]);
        light->shadowMaps[0] = nullptr;
        light->reducedShadowMaps[0] = nullptr;
    }
}
