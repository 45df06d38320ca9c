/*
 * Places copies from the cvars only when placementDirty is set, but runs the modifiers on every
 * Generate call. A change to a cvar sets the flag through VariableResourceModified, and the next
 * Generate clears it and places again. The flag starts at 1, so the first call places without any
 * edit.
 */
#include "fx/instancing/replicator.h"

namespace
{
using namespace declare;

const char* const kTypes[] = {"grid", "radial", "circular", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&replicatorfx::type, "type", kTypes, 0),
    Vec3(&replicatorfx::instancePosition, "instance position", {0, 0, 0}, Animatable),
    Vec3(&replicatorfx::instanceScale, "instance scale", {1, 1, 1}, Animatable),
    Vec3(&replicatorfx::instanceRotation, "instance rotation", {0, 0, 0}, Animatable),
    Vec3(&replicatorfx::replicas, "replicas", {1, 1, 1}, Animatable),
    Bool(&replicatorfx::exteriorOnly, "exterior only", false),
    Float(&replicatorfx::radius, "radius", 0.0f, -1000.0f, 1000.0f),
};

} // namespace

const ComponentDescriptor replicatorfx::descriptor = describeComponent<replicatorfx>(
    {ComponentType::Replicator, "Replicator", ComponentKind::Instancing, "Instancing: Replicator"}, kCvars,
    kPlacerPins);
static const ComponentRegistration registration{&replicatorfx::descriptor};

void replicatorfx::VariableResourceModified(Cvar*) { placementDirty = 1; }

ReplicatorSettings replicatorfx::Settings() const
{
    return {.pattern = type.asFloat(),
            .position = instancePosition.asVec3(),
            .scale = instanceScale.asVec3(),
            .rotation = instanceRotation.asVec3(),
            .replicas = replicas.asVec3(),
            .exteriorOnly = exteriorOnly.isOn(),
            .radius = radius.asFloat()};
}

void replicatorfx::Generate(Camera*, const Matrix&)
{
    if (placementDirty)
    {
        // Cleared before the attempt: when placeReplicas returns false, nothing new is stored and
        // the placement is not tried again until another cvar changes.
        placementDirty = 0;
        if (placeReplicas(Settings(), placement))
            core.store(*this, placement);
    }
    core.runModifiers(*this);
}
