/*
 * Takes one trace bounces node through setup, export, saving, deletion, loading and renaming. Its
 * settings travel in the graph text and its keyframes in a separate sequencer file, and both must
 * come back. At the stages in between, the test checks that the node publishes no object.
 */
#include "core/data_files.h"
#include "fx/geometry/geometry_trace_bounces.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "graph/resource_registry.h"
#include "sequencer/sequencer_file.h"
#include "sequencer/timeline_fixture.h"
#include "test_support.h"

namespace
{
class TraceBouncesTest : public TimelineTest
{
  protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        registryInstallFactory();
        // The base path ends in a slash. The test saves the sequencer file by its full path in
        // this directory and loads it by its bare name.
        dataSetBasePath((dir.path.string() + "/").c_str());
        addProject("p");
    }

    static geometrytracebouncesfx* load(const std::string& graph)
    {
        std::vector<EngineComponent*> loaded;
        EXPECT_TRUE(DeserializeComponents(graph, loaded));
        // Null unless the graph holds exactly one component and it has the expected type.
        return loaded.size() == 1 ? dynamic_cast<geometrytracebouncesfx*>(loaded[0]) : nullptr;
    }

    ScopedTempDir dir;
};
} // namespace

TEST_F(TraceBouncesTest, SavesAndLoadsItsSettingsAndKeysAndPublishesNoObject)
{
    auto* node = static_cast<geometrytracebouncesfx*>(componentRegistryCreate("GeometryTraceBounces", "T"));
    appendComponentToCurrentList(node);
    node->uuid = 90;
    node->exportFlag.value.x = 1;
    node->sourceInstances.string_value = "crowd";
    node->bounces.value.x = 7;
    node->maxDistance.value.x = 250;
    node->bounces.uuid = 9001;
    node->maxDistance.uuid = 9002;
    // The keys differ from the plain values, 2 against 7 and 800 against 250, so a mix-up of the
    // two after loading would show.
    keyframeSet(&node->bounces, 10, {2, 0, 0, 0});
    keyframeSet(&node->maxDistance, 20, {800, 0, 0, 0});

    // Exported, it is a root whose frame work does nothing; no rebuild, link or rename publishes an object.
    EXPECT_FALSE(node->IsOnDemand());
    node->PostConfigure();
    node->OnInputChanged(node->FindInput("inst")->id);
    RenderList list;
    node->Process(&list, Timestep{});
    // Stops the test here if nothing was queued, because the loop below reads the first item.
    ASSERT_EQ(list.items.size(), 1u);
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
        list.items[0].task(nullptr, &list.items[0].matrix, pass, Timestep{});
    EXPECT_EQ(node->allOutputs.front()->value, nullptr);
    EXPECT_TRUE(currentRegistry->resources.empty());
    EXPECT_EQ(node->frame.resource->objects, std::vector<Object*>{nullptr});

    const std::string graph = SerializeComponents(currentProject->components);
    ASSERT_TRUE(SequencerManager::Save((dir.path / "sequencer.json").string()));
    // Nodes and keyframes are dropped before loading, so what is found afterwards can only come
    // from the saved data. The list is cleared as well, since its pointers are dangling after the
    // deletes.
    for (EngineComponent* component : currentProject->components)
        delete component;
    currentProject->components.clear();
    keyframeReset();

    geometrytracebouncesfx* loaded = load(graph);
    ASSERT_NE(loaded, nullptr);
    // Loaded after the graph, because the keys belong to settings of a node that must exist by
    // then.
    SequencerManager::Load("sequencer.json");
    EXPECT_EQ(loaded->exportFlag.value.x, 1.0f);
    EXPECT_EQ(loaded->sourceInstances.string_value, "crowd");
    EXPECT_EQ(loaded->bounces.value.x, 7.0f);
    EXPECT_EQ(loaded->maxDistance.value.x, 250.0f);
    ASSERT_TRUE(hasKeyframes(&loaded->bounces));
    ASSERT_TRUE(hasKeyframes(&loaded->maxDistance));
    EXPECT_EQ(keyframeAt(&loaded->bounces, 10).value.x, 2.0f);
    EXPECT_EQ(keyframeAt(&loaded->maxDistance, 20).value.x, 800.0f);

    loaded->name = "U";
    loaded->OnRenamed();
    // The resource name contains the node's name and has to follow the rename, even though there
    // is no object behind it.
    EXPECT_EQ(loaded->frame.resource->name, "geometrytracebouncesfx/U/Object");
    EXPECT_EQ(loaded->allOutputs.front()->value, nullptr);
    EXPECT_TRUE(currentRegistry->resources.empty());
}
