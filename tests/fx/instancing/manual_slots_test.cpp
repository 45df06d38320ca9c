/*
 * Checks a fixed table of 128 instance slots whose branches hang under one cvar node, with the
 * Instances cvar giving how many are shown. The fixture resets the cvar tree and declares the
 * slots before each test. Tests then stamp values into the slots, call add or remove, and compare
 * the count, the visible slots and where the values ended up. At most 127 slots can be live, so
 * the last one stays spare.
 */
#include "fx/instancing/manual_instancing.h"
#include "graph/cvar.h"

#include <gtest/gtest.h>

namespace
{
Cvar valued(float x)
{
    Cvar cvar;
    cvar.value = {x, 0, 0, 0};
    return cvar;
}

struct ManualSlots : testing::Test
{
    void SetUp() override
    {
        CvarTreeReset();
        slots.declare(&branch, nullptr);
    }

    std::vector<int32_t> visible() const
    {
        std::vector<int32_t> shown;
        for (int32_t k = 0; k < ManualInstanceSlots::kSlots; ++k)
            if (slots.slots[size_t(k)].branch->visible)
                shown.push_back(k);
        return shown;
    }

    // Gives each slot its own values, so a value read later tells which slot it came from: slot 2
    // gets position 3, rotation 10 * 3 = 30 and red 0.3. Counting from 1 keeps positions and
    // rotations different from the reset value 0.
    void mark(int32_t k)
    {
        ManualInstanceSlots::Slot& slot = slots.slots[size_t(k)];
        const float f = float(k + 1);
        slot.position.value = {f, f, f, 0};
        slot.rotation.value = {10 * f, 0, 0, 0};
        slot.scale.value = {f, 1, 1, 0};
        slot.color.value = {f / 10, 0, 0, 1};
    }

    // Declared before the slots, so it is destroyed after them.
    CvarTreeNode branch{"manual", nullptr};
    ManualInstanceSlots slots;
    Cvar instances = valued(1);
};
} // namespace

TEST_F(ManualSlots, SlotsAreTheBranchChildrenWithOnlyTheFirstShown)
{
    ASSERT_EQ(branch.children.size(), 128u);
    EXPECT_EQ(branch.children[5]->branch_name, "Instance 5");
    std::vector<std::string> names;
    for (const Cvar* cvar : branch.children[5]->variables)
        names.push_back(cvar->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Position", "Rotation", "Scale", "Color", "Remove"}));
    EXPECT_EQ(visible(), std::vector<int32_t>{0});
    EXPECT_EQ(slots.slots[0].scale.value.x, 1.0f);
    EXPECT_EQ(slots.slots[0].color.value.w, 1.0f);
}

TEST_F(ManualSlots, AddShowsOneMoreSlotWithinTheClamps)
{
    struct Case
    {
        float before, after;
        int32_t reset; // the slot whose transform is reset, -1 none
    };
    // The slot reset is the one about to appear, whose index is the old count. At 127 or above
    // nothing is free, so no transform changes. From -4 the result is 0, not 1: a negative count
    // is not raised to 0 before the step.
    const Case cases[] = {{3, 4, 3}, {0, 1, 0}, {126, 127, 126}, {127, 127, -1}, {300, 127, -1}, {-4, 0, -1}};
    for (const Case& c : cases)
    {
        for (int32_t k = 0; k < ManualInstanceSlots::kSlots; ++k)
            mark(k);
        instances.value.x = c.before;
        slots.add(instances);
        EXPECT_EQ(instances.value.x, c.after) << c.before;
        EXPECT_EQ(visible().size(), size_t(c.after)) << c.before;
        for (int32_t k = 0; k < ManualInstanceSlots::kSlots; ++k)
        {
            const ManualInstanceSlots::Slot& slot = slots.slots[size_t(k)];
            const bool reset = k == c.reset;
            EXPECT_EQ(slot.position.value.x, reset ? 0.0f : float(k + 1)) << c.before << " slot " << k;
            EXPECT_EQ(slot.scale.value.x, reset ? 1.0f : float(k + 1)) << c.before << " slot " << k;
            EXPECT_EQ(slot.rotation.value.x, reset ? 0.0f : 10.0f * float(k + 1)) << c.before << " slot " << k;
            EXPECT_EQ(slot.color.value.x, float(k + 1) / 10) << "colours survive: " << c.before << " slot " << k;
        }
    }
}

TEST_F(ManualSlots, RemoveCompactsTheLaterSlotsAndFreesTheSpare)
{
    for (int32_t k = 0; k < ManualInstanceSlots::kSlots; ++k)
        mark(k);
    instances.value.x = 3;
    // The address of the Remove cvar picks the slot. Values shift down through the hidden slots
    // too: slot 0 now reads 2 and slot 126 reads 128.
    ASSERT_TRUE(slots.remove(&slots.slots[0].remove, instances));
    EXPECT_EQ(instances.value.x, 2.0f);
    EXPECT_EQ(visible(), (std::vector<int32_t>{0, 1}));
    for (int32_t k = 0; k < ManualInstanceSlots::kSlots - 1; ++k)
    {
        EXPECT_EQ(slots.slots[size_t(k)].position.value.x, float(k + 2)) << k;
        EXPECT_EQ(slots.slots[size_t(k)].color.value.x, float(k + 2) / 10) << k;
    }
    // Nothing follows the last slot, so it returns to defaults, colour included, whereas add
    // leaves colours alone.
    const ManualInstanceSlots::Slot& spare = slots.slots.back();
    EXPECT_EQ(spare.position.value.x, 0.0f);
    EXPECT_EQ(spare.scale.value.x, 1.0f);
    EXPECT_EQ(spare.color.value.x, 1.0f);
    // Every slot keeps its own cvars: only values moved.
    EXPECT_EQ(branch.children[0]->variables[0], &slots.slots[0].position);

    // Instances typed out of range is clamped after the removal; a cvar that is no Remove does nothing.
    instances.value.x = 300;
    EXPECT_TRUE(slots.remove(&slots.slots[126].remove, instances));
    EXPECT_EQ(instances.value.x, 127.0f);
    instances.value.x = 0;
    // True means the cvar was a Remove, even when the count cannot drop further.
    EXPECT_TRUE(slots.remove(&slots.slots[1].remove, instances));
    EXPECT_EQ(instances.value.x, 0.0f);
    EXPECT_FALSE(slots.remove(&slots.slots[1].position, instances));
    EXPECT_FALSE(slots.remove(&instances, instances));
}

TEST(ManualLiveCount, ClampedToTheSlotsThatMayLive)
{
    // Fractions are cut off, and 1e30 does not fit an int32_t, so the clamp has to come before the
    // conversion.
    for (auto [typed, live] : {std::pair{3.7f, 3}, {300.0f, 127}, {-4.0f, 0}, {127.0f, 127}, {1e30f, 127}})
    {
        const Cvar instances = valued(typed);
        EXPECT_EQ(manualLiveCount(instances), live) << typed;
    }
}
