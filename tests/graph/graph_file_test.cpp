/*
 * Takes graphs from memory to json text and back and checks what has to survive: identity,
 * placement, variables, links and the entries that make no component. The texts come from golden
 * files, from strings in the tests or from a graph saved just before, and the results are read
 * from the loaded components, the saved text and counted log lines. A load adds its components to
 * the current project, and a save takes them from there, so tests that delete loaded components
 * also empty the project's list. Several tests replace shared state, such as a component factory,
 * the write calls or the stop request, and put it back for those that follow.
 */
#include "core/file_write.h"
#include "core/startup_globals.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_file.h"
#include "graph/render_item.h"
#include "graph_test_support.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <deque>
#include <fmt/format.h>

namespace
{
// Reads a reference text from the directory that the macro names, so the tests do not depend on
// the working directory for it.
std::string golden(const char* name) { return readTextFile(std::filesystem::path(QV_GRAPH_GOLDEN_DIR) / name); }

// Looks in the component's own branch and reads through the result unchecked, so the variable must
// exist there.
vec4 cvarValue(EngineComponent* component, const char* name)
{
    return CvarTreeFindCvar(name, component->GetCvarBranch())->value;
}
} // namespace

// The graph of graph_two_nodes.json: a scene group with a null node linked into it.
TEST_F(GraphTest, SavedGraphMatchesTheGoldenText)
{
    // Fixed counters make the ids and uuids in the text predictable: root takes uuid 5000 and
    // pivot 5001. Creating the two in another order would change the text.
    nextObjectId = 1;
    nextUuid = 5000;
    EngineComponent* root = create("SceneGroup", "root");
    EngineComponent* pivot = create("Null", "pivot");
    root->editorX = 412.0f;
    root->editorY = 96.5f;
    // The file's selection is a field apart from the session's, so root is written as selected
    // although its session flag is not touched here.
    root->selectedInFile = true;
    // Selected in this session only: the file keeps what it held.
    pivot->selected = true;
    root->tags = {"floor", "glass"};
    CvarTreeFindCvar("position", root->GetCvarBranch())->value = {1, 2, 3, 0};
    Cvar* scale = CvarTreeFindCvar("scale", root->GetCvarBranch());
    scale->graph_exposed = 1;
    // Gives root an input bound to the scale variable, so the text holds an exposed input as well
    // as a value.
    root->ExposeVariable(scale);
    pivot->editorY = -20.0f;
    pivot->collapsed = true;
    // The parent and the link are stored separately: one names root as the parent, the other feeds
    // pivot's output into root's "child" input.
    pivot->parentId = root->runtimeId;
    link(pivot, root);
    EXPECT_EQ(SerializeComponents(project->components), golden("graph_two_nodes.json"));
}

TEST_F(GraphTest, LoadedGraphKeepsIdentityPlacementValuesAndLinks)
{
    // A start other than the file's ids shows that runtime ids are given anew on a load, root
    // becoming 100, while uuids are taken from the file.
    nextObjectId = 100;
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(golden("graph_two_nodes.json"), loaded));
    ASSERT_EQ(loaded.size(), 2u);
    // A load both returns the components and adds them to the current project, in the same order.
    EXPECT_EQ(project->components, loaded);
    EngineComponent *root = loaded[0], *pivot = loaded[1];
    EXPECT_EQ(root->runtimeId, 100);
    EXPECT_EQ(root->uuid, 5000u);
    EXPECT_EQ(pivot->uuid, 5001u);
    EXPECT_EQ(root->GetTypeName(), "SceneGroup");
    EXPECT_EQ(pivot->GetTypeName(), "Null");
    EXPECT_EQ(root->name, "root");
    EXPECT_FLOAT_EQ(root->editorX, 412.0f);
    EXPECT_FLOAT_EQ(root->editorY, 96.5f);
    EXPECT_FLOAT_EQ(pivot->editorY, -20.0f);
    EXPECT_TRUE(root->selected);
    EXPECT_FALSE(pivot->selected);
    EXPECT_FALSE(root->collapsed);
    EXPECT_TRUE(pivot->collapsed);
    EXPECT_EQ(root->tags, (std::vector<std::string>{"floor", "glass"}));
    EXPECT_FLOAT_EQ(cvarValue(root, "position").z, 3.0f);
    EXPECT_FLOAT_EQ(cvarValue(root, "scale").x, 1.0f);
    // Compared with the new runtime id: the parent id and the links of the file have to be
    // translated to the ids this load gave out.
    EXPECT_EQ(pivot->parentId, root->runtimeId);
    EXPECT_EQ(root->FindInput("child")->connections, std::vector<int32_t>{pivot->entityOutput->id});
    EXPECT_EQ(root->lifecycleState, 4);
    EXPECT_EQ(pivot->lifecycleState, 4);

    InputPin* exposed = root->FindInput("scale");
    ASSERT_NE(exposed, nullptr);
    // Compares addresses: the pin has to be bound to the very variable in the loaded component's
    // branch, since a value arriving by a link is written there.
    EXPECT_EQ(exposed->boundCvar, CvarTreeFindCvar("scale", root->GetCvarBranch()));
    EXPECT_TRUE(exposed->boundCvar->graph_exposed);
    EXPECT_EQ(exposed->acceptedTypes, std::vector<int32_t>{PinTypeValue});
    EXPECT_TRUE(exposed->multi);
    EXPECT_EQ(logCount("Created component 100 : <root>"), 1u);
    // Loading two components leaves one listener of each kind on the registry, not one per
    // component.
    EXPECT_EQ(currentRegistry->modifiedListeners.size(), 1u);
    EXPECT_EQ(currentRegistry->replacedListeners.size(), 1u);
}

