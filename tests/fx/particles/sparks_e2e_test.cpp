#include "display_support.h"
#include "editor/editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <optional>

namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// The bundled "sparks" with its shaders, maps and lookup data; `edit` changes the graph first.
void copySparks(const fs::path& assets, void (*edit)(json& graph))
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/sparks";
    fs::create_directories(assets / "projects/sparks");
    linkAssets(assets);
    for (const char* folder : {"envmaps", "internal"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
    for (const char* file : {"sequencer.json", "resources.json", "variables.json"})
        fs::copy_file(bundled / file, assets / "projects/sparks" / file);
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    edit(graph);
    writeTextFile(assets / "projects/sparks/graph.json", graph.dump(2));
}

json* component(json& graph, const std::string& name)
{
    for (json& c : graph["components"])
        if (c["name"] == name)
            return &c;
    return nullptr;
}

void setVariable(json& c, const std::string& name, const json& value)
{
    for (json& v : c["variables"]["variables"])
        if (v["name"] == name)
            v["value"] = value;
}

// Where the comet's orange sparks are in a recorded frame: the centroid of pixels clearly redder than blue. The
// sky, the ground, the ring's shards and the torus's sparks are all bluer; the torus is hidden.
std::optional<std::pair<double, double>> sparksCentroid(const fs::path& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return std::nullopt;
    double sx = 0, sy = 0, n = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * image.width + x) * 3];
            if (p[0] > p[2] + 40)
            {
                sx += x;
                sy += y;
                ++n;
            }
        }
    if (n < 50)
        return std::nullopt;
    return std::make_pair(sx / n, sy / n);
}

