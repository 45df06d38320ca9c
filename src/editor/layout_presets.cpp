#include "editor/layout_presets.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "editor/window_layout.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

namespace
{
constexpr int kPresetKeys[] = {GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11};
constexpr const char* kPresetKeyNames[] = {"F9", "F10", "F11"};
constexpr const char* kPresetFiles[] = {"imgui_preset_0.ini", "imgui_preset_1.ini", "imgui_preset_2.ini"};

int pendingPreset = -1; // none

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
    if (pendingPreset < 0)
        return;
    const int preset = pendingPreset;
    pendingPreset = -1;
    std::string problem;
    const std::optional<std::string> text = fileLoadBytes(kPresetFiles[preset], &problem);
    if (text)
        problem = uiLayoutTextProblem(*text);
    // A damaged preset is not applied in part: a window it names but no longer places would move to the corner.
    if (!problem.empty())
    {
        LOG_WARN("uiLoadPendingLayoutPreset", __LINE__, "Layout preset <%s> not loaded: %s (Shift+%s saves one)",
                 kPresetFiles[preset], problem.c_str(), kPresetKeyNames[preset]);
        return;
    }
    ImGui::LoadIniSettingsFromMemory(text->data(), text->size());
    // Loading does not count as a change: without this the next start would show the layout from before.
    ImGui::MarkIniSettingsDirty();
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
            pendingPreset = preset;
    }
}
