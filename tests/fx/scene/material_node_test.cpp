/*
 * Checks how a "Material" node publishes its record in the resource registry and when it tells
 * consumers that the record changed. The fixture hooks a counting listener into the current
 * registry, and material() points it at the newest node's record. A test then zeroes the count,
 * makes an edit or runs frames with Process(), and compares the number of notices. The last test
 * follows an export from the save dialog's request to the written file, across a project switch
 * and the node's deletion.
 */
#include "engine/api/log_capture.h"
#include "fx/scene/material_node.h"
#include "graph/component_links.h"
#include "graph/graph_manager.h"
#include "platform/file_dialog.h"
#include "scene_fixture.h"

#include <algorithm>

namespace
{
// Counts the registry's modification notices for one record, as the graph manager would receive them.
struct NoticeCounter : ResourceModifiedListener
{
    // Notices for other records are ignored, so a test with several nodes still counts those of
    // one record.
    void onResourceModified(Resource* resource) override { count += resource == watched ? 1 : 0; }
    Resource* watched = nullptr;
    // Runs on until a test zeroes it; material() changes the watched record but leaves the count
    // alone.
    int count = 0;
};

struct MaterialNodeTest : SceneTest
{
    void SetUp() override
    {
        SceneTest::SetUp();
        // The base SetUp comes first so that the listener goes into the registry this test uses.
        currentRegistry->modifiedListeners.push_back(&notices);
    }
    void TearDown() override
    {
        auto& listeners = currentRegistry->modifiedListeners;
        // The registry holds a bare pointer to a member of this fixture, so it must be taken out
        // before the fixture is destroyed, and before the base TearDown runs.
        listeners.erase(std::remove(listeners.begin(), listeners.end(), &notices), listeners.end());
        SceneTest::TearDown();
    }

    materialnode* material(const char* name)
    {
        auto* node = static_cast<materialnode*>(create("Material", name));
        // Set only after creation, so notices sent while the node is being made are not counted
        // for it. With several nodes, the last one made is watched.
        notices.watched = node->resource;
        return node;
    }

    NoticeCounter notices;
};
} // namespace

TEST_F(MaterialNodeTest, PublishesItsRecordUnderItsNameAndFollowsRenames)
{
    // A new name is the usual case, not worth a warning.
    materialnode* gold = nullptr;
    // The escape sequence turns terminal text yellow, which is how a warning shows up in the
    // captured log.
    EXPECT_EQ(capturedLog([&] { gold = material("Gold"); }).find("\033[33m"), std::string::npos);
    EXPECT_EQ(get_by_name("Material Nodes/Gold"), gold->resource);
    EXPECT_EQ(output(gold, "mat")->value, gold->resource);
    // The record points at the node's own parameters instead of holding a copy, so consumers read
    // edited values through it directly.
    EXPECT_EQ(gold->resource->params, &gold->params);

    gold->name = "Brass";
    // Assigning the name alone does not move the record; OnRenamed() drops the old registry entry
    // and adds the new one for the same record.
    gold->OnRenamed();
    EXPECT_EQ(get_by_name("Material Nodes/Gold"), nullptr);
    EXPECT_EQ(get_by_name("Material Nodes/Brass"), gold->resource);
    EXPECT_EQ(gold->resource->name, "Material Nodes/Brass");

    // A taken name keeps the first record registered; the second node still publishes its own.
    materialnode* twin = material("Brass");
    EXPECT_EQ(get_by_name("Material Nodes/Brass"), gold->resource);
    EXPECT_NE(twin->resource, gold->resource);
    EXPECT_EQ(output(twin, "mat")->value, twin->resource);
}

TEST_F(MaterialNodeTest, TellsTheConsumersOfTheEditsTheySeeOnly)
{
    materialnode* node = material("Gold");
    struct Case
    {
        const char* cvar;
        float value;
        int notices;
    };
    // The rows run in order on one node and build on each other. With the shader switch off, the
    // second "diffuse" edit gives 0 notices and the button 1; once the switch is back on, the same
    // button gives 2.
    const Case cases[] = {
        {"diffuse", 0.5f, 1},              // the whole node is shared while the shader is
        {"Override Shader", 0.0f, 1},      // switching it off is itself told
        {"diffuse", 0.2f, 0},              // then the consumers keep their own shader
        {"Trigger Resource Update", 1, 1}, // told whatever the switches
        {"Override Shader", 1.0f, 1},      //
        {"Trigger Resource Update", 1, 2}, // once for the button, once for the shared shader
        {"Override Color", 0.0f, 1},       //
    };
    for (const Case& k : cases)
    {
        notices.count = 0;
        edit(node, k.cvar, {k.value, k.value, k.value, 0});
        EXPECT_EQ(notices.count, k.notices) << k.cvar << " " << k.value;
    }
}

