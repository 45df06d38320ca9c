#include "display_support.h"
#include "editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace
{
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A group holding a null: two linked nodes and no scene player, so that frames stay cheap.
const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [{"name": "child", "outputs": [6]}], "name": "root", "outputs": [{"id": 3}],
   "type": "SceneGroup", "uuid": 5000, "visual": {"position": {"x": 40.0, "y": 40.0}}},
  {"id": 4, "inputs": [{"name": "child"}], "name": "pivot", "outputs": [{"id": 6}],
   "type": "Null", "uuid": 5001, "visual": {"position": {"x": 40.0, "y": 160.0}}}]})";

} // namespace

TEST(EditorShellRun, KeysAndPauseReachTheSavedFiles)
{
    ScopedTempDir dir;
    const std::filesystem::path project = dir.path / "assets/projects/shell";
    writeTextFile(project / "graph.json", kGraph);
    const auto start = Clock::now();
    WindowedRun editor("-ui -project shell -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(waitForMenuBar(editor.xvfb.display, std::chrono::seconds(120)));
    EditorUser ui(editor);
    editor.xvfb.run("xdotool mousemove 960 540");
    ui.key("space");
    const double pausedAt = std::chrono::duration<double>(Clock::now() - start).count();

    ui.key("ctrl+l");
    ui.key("ctrl+g");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double closedAt = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);

    const json state = json::parse(readTextFile(project / "ui_state.json"));
    EXPECT_EQ(state["windows"]["logger"], false);
    EXPECT_EQ(state["windows"]["gpu_queries"], false);

    // The clock stopped at the Space press, long before the run ended.
    const json sequencer = json::parse(readTextFile(project / "sequencer.json"));
    const double frame = sequencer["global"]["frame_current"].get<double>();
    EXPECT_LT(frame, pausedAt * 100.0) << "paused " << pausedAt << " s after start, closed after " << closedAt;
    EXPECT_GT(closedAt - pausedAt, 5.0);
}
