/*
 * Checks the list of gizmo requests that components push: which pushes count as duplicates, how
 * previews and transforms of one component exclude each other, and how requests are removed by
 * project. It also checks the lookup of components by runtime id. The request list and the current
 * project are shared by the whole process, so the fixture clears the one and sets the other before
 * each test. Dropped pushes are counted through the warnings in the log file.
 */
#include "core/log.h"
#include "core/project.h"
#include "editor/gizmo_requests.h"
#include "graph/engine_component.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace
{
// A component with nothing of its own: the requests only read the base's identity and flags.
struct PlainComponent : EngineComponent
{
    PlainComponent(ComponentType type, const std::string& name) : EngineComponent(type, name) {}
    CvarTreeNode* GetCvarBranch() override { return nullptr; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
};

struct GizmoRequestsTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        logSetConsoleEcho(false);
        // The project gets the addresses of the fixture's own members; b starts without
        // components.
        a.components = {&light, &camera};
        projectMakeCurrent(&a);
        mat4Identity(&identity);
        uiClearRequests();
    }
    // Counts the duplicate warnings in the log so far, resuming the search one character after
    // each hit.
    int warnings() const
    {
        const std::string log = readTextFile(dir.path / "app_log.txt");
        int count = 0;
        for (size_t at = log.find("trying to push duplicate gizmo"); at != std::string::npos;
             at = log.find("trying to push duplicate gizmo", at + 1))
            ++count;
        return count;
    }
    ScopedTempDir dir;
    Project a{"a"}, b{"b"};
    PlainComponent light{ComponentType::Sceneplayer, "light1"}, camera{ComponentType::Sceneplayer, "cam"};
    Matrix identity;
    // The lowest corner first, then the highest, so index 3 is the highest x.
    const float box[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
};
} // namespace

// Subcomponents 0 and 1 give two records; the second push for 0 adds none and hands back the
// record already there.
TEST_F(GizmoRequestsTest, DuplicateTransformReturnsTheFirstRecord)
{
    light.selected = true;
    GizmoRequest* first =
        uiPushActiveTransformationForComponentForSubcomponent(&light, 0, nullptr, identity, identity, box, 1);
    first->label = "instance 0";
    uiPushActiveTransformationForComponentForSubcomponent(&light, 1, nullptr, identity, identity, box, 1);
    GizmoRequest* again =
        uiPushActiveTransformationForComponentForSubcomponent(&light, 0, nullptr, identity, identity, box, 2);
    ASSERT_EQ(gizmoRequestList.size(), 2u);
    EXPECT_EQ(again, &gizmoRequestList[0]);
    again->label = "renamed";
    EXPECT_EQ(gizmoRequestList[0].label, "renamed");
    // The repeated push passed 2 as its last argument, and the record still holds the 1 of the
    // first push.
    EXPECT_EQ(gizmoRequestList[0].overlayShape, 1) << "the first record stays unchanged";
    // Follows the selected flag set on the component before the push.
    EXPECT_EQ(gizmoRequestList[0].highlighted, 1);
    EXPECT_EQ(gizmoRequestList[0].project, &a);
    EXPECT_EQ(gizmoRequestList[1].bounds[3], 0.5f);
    EXPECT_EQ(warnings(), 1);
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("WARNING [uiPushActiveTransformationForComponentForSubcomponent : "),
              std::string::npos);
}

TEST_F(GizmoRequestsTest, PreviewAndTransformInteraction)
{
    uiPushScenePreviewForComponent(&camera, nullptr, identity, identity, box);
    // A transform for the component itself matches the preview; one for an instance is accepted.
    GizmoRequest* matched = uiPushActiveTransformationForComponent(&camera, nullptr, identity, identity, box, 0);
    // The returned record is the preview pushed before, not a new transform.
    EXPECT_EQ(matched->isTransform, 0);
    uiPushActiveTransformationForComponentForSubcomponent(&camera, 3, nullptr, identity, identity, box, 0);
    EXPECT_EQ(gizmoRequestList.size(), 2u);

    uiPushActiveTransformationForComponent(&light, nullptr, identity, identity, box, 0);
    uiPushScenePreviewForComponent(&light, nullptr, identity, identity, box); // dropped
    ASSERT_EQ(gizmoRequestList.size(), 3u);
    EXPECT_EQ(gizmoRequestList[2].isTransform, 1);
    EXPECT_EQ(gizmoRequestList[2].highlighted, 0) << "unselected components still get a record";
    // One warning for the camera's transform after its preview, one for the light's preview after
    // its transform.
    EXPECT_EQ(warnings(), 2);
    EXPECT_NE(readTextFile(dir.path / "app_log.txt").find("Component light1 trying to push duplicate gizmo:"),
              std::string::npos);

    // The records were pushed while a was current, so removing those of b takes nothing away.
    uiRemoveRequestsForProject(&b);
    EXPECT_EQ(gizmoRequestList.size(), 3u);
    projectMakeCurrent(&b);
    uiPushActiveTransformationForComponent(&light, nullptr, identity, identity, box, 0); // same id: duplicate
    // The list ends up empty only if the push made under b was dropped; a record filed under b
    // would have stayed.
    uiRemoveRequestsForProject(&a);
    EXPECT_TRUE(gizmoRequestList.empty());
    uiPushActiveTransformationForComponent(&light, nullptr, identity, identity, box, 0);
    uiClearRequests();
    EXPECT_TRUE(gizmoRequestList.empty());
}

TEST_F(GizmoRequestsTest, FindComponentByIdSearchesTheCurrentProject)
{
    PlainComponent other{ComponentType::Sceneplayer, "elsewhere"};
    b.components = {&other};
    EXPECT_EQ(findComponentById(camera.runtimeId), &camera);
    // This component belongs to b, so it is found only once b is current.
    EXPECT_EQ(findComponentById(other.runtimeId), nullptr);
    EXPECT_EQ(findComponentById(0), nullptr);
    projectMakeCurrent(&b);
    EXPECT_EQ(findComponentById(other.runtimeId), &other);
    EXPECT_NE(light.runtimeId, camera.runtimeId);
    EXPECT_NE(light.uuid, camera.uuid);
}
