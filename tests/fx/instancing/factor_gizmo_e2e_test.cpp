#include "display_support.h"
#include "editor/editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// A ball on the bundled "crowd" ground whose position a wave drives through its exposed input, and a Noise
// factor on its "fm". Both nodes are selected: the Node Configuration Editor shows the wave's readout and the
// Renderer the Noise's gizmo.
const char* kAdded = R"([
 {"id": 209, "type": "Primitive", "name": "Ball", "uuid": 9203, "outputs": [{"id": 210}, {"id": 211}],
  "inputs": [{"name": "fm", "outputs": [221]}, {"name": "position", "cvar_uuid": 9210, "outputs": [231]}],
  "visual": {"position": {"x": 350.0, "y": 60.0}},
  "variables": {"branch_name": "Ball", "variables": [
   {"name": "type", "type": 6, "value": {"v": 9.0}}, {"name": "subdivisions 1", "type": 1, "value": {"v": 3}},
   {"name": "radius 1", "type": 0, "value": {"v": 1.5}},
   {"name": "position", "type": 5, "uuid": 9210, "graph_exposed": true, "value": {"x": 0.0, "y": 2.5, "z": 0.0}}]}},
 {"id": 220, "type": "ModifierFactorNoise", "name": "Noise", "uuid": 9204, "outputs": [{"id": 221}, {"id": 222}],
  "visual": {"position": {"x": 40.0, "y": 60.0}, "selected": true},
  "variables": {"branch_name": "Noise", "variables": [
   {"name": "Position", "type": 5, "value": {"x": 4.0, "y": 2.0, "z": 0.0}}]}},
 {"id": 230, "type": "ValueWave", "name": "Bob", "uuid": 9205, "outputs": [{"id": 231}],
  "visual": {"position": {"x": 40.0, "y": 400.0}, "selected": true},
  "variables": {"branch_name": "Bob", "variables": [
   {"name": "frequency", "type": 0, "value": {"v": 2.0}},
   {"name": "base", "type": 5, "value": {"x": 0.0, "y": 2.5, "z": 0.0}},
   {"name": "OutputX", "type": 9, "value": {"v": 0.0}}, {"name": "OutputZ", "type": 9, "value": {"v": 0.0}}]}}])";

// The Renderer on the left, the Node Configuration Editor on the right, everything else folded.
const char* kLayout = "[Window][Renderer]\nPos=0,0\nSize=1200,1080\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nPos=1200,0\nSize=720,1080\nCollapsed=0\n"
                      "[Window][Simple node editor]\nCollapsed=1\n[Window][Deferred]\nCollapsed=1\n"
                      "[Window][ResourcesPanel]\nCollapsed=1\n[Window][Event log]\nCollapsed=1\n"
                      "[Window][Graph Node Toolbox]\nCollapsed=1\n[Window][Snippet Manager]\nCollapsed=1\n"
                      "[Window][Sequencer]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                      "[Window][Shader Editor]\nCollapsed=1\n";

void writeProject(const fs::path& assets)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/crowd";
    const fs::path project = assets / "projects/noise";
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    const std::set<std::string> kept = {"Sceneplayer", "Camera", "Spot", "Sun", "Scene", "Ground", "Output"};
    json components = json::array();
    for (json& component : graph["components"])
    {
        if (!kept.contains(component["name"].get<std::string>()))
            continue;
        // The ball joins the scene; the ids of the others' links are the bundled file's.
        for (json& input : component["inputs"])
            if ((component["name"] == "Sceneplayer" && input["name"] == "fx") ||
                (component["name"] == "Scene" && input["name"] == "child"))
                input["outputs"].push_back(input["name"] == "fx" ? 210 : 211);
        components.push_back(component);
    }
    for (const json& added : json::parse(kAdded))
        components.push_back(added);
    graph["components"] = components;
    writeTextFile(project / "graph.json", graph.dump(2));
    // No keys: the camera stands still.
    json timeline = json::parse(readTextFile(bundled / "sequencer.json"));
    timeline["components"] = json::array();
    timeline["projects"] = json::parse(R"([{"name": "noise", "ranges": [{"frame_end": 1200, "frame_start": 0}]}])");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    for (const char* file : {"resources.json", "variables.json"})
        fs::copy_file(bundled / file, project / file);
    for (const char* folder : {"envmaps", "internal"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

size_t differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    size_t count = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        count += a[i] != b[i];
    return count;
}

size_t bright(const std::vector<unsigned long>& pixels)
{
    size_t count = 0;
    for (unsigned long p : pixels)
        count += ((p >> 8) & 255) > 150;
    return count;
}
} // namespace

// The Noise factor's gizmo is drawn in the Renderer where its Position puts it, and the wave's readout line
// under its cvars changes while the ball bobs; at exit the graph keeps the exposed link and no readout.
TEST(FactorGizmoRun, NoiseGizmoAndAValuesReadoutAreShownAndTheReadoutIsNotSaved)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/noise");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets");
    writeTextFile(dir.path / "imgui.ini", kLayout);
    {
        WindowedRun editor("-ui -project noise -assets assets/");
        ASSERT_TRUE(editor.windowFound);
        const std::string& display = editor.xvfb.display;
        ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
        // The gizmo sits right of the ball, around the Noise's Position (4, 2, 0).
        const auto axes = waitForGizmoAxes(display, 450, 150, 600, 550, 30);
        EXPECT_GE(axes.first, 30u) << "no red axis of the Noise's gizmo";
        EXPECT_GE(axes.second, 30u) << "no green axis of the Noise's gizmo";
        EXPECT_LT(gizmoAxisPixels(capture(display, 0, 750, 440, 300)).first, 5u) << "axis colour off the gizmo";

        // The readout line under the wave's cvars: text that changes from frame to frame.
        const std::vector<unsigned long> before = capture(display, 1240, 254, 260, 20);
        EXPECT_GT(bright(before), 20u) << "no readout text";
        bool changed = false;
        for (int i = 0; i < 50 && !changed; ++i)
        {
            EditorUser::pause(200);
            changed = differing(before, capture(display, 1240, 254, 260, 20)) > 10;
        }
        EXPECT_TRUE(changed) << "the readout stands still while the wave runs";

        ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    }
    const json saved = json::parse(readTextFile(dir.path / "assets/projects/noise/graph.json"));
    bool ballLinked = false, bobSaved = false;
    for (const json& component : saved["components"])
    {
        if (component["name"] == "Ball")
            for (const json& input : component["inputs"])
                ballLinked |= input["name"] == "position" && input.contains("cvar_uuid");
        if (component["name"] == "Bob")
        {
            bobSaved = true;
            for (const json& cvar : component["variables"]["variables"])
                EXPECT_NE(cvar["name"], "Values") << "the readout is saved";
        }
    }
    EXPECT_TRUE(ballLinked);
    EXPECT_TRUE(bobSaved);
}
