/*
 * Owns a light that exists for its shadow map and converts that depth map into a single-channel
 * mask with a compute pass. Declaring the component creates the light, the mask and two registered
 * texture records, which serve as its outputs. Remaking swaps the light and the mask but keeps the
 * records, so whatever holds a record sees the new texture through it. Each processed frame queues
 * the conversion, which also points the depth record at the light's current map.
 */
#include "fx/scene/shadowmap_capture.h"

#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "renderer/effect_bindings.h"
#include "scene/light.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

ShaderProgram* shadowmapcapturefx::sharedProgram = nullptr;

namespace
{
const char* const kTypes[] = {"Spot", "Directional", nullptr};
const char* const kCulling[] = {"None", "Front", "Back", nullptr};

// The group size has to equal the local size in the compute shader, since the dispatch counts are
// derived from it.
constexpr int32_t kFrustumShape = 2;
constexpr uint32_t kGroupSize = 8;
constexpr int32_t kNearestClamp = 4;

// Relies on the order of kTypes: 0 is a spot, 1 is directional.
bool directional(const Cvar& type) { return type.asInt() >= 1; }

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Enum(&shadowmapcapturefx::type, "type", kTypes, 0),
    Int(&shadowmapcapturefx::resolution, "resolution", 1024),
    Enum(&shadowmapcapturefx::culling, "culling", kCulling, 0),
    Vec3(&shadowmapcapturefx::position, "position", {0, 0, 0}, Animatable),
    Vec3(&shadowmapcapturefx::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&shadowmapcapturefx::dimensions, "dimensions", {0, 0, 0}, Animatable),
    Float(&shadowmapcapturefx::nearPlane, "near", 0.1f, 0.0f, 800.0f),
    Float(&shadowmapcapturefx::farPlane, "far", 200.0f, 0.0f, 800.0f),
    Float(&shadowmapcapturefx::fov, "fov", 90.0f, 5.0f, 90.0f),
    Text(&shadowmapcapturefx::excludedTags, "excluded tags", ""),
};

// Only the light pin is bound to a member here; the two texture pins get their values in
// OnDeclared, which addresses them by their position in this list.
constexpr PinDescriptor kPins[] = {
    Output<&shadowmapcapturefx::lightValue>("light", PinTypeLight),
    Output("smap", PinTypeTexture),
    Output("smask", PinTypeTexture),
};
} // namespace

const ComponentDescriptor shadowmapcapturefx::descriptor = describeComponent<shadowmapcapturefx>(
    {ComponentType::ShadowmapCapture, "ShadowmapCapture", ComponentKind::System, "Shadowmap Capture"}, kCvars, kPins);
static const ComponentRegistration registration{&shadowmapcapturefx::descriptor};

shadowmapcapturefx::shadowmapcapturefx(const std::string& name) : NodeLight(name) { mat4Identity(&worldMatrix); }

shadowmapcapturefx::~shadowmapcapturefx()
{
    // The registered records outlive the node; they must not lead to its freed mask.
    if (maskResource)
        maskResource->texture = nullptr;
    if (depthResource)
        depthResource->texture = nullptr;
    // Destroyed only after both records have let go of their textures. The depth map is merely
    // unlinked, as it comes from the light. The mask is still null if the component was never
    // declared.
    if (maskImage)
        txtDestroy(maskImage);
}

void shadowmapcapturefx::OnDeclared()
{
    // One program serves all instances: the first one declared creates it and later ones reuse it.
    if (!sharedProgram)
        sharedProgram = shaderCreateComputeProgram("shaders/deferred/copy_depth_to_mask.comp", {});
    // Starts as a spot whatever the type cvar says; CreateLight is what picks the shape from it.
    replaceLight(createNodeLight(NodeLightShape::Spot, fov.asFloat(), 0.0f, true, uint32_t(Size())));
    createMask();
    // The depth record starts empty and is filled by ConvertDepthToMask once the light's map can
    // be read.
    depthResource = registryAddTexture(currentRegistry, "shadowmapcapturefx/Texture/Depth", nullptr);
    maskResource = registryAddTexture(currentRegistry, "shadowmapcapturefx/Texture/Mask", maskImage);
    allOutputs[1]->value = depthResource;
    allOutputs[2]->value = maskResource;
    allOutputs[2]->previewFlags = 3;
}

// Both the light and the mask take their size from here. They must agree, because the dispatch is
// sized by the depth map but writes to the mask.
int32_t shadowmapcapturefx::Size() const { return std::clamp(resolution.asInt(), kMinSize, kMaxSize); }

