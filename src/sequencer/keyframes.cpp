/*
 * Stores the keys animated on each cvar, computes a cvar's value at any time from them and writes
 * those values into the projects' cvars. Tracks live in one map keyed by the cvar's address,
 * beside a list of cvars whose user edit currently holds. Evaluation, editing and navigation work
 * on these shared containers. The binary search in evaluation relies on keys being in frame order,
 * so code that adds keys or moves their frames must finish with keyframeSortTrack. Applying walks
 * the components' cvars, skips held or inactive ones, evaluates the rest and writes only values
 * that differ.
 */
#include "sequencer/keyframes.h"

#include "core/project.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace
{
// Node-based, so track references survive later insertions.
std::unordered_map<const Cvar*, KeyframeTrack> keyframeTracks;
// Cvars whose user edit holds until the current frame changes; a handful at most.
std::vector<const Cvar*> heldEdits;

using Quat = quat;

Quat quatNormalize(Quat q)
{
    // A zero quaternion is handed back unchanged, since dividing by its length would put NaN into
    // the angles.
    const float length = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (length == 0.0f)
        return q;
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

Quat quatOfEuler(vec4 v)
{
    Quat q;
    quatFromEuler(v.x, v.y, v.z, &q);
    return q;
}

Quat slerp(Quat a, Quat b, float u)
{
    Quat out;
    quatSlerp(u, &a, &b, &out);
    return out;
}

vec4 eulerOfQuat(Quat q)
{
    Matrix m;
    quatToMat4(&q, &m);
    const vec3 e = mat4ToEulerDegrees(m);
    // The fourth component is not carried through the quaternion, so spherical interpolation
    // yields 0 there.
    return {e.x, e.y, e.z, 0.0f};
}

vec4 lerp(vec4 a, vec4 b, float u)
{
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u, a.w + (b.w - a.w) * u};
}

// Cubic from p1 at u = 0 to p2 at u = 1, with slope p2 - p0 at the start and p3 - p1 at the end,
// so neighbouring segments join smoothly. For 0, 1, 2, 3 and u = 0.5 the coefficients are k = 2,
// c2 = -3, c1 = 2 and the result is 1.5.
float cubic(float p0, float p1, float p2, float p3, float u)
{
    const float k = p1 + p3 - p2 - p0;
    const float c2 = 2 * p0 - 2 * p1 + p2 - p3;
    const float c1 = p2 - p0;
    return ((k * u + c2) * u + c1) * u + p1;
}

} // namespace

KeyframeTrack& keyframeTrack(Cvar* cvar) { return keyframeTracks[cvar]; }

// Looks up without inserting, so asking about a cvar that has no track does not create one.
KeyframeTrack* keyframeFindTrack(const Cvar* cvar)
{
    auto it = keyframeTracks.find(cvar);
    return it == keyframeTracks.end() ? nullptr : &it->second;
}

bool hasKeyframes(const Cvar* cvar)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    return track && !track->keys.empty();
}

void keyframeAddCurrent(Cvar* cvar, int32_t frame) { keyframeSet(cvar, frame, cvar->value); }

void keyframeSet(Cvar* cvar, int32_t frame, vec4 value) { keyframeSetMany(cvar, {{value, frame}}); }

void keyframeSetMany(Cvar* cvar, std::vector<Keyframe> keys)
{
    const auto byFrame = [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; };
    // One key per frame, the last one given for it.
    std::stable_sort(keys.begin(), keys.end(), byFrame);
    // Compacts in place: count never passes the key being read. The stable sort keeps equal frames
    // in the order given, so frames 5, 3, 5 become 3, 5 with the value of the second 5.
    size_t count = 0;
    for (const Keyframe& key : keys)
        if (count > 0 && keys[count - 1].frame == key.frame)
            keys[count - 1].value = key.value;
        else
            keys[count++] = key;
    keys.resize(count);

    // A frame the track already has takes the new value into its first key of that frame; the others are added.
    KeyframeTrack& track = keyframeTrack(cvar);
    std::vector<bool> placed(keys.size(), false);
    for (Keyframe& key : track.keys)
    {
        const auto found = std::lower_bound(keys.begin(), keys.end(), key, byFrame);
        const size_t i = size_t(found - keys.begin());
        // With several track keys on one frame, placed lets only the first take the value; the
        // later ones keep theirs.
        if (found != keys.end() && found->frame == key.frame && !placed[i])
        {
            key.value = found->value;
            placed[i] = true;
        }
    }
    for (size_t i = 0; i < keys.size(); ++i)
        if (!placed[i])
            track.keys.push_back(keys[i]);
    keyframeSortTrack(track);
}

