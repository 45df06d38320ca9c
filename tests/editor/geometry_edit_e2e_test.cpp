#include "geometry_nodes_e2e_support.h"

using namespace geometry_e2e;

namespace
{
// The node editor above the Shader Editor on the left; the Renderer above the node configuration editor on the right.
const char* kEditingLayout = "[Window][Simple node editor]\nPos=0,0\nSize=900,540\nCollapsed=0\n"
                             "[Window][Shader Editor]\nPos=0,540\nSize=900,540\nCollapsed=0\n"
                             "[Window][Renderer]\nPos=900,0\nSize=1020,540\nCollapsed=0\n"
                             "[Window][Node Configuration Editor]\nPos=900,540\nSize=1020,540\nCollapsed=0\n"
                             "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                             "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                             "[Window][Snippet Manager]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                             "[Window][GPUQueries]\nCollapsed=1\n";
constexpr int kNoiseX = 330, kNoiseY = 280, kRippleX = 330, kRippleY = 400;
// The sky just above the rippled sphere, where its top rises to once lifted.
constexpr int kAboveX = 1500, kAboveY = 110, kAboveW = 100, kAboveH = 60;

// Pixels whose colour moved by more than a small amount from the picture before: the pale sky against the pale
// sphere differs by some 20 a channel.
size_t changedPixels(const std::vector<unsigned long>& before, const std::vector<unsigned long>& after)
{
    size_t changed = 0;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int((before[i] >> shift) & 255) - int((after[i] >> shift) & 255)) > 12)
            {
                ++changed;
                break;
            }
    return changed;
}
} // namespace

// Selecting the noise modifier shows its box gizmo. The custom modifier's "program", edited in the Shader Editor
// through "-> Editor", moves its sphere once the text is written back and both countdowns have run, and the text
// reaches the saved graph.
TEST(GeometryNodesE2E, ACustomModifierEditedInTheShaderEditorMovesItsMesh)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/shaped");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets", {{"Noise", kNoiseX, kNoiseY}, {"Ripple", kRippleX, kRippleY}});
    writeTextFile(dir.path / "imgui.ini", kEditingLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    // The renderers' programs with factor chains are built some fifty frames in: a frame that long merges two
    // presses into one drag, so the clicks wait until it has passed.
    EditorUser::pause(30000);
    EditorUser user(editor);
    const auto axesBefore = gizmoAxisPixels(view(display));

    // The first press after start may only give the window the focus; a second one keeps the node selected.
    user.click(kOriginX + kNoiseX + 30, kOriginY + kNoiseY + 8);
    user.click(kOriginX + kNoiseX + 30, kOriginY + kNoiseY + 8);
    expectGizmo(display, axesBefore, "the noise");
    keepScreen(editor.xvfb, "vertex_modifier_noise_gizmo");

    user.click(kOriginX + kRippleX + 30, kOriginY + kRippleY + 8);
    // "-> Editor" of "program": the first press may only give the configuration editor the focus, a second one
    // loads the same text again.
    user.click(1073, 715);
    user.click(1073, 715);
    user.click(400, 650); // into the Shader Editor's text
    const auto above = [&display] { return capture(display, kAboveX, kAboveY, kAboveW, kAboveH); };
    const std::vector<unsigned long> before = above();
    user.key("ctrl+End");
    user.type("vtx_input.pos.y += 0.8;");
    // The text is written back after fifty frames, published fifty evaluations later and built after fifty more:
    // on a loaded machine those hundred and fifty frames take minutes.
    size_t changed = 0;
    for (int64_t second = 0; second < kSlowRunLimit.count() && changed < 2000; second += 2)
    {
        EditorUser::pause(2000);
        changed = changedPixels(before, above());
    }
    EXPECT_GE(changed, 2000u) << "the sphere did not rise";
    keepScreen(editor.xvfb, "vertex_modifier_custom_moved");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    const json graph = json::parse(readTextFile(dir.path / "assets/projects/shaped/graph.json"));
    bool saved = false;
    for (const json& component : graph["components"])
        if (component["name"] == "Ripple")
            for (const json& cvar : component["variables"]["variables"])
                if (cvar["name"] == "program")
                    saved =
                        cvar["value"]["text"].get<std::string>().find("vtx_input.pos.y += 0.8;") != std::string::npos;
    EXPECT_TRUE(saved) << "the edited program is not in the saved graph";
}
