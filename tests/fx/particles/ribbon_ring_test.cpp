/*
 * Checks the arithmetic behind ribbon drawing as plain function calls, with no GPU or window
 * involved. The tests go from the index pattern and the size of the snapshot ring, through the
 * draw's instance count and the pacing of new snapshots, to the accelerator's plan and the thread
 * counts for instancing. Most tests walk a table of inputs and expected results, weighted towards
 * zero, negative, oversized and just-past-the-limit values. Apart from the ring that the pacing
 * test steps frame by frame, no state carries from one check to the next.
 */
#include "fx/particles/particle_instancing.h"
#include "fx/particles/ribbon_snapshot_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr uint64_t kLavapipeStorageRange = 134217728;

TEST(RibbonRing, IndicesCoverSixtyFourRibbonsOfQuads)
{
    struct Case
    {
        int32_t segments;
        size_t size;
        uint32_t ribbonOneStart; // the first index of ribbon 1's first quad
    };
    // A ribbon of n segments has 2n vertices and n - 1 quads of 6 indices, so 16 segments give 64
    // x 15 x 6 = 5760 indices, and ribbon 1 starts at vertex 32.
    const Case cases[] = {{2, 384, 4}, {3, 768, 6}, {16, 5760, 32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.segments);
        const std::vector<uint32_t> indices = ribbonIndices(c.segments);
        ASSERT_EQ(indices.size(), c.size);
        EXPECT_EQ(ribbonIndexCount(c.segments), c.size);
        EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6),
                  (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
        // With two segments a ribbon is a single quad, so index 6 already belongs to ribbon 1.
        if (c.segments > 2)
        {
            EXPECT_EQ(std::vector<uint32_t>(indices.begin() + 6, indices.begin() + 12),
                      (std::vector<uint32_t>{2, 3, 5, 2, 5, 4}));
        }
        // Skips ribbon 0's quads; no quad may join the end of one ribbon to the start of the next.
        EXPECT_EQ(indices[size_t(6 * (c.segments - 1))], c.ribbonOneStart);
        // The last quad of ribbon 63 ends on its last vertex.
        EXPECT_EQ(indices[c.size - 2], uint32_t(64 * 2 * c.segments - 1));
    }
}

TEST(RibbonRing, SegmentsBelowTwoAndRingsPastTheStorageRangeAreMadeSafe)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fractions round up, so 15.2 keeps 16; NaN has to end at the minimum of 2 as well.
    const std::pair<float, int32_t> segments[] = {{16, 16}, {15.2f, 16}, {2, 2}, {1, 2}, {0, 2}, {-5, 2}, {nan, 2}};
    for (const auto& [asked, kept] : segments)
        EXPECT_EQ(ribbonSegmentsFor(asked), kept) << asked;

    struct Case
    {
        int32_t particles;
        int32_t segments;
        int32_t keptSegments;
        uint64_t positionBytes;
        uint64_t stateBytes;
        bool clamped, usable;
    };
    // A position takes 12 bytes per particle and snapshot, a state 8 bytes per particle: 30000 x
    // 16 x 12 = 5,760,000 and 30000 x 8 = 240,000. With 8,388,608 particles one snapshot takes
    // 100,663,296 bytes, so two do not fit and the ring is unusable, with zero sizes and not
    // marked clamped. With 1000 particles, 134,217,728 / 12,000 leaves 11,184 whole snapshots.
    const Case cases[] = {
        {30000, 16, 16, 5760000, 240000, false, true},
        {1, 16, 16, 192, 8, false, true},
        {0, 16, 16, 192, 8, false, true}, // no container: one particle
        // Ring bytes in 64 bits: 4,000,000 x 16 x 12 would pass 2^29; two snapshots fit.
        {4000000, 16, 2, 96000000, 32000000, true, true},
        {8388608, 16, 0, 0, 0, false, false},
        {1000, 2000000000, 11184, 134208000, 8000, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.particles);
        const RibbonRingSize size = ribbonRingSize(c.particles, c.segments, kLavapipeStorageRange);
        EXPECT_EQ(size.segments, c.keptSegments);
        EXPECT_EQ(size.positionBytes, c.positionBytes);
        EXPECT_EQ(size.stateBytes, c.stateBytes);
        EXPECT_EQ(size.clamped, c.clamped);
        EXPECT_EQ(size.usable, c.usable);
    }
}

TEST(RibbonRing, IndexedDrawCoversTheLastPartialBlock)
{
    // One instance draws a block of 64 ribbons, rounded up: 30000 / 64 = 468.75 gives 469.
    const std::pair<int32_t, uint32_t> cases[] = {{30000, 469}, {64, 1}, {65, 2}, {1, 1}, {0, 0}, {-3, 0}};
    for (const auto& [capacity, instances] : cases)
        EXPECT_EQ(ribbonIndexedInstances(capacity), instances) << capacity;
}

