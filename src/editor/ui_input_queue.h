#pragma once
#include "platform/typed_input.h"

#include <imgui.h>

#include <cfloat>
#include <deque>

// The window's input events in arrival order, handed to the UI a part per frame: each frame takes at most one
// change of each button and key, so a press and its release never meet in one frame however slow the frames are.
// Text typed before a frame reaches it whole: the second change of a key that only types waits alone.
// Every key press and character handed out is also listed, in order, in the frame's `TypedInput` (the UI's user
// data). While a reader of that list keeps the keyboard, typing and editing keys do not wait for one another: a
// burst reaches it in one frame, and the clicks after it are not held back.
// While a backlog lasts, the UI's clock follows the times of the events handed out, so double clicks and key
// repeats are judged by the time between the events, not by the frames between them.
class UiInputQueue
{
  public:
    // Times are seconds on the clock `deliver` is given.
    void mouseMove(double time, ImVec2 position);
    // Buttons as the UI numbers them: 0 left, 1 right, 2 middle.
    void mouseButton(double time, int button, bool down);
    void mouseWheel(double time, float horizontal, float vertical);
    // Keys by the index the UI reads them with: the GLFW key codes.
    void key(double time, int key, bool down);
    // A held key's repeat, for readers of the typed input; the key state does not change.
    void keyRepeat(double time, int key);
    void character(double time, unsigned int codepoint);

    // Before the UI's new frame, which starts at `now`: hands the next events to `io`, sets its frame time and
    // the mouse as the events so far left it (the platform back end polls the mouse, these take precedence),
    // and lists the frame's key presses and characters in `io`'s user data.
    void deliver(ImGuiIO& io, double now);
    bool empty() const { return events.empty(); }

  private:
    enum class Kind
    {
        Move,
        Button,
        Wheel,
        Key,
        Repeat,
        Character
    };
    struct Event
    {
        Kind kind;
        double time;
        ImVec2 value; // position or wheel steps
        int code;     // button, key or character
        bool down;
    };
    void push(const Event& event);

    std::deque<Event> events;
    ImVec2 mousePosition{-FLT_MAX, -FLT_MAX};
    bool buttons[ImGuiMouseButton_COUNT] = {};
    double uiTime = 0.0; // the time of the last frame handed out
    TypedInput typed;
};

// The editor window's queue, filled by the window's callbacks.
extern UiInputQueue uiInputQueue;
