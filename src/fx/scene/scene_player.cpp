/*
 * Turns a scene's lights, cameras and render items into the ordered steps of a deferred frame and
 * carries out the stages between the draws. Configuration rebuilds the light and camera lists from
 * the input pins, evaluation chooses the camera, and CollectRenderSteps lays out draws and stages
 * that run later, when the step list is played. The stages talk through shared state:
 * currentDeferredState, the light records, stepScene and the frame's materials. Their order
 * therefore matters: the first stage acquires the shadow maps which the last one gives back.
 * Players after the first in a layer draw into targets of their own.
 */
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
#include "fx/scene/scene_links.h"
#include "fx/scene/scene_render_settings.h"
#include "fx/scene/scene_values.h"
#include "fx/scene/wireframe_overlay.h"
#include "graph/component_status.h"
#include "graph/gpu_block.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "renderer/composite.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/gtao.h"
#include "renderer/layer_scene.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/scene_voxelizer.h"
#include "renderer/step_list.h"
#include "renderer/volumetric_fog.h"
#include "renderer/voxel_lighting.h"
#include "scene/camera.h"
#include "scene/entity.h"
#include "scene/light.h"
#include "scene/scene.h"
#include "sequencer/sequence.h"
#include "shaders/shader_program.h"
#include "shaders/shader_reflection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

// The player that code without a player argument works on. Declaring, configuring or evaluating a
// player sets it, enterScenePlayerSteps swaps it while steps run, and the destructor clears it if
// it still points at the dying player.
sceneplayerfx* currentScenePlayer = nullptr;

namespace
{

// The matrix with its three axes brought to unit length.
Matrix withoutScale(const Matrix& m)
{
    // Starting from a copy keeps the fourth column, where the position sits, and the fourth row
    // unchanged; the loop rewrites the upper 3x3 part alone.
    Matrix out = m;
    for (int col = 0; col < 3; ++col)
    {
        // An axis is a column of the matrix: elements 0, 4 and 8 for the first. An axis of (0, 3,
        // 4) has length 5 and becomes (0, 0.6, 0.8).
        const float length = std::sqrt(m.m[col] * m.m[col] + m.m[4 + col] * m.m[4 + col] + m.m[8 + col] * m.m[8 + col]);
        // An axis scaled to zero has no direction to recover; it stays zero, as dividing by its
        // length would fill the matrix with NaN.
        if (length > 0.0f)
            for (int row = 0; row < 3; ++row)
                out.m[4 * row + col] = m.m[4 * row + col] / length;
    }
    return out;
}
constexpr uint32_t kMaxExclusionTokens = 32;
// The position of "EnvMap" in kBackgroundTypes. The two must change together, since
// CollectRenderSteps compares the cvar's integer with this constant to decide whether the
// background stage runs.
constexpr int32_t kEnvmapBackground = 1;

// These five handles are shared by all players. LoadPrograms makes the programs once, the picking
// buffers are made at the first pick that finds a block layout, and the fallback cube map when a
// background is first drawn without an environment texture.
ShaderProgram* backgroundProgram = nullptr;
ShaderProgram* pickingProgram = nullptr;
GpuBufferHandle* pickingParams = nullptr;
GpuBufferHandle* pickingReadback = nullptr;
TextureHandle* envMapFallback = nullptr;

const char* const kBackgroundTypes[] = {"Color", "EnvMap", nullptr};
const char* const kBlendModes[] = {"Additive", "Alpha Blend", nullptr};

// The shadow-map exclusion text split at line feeds: an empty text is one empty token, and the last of
// the 32 tokens keeps the rest of the text.
std::vector<std::string> exclusionTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    // Stops after 31 split tokens, so that the push after the loop adds at most the 32nd.
    while (tokens.size() + 1 < kMaxExclusionTokens)
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Runs for every text, also when no line feed is left. "a\nb" gives "a" and "b"; "a\n" gives
    // "a" and an empty token, because start then equals the text's length, which substr accepts.
    tokens.push_back(text.substr(start));
    return tokens;
}

// One tag equal to one token is enough. The comparison is exact, so case and spaces around a token
// count, and the empty token of an empty text matches nothing but an empty tag.
bool excluded(const std::vector<std::string>& tokens, const EngineComponent* owner)
{
    if (!owner)
        return false;
    for (const std::string& token : tokens)
        if (std::find(owner->tags.begin(), owner->tags.end(), token) != owner->tags.end())
            return true;
    return false;
}

// The matrices are passed apart from the camera because a shadow step does not take the camera's
// own projection: it names the light as its camera and uses the light's first shadow matrix.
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
    // The offset is added to the projection in place, so a second call on the same matrix would
    // shift it twice; both callers run cameraControllerUpdate first. These two elements multiply
    // view-space depth, so in a perspective projection the divide by depth turns them into the
    // same screen shift at all distances.
    camera->projection.m[2] += settings.jitter[0];
    camera->projection.m[6] += settings.jitter[1];
}

// The frame material entry of the scene's voxelizer, which its debug view draws with; the fields not set here
// keep the record's defaults.
SurfaceMaterialRecord voxelizerMaterialRecord()
{
    SurfaceMaterialRecord r;
    r.set("diffuse", vec3{0.3f, 0.3f, 0.3f}).set("emissive", vec3{0.1f, 0.1f, 0.1f}).set("roughness", 0.1f);
    r.setFlag(kMaterialFlagFlat, true).setFlag(kMaterialFlagShadowCast, true).setFlag(kMaterialFlagShadowReceive, true);
    return r;
}

