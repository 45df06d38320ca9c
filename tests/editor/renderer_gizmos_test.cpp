/*
 * Tests the helpers behind the transform gizmos: which frames get one, which operations it offers
 * at a frame, and how it is identified. The first two read the keyframe tracks that the tests fill
 * through keyframeSet, while the identity depends on its three arguments alone.
 */
#include "editor/renderer_gizmos.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// A component whose transform is three cvars, any of which may be missing.
struct TransformComponent : EngineComponent
{
    TransformComponent() : EngineComponent(ComponentType::Sceneplayer, "object") {}
    CvarTreeNode* GetCvarBranch() override { return nullptr; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    // The position alone decides the result, so a caller that gets true may still receive null for
    // rotation or scale.
    bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = position, *r = rotation, *s = scale;
        return position != nullptr;
    }
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
};

struct RendererGizmosTest : testing::Test
{
    // Tracks are found by Cvar pointer in state outside the fixture, so keys left from one test
    // could otherwise show up in the next.
    void SetUp() override { keyframeReset(); }
    void TearDown() override { keyframeReset(); }
    Cvar position, rotation, scale;
};

TEST_F(RendererGizmosTest, FrameSetIsEveryKeyedFrameOfAnyTransformVariable)
{
    TransformComponent c;
    EXPECT_TRUE(uiCollectTransformKeyframes(&c).empty()) << "no transform";
    c.position = &position, c.rotation = &rotation, c.scale = &scale;
    EXPECT_TRUE(uiCollectTransformKeyframes(&c).empty()) << "no keys";
    // Keys go in out of order and two variables share frame 100, so four keys must come back as
    // three sorted frames.
    keyframeSet(&position, 300, {1, 0, 0, 0});
    keyframeSet(&position, 100, {0, 0, 0, 0});
    keyframeSet(&rotation, 100, {0, 90, 0, 0});
    keyframeSet(&scale, 250, {2, 2, 2, 0});
    EXPECT_EQ(uiCollectTransformKeyframes(&c), (std::set<uint32_t>{100, 250, 300}));
}

TEST_F(RendererGizmosTest, OperationMaskPerFrame)
{
    keyframeSet(&position, 100, {0, 0, 0, 0});
    keyframeSet(&position, 300, {1, 0, 0, 0});
    keyframeSet(&rotation, 250, {0, 0, 0, 0});
    const uint32_t all = gizmo::Translate | gizmo::Rotate | gizmo::Scale;
    struct Row
    {
        // False passes a null pointer for that variable, which takes its operation out of the mask
        // even at the current frame.
        bool rotationVar, scaleVar;
        uint32_t frame;
        // World space drops Scale: at frame 200 the full mask shrinks to Translate and Rotate.
        bool world;
        uint32_t expected;
    };
    // The timeline is at 200.
    const Row rows[] = {
        {true, true, 200, false, all},
        {true, true, 200, true, gizmo::Translate | gizmo::Rotate},
        {false, true, 200, false, gizmo::Translate | gizmo::Scale},
        {false, false, 200, false, gizmo::Translate},
        {true, true, 100, false, gizmo::Translate},
        {true, true, 300, true, gizmo::Translate},
        {true, true, 250, false, 0}, // keyed on rotation only: nothing to show off the current frame
    };
    for (const Row& row : rows)
        EXPECT_EQ(gizmoOperationMask(&position, row.rotationVar ? &rotation : nullptr, row.scaleVar ? &scale : nullptr,
                                     row.frame, 200, row.world),
                  row.expected)
            << "frame " << row.frame << " world " << row.world;
}

TEST(GizmoIdentity, DistinctPerComponentInstanceAndFrame)
{
    // Two components, three sub-indices and three frames give 18 ids, and one collision would make
    // the set smaller than the vector.
    std::vector<uint64_t> ids;
    for (int32_t component : {1, 2})
        for (int32_t sub : {-1, 0, 1})
            for (uint32_t frame : {0u, 100u, kUnkeyedGizmoFrame})
                ids.push_back(gizmoIdentity(component, sub, frame));
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());
    // Each component fills nine entries and each sub-index three, so component 2, sub 0, frame 100
    // is at 9 + 3 + 1 = 13.
    EXPECT_EQ(gizmoIdentity(2, 0, 100), ids[1 * 9 + 1 * 3 + 1]) << "stable";
    // Worked by hand from the finaliser and the combine step; -1 enters sign-extended.
    EXPECT_EQ(gizmoIdentity(5, -1, 100), 0xd96e7cd072000086ull);
    // Order matters: swapped values give another gizmo.
    EXPECT_NE(gizmoIdentity(1, 2, 0), gizmoIdentity(2, 1, 0));
}
} // namespace
