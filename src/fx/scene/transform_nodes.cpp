/*
 * Registers two scene hierarchy nodes whose transforms come from animatable position, rotation and
 * scale variables, and queues one render item per Process call. The item carries the transform
 * built at that moment together with a callback. When the callback runs in the Geometry pass it
 * pushes an editor gizmo request, building the transform again from the variables. Both callbacks
 * hold the node's raw pointer, so the node must outlive the render list's use of it.
 */
#include "fx/scene/transform_nodes.h"

#include "graph/graph_evaluation.h"
#include "graph/render_item.h"

namespace
{
constexpr int32_t kSphereOverlay = 1;
constexpr int32_t kBoxOverlay = 0;
// Minimum equals maximum on every axis, the condition wireframePlaceGizmo treats as empty bounds.
constexpr float kNoBounds[6] = {};

using namespace declare;

constexpr CvarDescriptor kGroupCvars[] = {
    Vec3(&scenegroupfx::scale, "scale", {1, 1, 1}, Animatable),
    Vec3(&scenegroupfx::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&scenegroupfx::position, "position", {0, 0, 0}, Animatable),
};

constexpr CvarDescriptor kNullCvars[] = {
    Vec3(&nullcomponent::position, "position", {0, 0, 0}, Animatable),
    Vec3(&nullcomponent::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&nullcomponent::scale, "scale", {1, 1, 1}, Animatable),
};

} // namespace

Matrix transformFromCvars(const Cvar& position, const Cvar& rotation, const Cvar& scale)
{
    return mat4TranslateRotateScale(position.asVec3(), rotation.asVec3(), scale.asVec3());
}

const ComponentDescriptor scenegroupfx::descriptor = describeComponent<scenegroupfx>(
    {ComponentType::SceneGroup, "SceneGroup", ComponentKind::Geometry, "Scene Group"}, kGroupCvars, {});

void scenegroupfx::Process(RenderList* list, Timestep)
{
    // In the Geometry pass the editor is asked for the group's gizmo. Capturing only the component keeps
    // the task free of a heap allocation every frame.
    auto gizmo = [this](Camera*, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    {
        if (pass == Renderer::Geometry)
            renderPushTransformGizmo(this, -1, nullptr, BuildTransform(), *itemMatrix, kNoBounds, kSphereOverlay);
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

const ComponentDescriptor nullcomponent::descriptor =
    describeComponent<nullcomponent>({ComponentType::Null, "Null", ComponentKind::System, "Null"}, kNullCvars, {});
static const ComponentRegistration registration{&scenegroupfx::descriptor, &nullcomponent::descriptor};

void nullcomponent::Process(RenderList* list, Timestep)
{
    auto gizmo = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    {
        if (pass == Renderer::Geometry)
            renderPushTransformGizmo(this, -1, camera, BuildTransform(), *itemMatrix, kNoBounds, kBoxOverlay);
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

void nullcomponent::VariableResourceModified(Cvar*)
{
    // The guard matters because front() on an empty list is undefined. Only the first output is
    // notified, whichever variable was edited.
    if (!allOutputs.empty())
        notifyOutputChanged(allOutputs.front()->id);
}
