/*
 * Places instances along the node's own animated transform. Each Generate call gathers the cvars
 * through Settings(), lets placePath fill the placement, stores it in the core and then runs the
 * modifiers; no dirty flag skips the work.
 */
#include "fx/instancing/path_instancing.h"

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Vec3(&instancingpathfx::position, "Position", {0, 0, 0}, Animatable),
    Vec3(&instancingpathfx::rotation, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&instancingpathfx::scale, "Scale", {1, 1, 1}, Animatable),
    Int(&instancingpathfx::replicas, "Replicas", 10, Animatable),
    Float(&instancingpathfx::timeBase, "Time Base", 0.0f, 0.0f, 500.0f, Animatable),
    Float(&instancingpathfx::timeStep, "Time Step", 0.1f, 0.0f, 5.0f, Animatable),
};

} // namespace

const ComponentDescriptor instancingpathfx::descriptor = describeComponent<instancingpathfx>(
    {ComponentType::InstancingPath, "InstancingPath", ComponentKind::Instancing, "Instancing: Path"}, kCvars,
    kPlacerPins);
static const ComponentRegistration registration{&instancingpathfx::descriptor};

bool instancingpathfx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    return true;
}

PathSettings instancingpathfx::Settings() const
{
    // The transform goes in as pointers to the cvars, so their tracks can be sampled at a
    // different time for each instance; the result must not outlive the node. The other three are
    // plain values read here.
    return {.position = &position,
            .rotation = &rotation,
            .scale = &scale,
            .replicas = replicas.asFloat(),
            .timeBase = timeBase.asFloat(),
            .timeStep = timeStep.asFloat()};
}

Matrix instancingpathfx::ItemMatrix() const
{
    return mat4TranslateRotateScale(position.asVec3(), rotation.asVec3(), scale.asVec3());
}

void instancingpathfx::Generate(Camera* camera, const Matrix& itemMatrix)
{
    renderPushTransformGizmo(this, -1, camera, ItemMatrix(), itemMatrix, kNoGizmoBounds, 0);
    placePath(Settings(), placement);
    // Stored before the modifiers run, so that they follow this call's placement and not the
    // previous one.
    core.store(*this, placement);
    core.runModifiers(*this);
}
