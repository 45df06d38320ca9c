#pragma once
#include "platform/gizmo_kit.h"

#include <cstdint>
#include <set>

struct Cvar;
class EngineComponent;

// Stands in for the current frame of a component without keys, so that its one gizmo has an identity of its
// own.
constexpr uint32_t kUnkeyedGizmoFrame = 12345678;

// The gizmo kit's identity of a component's (or instance's) gizmo at a frame.
uint64_t gizmoIdentity(int32_t componentId, int32_t subcomponent, uint32_t frame);

// Whether the cvar's track has a key at exactly that frame.
bool keyframeExistsAt(const Cvar* cvar, uint32_t frame);

// Frames at which any of the component's transform variables has a key, ascending.
std::set<uint32_t> uiCollectTransformKeyframes(EngineComponent* component);

// The handles of the gizmo shown at `frame`: a keyed frame other than the current one only moves its key.
// Scale handles need local axes, so world space hides them.
uint32_t gizmoOperationMask(const Cvar* position, const Cvar* rotation, const Cvar* scale, uint32_t frame,
                            uint32_t currentFrame, bool worldSpace);
