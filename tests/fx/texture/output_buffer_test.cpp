/*
 * Tests how an output buffer turns its input image and a chain of post effects into MainOutput.
 * Small publisher components stand in for image sources and effects: the test links their pins to
 * the buffer, runs PreConfigure or RunPostChain, and compares texture pointers to see which
 * texture was passed on. The fixture makes a project current first, because components are
 * appended to the current list and outputs are registered under the project's name.
 */
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "fx/texture/output_buffer.h"
#include "gpu_test_device.h"
#include "graph/cvar.h"
#include "renderer/deferred_state.h"
#include "texture_gpu_fixture.h"

#include <utility>
#include <vector>

namespace
{
// A component that publishes one value on an output, as image sources and post effects do.
struct Publisher : EngineComponent
{
    // The pin takes its type from the value, so one class can publish images and effects alike.
    // The value is kept by pointer and has to outlive the runs that read it.
    Publisher(const std::string& name, Resource* value)
        : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr)
    {
        addOutputPin("out", value->type)->value = value;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    // Relies on the pin made in the constructor being the first output.
    int32_t pin() const { return allOutputs.front()->id; }
    CvarTreeNode branch;
};

class OutputBufferTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        renderSize = {16, 8};
        registryInstallFactory();
        project = projectCreate("demo");
        projectList = {project};
        projectMakeCurrent(project);
    }
    // The project goes first, while the GPU device its components' textures need is still there.
    void TearDown() override
    {
        deleteTestProject(project);
        GpuTest::TearDown();
    }
    outputbufferfx* makeBuffer(const std::string& name)
    {
        auto* buffer = static_cast<outputbufferfx*>(outputbufferfx::Create(name));
        appendComponentToCurrentList(buffer);
        return buffer;
    }
    Publisher* publish(const std::string& name, Resource* value)
    {
        auto* publisher = new Publisher(name, value);
        appendComponentToCurrentList(publisher);
        return publisher;
    }
    Project* project = nullptr;
};
} // namespace

TEST_F(OutputBufferTest, WithoutEffectsTheInputImageIsTheOutput)
{
    outputbufferfx* buffer = makeBuffer("out");
    // The key is built from project, component and output name, so it depends on the component's
    // current name.
    EXPECT_EQ(project->registry->resources.at("demo/out/MainOutput"), buffer->MainOutput);
    buffer->PostConfigure();
    EXPECT_NE(buffer->tempColor, nullptr) << "nothing linked: temporary targets exist";

    ImageResource scene("scene");
    scene.color = txtCreate("test:scene", Texture2D, 16, 8, Rgba16F);
    buffer->FindInput("img")->connections.push_back(publish("source", &scene)->pin());
    buffer->PreConfigure();
    EXPECT_EQ(buffer->tempColor, nullptr) << "a linked image replaces the temporary targets";

    buffer->RunPostChain({});
    // The same pointer is expected: without effects the image is handed on, not copied.
    EXPECT_EQ(buffer->MainOutput->color, scene.color);
    EXPECT_FALSE(buffer->MainOutput->isLayer);

    buffer->name = "renamed";
    // Changing the name alone does not touch the registry; this call moves the same resource to
    // its new key.
    buffer->OnRenamed();
    EXPECT_FALSE(project->registry->resources.contains("demo/out/MainOutput"));
    EXPECT_EQ(project->registry->resources.at("demo/renamed/MainOutput"), buffer->MainOutput);
}

