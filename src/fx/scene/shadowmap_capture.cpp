#include "fx/scene/shadowmap_capture.h"

#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "fx/scene/light_node.h"
#include "graph/graph_evaluation.h"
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

constexpr int32_t kBoxShape = 0;
constexpr int32_t kFrustumShape = 2;
constexpr uint32_t kGroupSize = 8;
constexpr int32_t kNearestClamp = 4;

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

constexpr PinDescriptor kPins[] = {
    Output<&shadowmapcapturefx::lightResource>("light", PinTypeLight),
    Output("smap", PinTypeTexture),
    Output("smask", PinTypeTexture),
};
} // namespace

const ComponentDescriptor shadowmapcapturefx::descriptor = describeComponent<shadowmapcapturefx>(
    {ComponentType::ShadowmapCapture, "ShadowmapCapture", ComponentKind::System, "Shadowmap Capture"}, kCvars, kPins);
static const ComponentRegistration registration{&shadowmapcapturefx::descriptor};

shadowmapcapturefx::shadowmapcapturefx(const std::string& name)
    : DeclaredComponent(name), lightResource(fmt::format("{0}/light", name))
{
    mat4Identity(&worldMatrix);
}

shadowmapcapturefx::~shadowmapcapturefx()
{
    destroyNodeLight(light);
    // The registered records outlive the node; they must not lead to its freed mask.
    if (maskResource)
        maskResource->texture = nullptr;
    if (depthResource)
        depthResource->texture = nullptr;
    if (maskImage)
        txtDestroy(maskImage);
}

void shadowmapcapturefx::OnDeclared()
{
    if (!sharedProgram)
        sharedProgram = shaderCreateComputeProgram("shaders/deferred/copy_depth_to_mask.comp", {});
    light = lightCreateSpot(fov.asFloat(), true, uint32_t(Size()), uint32_t(Size()));
    light->lightOwner = this;
    lightResource.light = light;
    createMask();
    depthResource = registryAddTexture(currentRegistry, "shadowmapcapturefx/Texture/Depth", nullptr);
    maskResource = registryAddTexture(currentRegistry, "shadowmapcapturefx/Texture/Mask", maskImage);
    allOutputs[1]->value = depthResource;
    allOutputs[2]->value = maskResource;
    allOutputs[2]->previewFlags = 3;
}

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

bool shadowmapcapturefx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = nullptr;
    return true;
}

void shadowmapcapturefx::PostConfigure()
{
    CreateLight();
    ApplyCvars();
    allOutputs.front()->value = &lightResource;
}

void shadowmapcapturefx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &resolution || cvar == &type)
        CreateLight();
    ApplyCvars();
    notifyOutputChanged(allOutputs.front()->id);
}

void shadowmapcapturefx::CreateLight()
{
    const uint32_t size = uint32_t(Size());
    Light* fresh = directional(type) ? lightCreateDirectional(10.0f, 10.0f, true, size, size)
                                     : lightCreateSpot(fov.asFloat(), true, size, size);
    fresh->lightOwner = this;
    Light* old = light;
    light = fresh;
    lightResource.light = fresh;
    // Consumers drop the old entity when they hear of the new one; only then is it freed.
    if (old)
        notifyOutputChanged(allOutputs.front()->id);
    destroyNodeLight(old);

    TextureHandle* oldMask = maskImage;
    createMask();
    maskResource->texture = maskImage;
    if (oldMask)
        txtDestroy(oldMask);
}

void shadowmapcapturefx::ApplyCvars()
{
    Light* l = light;
    l->fov = fov.asFloat();
    l->position = position.asVec3();
    l->rotation = rotation.asVec3();
    const vec3 size = dimensions.asVec3();
    // It lights nothing: the frame's light list leaves it out.
    l->intensity = 0.0f;
    l->volumetric = false;
    l->area = false;
    l->shadowExcludedTags = excludedTags.string_value;
    setNodeLightFrustum(l, culling.asInt(), size.x, size.y, nearPlane.asFloat(), farPlane.asFloat());
}

Matrix shadowmapcapturefx::BuildTransform() const
{
    const vec3 angles = rotation.asVec3();
    const vec3 at = position.asVec3();
    const Matrix r = entRotationFromEuler(angles.x, angles.y, angles.z);
    Matrix s;
    mat4Identity(&s);
    if (!directional(type))
    {
        const double f = light->zFar;
        const float w = float(2.0 * f * std::tan(double(light->fov) * M_PI / 360.0));
        s.m[0] = w;
        s.m[5] = w;
        s.m[10] = float(f);
    }
    Matrix m;
    mat4Mul(&s, &m, &r);
    m.m[3] = at.x;
    m.m[7] = at.y;
    m.m[11] = at.z;
    return m;
}

void shadowmapcapturefx::Process(RenderList* list, Timestep)
{
    list->items.push_back(makeRenderItem([this](Camera*, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
                                         { RenderPass(*itemMatrix, pass); },
                                         this, BuildTransform()));
    list->functions.push_back({[this](Camera*, Timestep) { ConvertDepthToMask(); }, this, {}});
}

void shadowmapcapturefx::RenderPass(const Matrix& itemMatrix, Renderer::Pass pass)
{
    worldMatrix = itemMatrix;
    if (pass != Renderer::Geometry)
        return;
    const Matrix local = BuildTransform();
    if (directional(type))
    {
        const float dx = dimensions.asVec3().x, dy = dimensions.asVec3().y;
        const float bounds[6] = {-dx / 2, -dy / 2, 0.0f, dx / 2, dy / 2, light->zFar};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kBoxShape);
    }
    else
    {
        const float bounds[6] = {0, 0, 0, 0, 0, 0};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kFrustumShape);
    }
}

void shadowmapcapturefx::ConvertDepthToMask()
{
    TextureHandle* depth = light->shadowMaps[0];
    depthResource->texture = depth;
    if (!sharedProgram || sharedProgram->errorFlags != 0 || !depth || !maskResource->texture)
        return;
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
        BarrierBoundResources(context);
    }
    EndRender(context);
    if (marked)
        GpuMarkerEnd();
}