// A node renamed by hand in the file, its variables block still under the old name: the block is the node's own.
TEST_F(GraphTest, AVariablesBlockStoredUnderAnotherNameBelongsToItsEntry)
{
    writeTextFile(dir.path / "assets/projects/p/graph.json", R"({"components": [
        {"type": "Null", "id": 1, "name": "Donut", "variables": {"branch_name": "Torus", "open": true,
         "variables": [{"name": "position", "type": 5, "value": {"x": 1.5, "y": -2.0, "z": 4.0}}]}}]})");
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(LoadGraphFile("projects/p/graph.json", loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EngineComponent* donut = loaded[0];
    const vec4 position = cvarValue(donut, "position");
    EXPECT_FLOAT_EQ(position.x, 1.5f);
    EXPECT_FLOAT_EQ(position.y, -2.0f);
    EXPECT_FLOAT_EQ(position.z, 4.0f);
    EXPECT_TRUE(donut->GetCvarBranch()->children.empty()) << "no branch under the old name";
    EXPECT_EQ(logCount("<projects/p/graph.json>: the variables of <Donut> are stored under the name <Torus>; they "
                       "are loaded as <Donut>'s own"),
              1u)
        << log();
    // Saving again shows that the change lasts: the block now carries the entry's name, so the two
    // names agree on the next load.
    const nlohmann::json saved = nlohmann::json::parse(SerializeComponents(project->components));
    const nlohmann::json& block = saved["components"][0]["variables"];
    EXPECT_EQ(block["branch_name"], "Donut");
    EXPECT_FALSE(block.contains("children")) << block.dump();
    // Position is looked up by name, because the block may list further variables and their order
    // is not what is tested.
    bool found = false;
    for (const nlohmann::json& v : block["variables"])
        if (v["name"] == "position")
            found = v["value"] == nlohmann::json({{"x", 1.5}, {"y", -2.0}, {"z", 4.0}});
    EXPECT_TRUE(found) << block.dump();
}

TEST_F(GraphTest, EntriesThatMakeNoComponentSurviveALoadSaveCycleByteForByte)
{
    // Ids in the file are the ones a load from 1 assigns, so the whole text must come back unchanged.
    nextObjectId = 1;
    const std::string text = golden("graph_kept_entries.json");
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    // Two of the entries make components. The others have no object to be saved from, so their
    // text has to be remembered by the load.
    EXPECT_EQ(loaded.size(), 2u);
    const std::string path = (dir.path / "graph.json").string();
    // A save is given the path alone; what it writes comes from the state that the load left
    // behind.
    SaveGraph(path);
    EXPECT_EQ(readTextFile(path), text);
    EXPECT_EQ(logCount("Graph entry 4 not loaded: no type name"), 1u);
    // The count over the shorter text is also 1, which proves that no other entry was reported.
    EXPECT_EQ(logCount("not loaded"), 1u); // unknown and factory-less types are skipped silently
    EXPECT_EQ(loaded[0]->FindInput("child")->connections, std::vector<int32_t>{loaded[1]->entityOutput->id});
}

// In a production the projects loaded first take this run's first ids; a later project's file keeps its own, and one
// the session did not edit is not written at all.
TEST_F(GraphTest, AProjectsSavedIdsDoNotDependOnTheProjectsLoadedBeforeIt)
{
    // This load uses up the low ids, so the second file's components run under other ids than the
    // ones their file holds, and a save has to translate them back.
    nextObjectId = 1;
    std::vector<EngineComponent*> first;
    ASSERT_TRUE(DeserializeComponents(golden("graph_two_nodes.json"), first));
    Project second("pb");
    // Made current before the load, so that the components join this project and not the
    // fixture's.
    projectMakeCurrent(&second);
    const std::string text = golden("graph_kept_entries.json");
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    const std::string path = (dir.path / "graph.json").string();
    // The file already holds the text the save would produce. The unchanged modification time
    // tells a skipped write from one that wrote the same bytes.
    writeTextFile(path, text);
    const auto written = std::filesystem::last_write_time(path);
    SaveGraph(path);
    EXPECT_EQ(readTextFile(path), text);
    EXPECT_EQ(std::filesystem::last_write_time(path), written) << "nothing changed, nothing written";

    // A node made in the session takes ids above the file's; the file's nodes keep theirs, and a link names the new
    // node's output by its new id.
    EngineComponent* made = create("Null", "made");
    // The link goes into a component that came from the file, so that entry has to change as well
    // and name the new output.
    link(made, loaded[0]);
    SaveGraph(path);
    nlohmann::json saved = nlohmann::json::parse(readTextFile(path))["components"];
    const nlohmann::json read = nlohmann::json::parse(text)["components"];
    ASSERT_EQ(saved.size(), read.size() + 1);
    ASSERT_EQ(saved[2]["name"], "made");
    // The new node stands at index 2 of the saved list. Once it is copied out and erased, the
    // remaining entries line up with the file's index by index.
    const nlohmann::json added = saved[2];
    saved.erase(2);
    // Gathers the highest id the file uses, over entries and outputs alike, because the new node's
    // two ids must collide with neither kind.
    int32_t top = 0;
    for (size_t i = 0; i < read.size(); ++i)
    {
        EXPECT_EQ(saved[i]["id"], read[i]["id"]) << i;
        // An entry need not have outputs; the default makes a missing list compare equal on both
        // sides.
        EXPECT_EQ(saved[i].value("outputs", nlohmann::json()), read[i].value("outputs", nlohmann::json())) << i;
        top = std::max(top, read[i].value("id", 0));
        for (const nlohmann::json& output : read[i].value("outputs", nlohmann::json::array()))
            top = std::max(top, output.value("id", 0));
    }
    ASSERT_EQ(added["outputs"].size(), 1u);
    const int32_t madeOutput = added["outputs"][0]["id"];
    EXPECT_GT(added["id"].get<int32_t>(), top);
    EXPECT_GT(madeOutput, top);
    EXPECT_NE(added["id"].get<int32_t>(), madeOutput);
    bool linked = false;
    for (const nlohmann::json& input : saved[0]["inputs"])
        for (const nlohmann::json& id : input.value("outputs", nlohmann::json::array()))
            linked |= id == madeOutput;
    EXPECT_TRUE(linked) << saved[0].dump();
    // The project is a local, so its components are deleted and its list emptied before it ends.
    // The fixture's project is made current again so that nothing is left pointing at the local
    // one.
    for (EngineComponent* component : second.components)
        delete component;
    second.components.clear();
    projectMakeCurrent(project.get());
}

TEST_F(GraphTest, LinksTagsAndExposedInputsReadAsSaved)
{
    // One text for many odd cases: a repeated tag, a null coordinate, a repeated output id, an id
    // of 0, a link to an entry of unknown type, a variable uuid and a pin name that match nothing,
    // a parent that does not exist, and a link given as a single number instead of a list.
    const std::string text = R"({"components": [
        {"type": "Null", "id": 1, "name": "n", "outputs": [{"id": 5}], "tags": [{"tag": "t"}, {"tag": "t"}],
         "visual": {"position": {"x": null, "y": 7}}},
        {"type": "SceneGroup", "id": 2, "name": "g", "parent_id": 1,
         "inputs": [{"name": "child", "outputs": [5, 5, 0, 77]}, {"name": "gone", "cvar_uuid": 99},
                    {"name": "nothere", "outputs": [5]}]},
        {"type": "SceneGroup", "id": 3, "name": "h", "parent_id": 42, "inputs": [{"name": "child", "output": 5}]},
        {"type": "Frobnicator", "id": 76, "name": "f", "outputs": [{"id": 77}]}
    ]})";
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    ASSERT_EQ(loaded.size(), 3u);
    EngineComponent *n = loaded[0], *g = loaded[1], *h = loaded[2];
    // Each id connects once; a link to an entry that made no component follows that entry's output, and both are
    // saved with the ids the file gave them.
    const std::string path = (dir.path / "graph.json").string();
    SaveGraph(path);
    const nlohmann::json saved = nlohmann::json::parse(readTextFile(path))["components"];
    // The entry of unknown type made no component, yet it is saved in its place, fourth, with its
    // output id unchanged.
    const nlohmann::json& kept = saved[3];
    ASSERT_EQ(kept["name"], "f");
    EXPECT_EQ(kept["outputs"][0]["id"], 77);
    // The list 5, 5, 0, 77 ends as two connections: the second 5 is a repeat and the 0 is not
    // taken up.
    ASSERT_EQ(g->FindInput("child")->connections.size(), 2u);
    EXPECT_EQ(g->FindInput("child")->connections[0], n->entityOutput->id);
    const nlohmann::json& inputs = saved[1]["inputs"];
    const auto child = std::find_if(inputs.begin(), inputs.end(),
                                    [](const nlohmann::json& input) { return input["name"] == "child"; });
    ASSERT_NE(child, inputs.end());
    // In memory the connections hold runtime ids; the save turns them back into the 5 and 77 of
    // the file.
    EXPECT_EQ((*child)["outputs"], nlohmann::json::array({5, 77}));
    EXPECT_EQ(h->FindInput("child")->connections, std::vector<int32_t>{n->entityOutput->id});
    EXPECT_EQ(n->tags, std::vector<std::string>{"t"});
    // A coordinate of null reads as 0 and does not stop the y beside it from being read.
    EXPECT_FLOAT_EQ(n->editorX, 0.0f);
    EXPECT_FLOAT_EQ(n->editorY, 7.0f);
    EXPECT_EQ(g->parentId, n->runtimeId);
    // No entry has id 42, so the component is left without a parent, which is 0.
    EXPECT_EQ(h->parentId, 0);
    InputPin* gone = g->FindInput("gone");
    ASSERT_NE(gone, nullptr);
    // The "gone" input carries a variable uuid, so its pin is kept although no variable has uuid
    // 99. The "nothere" input has no such uuid and is reported instead.
    EXPECT_EQ(gone->boundCvar, nullptr);
    EXPECT_EQ(logCount("No pin nothere found in component g"), 1u);
}

