#include "editor_e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// GPUQueries over the left half of the screen, every other window folded away.
const char* kLayout = "[Window][GPUQueries]\nPos=0,20\nSize=960,1000\nCollapsed=0\n"
                      "[Window][Renderer]\nPos=1400,1040\nCollapsed=1\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][Simple node editor]\nCollapsed=1\n"
                      "[Window][Node Configuration Editor]\nCollapsed=1\n[Window][Shader Editor]\nCollapsed=1\n"
                      "[Window][Graph Render Passes]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                      "[Window][Help]\nCollapsed=1\n";
// The opaque header row of an ImGui table in the dark style: drawn only while the partition has surfaces.
constexpr unsigned long kTableHeader = 0x303033;
} // namespace

// The sample "mirror" in the editor: the GPU queries window lists the partition's surfaces under a table header.
TEST(GpuQueriesE2E, PartitionSurfacesOfTheMirrorSampleAreListed)
{
    ScopedTempDir dir;
    const fs::path assets = dir.path / "assets";
    fs::create_directories(assets / "projects");
    for (const fs::directory_entry& entry : fs::directory_iterator(QV_ASSET_DIR))
    {
        const std::string name = entry.path().filename().string();
        if (name != "projects" && name != "shaders_cache" && name != "shaders_tmp_glsl")
            fs::copy(entry.path(), assets / name, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }
    fs::copy(fs::path(QV_ASSET_DIR) / "projects/mirror", assets / "projects/mirror", fs::copy_options::recursive);
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project mirror -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    int header = 0;
    for (int64_t i = 0; i < kSlowRunLimit / std::chrono::milliseconds(100) && header == 0; ++i)
    {
        header = countColour(editor.xvfb.display, 0, 20, 960, 1000, kTableHeader);
        if (header == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // At least the width of a row across most of the window.
    EXPECT_GT(header, 600) << "no partition table";
    keepScreen(editor.xvfb, "gpu_queries_partition");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    // A traced frame of this scene may take most of a minute on a loaded machine before the exit saves run.
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