TEST_F(OutputBufferTest, EffectsRunInLinkOrderAndNeverWriteTheInput)
{
    outputbufferfx* buffer = makeBuffer("out");
    ImageResource scene("scene");
    scene.color = txtCreate("test:scene", Texture2D, 16, 8, Rgba16F);
    buffer->FindInput("img")->connections.push_back(publish("source", &scene)->pin());

    std::vector<std::pair<TextureHandle*, TextureHandle*>> runs; // source colour, destination colour
    PostprocessCallbacks effects[3];
    PostprocessCallbacks empty;
    for (PostprocessCallbacks& effect : effects)
        effect.render = [&](Camera*, GFXAPI::Framebuffer* from, GFXAPI::Framebuffer* to, Renderer::Pass, Timestep) {
            runs.push_back({from->attachments[2].texture, to->attachments[2].texture});
        };
    InputPin* post = buffer->FindInput("post");
    // Five links, of which two must be skipped: an effect whose render callback is unset and an id
    // that belongs to no pin.
    post->connections = {publish("glow", &effects[0])->pin(), publish("broken", &empty)->pin(),
                         publish("dof", &effects[1])->pin(), 999999, publish("tone", &effects[2])->pin()};

    buffer->RunPostChain({});
    ASSERT_EQ(runs.size(), 3u) << "effects without a render callback or a pin do nothing";
    // The chain alternates between two targets: the scene is read into A, A into B, and B into A
    // again. The output is then A, the target written last, and the scene's own texture is read
    // but not written.
    EXPECT_EQ(runs[0].first, scene.color);
    EXPECT_EQ(runs[1].first, runs[0].second);
    EXPECT_EQ(runs[2].first, runs[1].second);
    EXPECT_EQ(runs[2].second, runs[0].second) << "the third effect writes the first pair again";
    for (const auto& run : runs)
        EXPECT_NE(run.second, scene.color);
    EXPECT_EQ(buffer->MainOutput->color, runs[2].second);

    buffer->applyPostprocess.value.x = 0.0f;
    buffer->RunPostChain({});
    EXPECT_EQ(buffer->MainOutput->color, scene.color) << "post-processing off passes the image through";
}

TEST_F(OutputBufferTest, OnlyASecondBufferCanBeHidden)
{
    outputbufferfx* first = makeBuffer("a");
    first->display.value.x = 0.0f;
    first->RunPostChain({});
    EXPECT_FALSE(first->MainOutput->isLayer) << "a project's only output is never hidden";

    // The second buffer counts by being in the project; it is neither linked nor run. The first
    // one's hidden state changes on its next run.
    makeBuffer("b");
    first->RunPostChain({});
    EXPECT_TRUE(first->MainOutput->isLayer);
}

TEST_F(OutputBufferTest, DestroyingTheShownTemporaryTextureClearsTheOutput)
{
    outputbufferfx* buffer = makeBuffer("out");
    ImageResource scene("scene"); // linked, but without an image yet
    buffer->FindInput("img")->connections.push_back(publish("source", &scene)->pin());
    // The link exists but carries no texture, so the run falls back to the temporary colour target
    // and shows it.
    buffer->RunPostChain({});
    ASSERT_NE(buffer->tempColor, nullptr);
    EXPECT_EQ(buffer->MainOutput->color, buffer->tempColor);

    scene.color = txtCreate("test:scene", Texture2D, 16, 8, Rgba16F);
    // The source now has a texture, so the temporary target is destroyed. The output still points
    // at it and has to be cleared in the same step, then stays empty until the next run.
    buffer->PreConfigure();
    EXPECT_EQ(buffer->tempColor, nullptr);
    EXPECT_EQ(buffer->MainOutput->color, nullptr) << "the output never shows a destroyed texture";
    buffer->RunPostChain({});
    EXPECT_EQ(buffer->MainOutput->color, scene.color);
}

TEST_F(OutputBufferTest, ADeletedBufferTakesItsOutputOutOfTheRegistry)
{
    outputbufferfx* buffer = makeBuffer("out");
    buffer->RunPostChain({});
    // Taken out of the project's list first, so that the list holds no pointer to the deleted
    // buffer when the project is torn down.
    std::erase(project->components, buffer);
    delete buffer;
    EXPECT_FALSE(project->registry->resources.contains("demo/out/MainOutput"));
}