TEST_F(GraphTest, EmptyGraphsAreNull)
{
    EXPECT_EQ(SerializeComponents({}), "null");
    // Starts with an element in it, so finding it empty afterwards shows that a load clears the
    // vector it is given.
    std::vector<EngineComponent*> loaded{nullptr};
    // Blank text, a json null, a missing list and an empty list all count as a graph without
    // components, and loading them succeeds. Text of the wrong shape fails instead, as the next
    // test shows.
    for (const char* text : {"null", "", "  \n", "{}", R"({"components": null})", R"({"components": []})"})
    {
        EXPECT_TRUE(DeserializeComponents(text, loaded)) << text;
        EXPECT_TRUE(loaded.empty()) << text;
    }
    EXPECT_TRUE(project->components.empty());
    const std::string path = (dir.path / "graph.json").string();
    SaveGraph(path);
    // The same "null" is among the texts read above, so an empty graph can be saved and loaded
    // again.
    EXPECT_EQ(readTextFile(path), "null");
}

TEST_F(GraphTest, AGraphThatCannotBeReadIsNeverOverwritten)
{
    const std::string path = (dir.path / "graph.json").string();
    // The first text is cut off and is not json at all. The other two are valid json of the wrong
    // shape: a list at the top, and a number where the list of components belongs.
    for (const char* text : {"{\"components\": [", "[1, 2]", R"({"components": 3})"})
    {
        writeTextFile(path, text);
        std::vector<EngineComponent*> loaded;
        EXPECT_FALSE(DeserializeComponents(text, loaded)) << text;
        // Gives the project something to save. Without it, an untouched file could not be told
        // from a save that had nothing to write.
        create("SceneGroup", "default scene");
        SaveGraph(path);
        EXPECT_EQ(readTextFile(path), text);
    }
    EXPECT_EQ(logCount("Failed to parse json content. <"), 3u);
    EXPECT_EQ(logCount(">\\n\""), 3u); // the format ends in a backslash and an n, not a line break
    // Each of the three rounds has one failed load and one refused save, so a count of three means
    // that no refusal went unreported.
    EXPECT_EQ(logCount("Keeping <" + path + ">"), 3u);

    // Pasted text that cannot be read leaves another project's file alone too.
    Project other("other");
    projectMakeCurrent(&other);
    std::vector<EngineComponent*> loaded;
    // A failed paste says nothing about the project's file, so it must not block the save: the
    // file is written, as "null" for a project without components.
    EXPECT_FALSE(DeserializeComponents("{", loaded, GraphSource::Paste));
    const std::string otherPath = (dir.path / "other.json").string();
    SaveGraph(otherPath);
    EXPECT_EQ(readTextFile(otherPath), "null");
}

