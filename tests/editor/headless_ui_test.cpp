#include "headless_ui.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace
{
// What a small window saw over the frames run.
struct Probe
{
    int clicks = 0;
    int ctrlR = 0;
    int tPresses = 0;
    float dragged = 0.0f;
    char text[32] = {};
    ImVec2 buttonCentre;
    ImVec2 sliderLeft;
    ImVec2 fieldCentre;

    void frame()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("probe");
        if (ImGui::Button("press", ImVec2(100, 30)))
            ++clicks;
        buttonCentre = centre();
        ImGui::InputText("field", text, sizeof(text));
        fieldCentre = centre();
        ImGui::SetNextItemWidth(200);
        ImGui::DragFloat("drag", &dragged, 1.0f);
        sliderLeft = ImGui::GetItemRectMin();
        if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_R, false))
            ++ctrlR;
        if (ImGui::IsKeyPressed(GLFW_KEY_T, false))
            ++tPresses;
        ImGui::End();
    }
    static ImVec2 centre()
    {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }
};

TEST(HeadlessUiTest, MouseKeysAndTextReachTheWidgets)
{
    HeadlessUi ui;
    Probe probe;
    const auto frame = [&] { probe.frame(); };
    ui.runFrames(2, frame);

    ui.click(probe.buttonCentre, 0, frame);
    ui.click(ImVec2(390, 290), 0, frame); // inside the window, on no item
    EXPECT_EQ(probe.clicks, 1);

    ui.click(probe.fieldCentre, 0, frame);
    ui.typeText("abc");
    ui.runFrames(2, frame);
    EXPECT_EQ(std::string(probe.text), "abc");

    // R alone, then Ctrl held over two frames with R pressed once.
    ui.pressKey(GLFW_KEY_R);
    ui.runFrames(2, frame);
    ui.releaseKey(GLFW_KEY_R);
    ui.runFrames(1, frame);
    ui.pressKey(GLFW_KEY_LEFT_CONTROL);
    ui.pressKey(GLFW_KEY_R);
    ui.runFrames(2, frame);
    ui.releaseKey(GLFW_KEY_R);
    ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
    ui.runFrames(1, frame);
    EXPECT_EQ(probe.ctrlR, 1);

    const ImVec2 from(probe.sliderLeft.x + 10, probe.sliderLeft.y + 5);
    ui.drag(from, ImVec2(from.x + 40, from.y), 0, frame);
    EXPECT_GT(probe.dragged, 20.0f);
    EXPECT_GT(ui.drawData()->TotalVtxCount, 0);
}

// At 0.5 fps everything a user does between two frames arrives at once; handed out over the next frames, it
// keeps its order: a click lands once, a drag has a frame with the button held where it ends, and a key
// pressed between typed characters acts between them.
TEST(HeadlessUiTest, InputBetweenTwoSlowFramesKeepsItsOrder)
{
    const struct
    {
        const char* name;
        void (*act)(HeadlessUi& ui, const Probe& probe);
        int clicks;
        bool dragged;
        const char* text;
    } cases[] = {
        {"a click",
         [](HeadlessUi& ui, const Probe& probe)
         {
             ui.moveMouse(probe.buttonCentre);
             ui.pressButton(0);
             ui.wait(0.05);
             ui.releaseButton(0);
         },
         1, false, ""},
        {"a drag",
         [](HeadlessUi& ui, const Probe& probe)
         {
             const ImVec2 from(probe.sliderLeft.x + 10, probe.sliderLeft.y + 5);
             ui.moveMouse(from);
             ui.pressButton(0);
             for (int step = 1; step <= 4; ++step)
             {
                 ui.wait(0.05);
                 ui.moveMouse(ImVec2(from.x + 10.0f * float(step), from.y));
             }
             ui.releaseButton(0);
         },
         0, true, ""},
        {"typing over an arrow key",
         [](HeadlessUi& ui, const Probe& probe)
         {
             ui.moveMouse(probe.fieldCentre);
             ui.pressButton(0);
             ui.releaseButton(0);
             ui.typeText("ab");
             ui.pressKey(GLFW_KEY_LEFT);
             ui.typeText("c");
             ui.releaseKey(GLFW_KEY_LEFT);
         },
         0, false, "acb"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeadlessUi ui;
        Probe probe;
        const auto frame = [&] { probe.frame(); };
        ui.setFrameSeconds(2.0);
        ui.runFrames(2, frame);
        c.act(ui, probe);
        ui.runFrames(12, frame);
        EXPECT_EQ(probe.clicks, c.clicks);
        EXPECT_EQ(probe.dragged > 20.0f, c.dragged) << probe.dragged;
        EXPECT_STREQ(probe.text, c.text);
    }
}

// At one frame a second, text typed at a normal pace between two frames shows whole in the next one, in order;
// its keys follow over the next frames, each changing once a frame, so the two presses of T stay two.
TEST(HeadlessUiTest, TextTypedBetweenTwoSlowFramesArrivesInTheNextFrame)
{
    HeadlessUi ui;
    Probe probe;
    const auto frame = [&] { probe.frame(); };
    ui.setFrameSeconds(1.0);
    ui.runFrames(2, frame);
    ui.click(probe.fieldCentre, 0, frame);
    const std::string typed = "My test shape 1";
    for (const char character : typed)
    {
        ui.typeText(std::string(1, character).c_str());
        ui.wait(0.05);
    }
    ui.runFrames(1, frame);
    EXPECT_EQ(std::string(probe.text), typed);
    ui.runFrames(6, frame);
    EXPECT_EQ(std::string(probe.text), typed);
    EXPECT_EQ(probe.tPresses, 2);
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(std::none_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool down) { return down; }));
}
} // namespace
