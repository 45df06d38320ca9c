/*
 * Draws a replicator's cubes through the scene player and samples the picture to check that copies
 * show where they were placed, with background between them. SetUp hides the stock shapes, wires
 * one cube primitive into the player and the group, and feeds its "inst" input from the
 * replicator. Each case sets the replicator's cvars, announces the edit, renders twice and probes
 * points in the second picture.
 */
#include "declared_cvar.h"
#include "fx/instancing/replicator.h"
#include "scene_drawing_fixture.h"

namespace
{
// Red cubes of edge 1 drawn through a replicator's instances, seen down the z axis from z = -30; the sphere and
// the ground of the scene are hidden, so that background shows around the cubes.
class PlacerPictureTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        for (primitivefx* hidden : {sphere, ground})
            hidden->hidden.value.x = 1.0f;
        cubes = static_cast<primitivefx*>(create("Primitive", "cubes"));
        cubes->type.value.x = 1.0f;
        cubes->radius1.value.x = 0.5f;
        cubes->bevelSize.value.x = 0.0f;
        cubes->PostConfigure();
        cubes->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        player->FindInput("fx")->connections.push_back(output(cubes, "obj")->id);
        group->childInput->connections.push_back(cubes->entityOutput->id);
        replicator = static_cast<replicatorfx*>(create("Replicator", "copies"));
        cubes->FindInput("inst")->connections.push_back(output(replicator, "inst")->id);
        camera->position.value = {0, 0, -30, 0};
        camera->VariableResourceModified(&camera->position);
        declaredCvar(player, "ambient").value = {1, 1, 1, 1};
    }

    primitivefx* cubes = nullptr;
    replicatorfx* replicator = nullptr;
};
} // namespace

TEST_F(PlacerPictureTest, CubesShowWherePlacedAndTheGapsShowBackground)
{
    struct Case
    {
        const char* what;
        float type;
        vec3 replicas, spacing;
        float radius;
        std::vector<vec3> cubesAt, backgroundAt;
    };
    // Points sit well clear of cube edges. In the grid case the cubes of edge 1 at x = -2 and 0
    // end at -1.5 and -0.5, so x = -1 is the middle of the gap.
    const Case cases[] = {
        {"ring",
         2,
         {4, 1, 1},
         {0, 0, 0},
         10,
         {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}},
         {{0, 0, 0}, {5, 5, 0}}},
        {"grid", 0, {3, 1, 1}, {2, 0, 0}, 0, {{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}}, {{-1, 0, 0}, {1, 0, 0}, {0, 2, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        replicator->type.value.x = c.type;
        replicator->replicas.value = {c.replicas.x, c.replicas.y, c.replicas.z, 0};
        replicator->instancePosition.value = {c.spacing.x, c.spacing.y, c.spacing.z, 0};
        replicator->radius.value.x = c.radius;
        // One notice after all the stores covers the whole edit.
        replicator->VariableResourceModified(&replicator->radius);
        // The replicator's step runs after the frame's draws: its placement shows from the next frame.
        render();
        const std::vector<uint8_t> frame = render();
        for (const vec3& p : c.cubesAt)
        {
            // this-> is needed because the local variable's name already hides the fixture's
            // method in its own initializer.
            const vec3 colour = this->colour(frame, p);
            EXPECT_GT(colour.x, colour.y + 40.0f) << "no red cube at " << p.x << "," << p.y;
        }
        for (const vec3& p : c.backgroundAt)
            EXPECT_LT(brightness(frame, p), 10.0f) << "not background at " << p.x << "," << p.y;
    }
}
