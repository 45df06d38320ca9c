#pragma once
#include <imgui.h>

#include <vector>

// The key presses and typed characters a UI frame was handed, in the order they were made. The polled key state
// shows at most one change of a key per frame, so a burst of editing keys typed between two slow frames reaches
// a text widget whole and in order only through this list.
struct TypedInput
{
    struct Event
    {
        int key = -1;           // a key pressed or repeating, as the UI indexes keys; -1 for a character
        unsigned codepoint = 0; // the character typed
        bool ctrl = false;
        bool shift = false;
    };
    std::vector<Event> events;
    // The window whose reader took this list in the last frame: while that window keeps the keyboard, the
    // next frame is handed everything typed since, not one change of a key a frame.
    ImGuiID reader = 0;
};

// The list of the current UI context, kept in its user data by the editor's input queue; null without one.
inline TypedInput* typedInput() { return static_cast<TypedInput*>(ImGui::GetIO().UserData); }