TEST_F(GraphTest, PastedComponentsGetFreshUuidsAndLoadsRaiseTheCounter)
{
    // These uuids lie beyond 2^53, where a double no longer holds each whole number. Near 9e18
    // doubles are 1024 apart, so the component's and the variable's uuid, 100 apart, would become
    // the same number if they were read as doubles.
    const std::string text =
        R"({"components": [{"type": "SceneGroup", "id": 1, "name": "g", "uuid": 9000000000000000000,
        "inputs": [{"name": "scale", "cvar_uuid": 9000000000000000100}],
        "variables": {"branch_name": "g", "variables": [
            {"name": "scale", "type": 5, "graph_exposed": true, "uuid": 9000000000000000100,
             "value": {"x": 2, "y": 2, "z": 2}}]}}]})";
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    EXPECT_EQ(loaded[0]->uuid, 9000000000000000000u);
    // The counter moves past the highest uuid in the text, which is the variable's and not the
    // component's: ...100 gives ...101. Uuids handed out later therefore cannot repeat a loaded
    // one.
    EXPECT_EQ(nextUuid.load(), 9000000000000000101u);

    std::vector<EngineComponent*> pasted;
    // The same text again while the first components still exist: the pasted component and its
    // variable both need uuids of their own.
    ASSERT_TRUE(DeserializeComponents(text, pasted, GraphSource::Paste));
    EngineComponent* copy = pasted[0];
    Cvar* scale = CvarTreeFindCvar("scale", copy->GetCvarBranch());
    EXPECT_NE(copy->uuid, loaded[0]->uuid);
    EXPECT_NE(scale->uuid, 9000000000000000100u);
    EXPECT_NE(scale->uuid, 0u);
    // The text ties the input to its variable by the stored uuid. As the variable gets a new one,
    // the pin has to follow to the copy's variable and not stay bound to the first component's.
    EXPECT_EQ(copy->FindInput("scale")->boundCvar, scale);
    EXPECT_FLOAT_EQ(scale->value.x, 2.0f);
}

