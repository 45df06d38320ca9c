#include "display_support.h"
#include "editor/editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using json = nlohmann::json;

const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [], "name": "Crowd", "outputs": [{"id": 2}], "type": "InstancingManual", "uuid": 7000,
   "visual": {"position": {"x": 40.0, "y": 40.0}}}]})";

const json* findBranch(const json& branch, const std::string& name)
{
    for (const json& child : branch["children"])
        if (child["branch_name"] == name)
            return &child;
    return nullptr;
}

const json* findCvar(const json& branch, const std::string& name)
{
    for (const json& cvar : branch["variables"])
        if (cvar["name"] == name)
            return &cvar;
    return nullptr;
}
} // namespace

// The user selects the manual placer, presses "Add" twice and drags the x of the new third instance's Position;
// after a window-manager close graph.json holds three instances and the moved position.
TEST(ManualInstancingRun, AddedInstancesAndAMovedPositionReachTheGraphFile)
{
    ScopedTempDir dir;
    const std::filesystem::path graph = dir.path / "assets/projects/man/graph.json";
    writeTextFile(graph, kGraph);
    linkAssets(dir.path / "assets");
    {
        WindowedRun editor("-ui -project man -assets assets/");
        ASSERT_TRUE(editor.windowFound);
        ASSERT_TRUE(waitForMenuBar(editor.xvfb.display, std::chrono::seconds(120)));
        EditorUser user(editor);
        user.click(545, 651);            // the node's title
        user.click(1439, 285);           // "Add" under the one visible slot
        user.click(1439, 423);           // "Add", one slot lower
        user.drag(1468, 423, 1520, 423); // x of "Instance 2"'s Position
        ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
    }
    const json saved = json::parse(readTextFile(graph));
    const json& branch = saved["components"][0]["variables"];
    ASSERT_NE(findCvar(branch, "Instances"), nullptr);
    EXPECT_EQ((*findCvar(branch, "Instances"))["value"]["v"], 3.0);
    EXPECT_EQ(branch["children"].size(), 128u);
    for (int slot = 0; slot < 4; ++slot)
    {
        const json* instance = findBranch(branch, "Instance " + std::to_string(slot));
        ASSERT_NE(instance, nullptr) << slot;
        const json& position = (*findCvar(*instance, "Position"))["value"];
        if (slot == 2)
            EXPECT_GT(position["x"].get<double>(), 1.0) << "the dragged position";
        else
            EXPECT_EQ(position, json({{"x", 0.0}, {"y", 0.0}, {"z", 0.0}})) << slot;
    }
}
