/*
 * Decides at which frames a component's transform gets a gizmo, how each of these is identified
 * and which handles it offers. The frames come from the keys of its position, rotation and scale
 * tracks, the handles from whether a frame is the current one.
 */
#include "editor/renderer_gizmos.h"

#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "shaders/murmur_hash.h"

namespace
{
// The seed is shifted into itself, so order counts: swapping component and subcomponent leads to
// another identity.
uint64_t combine(uint64_t seed, uint64_t value)
{
    return seed ^ (murmurHash3_fmix64(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
} // namespace

bool keyframeExistsAt(const Cvar* cvar, uint32_t frame)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    bool found = false;
    if (track)
        keyframesBetween(*track, int32_t(frame), int32_t(frame), [&found](const Keyframe&) { found = true; });
    return found;
}

uint64_t gizmoIdentity(int32_t componentId, int32_t subcomponent, uint32_t frame)
{
    uint64_t seed = murmurHash3_fmix64(uint64_t(int64_t(componentId)));
    seed = combine(seed, uint64_t(int64_t(subcomponent)));
    return combine(seed, frame);
}

std::set<uint32_t> uiCollectTransformKeyframes(EngineComponent* component)
{
    std::set<uint32_t> frames;
    Cvar* variables[3] = {};
    if (!component->GetTransformVariables(&variables[0], &variables[1], &variables[2]))
        return frames;
    for (const Cvar* cvar : variables)
        if (const KeyframeTrack* track = cvar ? keyframeFindTrack(cvar) : nullptr)
            for (const Keyframe& key : track->keys)
                frames.insert(uint32_t(key.frame));
    return frames;
}

// Given all three variables, a position key at 10 and current frame 20, frame 10 gets Translate
// alone; frame 20 gets Translate, Rotate and, outside world space, Scale.
uint32_t gizmoOperationMask(const Cvar* position, const Cvar* rotation, const Cvar* scale, uint32_t frame,
                            uint32_t currentFrame, bool worldSpace)
{
    const bool current = frame == currentFrame;
    uint32_t mask = 0;
    if (position && (current || keyframeExistsAt(position, frame)))
        mask |= gizmo::Translate;
    if (rotation && current)
        mask |= gizmo::Rotate;
    if (scale && current && !worldSpace)
        mask |= gizmo::Scale;
    return mask;
}