TEST_F(GraphTest, ExposedResourceInputsStaySingleAfterAReload)
{
    // No class with a resource cvar exists yet; a probe stands in for the texture resource row.
    const ComponentFactory real = componentRegistrySetFactory(
        ComponentType::ResourceTexture,
        [](const std::string& name) -> EngineComponent* { return new Probe(name, ComponentType::ResourceTexture); });
    EngineComponent* original = create("ResourceTexture", "r");
    Cvar* texture = CvarTreeFindCvar("texture", original->GetCvarBranch());
    texture->graph_exposed = 1;
    original->ExposeVariable(texture);
    // The pin as it is first exposed is the reference for the reloaded one. An exposed value takes
    // several links, a texture a single one, and a reload has to arrive at the same choice.
    const InputPin* first = original->FindInput("texture");
    const std::string text = SerializeComponents({original});

    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    const InputPin* reloaded = loaded[0]->FindInput("texture");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->boundCvar, CvarTreeFindCvar("texture", loaded[0]->GetCvarBranch()));
    EXPECT_EQ(reloaded->multi, first->multi);
    EXPECT_FALSE(reloaded->multi);
    EXPECT_EQ(reloaded->acceptedTypes, std::vector<int32_t>{PinTypeTexture});
    // Factories are shared by the whole process, so the one returned by the first call is put back
    // for later tests.
    componentRegistrySetFactory(ComponentType::ResourceTexture, real);
}

TEST_F(GraphTest, NumbersOutOfRangeReadAsZero)
{
    // The id and the parent id exceed 2147483647, the largest 32-bit signed number, a uuid cannot
    // be negative, and 1e300 is beyond a float's range of about 3.4e38. The y of -2.5 fits and
    // must come through unchanged.
    const std::string text = R"({"components": [{"type": "Null", "id": 1e30, "name": "n", "uuid": -5,
        "parent_id": 5e9, "visual": {"position": {"x": 1e300, "y": -2.5}},
        "inputs": [{"name": "child", "outputs": [4294967296, 2.5e10, -3]}]}]})";
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0]->uuid, 0u) << "a uuid the file cannot express is replaced, not shared as 0";
    EXPECT_EQ(logCount("Graph entry 0: uuid -5 is out of range; a new one is given"), 1u);
    EXPECT_EQ(loaded[0]->parentId, 0);
    EXPECT_FLOAT_EQ(loaded[0]->editorX, 0.0f);
    EXPECT_FLOAT_EQ(loaded[0]->editorY, -2.5f);
    // The three ids leave a single connection of 0, not one for each number.
    EXPECT_EQ(loaded[0]->FindInput("child")->connections, std::vector<int32_t>{0});
}

namespace
{
// Stands in for the ray marcher's row, whose own class needs a device: its gradient setting alone.
struct GradientUser : EngineComponent
{
    explicit GradientUser(const std::string& name)
        : EngineComponent(ComponentType::RaymarchProcedural, name), branch(name, nullptr)
    {
        // Ties the branch to its component, so that a search from the branch for its owner ends at
        // this node.
        branch.owner = this;
        CvarTreeRegisterResource(&gradient, "Gradient1", "", PinTypeGradient, CvarRegisterMode::Node, &branch);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
    Cvar gradient;
};
} // namespace

// What a graph file holds that cannot work as written gives one line naming the file and the node, however many
// frames the graph is evaluated.
TEST_F(GraphTest, FaultsOfAGraphFileGiveOneLineNamingTheFileAndTheNode)
{
    const ComponentFactory real =
        componentRegistrySetFactory(ComponentType::RaymarchProcedural,
                                    [](const std::string& name) -> EngineComponent* { return new GradientUser(name); });
    // In each row, components is the text placed inside the file's list and line is the log text
    // expected for it exactly once. Each row holds one kind of fault, so the lines do not mix.
    const struct
    {
        const char* what;
        std::string components;
        std::string line;
    } table[] = {
        {"link to an output no entry has",
         R"({"type": "SceneGroup", "id": 1, "name": "holder", "inputs": [{"name": "child", "outputs": [57]}]})",
         "    Missing dependency component: input <child> of <holder> in <projects/p/graph.json> links to output 57, "
         "which no entry of the file has; the link is dropped"},
        {"two entries with one id",
         R"({"type": "Null", "id": 3, "name": "first"}, {"type": "Null", "id": 4, "name": "second"},
            {"type": "Null", "id": 3, "name": "third"})",
         "<projects/p/graph.json>: entries 0 <first> and 2 <third> have the same id 3; what names it reaches only "
         "one of them"},
        {"two outputs with one id",
         R"({"type": "Null", "id": 1, "name": "first", "outputs": [{"id": 9}]},
            {"type": "Null", "id": 2, "name": "second", "outputs": [{"id": 9}]})",
         "<projects/p/graph.json>: entries 0 <first> and 1 <second> have the same output id 9; what names it "
         "reaches only one of them"},
        {"two entries with one uuid",
         R"({"type": "Null", "id": 1, "name": "first", "uuid": 12345678901},
            {"type": "Null", "id": 2, "name": "second", "uuid": 12345678901})",
         "<projects/p/graph.json>: entries 0 <first> and 1 <second> have the same uuid 12345678901; what names it "
         "reaches only one of them"},
        {"link cycle",
         R"({"type": "SceneGroup", "id": 1, "name": "a", "outputs": [{"id": 11}],
             "inputs": [{"name": "child", "outputs": [12]}]},
            {"type": "SceneGroup", "id": 2, "name": "b", "outputs": [{"id": 12}],
             "inputs": [{"name": "child", "outputs": [11]}]})",
         "Links of component a form a cycle (<a>, <b>) in <projects/p/graph.json>; the cycle is not followed"},
        {"a gradient no gradient file has",
         R"({"type": "RaymarchProcedural", "id": 1, "name": "sky", "variables": {"branch_name": "sky", "variables": [
             {"name": "Gradient1", "type": 10, "value": {"resource_name": "sunset", "resource_type": 19}}]}})",
         "Nodes of <projects/p/graph.json> name gradients that do not exist: <sky> names <sunset>; they go without "
         "them"},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        // The log is reset and its file removed for each row, so the counts below belong to this
        // row alone.
        logReset();
        std::filesystem::remove(dir.path / "app_log.txt");
        writeTextFile(dir.path / "assets/projects/p/graph.json", "{\"components\": [" + row.components + "]}");
        std::vector<EngineComponent*> loaded;
        ASSERT_TRUE(LoadGraphFile("projects/p/graph.json", loaded));
        RenderList list;
        // A new stamp for each frame makes the components run again. A fault reported on each
        // evaluation would be counted three times here.
        for (int32_t frame = 1; frame <= 3; ++frame)
        {
            ++evaluationStamp;
            for (EngineComponent* component : loaded)
                evaluateComponent(&list, component, {}, evaluationStamp);
        }
        EXPECT_EQ(logCount(row.line), 1u) << log();
        // The row about the missing output expects this line once and the other rows not at all,
        // so a fault of another kind cannot bring it along.
        EXPECT_EQ(logCount("Missing dependency component"), row.line.find("Missing") == std::string::npos ? 0u : 1u);
        for (EngineComponent* component : loaded)
            delete component;
        // The next row loads into the same project, which must not still list the components just
        // deleted.
        project->components.clear();
    }
    componentRegistrySetFactory(ComponentType::RaymarchProcedural, real);
}

