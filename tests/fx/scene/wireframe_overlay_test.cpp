/*
 * Tests the wireframe overlay from its parts up to the finished picture: the gizmo meshes, the
 * line buffer, the motion paths, the placement of gizmos, and whole frames read back from the GPU.
 * Frame tests set up a player with a detached camera, choose what is shown through showGizmos, the
 * bounds mode and selection, clear the old gizmo requests, render, and then count pixels. The
 * sink, the bounds mode and the sequence's current frame are shared between tests, so they are put
 * back after use.
 */
#include "editor/gizmo_requests.h"
#include "engine/api/grd_sampler.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/wireframe_overlay.h"
#include "renderer/gizmo_meshes.h"
#include "sample_probe.h"
#include "scene/object.h"
#include "scene_gpu_fixture.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <limits>

namespace
{
// Gives the editor's request function the shape of a gizmo sink, so that requests made while
// rendering reach the list the overlay draws from.
GizmoRequest* pushGizmo(EngineComponent* component, int32_t subcomponent, Camera* camera, const Matrix& local,
                        const Matrix& world, const float* bounds, int32_t shape)
{
    return uiPushActiveTransformationForComponentForSubcomponent(component, subcomponent, camera, local, world, bounds,
                                                                 shape);
}

class WireframeOverlayTest : public ScenePlayerGpuTest
{
  protected:
    // Runs even when an assertion has ended the test early, so a changed sink or bounds mode does
    // not reach the next test.
    void TearDown() override
    {
        renderSetTransformGizmoSink(nullptr);
        wireframeBoundsMode = 2;
        ScenePlayerGpuTest::TearDown();
    }

    static std::vector<uint8_t> wireframeColour()
    {
        TextureHandle* colour = deferredShared.wireframe->attachments[2].texture;
        std::vector<uint8_t> pixels(size_t(colour->width) * colour->height * 4);
        // An ASSERT would not compile here, since it returns without a value; a failed read is
        // reported and the buffer of zeros is still returned.
        EXPECT_TRUE(txtReadPixels(colour, pixels.data()));
        return pixels;
    }

    // Reads the depth through a shader, one texelFetch per texel, and returns the values row by
    // row from y = 0.
    static std::vector<float> wireframeDepth()
    {
        TextureHandle* depth = deferredShared.wireframe->attachments[SlotDepth].texture;
        std::vector<Texel> coordinates;
        for (int32_t y = 0; y < depth->height; ++y)
            for (int32_t x = 0; x < depth->width; ++x)
                coordinates.push_back({float(x), float(y), 0, 0});
        const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
        std::vector<float> values;
        for (const Texel& t :
             sampleView(depth->id, {0, 1, -1, 0}, sampler, "sampler2D", "texelFetch(tex, ivec2(c.xy), 0)", coordinates))
            values.push_back(t[0]);
        return values;
    }

    // A pixel counts when at least one of its four bytes is set, which relies on the overlay being
    // cleared to zero. The ORs bind tighter than the conditional, so they form its condition as a
    // whole.
    static size_t linePixels(const std::vector<uint8_t>& pixels)
    {
        size_t n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            n += pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3] ? 1 : 0;
        return n;
    }
};

// Distinct cvars keyed as the test asks, with their tracks dropped afterwards.
struct KeyedCvar
{
    // The values count up from 1 in x, so neighbouring keys differ: frames 130 and 480 get 1 and
    // 2.
    explicit KeyedCvar(const std::vector<int32_t>& frames)
    {
        float x = 0.0f;
        for (int32_t frame : frames)
            keyframeSet(&cvar, frame, {x += 1.0f, 0, 0, 0});
    }
    // The destructor's body runs before the member is destroyed, so the cvar still exists while
    // its track is removed by address.
    ~KeyedCvar() { keyframeRemoveTrack(&cvar); }
    Cvar cvar;
};
} // namespace