std::vector<Light*> shadowCasters(const Scene* scene)
{
    // Filters on the flag alone. BeginFrame gives no map to a caster whose map width or height is
    // 0, which is why FinalizeShadowmaps and StageShadowmapCleanup still test the map pointers.
    std::vector<Light*> lights;
    for (Light* light : scene->lights)
        if (light->castShadows)
            lights.push_back(light);
    return lights;
}

using namespace declare;

// The strings handed to in() group the cvars below. A row with fills() or alsoFills() names a GPU
// block and the member its value goes to, so GpuBlock::fill(*this) can write a whole block from
// the table; renaming a member in a shader means changing its row here too.
constexpr const char* kFog = "Volumetric Fog";
constexpr const char* kTaa = "TAA";
constexpr const char* kSettings = kSceneSettingsBlock;
// The background pass's block: the fog colour it blends the environment towards.
constexpr const char* kBackgroundBlock = "RenderBackgroundParamsBuffer";

// camera_idx runs up to the number of cameras in the scene, set once the scene is known.
constexpr CvarDescriptor kCvars[] = {
    Text(&sceneplayerfx::debugString, "debug_string", "", InfoOnly),
    Float(&sceneplayerfx::cameraIdx, "camera_idx", 0.0f, 0.0f, 1.0f, Animatable),
    Float(&sceneplayerfx::fov, "fov", 45.0f, 5.0f, 120.0f, Animatable),
    Float(&sceneplayerfx::nearPlane, "near", 0.01f, 0.01f, 10.0f),
    // A far plane at the near plane's distance would clip everything away.
    Float(&sceneplayerfx::farPlane, "far", 1000.0f, 1.0f, 1000.0f),
    Color("ambient", {0.3f, 0.3f, 0.3f, 1.0f}, NoAlpha).fills(kSettings, "ambient_colour"),
    Color("fill", {0.1f, 0.1f, 0.1f, 1.0f}, NoAlpha).fills(kSettings, "fill_colour"),
    Color("fog color", {0.0f, 0.0f, 0.0f, 1.0f}, NoAlpha)
        .fills(kSettings, "fog_colour")
        .alsoFills(kBackgroundBlock, "vFogColor"),
    Float("fog color blend", 1.0f, 0.0f, 1.0f)
        .fills(kSettings, "fog_colour_blend")
        .alsoFills(kBackgroundBlock, "fFogColorBlend"),
    Float("fog range", 1000.0f, 10.0f, 10000.0f, Animatable).fills(kSettings, "fog_range"),
    Float("fog height", 1000.0f, 10.0f, 10000.0f).fills(kSettings, "fog_height"),
    Float("fog height density", 0.2f, 0.0f, 1.0f).fills(kSettings, "fog_height_density"),
    ResourceName(&sceneplayerfx::envmap, "envmap", "env_texture::default", PinTypeEnvmap),
    Float(&sceneplayerfx::envmapIntensity, "envmap intensity", 1.0f, 0.0f, 10.0f, Animatable)
        .fills(kSettings, "envmap_intensity"),
    Float(&sceneplayerfx::shadowSplit, "shadowsplit", 0.75f, 0.1f, 0.995f),
    Bool(&sceneplayerfx::screenSpaceReflections, "Screen Space Reflections", false),
    Float(&sceneplayerfx::ssrDepthThickness, "SSR Depth Thickness", 0.1f, 0.0f, 5.0f),
    Float("SSR Strength", 0.1f, 0.0f, 5.0f).fills(kSettings, "ssr_strength"),
    Bool(&sceneplayerfx::screenSpaceAmbientOcclusion, "Screen Space Ambient Occlusion", false, Animatable),
    Float("SSAO Intensity", 1.0f, 0.0f, 10.0f, Animatable).fills(kSettings, "ssao_intensity"),
    Float("SSAO Bias", 1.0f, 0.0f, 10.0f),
    Float("SSAO Radius", 1.0f, 0.0f, 10.0f, Animatable).fills(kGtaoParamsBlock, "gtao_radius"),
    Float("SSAO Specular From Diffuse", 0.0f, 0.0f, 1.0f).fills(kSettings, "ssao_specular_from_diffuse"),
    Float("VX Occlusion Strength", 0.1f, 0.0f, 1.0f, Animatable).fills(kSettings, "vx_occlusion_strength"),
    Float("VX Illumination Strength", 0.1f, 0.0f, 1.0f, Animatable).fills(kSettings, "vx_illumination_strength"),
    Float("VX Illumination Base Strength", 0.0f, 0.0f, 1.0f, Animatable)
        .fills(kSettings, "vx_illumination_base_strength"),
    Float("Occlusion Base Strength", 0.0f, 0.0f, 1.0f).fills(kSettings, "occlusion_base_strength"),
    Float(&sceneplayerfx::rtStrength, "RT Strength", 1.0f, 0.0f, 10.0f, Animatable)
        .fills(kSettings, "raytrace_strength"),
    Bool(&sceneplayerfx::fogEnabled, "Enabled", true, Animatable).in(kFog),
    Float(&sceneplayerfx::fogStrength, "Strength", 0.1f, 0.0f, 3.0f, Animatable).in(kFog),
    Float("Intensity", 0.1f, 0.0f, 10.0f, Animatable).in(kFog).fills(kSettings, "volumetric_fog_intensity"),
    Float("Scattering", 10.0f, 0.0f, 50.0f).in(kFog).fills(kVoxelFogBlock, "fog_scattering"),
    Float("Sampling Mip", 3.5f, 0.0f, 4.0f, Animatable).in(kFog).fills(kVoxelFogBlock, "fog_sampling_mip"),
    Float("Trace Step", 50.0f, 10.0f, 500.0f, Animatable).in(kFog).fills(kVoxelFogBlock, "fog_trace_step"),
    Color("Tint Color", {1.0f, 1.0f, 1.0f, 0.0f}, NoAlpha).in(kFog).fills(kVoxelFogBlock, "fog_tint"),
    Float("Noise Base", 0.1f, 0.0f, 1.0f, Animatable).in(kFog).fills(kVoxelFogBlock, "fog_noise_base"),
    Float("Noise Strength", 1.0f, 0.0f, 1.0f, Animatable).in(kFog).fills(kVoxelFogBlock, "fog_noise_strength"),
    Float("Temporal Accumulation Factor", 0.75f, 0.0f, 1.0f)
        .in(kFog)
        .fills(kVoxelFogBlock, "fog_temporal_accumulation"),
    Vec3("Noise Offset", {0.0f, 0.0f, 0.0f}, Animatable).in(kFog).fills(kVoxelFogBlock, "fog_noise_offset"),
    Enum(&sceneplayerfx::backgroundType, "Type", kBackgroundTypes, kEnvmapBackground, Animatable).in("Background"),
    Float(&sceneplayerfx::newFrameBlendFactor, "New Frame Blend Factor", 0.25f, 0.0f, 1.0f).in(kTaa),
    Float("Neighborhood Clamp Gamma", 0.75f, 0.0f, 1.0f)
        .in(kTaa)
        .fills(kSettings, "taa_clamp_gamma")
        .alsoFills(kTemporalResolveBlock, "taa_gamma"),
    Float(&sceneplayerfx::cameraJitterRange, "Camera Jitter Range", 0.0f, 0.0f, 4.0f).in(kTaa),
    Float(&sceneplayerfx::jitterSequenceIndex, "Jitter Sequence Index", -1.0f, -1.0f, 8.0f).in(kTaa),
    Bool(&sceneplayerfx::setupForScreenshots, "Setup For Screenshots", false).in(kTaa),
    Enum(&sceneplayerfx::blendMode, "Blend Mode", kBlendModes, 0, Animatable).in("Transparencies"),
};

