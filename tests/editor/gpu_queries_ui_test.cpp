/*
 * Draws the GPU queries window without a screen and checks its text and colours. The fixture fills
 * the device context's timestamp rows, draw() runs the window and collects what it showed, and the
 * tests compare that with the table of passes. The rows and the filter flag are global state, so
 * they are put back after each test.
 */
#include "core/clock.h"
#include "editor/gpu_queries.h"
#include "engine/api/grd_context.h"
#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>
#include <string>

namespace
{
// One timestamp row to feed in, with the colour and the visibility expected of it.
struct Pass
{
    const char* label; // null: a closing row
    uint64_t microseconds;
    int32_t depth;
    // Red is the share of 10 ms, capped at 1, and green the rest: 2000 microseconds give 0.2 and
    // 0.8, 12000 give 1 and 0.
    ImVec4 colour;
    bool shownFiltered;
};

// Colours run from green at 0 ms to red at 10 ms; rows deeper than 2 add to the inner total, shown or not.
const Pass kPasses[] = {
    {"Frame", 12000, 0, {1.0f, 0.0f, 0.6f, 1.0f}, true},  {"Half", 5000, 1, {0.5f, 0.5f, 0.6f, 1.0f}, true},
    {"Tiny", 50, 3, {0.005f, 0.995f, 0.6f, 1.0f}, false}, {"Deep", 2000, 3, {0.2f, 0.8f, 0.6f, 1.0f}, true},
    {nullptr, 1000, 4, {0.1f, 0.9f, 0.6f, 1.0f}, false},
};

class GpuQueriesUi : public testing::Test
{
  protected:
    void SetUp() override
    {
        GpuTimestampProfiler& profiler = GFXAPI::GetDeviceContext().timestamps;
        for (const Pass& p : kPasses)
        {
            // Appends at rowCount, which TearDown sets back to 0 so that rows do not pile up from
            // test to test.
            TimestampRow& row = profiler.rows[profiler.rowCount++];
            row.label = p.label;
            row.last = p.microseconds;
            // A quarter of the last value, so that the two printed numbers differ: 5000 reads
            // 5.0000 [1.2500]. The division drops the remainder, making 12 out of 50.
            row.average = p.microseconds / 4;
            row.depth = p.depth;
        }
    }
    void TearDown() override
    {
        GFXAPI::GetDeviceContext().timestamps.rowCount = 0;
        gpuQueriesFilterTenth = true;
    }

    // The window's text and the colours of its vertices.
    void draw()
    {
        bool open = true;
        ui.runFrames(2,
                     [&]
                     {
                         // Ending a window ends the capture and hands its text to the clipboard.
                         ImGui::GetIO().ClipboardUserData = &text;
                         // A lambda without captures fits the plain function pointer; the string
                         // to fill reaches it through the user data.
                         ImGui::GetIO().SetClipboardTextFn = [](void* to, const char* captured)
                         { *static_cast<std::string*>(to) = captured; };
                         // Cleared on each frame, so only the last frame's text remains.
                         text.clear();
                         ImGui::LogToClipboard();
                         uiDrawGpuQueries(&open);
                     });
        colours.clear();
        for (int i = 0; i < ui.drawData()->CmdListsCount; i++)
        {
            const ImDrawList* list = ui.drawData()->CmdLists[i];
            // Other windows' vertices could hold the same colours, so only this window's draw
            // lists count.
            if (std::string(list->_OwnerName) == "GPUQueries")
                for (const ImDrawVert& v : list->VtxBuffer)
                    colours.insert(v.col);
        }
    }

    HeadlessUi ui;
    std::string text;
    std::set<ImU32> colours;
};
} // namespace

TEST_F(GpuQueriesUi, PassesAreColouredByDurationFilteredAndSummedBelowDepthTwo)
{
    for (const bool filter : {true, false})
    {
        gpuQueriesFilterTenth = filter;
        draw();
        for (const Pass& p : kPasses)
        {
            // A closing row has no label and must not be shown with either filter setting.
            const bool shown = p.label && (p.shownFiltered || !filter);
            EXPECT_EQ(colours.count(ImGui::ColorConvertFloat4ToU32(p.colour)), shown ? 1u : 0u)
                << (p.label ? p.label : "closing row") << " filter " << filter;
            if (p.label)
            {
                char line[128];
                snprintf(line, sizeof(line), "%s : ms:%.4f [%.4f]", p.label, double(p.microseconds) / 1000.0,
                         double(p.microseconds / 4) / 1000.0);
                EXPECT_EQ(text.find(line) != std::string::npos, shown) << line << " filter " << filter;
            }
        }
        // The rows at depths 3, 3 and 4 add up to 0.05 + 2 + 1 = 3.05 ms, the same with the filter
        // on or off, although it hides the 0.05 ms row.
        EXPECT_NE(text.find("Total Inner: ms:3.0500"), std::string::npos) << text;
    }
}

TEST_F(GpuQueriesUi, ReadsOutWithoutTimerRayTracerOrPooledTextures)
{
    draw();
    for (const char* line : {"Timer not found", "Volatile Textures: 0/0MB 0 Textures", "Command Buffers:0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("Vectices"), std::string::npos) << "no partition table without a ray tracer";
}

// The frame timer before its first sample (the editor's first frame) reads no rate; after one, the rate it had.
TEST_F(GpuQueriesUi, TheTimerLineReadsNoRateBeforeTheFirstSample)
{
    System::Timer::TimerNode* timer = System::Timer::timerCreateNode();
    ASSERT_NE(timer, nullptr);
    draw();
    EXPECT_NE(text.find("<frame>:  0.000(   0.0fps),AVG: 0.000(   0.0fps)"), std::string::npos) << text;
    System::Timer::timernodeAddValue(timer, 0.02f);
    draw();
    // One sample of 0.02 seconds is 50 frames a second, and the average of a single sample is that
    // sample.
    EXPECT_NE(text.find("<frame>:  0.020(  50.0fps),AVG: 0.020(  50.0fps)"), std::string::npos) << text;
}
