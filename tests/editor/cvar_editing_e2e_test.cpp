#include "display_support.h"
#include "editor_e2e_support.h"
#include "test_support.h"
#include "tiled_layout_e2e.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace
{
using json = nlohmann::json;

// One primitive and no scene player, so that frames stay cheap.
const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [], "name": "Box", "outputs": [{"id": 2}], "type": "Primitive", "uuid": 7000,
   "visual": {"position": {"x": 40.0, "y": 40.0}}}]})";

struct SavedFiles
{
    json graph, sequencer, gradients;
};

// Runs the editor on a fresh copy of the fixture, lets the user act, closes the window as a window manager
// does and reads what was saved.
SavedFiles runEditor(const std::function<void(EditorUser&)>& act)
{
    ScopedTempDir dir;
    const std::filesystem::path projects = dir.path / "assets/projects";
    writeTextFile(projects / "insp/graph.json", kGraph);
    linkAssets(dir.path / "assets");
    writeTextFile(dir.path / "imgui.ini", kTiledLayout1080);
    WindowedRun editor("-ui -project insp -assets assets/");
    EXPECT_TRUE(editor.windowFound);
    EXPECT_TRUE(waitForMenuBar(editor.xvfb.display, kSlowRunLimit));
    EditorUser user(editor);
    act(user);
    EXPECT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    auto read = [](const std::filesystem::path& path)
    { return std::filesystem::exists(path) ? json::parse(readTextFile(path)) : json(); };
    return {read(projects / "insp/graph.json"), read(projects / "insp/sequencer.json"),
            read(projects / "global/resources.json")};
}

json* findCvar(json& branch, const std::string& name)
{
    for (json& cvar : branch["variables"])
        if (cvar["name"] == name)
            return &cvar;
    for (json& child : branch["children"])
        if (json* found = findCvar(child, name))
            return found;
    return nullptr;
}
} // namespace

// The user selects the primitive, drags a material slider and keys it, tags and renames the component, adds
// a gradient and a mark to it, and edits the material's shader text in the Shader Editor. The saved files
// differ from those of a run without edits by exactly these changes.
TEST(CvarEditingRun, EditsReachTheSavedFilesAndNothingElse)
{
    const SavedFiles before = runEditor([](EditorUser&) { EditorUser::pause(3000); });
    SavedFiles after = runEditor(
        [](EditorUser& user)
        {
            user.click(545, 674);            // the node's title, below the tool bar's two lines
            user.drag(1530, 361, 1560, 361); // "roughness", in the Node Configuration Editor
            user.click(1450, 361);           // its "K"
            user.click(1403, 55);            // "Add Tag"
            user.click(1437, 102);           // "Name", one row lower under the new tag
            for (int i = 0; i < 3; ++i)
                user.key("BackSpace");
            user.type("Crate");
            user.key("Return");
            user.click(232, 767);           // "Add" in the Gradient Manager tab
            user.click(348, 824);           // its bar: edit it
            user.click(396, 831);           // a mark on the editor's bar
            user.drag(1617, 70, 1617, 220); // the configuration editor's scroll bar, down to the material's shader text
            user.click(1552, 388);          // "-> Editor"
            user.click(1780, 700);          // into the Shader Editor's text
            user.key("End");
            user.type("//e2e");
            EditorUser::pause(15000); // fifty frames until the text is written back
        });

    // graph.json: name, tag, the slider's value with the uuid its key gave it, and the shader text. The selection and
    // the branch's colour and folding are looked at, not edited: they stay as the file held them.
    json expected = before.graph;
    json& component = expected["components"][0];
    json& edited = after.graph["components"][0];
    component["name"] = "Crate";
    component["tags"] = json::array({{{"tag", "New Tag 0"}}});
    component["variables"]["branch_name"] = "Crate";
    json* roughness = findCvar(edited["variables"], "roughness");
    json* shader = findCvar(edited["variables"], "shader");
    ASSERT_TRUE(roughness && shader);
    const float dragged = (*roughness)["value"]["v"].get<float>();
    EXPECT_GT(dragged, 0.5f);
    EXPECT_LT(dragged, 1.0f);
    *findCvar(component["variables"], "roughness") = *roughness;
    std::string text = (*shader)["value"]["text"];
    const size_t typed = text.find("//e2e");
    ASSERT_NE(typed, std::string::npos);
    EXPECT_EQ(text.erase(typed, 5), (*findCvar(component["variables"], "shader"))["value"]["text"]);
    EXPECT_FALSE(shader->contains("uuid")) << "opening a text in the Shader Editor gives it no uuid";
    *findCvar(component["variables"], "shader") = *shader;
    EXPECT_EQ(after.graph, expected);

    // sequencer.json: one key on the slider's cvar, holding the dragged value; the clock's frame is whatever
    // it reached.
    json sequencer = after.sequencer;
    sequencer["global"]["frame_current"] = before.sequencer["global"]["frame_current"];
    ASSERT_EQ(sequencer["components"].size(), 1u);
    const json& track = sequencer["components"][0]["cvars"][0];
    EXPECT_EQ(sequencer["components"][0]["uuid"], 7000);
    EXPECT_EQ(track["uuid"], (*roughness)["uuid"]);
    ASSERT_EQ(track["keyframes"].size(), 1u);
    EXPECT_EQ(track["keyframes"][0]["v0"].get<float>(), dragged);
    sequencer["components"] = before.sequencer["components"];
    EXPECT_EQ(sequencer, before.sequencer);

    // The global resources: one gradient, its first white mark and the added one, opaque.
    EXPECT_TRUE(before.gradients.is_null() || before.gradients["gradient_resources"].empty());
    ASSERT_EQ(after.gradients["gradient_resources"].size(), 1u);
    const json& gradient = after.gradients["gradient_resources"][0];
    EXPECT_EQ(gradient["name"], "Unnamed Gradient 1");
    EXPECT_EQ(gradient["interpolation"], 0);
    ASSERT_EQ(gradient["entries"].size(), 2u);
    EXPECT_EQ(gradient["entries"][0], json({{"color", "ffffffff"}, {"pos", 0.0}}));
    EXPECT_EQ(gradient["entries"][1]["color"], "ffffffff");
    EXPECT_GT(gradient["entries"][1]["pos"].get<double>(), 0.1);
}
