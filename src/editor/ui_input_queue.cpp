#include "editor/ui_input_queue.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bitset>

UiInputQueue uiInputQueue;

namespace
{
constexpr int kKeyCount = IM_ARRAYSIZE(ImGuiIO::KeysDown);
// The UI wants every frame to take some time.
constexpr double kShortestFrame = 1e-4;

// Keys that change what typed text does: editing, navigation, function and modifier keys, and any key while a
// modifier is held (shortcuts). Printable keys alone only type their characters, and Shift only changes which.
bool keyOrdersText(const ImGuiIO& io, int key)
{
    const bool shift = key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT;
    return (key >= GLFW_KEY_ESCAPE && !shift) || io.KeyCtrl || io.KeyAlt || io.KeySuper;
}

// Keys a text reader takes in order from the typed input: printable and editing keys, and Shift, while no
// other modifier makes them a shortcut that polling readers must see.
bool keyOnlyEdits(const ImGuiIO& io, int key)
{
    const bool editing = (key >= GLFW_KEY_ENTER && key <= GLFW_KEY_END) || key == GLFW_KEY_KP_ENTER ||
                         key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT;
    return (key < GLFW_KEY_ESCAPE || editing) && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
}

void setModifiers(ImGuiIO& io)
{
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}
} // namespace

void UiInputQueue::push(const Event& event) { events.push_back(event); }

void UiInputQueue::mouseMove(double time, ImVec2 position) { push({Kind::Move, time, position, 0, false}); }

void UiInputQueue::mouseButton(double time, int button, bool down)
{
    if (button >= 0 && button < ImGuiMouseButton_COUNT)
        push({Kind::Button, time, ImVec2(), button, down});
}

void UiInputQueue::mouseWheel(double time, float horizontal, float vertical)
{
    push({Kind::Wheel, time, ImVec2(horizontal, vertical), 0, false});
}

void UiInputQueue::key(double time, int key, bool down)
{
    if (key >= 0 && key < kKeyCount)
        push({Kind::Key, time, ImVec2(), key, down});
}

void UiInputQueue::keyRepeat(double time, int key)
{
    if (key >= 0 && key < kKeyCount)
        push({Kind::Repeat, time, ImVec2(), key, true});
}

void UiInputQueue::character(double time, unsigned int codepoint)
{
    if (codepoint != 0)
        push({Kind::Character, time, ImVec2(), int(codepoint), false});
}

void UiInputQueue::deliver(ImGuiIO& io, double now)
{
    // The reader named itself while its window had the keyboard; a click since may have taken it elsewhere.
    const ImGuiWindow* focused = GImGui ? GImGui->NavWindow : nullptr;
    const bool ordered = typed.reader != 0 && focused && focused->ID == typed.reader;
    typed.reader = 0;
    typed.events.clear();
    io.UserData = &typed;
    const auto list = [&](int key, unsigned codepoint) {
        typed.events.push_back({key, codepoint, io.KeyCtrl, io.KeyShift});
    };

    unsigned buttonsChanged = 0;
    // Keys changed this frame, and keys whose next change waits for a later frame.
    std::bitset<kKeyCount> keysChanged, keysWaiting;
    bool moved = false, movedOrWheeled = false, textTyped = false, textKeyChanged = false;
    double last = uiTime;
    for (size_t next = 0; next < events.size();)
    {
        const Event event = events[next];
        // A button or key event that repeats the state it is in changes nothing and waits for nothing.
        const bool transition = event.kind == Kind::Button ? buttons[event.code] != event.down
                                : event.kind == Kind::Key
                                    ? keysWaiting[size_t(event.code)] || io.KeysDown[event.code] != event.down
                                    : true;
        bool later = false, skipped = false;
        switch (event.kind)
        {
        case Kind::Move:
        case Kind::Wheel:
            // The mouse keeps its order with the keys: a Shift+click stays one.
            later = keysWaiting.any() || (event.kind == Kind::Move && buttonsChanged != 0);
            break;
        case Kind::Button:
            // A release after a move waits, so that a drag has a frame with the button held at its end; a press after
            // a move waits too, so that the widgets have seen the mouse over them (a tab takes a press only on the
            // item hovered the frame before).
            later = keysWaiting.any() || (transition && ((buttonsChanged & (1u << event.code)) ||
                                                         (!event.down && movedOrWheeled) || (event.down && moved)));
            break;
        case Kind::Key:
            if (!transition)
                break;
            if (ordered && keyOnlyEdits(io, event.code))
                // The reader takes the keys in the order of the list, so they need not wait for one another.
                later = buttonsChanged != 0;
            else if (keyOrdersText(io, event.code))
                // Keys and text keep their order for every reader: a key after typed text waits, and so does
                // text after a key that edits it (text widgets read a frame's text before its keys).
                later = keysWaiting.any() || keysChanged[size_t(event.code)] || (textTyped && !ordered) ||
                        buttonsChanged != 0;
            else if (keysChanged[size_t(event.code)] || keysWaiting[size_t(event.code)])
                // A key that only types waits alone, so that the text typed after it is not held up.
                skipped = true;
            else
                later = buttonsChanged != 0;
            break;
        case Kind::Repeat:
            later = buttonsChanged != 0;
            break;
        case Kind::Character:
            later = (textKeyChanged && !ordered) || buttonsChanged != 0;
            break;
        }
        if (later)
            break;
        if (skipped)
        {
            keysWaiting.set(size_t(event.code));
            ++next;
            continue;
        }
        events.erase(events.begin() + std::ptrdiff_t(next));
        last = std::max(last, event.time);
        switch (event.kind)
        {
        case Kind::Move:
            mousePosition = event.value;
            moved = movedOrWheeled = true;
            break;
        case Kind::Wheel:
            io.MouseWheelH += event.value.x;
            io.MouseWheel += event.value.y;
            movedOrWheeled = true;
            break;
        case Kind::Button:
            buttons[event.code] = event.down;
            if (transition)
                buttonsChanged |= 1u << event.code;
            break;
        case Kind::Key:
            if (!transition)
                break;
            io.KeysDown[event.code] = event.down;
            keysChanged.set(size_t(event.code));
            textKeyChanged = textKeyChanged || keyOrdersText(io, event.code);
            setModifiers(io);
            if (event.down)
                list(event.code, 0);
            break;
        case Kind::Repeat:
            list(event.code, 0);
            break;
        case Kind::Character:
            io.AddInputCharacter(unsigned(event.code));
            textTyped = true;
            list(-1, unsigned(event.code));
            break;
        }
    }
    // While events wait, the frame is as old as the last event handed out.
    const double frameTime = std::max(events.empty() ? now : last, uiTime + kShortestFrame);
    io.DeltaTime = float(frameTime - uiTime);
    uiTime = frameTime;
    io.MousePos = mousePosition;
    std::copy(std::begin(buttons), std::end(buttons), std::begin(io.MouseDown));
}
