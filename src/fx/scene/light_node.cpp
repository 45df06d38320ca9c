/*
 * Builds a light from cvars and draws its gizmo. CreateLight fixes what a light is made with, such
 * as its shape, shadows and map size, while ApplyCvars writes settings onto the light that exists.
 * Remakes tells which cvar changes call for a new light instead. Further settings go to the light
 * record straight from the descriptor table, and RenderPass chooses the gizmo from the area switch
 * and the light's type.
 */
#include "fx/scene/light_node.h"

#include "core/math.h"
#include "fx/scene/camera_controller.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"
#include "renderer/light_list.h"
#include "scene/light.h"

#include <algorithm>
#include <cmath>

namespace
{
// The order matters: CreateLight tests for index 1 and 2 and treats the rest as a point light.
const char* const kTypes[] = {"Point (No Shadows)", "Spot", "Directional", nullptr};
const char* const kResolutions[] = {"512x512",   "1024x1024", "2048x2048", "4096x4096",
                                    "6144x6144", "8192x8192", nullptr};
const char* const kCulling[] = {"None", "Front", "Back (Default)", nullptr};
// Runs parallel to kResolutions, so an entry added to one needs its partner in the other and a new
// upper limit in CreateLight's clamp. The default index 2 gives 2048.
constexpr uint32_t kShadowMapSizes[] = {512, 1024, 2048, 4096, 6144, 8192};

constexpr int32_t kBoxShape = 0;
constexpr int32_t kSphereShape = 1;
constexpr int32_t kConeShape = 2;

using namespace declare;

// A row with fills names the light record field its value goes to. Rows without a member, such as
// "roughness modifier", have no Cvar in the class and rely on that target.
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

const ComponentDescriptor lightcomponent::descriptor =
    describeComponent<lightcomponent>({ComponentType::Light, "Light", ComponentKind::Light, "Light"}, kCvars, kPins);
static const ComponentRegistration registration{&lightcomponent::descriptor};

lightcomponent::lightcomponent(const std::string& name) : NodeLight(name) {}

// Made as the settings say, so that a node drawn before any configuration (one added in the editor) has a light
// with a shadow map and a projection.
void lightcomponent::OnDeclared()
{
    // Has to come first, since ApplyCvars writes through the light pointer.
    CreateLight();
    ApplyCvars();
}

bool lightcomponent::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    // The base call supplies position and rotation. The scale is decided afterwards: dimensions
    // serve as a scale for an area light only, and otherwise callers get null.
    NodeLight::GetTransformVariables(outPosition, outRotation, outScale);
    *outScale = area.isOn() ? &dimensions : nullptr;
    return true;
}

void lightcomponent::Process(RenderList* list, Timestep) { pushGizmoItem(list); }

bool lightcomponent::Remakes(const Cvar* cvar) const
{
    // If the light was made without shadows, "shadowcasting" evaluated as off again changes
    // nothing, while the first on value asks for a new light. CreateLight then updates
    // createdWithShadows, which ends the requests.
    return cvar == &type || cvar == &shadowmapResolution ||
           (cvar == &shadowcasting && shadowcasting.isOn() != createdWithShadows);
}

void lightcomponent::CreateLight()
{
    // Keeps a value outside the list from indexing past the six sizes.
    const int32_t index = std::clamp(shadowmapResolution.asInt(), 0, 5);
    const int32_t kind = type.asInt();
    const NodeLightShape shape = kind == 1   ? NodeLightShape::Spot
                                 : kind == 2 ? NodeLightShape::Directional
                                             : NodeLightShape::Point;
    createdWithShadows = shadowcasting.isOn();
    replaceLight(createNodeLight(shape, fov.asFloat(), range.asFloat(), createdWithShadows, kShadowMapSizes[index]));
}

void lightcomponent::ApplyCvars()
{
    Light* l = light;
    l->intensity = intensity.asFloat();
    l->volumetric = volumetric.isOn();
    l->area = area.isOn();
    placeLight(rangeNear.asFloat(), range.asFloat());
    // Cleared first, so an empty name, an unknown one or a resource that is not a texture leaves
    // no image behind from an earlier setting.
    l->projectedImage = nullptr;
    if (!projectedImage.string_value.empty())
        if (auto* image = dynamic_cast<TextureResource*>(get_by_name_type(projectedImage.string_value, PinTypeTexture)))
            l->projectedImage = image->texture;
}

Matrix lightcomponent::BuildTransform() const
{
    // The size scales the gizmo's unit box: dimensions of 200 by 200 stretch its -0.5 to 0.5 into
    // -100 to 100 on x and y, with a depth of 1.
    const vec3 size = dimensions.asVec3();
    return placedTransform(area.isOn() ? vec3{size.x, size.y, 1} : vec3{1, 1, 1});
}

void lightcomponent::RenderPass(const Matrix& itemMatrix, Renderer::Pass pass)
{
    if (pass != Renderer::Geometry)
        return;
    const Matrix local = BuildTransform();
    const float far = light->zFar;
    // Tested before the type, so an area light shows as a box whichever type is set.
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
        // Width of the cone at its far end. Dividing by 360 rather than 180 halves the angle while
        // converting it to radians: with fov 90 and far 200 the tangent is 1 and w is 400, so the
        // bounds run from -200 to 200 across and from 0 to 200 in depth.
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
    // No bounds are passed here: unlike the spot and point gizmos, this one does not depend on
    // zFar.
    case LightTypeDirectional:
        pushBoxGizmo(local, itemMatrix);
        break;
    }
}
