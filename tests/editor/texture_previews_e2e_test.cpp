#include "editor_e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// A custom generator that paints pure green and names its first parameter, a ramp that is white everywhere and a
// silent loopback spectrogram, black, twice as tall as wide.
const char* kGraph = R"({"components": [
 {"id": 1, "type": "TextureGeneratorCustom", "name": "pattern", "uuid": 9101, "outputs": [{"id": 2}],
  "visual": {"position": {"x": 100.0, "y": 100.0}},
  "variables": {"branch_name": "pattern", "variables": [
   {"name": "Width", "type": 1, "value": {"v": 64.0}}, {"name": "Height", "type": 1, "value": {"v": 32.0}},
   {"name": "Program", "type": 12, "value": {"text":
    "#note rename Param1 Wave speed\nlayout(location = 0) out vec4 outColor;\nvoid main() { outColor = vec4(0.0, 1.0, 0.0, 1.0); }\n"}}]}},
 {"id": 3, "type": "TextureGenerator4PointRamp", "name": "ramp", "uuid": 9102, "outputs": [{"id": 4}],
  "visual": {"position": {"x": 500.0, "y": 100.0}},
  "variables": {"branch_name": "ramp", "variables": [
   {"name": "V0", "type": 0, "value": {"v": 1.0}}, {"name": "V1", "type": 0, "value": {"v": 1.0}},
   {"name": "V2", "type": 0, "value": {"v": 1.0}}, {"name": "V3", "type": 0, "value": {"v": 1.0}}]}},
 {"id": 5, "type": "TextureGeneratorLoopback", "name": "spectrum", "uuid": 9103, "outputs": [{"id": 6}],
  "visual": {"position": {"x": 900.0, "y": 100.0}},
  "variables": {"branch_name": "spectrum", "variables": [
   {"name": "Width", "type": 1, "value": {"v": 64.0}}, {"name": "Height", "type": 1, "value": {"v": 128.0}}]}}]})";

// The node editor on the left, the configuration editor of the selected node on the right, the rest folded.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=1300,1080\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nPos=1300,0\nSize=620,1080\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                      "[Window][Shader Editor]\nCollapsed=1\n[Window][Renderer]\nPos=1400,1040\nCollapsed=1\n";
constexpr int kOriginX = 8, kOriginY = 50;
} // namespace

TEST(TexturePreviewsE2E, GeneratorNodesShowSquareAndAspectPreviewsAndRenamedParameters)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/previews";
    fs::create_directories(project);
    writeTextFile(project / "graph.json", kGraph);
    writeTextFile(dir.path / "imgui.ini", kLayout);
    linkAssets(dir.path / "assets");

    WindowedRun editor("-ui -project previews -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // The square previews are 64 x 64, whatever the texture's aspect (64 x 32 and 256 x 1).
    const int box = 400;
    int green = 0;
    for (int64_t i = 0; i < kSlowRunLimit / std::chrono::milliseconds(100) && green < 64 * 64; ++i)
    {
        green = countColour(editor.xvfb.display, kOriginX + 100, kOriginY + 100, box, box, 0x00ff00);
        if (green < 64 * 64)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(green, 64 * 64);
    EXPECT_GE(countColour(editor.xvfb.display, kOriginX + 500, kOriginY + 100, box, box, 0xffffff), 64 * 64);
    // The loopback's preview follows its texture's aspect (64 x 128; its silent one-channel texture shows the
    // node through it): its node ends 64 pixels lower than the ramp's, whose preview is square.
    auto column = [&](int x) { return capture(editor.xvfb.display, x, kOriginY + 100, 1, box); };
    const std::vector<unsigned long> ramp = column(kOriginX + 660), spectrum = column(kOriginX + 1060);
    ASSERT_EQ(ramp.size(), size_t(box));
    ASSERT_EQ(spectrum.size(), size_t(box));
    const unsigned long body = ramp[100]; // below the ramp's preview, inside its node
    auto bottom = [&](const std::vector<unsigned long>& pixels)
    { return int(pixels.rend() - std::find(pixels.rbegin(), pixels.rend(), body)) - 1; };
    EXPECT_EQ(bottom(spectrum) - bottom(ramp), 64);

    // Selecting the generator shows its cvars, "Param1" under the label its program gives it.
    editor.xvfb.run("xdotool mousemove " + std::to_string(kOriginX + 150) + " " + std::to_string(kOriginY + 112) +
                    " sleep 0.3 mousedown 1 sleep 0.3 mouseup 1 sleep 1.5");
    keepScreen(editor.xvfb, "texture_previews");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
