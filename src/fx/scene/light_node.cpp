#include "fx/scene/light_node.h"

#include "core/math.h"
#include "engine/api/texture_pool.h"
#include "fx/scene/camera_controller.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"
#include "renderer/light_list.h"
#include "scene/light.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
const char* const kTypes[] = {"Point (No Shadows)", "Spot", "Directional", nullptr};
const char* const kResolutions[] = {"512x512",   "1024x1024", "2048x2048", "4096x4096",
                                    "6144x6144", "8192x8192", nullptr};
const char* const kCulling[] = {"None", "Front", "Back (Default)", nullptr};
constexpr uint32_t kShadowMapSizes[] = {512, 1024, 2048, 4096, 6144, 8192};

constexpr int32_t kBoxShape = 0;
constexpr int32_t kSphereShape = 1;
constexpr int32_t kConeShape = 2;

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Enum(&lightcomponent::type, "type", kTypes, 1),
    Enum(&lightcomponent::shadowmapResolution, "shadowmap resolution", kResolutions, 2),
    Enum(&lightcomponent::culling, "culling", kCulling, 2),
    Vec3(&lightcomponent::position, "position", {0, 0, 0}, Animatable),
    Vec3(&lightcomponent::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&lightcomponent::dimensions, "dimensions", {200, 200, 0}, Animatable)
        .fills(kLightRecord, "area_size", LightFormPlane),
    Color("color", {1, 1, 1, 0}, NoAlpha).fills(kLightRecord, "colour"),
    Float(&lightcomponent::intensity, "intensity", 100.0f, 0.0f, 1000.0f, Animatable).fills(kLightRecord, "intensity"),
    Float("roughness modifier", 1.0f, 0.0f, 100.0f).fills(kLightRecord, "roughness_modifier"),
    Float(&lightcomponent::range, "range", 200.0f, 0.0f, 800.0f, Animatable).fills(kLightRecord, "range"),
    Float(&lightcomponent::rangeNear, "range near", 0.1f, 0.001f, 800.0f, Animatable),
    Float(&lightcomponent::fov, "fov", 90.0f, 5.0f, 90.0f, Animatable)
        .fills(kLightRecord, "cos_half_angle", LightFormHalfCone),
    Bool(&lightcomponent::area, "area", false).fills(kLightRecord, "area"),
    Bool(&lightcomponent::shadowcasting, "shadowcasting", false, Animatable),
    Bool(&lightcomponent::volumetric, "volumetric", false),
    ResourceName(&lightcomponent::projectedImage, "projected image", "", PinTypeTexture),
    Float("projected image intensity", 1.0f, 0.0f, 100.0f, Animatable).fills(kLightRecord, "projected_image_intensity"),
    Text(&lightcomponent::excludedTags, "excluded tags", "").shownAs("Shadowmap Exclusion Tags"),
    Text("lighting excluded tags", "")
        .shownAs("Lighting Exclusion Tags")
        .fills(kLightRecord, "lighting_exclusion_mask", LightFormTagMask),
};

constexpr PinDescriptor kPins[] = {
    Input("target obj", {PinTypeObjectOrLight}, false),
    Output<&lightcomponent::lightValue>("light", PinTypeLight),
};
} // namespace

void destroyNodeLight(Light* light)
{
    if (!light)
        return;
    for (Light* face : light->children)
        delete face;
    // A pooled shadow map goes back to the pool rather than staying marked in use.
    cachedTextureRelease(light->shadowMaps[0]);
    cachedTextureRelease(light->reducedShadowMaps[0]);
    delete light;
}

void setNodeLightFrustum(Light* l, int32_t culling, float width, float height, float zNear, float zFar)
{
    if (culling < 1)
        l->cullMode = CullMode::None;
    else if (culling == 1)
        l->cullMode = CullMode::Front;
    else if (culling == 2)
        l->cullMode = CullMode::Back;
    if (l->lightType == LightTypeDirectional)
    {
        l->fov = 0.0f;
        l->orthoWidth = width;
        l->orthoHeight = height;
    }
    l->zNear = zNear;
    l->zFar = zFar;
    for (Light* face : l->faceLights)
        if (face)
        {
            face->zNear = zNear;
            face->zFar = zFar;
        }
}

const ComponentDescriptor lightcomponent::descriptor =
    describeComponent<lightcomponent>({ComponentType::Light, "Light", ComponentKind::Light, "Light"}, kCvars, kPins);
static const ComponentRegistration registration{&lightcomponent::descriptor};

lightcomponent::lightcomponent(const std::string& name)
    : DeclaredComponent(name), lightValue(fmt::format("{0}/light", name))
{
}

lightcomponent::~lightcomponent() { destroyNodeLight(light); }

void lightcomponent::OnDeclared()
{
    light = lightCreatePoint(range.asFloat(), shadowcasting.isOn(), 0, 0);
    light->lightOwner = this;
    createdWithShadows = shadowcasting.isOn();
    lightValue.light = light;
}

