#include "headless_ui.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
// What a small window saw over the frames run.
struct Probe
{
    int clicks = 0;
    int ctrlR = 0;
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
} // namespace
