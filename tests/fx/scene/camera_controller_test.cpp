/*
 * Checks how a camera rig trades its pose with the camera node that owns it. Attached, the rig
 * takes position and axes from the node's place in the resolved scene hierarchy, so a test must
 * evaluate the components before it updates the rig. Detached, the rig's own position, direction
 * and up drive its camera, and with followDetached they are written back into the node. The
 * remaining tests cover moving the rig, axes that span no basis, and the orthonormalizing step.
 */
#include "fx/scene/camera_controller.h"
#include "scene_fixture.h"

#include <cmath>

namespace
{
void setVec3(Cvar& cvar, vec3 v) { cvar.value = {v.x, v.y, v.z, 0}; }

void expectVec3(const Cvar& cvar, vec3 expected, const char* what)
{
    EXPECT_NEAR(cvar.value.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(cvar.value.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(cvar.value.z, expected.z, 1e-4f) << what;
}

// Evaluates the components into a render list and resolves the hierarchy, as a layer does.
void evaluate(RenderList& list, std::initializer_list<EngineComponent*> components)
{
    for (EngineComponent* component : components)
        component->Process(&list, {});
    // The hierarchy is global and one test evaluates twice, so the second pass must not start with
    // the first pass's entries.
    sceneHierarchy.clear();
    updateSceneHierarchy(list);
}
} // namespace

TEST_F(SceneTest, NewControllerLooksDownZAndIsDetached)
{
    CvarTreeNode branch("owner", nullptr);
    CvarTreeCurrent = &branch;
    CameraController controller("rig");
    EXPECT_EQ(CvarTreeCurrent, &branch);
    CvarTreeNode* rig = CvarTreeFindBranch("controller", CvarRegisterMode::Node, &branch);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->variables.size(), 6u);
    EXPECT_EQ(controller.camera->name, "rig");
    EXPECT_FLOAT_EQ(controller.camera->aspect, 1920.0f / 1080.0f);
    EXPECT_EQ(controller.detached.value.x, 1.0f);
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(controller.basis.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "basis element " << i;
    // The branch is a local of this test, so the global must stop pointing at it before it goes
    // out of scope.
    CvarTreeCurrent = CvarTreeRoot;
}

TEST_F(SceneTest, AttachedControllerFollowsTheCameraNodeThroughTheHierarchy)
{
    auto* node = static_cast<camerafx*>(create("Camera", "cam"));
    EngineComponent* group = create("SceneGroup", "group");
    CameraController* rig = node->controller.get();
    // A controller starts out detached and would keep its own pose instead of the node's.
    rig->detached.value.x = 0.0f;
    node->fov.value.x = 60.0f;

    // Rotated 90 degrees about y: the node's z axis is the world's +x.
    setVec3(node->position, {1, 2, 3});
    setVec3(node->rotation, {0, 90, 0});
    RenderList list;
    evaluate(list, {node});
    cameraControllerUpdate(rig);
    expectVec3(rig->position, {1, 2, 3}, "position");
    expectVec3(rig->direction, {1, 0, 0}, "direction");
    const Matrix& world = rig->camera->world;
    // The translation sits in elements 3, 7 and 11; element 2 is the world x part of the forward
    // axis, 1 here because the node looks along +x.
    EXPECT_NEAR(world.m[3], 1.0f, 1e-5f);
    EXPECT_NEAR(world.m[7], 2.0f, 1e-5f);
    EXPECT_NEAR(world.m[11], 3.0f, 1e-5f);
    EXPECT_NEAR(world.m[2], 1.0f, 1e-5f);
    EXPECT_EQ(rig->camera->fov, node->camera->fov);

    // Parented under a group at (5, 0, 0), the camera at (0, 0, 10) is seen at (5, 0, 10).
    setVec3(node->position, {0, 0, 10});
    setVec3(node->rotation, {0, 0, 0});
    setVec3(static_cast<scenegroupfx*>(group)->position, {5, 0, 0});
    link(node, group);
    RenderList parented;
    evaluate(parented, {node, group});
    cameraControllerUpdate(rig);
    expectVec3(rig->position, {5, 0, 10}, "parented position");
}

TEST_F(SceneTest, FollowDetachedWritesThePoseBackIntoTheNode)
{
    auto* node = static_cast<camerafx*>(create("Camera", "cam"));
    CameraController* rig = node->controller.get();
    rig->followDetached.value.x = 1.0f;
    setVec3(rig->position, {4, 5, 6});
    setVec3(rig->direction, {1, 0, 0});
    setVec3(rig->up, {0, 1, 0});
    cameraControllerUpdate(rig); // the basis takes the new axes
    cameraControllerUpdate(rig); // and is written back
    expectVec3(node->position, {4, 5, 6}, "Position");
    // The inverse of the attached case: a direction of +x comes back as 90 degrees about y.
    expectVec3(node->rotation, {0, 90, 0}, "Rotation");
    EXPECT_NEAR(node->camera->rotation.y, 90.0f, 1e-4f) << "the node did not hear of the change";

    // Straight down, with rounding past unit length: the pitch stays a number.
    setVec3(rig->direction, {0, -1.0000002f, 0});
    // Up has to change along with the direction, since the earlier (0, 1, 0) would be parallel to
    // it. An inverse sine or cosine of a value past 1 would give NaN.
    setVec3(rig->up, {0, 0, 1});
    cameraControllerUpdate(rig);
    cameraControllerUpdate(rig);
    EXPECT_TRUE(std::isfinite(node->rotation.value.x));
    EXPECT_NEAR(node->rotation.value.x, 90.0f, 1e-3f);
}

TEST_F(SceneTest, DetachedRigMovesBySensitivityAlongItsAxes)
{
    CameraController rig("rig");
    // Cleared so that the 1 expected below can only come from the move.
    rig.detached.value.x = 0.0f;
    rig.sensitivity.value.x = 2.0f;
    setVec3(rig.direction, {1, 0, 0});
    cameraControllerUpdate(&rig);
    vec3 step = {0, 0, 1};
    // The step is given in the rig's axes and is overwritten with the world offset: one unit
    // forward times sensitivity 2 along +x gives (2, 0, 0).
    cameraControllerMove(&rig, step);
    expectVec3(rig.position, {2, 0, 0}, "forward");
    EXPECT_NEAR(step.x, 2.0f, 1e-5f);
    EXPECT_EQ(rig.detached.value.x, 1.0f);
    vec3 up = {0, 1, 0};
    cameraControllerMove(&rig, up);
    expectVec3(rig.position, {2, 2, 0}, "up");
}

TEST_F(SceneTest, DegenerateAxesKeepTheLastOrientation)
{
    CameraController rig("rig");
    setVec3(rig.direction, {0, 1, 0}); // parallel to up
    cameraControllerUpdate(&rig);
    for (float v : rig.camera->view.m)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rig.camera->world.m[10], 1.0f, 1e-5f) << "the rig left its last forward axis";
}

TEST(CameraControllerOrthonormalize, OneStepTowardsUnitAxes)
{
    Matrix m;
    mat4Identity(&m);
    m.m[0] = 1.1f; // x drifted in length
    m.m[4] = 0.1f; // y leans towards x
    m.m[3] = 7.0f;
    cameraControllerOrthonormalize(m);
    const float xLength = std::sqrt(m.m[0] * m.m[0] + m.m[1] * m.m[1] + m.m[2] * m.m[2]);
    // The length error starts at 0.1 and must fall below 0.095, yet stay above 1e-6, so a full
    // normalization would fail here too.
    EXPECT_LT(std::abs(xLength - 1.0f), 0.1f - 0.005f) << "closer to unit length";
    EXPECT_GT(std::abs(xLength - 1.0f), 1e-6f) << "one step, not exact";
    // Element 3 is translation, which the step must leave alone.
    EXPECT_EQ(m.m[3], 7.0f);
}