TEST_F(WireframeOverlayTest, GizmoMeshesHaveTheirLinesAndObjectsTheirShapes)
{
    struct Case
    {
        GeometryInformation* (*build)();
        uint32_t vertices;
    };
    // Lines take two vertices each, so the cube's 24 are its 12 edges and the pyramid's 16 its 8.
    // The meshes must report no triangles and have nothing left to upload.
    for (const Case& c :
         {Case{gizmoMeshCube, 24}, Case{gizmoMeshPyramid, 16}, Case{gizmoMeshCone, 60}, Case{gizmoMeshSphere, 19200}})
    {
        GeometryInformation* mesh = c.build();
        EXPECT_EQ(mesh->vertexCount, c.vertices);
        EXPECT_FALSE(geometryHasDirtyBuffers(mesh));
        EXPECT_EQ(geometryTriangleCount(mesh), 0);
        // Meshes from the build functions belong to the caller, unlike the shared objects below,
        // which stay for later calls.
        geometryDestroy(mesh);
    }

    wireframeInitMeshes();
    struct Shape
    {
        Object* object;
        float bounds[6];
    };
    const GizmoObjects& objects = gizmoObjects();
    // Placement scales these shapes, so their own size and origin matter: the box starts at its
    // corner, the sphere is centred with radius 0.5, and the cone and pyramid start at z = 0 and
    // are 2 long.
    const Shape shapes[] = {
        {objects.box, {0, 0, 0, 1, 1, 1}},
        {objects.sphere, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}},
        {objects.cone, {-0.951f, -1, 0, 0.951f, 1, 2}}, // ten segments: sin 72 degrees at most
        {objects.pyramid, {-1, -1, 0, 1, 1, 2}},
    };
    for (const Shape& shape : shapes)
    {
        ASSERT_NE(shape.object, nullptr);
        float bounds[6];
        geometryComputeBounds(shape.object->geometry, bounds);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(bounds[i], shape.bounds[i], 1e-3f) << shape.object->geometry->vertexCount << " vertices, " << i;
    }
    // A second call builds nothing new.
    Object* box = objects.box;
    wireframeInitMeshes();
    EXPECT_EQ(gizmoObjects().box, box);
}