TEST(RibbonRing, SnapshotPacing)
{
    const float sampling = 1.0f / 30.0f;
    struct Case
    {
        const char* what;
        float dt;
        bool force;
        std::vector<bool> newSlots;
        float accumulator; // after the last step
    };
    // A new slot uses up one sampling interval. At 20 fps the excess is dropped; carried over, it
    // would leave 0.05 after three frames. Forced slots are charged too, so without time the
    // accumulator goes negative.
    const Case cases[] = {
        {"60 fps: every second frame", 1.0f / 60.0f, false, {false, true, false, true, false, true}, 0.0f},
        {"20 fps: capped, every frame", 1.0f / 20.0f, false, {true, true, true}, 0.0f},
        {"paused", 0.0f, false, {false, false}, 0.0f},
        {"forced without time", 0.0f, true, {true, true}, -2.0f * sampling},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RibbonSnapshotRing ring;
        ring.segments = 4;
        std::vector<bool> got;
        for (size_t i = 0; i < c.newSlots.size(); ++i)
            got.push_back(ring.advance(c.dt, sampling, c.force));
        EXPECT_EQ(got, c.newSlots);
        EXPECT_NEAR(ring.accumulator, c.accumulator, 1e-6f);
        const int32_t started = int32_t(std::count(got.begin(), got.end(), true));
        EXPECT_EQ(ring.counter, started);
        // The slot is the running count wrapped by the ring's segments: three started snapshots
        // give slot 3 of 4.
        EXPECT_EQ(ring.currentSlot(), started % 4);
    }
}

TEST(ParticleAccelerator, SnapshotsAndStepsPerFrame)
{
    struct Case
    {
        float segments, stepsPerSnapshot, additional;
        uint32_t g, c;
        bool capped;
    };
    // Snapshots are segments plus additional, kept within 1 to 1024; a negative additional adds
    // nothing. 16 + 1008 reaches 1024 exactly and does not count as capped. Steps per snapshot
    // stop at 16, where negative values also land, while zero becomes 1.
    const Case cases[] = {
        {16, 1, 0, 16, 1, false},    {16, 0, 0, 16, 1, false},      {16, 40, 0, 16, 16, false},
        {16, -3, 0, 16, 16, false},  {16, 16, 0, 16, 16, false},    {16, 17, 0, 16, 16, false},
        {16, 1, -5, 16, 1, false},   {1, 1, 0, 1, 1, false},        {1, 1, 3, 4, 1, false},
        {-7, 1, 0, 1, 1, false},     {16, 1, 1008, 1024, 1, false}, {16, 1, 5000, 1024, 1, true},
        {3e9f, 1, 0, 1024, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.segments << " " << c.stepsPerSnapshot << " " << c.additional);
        const AcceleratorPlan plan = acceleratorPlan(c.segments, c.stepsPerSnapshot, c.additional);
        EXPECT_EQ(plan.snapshots, c.g);
        EXPECT_EQ(plan.stepsPerSnapshot, c.c);
        EXPECT_EQ(plan.snapshotsCapped, c.capped);
    }
    // Defaults: 16 snapshots of one 0.1 s step cover 1.6 s from the frame's time.
    EXPECT_FLOAT_EQ(acceleratorStepTime(2.0f, 0, 0, 1, 0.1f), 2.0f);
    EXPECT_FLOAT_EQ(acceleratorStepTime(2.0f, 15, 0, 1, 0.1f) + 0.1f, 3.6f);
    // Steps count on across snapshots: snapshot 1, step 1, at 2 steps each is step 3, so 2.0 + 3 x
    // 0.1 = 2.3.
    EXPECT_FLOAT_EQ(acceleratorStepTime(2.0f, 1, 1, 2, 0.1f), 2.3f);
    EXPECT_FLOAT_EQ(acceleratorStepTime(2.0f, 7, 3, 4, 0.0f), 2.0f);
}

TEST(ParticleInstancing, RibbonThreadCounts)
{
    struct Case
    {
        int32_t ringLength, skipSegments;
        uint64_t threads; // of 1000 instances
    };
    // The share is skipSegments / ringLength, rounded down and at most all instances: 1000 x 1 /
    // 16 gives 62, and 32 of 16 stays at 1000. A skip below 1 counts as 1, and a zero ring length
    // must not divide by zero.
    const Case cases[] = {{16, 1, 62}, {16, 4, 250}, {16, 32, 1000}, {16, 0, 62}, {16, -3, 62}, {0, 3, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(ribbonInstancingThreads(1000, c.ringLength, c.skipSegments), c.threads)
            << c.ringLength << " " << c.skipSegments;
}
} // namespace
