#pragma once
// The ribbon renderer's ring of particle-position snapshots and the plain arithmetic around it: the ring's
// size, its shared 64-ribbon index layout, the pacing of snapshots, and the particle accelerator's plan of
// sub-steps. None of it needs a device.
#include <cstdint>
#include <vector>

struct GpuBufferHandle;

constexpr int32_t kRibbonsPerIndexBlock = 64;
constexpr uint64_t kRibbonPositionBytes = 12;
constexpr uint64_t kRibbonStateBytes = 8;
// The most the positions buffer may hold: it is bound whole as one storage buffer.
constexpr uint64_t kRibbonRingMaxBytes = 134217728;

struct RibbonSnapshotRing
{
    float accumulator = 0.0f;             // seconds gathered towards the next snapshot
    int32_t segments = 0;                 // slots in the ring
    int32_t counter = 0;                  // snapshots taken since the ring was made
    int32_t particles = 0;                // particles per slot (n)
    GpuBufferHandle* positions = nullptr; // "SnapshotPositions"
    GpuBufferHandle* states = nullptr;    // "SnapshotStates"
    GpuBufferHandle* indices = nullptr;   // "Indices"

    int32_t currentSlot() const { return segments > 0 ? counter % segments : 0; }
    // One step of the pacing: gathers min(dt, samplingTime) and says whether a new slot starts. A forced step
    // always starts one, and may leave the accumulator negative.
    bool advance(float dt, float samplingTime, bool force);
};

// "segments" as the ring takes it: rounded up, and at least 2 (one snapshot makes no quad, none no ring).
int32_t ribbonSegmentsFor(float segments);

// The ring that n particles get: segments cut so that n x segments x 12 bytes fit the limit. Not usable when not
// even two snapshots fit.
struct RibbonRingSize
{
    int32_t segments = 0;
    uint64_t positionBytes = 0;
    uint64_t stateBytes = 0;
    bool clamped = false;
    bool usable = false;
};
RibbonRingSize ribbonRingSize(int32_t particles, int32_t segments, uint64_t limitBytes);

// The 6 x (segments - 1) indices of each of 64 ribbons: quad j of ribbon r, v = r x 2 x segments + 2j, is
// v, v + 1, v + 3, v, v + 3, v + 2.
std::vector<uint32_t> ribbonIndices(int32_t segments);
inline uint32_t ribbonIndexCount(int32_t segments)
{
    return segments > 1 ? uint32_t(6 * kRibbonsPerIndexBlock * (segments - 1)) : 0u;
}
// Instances of the indexed draw: 64 ribbons each, covering every particle; the shader skips those past the
// capacity.
inline uint32_t ribbonIndexedInstances(int32_t capacity)
{
    return capacity > 0 ? uint32_t((int64_t(capacity) + kRibbonsPerIndexBlock - 1) / kRibbonsPerIndexBlock) : 0u;
}

// What the particle accelerator runs in one frame: G snapshots of c sub-steps each.
struct AcceleratorPlan
{
    uint32_t snapshots = 0;        // G
    uint32_t stepsPerSnapshot = 1; // c
    bool snapshotsCapped = false;  // G was cut to kAcceleratorMaxSnapshots
};
constexpr uint32_t kAcceleratorMaxSnapshots = 1024;
constexpr uint32_t kAcceleratorMaxStepsPerSnapshot = 16;
AcceleratorPlan acceleratorPlan(float ribbonSegments, float stepsPerSnapshot, float additionalIterations);
// Time of sub-step j of snapshot i.
inline float acceleratorStepTime(float frameTime, uint32_t snapshot, uint32_t step, uint32_t stepsPerSnapshot,
                                 float timeStep)
{
    return frameTime + float(uint64_t(snapshot) * stepsPerSnapshot + step) * timeStep;
}