namespace
{
// A mesh of `count` surfaces, each with its own diffuse colour, published under `name` in the current registry.
// The objects outlive every component of the test's process.
void publishMesh(const char* name, size_t count)
{
    // Deques, because adding at the end leaves earlier elements where they are. The geometry and
    // the object keep pointers to these elements, which a growing vector would invalidate.
    static std::deque<Surface> surfaces;
    static std::deque<GeometryInformation> geometries;
    static std::deque<Object> objects;
    GeometryInformation& geometry = geometries.emplace_back();
    for (size_t i = 0; i < count; ++i)
    {
        Surface& surface = surfaces.emplace_back();
        surface.name = fmt::format("surface {0}", i);
        // Surface 0 gets a red of 0.1 and surface 1 a red of 0.2, so a slot filled from its
        // surface can be told from one that holds a stored setting.
        surface.diffuse[0] = 0.1f * float(i + 1);
        geometry.surfaces.push_back(&surface);
    }
    Object& object = objects.emplace_back();
    object.geometry = &geometry;
    registryAddObjectsToCurrent(name, {&object});
}

// Goes from the component's branch to "materials", then to the numbered slot and the setting in
// it. Slots count from 0, and the slot must already have been made.
Cvar* slotSetting(EngineComponent* component, int slot, const char* name)
{
    CvarTreeNode* materials = CvarTreeFindBranch("materials", CvarRegisterMode::Node, component->GetCvarBranch());
    return CvarTreeFindCvar(name,
                            CvarTreeFindBranch(fmt::format("Material {0}", slot), CvarRegisterMode::Node, materials));
}

void chooseObject(EngineComponent* component, const char* name)
{
    Cvar* object = CvarTreeFindCvar("object", component->GetCvarBranch());
    object->string_value = name;
    // Setting the name alone only stores it. This call tells the component that its object has
    // changed, and it must come after the name is set.
    component->VariableResourceModified(object);
}
} // namespace