// The order of the outputs is a contract: OnDeclared hands out its five resources by index.
// PostConfigure finds the inputs by the names "fx" and "cmr".
constexpr PinDescriptor kPins[] = {
    Input("fx", {PinTypeObjects, PinTypeLight, PinTypeObjectOrLight}, true),
    Input("cmr", {PinTypeCamera}, true),
    Output("img", PinTypeImage),
    Output("txt depth", PinTypeTexture),
    Output("txt tags", PinTypeTexture),
    Output("txt color", PinTypeTexture),
    Output("txt normal", PinTypeTexture),
};
} // namespace

// Always returns a new record, even when the name is taken. Without a current registry nobody
// adopts it, and it is left to the caller.
ImageResource* registryAddImageToCurrent(const std::string& name)
{
    auto* record = new ImageResource(name);
    if (!currentRegistry)
        return record;
    registryAdopt(currentRegistry, record);
    // The first record of a name keeps it. A second player's image is adopted as well, but does
    // not replace the first one under that name.
    if (!currentRegistry->resources.contains(name))
        registryInsert(name, record);
    return record;
}

// Create is given as the factory because the constructor needs a scene that already has a camera,
// not just a name.
const ComponentDescriptor sceneplayerfx::descriptor =
    describeComponent<sceneplayerfx>({ComponentType::Sceneplayer, "Sceneplayer", ComponentKind::System, "Sceneplayer"},
                                     kCvars, kPins, &sceneplayerfx::Create);
static const ComponentRegistration registration{&sceneplayerfx::descriptor};

// The controller's cvars go into the player's branch ahead of the player's own.
sceneplayerfx::sceneplayerfx(const std::string& name, Scene* scene)
    : DeclaredComponent(name), scene(scene), defaultCamera(scene->cameras.front())
{
    // The initialiser list has already read cameras.front(), so the scene must hold a camera
    // before construction; CreateWithScene checks this.
    LoadPrograms();
    // The player gets a material of its own, made from the root's programs and linked to the root
    // as its parent. If no root material has this name, none is made.
    if (Material* root = findRootMaterial("wireframe"))
    {
        wireframeMaterial = new Material();
        materialInit(wireframeMaterial, root->name, root->type, root->deferredProgram, root->shadowProgram);
        wireframeMaterial->parent = root;
    }
    controller = std::make_unique<CameraController>("controller");
    if (currentProject)
        currentProject->cameraController = controller.get();
    controller->source = defaultCamera;
}

sceneplayerfx::~sceneplayerfx()
{
    // Cleared so that updateSceneplayerCamera and other users of the global do not follow a
    // pointer to a deleted player. Another player that has become current in the meantime is left
    // alone.
    if (currentScenePlayer == this)
        currentScenePlayer = nullptr;
    // The scene and its first camera were made for this player; the other cameras belong to their nodes.
    delete defaultCamera;
    delete scene;
    materialDestroy(wireframeMaterial);
    deferredDestroyLayerState(ownTargets);
}

EngineComponent* sceneplayerfx::Create(const std::string& name)
{
    Scene* scene = sceneCreate();
    // This becomes camera 0 of the scene. SelectCamera overwrites its near plane, far plane and
    // field of view from the cvars whenever it is the selected one.
    Camera* camera = cameraCreateDefault(90.0f);
    camera->aspect = renderAspect();
    sceneAddCamera(scene, camera);
    return CreateWithScene(name, scene);
}

sceneplayerfx* sceneplayerfx::CreateWithScene(const std::string& name, Scene* scene)
{
    // Rejects what the constructor could not handle. On failure the scene is not taken over and
    // the caller gets null; on success the player owns the scene and its first camera and deletes
    // both in its destructor.
    if (!scene || scene->cameras.empty())
    {
        LOG_ERROR("sceneplayerfx::CreateWithScene", __LINE__, "The scene of <%s> has no camera", name.c_str());
        return nullptr;
    }
    auto* player = new sceneplayerfx(name, scene);
    componentBuild(descriptor, player);
    return player;
}

