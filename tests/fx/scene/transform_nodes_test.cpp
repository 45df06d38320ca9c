/*
 * Checks the SceneGroup and Null nodes from four sides: the branch and pins they start with, the
 * matrix built from position, rotation and scale, the render item pushed on evaluation, and who
 * hears of an edit. Values are set through the cvar branch by name, as an edit would do, rather
 * than through the nodes' fields. For the evaluation test a recording sink stands in for the gizmo
 * code; the items' tasks call it, and the test then reads the collected calls.
 */
#include "graph/graph_test_support.h"
#include "graph/render_item.h"

namespace
{
// Holds the matrices and bounds by value, so an entry stays readable after the task that made the
// call has returned.
struct GizmoCall
{
    EngineComponent* component;
    int32_t subcomponent;
    Camera* camera;
    Matrix local;
    Matrix world;
    float bounds[6];
    int32_t overlayShape;
};
std::vector<GizmoCall> gizmoCalls;

// Returns null because it records the call and builds no request, so the tasks run here have to
// get by without one.
GizmoRequest* recordGizmo(EngineComponent* component, int32_t subcomponent, Camera* camera, const Matrix& local,
                          const Matrix& world, const float* bounds, int32_t overlayShape)
{
    GizmoCall call{component, subcomponent, camera, local, world, {}, overlayShape};
    std::copy(bounds, bounds + 6, call.bounds);
    gizmoCalls.push_back(call);
    return nullptr;
}

void expectMatrix(const Matrix& actual, const std::array<float, 16>& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], 1e-5f) << "element " << i;
}

// The lookup result is used unchecked, so the name has to exist in the component's branch.
void setVec3(EngineComponent* component, const char* name, vec3 v)
{
    CvarTreeFindCvar(name, component->GetCvarBranch())->value = {v.x, v.y, v.z, 0};
}
} // namespace

// Their cvars, flags and pins are in the reference file of the component types.
TEST_F(GraphTest, TransformNodesOwnTheirBranchAndGetTransformPins)
{
    for (const char* type : {"SceneGroup", "Null"})
    {
        EngineComponent* node = create(type, "node");
        CvarTreeNode* branch = node->GetCvarBranch();
        // Creating a node has to leave the tree's current position at the root, not inside the
        // node's new branch.
        EXPECT_EQ(CvarTreeCurrent, CvarTreeRoot) << type;
        EXPECT_EQ(branch->parent, nullptr);
        EXPECT_EQ(branch->branch_name, "node");
        EXPECT_EQ(findCvarNodeOwner(branch), node);
        EXPECT_TRUE(node->IsOnDemand());
        ASSERT_NE(node->FindInput("child"), nullptr);
        ASSERT_NE(node->entityOutput, nullptr);
    }
}

TEST_F(GraphTest, TransformIsTranslationRotationScale)
{
    auto* group = static_cast<scenegroupfx*>(create("SceneGroup", "group"));
    setVec3(group, "scale", {2, 2, 2});
    setVec3(group, "rotation", {0, 90, 0});
    setVec3(group, "position", {1, 2, 3});
    // Rows come first and the translation sits in elements 3, 7 and 11. The point (0, 0, 1) is
    // scaled to z = 2, turned onto x = 2 and moved to (3, 2, 3).
    expectMatrix(group->BuildTransform(), {0, 0, 2, 1, 0, 2, 0, 2, -2, 0, 0, 3, 0, 0, 0, 1});

    // A child at x = 1 under a group scaled by 2 ends at x = 2.
    setVec3(group, "rotation", {0, 0, 0});
    setVec3(group, "position", {0, 0, 0});
    auto* child = static_cast<nullcomponent*>(create("Null", "child"));
    setVec3(child, "position", {1, 0, 0});
    const Matrix parent = group->BuildTransform(), local = child->BuildTransform();
    Matrix world;
    // The result is the middle argument. The child's matrix applies first and the group's second;
    // the other way round the child would end at x = 1.
    mat4Mul(&local, &world, &parent);
    EXPECT_FLOAT_EQ(world.m[3], 2.0f);
    EXPECT_FLOAT_EQ(world.m[7], 0.0f);
}

TEST_F(GraphTest, EvaluatedTransformNodesPushOneItemWhoseTaskAsksForTheGizmo)
{
    renderSetTransformGizmoSink(recordGizmo);
    EngineComponent* group = create("SceneGroup", "group");
    EngineComponent* pivot = create("Null", "pivot");
    create("Null", "unlinked");
    link(pivot, group);
    setVec3(pivot, "position", {4, 5, 6});
    RenderList list;
    evaluateComponent(&list, group, {}, 1);
    ASSERT_EQ(list.items.size(), 2u);
    const RenderItem& item = list.items[0];
    EXPECT_EQ(item.owner, pivot);
    EXPECT_EQ(item.kind, 1);
    EXPECT_TRUE(item.dependencies.empty());
    EXPECT_FLOAT_EQ(item.matrix.m[11], 6.0f);

    Camera* camera = reinterpret_cast<Camera*>(&list); // only passed through
    Matrix world;
    mat4Identity(&world);
    world.m[3] = 9;
    // Three passes over two items run six tasks, yet two calls are expected: a single pass per
    // item reaches the sink.
    for (Renderer::Pass pass : {Renderer::Deferred, Renderer::Shadowmap, Renderer::Geometry})
        for (const RenderItem& each : list.items)
            each.task(camera, &world, pass, {});
    ASSERT_EQ(gizmoCalls.size(), 2u);
    EXPECT_EQ(gizmoCalls[0].component, pivot);
    EXPECT_EQ(gizmoCalls[0].camera, camera);
    EXPECT_EQ(gizmoCalls[0].overlayShape, 0);
    EXPECT_FLOAT_EQ(gizmoCalls[0].local.m[11], 6.0f);
    // The world matrix arrives as it was handed to the task. Had the pivot's own position been
    // multiplied in, x would be 13.
    EXPECT_FLOAT_EQ(gizmoCalls[0].world.m[3], 9.0f);
    EXPECT_EQ(gizmoCalls[1].component, group);
    EXPECT_EQ(gizmoCalls[1].camera, nullptr);
    EXPECT_EQ(gizmoCalls[1].overlayShape, 1);
    for (const GizmoCall& call : gizmoCalls)
    {
        EXPECT_EQ(call.subcomponent, -1);
        EXPECT_EQ(std::count(call.bounds, call.bounds + 6, 0.0f), 6);
    }
}

TEST_F(GraphTest, EditingANullNodeNotifiesWhatIsLinkedToIt)
{
    EngineComponent* pivot = create("Null", "pivot");
    EngineComponent* group = create("SceneGroup", "group");
    Probe listener("listener");
    InputPin* pin = listener.addInputPin("target", {PinTypeEntity}, false);
    InputPin* other = listener.addInputPin("other", {PinTypeEntity}, false);
    pin->connections = {pivot->entityOutput->id};
    other->connections = {group->entityOutput->id};
    add({&listener});
    link(pivot, group);

    // The pivot also feeds the group, but the edit stops at direct links: the listener's pin on
    // the group's output is not reported.
    notifyVariableChanged(pivot->GetCvarBranch(), CvarTreeFindCvar("rotation", pivot->GetCvarBranch()));
    EXPECT_EQ(listener.inputsChanged, std::vector<int32_t>{pin->id});
    // Edits of a scene group tell nobody.
    notifyVariableChanged(group->GetCvarBranch(), CvarTreeFindCvar("rotation", group->GetCvarBranch()));
    EXPECT_EQ(listener.inputsChanged.size(), 1u);
}