TEST_F(MaterialNodeTest, AShaderEditIsToldAgainFiftyFramesLaterAndALoadOneFrameLater)
{
    materialnode* node = material("Gold");
    // With the shader no longer shared, the edit below tells nobody at once, which leaves only the
    // delayed notice to count.
    edit(node, "Override Shader", {0, 0, 0, 0});
    notices.count = 0;
    Cvar* shader = cvar(node, "shader");
    shader->string_value = "void materialOverride() {}";
    node->VariableResourceModified(shader);
    EXPECT_EQ(notices.count, 0);
    RenderList list;
    // Stops one frame short: with a delay of 50 this makes 49 calls, and the call after the loop
    // is the fiftieth, which sends the notice.
    for (int frame = 1; frame < materialnode::kShaderEditDelay; ++frame)
        node->Process(&list, {});
    EXPECT_EQ(notices.count, 0);
    node->Process(&list, {});
    EXPECT_EQ(notices.count, 1);
    // A further frame must stay silent, so the delayed notice is sent once and not on every later
    // frame.
    node->Process(&list, {});
    EXPECT_EQ(notices.count, 1);

    edit(node, "Override Shader", {1, 0, 0, 0});
    // Switching the shader back on sends a notice of its own, which is cleared here so that only
    // the load is counted.
    notices.count = 0;
    node->PostConfigure();
    EXPECT_EQ(notices.count, 1);
    node->Process(&list, {});
    EXPECT_EQ(notices.count, 2);
}

TEST_F(MaterialNodeTest, OverridesThatNameTheirOwnNodeOrEachOtherAreToldOnce)
{
    // Connects the graph manager to the registry's notices, so that a change to one material
    // travels on to nodes that name it. Without this the loops below would not be followed at all.
    graphManagerRegisterModified();
    materialnode* gold = material("Gold");
    materialnode* brass = material("Brass");
    // material() left the counter on Brass, the last node made.
    notices.watched = gold->resource;
    // Gold names itself; then Gold and Brass name each other.
    const std::pair<materialnode*, materialnode*> namings[] = {{gold, gold}, {gold, brass}, {brass, gold}};
    // The namings add up. In the third case Gold still names Brass from the second, so a change to
    // Brass reaches Gold and leads back to Brass; Gold must still be told just once.
    for (const auto& [node, named] : namings)
    {
        Cvar* override = cvar(node, "Material Override");
        override->string_value = named->resource->name;
        notices.count = 0;
        node->VariableResourceModified(override);
        EXPECT_EQ(notices.count, 1) << node->name << " naming " << named->name;
    }
}

TEST_F(MaterialNodeTest, EachSwitchIsCopiedIntoItsOwnFlag)
{
    materialnode* node = material("Gold");
    using Flag = uint8_t MaterialResource::*;
    const std::pair<const char*, Flag> switches[] = {
        {"Override Properties", &MaterialResource::overrideProperties},
        {"Override Color", &MaterialResource::overrideColor},
        {"Override Textures", &MaterialResource::overrideTextures},
        {"Override Texture Mapping", &MaterialResource::overrideTextureMapping},
        {"Override Shader", &MaterialResource::overrideShader},
    };
    for (const auto& [name, flag] : switches)
    {
        // A switch is on above one half: 0.4 clears the flag and 0.6 sets it. It is turned on
        // again before the next one is tried, since the inner loop expects every other flag to be
        // 1.
        edit(node, name, {0.4f, 0, 0, 0});
        for (const auto& [other, otherFlag] : switches)
            EXPECT_EQ(node->resource->*otherFlag, other == name ? 0 : 1) << name << " off, " << other;
        edit(node, name, {0.6f, 0, 0, 0});
        EXPECT_EQ(node->resource->*flag, 1) << name;
    }
}

// The node exports itself, though another project is shown when the dialog closes and holds a namesake of its uuid, as
// a copied project does.
TEST_F(MaterialNodeTest, ExportsItsBranchThroughTheSaveDialog)
{
    projectList = {project.get()};
    materialnode* node = material("Gold");
    edit(node, "diffuse", {0.25f, 0.5f, 0.75f, 0});
    cvar(node, "shader")->string_value = "// gold";
    edit(node, "Export to JSON", {1, 0, 0, 0});
    const FileDialogRequest* request = fileDialogPendingRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->mode, FileDialog::Mode::Save);
    EXPECT_EQ(request->proposedName, "Gold.mat.json");
    EXPECT_EQ(request->filter, "Material Files(*.mat.json)");
    EXPECT_EQ(std::filesystem::path(request->root), std::filesystem::path(dataAbsoluteBasePath()));

    // Declared before the project that points to it, so it is destroyed after that project.
    ResourceRegistry copyRegistry;
    Project copy("copy");
    copy.registry = &copyRegistry;
    projectList.push_back(&copy);
    projectMakeCurrent(&copy);
    auto* namesake = static_cast<materialnode*>(create("Material", "Gold"));
    // A lookup by uuid in the current project would now find this node. Its diffuse is (1, 0, 0)
    // against the exporter's (0.25, 0.5, 0.75), so the file comparison below shows which one was
    // written.
    namesake->uuid = node->uuid;
    edit(namesake, "diffuse", {1, 0, 0, 0});
    // Stands for the user picking a file, while the copy is the current project.
    request->chosen("Gold.mat.json");
    // Deleted while its own project is current; the list that still holds its pointer is emptied
    // next.
    delete namesake;
    copy.components.clear();
    // The first project must be current again before the test ends, because TearDown removes the
    // listener from whichever registry is current.
    projectMakeCurrent(project.get());
    projectList = {project.get()};
    EXPECT_EQ(readTextFile(dir.path / "assets" / "Gold.mat.json"),
              readTextFile(std::filesystem::path(QV_FX_GOLDEN_DIR) / "Gold.mat.json"));
    EXPECT_EQ(logCount("Saving cvar tree node <Gold> to <"), 1u);

    // A node deleted while its dialog was open exports nothing.
    currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), node));
    delete node;
    // The same request is answered a second time, now that its node is gone, so the callback must
    // find that out without touching the deleted node.
    request->chosen("Late.mat.json");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets" / "Late.mat.json"));
    projectList.clear();
}
