#pragma once
#include <imgui.h>

#include <span>

// A tool bar as a flow of groups: a group that would cross the window's right edge starts a new line, so that
// every control stays reachable in a narrow window. A group is placed by the width it had the frame before.
template <class Draw> void toolGroup(const char* id, float gap, Draw draw)
{
    ImGuiStorage* widths = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    // Placed after the previous item only when it fits there; else it starts the next line, where the cursor already
    // is, so that the gap never widens the window's contents.
    const float start = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() + gap;
    if (start + widths->GetFloat(key) <= ImGui::GetWindowContentRegionMax().x)
        ImGui::SameLine(0, gap);
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    widths->SetFloat(key, ImGui::GetItemRectSize().x);
}

inline float toolButtonWidth(const char* label)
{
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// The lines a flow of groups of these widths takes in the current window, the first at the start of a line and
// each further one placed as toolGroup places it.
inline int toolFlowLines(std::span<const float> widths, float gap)
{
    const float start = ImGui::GetCursorStartPos().x, end = ImGui::GetWindowContentRegionMax().x;
    int lines = 1;
    float x = start;
    for (size_t i = 0; i < widths.size(); ++i)
    {
        if (i > 0 && x + gap + widths[i] > end)
        {
            ++lines;
            x = start;
        }
        else if (i > 0)
            x += gap;
        x += widths[i];
    }
    return lines;
}

// Ends a tool bar begun at `top` no higher than `lines` lines of frames: a bar whose items come and go keeps the
// height of its fullest form, so that what lies below it stays put on screen.
inline void toolBarKeepLines(float top, int lines)
{
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float below = top + lines * ImGui::GetFrameHeightWithSpacing() - spacing - ImGui::GetCursorPosY();
    if (below > 0)
        ImGui::Dummy(ImVec2(0, below));
}
