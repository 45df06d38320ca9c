#include "graph/component_descriptor.h"
#include "graph/component_links.h"
#include "graph/component_naming.h"
#include "graph_test_support.h"

namespace
{
// Publishes a texture record named after itself, "pub/<name>/Color", as texture processors do.
struct Publisher : EngineComponent
{
    explicit Publisher(const std::string& name)
        : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr), resource(key())
    {
        addOutputPin("out", PinTypeTexture)->value = &resource;
        registryInsert(resource.name, &resource);
    }
    std::string key() const { return "pub/" + name + "/Color"; }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void OnRenamed() override
    {
        // A record another took the name of was never entered: it is under its new name.
        if (!RenameOutputResource(&resource, key()))
        {
            resource.name = key();
            registryInsert(resource.name, &resource);
        }
    }
    CvarTreeNode branch;
    TextureResource resource;
};

// Names a texture by one Resource cvar and counts what it hears.
struct User : EngineComponent
{
    User(const std::string& name, const std::string& texture)
        : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr)
    {
        branch.owner = this;
        CvarTreeRegisterResource(&image, "image", texture, PinTypeTexture, CvarRegisterMode::Node, &branch);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void VariableResourceModified(Cvar* cvar) override { heard += cvar == &image ? 1 : 0; }
    CvarTreeNode branch;
    Cvar image;
    int heard = 0;
};

using ComponentNamingTest = GraphTest;
} // namespace

TEST_F(ComponentNamingTest, ARenameCarriesTheReferencesToItsOutputsAndRefusesATakenName)
{
    Publisher ramp("PatternRamp");
    User overlay("Overlay", "pub/PatternRamp/Color");
    add({&ramp, &overlay});
    EXPECT_EQ(uniqueComponentName("PatternRamp"), "PatternRamp 2");
    EXPECT_EQ(uniqueComponentName("Free"), "Free");

    for (const char* refused : {"", "Overlay"})
        EXPECT_FALSE(renameComponent(&ramp, refused)) << refused;
    EXPECT_EQ(logCount("Node <PatternRamp> not renamed: <Overlay> is the name of another node"), 1u);
    EXPECT_EQ(logCount("Node <PatternRamp> not renamed: a node needs a name"), 1u);
    EXPECT_EQ(ramp.name, "PatternRamp");
    EXPECT_EQ(overlay.image.string_value, "pub/PatternRamp/Color");

    // A pasted twin with a user of its own: made unique among the pasted nodes, the project's user keeps the original.
    Publisher twin("PatternRamp");
    User pasted("Overlay Clone", "pub/PatternRamp/Color");
    add({&twin, &pasted});
    EngineComponent* const copies[] = {&twin, &pasted};
    ASSERT_TRUE(renameComponent(&twin, uniqueComponentName(twin.name), copies));
    EXPECT_EQ(twin.name, "PatternRamp 2");
    EXPECT_EQ(twin.branch.branch_name, "PatternRamp 2");
    EXPECT_EQ(pasted.image.string_value, "pub/PatternRamp 2/Color");
    EXPECT_EQ(pasted.heard, 1);
    EXPECT_EQ(overlay.image.string_value, "pub/PatternRamp/Color");
    EXPECT_EQ(overlay.heard, 0);
    EXPECT_EQ(get_by_name("pub/PatternRamp/Color"), &ramp.resource) << "the original keeps its entry";
    EXPECT_EQ(get_by_name("pub/PatternRamp 2/Color"), &twin.resource);

    // Renamed for all: every node naming the output follows.
    ASSERT_TRUE(renameComponent(&ramp, "PR2"));
    EXPECT_EQ(overlay.image.string_value, "pub/PR2/Color");
    EXPECT_EQ(overlay.heard, 1);
    EXPECT_EQ(pasted.image.string_value, "pub/PatternRamp 2/Color");
    EXPECT_EQ(get_by_name("pub/PR2/Color"), &ramp.resource);
    project->components.clear();
}
