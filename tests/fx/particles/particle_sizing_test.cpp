#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_renderers.h"
#include "renderer/modifier_code.h"
#include "renderer/particle_buffers.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t kLavapipeStorageRange = 134217728;

TEST(ParticleSizing, CapacityAllocationGroupsAndBatches)
{
    struct Case
    {
        int64_t requested;
        int32_t capacity;
        uint64_t allocated; // particles the buffers hold
        DispatchGroups groups;
        uint32_t batches; // renderer instances
        uint64_t storageRange = kLavapipeStorageRange;
    };
    const Case cases[] = {
        {30000, 30000, 30000, {469, 1}, 235},
        {100, 100, 100, {2, 1}, 1},
        {10, 10, 64, {1, 1}, 1},
        {0, 0, 64, {0, 0}, 0},
        {-5, 0, 64, {0, 0}, 0},
        {128, 128, 128, {2, 1}, 1},
        {129, 129, 129, {3, 1}, 2},
        // The states, 16 bytes each, must fit the storage range: 8,388,608 particles on lavapipe, and their
        // 131,072 groups go over y.
        {10000000, 8388608, 8388608, {65535, 3}, 65536},
        {int64_t(1) << 40, 8388608, 8388608, {65535, 3}, 65536},
        // A device that binds more: as many as the scan that ranks free slots takes, 1024 x 65,535.
        {int64_t(1) << 40, 67107840, 67107840, {65535, 16}, 524280, uint64_t(1) << 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        const int32_t capacity = particleCapacityFor(c.requested, c.storageRange);
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_EQ(particleAllocationFor(capacity), c.allocated);
        const DispatchGroups groups = dispatchGroupsFor(uint64_t(capacity), 64);
        EXPECT_EQ(groups.x, c.groups.x);
        EXPECT_EQ(groups.y, c.groups.y);
        EXPECT_GE(uint64_t(groups.x) * groups.y * 64, uint64_t(capacity));
        EXPECT_EQ(particleBatchInstances(capacity), c.batches);
    }
}

TEST(EmissionBudget, CarriesTheFractionAndBanksNothingWhenItCannotEmit)
{
    struct Case
    {
        const char* name;
        float rate;
        float dt;
        int32_t blockedFrames; // first frames that cannot emit
        int32_t frames;
        int32_t total;
        int32_t firstFrame; // pending of the first frame that can emit
    };
    const Case cases[] = {
        {"500/s at 60 fps", 500, 1.0f / 60.0f, 0, 60, 500, 8},
        {"50/s at 60 fps", 50, 1.0f / 60.0f, 0, 60, 50, 0},
        {"50/s at 30 fps", 50, 1.0f / 30.0f, 0, 30, 50, 1},
        {"no rate", 0, 1.0f / 60.0f, 0, 60, 0, 0},
        {"paused", 500, 0.0f, 0, 60, 0, 0},
        // Nothing to emit from for a second, then one frame: only that frame's share.
        {"blocked, then one frame", 500, 1.0f / 60.0f, 60, 1, 8, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EmissionBudget budget;
        for (int32_t i = 0; i < c.blockedFrames; ++i)
            EXPECT_EQ(budget.Take(c.dt, c.rate, false), 0);
        int32_t total = 0;
        for (int32_t i = 0; i < c.frames; ++i)
        {
            const int32_t pending = budget.Take(c.dt, c.rate, true);
            if (i == 0)
            {
                EXPECT_EQ(pending, c.firstFrame);
            }
            total += pending;
        }
        EXPECT_EQ(total, c.total);
    }
}
} // namespace