void sceneplayerfx::OnDeclared()
{
    cameraIdx.max = float(scene->cameras.size());
    outputImage = registryAddImageToCurrent("Scene Output Color Depth");
    // The texture records start out empty. StageRenderBegin points them at the frame's targets, so
    // downstream pins hold stable records while the textures behind them change.
    outputDepth = registryAddTexture(currentRegistry, "Scene Output Depth", nullptr);
    outputTags = registryAddTexture(currentRegistry, "Scene Output Tags", nullptr);
    outputColor = registryAddTexture(currentRegistry, "Scene Output Color", nullptr);
    outputNormal = registryAddTexture(currentRegistry, "Scene Output Normal", nullptr);
    // Layer records, not the scene player's image, are what the frame renderer shows.
    outputImage->isLayer = true;
    // Same order as the outputs in kPins: image, depth, tags, colour, normal. Changing one list
    // without the other would put a texture on the wrong pin.
    Resource* const values[] = {outputImage, outputDepth, outputTags, outputColor, outputNormal};
    for (size_t i = 0; i < std::size(values); ++i)
        allOutputs[i]->value = values[i];
    findSceneSystems();
    currentScenePlayer = this;
}

void sceneplayerfx::findSceneSystems()
{
    // The ray tracer and the voxelizer are found by type and not through a pin. The first of each
    // is used and null means there is none. PostConfigure repeats the search, so the pointers
    // follow changes to the graph from then on.
    const std::vector<EngineComponent*> raytracers = componentsOfType(ComponentType::Raytracer);
    raytracer = raytracers.empty() ? nullptr : raytracers.front();
    const std::vector<EngineComponent*> voxelizers = componentsOfType(ComponentType::Voxelizer);
    voxelizer = voxelizers.empty() ? nullptr : voxelizers.front();
}

void sceneplayerfx::LoadPrograms()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the programs are created, so a failed load is not tried again by the next player.
    // RenderBackground checks its program before use, and picking stops when its program yields no
    // block layout.
    loaded = true;
    backgroundProgram = shaderCreateComputeProgram("shaders/deferred/basic_background_defered.comp", {});
    pickingProgram = shaderCreateComputeProgram("shaders/deferred/fetch_material_for_position.comp", {});
}

// The pin id is ignored here and in the next two methods: PostConfigure rebuilds both lists from
// nothing, so it does not matter which input changed.
void sceneplayerfx::Invalidate(int32_t) { PostConfigure(); }

void sceneplayerfx::Refresh(int32_t) { PostConfigure(); }

void sceneplayerfx::OnInputChanged(int32_t) { PostConfigure(); }

bool sceneplayerfx::IsOnDemand() { return false; }

void sceneplayerfx::PostConfigure()
{
    // Emptying the lists first drops lights and cameras that have been unplugged. The player's own
    // camera goes back in at index 0, so the first camera on "cmr" is reached with camera_idx 1.
    scene->lights.clear();
    scene->cameras.clear();
    scene->cameras.push_back(defaultCamera);
    scene->currentCamera = defaultCamera;
    findSceneSystems();

    // Connections hold the ids of output pins. This input also accepts objects, which are skipped
    // here without a message: they reach the frame as render items.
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
                // A wrong value is reported on the node, but the loop carries on, so the other
                // connected cameras still work.
                reportComponentStatus(this, 1,
                                      fmt::format("Input <cmr> : resource <{0}> has type {1}, which is not a camera",
                                                  value->name, value->type));
                continue;
            }
            if (record->camera)
                sceneAddCamera(scene, record->camera);
        }
    // The highest valid index: the default camera and two connected ones make three cameras, so
    // the maximum is 2.
    cameraIdx.max = float(scene->cameras.size()) - 1.0f;
    currentScenePlayer = this;
}

void sceneplayerfx::SelectCamera()
{
    const int32_t last = int32_t(scene->cameras.size()) - 1;
    // Rounds down and treats NaN as 0. The limits on the next line are applied while the value is
    // still a float, because converting an out-of-range float to an integer is undefined. With
    // three cameras 1.9 gives 1, 7 gives 2 and -0.5 gives 0.
    const float wanted = std::isnan(cameraIdx.asFloat()) ? 0.0f : std::floor(cameraIdx.asFloat());
    const int32_t i = wanted <= 0.0f ? 0 : wanted >= float(last) ? last : int32_t(wanted);
    scene->currentCamera = scene->cameras[size_t(i)];
    // Camera 0 belongs to the player and takes its lens from the cvars. The others belong to their
    // own nodes, and their settings are left untouched.
    if (i == 0)
    {
        Camera* camera = scene->currentCamera;
        camera->zFar = farPlane.asFloat();
        camera->zNear = nearPlane.asFloat();
        camera->fov = fov.asFloat();
    }
}