TEST_F(WireframeOverlayTest, TheLineBufferDropsWhatDoesNotFitAndWrapsAfterADraw)
{
    WireframeLineBuffer lines;
    wireframeLineBufferCreate(lines);
    ASSERT_NE(lines.geometry, nullptr);
    EXPECT_EQ(lines.capacity, kWireframeLineCapacity);
    // Asks for 80,000 vertices, more than the buffer holds. The y of the second point is the
    // line's index, which shows below which line was the last one kept.
    for (int i = 0; i < 40000; ++i)
        wireframeLineBufferAddLine(lines, {0, 0, 0}, {1, float(i), 0}, {1, 0, 0});
    EXPECT_EQ(lines.count, 65534u); // 32,767 lines; the last two vertices are never written
    const auto* coords =
        reinterpret_cast<const float*>(geometryAttributeElement(lines.geometry, GeometrySlotCoords, 65533));
    EXPECT_EQ(coords[1], 32766.0f);
    wireframeLineBufferDrawn(lines);
    EXPECT_EQ(lines.first, 0u); // 65,534 is past the wrap point
    EXPECT_EQ(lines.count, 0u);

    // A draw that ends before the wrap point leaves the next lines after it.
    for (int i = 0; i < 100; ++i)
        wireframeLineBufferAddLine(lines, {0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    wireframeLineBufferDrawn(lines);
    EXPECT_EQ(lines.first, 200u);
    GeometryInformation* geometry = lines.geometry;
    // Creating a buffer that already has its geometry keeps both the geometry and the write
    // position, so it can be called again without losing the place.
    wireframeLineBufferCreate(lines);
    EXPECT_EQ(lines.geometry, geometry);
    EXPECT_EQ(lines.first, 200u);
    geometryDestroy(geometry);
}

TEST_F(WireframeOverlayTest, MotionPathsSampleEveryTenFramesWithCrossesEveryHundred)
{
    constexpr int32_t kFirst = std::numeric_limits<int32_t>::min(), kLast = std::numeric_limits<int32_t>::max();
    struct Case
    {
        std::vector<int32_t> keys;
        int32_t currentFrame;
        // One line covers ten frames and a cross adds three lines. For keys at 130 and 480 that is
        // 370 / 10 = 37 lines plus 3 crosses of 3, or 46. The path's first frame, 100, gets no
        // cross, and in the last case no multiple of 100 falls within the path.
        uint32_t lines;
    };
    const Case cases[] = {
        {{250}, 1234, 273 + 27 * 3},    // 0 to 2730 around the frame, crosses at 100 ... 2700
        {{130, 480}, 1234, 37 + 3 * 3}, // 100 to 470 between the keys, crosses at 200, 300, 400
        {{}, 0, 0},                     // nothing keyed, no path
        // Keys as far apart as frames go: 30000 frames either side of the current one at most.
        {{kFirst, kLast}, 0, 6000 + 600 * 3},     // -29990 to 30000, crosses at -29900 ... 30000
        {{kFirst, 1000}, 0, 3099 + 309 * 3},      // -29990 to 990, crosses at -29900 ... 900
        {{kFirst, kLast}, kLast, 3000 + 300 * 3}, // 2147453650 to 2147483640, crosses at 2147453700 ... 2147483600
        {{kLast - 5, kLast}, kLast - 5, 4}, // 2147483610 to 2147483640: the count stops short of the largest frame
    };
    // An identity parent leaves the path in the keyed coordinates; the test looks at counts alone.
    Matrix identity;
    mat4Identity(&identity);
    WireframeLineBuffer lines;
    wireframeLineBufferCreate(lines);
    // Both runs expect the same count, because a cross has three lines whether it follows the
    // rotation or the axes.
    for (const Case& c : cases)
        for (bool withRotation : {true, false})
        {
            KeyedCvar position(c.keys);
            Cvar rotation;
            sequenceGet()->frame_current = c.currentFrame;
            // The count is reset by hand instead of through a draw, so the cases reuse the same
            // vertices. The longest path, 7800 lines or 15,600 vertices, fits, and nothing is
            // dropped.
            lines.count = 0;
            // A component with a position but no rotation variable gets crosses along the axes.
            wireframeAddMotionPath(&position.cvar, withRotation ? &rotation : nullptr, lines, identity);
            // The buffer counts vertices, two to a line.
            EXPECT_EQ(lines.count, 2 * c.lines) << c.keys.size() << " keys, rotation " << withRotation;
        }
    sequenceGet()->frame_current = 0;
    geometryDestroy(lines.geometry);
}

TEST_F(WireframeOverlayTest, OnlyShownGizmosOfLightsAndSelectedComponentsLeaveLines)
{
    renderSetTransformGizmoSink(pushGizmo);
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    auto* light = static_cast<lightcomponent*>(create("Light", "spot"));
    auto* box = static_cast<primitivefx*>(create("Primitive", "box"));
    EngineComponent* group = create("SceneGroup", "scene"); // unselected and not keyed: it draws nothing
    group->childInput->connections.push_back(box->entityOutput->id);
    light->type.value.x = 1.0f; // spot
    light->position.value = {-1, 1, -2, 0};
    light->PostConfigure();
    box->PostConfigure();
    player->FindInput("fx")->connections.push_back(output(box, "obj")->id);
    player->PostConfigure();
    // A free rig rather than a camera node, whose own gizmo would always be drawn.
    player->controller->detached.value.x = 1.0f;
    player->controller->position.value = {0, 0, -6, 0};
    player->controller->direction.value = {0, 0, 1, 0};
    player->controller->up.value = {0, 1, 0, 0};

    struct Frame
    {
        const char* what;
        bool show;
        int32_t boundsMode;
        bool selected;
        bool lit;
        bool lines;
    };
    // The frames change one reason at a time. The second has everything to draw but no bounds
    // mode, the third has gizmos on but nothing selected or lit, and the last shows that a light
    // needs no selection, as the box is unselected there.
    const Frame frames[] = {
        {"as the player draws, with the light and a selected box", false, 2, true, true, false},
        {"with bounds set to none", true, 0, true, true, false},
        {"an unselected box alone", true, 1, false, false, false},
        {"a selected box", true, 1, true, false, true},
        {"a spot light", true, 2, false, true, true},
    };
    for (const Frame& frame : frames)
    {
        player->showGizmos = frame.show;
        wireframeBoundsMode = frame.boundsMode;
        box->selected = frame.selected;
        std::vector<int32_t>& fx = player->FindInput("fx")->connections;
        // The light is taken out in every round and put back when the frame wants it, so the list
        // holds it at most once.
        std::erase(fx, output(light, "light")->id);
        if (frame.lit)
            fx.push_back(output(light, "light")->id);
        player->PostConfigure();
        uiClearRequests(); // as the layer renderer does every frame
        renderFrame();

        const size_t drawn = linePixels(wireframeColour());
        const std::vector<float> depth = wireframeDepth();
        // Depth is cleared to 1, so a smaller value means that a line was written there. The
        // overlay has to fill depth as well as colour.
        const size_t nearer = size_t(std::count_if(depth.begin(), depth.end(), [](float d) { return d < 1.0f; }));
        if (frame.lines)
        {
            EXPECT_GT(drawn, 0u) << frame.what;
            EXPECT_GT(nearer, 0u) << frame.what;
        }
        else
        {
            EXPECT_EQ(drawn, 0u) << frame.what;
            EXPECT_EQ(nearer, 0u) << frame.what;
        }
    }
}

// Renders at a small layer size. The constructor sets it because the fixture's SetUp runs
// afterwards and may already use it.
class WireframeCompositeTest : public WireframeOverlayTest
{
  protected:
    WireframeCompositeTest() { layerSize = {160, 90}; }
    // The mode and the current frame are global, so they are restored here rather than at the end
    // of the test, which a failed assertion would skip.
    void TearDown() override
    {
        startupOptions.mode = AppMode::Player;
        sequenceGet()->frame_current = 0;
        WireframeOverlayTest::TearDown();
    }
};

// The editor's composite lays the overlay over the picture: a light's cone, a selected box and the path of a
// keyed node change the image; without gizmos it is the picture alone.
TEST_F(WireframeCompositeTest, TheEditorsCompositeShowsGizmosAndPathsOverThePicture)
{
    startupOptions.mode = AppMode::Editor; // the full composite
    renderSetTransformGizmoSink(pushGizmo);
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    auto* light = static_cast<lightcomponent*>(create("Light", "spot"));
    auto* box = static_cast<primitivefx*>(create("Primitive", "box"));
    auto* mover = static_cast<primitivefx*>(create("Primitive", "mover"));
    EngineComponent* group = create("SceneGroup", "scene");
    light->type.value.x = 1.0f;
    light->position.value = {-3, 4, -2, 0};
    light->rotation.value = {50, 30, 0, 0};
    light->range.value.x = 3.0f;
    light->PostConfigure();
    box->type.value.x = 1.0f; // cube
    box->radius1.value.x = 1.0f;
    mover->type.value.x = 3.0f; // sphere
    mover->radius1.value.x = 0.3f;
    mover->PostConfigure();
    // Three keys make a path with a bend, and frame 150 lies halfway between the first two. The
    // mover is not selected: its keys are what give it a path.
    keyframeSet(&mover->position, 0, {-3, 0.5f, 2, 0});
    keyframeSet(&mover->position, 300, {3, 1.5f, 2, 0});
    keyframeSet(&mover->position, 600, {3, 0.5f, -1, 0});
    sequenceGet()->frame_current = 150;
    box->selected = true;
    box->PostConfigure();
    for (primitivefx* primitive : {box, mover})
    {
        player->FindInput("fx")->connections.push_back(output(primitive, "obj")->id);
        group->childInput->connections.push_back(primitive->entityOutput->id);
    }
    player->FindInput("fx")->connections.push_back(output(light, "light")->id);
    player->PostConfigure();
    player->controller->detached.value.x = 1.0f;
    player->controller->position.value = {0, 4, -9, 0};
    // Looks down at the scene from above. Direction and up have to be perpendicular, and -0.4 *
    // 0.92 + 0.92 * 0.4 is 0; both are about 1.003 long.
    player->controller->direction.value = {0, -0.4f, 0.92f, 0};
    player->controller->up.value = {0, 0.92f, 0.4f, 0};
    player->setupForScreenshots.value.x = 1.0f;
    wireframeBoundsMode = 1;

    std::vector<std::vector<uint8_t>> images;
    // Renders the same scene twice with showGizmos as the one difference, so pixels that change
    // between the images come from the overlay.
    for (bool show : {false, true})
    {
        player->showGizmos = show;
        uiClearRequests();
        renderFrame();
        DeferredRendererState* state = currentDeferredState;
        // The state keeps more than one final composite, and side picks the one to read; it is
        // looked up after the frame has been rendered.
        TextureHandle* final = state->finalComposite[state->side];
        images.emplace_back(size_t(final->width) * final->height * 4);
        ASSERT_TRUE(txtReadPixels(final, images.back().data()));
    }
    size_t changed = 0;
    // Compares red, green and blue and leaves alpha out. A pixel adds 1 however many of its
    // channels differ.
    for (size_t i = 0; i < images[0].size(); i += 4)
        changed += images[0][i] != images[1][i] || images[0][i + 1] != images[1][i + 1] ||
                   images[0][i + 2] != images[1][i + 2];
    EXPECT_GT(changed, 100u);
    keyframeRemoveTrack(&mover->position);
}

TEST_F(WireframeOverlayTest, GizmosArePlacedByShapeAndCamerasAtTheirKeyedPose)
{
    wireframeInitMeshes();
    const GizmoObjects& objects = gizmoObjects();
    Matrix moved;
    mat4Identity(&moved);
    moved.m[3] = 10.0f; // the component's world: 10 along x
    // Multiplies a row-major matrix with a column point, so the translation is read from elements
    // 3, 7 and 11.
    auto apply = [](const Matrix& m, vec3 p)
    {
        return vec3{m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
                    m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
                    m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
    };
    struct Case
    {
        const char* what;
        int32_t shape;
        float bounds[6];
        Object* object;
        vec3 local, world; // a point of the gizmo object and where it lands
    };
    // The first box has its corner at (1, 2, 3) and a size of (2, 1, 0), so its far corner lands
    // at (3, 3, 3), and the world's 10 makes x 13. The sphere's bounds are 10 wide, which
    // stretches its radius of 0.5 to 5 and gives 15. Without bounds the scale stays 1 and x is
    // 10.5, where a scale of 0 would collapse the sphere.
    const Case cases[] = {
        {"a box spans the bounds", 0, {1, 2, 3, 3, 3, 3}, objects.box, {1, 1, 1}, {13, 3, 3}},
        {"empty bounds collapse a box onto their corner", 0, {1, 2, 3, 1, 2, 3}, objects.box, {1, 1, 1}, {11, 2, 3}},
        {"a point light's sphere spans its range", 1, {-5, -5, -5, 5, 5, 5}, objects.sphere, {0.5f, 0, 0}, {15, 0, 0}},
        {"an empty sphere keeps its radius", 1, {}, objects.sphere, {0.5f, 0, 0}, {10.5f, 0, 0}},
        {"a cone is scaled by the bounds", 2, {-1, -1, 0, 1, 1, 4}, objects.cone, {1, 0, 2}, {12, 0, 8}},
        {"other shapes are the pyramid as it is", 7, {-1, -1, -1, 1, 1, 1}, objects.pyramid, {1, 1, 2}, {11, 1, 2}},
    };
    // The cone's bounds measure (2, 2, 4), which takes (1, 0, 2) to (2, 0, 8) and then to (12, 0,
    // 8). The last case ignores its bounds, so the point moves by 10 along x and nothing else.
    for (const Case& c : cases)
    {
        GizmoRequest request;
        request.worldMatrix = moved;
        request.overlayShape = c.shape;
        std::copy(std::begin(c.bounds), std::end(c.bounds), request.bounds);
        const GizmoPlacement placement =
            wireframePlaceGizmo(int32_t(ComponentType::Primitive), request, nullptr, nullptr);
        EXPECT_EQ(placement.object, c.object) << c.what;
        const vec3 p = apply(placement.world, c.local);
        EXPECT_NEAR(p.x, c.world.x, 1e-5f) << c.what;
        EXPECT_NEAR(p.y, c.world.y, 1e-5f) << c.what;
        EXPECT_NEAR(p.z, c.world.z, 1e-5f) << c.what;
    }

    // A camera is a pyramid 200 long at its keyed position, wherever its request places it.
    KeyedCvar position({0, 200});
    Cvar rotation;
    rotation.value = {0, 90, 0, 0}; // a quarter turn: looking along the x axis
    sequenceGet()->frame_current = 100;
    GizmoRequest request;
    // This matrix would put the camera at x = 10; the check on the apex fails if it is used.
    request.worldMatrix = moved;
    const GizmoPlacement camera =
        wireframePlaceGizmo(int32_t(ComponentType::Camera), request, &position.cvar, &rotation);
    sequenceGet()->frame_current = 0;
    EXPECT_EQ(camera.object, objects.pyramid);
    const vec4 keyed = evaluateKeyframes(&position.cvar, 100.0f);
    const vec3 apex = apply(camera.world, {0, 0, 0});
    // The pyramid is 2 long along its own z, so its base centre has to land 200 from the apex, a
    // scale of 100.
    const vec3 ahead = apply(camera.world, {0, 0, 2});
    EXPECT_NEAR(apex.x, keyed.x, 1e-4f);
    // After the quarter turn the whole length lies along x and none of it along z. The sign is
    // left open.
    EXPECT_NEAR(std::abs(ahead.x - apex.x), 200.0f, 1e-3f);
    EXPECT_NEAR(ahead.z - apex.z, 0.0f, 1e-3f);
}

// A selected component's scene preview is outlined in white, a rectangle without depth (an image instancing node's
// picture) as well as a box.
TEST_F(WireframeOverlayTest, ScenePreviewsOfBoxesAndFlatRectanglesAreOutlinedInWhite)
{
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    EngineComponent* previewed = create("SceneGroup", "previewed");
    player->PostConfigure();
    player->controller->detached.value.x = 1.0f;
    player->controller->position.value = {0, 0, -6, 0};
    player->controller->direction.value = {0, 0, 1, 0};
    player->controller->up.value = {0, 1, 0, 0};
    player->showGizmos = true;
    previewed->selected = true;
    Matrix identity;
    mat4Identity(&identity);
    const struct
    {
        const char* what;
        float bounds[6];
    } previews[] = {
        {"a box", {-1, -1, -1, 1, 1, 1}},
        {"a rectangle in the XY plane", {-1.5f, -1, 0, 1.5f, 1, 0}},
    };
    for (const auto& preview : previews)
    {
        // Drops the previous preview, so the box's lines cannot be counted for the rectangle.
        uiClearRequests();
        // The preview is pushed straight into the request list, so this test needs no gizmo sink.
        uiPushScenePreviewForComponent(previewed, nullptr, identity, identity, preview.bounds);
        renderFrame();
        const std::vector<uint8_t> pixels = wireframeColour();
        size_t lines = 0, white = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3])
            {
                ++lines;
                // White means all three colour channels above 200, which leaves room for small
                // losses in drawing.
                white += pixels[i] > 200 && pixels[i + 1] > 200 && pixels[i + 2] > 200;
            }
        EXPECT_GT(lines, 20u) << preview.what;
        // Every pixel drawn has to be white, so another gizmo's line in a different colour would
        // fail the test too.
        EXPECT_EQ(white, lines) << preview.what;
    }
}
