#include "editor/layout_presets.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
constexpr int kPresetKeys[] = {GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11};
constexpr const char* kPresetFiles[] = {"imgui_preset_0.ini", "imgui_preset_1.ini", "imgui_preset_2.ini"};

std::string pendingPreset; // empty: none

void writeLayout(const char* file, const std::string& settings)
{
    std::string problem;
    const std::string previous = fileWriteKeptNote(file);
    if (fileWriteReplace(file, settings, &problem) != FileWriteResult::Ok)
        LOG_ERROR("uiLayoutPresetKeys", __LINE__, "Failed to write <%s>: %s%s", file, problem.c_str(),
                  previous.c_str());
}
} // namespace

void uiLoadPendingLayoutPreset()
{
    if (pendingPreset.empty())
        return;
    std::unique_ptr<char, decltype(&free)> text(fileLoadWhole(pendingPreset), &free);
    pendingPreset.clear();
    if (text && text.get()[0] != '\0')
    {
        ImGui::LoadIniSettingsFromMemory(text.get());
        // Loading does not count as a change: without this the next start would show the layout from before.
        ImGui::MarkIniSettingsDirty();
    }
}

void uiLayoutPresetKeys()
{
    const bool shift = ImGui::GetIO().KeyShift;
    for (int preset = 0; preset < 3; ++preset)
    {
        if (!ImGui::IsKeyPressed(kPresetKeys[preset], true))
            continue;
        if (shift)
        {
            const std::string settings = ImGui::SaveIniSettingsToMemory();
            writeLayout("imgui.ini", settings);
            writeLayout(kPresetFiles[preset], settings);
        }
        else
            pendingPreset = kPresetFiles[preset];
    }
}
