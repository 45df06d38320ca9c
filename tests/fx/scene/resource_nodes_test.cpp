/*
 * Checks two nodes that look up a resource by name and publish it on output pins. The image buffer
 * node splits an image into a colour and a depth texture record, refreshed on edits, in Process
 * and in the step it queues; the texture node passes on the resource and notifies linked inputs.
 * The tests register resources, write the name cvar, call the node and compare pointers, names and
 * notices.
 */
#include "engine/api/grd_texture.h"
#include "fx/scene/resource_nodes.h"
#include "scene_fixture.h"

namespace
{
// Counts the change notices reaching an input linked to an output.
struct Listener : Probe
{
    // The input copies the watched pin's type and links to it by id. rebuildPinLists comes last
    // because the lists must take in the pin just added.
    explicit Listener(OutputPin* watched) : Probe("listener")
    {
        staticInputs.push_back(std::make_unique<InputPin>("in", std::vector<int32_t>{watched->type}, false));
        staticInputs.back()->connections.push_back(watched->id);
        rebuildPinLists();
    }
};
} // namespace

TEST_F(SceneTest, ImageBufferNodePublishesTheNamedImagesAsTextures)
{
    // The checks compare only the addresses of these handles, so their contents do not matter.
    TextureHandle colour, depth, otherColour;
    ImageResource full("Scene/Player/Color");
    full.color = &colour;
    full.depth = &depth;
    ImageResource colourOnly("Layer/Color");
    colourOnly.color = &colour;
    TextureResource texture("Wood");
    for (Resource* r : std::initializer_list<Resource*>{&full, &colourOnly, &texture})
        registryInsert(r->name, r);

    auto* node = static_cast<resourceimagebufferfx*>(create("ResourcImageBuffer", "images"));
    EXPECT_EQ(output(node, "txt color")->previewFlags, 3);
    EXPECT_EQ(output(node, "txt depth")->previewFlags, 0);
    struct Case
    {
        const char* name;
        Resource* image;
        TextureHandle* colour;
        TextureHandle* depth;
        const char* colourName;
        const char* depthName;
    };
    // The order of rows matters, since a record keeps its last name when it loses its texture.
    // After the full image, Layer/Color renames only the colour record: the depth pointer turns
    // null while its name still says Scene/Player/Color. A missing name then clears both pointers
    // and changes neither name.
    const Case cases[] = {
        {"Wood", nullptr, nullptr, nullptr, "<empty>/txt/color", "<empty>/txt/depth"},
        {"Layer/Color", &colourOnly, &colour, nullptr, "Layer/Color/txt/color", "<empty>/txt/depth"},
        {"Scene/Player/Color", &full, &colour, &depth, "Scene/Player/Color/txt/color", "Scene/Player/Color/txt/depth"},
        {"Layer/Color", &colourOnly, &colour, nullptr, "Layer/Color/txt/color", "Scene/Player/Color/txt/depth"},
        {"missing", nullptr, nullptr, nullptr, "Layer/Color/txt/color", "Scene/Player/Color/txt/depth"},
    };
    for (const Case& k : cases)
    {
        cvar(node, "Image Buffer")->string_value = k.name;
        node->VariableResourceModified(cvar(node, "Image Buffer"));
        EXPECT_EQ(output(node, "img")->value, k.image) << k.name;
        // The pin points at the node's own record even when no image is found; only the texture
        // inside turns null.
        EXPECT_EQ(output(node, "txt color")->value, &node->colorTexture) << k.name;
        EXPECT_EQ(node->colorTexture.texture, k.colour) << k.name;
        EXPECT_EQ(node->depthTexture.texture, k.depth) << k.name;
        EXPECT_EQ(node->colorTexture.name, k.colourName) << k.name;
        EXPECT_EQ(node->depthTexture.name, k.depthName) << k.name;
    }
    EXPECT_EQ(logCount("Resource <Wood> found but with different type"), 1u);
    EXPECT_EQ(node->colorTexture.type, PinTypeTexture);
    EXPECT_EQ(get_by_name("Layer/Color/txt/color"), nullptr) << "the records are not registered";
}

