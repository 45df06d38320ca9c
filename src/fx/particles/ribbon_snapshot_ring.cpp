/*
 * Works out how large the ribbon ring is, when it moves on and how its quads are indexed. The
 * renderer rounds the segments, sizes the ring, builds indices for the segments kept, then calls
 * advance per snapshot. acceleratorPlan stands apart and touches no ring.
 */
#include "fx/particles/ribbon_snapshot_ring.h"

#include "fx/instancing/gpu_generator_records.h"

#include <algorithm>
#include <cmath>

bool RibbonSnapshotRing::advance(float dt, float samplingTime, bool force)
{
    // The cap lets a long frame open one slot and leave no backlog: 0.03 s gathered at an interval
    // of 0.04 s becomes 0.07 and falls back to 0.03, however long dt was.
    accumulator += std::min(dt, samplingTime);
    if (accumulator >= samplingTime || force)
    {
        ++counter;
        accumulator -= samplingTime;
        return true;
    }
    return false;
}

int32_t ribbonSegmentsFor(float segments)
{
    // Negated so that NaN also gives 2.
    if (!(segments > 2.0f))
        return 2;
    return cvarToInt(std::ceil(segments));
}

RibbonRingSize ribbonRingSize(int32_t particles, int32_t segments, uint64_t limitBytes)
{
    RibbonRingSize size;
    const uint64_t n = uint64_t(std::max(particles, 1));
    const uint64_t wanted = uint64_t(std::max(segments, 2));
    // One million particles under 134217728 bytes fit 11 slots, so 16 asked become 11.
    const uint64_t fitting = limitBytes / (n * kRibbonPositionBytes);
    if (fitting < 2)
        return size;
    const uint64_t kept = std::min(wanted, fitting);
    size.segments = int32_t(kept);
    size.clamped = kept < wanted;
    size.positionBytes = n * kept * kRibbonPositionBytes;
    size.stateBytes = n * kRibbonStateBytes;
    size.usable = true;
    return size;
}

std::vector<uint32_t> ribbonIndices(int32_t segments)
{
    std::vector<uint32_t> indices;
    indices.reserve(ribbonIndexCount(segments));
    for (int32_t r = 0; r < kRibbonsPerIndexBlock; ++r)
        for (int32_t j = 0; j + 1 < segments; ++j)
        {
            const uint32_t v = uint32_t(r * 2 * segments + 2 * j);
            for (uint32_t offset : {0u, 1u, 3u, 0u, 3u, 2u})
                indices.push_back(v + offset);
        }
    return indices;
}

AcceleratorPlan acceleratorPlan(float ribbonSegments, float stepsPerSnapshot, float additionalIterations)
{
    AcceleratorPlan plan;
    // Compared signed: a negative ring length counts as one snapshot, never as four billion.
    const int64_t s = cvarToInt(ribbonSegments);
    const int64_t a = cvarToInt(additionalIterations);
    // 16 segments and 4 additional iterations make 20 snapshots.
    const int64_t g = (s < 2 ? 1 : s) + (a < 1 ? 0 : a);
    plan.snapshotsCapped = g > int64_t(kAcceleratorMaxSnapshots);
    plan.snapshots = uint32_t(std::min<int64_t>(g, kAcceleratorMaxSnapshots));
    // Taken as unsigned: 0 is one step, anything above 16 (every negative value too) is 16.
    const uint32_t c = uint32_t(cvarToInt(stepsPerSnapshot));
    plan.stepsPerSnapshot = c == 0 ? 1u : std::min(c, kAcceleratorMaxStepsPerSnapshot);
    return plan;
}