bool lightcomponent::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = area.isOn() ? &dimensions : nullptr;
    return true;
}

void lightcomponent::PostConfigure()
{
    CreateLight();
    ApplyCvars();
    if (!allOutputs.empty())
        allOutputs.front()->value = &lightValue;
}

void lightcomponent::Process(RenderList* list, Timestep)
{
    auto task = [this](Camera*, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    { RenderPass(*itemMatrix, pass); };
    list->items.push_back(makeRenderItem(task, this, BuildTransform()));
}

void lightcomponent::VariableResourceModified(Cvar* cvar)
{
    // A keyframed "shadowcasting" reports every evaluated value; only a flip of the switch makes a new light.
    const bool recreate = cvar == &type || cvar == &shadowmapResolution ||
                          (cvar == &shadowcasting && shadowcasting.isOn() != createdWithShadows);
    if (recreate)
        CreateLight();
    ApplyCvars();
    if (!allOutputs.empty())
        notifyOutputChanged(allOutputs.front()->id);
}

void lightcomponent::CreateLight()
{
    const int32_t index = std::clamp(shadowmapResolution.asInt(), 0, 5);
    const uint32_t size = kShadowMapSizes[index];
    const bool shadows = shadowcasting.isOn();
    Light* fresh = nullptr;
    if (type.asInt() == 1)
        fresh = lightCreateSpot(fov.asFloat(), shadows, size, size);
    else if (type.asInt() == 2)
        fresh = lightCreateDirectional(10.0f, 10.0f, shadows, size, size);
    else
        fresh = lightCreatePoint(range.asFloat(), shadows, size, size);
    createdWithShadows = shadows;
    replaceLight(fresh);
}

void lightcomponent::replaceLight(Light* fresh)
{
    Light* old = light;
    fresh->lightOwner = this;
    light = fresh;
    lightValue.light = fresh;
    // Consumers drop the old entity when they hear of the new one; only then is it freed.
    if (old && !allOutputs.empty())
        notifyOutputChanged(allOutputs.front()->id);
    destroyNodeLight(old);
}

void lightcomponent::ApplyCvars()
{
    Light* l = light;
    l->fov = fov.asFloat();
    l->position = position.asVec3();
    l->rotation = rotation.asVec3();
    l->intensity = intensity.asFloat();
    const vec3 size = dimensions.asVec3();
    l->volumetric = volumetric.isOn();
    l->area = area.isOn();
    l->shadowExcludedTags = excludedTags.string_value;
    setNodeLightFrustum(l, culling.asInt(), size.x, size.y, rangeNear.asFloat(), range.asFloat());
    l->projectedImage = nullptr;
    if (!projectedImage.string_value.empty())
        if (auto* image = dynamic_cast<TextureResource*>(get_by_name_type(projectedImage.string_value, PinTypeTexture)))
            l->projectedImage = image->texture;
}

Matrix lightcomponent::BuildTransform() const
{
    const vec3 angles = rotation.asVec3();
    const vec3 at = position.asVec3();
    const Matrix r = entRotationFromEuler(angles.x, angles.y, angles.z);
    Matrix s;
    mat4Identity(&s);
    if (area.isOn())
    {
        s.m[0] = dimensions.asVec3().x;
        s.m[5] = dimensions.asVec3().y;
    }
    Matrix m;
    mat4Mul(&s, &m, &r);
    m.m[3] = at.x;
    m.m[7] = at.y;
    m.m[11] = at.z;
    return m;
}

void lightcomponent::RenderPass(const Matrix& itemMatrix, Renderer::Pass pass)
{
    if (pass != Renderer::Geometry)
        return;
    const Matrix local = BuildTransform();
    const float far = light->zFar;
    if (area.isOn())
    {
        const float bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kBoxShape);
        return;
    }
    switch (light->lightType)
    {
    case LightTypeSpot:
    {
        const float w = float(2.0 * double(far) * std::tan(double(light->fov) * M_PI / 360.0));
        const float bounds[6] = {-w / 2, -w / 2, 0.0f, w / 2, w / 2, far};
        const SceneHierarchyEntry entry = sceneFindComponentWorldMatrix(runtimeId);
        renderPushTransformGizmo(this, -1, nullptr, local, entry.world, bounds, kConeShape);
        break;
    }
    case LightTypePoint:
    {
        const float bounds[6] = {-far / 2, -far / 2, -far / 2, far / 2, far / 2, far / 2};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kSphereShape);
        break;
    }
    case LightTypeDirectional:
    {
        const float dx = dimensions.asVec3().x;
        const float dy = dimensions.asVec3().y;
        const float bounds[6] = {-dx / 2, -dy / 2, 0.0f, dx / 2, dy / 2, far};
        renderPushTransformGizmo(this, -1, nullptr, local, itemMatrix, bounds, kBoxShape);
        break;
    }
    }
}
