/*
 * Tests step ordering, scene hierarchy, matrix inversion and the deferred layer state on a GPU
 * test device. A fixture creates a small render size and one current project for each test. Render
 * lists are built by hand from items and functions, then passed to the ordering or hierarchy code,
 * and results are read back from step pointers, matrices, captured log text or texture pixels.
 * Project list, render size, scene hierarchy and current deferred state are globals, so tests set
 * or clear what they rely on.
 */
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_transfer.h"
#include "fx/scene/transform_nodes.h"
#include "gpu_test_device.h"
#include "graph/engine_component.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/step_list.h"

#include <algorithm>
#include <cmath>

namespace
{
// Translation sits in elements 3, 7 and 11, the last column of a row-major matrix that multiplies
// column vectors.
Matrix translationMatrix(float x, float y, float z)
{
    Matrix m;
    mat4Identity(&m);
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// Base setup runs first and base teardown last, so the project lives entirely within the lifetime
// of the test device.
class RendererTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        renderSize = {64, 32};
        project = projectCreate("demo");
        projectList = {project};
        projectMakeCurrent(project);
    }

    void TearDown() override
    {
        // The list is emptied before the project is deleted, so it never holds a dangling pointer.
        projectList.clear();
        delete project;
        GpuTest::TearDown();
    }

    Project* project = nullptr;
};
} // namespace

TEST_F(RendererTest, StepListKeepsFunctionOrderAndBreaksCycles)
{
    RenderList empty;
    EXPECT_TRUE(buildStepList({}, empty).empty());

    // Without a scene player only function items become steps, in push order.
    RenderList list;
    for (int i = 0; i < 3; ++i)
        list.functions.push_back({[](Camera*, Timestep) {}, nullptr, {}});
    std::vector<RenderStep> steps = buildStepList({}, list);
    ASSERT_EQ(steps.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        // Steps point into the render list instead of copying the function, so the list must
        // outlive them and must not reallocate in between.
        EXPECT_EQ(steps[size_t(i)].function, &list.functions[size_t(i)]);
        EXPECT_EQ(steps[size_t(i)].pass, Renderer::Function);
    }

    // Two items that wait for each other are both placed, once, and the cycle is reported.
    const auto release = [](EngineComponent* component) { delete component; };
    EngineComponent* a = owned(nullcomponent::Create("a"), release);
    EngineComponent* b = owned(nullcomponent::Create("b"), release);
    RenderList cyclic;
    cyclic.items.push_back(makeRenderItem({}, a, translationMatrix(0, 0, 0)));
    cyclic.items.push_back(makeRenderItem({}, b, translationMatrix(0, 0, 0)));
    cyclic.items[0].dependencies = {{b, Renderer::Deferred}};
    cyclic.items[1].dependencies = {{a, Renderer::Deferred}};
    // Sized up front because the ordered list keeps pointers to these elements; growing the vector
    // later would invalidate them.
    std::vector<RenderStep> all(2);
    for (size_t i = 0; i < 2; ++i)
    {
        renderStepInit(all[i]);
        all[i].item = &cyclic.items[i];
        all[i].pass = Renderer::Deferred;
    }
    std::vector<RenderStep*> ordered;
    const std::string log = capturedLog(
        [&]
        {
            // Placing the first step already pulls in the second through its dependency, so the
            // second call must not add either one again.
            for (RenderStep& step : all)
                orderStep(step, all, ordered);
        });
    EXPECT_EQ(ordered.size(), 2u);
    EXPECT_NE(log.find("form a cycle"), std::string::npos) << log;

    // A function step whose dependency never shows up still runs, last.
    RenderList waiting;
    waiting.functions.push_back({[](Camera*, Timestep) {}, nullptr, {{a, Renderer::Shadowmap}}});
    waiting.functions.push_back({[](Camera*, Timestep) {}, nullptr, {}});
    std::vector<RenderStep> placed = buildStepList({}, waiting);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].function, &waiting.functions[1]);
    EXPECT_EQ(placed[1].function, &waiting.functions[0]);

    EXPECT_EQ(passName(Renderer::ComponentPicking), "ComponentPicking");
    // A pass value without a name gives a fallback text.
    EXPECT_EQ(passName(Renderer::Pass(23)), "Unknown");
}