// The material slots of a mesh are made from its surfaces. Whatever the session has of the mesh, the settings the
// user stored for its slots come back from the save as they were read, and a load with the mesh back gives them
// to its slots; only choosing another mesh lets them go.
TEST_F(GraphTest, StoredMaterialSlotsOfAMeshThatDidNotLoadAreSavedAsRead)
{
    publishMesh("box", 2);
    EngineComponent* box = create("Meshrenderer", "Box");
    chooseObject(box, "box");
    // Differs from the surface's own red of 0.1, so finding 0.25 later proves that the stored
    // setting was used and not the mesh's colour.
    slotSetting(box, 0, "diffuse")->value = {0.25f, 0.55f, 0.9f, 0};
    slotSetting(box, 1, "roughness")->value.x = 0.8f;
    const std::string stored = (dir.path / "stored.json").string();
    SaveGraph(stored);
    const std::string storedText = readTextFile(stored);
    // Guards the rest of the test: with no second slot in the stored text, the rows below would
    // have nothing to lose and could pass for the wrong reason.
    ASSERT_NE(storedText.find("Material 1"), std::string::npos) << storedText;

    // The rows differ in what the session knows of the mesh. With one surface, slot 0 finds its
    // place and only slot 1 is kept aside; with two, both are taken and no line is logged.
    const struct
    {
        const char* what;
        size_t surfaces; // of the mesh "box" in the session; 0: no such mesh
        const char* otherObject;
        const char* keptLine; // empty: none
    } table[] = {
        {"mesh missing", 0, nullptr,
         "<Box> in <assets/projects/q/graph.json>: stored settings nothing in this session could take are kept as "
         "they were read: <materials/Material 0>, <materials/Material 1>"},
        {"mesh with fewer surfaces", 1, nullptr,
         "<Box> in <assets/projects/q/graph.json>: stored settings nothing in this session could take are kept as "
         "they were read: <materials/Material 1>"},
        {"mesh back", 2, nullptr, ""},
        {"another mesh chosen", 0, "ball", ""},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(dir.path / "app_log.txt");
        logReset();
        // Drops what the loads and saves of the row before left behind, so each row starts as a
        // new session would.
        graphFileReset();
        // Names the same file in two ways: the save takes this path with its "assets" part, while
        // the load is given the path below it.
        const std::string path = "assets/projects/q/graph.json";
        writeTextFile(dir.path / path, storedText);
        std::string saved;
        {
            // A new project starts with a registry of its own, in which the mesh published at the
            // top of the test is unknown. That is what makes the row with the missing mesh
            // possible.
            Project session("q");
            projectMakeCurrent(&session);
            if (row.surfaces > 0)
                publishMesh("box", row.surfaces);
            publishMesh("ball", 1);
            std::vector<EngineComponent*> loaded;
            ASSERT_TRUE(LoadGraphFile("projects/q/graph.json", loaded));
            // Done between load and save: the choice of another mesh, not the absence of the
            // first, is what lets the stored slots go.
            if (row.otherObject)
                chooseObject(loaded[0], row.otherObject);
            SaveGraph(path);
            saved = readTextFile(dir.path / path);
            // The components go before the project that lists them, and the fixture's project is
            // current again before the local one ends.
            for (EngineComponent* component : loaded)
                delete component;
            session.components.clear();
            projectMakeCurrent(project.get());
        }
        // An empty text starts with its terminating zero, so the condition is false for the rows
        // that expect no line.
        EXPECT_EQ(logCount("nothing in this session could take"), row.keptLine[0] ? 1u : 0u) << log();
        if (row.keptLine[0])
        {
            EXPECT_EQ(logCount(row.keptLine), 1u) << log();
        }
        if (row.otherObject)
        {
            // The other mesh has a single surface: a first slot is made for it, and the second
            // slot of the old mesh must not be left over.
            EXPECT_EQ(saved.find("Material 1"), std::string::npos);
            EXPECT_NE(saved.find("Material 0"), std::string::npos);
            continue;
        }
        // The settings are the user's, as stored.
        EXPECT_TRUE(nlohmann::json::parse(saved)["components"][0]["variables"] ==
                    nlohmann::json::parse(storedText)["components"][0]["variables"]);

        // The mesh back: its slots take the settings as the user left them.
        graphFileReset();
        // A third project, with the whole mesh in it, reads what the previous session saved. It
        // shows that settings kept as text can still be applied later and are not merely carried
        // along.
        Project later("r");
        projectMakeCurrent(&later);
        publishMesh("box", 2);
        std::vector<EngineComponent*> reloaded;
        ASSERT_TRUE(DeserializeComponents(saved, reloaded));
        // The stored 0.25, 0.55 and 0.9 must win over the red of 0.1 that the surface brings.
        const vec4 diffuse = slotSetting(reloaded[0], 0, "diffuse")->value;
        EXPECT_FLOAT_EQ(diffuse.x, 0.25f);
        EXPECT_FLOAT_EQ(diffuse.y, 0.55f);
        EXPECT_FLOAT_EQ(diffuse.z, 0.9f);
        EXPECT_FLOAT_EQ(slotSetting(reloaded[0], 1, "roughness")->value.x, 0.8f);
        for (EngineComponent* component : reloaded)
            delete component;
        later.components.clear();
        projectMakeCurrent(project.get());
    }
}

// A save the disk cannot take says so with the file and the system's reason, and leaves the file as it was.
TEST_F(GraphTest, AGraphThatCannotBeWrittenIsNamedWithTheReason)
{
    const std::string path = (dir.path / "graph.json").string();
    writeTextFile(path, "the earlier graph");
    // Makes the graph differ from the text on the disk, so that the save really tries to write.
    create("SceneGroup", "default scene");
    const FileWriteCalls kept = fileWriteCalls;
    // Stands in for a full disk: the call fails with -1 and sets errno, from which the reason in
    // the log is taken. The other file calls stay as they are.
    fileWriteCalls.write = [](int, const void*, size_t) -> ssize_t
    {
        errno = ENOSPC;
        return -1;
    };
    SaveGraph(path);
    // Put back right after the save and before the checks, so that nothing later in the process
    // runs with the failing call.
    fileWriteCalls = kept;
    EXPECT_EQ(readTextFile(path), "the earlier graph");
    EXPECT_EQ(logCount("\"Failed to write <" + path + ">: No space left on device; the previous file is kept\""), 1u);
}