namespace
{
// Selection, the controller's source and the rig the editor moves; common to Process and the per-layer update.
void prepareCamera(sceneplayerfx* player)
{
    // Must come first: the next line passes the chosen camera to the controller as its source.
    // Callers run cameraControllerUpdate afterwards and then draw through the controller's camera.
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
    // From here on the scene draws through the controller's camera and not the selected one.
    // SelectCamera puts the selected camera back at the start of the next update.
    scene->currentCamera = controller->camera;
    Matrix identity;
    mat4Identity(&identity);
    // The item's function does nothing; it gives the player an entry of its own in the layer's
    // item list.
    list->items.push_back(makeRenderItem([](Camera*, const Matrix*, Renderer::Pass, Timestep) {}, this, identity));
}

void updateSceneplayerCamera()
{
    sceneplayerfx* current = currentScenePlayer;
    // The hook installed by fxSceneInstallHooks sets the global to null. If no player has made
    // itself current since then, there is no camera to move.
    if (!current)
        return;
    // Every player of the layer draws through its own camera; the current one goes last, so that its rig stays the
    // one the editor moves.
    std::vector<EngineComponent*> players = componentsOfType(ComponentType::Sceneplayer);
    // Taking the current player out and appending it changes the order without visiting it twice.
    std::erase(players, current);
    players.push_back(current);
    for (EngineComponent* each : players)
    {
        auto* player = static_cast<sceneplayerfx*>(each);
        prepareCamera(player);
        sceneUpdateEntities(player->scene);
        cameraControllerUpdate(player->controller.get());
        player->scene->currentCamera = player->controller->camera;
        // Comes after cameraControllerUpdate, on the camera that call has just worked on, because
        // the jitter is added to whatever the projection holds.
        applyJitter(player->scene->currentCamera, player);
    }
}

void enterScenePlayerSteps(EngineComponent* owner)
{
    // Outside the players' steps the current player is the one the layer's evaluation left.
    static sceneplayerfx* outside = nullptr;
    static bool inside = false;
    if (owner)
    {
        // Saved on the first entry alone. With B current outside, the calls A, B, null save B
        // once, switch to A and then B, and restore B at the end. Saving again on the change from
        // A to B would restore A instead. A null call while already outside does nothing.
        if (!std::exchange(inside, true))
            outside = currentScenePlayer;
        // The cast is unchecked, so the owner passed in must be a scene player.
        currentScenePlayer = static_cast<sceneplayerfx*>(owner);
    }
    else if (std::exchange(inside, false))
        currentScenePlayer = outside;
}

void sceneplayerfx::CollectRenderSteps(RenderList* list, std::vector<RenderStep>* steps)
{
    const std::vector<EngineComponent*> players = componentsOfType(ComponentType::Sceneplayer);
    const std::vector<RenderItem*> items = sceneItemsOf(this, players, *list);
    // The layer's targets are the first player's; the others draw into their own.
    const auto at = std::find(players.begin(), players.end(), this);
    // A player missing from the list counts as first, so it draws into the layer's targets and
    // gets none of its own.
    const bool first = at == players.begin() || at == players.end();
    // Without the layer's targets (no device) there is nothing to draw into.
    if (!first && !ownTargets && currentDeferredState)
    {
        ownTargets = deferredCreateLayerState();
        ownTargets->historyValid = false;
    }
    // Null stands for the layer's own targets. StageRenderBegin, FetchMaterialForPosition and
    // StageShadowmapCleanup read it as the test for whether this is the first player.
    stepScene.targets = first ? nullptr : ownTargets;
    if (stepScene.targets)
        stepScene.targets->priming = deferredPriming();
    // The vector may already hold steps of other players. Remembering its size lets the last loop
    // attach stepScene to the steps added here and leave the earlier ones alone.
    const size_t firstStep = steps->size();

    Camera* c = scene->currentCamera;
    stages.append(steps, SceneStage::RenderBegin, c);

    // Built from the whole list and not from this player's share, so a light finds its transform
    // even if its item is drawn by another player. When an owner pushed several items, the last
    // one counts.
    std::unordered_map<const EngineComponent*, RenderItem*> itemOfOwner;
    for (RenderItem& item : list->items)
        itemOfOwner[item.owner] = &item;

    // The flag lives on the item, which players share: the first player to collect an item adds
    // its geometry step, and the others find it already prepared.
    for (RenderItem* item : items)
        if (!std::exchange(item->prepared, true))
            steps->push_back(itemStep(item, Renderer::Geometry, c, c->view, c->projection));

    // The lights' owners may read this frame's shadow maps in their functions (a capture turns its map into a mask):
    // the maps go back to the pool after those.
    std::vector<StepDependency>& readers = stages.dependencies(SceneStage::ShadowmapCleanup);
    // The dependency list stays with the stage between calls, so the readers of the previous
    // collection have to go first.
    readers.clear();
    for (const FunctionItem& function : list->functions)
        for (const Light* light : scene->lights)
            if (light->lightOwner && light->lightOwner == function.owner)
            {
                readers.push_back({function.owner, Renderer::Function});
                break;
            }
    // A priming run draws only what the layer's generators read.
    const bool priming = deferredPriming();
    const bool surfacesRead =
        std::any_of(list->functions.begin(), list->functions.end(),
                    [](const FunctionItem& f) { return f.priming == PrimingNeed::RunWithSurfaces; });

    placedLights.clear();
    for (Light* light : scene->lights)
    {
        // A light whose node pushed no item this frame has no transform to draw its shadows from.
        const auto found = itemOfOwner.find(light->lightOwner);
        if (!light->lightOwner || found == itemOfOwner.end())
            continue;
        // In a priming run a shadow map is worth drawing just for a light whose owner has a
        // function in this layer to read it.
        if (priming &&
            std::none_of(readers.begin(), readers.end(),
                         [light](const StepDependency& reader) { return reader.component == light->lightOwner; }))
            continue;
        light->world = found->second->matrix;
        // A node may scale its item to show a shape (a capture's frustum, an area light's size); the light
        // still looks from the item's place and rotation only.
        matrixInverseRigid(withoutScale(light->world), light->view);
        // Keeps this frame's matrices next to the light, so that BeginFrame can put them back when
        // the steps run.
        placedLights.push_back({light, light->world, light->view});
        // Split once per light, ahead of the loop that tests each item against the tokens.
        const std::vector<std::string> tokens = exclusionTokens(light->shadowExcludedTags);
        for (RenderItem* item : items)
            if (!excluded(tokens, item->owner))
                steps->push_back(itemStep(item, Renderer::Shadowmap, light, light->view, light->shadowMatrices[0]));
    }

    // Follows the shadow draws, so the maps get their barriers before later stages sample them.
    // The partition comes ahead of the voxelization, which is handed that grid.
    stages.append(steps, SceneStage::ShadowmapFinalize, c);
    stages.append(steps, SceneStage::GeometryPartition, c);
    stages.append(steps, SceneStage::Voxelization, c);
    // The ray tracer's item is held back for the later loop. In a priming run the surfaces are
    // drawn when at least one function in the list asks for RunWithSurfaces.
    for (RenderItem* item : items)
        if (item->owner != raytracer && (!priming || surfacesRead))
            steps->push_back(itemStep(item, Renderer::Deferred, c, c->view, c->projection));
    // Picking reads the material tags the surface draws have written, so it comes after them.
    stages.append(steps, SceneStage::ComponentPicking, c);
    stages.append(steps, SceneStage::DownscaleShadowmaps, c);
    // The traced rays reach the picture alone.
    for (RenderItem* item : items)
        if (item->owner == raytracer && !priming)
            steps->push_back(itemStep(item, Renderer::Deferred, c, c->view, c->projection));
    stages.append(steps, SceneStage::VolumetricFog, c);
    stages.append(steps, SceneStage::VoxelLighting, c);
    stages.append(steps, SceneStage::AmbientOcclusion, c);
    if (backgroundType.asInt() == kEnvmapBackground)
        stages.append(steps, SceneStage::Background, c);
    stages.append(steps, SceneStage::VoxelizationDebug, c);
    stages.append(steps, SceneStage::Lighting, c);
    stages.append(steps, SceneStage::RenderEnd, c);
    stages.append(steps, SceneStage::Wireframe, c);
    stages.append(steps, SceneStage::Composite, c);
    // Last, since it returns the shadow maps to the pool; the dependencies gathered above also
    // make it wait for the functions of the lights' owners.
    stages.append(steps, SceneStage::ShadowmapCleanup, c);
    // The pointer leads to a member of this player, so the player has to outlive the steps that
    // carry it.
    for (size_t i = firstStep; i < steps->size(); ++i)
        (*steps)[i].scene = &stepScene;
}

void sceneplayerfx::StageRenderBegin(Camera* camera)
{
    if (DeferredRendererState* own = stepScene.targets)
    {
        // A priming run is an extra draw that must not disturb the frame history. The side, the
        // history flag and the camera are set aside here, and StageShadowmapCleanup puts them
        // back.
        beforePriming.saved = own->priming;
        if (own->priming)
        {
            beforePriming.side = own->side;
            beforePriming.historyValid = own->historyValid;
            cameraCopy(&beforePriming.camera, &own->camera);
            own->historyValid = false;
        }
        if (deferredBeginAndClearFrame())
            fbPop();
    }
    // Runs before the camera is handed to the deferred state, because it updates and jitters the
    // controller's camera that the steps were collected with.
    BeginFrame();
    DeferredRendererState* state = currentDeferredState;
    if (!state || !camera)
        return;
    deferredSetCamera(camera);
    if (!outputCamera)
        outputCamera = std::make_unique<Camera>();
    // A copy and not the live camera: the controller's camera moves on with the next update, while
    // the image must keep the view it was drawn from.
    cameraCopy(outputCamera.get(), camera);
    // The side selects which of the paired targets this frame uses, so the outputs are pointed
    // anew each time the stage runs.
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
    // The update is repeated although evaluation has already done it, and the jitter is then added
    // to its result.
    cameraControllerUpdate(controller.get());
    Camera* k = controller->camera;
    UpdateLightShadowMatrices(scene);
    scene->currentCamera = k;
    applyJitter(k, this);
    // Another player's frame, drawn since these steps were collected, may have moved a light both share.
    for (const PlacedLight& placed : placedLights)
    {
        placed.light->world = placed.world;
        placed.light->view = placed.view;
    }

    std::vector<int32_t> shadowMaps;
    std::vector<Light*> frameLights;
    for (Light* light : scene->lights)
    {
        // Casters with an empty map size get no texture. The reduced map has a quarter of each
        // side, at least one texel: 1024 by 512 gives 256 by 128, and a side of 2 would give 0 and
        // is raised to 1.
        if (light->castShadows && light->shadowMapWidth > 0 && light->shadowMapHeight > 0)
        {
            const int32_t w = int32_t(light->shadowMapWidth);
            const int32_t h = int32_t(light->shadowMapHeight);
            light->shadowMaps[0] = cachedTextureAcquire(w, h, Depth32F);
            light->reducedShadowMaps[0] = cachedTextureAcquire(std::max(w / 4, 1), std::max(h / 4, 1), Depth32F);
            // A texture from the pool may still hold what its last user drew, so the depth is
            // reset before the shadow draws.
            txtClearDepthNow(light->shadowMaps[0]->id, 1.0f);
            shadowMaps.push_back(light->shadowMaps[0]->id);
        }
        // A light at zero intensity stays out of the light list but keeps the shadow map acquired
        // above, which its owner may still read.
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
    if (auto* v = dynamic_cast<SceneVoxelizer*>(voxelizer))
    {
        Matrix identity;
        mat4Identity(&identity);
        // The entry is appended anew for each player's frame, before the material texture table is
        // built, and the voxelizer remembers the slot it got.
        v->materialSlot = uint32_t(frameMaterialsAppend(voxelizerMaterialRecord(), identity));
    }
    deferredBuildMaterialTextureTable();
    if (raytracer && raytracePartition)
        if (Cvar* info = CvarTreeFindCvar("info", raytracer->GetCvarBranch()))
            info->string_value =
                fmt::format("entities:{0} materials:{1}", raytracePartition->instanceCount, frameMaterials.count);
}

void sceneplayerfx::StageGeometryPartition(Camera*)
{
    // The grid is the layer's: the first player to reach this stage builds it for all.
    static int32_t builtAt = -1;
    // exchange returns the old stamp while storing the new one: with 41 stored and 42 current it
    // builds, and the next player finds 42 and skips. The ray tracer is tested first, so a player
    // without one does not use up the layer's turn.
    if (raytracer && std::exchange(builtAt, evaluationStamp) != evaluationStamp)
        rtPartitionBuild(raytracer, activeRaytracer ? raytracePartition : nullptr);
}

void sceneplayerfx::StageVoxelization(Camera*)
{
    static int32_t builtAt = -1;
    auto* v = dynamic_cast<SceneVoxelizer*>(voxelizer);
    // The same once-per-evaluation guard with a stamp of its own, so the two stages do not block
    // each other. The voxelizer gets null for the grid when no ray tracer is active.
    if (v && std::exchange(builtAt, evaluationStamp) != evaluationStamp)
        v->StageVoxelization(activeRaytracer ? raytracePartition : nullptr);
}

void sceneplayerfx::StageVoxelizationDebug(Camera* camera)
{
    auto* v = dynamic_cast<SceneVoxelizer*>(voxelizer);
    DeferredRendererState* state = currentDeferredState;
    if (!v || !v->debugViewRequested() || !state)
        return;
    // Push and pop bring back the framebuffer that was current before the debug view drew into the
    // deferred target.
    fbPush();
    fbMakeCurrent(state->deep);
    v->StageDebugView(camera, activeRaytracer ? raytracePartition : nullptr);
    fbPop();
}

void sceneplayerfx::FinalizeShadowmaps(Camera*)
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

GpuBlock pickingBlock(const BlockLayoutInfo* layout, int32_t x, int32_t y)
{
    const int32_t position[2] = {x, y};
    GpuBlock block(layout, kPickingBlock);
    // The result starts at -1, so a block that no shader has written reads as "no surface".
    block.set("iPosition", position).set("iResult", -1);
    return block;
}

int32_t pickingResult(const BlockLayoutInfo* layout, const uint8_t* block)
{
    int32_t result = -1;
    if (!layout)
        return result;
    const auto found = layout->members.find("iResult");
    // The value is read where reflection places it. A missing member, another type or a member
    // past the block's end leaves -1: at offset 12 the four bytes just fit a block of 16, at
    // offset 16 they do not.
    if (found != layout->members.end() && found->second.scalar == BlockScalar::Int &&
        found->second.offset + sizeof(result) <= layout->size)
        memcpy(&result, block + found->second.offset, sizeof(result));
    return result;
}

void sceneplayerfx::FetchMaterialForPosition(Camera*)
{
    // Without the pass's program there is nothing to ask.
    const BlockLayoutInfo* layout = shaderProgramBlockLayout(pickingProgram, kPickingBlock);
    if (!layout)
        return;
    // Made on first use because their size comes from the program's reflected layout.
    if (!pickingParams)
    {
        pickingParams = gpubufferCreate("FetchMaterialForPositionParams", layout->size);
        pickingReadback = gpubufferCreateStaging("FetchMaterialForPositionParamsReadback", layout->size);
    }
    // The editor picks in the first player's picture; another player's pass would overwrite its answer.
    if (currentProject != uiCurrentProject() || stepScene.targets)
        return;
    // Cleared before the pass, so a pick that finds nothing does not leave the previous component
    // selected.
    pickedComponent = nullptr;
    const int32_t x = pickPosition[0];
    const int32_t y = pickPosition[1];
    const GpuBlock params = pickingBlock(layout, x, y);
    gpubufferWrite(pickingParams, 0, params.size(), params.data());
    RenderContext context;
    if (BeginRenderCompute(context, pickingProgram))
    {
        DebugMarkerBegin(context, "FetchMaterialForPosition");
        BindBuffers(context, {{kPickingBlock, BufferRange{pickingParams, uint32_t(params.size())}}});
        if (currentDeferredState)
            BindTextures(context, {{"imMetalnessRoughnessMaterialTags",
                                    textureBindingMip(currentDeferredState->metalnessRoughnessMaterialTags, 0)}});
        // A position outside the picture skips the dispatch, but the copy below still runs and
        // carries the preset -1 to the readback buffer.
        if (x >= 0 && x < renderSize.width && y >= 0 && y < renderSize.height)
        {
            Dispatch(context, 1, 1, 1);
            BarrierBoundResources(context);
        }
        gpubufferCopyRange(context, pickingParams, params.size(), pickingReadback);
        DebugMarkerEnd(context);
        EndRender(context);
    }
    const auto* mapped = static_cast<const uint8_t*>(gpubufferLookup(pickingReadback->id).mapped);
    if (!mapped)
        return;
    pickedSurface = pickingResult(layout, mapped);
    // The unsigned cast rejects negative results with the same test: -1 becomes 4294967295, far
    // past the table. An owner of 0 means the material belongs to no component, so none is picked.
    if (uint32_t(pickedSurface) < kFrameMaterialCapacity)
        if (const uint64_t owner = frameMaterials.entries[size_t(pickedSurface)].record.owner)
            pickedComponent = findComponentByUuid(owner);
}

void sceneplayerfx::StageDownscaleShadowmaps(Camera*)
{
    std::vector<Light*> lights;
    // Lights at zero intensity were left out of the frame's light list, so their maps need no
    // reduced copy.
    for (Light* light : shadowCasters(scene))
        if (light->intensity > 0.0f)
            lights.push_back(light);
    deferredDownscaleShadowmaps(lights);
}

// The grid the voxel passes read: the active ray tracer's partition, when this scene also has a voxelizer to fill
// it. Without either the passes take their disabled paths.
RaytracePartition* sceneplayerfx::voxelPartition() const
{
    return voxelizer && activeRaytracer ? raytracePartition : nullptr;
}

void sceneplayerfx::StageVolumetricFog(Camera*)
{
    VoxelLightingSettings record;
    const bool fog = fogEnabled.isOn() && fogStrength.asFloat() > 0.0f;
    // The pass is called even when fog is off; null in place of the player then says so. Fog
    // counts as off when its switch is off or its strength is 0 or less.
    RenderVolumetricFog(voxelPartition(), BuildVolumetricParams(record, this), fog ? this : nullptr);
}

void sceneplayerfx::StageVoxelLighting(Camera*)
{
    ssrEnabled = screenSpaceReflections.isOn();
    VoxelLightingSettings record;
    RenderVoxelizationLighting(voxelPartition(), BuildVolumetricParams(record, this));
}

void sceneplayerfx::RenderAmbientOcclusion(Camera*)
{
    DeferredRendererState* state = currentDeferredState;
    if (!state || !state->hbao)
        return;
    // When the effect is off the target is still written, otherwise the occlusion of an earlier
    // frame would stay in it. Switching it on fills the pass's block from the cvars that name it,
    // such as the radius.
    if (screenSpaceAmbientOcclusion.isOn())
        RenderGTAO(state->deep, state->hbao, GpuBlock(gtaoParamsLayout(), kGtaoParamsBlock).fill(*this));
    else
        gtaoClearUnoccluded(state->hbao);
}

void sceneplayerfx::RenderBackground(Camera*)
{
    DeferredRendererState* state = currentDeferredState;
    if (!state)
        return;
    const auto* environment = dynamic_cast<EnvmapResource*>(get_by_name_type(envmap.string_value, PinTypeEnvmap));
    TextureHandle* texture = environment ? environment->envmap : nullptr;
    // Covers both a name that finds no environment map and one whose texture is not there, so the
    // shader has a cube map bound in either case.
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
    if (!backgroundProgram || backgroundProgram->errorFlags)
        return;
    GpuBlock params(shaderProgramBlockLayout(backgroundProgram, kBackgroundBlock), kBackgroundBlock);
    // Writes the fog colour and its blend factor, the two values whose cvars name this block, into
    // the members found by reflection.
    params.fill(*this);
    BufferBindings buffers = {{kBackgroundBlock, bufferRangeOf(params)}};
    TextureBindings textures = {
        {"sEnviromentMap", textureBindingSampled(texture, 5)},
        {"imNormalMaterial", textureBindingMip(state->normalAttribute, 0)},
        {"imMetalnessRoughnessMaterialTags", textureBindingMip(state->metalnessRoughnessMaterialTags, 0)},
        {"sTextureDepth", textureBindingMip0(state->depth[state->side], 4)},
        {"imTarget", textureBindingMip(state->color[state->side], 0)},
    };
    RenderContext context;
    if (!BeginRenderCompute(context, backgroundProgram))
        return;
    DebugMarkerBegin(context, "RenderBackground::EnvMap");
    // Rounded up: the shader skips the pixels past the edge.
    const uint32_t width = uint32_t(state->renderWidth);
    const uint32_t height = uint32_t(state->renderHeight);
    // The added 7 rounds up to whole groups of 8 pixels: 1920 gives 240 groups, while 1366 gives
    // 171, which cover 1368 pixels.
    deferredDispatch(context, width, height, (width + 7) / 8, (height + 7) / 8, nullptr, &textures, &buffers, true);
    // The pass writes the colour target as a storage image, so the barrier has to precede the
    // lighting and other later uses of it.
    BarrierImage(context, state->color[state->side]->id);
    DebugMarkerEnd(context);
    EndRender(context);
}

void sceneplayerfx::StageLighting(Camera*)
{
    // Stages build the settings when they run and keep no copy between them, so each sees the
    // player's values as they are at that moment.
    SceneRenderSettings settings;
    BuildSceneRenderSettings(settings, this);
    if (currentDeferredState)
        deferredRenderLights(envmap.string_value, &settings, currentDeferredState->deep);
}

void sceneplayerfx::StageWireframe(Camera*) { wireframeRenderStep(*this, Timestep{}); }

void sceneplayerfx::StageComposite(Camera*)
{
    SceneRenderSettings settings;
    DeferredComposite(&BuildSceneRenderSettings(settings, this));
}

void sceneplayerfx::StageShadowmapCleanup(Camera*)
{
    if (DeferredRendererState* own = stepScene.targets)
    {
        // exchange also resets the flag, so the saved state is put back once and the next ordinary
        // frame takes the other branch. That branch is what ends the invalid history a newly
        // created target set starts with.
        if (std::exchange(beforePriming.saved, false))
        {
            own->side = beforePriming.side;
            own->historyValid = beforePriming.historyValid;
            cameraCopy(&own->camera, &beforePriming.camera);
        }
        else
            own->historyValid = true; // the next frame follows this one
    }
    for (Light* light : shadowCasters(scene))
    {
        if (light->shadowMaps[0])
            cachedTextureRelease(light->shadowMaps[0]);
        if (light->reducedShadowMaps[0])
            cachedTextureRelease(light->reducedShadowMaps[0]);
        // Once released, the textures may be handed to another user. Clearing the pointers stops
        // this light from reaching them and lets the null tests in the other stages work next
        // frame.
        light->shadowMaps[0] = nullptr;
        light->reducedShadowMaps[0] = nullptr;
    }
}
