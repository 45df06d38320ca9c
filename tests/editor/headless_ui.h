#pragma once
#include "editor/ui_input_queue.h"

#include <imgui.h>

#include <functional>

// A UI context for tests: no window and no renderer, a built font atlas and a simulated clock on which frames
// start a fixed time apart. Input goes through the editor's input queue, stamped with the simulated time as
// the window's callbacks stamp it: input given after a frame arrives while that frame is drawn.
class HeadlessUi
{
  public:
    static constexpr float kDeltaTime = 1.0f / 60.0f;

    explicit HeadlessUi(ImVec2 displaySize = ImVec2(1280.0f, 720.0f));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    void moveMouse(ImVec2 position);
    // Buttons as the UI library numbers them: 0 left, 1 right, 2 middle.
    void pressButton(int button);
    void releaseButton(int button);
    // Keys are GLFW key codes, as the editor's back end reports them; the modifier keys set the modifier state.
    void pressKey(int key);
    void releaseKey(int key);
    // A repeat of a held key, as the window reports one while the key stays down.
    void repeatKey(int key);
    // As a keyboard types: each character between the press and the release of its key, with Shift for capitals.
    void typeText(const char* utf8);
    void scrollWheel(float steps);
    // Time passing before the next input event; a frame starts no earlier than this.
    void wait(double seconds) { now += seconds; }
    // The time from one frame's start to the next's: 2 s is a frame rate of 0.5 fps.
    void setFrameSeconds(double seconds) { frameSeconds = seconds; }

    // Runs `count` whole frames (new frame, the body, render), with this context current.
    void runFrames(int count, const std::function<void()>& body);
    // One press and release of a button at a position, each held for `holdFrames` frames.
    void click(ImVec2 position, int button, const std::function<void()>& body, int holdFrames = 2);
    // Moves with the button held from one position to another in `steps` frames, then releases it.
    void drag(ImVec2 from, ImVec2 to, int button, const std::function<void()>& body, int steps = 4);

    ImGuiContext* context() const { return ui; }
    // The draw data of the last frame run.
    ImDrawData* drawData() const;

  private:
    UiInputQueue input;
    double now = 0.0;
    double frameStart = 0.0;
    double frameSeconds = kDeltaTime;
    ImGuiContext* ui = nullptr;
    ImGuiContext* previous = nullptr;
};