// The comet starts at (3, 0, 0), right of the torus, and its keys take it round behind the torus, rising: the
// centroid of its sparks moves left and up between frames, as the keyed position does on screen (about 75 pixels
// left and 40 up from frame 6 to frame 29).
TEST(SparksRun, RecordedSparksFollowTheKeyedComet)
{
    ScopedTempDir dir;
    // Short-lived sparks: the trail's centroid keeps close to the comet.
    copySparks(dir.path / "assets",
               [](json& graph)
               {
                   setVariable(*component(graph, "Torus"), "hidden", {{"v", 1.0}});
                   setVariable(*component(graph, "Comet"), "lifetime", {{"v", 0.15}});
                   // The other clouds have orange in them too, and the accelerated trails hide the comet.
                   for (const char* source : {"Swarm Source", "Halo Source", "Stream Source", "Trail Source"})
                       setVariable(*component(graph, source), "emission rate", {{"v", 0.0}});
               });
    {
        WindowedRun recorder("-record -project sparks -assets assets/");
        ASSERT_TRUE(recorder.windowFound);
        for (int64_t i = 0;
             i < kSlowRunLimit / std::chrono::milliseconds(100) && !fs::exists("frames/frame00000030.png"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(recorder.run->wait(kSlowRunLimit), 0);
    }
    const auto early = sparksCentroid("frames/frame00000006.png");
    const auto late = sparksCentroid("frames/frame00000029.png");
    ASSERT_TRUE(early && late) << "no sparks in the frames";
    EXPECT_GT(early->first, 1200.0) << "the comet starts right of the middle";
    EXPECT_LT(late->first, early->first - 30.0);
    EXPECT_LT(late->second, early->second - 15.0);
}

// Only the comet's gizmo: its box-less sphere mode draws the axes where the comet is, right of the middle.
const char* kLayout = "[Window][Renderer]\nPos=0,0\nSize=1920,1080\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nCollapsed=1\n"
                      "[Window][Simple node editor]\nCollapsed=1\n[Window][Deferred]\nCollapsed=1\n"
                      "[Window][ResourcesPanel]\nCollapsed=1\n[Window][Event log]\nCollapsed=1\n"
                      "[Window][Graph Node Toolbox]\nCollapsed=1\n[Window][Snippet Manager]\nCollapsed=1\n"
                      "[Window][Sequencer]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                      "[Window][Shader Editor]\nCollapsed=1\n";

// The selected node's gizmo, alone on screen, draws its red and green axes in the renderer.
const char* selectedNode = nullptr;
void expectSelectedGizmo(const char* selected, const std::string& screen)
{
    ScopedTempDir dir;
    selectedNode = selected;
    // Blue sparks: no red of theirs to take for an axis; the other clouds are off.
    copySparks(dir.path / "assets",
               [](json& graph)
               {
                   (*component(graph, selectedNode))["visual"]["selected"] = true;
                   setVariable(*component(graph, "Comet"), "color", {{"r", 0.0}, {"g", 0.1}, {"b", 0.5}, {"a", 1.0}});
                   for (const char* source : {"Swarm Source", "Halo Source", "Stream Source"})
                       setVariable(*component(graph, source), "emission rate", {{"v", 0.0}});
               });
    writeTextFile(dir.path / "imgui.ini", kLayout);
    WindowedRun editor("-ui -project sparks -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    // A pointer resting on an axis would light it up in another colour.
    editor.xvfb.run("xdotool mousemove 5 1075");
    const auto axes = waitForGizmoAxes(display, 0, 30, 1920, 1000, 30);
    keepScreen(editor.xvfb, screen);
    EXPECT_GE(axes.first, 30u) << "no red axis of the gizmo";
    EXPECT_GE(axes.second, 30u) << "no green axis of the gizmo";
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
}

TEST(SparksRun, SelectedEmitterShowsItsGizmoInTheRenderer) { expectSelectedGizmo("Comet", "sparks_gizmo"); }

TEST(SparksRun, SelectedSwirlAndAlongPathShowTheirGizmos)
{
    for (const char* selected : {"Twist", "Route"})
    {
        SCOPED_TRACE(selected);
        expectSelectedGizmo(selected, std::string("sparks_gizmo_") + selected);
    }
}
// The inspector beside the renderer.
const char* kInspectorLayout = "[Window][Renderer]\nPos=0,0\nSize=1400,1080\nCollapsed=0\n"
                               "[Window][Node Configuration Editor]\nPos=1400,0\nSize=520,1080\nCollapsed=0\n"
                               "[Window][Simple node editor]\nCollapsed=1\n[Window][Deferred]\nCollapsed=1\n"
                               "[Window][ResourcesPanel]\nCollapsed=1\n[Window][Event log]\nCollapsed=1\n"
                               "[Window][Graph Node Toolbox]\nCollapsed=1\n[Window][Snippet Manager]\nCollapsed=1\n"
                               "[Window][Sequencer]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                               "[Window][Shader Editor]\nCollapsed=1\n";

size_t greenPixels(const std::vector<unsigned long>& pixels)
{
    size_t count = 0;
    for (unsigned long p : pixels)
    {
        const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
        count += g > 100 && g > r + 60 && g > b + 60;
    }
    return count;
}

// The trails that the accelerator rebuilds from the "Trails" container every frame, made opaque and green here,
// fill the renderer, and the selected ribbon renderer's inspector lists its settings beside them.
TEST(SparksRun, EditorShowsTrailsAndTheRibbonInspector)
{
    ScopedTempDir dir;
    copySparks(
        dir.path / "assets",
        [](json& graph)
        {
            (*component(graph, "Trail Ribbons"))["visual"]["selected"] = true;
            setVariable(*component(graph, "Trail Ribbons"), "transparent", {{"v", 0.0}});
            setVariable(*component(graph, "Trail Source"), "color", {{"r", 0.05}, {"g", 1.0}, {"b", 0.1}, {"a", 1.0}});
        });
    writeTextFile(dir.path / "imgui.ini", kInspectorLayout);
    WindowedRun editor("-ui -project sparks -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    editor.xvfb.run("xdotool mousemove 5 1075");
    const size_t trails = waitForCount(
        display, [](const std::string& d) { return capture(d, 0, 30, 1400, 1000); }, greenPixels, 400);
    size_t text = 0;
    for (unsigned long p : capture(display, 1400, 30, 520, 1000))
        text += ((p >> 16) & 255) > 180 && ((p >> 8) & 255) > 180 && (p & 255) > 180;
    keepScreen(editor.xvfb, "sparks_trails_inspector");
    EXPECT_GE(trails, 400u) << "no trails in the renderer";
    EXPECT_GE(text, 300u) << "no inspector beside it";
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
} // namespace