void shadowmapcapturefx::createMask()
{
    auto* mask = new TextureHandle();
    mask->name = fmt::format("{0}/light/mask", name);
    mask->kind = Texture2D;
    mask->width = mask->height = Size();
    mask->type = R8;
    mask->mips = 1;
    mask->samplerKind = kNearestClamp;
    txtCreateImage(*mask);
    // Nothing captured yet reads as empty, not as whatever the memory held.
    txtClearColorNow(mask, VkClearColorValue{});
    maskImage = mask;
}

// These two decide the texture size and the light's shape, which are fixed at creation, so a
// change needs CreateLight rather than ApplyCvars.
bool shadowmapcapturefx::Remakes(const Cvar* cvar) const { return cvar == &resolution || cvar == &type; }

void shadowmapcapturefx::CreateLight()
{
    const NodeLightShape shape = directional(type) ? NodeLightShape::Directional : NodeLightShape::Spot;
    replaceLight(createNodeLight(shape, fov.asFloat(), 0.0f, true, uint32_t(Size())));

    // The old mask is destroyed last, after the record points at the new one, so the record never
    // refers to a freed texture.
    TextureHandle* oldMask = maskImage;
    createMask();
    maskResource->texture = maskImage;
    if (oldMask)
        txtDestroy(oldMask);
}

void shadowmapcapturefx::ApplyCvars()
{
    // It lights nothing: the frame's light list leaves it out.
    light->intensity = 0.0f;
    light->volumetric = false;
    light->area = false;
    placeLight(nearPlane.asFloat(), farPlane.asFloat());
}

Matrix shadowmapcapturefx::BuildTransform() const
{
    if (directional(type))
        return placedTransform({1, 1, 1});
    // Scales a unit frustum to the light's reach: the width at the far plane is 2 * far * tan(fov
    // / 2), and dividing by 360 both halves the angle and converts degrees to radians. A fov of 90
    // with far 200 gives a scale of 400, 400, 200.
    const double f = light->zFar;
    const float w = float(2.0 * f * std::tan(double(light->fov) * M_PI / 360.0));
    return placedTransform({w, w, float(f)});
}

void shadowmapcapturefx::Process(RenderList* list, Timestep)
{
    pushGizmoItem(list);
    // The conversion is only queued, so it reads the shadow map when the list's functions run, not
    // now. The lambda holds this, so the component must outlive that run.
    list->functions.push_back({[this](Camera*, Timestep) { ConvertDepthToMask(); }, this, {}});
}

void shadowmapcapturefx::RenderPass(const Matrix& itemMatrix, Renderer::Pass pass)
{
    // Stored for every pass, while the gizmo is pushed in the geometry pass alone, so that it
    // appears once.
    worldMatrix = itemMatrix;
    if (pass != Renderer::Geometry)
        return;
    const Matrix local = BuildTransform();
    if (directional(type))
        pushBoxGizmo(local, itemMatrix);
    else
    {
        const float bounds[6] = {0, 0, 0, 0, 0, 0};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kFrustumShape);
    }
}

void shadowmapcapturefx::ConvertDepthToMask()
{
    TextureHandle* depth = light->shadowMaps[0];
    // Updated before the early return, so the depth output follows the light's current map even
    // when no mask can be made. In that case the mask keeps its former contents.
    depthResource->texture = depth;
    if (!sharedProgram || sharedProgram->errorFlags != 0 || !depth || !maskResource->texture)
        return;
    // Asked once and remembered, so that the begin and end markers always pair up.
    const bool marked = GpuMarkersAvailable();
    if (marked)
        GpuMarkerBegin(fmt::format("ShadowmapCaptureConvertToMask:{0}", name).c_str());
    RenderContext context;
    if (BeginRenderCompute(context, sharedProgram))
    {
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindUnreadBlock(buffers, sharedProgram, "DepthToMaskTransferParams");
        const TextureBindings textures = {{"sTextureDepth", textureBindingMip0(depth, kNearestClamp)},
                                          {"imMask", textureBindingMip(maskResource->texture, 0)}};
        BindBuffers(context, buffers);
        BindTextures(context, textures);
        // Rounded up: a size that is not a multiple of the group covers its last row and column too.
        Dispatch(context, (uint32_t(depth->width) + kGroupSize - 1) / kGroupSize,
                 (uint32_t(depth->height) + kGroupSize - 1) / kGroupSize, 1);
        // The dispatch writes the mask as a storage image; the barrier makes those writes visible
        // to later passes that read it.
        BarrierBoundResources(context);
    }
    EndRender(context);
    if (marked)
        GpuMarkerEnd();
}
