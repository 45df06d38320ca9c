#pragma once
#include "core/math.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Cvar;

struct Keyframe
{
    vec4 value;
    int32_t frame; // timeline frame, 100 per second
};

// The keys of one animated cvar.
struct KeyframeTrack
{
    std::vector<Keyframe> keys; // in frame order at every moment: adding or dragging a key keeps it so
    bool highlighted = true;
    bool active = true;       // the timeline writes the value into the cvar
    bool interpolated = true; // smooth, and evaluated at fractional frames
    bool linear = false;      // wins over the spline
    bool spherical = false;   // the first three components are Euler angles in degrees
    // Keys of the file that could not be loaded (a frame past 32 bits, say), as read: saved back after the others.
    std::vector<std::string> unloaded;
};

// Visits, in list order, every key whose frame lies in [first, last]; only those keys are looked at.
template <typename Visit> void keyframesBetween(const KeyframeTrack& track, int32_t first, int32_t last, Visit visit)
{
    const auto begin = std::partition_point(track.keys.begin(), track.keys.end(),
                                            [first](const Keyframe& k) { return k.frame < first; });
    const auto end =
        std::partition_point(begin, track.keys.end(), [last](const Keyframe& k) { return k.frame <= last; });
    for (auto key = begin; key != end; ++key)
        visit(*key);
}
// Puts the keys back into frame order after their frames were moved; keys of one frame keep their order.
void keyframeSortTrack(KeyframeTrack& track);
// The part of a shift by delta frames that keys from frame first to frame last can take and keep their spacing: the
// shift stops where the first key meets frame 0 or the last one frame 2147483647, the ends a key's frame has. A key
// a file put below 0 is not moved further down.
int32_t keyframeShiftWithin(int32_t first, int32_t last, int32_t delta);

// The track of a cvar, created with the defaults on first use; references stay valid for the run.
KeyframeTrack& keyframeTrack(Cvar* cvar);
// Null when the cvar has never had a track.
KeyframeTrack* keyframeFindTrack(const Cvar* cvar);

bool hasKeyframes(const Cvar* cvar);
void keyframeAddCurrent(Cvar* cvar, int32_t frame);
void keyframeSet(Cvar* cvar, int32_t frame, vec4 value);
// The same as keyframeSet for each key in turn, in O(n log n) for n keys.
void keyframeSetMany(Cvar* cvar, std::vector<Keyframe> keys);
// The key at exactly that frame; a shared zero key when there is none.
const Keyframe& keyframeAt(const Cvar* cvar, int32_t frame);
vec4 evaluateKeyframes(const Cvar* cvar, float frame);
// Narrows best to the nearest key after (direction +1) or before (-1) the frame from; keys before frame 0 are not
// counted. Empty best means no key found yet: every frame a key can have is within reach.
void nearestKeyframe(const Cvar* cvar, int32_t direction, int32_t from, std::optional<int32_t>& best);
vec3 mat4ToEulerDegrees(const Matrix& m);
// Writes the value of every active track of every project's components at the tick (frames, 100 per
// second) when variables are exported; components of the current project hear of each change.
void applyKeyframes(double tick);
// The same for the current project alone, notifying every change: each layer applies its own project's keys,
// so that changes written while another project was current are not lost to its components.
void applyKeyframesToCurrentProject(double tick);
// A value the user set while the timeline stands still holds against the keys until the current frame changes,
// so that it can be seen and keyed. Only cvars with keys are held.
void keyframeHoldEdit(const Cvar* cvar);
bool keyframeEditHeld(const Cvar* cvar);
void keyframeReleaseEdits();
// Drops the track of a cvar that is going away, so that a later cvar at the same address starts clean.
void keyframeRemoveTrack(const Cvar* cvar);
// Drops every track, as at start-up.
void keyframeReset();