void keyframeSortTrack(KeyframeTrack& track)
{
    std::stable_sort(track.keys.begin(), track.keys.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
}

int32_t keyframeShiftWithin(int32_t first, int32_t last, int32_t delta)
{
    // Computed in 64 bits so that neither limit can overflow. Keys from 10 to 50 shifted by -30
    // give back = -10, so the shift is -10. A negative first key makes back 0.
    const int64_t back = -int64_t(std::max(first, 0));
    const int64_t forward = int64_t(std::numeric_limits<int32_t>::max()) - std::max(last, 0);
    return int32_t(std::clamp<int64_t>(delta, back, forward));
}

const Keyframe& keyframeAt(const Cvar* cvar, int32_t frame)
{
    // The result refers either to this shared key or into the track's vector, where adding or
    // removing keys can invalidate it.
    static const Keyframe none{{0, 0, 0, 0}, 0};
    if (const KeyframeTrack* track = keyframeFindTrack(cvar))
        for (const Keyframe& key : track->keys)
            if (key.frame == frame)
                return key;
    return none;
}

vec4 evaluateKeyframes(const Cvar* cvar, float t)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    // Without keys the cvar's own value comes back, so a caller can write the result without
    // changing anything.
    if (!track || track->keys.empty())
        return cvar->value;
    const std::vector<Keyframe>& keys = track->keys;
    const int n = int(keys.size());
    if (n == 1)
        return keys[0].value;
    // The last key in list order at or before t; none when t is not a number.
    const int a = std::isnan(t) ? -1
                                : int(std::upper_bound(keys.begin(), keys.end(), t,
                                                       [](float x, const Keyframe& k) { return x < float(k.frame); }) -
                                      keys.begin()) -
                                      1;
    // Every comparison with NaN is false, so the search would have ended at the last key; the
    // explicit -1 brings it here instead.
    if (a < 0)
        return keys[0].value; // before the first key, or t is not a number
    if (!track->interpolated && !track->linear)
        return keys[a].value;
    if (a == n - 1)
        return keys[a].value;
    const int b = a + 1;
    // The search puts t at or after key a and before key b, so the two frames differ even when
    // other keys share a frame. Keys at 0 and 100 with t = 25 give u = 0.25.
    const float u = (t - float(keys[a].frame)) / float(keys[b].frame - keys[a].frame);

    // Two keys have no outer neighbours to shape a spline, so they are joined linearly even when
    // the track is set to spline.
    if (n == 2 || track->linear)
    {
        if (!track->spherical)
            return lerp(keys[a].value, keys[b].value, u);
        return eulerOfQuat(quatNormalize(slerp(quatOfEuler(keys[a].value), quatOfEuler(keys[b].value), u)));
    }

    // At the ends of the track the missing neighbour is replaced by the segment's own end key.
    const int i0 = std::max(a - 1, 0), i3 = std::min(a + 2, n - 1);
    if (!track->spherical)
    {
        vec4 p0 = keys[i0].value;
        const vec4 p1 = keys[a].value, p2 = keys[b].value, p3 = keys[i3].value;
        // The first segment mirrors p2 about p1 for a point before the track: values 10 and 14
        // give p0 = 6.
        if (a == 0)
            p0 = {2 * p1.x - p2.x, 2 * p1.y - p2.y, 2 * p1.z - p2.z, 2 * p1.w - p2.w};
        return {cubic(p0.x, p1.x, p2.x, p3.x, u), cubic(p0.y, p1.y, p2.y, p3.y, u), cubic(p0.z, p1.z, p2.z, p3.z, u),
                cubic(p0.w, p1.w, p2.w, p3.w, u)};
    }
    const Quat q0 = quatOfEuler(keys[i0].value), q1 = quatOfEuler(keys[a].value), q2 = quatOfEuler(keys[b].value),
               q3 = quatOfEuler(keys[i3].value);
    // ca and cb are the inner control points of a Bezier curve from q1 to q2, offset by a sixth of
    // the difference between each end's neighbours. The repeated slerps below evaluate that curve
    // at u. The offsets leave unit length, hence the normalizing.
    const Quat ca = quatNormalize(
        {q1.x + (q2.x - q0.x) / 6, q1.y + (q2.y - q0.y) / 6, q1.z + (q2.z - q0.z) / 6, q1.w + (q2.w - q0.w) / 6});
    const Quat cb = quatNormalize(
        {q2.x - (q3.x - q1.x) / 6, q2.y - (q3.y - q1.y) / 6, q2.z - (q3.z - q1.z) / 6, q2.w - (q3.w - q1.w) / 6});
    const Quat s1 = quatNormalize(slerp(q1, ca, u)), s2 = quatNormalize(slerp(ca, cb, u)),
               s3 = quatNormalize(slerp(cb, q2, u));
    const Quat s4 = slerp(s1, s2, u), s5 = slerp(s2, s3, u);
    return eulerOfQuat(quatNormalize(slerp(s4, s5, u)));
}

// Best carries over between calls, so calling this for several cvars finds the nearest key among
// them all. From frame 50 forward, keys 20, 60 and 80 give 60, unless best already holds 55. A key
// on the frame itself is not counted.
void nearestKeyframe(const Cvar* cvar, int32_t direction, int32_t from, std::optional<int32_t>& best)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    if (!track)
        return;
    for (const Keyframe& key : track->keys)
    {
        if (key.frame < 0)
            continue;
        if (direction > 0 && from < key.frame && (!best || key.frame < *best))
            best = key.frame;
        else if (direction < 0 && key.frame < from && (!best || *best < key.frame))
            best = key.frame;
    }
}