// A run that ends while a graph loads (a close, a signal) stops configuring its components there: the rest stay
// unconfigured and hear no notices (the run then ends before its first frame and saves nothing), with one line.
TEST_F(GraphTest, AGraphLoadStopsConfiguringWhenTheRunEnds)
{
    std::vector<EngineComponent*> made;
    for (int i = 0; i < 6; ++i)
    {
        made.push_back(create("Null", fmt::format("n{0}", i).c_str()));
        // Makes a chain in which each node feeds the next, so configuring a later node depends on
        // the ones before it.
        if (i > 0)
            link(made[size_t(i) - 1], made.back());
    }
    const std::string text = SerializeComponents(made);
    for (EngineComponent* component : made)
        delete component;
    project->components.clear();

    // Static, because the lambda below captures nothing and still has to count. A static keeps its
    // value when the test is repeated, hence the assignment that follows.
    static int asked;
    asked = 0;
    // Answers no three times and yes from the fourth question on, so the end of the run falls in
    // the middle of the load.
    resourceLoaders().stopRequested = [] { return ++asked > 3; };
    std::vector<EngineComponent*> loaded;
    const bool read = DeserializeComponents(text, loaded);
    // Withdrawn before the first ASSERT, since a failing one leaves the test and later loads would
    // still be told to stop.
    resourceLoaders().stopRequested = nullptr;
    ASSERT_TRUE(read);
    // The load still succeeds and returns all six components; only their configuring is cut short.
    // How many get configured depends on how often the load asks, so the test requires more than
    // none and fewer than six.
    ASSERT_EQ(loaded.size(), 6u);
    const auto configured = std::count_if(
        loaded.begin(), loaded.end(), [](const EngineComponent* component) { return component->lifecycleState == 4; });
    EXPECT_GT(configured, 0);
    EXPECT_LT(configured, 6);
    EXPECT_EQ(logCount("stopped: the run is ending"), 1u);
}

namespace
{
// Builds its output when it is configured and again when an input changes, telling its consumers each time, as a
// geometry node does.
struct Builder : Probe
{
    explicit Builder(const std::string& name) : Probe(name, ComponentType::RaymarchProcedural)
    {
        // The pins are made in the constructor, so they are there when a load looks them up by
        // name to connect the stored links.
        addInputPin("in", {PinTypeValue}, true);
        addOutputPin("out", PinTypeValue);
    }
    void PostConfigure() override { build(); }
    void OnInputChanged(int32_t) override { build(); }
    void build()
    {
        ++built;
        // Telling the consumers from within the build carries a change downwards: each consumer
        // builds in answer to the notice and then tells its own consumers.
        notifyOutputChanged(FindOutput("out")->id);
    }
    // Returns null for an unknown name. The callers here ask for "out", which the constructor has
    // made, and use the result unchecked.
    OutputPin* FindOutput(const std::string& wanted)
    {
        for (OutputPin* pin : allOutputs)
            if (pin->name == wanted)
                return pin;
        return nullptr;
    }
    int built = 0;
};
} // namespace

// A graph load builds each node once, after the nodes above it; one change at the top then rebuilds each node below
// once more, however many paths lead to it (a chain of diamonds: a node feeds two, both feed the next).
TEST_F(GraphTest, ALoadBuildsEachNodeOnceAndAChangeRebuildsEachOnce)
{
    const ComponentFactory real =
        componentRegistrySetFactory(ComponentType::RaymarchProcedural,
                                    [](const std::string& name) -> EngineComponent* { return new Builder(name); });
    std::vector<EngineComponent*> made;
    // Makes the next node and links it below the given ones. The casts hold because the factory
    // set above makes a Builder for this type.
    auto add = [&](std::vector<EngineComponent*> from)
    {
        EngineComponent* node = create("RaymarchProcedural", fmt::format("b{0}", made.size()).c_str());
        for (EngineComponent* feeding : from)
            node->FindInput("in")->connections.push_back(static_cast<Builder*>(feeding)->FindOutput("out")->id);
        made.push_back(node);
        return node;
    };
    EngineComponent* above = add({});
    // One node and five rounds of three make 16 nodes. Each diamond doubles the paths, so 2^5 = 32
    // of them lead from the top to the last node, which would be built 32 times if each path
    // caused a build.
    for (int i = 0; i < 5; ++i)
    {
        EngineComponent* left = add({above});
        EngineComponent* right = add({above});
        above = add({left, right});
    }
    // The file lists the bottom first: a load resolves it, and so every node, before the node is configured.
    std::reverse(made.begin(), made.end());
    const std::string text = SerializeComponents(made);
    for (EngineComponent* component : made)
        delete component;
    project->components.clear();

    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    ASSERT_EQ(loaded.size(), 16u);
    // Exactly one build shows that configuring a node did not also rebuild those below it through
    // the notice it sends.
    for (EngineComponent* node : loaded)
        EXPECT_EQ(static_cast<Builder*>(node)->built, 1) << node->name;
    // The list was reversed before saving, so the first node made, which feeds all the others, is
    // loaded last.
    auto* top = static_cast<Builder*>(loaded.back());
    // This call is the top's second build; for the other nodes the second has to come from the
    // notices alone, and no node may reach a third.
    top->build();
    for (EngineComponent* node : loaded)
        EXPECT_EQ(static_cast<Builder*>(node)->built, 2) << node->name;
    // Put back so that later tests do not get a Builder for this type.
    componentRegistrySetFactory(ComponentType::RaymarchProcedural, real);
}
