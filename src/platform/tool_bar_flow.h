#pragma once
#include <imgui.h>

// A tool bar as a flow of groups: a group that would cross the window's right edge starts a new line, so that
// every control stays reachable in a narrow window. A group is placed by the width it had the frame before.
template <class Draw> void toolGroup(const char* id, float gap, Draw draw)
{
    ImGuiStorage* widths = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    ImGui::SameLine(0, gap);
    if (ImGui::GetCursorPosX() + widths->GetFloat(key) > ImGui::GetWindowContentRegionMax().x)
        ImGui::NewLine();
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    widths->SetFloat(key, ImGui::GetItemRectSize().x);
}