vec3 mat4ToEulerDegrees(const Matrix& matrix)
{
    auto m = [&matrix](int r, int c) { return matrix.m[4 * r + c]; };
    // A zero-length column has no direction: treat it as unit length so no NaN reaches the angles.
    auto length = [](float a, float b, float c)
    {
        const float l = sqrtf(a * a + b * b + c * c);
        return l > 0.0f ? l : 1.0f;
    };
    const float sx = length(m(0, 0), m(1, 0), m(2, 0));
    const float sy = length(m(0, 1), m(1, 1), m(2, 1));
    const float sz = length(m(0, 2), m(1, 2), m(2, 2));
    float s = m(1, 2) / sz;
    if (s > 1.0f)
        printf("error pos\n");
    else if (s < -1.0f)
        printf("error neg\n");
    // Rounding can push the sine slightly past 1, where asin would return NaN.
    s = std::clamp(s, -1.0f, 1.0f);
    const double x = asin(-double(s));
    double y, z;
    // Near x = ±90 degrees the terms used here shrink towards zero and no longer separate y from
    // z, so the other branch puts the whole turn into y.
    if (fabsf(s) < 0.99999f)
    {
        y = atan2(double(m(0, 2) / sz), double(m(2, 2) / sz));
        z = atan2(double(m(1, 0) / sx), double(m(1, 1) / sy));
    }
    else
    {
        // The first column is (cos y, 0, -sin y) whatever x is: with z = 0 this gives back the rotation.
        y = atan2(double(-m(2, 0) / sx), double(m(0, 0) / sx));
        z = 0.0;
    }
    constexpr double kDegrees = 57.29577951308232;
    return {float(x * kDegrees), float(y * kDegrees), float(z * kDegrees)};
}

// Adds a cvar once at most. The hold lasts until keyframeReleaseEdits, or until the track is
// removed or everything is reset.
void keyframeHoldEdit(const Cvar* cvar)
{
    if (hasKeyframes(cvar) && !keyframeEditHeld(cvar))
        heldEdits.push_back(cvar);
}

bool keyframeEditHeld(const Cvar* cvar)
{
    return std::find(heldEdits.begin(), heldEdits.end(), cvar) != heldEdits.end();
}

void keyframeReleaseEdits() { heldEdits.clear(); }

void keyframeRemoveTrack(const Cvar* cvar)
{
    // Erasing ends the validity of references to this track; those to other tracks survive.
    keyframeTracks.erase(cvar);
    std::erase(heldEdits, cvar);
}

void keyframeReset()
{
    keyframeTracks.clear();
    heldEdits.clear();
}

namespace
{
// Starts at the node itself and climbs to the nearest one with an owner; null when the root is
// passed without finding any.
EngineComponent* branchOwner(CvarTreeNode* node)
{
    while (node && !node->owner)
        node = node->parent;
    return node ? node->owner : nullptr;
}

bool sameValue(vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
} // namespace

namespace
{
// Writes the project's animated values; owners hear of each change when notify is set.
void applyProjectKeyframes(double tick, bool notify)
{
    for (EngineComponent* component : *currentComponents)
    {
        CvarTreeNode* branch = component->GetCvarBranch();
        CvarTreeAnyOf(branch,
                      [&](Cvar* cvar)
                      {
                          const KeyframeTrack* track = keyframeFindTrack(cvar);
                          // The callback returns false on every path, so it never reports a match
                          // that could end the search early.
                          if (!track || track->keys.empty() || !track->active || keyframeEditHeld(cvar))
                              return false;
                          // Without the interpolated flag the tick is cut to a whole frame, 12.7
                          // to 12, so a linear track with that flag off advances in frame steps.
                          const vec4 value =
                              evaluateKeyframes(cvar, float(track->interpolated ? tick : std::trunc(tick)));
                          // Skipping equal values spares the owner a notification on each tick
                          // while the animation rests.
                          if (!export_variables || sameValue(value, cvar->value))
                              return false;
                          cvar->value = value;
                          if (notify)
                              if (EngineComponent* owner = branchOwner(branch))
                                  owner->VariableResourceModified(cvar);
                          return false;
                      });
    }
}
} // namespace

void applyKeyframes(double tick)
{
    Project* remembered = currentProject;
    // Loops over a copy, so a change to the project list during the loop cannot invalidate the
    // iteration.
    const std::vector<Project*> projects = projectList;
    for (Project* project : projects)
    {
        projectMakeCurrent(project);
        applyProjectKeyframes(tick, project == remembered);
    }
    // The loop leaves the last project current, so the earlier one must be put back for the
    // caller.
    projectMakeCurrent(remembered);
}

void applyKeyframesToCurrentProject(double tick)
{
    // applyProjectKeyframes dereferences currentComponents without a check, so a null list is
    // stopped here.
    if (currentComponents)
        applyProjectKeyframes(tick, true);
}