TEST_F(SceneTest, ImageBufferNodeFollowsTheImagesOfItsBufferEveryFrame)
{
    TextureHandle sideA, sideB, depth;
    ImageResource buffer("Scene/Player/Color");
    registryInsert(buffer.name, &buffer);
    auto* node = static_cast<resourceimagebufferfx*>(create("ResourcImageBuffer", "images"));
    cvar(node, "Image Buffer")->string_value = buffer.name;
    // Loaded before the owner made its images.
    node->PostConfigure();
    // The name resolves, but the buffer has no images yet, so the record stays empty instead of
    // failing.
    EXPECT_EQ(node->colorTexture.texture, nullptr);

    // A scene player points its image at a frame's targets when that frame renders, after the graph was evaluated:
    // the node's step, which runs after the scene, hands them on, also in the first frame.
    RenderList first;
    node->Process(&first, {});
    // Assigned after Process, which saw an empty buffer, so only running the queued task can bring
    // these handles into the records.
    buffer.color = &sideB;
    buffer.depth = &depth;
    ASSERT_EQ(first.functions.size(), 1u);
    first.functions[0].task(nullptr, {});
    EXPECT_EQ(node->colorTexture.texture, &sideB);
    EXPECT_EQ(node->depthTexture.texture, &depth);

    // Here the images change before Process and the queued task is not run, so Process itself has
    // to pick them up. Returning to sideA shows that an earlier side is not held on to.
    for (TextureHandle* side : {&sideA, &sideB, &sideA})
    {
        buffer.color = side;
        buffer.depth = &depth;
        RenderList list;
        node->Process(&list, {});
        EXPECT_EQ(node->colorTexture.texture, side);
        EXPECT_EQ(node->depthTexture.texture, &depth);
        EXPECT_EQ(node->colorTexture.name, "Scene/Player/Color/txt/color");
        ASSERT_EQ(list.functions.size(), 1u);
        EXPECT_EQ(list.functions[0].owner, node);
        // The step names no dependencies, so its place after the scene does not come from this
        // list.
        EXPECT_TRUE(list.functions[0].dependencies.empty());
    }
}

TEST_F(SceneTest, TextureNodeResolvesItsNameAndTellsTheConsumers)
{
    TextureResource wood("Wood");
    ImageResource image("Frame");
    registryInsert(wood.name, &wood);
    registryInsert(image.name, &image);
    auto* node = create("ResourceTexture", "texture");
    OutputPin* txt = output(node, "txt");
    EXPECT_EQ(txt->previewFlags, 3);
    EXPECT_EQ(txt->value, nullptr);
    Listener listener(txt);
    add({&listener});

    // An unknown name and a name of another resource type both give null; only the latter logs a
    // message.
    const std::pair<const char*, Resource*> cases[] = {{"Wood", &wood}, {"nothing", nullptr}, {"Frame", nullptr}};
    size_t told = 0;
    for (const auto& [name, expected] : cases)
    {
        cvar(node, "Texture")->string_value = name;
        node->VariableResourceModified(cvar(node, "Texture"));
        EXPECT_EQ(txt->value, expected) << name;
        // Every edit of the name sends one notice, even from \"nothing\" to \"Frame\", where the
        // value stays null.
        EXPECT_EQ(listener.inputsChanged.size(), ++told) << name;
    }
    EXPECT_EQ(logCount("Resource <Frame> found but with different type"), 1u);
    // Other edits change nothing.
    node->VariableResourceModified(nullptr);
    EXPECT_EQ(listener.inputsChanged.size(), told);
    // The listener lives on this test's stack, so its entry leaves the component list before it is
    // destroyed. pop_back relies on it still being the last one added.
    currentComponents->pop_back();
}