TEST_F(RendererTest, SceneHierarchyComposesParentsAndReportsMissingOnesThrottled)
{
    EngineComponent* group = scenegroupfx::Create("group");
    EngineComponent* child = nullcomponent::Create("child");
    for (EngineComponent* component : {group, child})
        appendComponentToCurrentList(component);
    for (EngineComponent* node : project->components)
    {
        node->addChildInputPin();
        node->addEntityOutputPin();
    }
    // The parent link is stored as the child's output pin id in the parent's input, so both pins
    // must exist before this line.
    group->childInput->connections.push_back(child->entityOutput->id);

    RenderList list;
    Matrix scale;
    mat4Identity(&scale);
    scale.m[0] = scale.m[5] = scale.m[10] = 2.0f;
    list.items.push_back(makeRenderItem({}, group, scale));
    list.items.push_back(makeRenderItem({}, child, translationMatrix(1, 0, 0)));
    sceneHierarchy.clear();
    updateSceneHierarchy(list);
    // The parent scale of 2 also acts on the child's offset: 2 * 1 = 2. Multiplying in the other
    // order would leave the offset at 1.
    EXPECT_FLOAT_EQ(sceneHierarchy.at(child).world.m[3], 2.0f) << "parent x local";
    // The composed matrix is written back into the render item, not just into the hierarchy.
    EXPECT_FLOAT_EQ(list.items[1].matrix.m[0], 2.0f);

    // The parent pushed nothing: the child keeps its transform, the report comes once, then every 50th time.
    RenderList orphan;
    orphan.items.push_back(makeRenderItem({}, child, translationMatrix(1, 0, 0)));
    const std::string log = capturedLog(
        [&]
        {
            // The pins still name the group as parent, but the list has no item for it. Frames 0
            // and 50 report, so 51 frames give two messages. The throttle count has to survive the
            // clearing of the hierarchy in each frame.
            for (int frame = 0; frame < 51; ++frame)
            {
                sceneHierarchy.clear();
                updateSceneHierarchy(orphan);
            }
        });
    EXPECT_FLOAT_EQ(orphan.items[0].matrix.m[3], 1.0f);
    size_t reports = 0;
    for (size_t at = log.find("Problematic Parent ID"); at != std::string::npos;
         at = log.find("Problematic Parent ID", at + 1))
        reports++;
    EXPECT_EQ(reports, 2u) << log;
}

TEST_F(RendererTest, AffineInverse)
{
    Matrix m;
    mat4Identity(&m);
    m.m[0] = 2.0f;
    m.m[5] = 3.0f;
    m.m[10] = 4.0f;
    m.m[3] = 5.0f;
    m.m[7] = -6.0f;
    m.m[11] = 7.0f;
    Matrix inverse, product;
    // With scale (2, 3, 4) and translation (5, -6, 7), the inverse translation is (-2.5, 2,
    // -1.75). For x the product gives 2 * -2.5 + 5 = 0. Indices divisible by 5 are the diagonal.
    matrixInverseAffine(m, inverse);
    mat4Mul(&m, &product, &inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
}

TEST_F(RendererTest, FramesAlternateSidesAndAnEmptyLayerRenders)
{
    deferredInit();
    DeferredRendererState* state = owned(deferredCreateLayerState(), deferredDestroyLayerState);
    currentDeferredState = state;
    EXPECT_EQ(state->side, 0);
    // Beginning a frame flips the side before binding the targets, so the attachments checked
    // below belong to side 1. It also leaves a framebuffer pushed, which the pop balances.
    ASSERT_TRUE(deferredRenderBegin(state->deepShadow));
    fbPop();
    EXPECT_EQ(state->side, 1);
    EXPECT_EQ(state->previousCamera.fov, 90.0f);
    EXPECT_EQ(state->deep->attachments[2].texture, state->color[1]);
    EXPECT_EQ(state->deep->attachments[SlotDepth].texture, state->depth[1]);
    EXPECT_EQ(state->renderWidth, 64);

    // The project has no components, so this frame yields no step labels, yet it still flips the
    // side back to 0.
    renderLayerScene(Timestep{});
    EXPECT_EQ(state->side, 0);
    EXPECT_EQ(state->deep->attachments[2].texture, state->color[0]);
    EXPECT_TRUE(renderStepLabels.empty());
    EXPECT_EQ(framebufferStack.depth, 0) << "the frame pops what it pushed";
}

TEST_F(RendererTest, ANewLayerStartsWithClearedTemporalHistories)
{
    deferredInit();
    DeferredRendererState* state = owned(deferredCreateLayerState(), deferredDestroyLayerState);
    // A layer's first frame resolves against the other side, which no frame has drawn yet: black, except the
    // voxel occlusion, which the lighting reads every frame and which starts open (1).
    std::vector<std::pair<TextureHandle*, uint8_t>> histories;
    for (int side = 0; side < 2; ++side)
        histories.insert(histories.end(), {{state->color[side], 0},
                                           {state->finalComposite[side], 0},
                                           {state->voxelLighting[side]->attachments[2].texture, 0},
                                           {state->voxelLighting[side]->attachments[3].texture, 255}});
    // Four bytes per pixel: 64 * 32 * 4 = 8192 bytes.
    std::vector<uint8_t> pixels(size_t(renderSize.width) * renderSize.height * 4);
    for (const auto& [texture, value] : histories)
    {
        // Vulkan may discard the contents of an image in the undefined layout, so a cleared
        // history must already have left it.
        EXPECT_NE(txtGetRecord(texture->id).layout, VK_IMAGE_LAYOUT_UNDEFINED) << "texture " << texture->id;
        // The filler 7 differs from both expected values, so a readback that leaves bytes
        // untouched fails the count.
        std::fill(pixels.begin(), pixels.end(), uint8_t(7));
        ASSERT_TRUE(txtReadPixels(texture, pixels.data())) << "texture " << texture->id;
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), value), ptrdiff_t(pixels.size()))
            << "texture " << texture->id;
    }
}
